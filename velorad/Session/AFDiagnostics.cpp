/*
 * Turns connection, recording, sending and recognition events into numbered metrics and hands them
 * to the metrics service. On the calling thread a log method takes the hour stamp and, where it
 * needs one, the current uptime; the rest runs in a block on a serial queue. That block stores the
 * event's time if a later event measures from it, then submits through submitEvent. Durations are
 * differences between stored times, so a start has to be logged before its end for a duration to
 * appear. Metrics are built by generator functions that hold copies of their values.
 */
#include "velorad/Session/AFDiagnostics.h"
#include "velorad/Daemon/VLDSharedInstance.h"

#include <mutex>

#include "kestros/af/AFLog.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/time/Clock.h"
#include "kestros/vco/AceObject.h"

using kestros::plist::Value;
namespace af = kestros::af;
namespace dispatch = kestros::dispatch;

namespace {

// 60 * 60 * 1000, in milliseconds because the metrics timestamp it divides is in milliseconds too.
constexpr uint64_t kHourMs = 3600000;

void logName(const char* name) { af::AFLog(6, af::AFLogContext::Daemon, "{}", name); }

void putDuration(AFDiagnosticsMetric& m, const char* key, uint64_t ms) { m.fields.set(key, Value(ms)); }

// Zero, negative and NaN inputs all fail the comparison and give 0, so the unsigned cast never
// receives a negative number. The fraction is dropped: 0.0129 s becomes 12.
uint64_t msOfSeconds(double s) { return s > 0 ? uint64_t(s * 1000.0) : 0; }

}  // namespace

// Optional measurements that were not taken are left out, so a reader can tell "not measured" from
// a real 0. The three flags and gatewayStatus are written in every case.
AFDiagnosticsMetric AFDiagnosticsNetworkAnalyzerResults::metricValue() const {
    AFDiagnosticsMetric m{"MTXVeloraNetworkAnalyzerRun", {}, true};
    if (connectionInterface) m.fields.set("interface", Value(*connectionInterface));
    m.fields.set("isUserRequest", Value(forUserRequest));
    m.fields.set("analyzingSuccessfulRetry", Value(analyzedSuccessfulRetry));
    m.fields.set("wwanPreferred", Value(wwanPreferred));
    if (sendBufferBytesRemaining) m.fields.set("sendBufferBytesRemaining", Value(*sendBufferBytesRemaining));
    // Load and ping times are held in seconds but sent in whole milliseconds, so 1.25 goes out as
    // 1250.
    if (knownURLLoadDuration) m.fields.set("knownURLLoadDuration", Value(msOfSeconds(*knownURLLoadDuration)));
    if (veloraURLLoadDuration) m.fields.set("veloraURLLoadDuration", Value(msOfSeconds(*veloraURLLoadDuration)));
    if (veloraSaltURLLoadDuration)
        m.fields.set("veloraSaltURLLoadDuration", Value(msOfSeconds(*veloraSaltURLLoadDuration)));
    m.fields.set("gatewayStatus", Value(gatewayStatus));
    if (gatewayPingDuration) m.fields.set("gatewayPingDuration", Value(msOfSeconds(*gatewayPingDuration)));
    if (gatewayPingsSent) m.fields.set("gatewayPingsSent", Value(*gatewayPingsSent));
    if (gatewayPingsDropped) m.fields.set("gatewayPingsDropped", Value(*gatewayPingsDropped));
    return m;
}

// The constructor is private, so the lambda that calls it has to live inside a member function.
AFDiagnostics& AFDiagnostics::sharedDiagnostics() {
    return VLDSharedInstance<AFDiagnostics>::get([] { return new AFDiagnostics(); });
}

