#include "Marionel/MarionelCommon/MRNPowerLog.h"

#include <chrono>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Source.h"
#include "kestros/metrics/Metrics.h"

namespace marionel {

namespace kp = kestros::plist;

namespace {
std::mutex gMutex;
std::shared_ptr<MRNPowerLog> gShared;
}  // namespace

std::shared_ptr<MRNPowerLog> MRNPowerLog::sharedInstance() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        kestros::registerSingletonReset([] {
            std::shared_ptr<MRNPowerLog> old;
            std::lock_guard l(gMutex);
            old = std::move(gShared);
        });
    });
    std::lock_guard l(gMutex);
    if (!gShared)
        gShared = std::make_shared<MRNPowerLog>(
            kestros::dispatch::Queue::createSerial("com.quillon.vantlekit.powerlog.queue"));
    return gShared;
}

MRNPowerLog::MRNPowerLog(kestros::dispatch::QueuePtr logQueue) : logQueue_(std::move(logQueue)) {}

MRNPowerLog::~MRNPowerLog() {
    if (logUpdateTimer_) logUpdateTimer_->cancel();
}

kp::Value MRNPowerLog::newEventFromEvent(const kp::Value* record, const kp::Value& event) {
    if (!record) {
        kp::Dictionary d(event);
        d.set("count", kp::Value(uint32_t(1)));
        return std::move(d).freeze();
    }
    kp::Dictionary d(*record);
    // The sum wraps as the power log's 32-bit field does.
    const uint32_t length = uint32_t(record->getUInt("length").value_or(0)) + uint32_t(event.getUInt("length").value_or(0));
    const uint32_t count = uint32_t(record->getUInt("count").value_or(0)) + 1;
    d.set("length", kp::Value(length));
    d.set("count", kp::Value(count));
    return std::move(d).freeze();
}

void MRNPowerLog::logEvent(const kp::Value& event, const std::string& name) {
    logQueue_->sync([&] {
        const std::string application = event.getString("application").value_or("");
        const std::string key = application + "_" + event.getString("action").value_or("");
        auto& events = eventsByBundleID_[application];
        auto it = events.find(key);
        kp::Value record = newEventFromEvent(it == events.end() ? nullptr : &it->second, event);
        events[key] = std::move(record);
        if (!name.empty()) name_ = name;
        startLogUpdateTimer();
    });
}

void MRNPowerLog::startLogUpdateTimer() {
    std::weak_ptr<MRNPowerLog> weak = weak_from_this();
    logQueue_->async([weak] {
        auto self = weak.lock();
        if (!self || self->logUpdateTimer_) return;
        auto timer = kestros::dispatch::TimerSource::create(self->logQueue_);
        timer->setHandler([weak] {
            auto s = weak.lock();
            if (!s) return;
            s->cancelLogUpdateTimer();
            s->updatePowerLogs();
        });
        timer->setTimer(std::chrono::duration_cast<kestros::time::Duration>(
                            std::chrono::duration<double>(kMRNPowerLogReportDelay)),
                        kestros::time::Duration::zero(),
                        std::chrono::duration_cast<kestros::time::Duration>(std::chrono::milliseconds(100)));
        self->logUpdateTimer_ = timer;
        timer->resume();
    });
}

void MRNPowerLog::cancelLogUpdateTimer() {
    logQueue_->assertCurrent();
    if (!logUpdateTimer_) return;
    logUpdateTimer_->cancel();
    logUpdateTimer_.reset();
}

void MRNPowerLog::updatePowerLogs() {
    logQueue_->assertCurrent();
    for (const auto& [application, events] : eventsByBundleID_) {
        if (!kestros::metrics::powerLogShouldLogRegisteredEvent(kMRNPowerLogClient, name_)) continue;
        std::vector<kp::Value> records;
        records.reserve(events.size());
        for (const auto& [key, record] : events) records.push_back(record);
        kestros::metrics::powerLogRegisteredEvent(kMRNPowerLogClient, name_,
                                                  kp::Value::dictionary({{"1", kp::Value::array(std::move(records))}}));
    }
    eventsByBundleID_.clear();
}

std::map<std::string, std::map<std::string, kp::Value>> MRNPowerLog::pendingEventsForTesting() const {
    std::map<std::string, std::map<std::string, kp::Value>> out;
    logQueue_->sync([&] { out = eventsByBundleID_; });
    return out;
}

}  // namespace marionel
