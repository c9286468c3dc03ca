#pragma once
// The server side of the property bus: a tree of resources addressed by path, and the context
// through which a resource answers one message. A resource gets the path that remains below it
// ("/airplane_mode" for "/tvn/props/airplane_mode" at "/tvn/props") and answers through the
// context only; the returned flag says whether it handled the message.
//
// Nothing here is thread-safe: the server runs the tree and its contexts on one serial queue.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/fku/RestMessage.h"
#include "kestros/fku/StaticLogger.h"

namespace kestros::fku {

using ::kestros::qpc::qpc_connection_t;
using ::kestros::qpc::qpc_object_t;

// One connected module: the name it registered under and its connection.
struct RestConnectionRecord {
    std::string name;
    qpc_connection_t connection;
};
using RestConnectionRecordPtr = std::shared_ptr<RestConnectionRecord>;

// A slot a resource reads later, filled when a GET sent to a module is answered.
class RestValueHolder {
public:
    const qpc_object_t& value() const { return value_; }
    bool hasValue() const { return hasValue_; }
    void set(const qpc_object_t& value);
    // Runs after each set (on the server queue).
    void setOnValue(std::function<void(const qpc_object_t&)> f) { onValue_ = std::move(f); }

private:
    qpc_object_t value_ = ::kestros::qpc::qpc_null_create();
    bool hasValue_ = false;
    std::function<void(const qpc_object_t&)> onValue_;
};
using RestValueHolderPtr = std::shared_ptr<RestValueHolder>;

class RestResourceContext {
public:
    virtual ~RestResourceContext() = default;

    // The record of the connection the message came on; empty for internal messages and for
    // connections that never registered.
    virtual RestConnectionRecordPtr getAuthorConnectionInfo() = 0;
    virtual qpc_connection_t getRawAuthorConnection() = 0;
    virtual std::string getRestAuthor() = 0;
    virtual std::string getRestOperation() = 0;
    virtual qpc_object_t getRestValue() = 0;
    virtual bool reply(const qpc_object_t& value) = 0;
    // A reply to send later (see rest::createAutoReplyValue); QPC null when none can be sent.
    virtual qpc_object_t autoReplyValue() = 0;
    virtual bool sendNotify(const RestConnectionRecordPtr& record, const std::string& author, const std::string& path,
                            const qpc_object_t& value) = 0;
    virtual bool sendGet(const RestConnectionRecordPtr& record, const std::string& author, const std::string& path,
                         const qpc_object_t& value, const RestValueHolderPtr& holder) = 0;
    // Lets the root handle this same message at another path.
    virtual bool forward(const std::string& path) = 0;
    // The full path of the message ("r").
    virtual std::string getRestPath() = 0;
};

// The accessors, read from the message.
class DictRestResourceContext : public RestResourceContext {
public:
    explicit DictRestResourceContext(qpc_object_t message) : message_(std::move(message)) {}
    const qpc_object_t& getMessage() const { return message_; }

