#pragma once

// The assistant usage aggregator: counts of how requests end, summed on the device for the
// usage report. Entries are kept in order in the process (bounded) until the report takes them.

#include <cstdint>
#include <string>
#include <vector>

namespace kestros::af {

struct AFAggregatorEntry {
    std::string name;  // "RequestCancel", ...
    double value = 0;  // seconds where the entry measures a duration
};

class AFAggregator {
public:
    static constexpr size_t kMaxEntries = 256;

    // A request was cancelled after it had run that many whole seconds.
    static void logRequestCancelAfterSeconds(int64_t seconds);
    // A server connection gave up because its pings went unanswered.
    static void logPingTimeout();
    // A request ended by launching an application ("RequestLaunchedApp").
    static void logRequestLaunchedApp();

    // From the start of a spoken request to its start alert.
    static void logTimeToBeepWithDuration(double seconds);
    // A request that succeeded, from its baseline to its completion ("RequestCompleted").
    static void logRequestCompletedWithDuration(double seconds);
    // A session's request metrics: what its connections did while requests ran. Each call logs
    // one entry ("HasActiveRequest" 1/0, "ConnectionType" the aggregator code, "ConnectionFailed",
    // "ConnectionDropped", "SessionRetry" 1 when WWAN is preferred), kept apart from the usage
    // entries above.
    void setHasActiveRequest(bool active);
    void setConnectionType(int connectionType);
    void connectionDidFail();
    void connectionDidDrop();
    void beginSessionRetryPreferringWWAN(bool prefersWWAN);
    // The capture of a spoken request is over and its recognition awaited
    // ("StartWaitingForSpeechResponse"), and it came ("SpeechResponseReceived").
    void startWaitingForSpeechResponse();
    void speechResponseReceived();
    // A spoken request got no answer from the server ("SpeechResponseFailure").
    void speechResponseFailure();
    // An assistant was created or loaded on the server ("CreateAssistant", "LoadAssistant").
    static void logCreateAssistant();
    static void logLoadAssistant();

    // The entries logged and not yet taken, oldest first.
    static std::vector<AFAggregatorEntry> takeEntries();
    static std::vector<AFAggregatorEntry> takeSessionEntries();
};

}  // namespace kestros::af
