#include "QRM/Modules/SMS/MessageOperation.h"

#include "QRM/Modules/SMS/Mms/MessagingLog.h"
#include "kestros/time/Clock.h"

MessageOperationHost::~MessageOperationHost() = default;
std::shared_ptr<MmsServer> MessageOperationHost::currentMmsServer() const { return nullptr; }
uint32_t MessageOperationHost::textCharset() const { return 106; }
std::shared_ptr<MessageStore> MessageOperationHost::messageStore() const { return nullptr; }
void MessageOperationHost::operationSent(MessageOperation&) {}
void MessageOperationHost::operationFailed(MessageOperation&, int32_t) {}
void MessageOperationHost::messageFetched(MmsFetchOperation&, const std::shared_ptr<MmsMessage>&) {}
void MessageOperationHost::notificationDropped(MmsFetchOperation&) {}
void MessageOperationHost::sendNotifyResponse(const MmsFetchOperation&, uint8_t) {}
void MessageOperationHost::addOperation(const std::shared_ptr<MessageOperation>&) {}
void MessageOperationHost::sendProgress(uint32_t, int64_t, int64_t) {}

SpoolRestoreTarget::~SpoolRestoreTarget() = default;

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

int MessageOperation::perform(MessageOperationHost&) { return kDone; }

bool MessageOperation::serialize(std::vector<uint8_t>&, bool) const { return false; }

void MessageOperation::fail(MessageOperationHost& host, int32_t code, int32_t detail) {
    setFailure(code, detail);
    if (!isOutgoing()) return;
    messaging::log(1, "failing message {}", id);
    host.operationFailed(*this, code);
}
