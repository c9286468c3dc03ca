/*
 * Keeps a short history per application and turns it into metrics events on one serial queue. Each
 * public log call stamps the time and goes through book(), which runs the bookkeeping on that
 * queue. Foreground activations and exits build an event from the stored history, clearing what
 * they report, and submit it; background activations are only stored until the next such event.
 * The methods ending in _sync touch the shared state without a lock and must run on the queue,
 * which they assert.
 */
#include "Whirlex/Testing/HDRSHLWirelessDiagnosticLog.h"

#include "Whirlex/Backlight/WLXWholeSecondsBetweenMachTimes.h"

#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"

namespace whirlex {

using namespace kestros;
using plist::Value;

// Codes 0 to 8 pass unchanged and 1001 to 1006 fold onto 1 to 6, so 3 and 1003 both report 3. Any
// other code, such as 9 or 1007, becomes 0.
int64_t HDRSHLMetricForegroundReason(uint64_t reason) {
    if (reason <= 8) return int64_t(reason);
    if (reason >= 1001 && reason <= 1006) return int64_t(reason - 1000);
    return 0;
}

int64_t HDRSHLMetricExitReason(uint64_t reason) { return reason <= 2 ? int64_t(reason) : 0; }

namespace {
// Whole seconds between two monotonic clock readings, truncated.
int64_t wholeSecondsBetween(int64_t earlier, int64_t later) {
    // A later reading that is not after the earlier one gives 0; the guard keeps a reversed pair
    // out of the unsigned conversion.
    return later > earlier ? int64_t(WLXWholeSecondsBetweenMachTimes(uint64_t(earlier), uint64_t(later))) : 0;
}
}  // namespace

std::shared_ptr<HDRSHLWirelessDiagnosticLog> HDRSHLWirelessDiagnosticLog::sharedInstance() {
    // The slot is allocated once and not freed, so its mutex stays valid for late callers. A
    // singleton reset empties only the pointer.
    static auto* slot = [] {
        auto* s = new std::pair<std::mutex, std::shared_ptr<HDRSHLWirelessDiagnosticLog>>;
        registerSingletonReset([s] {
            // Declared before the lock, so it is destroyed after the lock is released: if this was
            // the last reference, the log's destructor runs outside the mutex.
            std::shared_ptr<HDRSHLWirelessDiagnosticLog> gone;
            std::lock_guard lock(s->first);
            gone.swap(s->second);
        });
        return s;
    }();
    std::lock_guard lock(slot->first);
    if (!slot->second) {
        slot->second = std::make_shared<HDRSHLWirelessDiagnosticLog>();
        // The connection is made on the queue, ahead of every event logged.
        slot->second->queue_->async([self = slot->second] { self->createConnection_sync(); });
    }
    return slot->second;
}

HDRSHLWirelessDiagnosticLog::HDRSHLWirelessDiagnosticLog()
    : queue_(dispatch::Queue::createSerial("HDRSHLWirelessDiagnosticLogQueue",
                                           dispatch::Queue::global(dispatch::Priority::Utility))) {}

void HDRSHLWirelessDiagnosticLog::createConnection_sync() {
    queue_->assertCurrent();
    KESTROS_LOG(log::kDebug, "Creating MTXServerConnection...");
    connection_ = metrics::MetricsConnection::create(kHDRSHLWirelessDiagnosticComponent, /*blockOnConfiguration=*/true);
}

void HDRSHLWirelessDiagnosticLog::submit_sync(uint32_t metric, const char* name, Value event) {
    queue_->assertCurrent();
    if (!connection_) return;
    // A metric the service does not want gives no container and is dropped.
    auto container = connection_->containerForMetric(metric, name);
    if (!container) return;
    container->setMetric(std::move(event));
    connection_->submit(metric, *container);
}

std::shared_ptr<metrics::MetricsConnection> HDRSHLWirelessDiagnosticLog::connection() const {
    std::shared_ptr<metrics::MetricsConnection> c;
    // Waits for the blocks already queued, including the one that makes the connection. It must
    // not be called on the queue itself, which would then wait for itself.
    queue_->sync([&] { c = connection_; });
    return c;
}

HDRSHLWirelessDiagnosticLog::EventData& HDRSHLWirelessDiagnosticLog::eventDataForApp_sync(const std::string& bundleID) {
    queue_->assertCurrent();
    // An application seen for the first time gets an empty history here. References into a
    // std::map stay valid when other applications are added.
    return appEventData_[bundleID];
}

Value HDRSHLWirelessDiagnosticLog::dumpPreviousBackgrounds_sync(EventData& d, int64_t now) {
    queue_->assertCurrent();
    std::vector<Value> out;
    // One entry per distinct reason, in ascending order of the raw code. With no activations the
    // result is an empty array, so an event always carries its prewarms key.
    for (auto& [reason, time] : d.backgroundActivations)
        out.push_back(Value::dictionary({{"elapsedTime", Value(wholeSecondsBetween(time, now))},
                                         {"reason", Value(HDRSHLMetricForegroundReason(reason))}}));
    d.backgroundActivations.clear();
    return Value::array(std::move(out));
}

std::optional<Value> HDRSHLWirelessDiagnosticLog::dumpPrevious_sync(std::optional<Record>& record, int64_t now,
                                                                   int64_t (*metricReason)(uint64_t)) {
    queue_->assertCurrent();
    // No record means no value, and the caller then leaves the key out. A record is cleared once
    // dumped, so it is reported at most once.
    if (!record) return std::nullopt;
    Value v = Value::dictionary({{"elapsedTime", Value(wholeSecondsBetween(record->time, now))},
                                 {"reason", Value(metricReason(record->reason))}});
    record.reset();
    return v;
}

std::vector<plist::Entry> HDRSHLWirelessDiagnosticLog::eventEntries_sync(EventData& d, const std::string& bundleID,
                                                                         int64_t reason, int64_t now) {
    queue_->assertCurrent();
    std::vector<plist::Entry> e{{"bundleID", Value(bundleID)},
                                {"reason", Value(reason)},
                                {"prewarms", dumpPreviousBackgrounds_sync(d, now)}};
    if (auto f = dumpPrevious_sync(d.foreground, now, HDRSHLMetricForegroundReason))
        e.emplace_back("previousActivation", *f);
    return e;
}

void HDRSHLWirelessDiagnosticLog::book(const std::string& bundleID, Booking booking) {
    if (bundleID.empty()) return;
    // Read on the caller's thread, so time spent waiting in the queue does not shift the event.
    const int64_t now = int64_t(time::ticks());
    // The queue is this object's own and ends with it; the block keeps the object alive.
    auto self = sharedInstance();
    queue_->async([self, bundleID, now, booking = std::move(booking)] {
        booking(*self, self->eventDataForApp_sync(bundleID), now);
    });
}

void HDRSHLWirelessDiagnosticLog::logForegroundActivationForAppWithBundleID(const std::string& bundleID, uint64_t reason) {
    book(bundleID, [bundleID, reason](HDRSHLWirelessDiagnosticLog& self, EventData& d, int64_t now) {
        auto e = self.eventEntries_sync(d, bundleID, HDRSHLMetricForegroundReason(reason), now);
        if (auto x = self.dumpPrevious_sync(d.exit, now, HDRSHLMetricExitReason)) e.emplace_back("previousExit", *x);
        // Stored only after the previous activation was dumped above; the other way round, the
        // event would report itself as its own predecessor, zero seconds ago.
        d.foreground = Record{now, reason};
        self.submit_sync(kHDRSHLForegroundEventMetric, "MTXWhirlexApplicationForegroundEvent",
                         Value::dictionary(std::move(e)));
    });
}

void HDRSHLWirelessDiagnosticLog::logBackgroundActivationForAppWithBundleID(const std::string& bundleID, uint64_t reason) {
    // Nothing is submitted. A second activation for the same reason overwrites the first one's
    // time, so only the latest per reason is reported.
    book(bundleID, [reason](HDRSHLWirelessDiagnosticLog&, EventData& d, int64_t now) { d.backgroundActivations[reason] = now; });
}

void HDRSHLWirelessDiagnosticLog::logExitForAppWithBundleID(const std::string& bundleID, uint64_t reason) {
    book(bundleID, [bundleID, reason](HDRSHLWirelessDiagnosticLog& self, EventData& d, int64_t now) {
        auto e = self.eventEntries_sync(d, bundleID, HDRSHLMetricExitReason(reason), now);
        // An exit event carries no previousExit. The record waits for the next foreground
        // activation, and a second exit before that replaces it.
        d.exit = Record{now, reason};
        self.submit_sync(kHDRSHLExitEventMetric, "MTXWhirlexApplicationExitEvent", Value::dictionary(std::move(e)));
    });
}

}  // namespace whirlex
