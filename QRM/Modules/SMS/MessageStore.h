#pragma once
// The message spool: one file per SMS or MMS in transit, so that work cut off by a restart is
// finished or reported afterwards. States: 'p' pending, 's' sent, 'f' failed, 'k' acknowledged
// and kept (outgoing); 'n' MMS notification, 'r' received, 'a' acknowledged and kept (incoming).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class MmsMessage;

namespace sms {
enum class MessageKind : int { kUnknown = 0, kSms = 1, kMms = 2 };
}

// What the store needs of an operation it spools.
class SpoolableOperation {
public:
    virtual ~SpoolableOperation();
    virtual uint32_t messageId() const = 0;
    virtual sms::MessageKind kind() const = 0;
    virtual bool serialize(std::vector<uint8_t>& out) const = 0;
};

// Hands spooled files back to their operations at load; false removes the file.
class SpoolRestorer {
public:
    virtual ~SpoolRestorer();
    virtual bool restoreSms(const std::vector<uint8_t>& buffer, uint32_t id, char state) = 0;
    virtual bool restoreMms(const std::vector<uint8_t>& buffer, uint32_t id, char state) = 0;
};

struct OutgoingEntry {
    uint32_t id;
    sms::MessageKind kind;
    int status;  // 0 sent, 2 failed, 3 pending
    bool operator==(const OutgoingEntry&) const = default;
};

class MessageStore {
public:
    virtual ~MessageStore();
    virtual bool isOpen() const = 0;
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool spoolPending(const SpoolableOperation& op) = 0;
    virtual bool removePending(uint32_t id) = 0;
    virtual bool markSent(uint32_t id) = 0;
    virtual bool markFailed(uint32_t id) = 0;
    virtual bool markAcknowledged(uint32_t id) = 0;
    virtual bool removeSent(uint32_t id) = 0;
    virtual bool spoolNotification(const SpoolableOperation& op) = 0;
    virtual bool removeNotification(uint32_t id) = 0;
    virtual bool spoolReceived(const SpoolableOperation& op, bool dropNotification) = 0;
    virtual bool removeReceived(uint32_t id) = 0;
    virtual bool load(uint32_t& nextId, SpoolRestorer& restorer) = 0;
    virtual bool removeAll() = 0;
    virtual bool listOutgoing(std::vector<OutgoingEntry>& out) = 0;
    virtual std::shared_ptr<MmsMessage> readMms(uint32_t id, char state) = 0;
};

class NullMessageStore : public MessageStore {
public:
    bool isOpen() const override { return true; }
    bool open() override { return true; }
    void close() override {}
    bool spoolPending(const SpoolableOperation&) override { return true; }
    bool removePending(uint32_t) override { return true; }
    bool markSent(uint32_t) override { return true; }
    bool markFailed(uint32_t) override { return true; }
    bool markAcknowledged(uint32_t) override { return true; }
    bool removeSent(uint32_t) override { return true; }
    bool spoolNotification(const SpoolableOperation&) override { return true; }
    bool removeNotification(uint32_t) override { return true; }
    bool spoolReceived(const SpoolableOperation&, bool) override { return true; }
    bool removeReceived(uint32_t) override { return true; }
    bool load(uint32_t&, SpoolRestorer&) override { return true; }
    bool removeAll() override { return true; }
    bool listOutgoing(std::vector<OutgoingEntry>&) override { return false; }
    std::shared_ptr<MmsMessage> readMms(uint32_t, char) override { return nullptr; }
};

class FSMessageStore : public MessageStore {
public:
    // Files that count against the limit: everything in transit. Kept ('k', 'a') files do not
    // count, so old acknowledged messages never stop new ones from being persisted.
    static constexpr uint32_t kMaxFiles = 101;

    explicit FSMessageStore(std::string root);

    bool isOpen() const override { return open_; }
    bool open() override;
    void close() override { open_ = false; }
    bool spoolPending(const SpoolableOperation& op) override { return write(op, 'p'); }
    bool removePending(uint32_t id) override { return remove(id, 'p'); }
    bool markSent(uint32_t id) override { return rename(id, 'p', 's'); }
    bool markFailed(uint32_t id) override { return rename(id, 'p', 'f'); }
    bool markAcknowledged(uint32_t id) override;
    bool removeSent(uint32_t id) override { return remove(id, 's') || remove(id, 'f'); }
    bool spoolNotification(const SpoolableOperation& op) override { return write(op, 'n'); }
    bool removeNotification(uint32_t id) override { return remove(id, 'n'); }
    bool spoolReceived(const SpoolableOperation& op, bool dropNotification) override;
    bool removeReceived(uint32_t id) override;
    bool load(uint32_t& nextId, SpoolRestorer& restorer) override;
    bool removeAll() override;
    bool listOutgoing(std::vector<OutgoingEntry>& out) override;
    std::shared_ptr<MmsMessage> readMms(uint32_t id, char state) override;

    uint32_t fileCount() const { return fileCount_; }
    // Called once, on the first refusal of a full store (the daemon asks for a state dump).
    void setFullHandler(std::function<void()> handler) { fullHandler_ = std::move(handler); }

private:
    static bool isKept(char state) { return state == 'a' || state == 'k'; }
    std::string directoryFor(char state) const;
    std::string pathFor(uint32_t id, char state, sms::MessageKind kind) const;
    std::string locate(uint32_t id, char state) const;
    bool write(const SpoolableOperation& op, char state);
    bool remove(uint32_t id, char state);
    bool rename(uint32_t id, char from, char to);
    void processDirectory(const std::string& dir, bool track, uint32_t& nextId, SpoolRestorer& restorer);

    std::string root_;
    bool open_ = false;
    uint32_t fileCount_ = 0;
    bool fullReported_ = false;
    std::function<void()> fullHandler_;
};
