#pragma once
// What every message operation (MMS send, download, SMS) carries for the controller: how often it
// may be tried again, after which delay, how long it may wait for its data context, and the codes
// it failed with.
#include <cstdint>

class MessageOperation {
public:
    static constexpr int64_t kNanosecondsPerSecond = 1000000000;

    virtual ~MessageOperation();

    // Schedules the next try: base << attempts seconds, at most the maximum delay, from `now`
    // (monotonic nanoseconds; none: the platform clock). Answers the new attempt count.
    uint32_t countRetry(int64_t now);
    uint32_t countRetry();
    // Seconds until the next try may run (truncated; 0 or less: ready).
    int64_t secondsUntilReady(int64_t now) const;
    bool isReady(int64_t now) const { return secondsUntilReady(now) <= 0; }
    virtual bool canRetry() const { return attempts < maxAttempts; }
    // The delay countRetry would schedule now, in seconds.
    int64_t nextRetryDelay() const;
    // The two codes the operation failed with.
    void setFailure(int32_t code, int32_t detail);

    uint32_t attempts = 0;
    uint32_t maxAttempts = 0;
    int64_t dataWaitLimit = 2147483647;  // seconds
    int64_t nextAttemptTime = 0;         // monotonic nanoseconds
    int64_t retryBaseDelay = 60;         // seconds
    int64_t retryMaxDelay = 3600;        // seconds
    int32_t failureCode = 0;
    int32_t failureDetail = 0;
};