    qpc_connection_t getRawAuthorConnection() override;
    std::string getRestAuthor() override { return rest::getRestAuthor(message_); }
    std::string getRestOperation() override { return rest::getRestOperation(message_); }
    qpc_object_t getRestValue() override { return rest::getRestValue(message_); }
    std::string getRestPath() override { return rest::getRestPath(message_); }

protected:
    qpc_object_t message_;
};

class RestResource {
public:
    virtual ~RestResource() = default;
    // Dispatches on the operation to the handlers below.
    virtual bool handleMessage(RestResourceContext& context, const std::string& path);
    virtual bool installSubResource(const std::string& path, std::shared_ptr<RestResource> resource);
    // Forget whatever is kept for the connection (observers, records).
    virtual void connectionClosed(const qpc_connection_t& connection);
    virtual bool handleRestMessage_GET(RestResourceContext& context, const std::string& path);
    virtual bool handleRestMessage_SET(RestResourceContext& context, const std::string& path);
    virtual bool handleRestMessage_PUSH(RestResourceContext& context, const std::string& path);
    virtual bool handleRestMessage_POP(RestResourceContext& context, const std::string& path);
    virtual bool handleRestMessage_NOTIFY(RestResourceContext& context, const std::string& path);
};
using RestResourcePtr = std::shared_ptr<RestResource>;

// An inner node: passes a message to the child named by the first segment of the path.
class TreeRestResource : public RestResource {
public:
    bool handleMessage(RestResourceContext& context, const std::string& path) override;
    // path may be several levels deep ("/tvn/props"); every level above the last must exist.
    // Installing again at a path replaces the resource there.
    bool installSubResource(const std::string& path, std::shared_ptr<RestResource> resource) override;
    void connectionClosed(const qpc_connection_t& connection) override;
    RestResourcePtr child(const std::string& name) const;

private:
    std::map<std::string, RestResourcePtr> children_;
};

// Named values below one node, each with its observers (modules that pushed an observation).
// retainsValues true (properties): a set value is kept; GET answers it and a new observer is told
// it at once. false (events, triggers): a set is only passed on to the observers; GET answers null.
// A set to null removes a kept value.
class PropertyRestResource : public RestResource {
public:
    // Peers could otherwise grow the tables without bound.
    static constexpr size_t kMaxKeys = 4096;
    static constexpr size_t kMaxObserversPerKey = 256;

    explicit PropertyRestResource(bool retainsValues) : retainsValues_(retainsValues) {}
    bool retainsValues() const { return retainsValues_; }

    bool handleRestMessage_GET(RestResourceContext& context, const std::string& path) override;
    bool handleRestMessage_SET(RestResourceContext& context, const std::string& path) override;
    bool handleRestMessage_PUSH(RestResourceContext& context, const std::string& path) override;
    bool handleRestMessage_POP(RestResourceContext& context, const std::string& path) override;
    void connectionClosed(const qpc_connection_t& connection) override;

    size_t observerCount(const std::string& key) const;

private:
    bool retainsValues_;
    std::map<std::string, qpc_object_t> values_;
    std::map<std::string, std::vector<RestConnectionRecordPtr>> observers_;
};

// The table of connected modules. A module registers by a "set" at this node whose value is its
// name (the author when the value is no string); GET answers the names in an array.
class ConnectionRestResource : public RestResource {
public:
    static constexpr size_t kMaxConnections = 1024;

    bool handleRestMessage_GET(RestResourceContext& context, const std::string& path) override;
    bool handleRestMessage_SET(RestResourceContext& context, const std::string& path) override;
    void connectionClosed(const qpc_connection_t& connection) override;
    // The record of the connection; empty when it has none.
    virtual RestConnectionRecordPtr lookupConnection(const qpc_connection_t& connection) const;
    size_t size() const { return records_.size(); }

private:
    std::vector<RestConnectionRecordPtr> records_;
};

// Requests served by modules: a module pushes to become the server of a key; a get or set of the
// key is then sent on to that module as a GET and its answer goes back to the requester. Without
// a serving module the requester gets null at once.
class RequestRestResource : public RestResource {
public:
    static constexpr size_t kMaxKeys = 4096;

    bool handleRestMessage_GET(RestResourceContext& context, const std::string& path) override;
    bool handleRestMessage_SET(RestResourceContext& context, const std::string& path) override;
    bool handleRestMessage_PUSH(RestResourceContext& context, const std::string& path) override;
    bool handleRestMessage_POP(RestResourceContext& context, const std::string& path) override;
    void connectionClosed(const qpc_connection_t& connection) override;

private:
    bool request(RestResourceContext& context, const std::string& path);
    std::map<std::string, RestConnectionRecordPtr> servers_;
};

// ---- contexts -----------------------------------------------------------------------------------

// Messages that came on a connection. Replies and notifications go out on QPC; GETs sent to
// modules are answered on replyQueue. Forwarding is bounded per message, so that resources that
// forward to each other cannot loop.
class QpcRestResourceContext : public DictRestResourceContext {
public:
    static constexpr int kForwardBudget = 10;

