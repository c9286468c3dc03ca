#pragma once

// One wireless metric per application brought to the foreground (3735552) and per application
// exit (3735553), each saying what happened to that application before: its background
// activations since the last report, its last foreground activation and its last exit, as whole
// seconds ago with a reason. Callable from any thread; the bookkeeping lives on its own queue.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/metrics/Metrics.h"

namespace whirlex {

inline constexpr uint32_t kHDRSHLForegroundEventMetric = 3735552;
inline constexpr uint32_t kHDRSHLExitEventMetric = 3735553;
inline constexpr const char* kHDRSHLWirelessDiagnosticComponent = "57";

// Reason codes as the metrics service knows them.
int64_t HDRSHLMetricForegroundReason(uint64_t reason);
int64_t HDRSHLMetricExitReason(uint64_t reason);

class HDRSHLWirelessDiagnosticLog {
public:
    static std::shared_ptr<HDRSHLWirelessDiagnosticLog> sharedInstance();

    void logForegroundActivationForAppWithBundleID(const std::string& bundleID, uint64_t reason);
    void logBackgroundActivationForAppWithBundleID(const std::string& bundleID, uint64_t reason);
    void logExitForAppWithBundleID(const std::string& bundleID, uint64_t reason);

    // Runs after everything logged so far (tests).
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    // Made on the queue when the log is created.
    std::shared_ptr<kestros::metrics::MetricsConnection> connection() const;

    HDRSHLWirelessDiagnosticLog();

private:
    struct Record {
        int64_t time = 0;
        uint64_t reason = 0;
    };
    struct EventData {
        std::map<uint64_t, int64_t> backgroundActivations;
        std::optional<Record> foreground, exit;
    };
    EventData& eventDataForApp_sync(const std::string& bundleID);
    // Books an event of the application, stamped now, on the queue; one without an application
    // is dropped.
    using Booking = std::function<void(HDRSHLWirelessDiagnosticLog& self, EventData& d, int64_t now)>;
    void book(const std::string& bundleID, Booking booking);
    kestros::plist::Value dumpPreviousBackgrounds_sync(EventData& d, int64_t now);
    // The record as seconds ago with its reason in the metric's terms, then cleared.
    std::optional<kestros::plist::Value> dumpPrevious_sync(std::optional<Record>& record, int64_t now,
                                                           int64_t (*metricReason)(uint64_t));
    // What a foreground or exit event opens with: the application, the reason, and what it did
    // since its last event (dumped).
    std::vector<kestros::plist::Entry> eventEntries_sync(EventData& d, const std::string& bundleID, int64_t reason,
                                                         int64_t now);

    void createConnection_sync();
    void submit_sync(uint32_t metric, const char* name, kestros::plist::Value event);

    kestros::dispatch::QueuePtr queue_;
    std::shared_ptr<kestros::metrics::MetricsConnection> connection_;
    std::map<std::string, EventData> appEventData_;
};

}  // namespace whirlex
