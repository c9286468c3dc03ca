#pragma once
// One unit of work on one message: send an MMS, fetch one, acknowledge it, answer a notification,
// or hand an SMS to the SMS layer. Every operation carries how often it may be tried again, after
// which delay, how long it may wait for its data context and the codes it failed with; it writes
// itself into the spool and (through its class) rebuilds the work of a spool file after a restart.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QRM/Modules/SMS/MessageStore.h"
#include "QRM/Modules/SMS/MmsPolicy.h"

class MmsMessage;
class MmsServer;
class MmsFetchOperation;
class MessageOperation;
class SmsOperation;

namespace mms {
class OperationWorker;
}

// What an operation reaches while it performs: the MMS controller (or, for an SMS, the message
// centre), on that owner's queue. Results go back through it so that the owner moves the spool
// file and tells its clients; the defaults do nothing.
class MessageOperationHost {
public:
    virtual ~MessageOperationHost();
    virtual std::shared_ptr<MmsServer> currentMmsServer() const;
    virtual uint32_t textCharset() const;
    virtual std::shared_ptr<MessageStore> messageStore() const;
    virtual void operationSent(MessageOperation& op);
    virtual void operationFailed(MessageOperation& op, int32_t status);
    virtual void messageFetched(MmsFetchOperation& op, const std::shared_ptr<MmsMessage>& message);
    virtual void notificationDropped(MmsFetchOperation& op);
    // Answers a notification with an M-NotifyResp.ind status code (0x81 Retrieved, 0x82 Rejected,
    // 0x84 Unrecognised).
    virtual void sendNotifyResponse(const MmsFetchOperation& op, uint8_t status);
    // An acknowledgement or notify response that a performing operation asks for.
    virtual void addOperation(const std::shared_ptr<MessageOperation>& op);
    virtual void sendProgress(uint32_t id, int64_t bytesSent, int64_t totalBytes);
};

// Where the work of restored spool files goes (the message centre).
class SpoolRestoreTarget {
public:
    virtual ~SpoolRestoreTarget();
    virtual void restoredMmsSendFailed(uint32_t id, bool wasPending) = 0;
    virtual void restoredMmsSent(uint32_t id) = 0;
    // `receivedTime`: wall-clock seconds the notification arrived.
    virtual void restoredMmsNotification(const std::shared_ptr<MmsMessage>& notification, uint32_t id,
                                         int64_t receivedTime) = 0;
    virtual void restoredReceivedMms(const std::shared_ptr<MmsMessage>& message, uint32_t id) = 0;
    virtual void restoredSmsSendFailed(uint32_t id, bool wasPending) = 0;
    virtual void restoredSmsSent(uint32_t id) = 0;
    // A registration message of an earlier run: nobody waits for its result any more.
    virtual void restoredRegistrationSms(uint32_t id) = 0;
    virtual void restoredReceivedSms(const std::shared_ptr<SmsOperation>& op, uint32_t id) = 0;
};

class MessageOperation : public SpoolableOperation {
public:
    static constexpr int64_t kNanosecondsPerSecond = 1000000000;
    static constexpr uint32_t kNoId = 0xFFFFFFFF;
    // What perform answers.
    static constexpr int kDone = 0, kFailed = 1, kRetry = 2;

    explicit MessageOperation(sms::MessageKind kind = sms::MessageKind::kUnknown) : kind_(kind) {}
    ~MessageOperation() override;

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

    // ---- what each kind of operation does
    virtual bool hasContent() { return false; }
    // kDone, kFailed (reported) or kRetry (the owner schedules another try while canRetry).
    virtual int perform(MessageOperationHost& host);
    virtual const char* typeName() const { return "Message"; }
    // The spool record; `pduOnly` leaves out what only the spool needs.
    virtual bool serialize(std::vector<uint8_t>& out, bool pduOnly) const;
    virtual bool isOutgoing() const { return false; }
    // May wait in the owner's lists instead of failing at once when it cannot run now.
    virtual bool deferrable() const { return false; }
    // Keeps the codes; an outgoing operation reports its failure.
    virtual void fail(MessageOperationHost& host, int32_t code, int32_t detail);
    virtual void releaseMessage() {}
    virtual bool sameAs(const MessageOperation&) const { return false; }

    // SpoolableOperation
    uint32_t messageId() const override { return id; }
    sms::MessageKind kind() const override { return kind_; }
    bool serialize(std::vector<uint8_t>& out) const override { return serialize(out, false); }

    uint32_t id = kNoId;
    uint32_t attempts = 0;
    uint32_t maxAttempts = 0;
    // The worker writes the type it runs the operation over before each run; the worker itself is
    // held weakly (its lists hold the operation).
    mms::DataConnectionType connectionType = mms::kDataConnectionMMS;
    std::weak_ptr<mms::OperationWorker> worker;
    int64_t dataWaitLimit = 2147483647;  // seconds
    int64_t nextAttemptTime = 0;         // monotonic nanoseconds
    int64_t retryBaseDelay = 60;         // seconds
    int64_t retryMaxDelay = 3600;        // seconds
    int32_t failureCode = 0;
    int32_t failureDetail = 0;

private:
    sms::MessageKind kind_;
};