// The queue is serial, which both keeps events in the order they were queued and lets their blocks
// use the stored times without a lock.
AFDiagnostics::AFDiagnostics()
    : queue_(dispatch::Queue::createSerial("Velora diagnostics queue",
                                           dispatch::Queue::global(dispatch::Priority::Background))) {
    // The start- and finish-speech commands report when they go on the wire. The session logs the
    // connection start here before any command is written, so this is in place in time.
    kestros::vco::setAceDiagnosticsHandler([](kestros::vco::AceDiagnosticsEvent event) {
        // The handler captures nothing and looks the instance up when an event fires. Any event
        // other than VoiceSendStart is logged as the end of sending.
        if (event == kestros::vco::AceDiagnosticsEvent::VoiceSendStart) sharedDiagnostics().logVoiceSendStart();
        else sharedDiagnostics().logVoiceSendEnd();
    });
}

// Creates the connection on first use and keeps it for later metrics. There is no lock around the
// check, so this must run on queue_, and so must the submit methods that call it.
std::shared_ptr<kestros::metrics::MetricsConnection> AFDiagnostics::serverConnection() {
    if (!serverConnection_)
        serverConnection_ = kestros::metrics::MetricsConnection::create(std::to_string(kAFDiagnosticsComponent), true);
    return serverConnection_;
}

// Uptime is used instead of wall time so that a change of the system clock between two events does
// not distort a duration.
double AFDiagnostics::_currentTime() { return kestros::time::uptimeSeconds(); }

// Subtracts the part of the timestamp past the last full hour. For 7500000 the remainder is
// 300000, which gives 7200000, exactly two hours.
uint64_t AFDiagnostics::_MTXTimestampTruncatedToHourPrecision() {
    uint64_t now = kestros::metrics::getMTXTimestamp();
    return now - now % kHourMs;
}

// The negated comparison also catches NaN, and it keeps a reversed pair from turning into a huge
// unsigned number. From 10.0 to 12.5 gives 2500.
uint64_t AFDiagnostics::_durationInMillisecondsFromTime(double from, double to) {
    if (!(to > from)) return 0;
    return uint64_t((to - from) * 1000.0);
}

// An empty generator or a missing container ends the call without a log line. A failed submission
// is logged and not tried again.
void AFDiagnostics::_submitMetricWithIdentifier(uint32_t identifier, const Generator& generation) {
    if (!generation) return;
    auto connection = serverConnection();
    // The metric is made only for a container: a metric the service does not want is never built.
    auto container = connection->containerForMetric(identifier);
    if (!container) return;
    AFDiagnosticsMetric metric = generation();
    container->setMetric(metric.className, metric.fields.freeze());
    if (!connection->submit(identifier, *container))
        af::AFLog(3, af::AFLogContext::Daemon, "Unable to submit MTX metric 0x{:x}", identifier);
}

// The generator can run twice, once for each identifier, so it must return the same metric each
// time and must not use up what it captured.
void AFDiagnostics::_submitMetricWithIdentifier(uint32_t identifier, uint32_t hotShipIdentifier,
                                                uint64_t hotShipTimestamp, const Generator& generation) {
    _submitMetricWithIdentifier(identifier, generation);
    // Capturing generation by reference is enough here, because the wrapper is called before this
    // statement returns.
    _submitMetricWithIdentifier(hotShipIdentifier, [&generation, hotShipTimestamp, hotShipIdentifier] {
        AFDiagnosticsMetric m = generation();
        // A metric that takes no timestamp is still submitted, just without one.
        if (m.respondsToSetTimestamp) {
            m.setTimestamp(hotShipTimestamp);
        } else {
            af::AFLog(3, af::AFLogContext::Daemon,
                      "Hot-ship metric 0x{:x} does not respond to -setTimestamp:. Will not set timestamp.",
                      hotShipIdentifier);
        }
        return m;
    });
}

// Adding 9 keeps the two ranges apart: events 1 to 9 have their hot-ship twins at 10 to 18. Event
// 3 gives 0x1b0003 and 0x1b000c. A tenth event would collide with the twin of event 1.
void AFDiagnostics::submitEvent(uint32_t number, uint64_t hotShip, Generator generation) {
    _submitMetricWithIdentifier(AFDiagnosticsMetricId(number), AFDiagnosticsMetricId(number + 9), hotShip, generation);
}

