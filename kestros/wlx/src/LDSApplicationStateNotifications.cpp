#include "kestros/wlx/LDSApplicationStateNotifications.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/scene/ApplicationStateMonitor.h"

namespace kestros::wlx {

namespace {

struct Generator {
    std::mutex m;
    int begins = 0;
    std::shared_ptr<scene::ApplicationStateMonitor> monitor;
    // Last state posted per bundle identifier; main queue only.
    std::map<std::string, int32_t> posted;
};

// Never destroyed: monitor deliveries may still run while the process exits.
Generator& generator() {
    static auto* g = new Generator;
    return *g;
}

void stopLocked(Generator& g) {
    if (g.monitor) g.monitor->invalidate();
    g.monitor = nullptr;
}

// Main queue. The state is the report's own, not the table's now: deliveries queue up, and each
// change is to be posted in its order even when the table has moved on since.
void heard(const plist::Value& report) {
    auto bundle = report.getString(scene::kApplicationStateDisplayIDKey);
    if (!bundle || bundle->empty()) return;
    auto reported = report.getInt(scene::kApplicationStateKey);
    if (!reported || *reported < INT32_MIN || *reported > INT32_MAX) return;
    const int32_t state = int32_t(*reported);
    auto& g = generator();
    {
        std::lock_guard l(g.m);
        if (g.begins == 0) return;
        auto [it, inserted] = g.posted.try_emplace(*bundle, state);
        if (!inserted) {
            if (it->second == state) return;
            it->second = state;
        }
    }
    notify::NotificationCenter::defaultCenter().post(
        kLDSApplicationStateChangedNotification, nullptr,
        plist::Value::dictionary({{kLDSApplicationStateBundleIdentifierKey, plist::Value(*bundle)},
                                  {kLDSApplicationStateValueKey, plist::Value::integer(int64_t{state})}}));
}

void registerReset() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            auto& g = generator();
            std::lock_guard l(g.m);
            g.begins = 0;
            g.posted.clear();
            stopLocked(g);
        });
    });
}

}  // namespace

void LDSBeginGeneratingApplicationStateNotifications() {
    registerReset();
    auto& g = generator();
    {
        std::lock_guard l(g.m);
        if (g.begins++ > 0) return;
        g.posted.clear();
    }
    // Made outside the lock: a delivery takes it.
    auto monitor = scene::ApplicationStateMonitor::create(dispatch::Queue::main());
    monitor->setHandler(heard);
    std::lock_guard l(g.m);
    if (g.begins > 0 && !g.monitor) g.monitor = std::move(monitor);
    else monitor->invalidate();
}

void LDSEndGeneratingApplicationStateNotifications() {
    auto& g = generator();
    std::lock_guard l(g.m);
    if (g.begins == 0) return;
    if (--g.begins == 0) stopLocked(g);
}

bool LDSIsGeneratingApplicationStateNotifications() {
    auto& g = generator();
    std::lock_guard l(g.m);
    return g.begins > 0;
}

}  // namespace kestros::wlx
