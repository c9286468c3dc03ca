#include "kestros/device/ActivityAlarm.h"

#include <algorithm>
#include <mutex>

#include "kestros/base/Singleton.h"

namespace kestros::device {

namespace {

struct Registry {
    std::mutex lock;
    bool available = true;
    // Armed alarms; an alarm leaves when it fires, is invalidated or goes away.
    std::vector<ActivityAlarm*> armed;
};

Registry& registry() {
    static Registry* r = [] {
        auto* created = new Registry;
        registerSingletonReset([created] {
            std::lock_guard lock(created->lock);
            created->available = true;
            created->armed.clear();
        });
        return created;
    }();
    return *r;
}

bool removeArmed(Registry& r, const ActivityAlarm* alarm) {
    auto it = std::find(r.armed.begin(), r.armed.end(), alarm);
    if (it == r.armed.end()) return false;
    r.armed.erase(it);
    return true;
}

}  // namespace

bool ActivityAlarm::isAvailable() {
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    return r.available;
}

ActivityAlarm::ActivityAlarm(int32_t trigger, double duration, dispatch::QueuePtr queue, ActivityAlarmHandler handler)
    : trigger_(trigger), duration_(duration), queue_(std::move(queue)), handler_(std::move(handler)) {}

ActivityAlarmPtr ActivityAlarm::create(int32_t trigger, double durationSeconds, dispatch::QueuePtr queue,
                                       ActivityAlarmHandler handler) {
    if (!queue || !isAvailable()) return nullptr;
    auto alarm = std::make_shared<ActivityAlarm>(trigger, durationSeconds, std::move(queue), std::move(handler));
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    r.armed.push_back(alarm.get());
    return alarm;
}

ActivityAlarm::~ActivityAlarm() {
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    removeArmed(r, this);
}

void ActivityAlarm::invalidate() {
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    removeArmed(r, this);
    handler_ = nullptr;
}

bool ActivityAlarm::isValid() const {
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    return std::find(r.armed.begin(), r.armed.end(), this) != r.armed.end();
}

size_t reportActivity(int32_t activity, double seconds) {
    Registry& r = registry();
    std::vector<ActivityAlarmPtr> due;
    {
        std::lock_guard lock(r.lock);
        for (auto it = r.armed.begin(); it != r.armed.end();) {
            ActivityAlarm* a = *it;
            if (a->trigger_ != activity || a->duration_ > seconds) {
                ++it;
                continue;
            }
            // An alarm whose last owner is just letting it go is skipped.
            ActivityAlarmPtr held = a->weak_from_this().lock();
            it = r.armed.erase(it);
            if (held) due.push_back(std::move(held));
        }
    }
    for (const auto& alarm : due) {
        alarm->queue_->async([alarm] {
            ActivityAlarmHandler handler;
            {
                std::lock_guard lock(registry().lock);
                handler = alarm->handler_;
            }
            // Invalidated after it fired but before this ran: nothing is delivered.
            if (handler) handler(alarm);
        });
    }
    return due.size();
}

std::vector<ActivityAlarmPtr> armedActivityAlarms() {
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    std::vector<ActivityAlarmPtr> out;
    for (ActivityAlarm* a : r.armed)
        if (auto held = a->weak_from_this().lock()) out.push_back(std::move(held));
    return out;
}

void setActivityAlarmsAvailable(bool available) {
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    r.available = available;
}

}  // namespace kestros::device