void AFDiagnostics::logConnectionStart() {
    logName("-[AFDiagnostics logConnectionStart]");
    // Both clocks are read before the block is queued, so time spent waiting on the background
    // queue does not count as part of the event. The other log methods follow the same order.
    uint64_t hotShip = _MTXTimestampTruncatedToHourPrecision();
    double now = _currentTime();
    queue_->async([this, hotShip, now] {
        connectionStartTime_ = now;
        submitEvent(1, hotShip, [] { return AFDiagnosticsMetric{"MTXVeloraServerConnectionStart", {}, true}; });
    });
}

void AFDiagnostics::logVoiceRecordingStart() {
    logName("-[AFDiagnostics logVoiceRecordingStart]");
    uint64_t hotShip = _MTXTimestampTruncatedToHourPrecision();
    double now = _currentTime();
    queue_->async([this, hotShip, now] {
        // A repeated start overwrites the earlier one, so the next end is measured from the latest
        // start.
        voiceRecordingStartTime_ = now;
        submitEvent(2, hotShip, [] { return AFDiagnosticsMetric{"MTXVeloraVoiceRecordingStart", {}, true}; });
    });
}

void AFDiagnostics::logVoiceRecordingEnd() {
    logName("-[AFDiagnostics logVoiceRecordingEnd]");
    uint64_t hotShip = _MTXTimestampTruncatedToHourPrecision();
    double now = _currentTime();
    queue_->async([this, hotShip, now] {
        voiceRecordingEndTime_ = now;
        // The start is copied here and captured by value, so the generator does not depend on the
        // member. Without a start the metric still goes out, only lacking its duration. Start at
        // 100.0 and end at 103.5 gives 3500.
        auto start = voiceRecordingStartTime_;
        if (!start)
            af::AFLog(3, af::AFLogContext::Daemon,
                      "Received -logVoiceRecordingEnd with no corresponding -logVoiceRecordingStart. Unable to "
                      "determine how long voice recording lasted.");
        submitEvent(3, hotShip, [start, now] {
            AFDiagnosticsMetric m{"MTXVeloraVoiceRecordingEnd", {}, true};
            if (start) putDuration(m, "duration", _durationInMillisecondsFromTime(*start, now));
            return m;
        });
    });
}

// Reached through the handler that the constructor installs, as is logVoiceSendEnd.
void AFDiagnostics::logVoiceSendStart() {
    logName("-[AFDiagnostics logVoiceSendStart]");
    uint64_t hotShip = _MTXTimestampTruncatedToHourPrecision();
    double now = _currentTime();
    queue_->async([this, hotShip, now] {
        voiceSendStartTime_ = now;
        submitEvent(4, hotShip, [] { return AFDiagnosticsMetric{"MTXVeloraVoiceSendStart", {}, true}; });
    });
}

void AFDiagnostics::logVoiceSendEnd() {
    logName("-[AFDiagnostics logVoiceSendEnd]");
    uint64_t hotShip = _MTXTimestampTruncatedToHourPrecision();
    double now = _currentTime();
    queue_->async([this, hotShip, now] {
        voiceSendEndTime_ = now;
        auto start = voiceSendStartTime_;
        if (!start)
            af::AFLog(3, af::AFLogContext::Daemon,
                      "Received -logVoiceSendEnd with no corresponding -logVoiceSendStart. Unable to determine how "
                      "long voice transfer lasted.");
        submitEvent(5, hotShip, [start, now] {
            AFDiagnosticsMetric m{"MTXVeloraVoiceSendEnd", {}, true};
            if (start) putDuration(m, "duration", _durationInMillisecondsFromTime(*start, now));
            return m;
        });
    });
}

