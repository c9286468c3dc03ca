#pragma once

// Diagnostic metrics of a spoken request's connection and speech events, for the wireless
// metrics service (component 27). Each event is submitted twice: as a metric and as a hot-ship
// metric stamped with the start of the current hour. Events may be logged from any thread; their
// work runs in order on "Velora diagnostics queue".

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::metrics {
class MetricsConnection;
}

inline constexpr uint32_t kAFDiagnosticsComponent = 27;
inline constexpr uint32_t AFDiagnosticsMetricId(uint32_t number) { return (kAFDiagnosticsComponent << 16) | number; }

// A metric object as a generator builds it: its class, its fields and whether it takes a time
// stamp (every class here does; the hook lets a generator say otherwise).
struct AFDiagnosticsMetric {
    std::string className;
    kestros::plist::Dictionary fields;
    bool respondsToSetTimestamp = true;
    void setTimestamp(uint64_t ms) { fields.set("timestamp", kestros::plist::Value(ms)); }
};

class AFDiagnosticsNetworkAnalyzerResults {
public:
    bool forUserRequest = false;
    bool analyzedSuccessfulRetry = false;
    bool wwanPreferred = false;
    std::optional<int64_t> connectionInterface;
    std::optional<int64_t> sendBufferBytesRemaining;
    std::optional<double> knownURLLoadDuration;  // seconds
    std::optional<double> veloraURLLoadDuration;
    std::optional<double> veloraSaltURLLoadDuration;
    int32_t gatewayStatus = 0;
    std::optional<double> gatewayPingDuration;  // seconds
    std::optional<uint64_t> gatewayPingsSent;
    std::optional<uint64_t> gatewayPingsDropped;

    bool isForUserRequest() const { return forUserRequest; }
    AFDiagnosticsMetric metricValue() const;
};

class AFDiagnostics {
public:
    using Generator = std::function<AFDiagnosticsMetric()>;

    static AFDiagnostics& sharedDiagnostics();

    void logConnectionStart();
    void logVoiceRecordingStart();
    void logVoiceRecordingEnd();
    void logVoiceSendStart();
    void logVoiceSendEnd();
    void logConnectionOpenWithConnectionType(int32_t connectionType);
    void logConnectionFailedWithError(const kestros::Error& error, int32_t connectionType);
    void logNetworkAnalyzeRunWithResults(const AFDiagnosticsNetworkAnalyzerResults& results);
    void logSpeechRecognized();
    // Waits until every logged event has been handled.
    void flush();

    // Milliseconds, 0 when the later time is not after the earlier one.
    static uint64_t _durationInMillisecondsFromTime(double from, double to);
    static uint64_t _MTXTimestampTruncatedToHourPrecision();
    void _submitMetricWithIdentifier(uint32_t identifier, const Generator& generation);
    void _submitMetricWithIdentifier(uint32_t identifier, uint32_t hotShipIdentifier, uint64_t hotShipTimestamp,
                                     const Generator& generation);

private:
    AFDiagnostics();
    std::shared_ptr<kestros::metrics::MetricsConnection> serverConnection();
    void submitEvent(uint32_t number, uint64_t hotShip, Generator generation);
    static double _currentTime();

    kestros::dispatch::QueuePtr queue_;
    std::shared_ptr<kestros::metrics::MetricsConnection> serverConnection_;  // on queue_
    // Times of system uptime (seconds), set by their events, never cleared; on queue_.
    std::optional<double> connectionStartTime_;
    std::optional<double> voiceRecordingStartTime_;
    std::optional<double> voiceRecordingEndTime_;
    std::optional<double> voiceSendStartTime_;
    std::optional<double> voiceSendEndTime_;
};
