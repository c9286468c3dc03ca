#pragma once
// MMS work against the MMS centre: send a message, fetch one a notification announced,
// acknowledge a fetched one, answer a notification. Each runs one HTTP exchange of its own inside
// `perform`, on the thread of the queue that performs it, and reports through its host.
//
// Spool record of an MMS: the MMS centre's URL (a NUL-terminated text, not used on reading), the
// PDU's length as an integer-value, the PDU; a fetch adds the notification's arrival time (wall
// seconds) as an integer-value. Records without the time (written before it was kept) restore
// with the time of loading.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QRM/Modules/SMS/MessageOperation.h"
#include "QRM/Modules/SMS/Mms/MmsServerConnection.h"
#include "kestros/fku/QpcJetsamAssertion.h"

class MmsMessage;
class MmsServer;
class MmsContentType;

namespace mms {
// Which upload counts of a send are reported: every step of at least 10 points, those below
// 10 %, and the end.
class SendProgress {
public:
    explicit SendProgress(int64_t totalBytes = 0) : total_(totalBytes) {}
    void setTotal(int64_t totalBytes) { total_ = totalBytes; }
    // The percentage to report for this count, or none.
    std::optional<int> update(uint64_t bytes);
    int lastPercent() const { return last_; }

private:
    int64_t total_;
    int last_ = 0;
};

// Exchange time-outs: (interval, maximum) seconds.
struct ConnectionTimeouts {
    int64_t interval = 60, maximum = 60;
};
}  // namespace mms

class MmsOperation : public MessageOperation, public MmsServerConnectionDelegate {
public:
    MmsOperation(std::shared_ptr<MmsMessage> message, std::shared_ptr<MmsServer> server);
    ~MmsOperation() override;

    bool hasContent() override { return message_ != nullptr; }
    const char* typeName() const override { return "Mms"; }
    bool serialize(std::vector<uint8_t>& out, bool pduOnly) const override;
    void releaseMessage() override;
    bool sameAs(const MessageOperation& other) const override;
    virtual mms::ConnectionTimeouts connectionTimeouts() const { return {60, 60}; }

    // MmsServerConnectionDelegate
    void connectionActivity(int64_t seconds) override;
    void bytesSent(uint64_t) override {}
    void bytesReceived(uint64_t) override {}

    // The message, read back from the spool (state `storeState`) when it was released.
    std::shared_ptr<MmsMessage> getMessage(MessageOperationHost& host);
    const std::shared_ptr<MmsMessage>& message() const { return message_; }
    // Keeps a message that the spool cannot give back.
    void setMessage(std::shared_ptr<MmsMessage> message);
    bool messageReloadable() const { return messageReloadable_; }

    // Rebuilds the work of one MMS spool file; false: the file is to be deleted.
    static bool restoreSpooled(const std::vector<uint8_t>& buffer, uint32_t id, char state, SpoolRestoreTarget* target);
    // The record of `message` (see above); false when it does not encode.
    static bool writeRecord(std::vector<uint8_t>& out, const MmsServer* server, const MmsMessage& message, bool pduOnly,
                            std::optional<int64_t> receivedTime);

    char storeState = 'u';
    std::shared_ptr<MmsServer> server;

protected:
    // The version text of a message ("X-Mms-MMS-Version"), empty without one.
    static std::string versionOf(const MmsMessage& message);
    // The well-known code of a content type ("type/subtype"), 0 when it has none.
    static int32_t contentTypeCode(const MmsMessage& message);
    static int32_t contentTypeCode(const MmsContentType* type);
    // Sends the held message to `target` once and answers the HTTP status, or -1 when the
    // connection could not start. The delegate calls report through `host` meanwhile.
    int sendHeldMessageOnce(MessageOperationHost& host, const std::shared_ptr<MmsServer>& target,
                            const std::string& transactionId);

    std::shared_ptr<MmsMessage> message_;
    bool messageReloadable_ = true;
    // Set while perform runs: the delegate calls report through it.
    MessageOperationHost* host_ = nullptr;
    std::shared_ptr<kestros::fku::QpcJetsamAssertion::Activity> activity_;
};

class MmsSendOperation : public MmsOperation {
public:
    static constexpr uint32_t kRetries = 1;
    static constexpr int64_t kRetryBase = 1;
    // How long a send may wait for its data context before it fails (seconds).
    static constexpr int64_t kDataWaitLimit = 60;

    // Makes the message an M-Send.req prepared for `server` (when given).
    MmsSendOperation(std::shared_ptr<MmsMessage> message, std::shared_ptr<MmsServer> server);

    bool hasContent() override;
    int perform(MessageOperationHost& host) override;
    const char* typeName() const override { return "MmsSend"; }
    bool isOutgoing() const override { return true; }
    bool deferrable() const override { return true; }
    mms::ConnectionTimeouts connectionTimeouts() const override { return {60, 180}; }
    void bytesSent(uint64_t count) override;

    int64_t totalBytes() const { return totalBytes_; }
    int lastPercent() const { return progress_.lastPercent(); }

private:
    int64_t totalBytes_ = 0;
    mms::SendProgress progress_;
};

class MmsFetchOperation : public MmsOperation {
public:
    static constexpr uint32_t kRetries = 10;
    static constexpr int64_t kRetryBase = 60;

    // `receivedTime`: wall seconds the notification arrived; its expiry counts from then.
    MmsFetchOperation(std::shared_ptr<MmsMessage> notification, std::shared_ptr<MmsServer> server,
                      int64_t receivedTime);

    bool hasContent() override;
    int perform(MessageOperationHost& host) override;
    const char* typeName() const override { return "MmsFetch"; }
    bool serialize(std::vector<uint8_t>& out, bool pduOnly) const override;
    bool deferrable() const override { return true; }
    bool canRetry() const override;
    void bytesReceived(uint64_t count) override;

    // The notification's expiry has passed at `now` (wall seconds).
    bool expiredAt(int64_t now) const { return expirySeconds != 0 && receivedTime + expirySeconds < now; }
    // The content location the notification named, as admitted (duplicates are found by it).
    const std::string& notifiedLocation() const { return notifiedLocation_; }
    const std::string& transactionId() const { return transactionId_; }

    int64_t expectedSize = 0;
    int64_t receivedTime = 0;
    // 0: none; an expiry already past when the notification arrived counts as -1.
    int64_t expirySeconds = 0;
    std::string contentLocation;
    std::string fMmscUrl;

private:
    int handleFetchResult(MessageOperationHost& host, MmsServerConnection& connection, const std::string& version);
    int lastPercent_ = 0;
    std::string notifiedLocation_;
    std::string transactionId_;
};

class MmsAckOperation : public MmsOperation {
public:
    MmsAckOperation(std::string transactionId, std::shared_ptr<MmsServer> server);
    bool hasContent() override { return message_ && !transactionId_.empty(); }
    int perform(MessageOperationHost& host) override;
    const char* typeName() const override { return "MmsAck"; }

private:
    std::string transactionId_;
};

class MmsNotifyResponseOperation : public MmsOperation {
public:
    // `status`: the X-Mms-Status code (0x81 Retrieved, 0x82 Rejected, 0x84 Unrecognised).
    MmsNotifyResponseOperation(uint8_t status, std::string transactionId, std::shared_ptr<MmsServer> server);
    bool hasContent() override { return message_ && !transactionId_.empty(); }
    int perform(MessageOperationHost& host) override;
    const char* typeName() const override { return "MmsNotifyResp"; }
    static const char* statusName(uint8_t status);

private:
    uint8_t status_;
    std::string transactionId_;
};