// Measures from the last logged connection start. The time of opening is not stored, since no
// other event is measured from it.
void AFDiagnostics::logConnectionOpenWithConnectionType(int32_t connectionType) {
    logName("-[AFDiagnostics logConnectionOpenWithConnectionType:]");
    uint64_t hotShip = _MTXTimestampTruncatedToHourPrecision();
    double now = _currentTime();
    queue_->async([this, hotShip, now, connectionType] {
        auto start = connectionStartTime_;
        if (!start)
            af::AFLog(3, af::AFLogContext::Daemon,
                      "Received -logConnectionOpenWithConnectionType: with no corresponding -logConnectionStart. "
                      "Unable to determine how long it took to open the connection.");
        submitEvent(6, hotShip, [start, now, connectionType] {
            AFDiagnosticsMetric m{"MTXVeloraServerConnectionOpen", {}, true};
            m.fields.set("connectionType", Value(connectionType));
            if (start) putDuration(m, "duration", _durationInMillisecondsFromTime(*start, now));
            return m;
        });
    });
}

void AFDiagnostics::logConnectionFailedWithError(const kestros::Error& error, int32_t connectionType) {
    logName("-[AFDiagnostics logConnectionFailedWithError:connectionType:]");
    uint64_t hotShip = _MTXTimestampTruncatedToHourPrecision();
    // Domain and code are copied out now because the block may run after the caller's error object
    // is gone.
    std::string domain = error.domain();
    int64_t code = error.code();
    queue_->async([this, hotShip, domain, code, connectionType] {
        submitEvent(7, hotShip, [domain, code, connectionType] {
            AFDiagnosticsMetric m{"MTXVeloraServerConnectionFailed", {}, true};
            m.fields.set("errorDomain", Value(domain));
            m.fields.set("errorCode", Value(code));
            m.fields.set("connectionType", Value(connectionType));
            return m;
        });
    });
}

void AFDiagnostics::logNetworkAnalyzeRunWithResults(const AFDiagnosticsNetworkAnalyzerResults& results) {
    logName("-[AFDiagnostics logNetworkAnalyzeRunWithResults:]");
    uint64_t hotShip = _MTXTimestampTruncatedToHourPrecision();
    // The results are captured by value for the same reason, and converted to fields only when the
    // generator runs.
    queue_->async([this, hotShip, results] { submitEvent(8, hotShip, [results] { return results.metricValue(); }); });
}

void AFDiagnostics::logSpeechRecognized() {
    logName("-[AFDiagnostics logSpeechRecognized]");
    uint64_t hotShip = _MTXTimestampTruncatedToHourPrecision();
    double now = _currentTime();
    // The two durations are independent, and either may be missing. With recording ended at 50.0,
    // sending ended at 50.5 and recognition at 51.25, they are 1250 and 750.
    queue_->async([this, hotShip, now] {
        auto recordingEnd = voiceRecordingEndTime_;
        auto sendEnd = voiceSendEndTime_;
        if (!recordingEnd)
            af::AFLog(3, af::AFLogContext::Daemon,
                      "Received -logSpeechRecognized with no corresponding -logVoiceRecordingEnd. Unable to determine "
                      "duration since voice recording completed.");
        if (!sendEnd)
            af::AFLog(3, af::AFLogContext::Daemon,
                      "Received -logSpeechRecognized with no corresponding -logVoiceSendEnd. Unable to determine "
                      "duration since voice send completed.");
        submitEvent(9, hotShip, [recordingEnd, sendEnd, now] {
            AFDiagnosticsMetric m{"MTXVeloraSpeechRecognized", {}, true};
            if (recordingEnd)
                putDuration(m, "durationFromVoiceRecordingEnd", _durationInMillisecondsFromTime(*recordingEnd, now));
            if (sendEnd) putDuration(m, "durationFromVoiceSendEnd", _durationInMillisecondsFromTime(*sendEnd, now));
            return m;
        });
    });
}

void AFDiagnostics::flush() {
    // On a serial queue the empty block runs only after the blocks queued before it. Calling this
    // from a block on queue_ would wait for itself.
    queue_->sync([] {});
}
