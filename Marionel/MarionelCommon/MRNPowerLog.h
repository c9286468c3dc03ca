#pragma once

// How much the daemon exchanges with the paired phone, per app and kind of exchange, for the
// platform's power log. Events are added up in memory and, 60 s after the first of a batch, every
// app's totals go to the power log as one registered event; then the batch starts over. Nothing
// is kept on disk: totals not yet reported end with the process.

#include <map>
#include <memory>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::dispatch {
class TimerSource;
}

namespace marionel {

// The name every caller logs under, and the daemon's client number with the power log.
inline constexpr const char* kMRNPowerLogTransportEventName = "MRN-transport";
inline constexpr int kMRNPowerLogClient = 44;
// The report follows the first event of a batch after this many seconds.
inline constexpr double kMRNPowerLogReportDelay = 60.0;

class MRNPowerLog : public std::enable_shared_from_this<MRNPowerLog> {
public:
    static std::shared_ptr<MRNPowerLog> sharedInstance();

    // event: {"action": text, "application": bundle identifier, "length": bytes}. Merged on the
    // log queue before it returns; arms the report.
    void logEvent(const kestros::plist::Value& event, const std::string& name);
    // A copy of record (or of event, when there is no record) holding the summed "length"
    // (unsigned 32-bit) and "count".
    static kestros::plist::Value newEventFromEvent(const kestros::plist::Value* record,
                                                    const kestros::plist::Value& event);
    // Arms the one-shot report when none is armed (asynchronously, on the log queue).
    void startLogUpdateTimer();

    // Tests: the totals not yet reported, by app and event key.
    std::map<std::string, std::map<std::string, kestros::plist::Value>> pendingEventsForTesting() const;

    explicit MRNPowerLog(kestros::dispatch::QueuePtr logQueue);
    ~MRNPowerLog();

private:
    void cancelLogUpdateTimer();  // on the log queue
    void updatePowerLogs();       // on the log queue

    // App bundle identifier to event key ("<application>_<action>") to record.
    std::map<std::string, std::map<std::string, kestros::plist::Value>> eventsByBundleID_;
    std::shared_ptr<kestros::dispatch::TimerSource> logUpdateTimer_;
    kestros::dispatch::QueuePtr logQueue_;
    std::string name_ = kMRNPowerLogTransportEventName;
};

}  // namespace marionel