    QpcRestResourceContext(qpc_object_t message, RestResourcePtr root,
                           std::shared_ptr<ConnectionRestResource> connections, dispatch::QueuePtr replyQueue,
                           int forwardBudget = kForwardBudget);

    RestConnectionRecordPtr getAuthorConnectionInfo() override;
    bool reply(const qpc_object_t& value) override;
    qpc_object_t autoReplyValue() override { return rest::createAutoReplyValue(message_); }
    bool sendNotify(const RestConnectionRecordPtr& record, const std::string& author, const std::string& path,
                    const qpc_object_t& value) override;
    bool sendGet(const RestConnectionRecordPtr& record, const std::string& author, const std::string& path,
                 const qpc_object_t& value, const RestValueHolderPtr& holder) override;
    bool forward(const std::string& path) override;
    int remainingForwardBudget() const { return budget_; }

private:
    RestResourcePtr root_;
    std::shared_ptr<ConnectionRestResource> connections_;
    dispatch::QueuePtr replyQueue_;
    int budget_;
};

// Messages the server process makes itself: the reply is kept as the result. Notifications to
// observers still go out; GETs to modules are not sent.
class MockRestResourceContext : public DictRestResourceContext {
public:
    // Forwarding among internal messages is bounded only to keep a loop from exhausting the stack.
    static constexpr int kMaxForwardDepth = 64;

    // logger, when given, gets "Setting reply value: " lines at level 10.
    MockRestResourceContext(qpc_object_t message, RestResourcePtr root, const StaticLogger* logger = nullptr);

    const qpc_object_t& result() const { return result_; }

    RestConnectionRecordPtr getAuthorConnectionInfo() override { return nullptr; }
    bool reply(const qpc_object_t& value) override;
    qpc_object_t autoReplyValue() override { return ::kestros::qpc::qpc_null_create(); }
    bool sendNotify(const RestConnectionRecordPtr& record, const std::string& author, const std::string& path,
                    const qpc_object_t& value) override;
    bool sendGet(const RestConnectionRecordPtr&, const std::string&, const std::string&, const qpc_object_t&,
                 const RestValueHolderPtr&) override {
        return true;
    }
    bool forward(const std::string& path) override;

private:
    RestResourcePtr root_;
    const StaticLogger* logger_;
    qpc_object_t result_ = ::kestros::qpc::qpc_null_create();
    int depth_ = 0;
};

// Loading values into a resource: the reply is kept, nothing is sent, nothing forwarded.
class SimpleSetterRestContext : public DictRestResourceContext {
public:
    explicit SimpleSetterRestContext(qpc_object_t message) : DictRestResourceContext(std::move(message)) {}
    const qpc_object_t& result() const { return result_; }

    RestConnectionRecordPtr getAuthorConnectionInfo() override { return nullptr; }
    bool reply(const qpc_object_t& value) override {
        result_ = value;
        return true;
    }
    qpc_object_t autoReplyValue() override { return ::kestros::qpc::qpc_null_create(); }
    bool sendNotify(const RestConnectionRecordPtr&, const std::string&, const std::string&,
                    const qpc_object_t&) override {
        return true;
    }
    bool sendGet(const RestConnectionRecordPtr&, const std::string&, const std::string&, const qpc_object_t&,
                 const RestValueHolderPtr&) override {
        return true;
    }
    bool forward(const std::string&) override { return false; }

private:
    qpc_object_t result_ = ::kestros::qpc::qpc_null_create();
};

namespace rest {
// A message from a connection: dropped (false) when it has no string "r"; otherwise the root
// handles it at its path through a QpcRestResourceContext. Returns whether a resource handled it.
bool handleIncomingMessage(const RestResourcePtr& root, const std::shared_ptr<ConnectionRestResource>& connections,
                           const qpc_object_t& message, const dispatch::QueuePtr& replyQueue);
// An internal get or set: the root handles it with a MockRestResourceContext; the reply or null.
qpc_object_t handleInternalMessage(const RestResourcePtr& root, const std::string& operation,
                                   const std::string& path, const qpc_object_t& value,
                                   const StaticLogger* logger = nullptr);
}  // namespace rest

}  // namespace kestros::fku
