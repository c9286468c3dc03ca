#include "QRM/Modules/SMS/MessageOperation.h"

#include "kestros/time/Clock.h"

MessageOperation::~MessageOperation() = default;

int64_t MessageOperation::nextRetryDelay() const {
    // Doubling stops at the maximum, so many attempts cannot overflow the shift.
    if (retryBaseDelay <= 0) return 0;
    int64_t delay = retryBaseDelay;
    for (uint32_t i = 0; i < attempts && delay < retryMaxDelay; ++i) delay <<= 1;
    return delay < retryMaxDelay ? delay : retryMaxDelay;
}

uint32_t MessageOperation::countRetry(int64_t now) {
    nextAttemptTime = now + nextRetryDelay() * kNanosecondsPerSecond;
    return ++attempts;
}

uint32_t MessageOperation::countRetry() { return countRetry(kestros::time::clock().monotonicNanoseconds()); }

int64_t MessageOperation::secondsUntilReady(int64_t now) const {
    return (nextAttemptTime - now) / kNanosecondsPerSecond;
}

void MessageOperation::setFailure(int32_t code, int32_t detail) {
    failureCode = code;
    failureDetail = detail;
}
