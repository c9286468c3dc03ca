#pragma once

// A QPC connection: a listener, a client of a named service or of an endpoint, or the listener
// side of an accepted peer. The C-style functions of Api.h are thin calls onto this class.
//
// Semantics:
// - Events (messages and errors) of one connection run serially and in order on its queue (a
//   private serial queue that targets the target queue). Nothing is delivered before resume().
// - Every pending reply handler gets exactly one call: the reply, or the interrupted/invalid
//   error object.
// - A client of a named service whose server goes away gets INTERRUPTED (pending replies too); it
//   stays usable and the next send connects again. A named client that never reached its server
//   (nobody serves the name) becomes INVALID. A reconnect that fails answers INTERRUPTED again.
// - Peers on the listener side and clients made from an endpoint become INVALID when the other
//   side goes away (an anonymous listener cannot come back).
// - cancel() delivers INVALID once, then nothing; messages still queued are dropped.
// - A reply goes only to a message that asked for one, once; a second reply is logged and dropped.
// - Cancelling a connection that was never resumed delivers nothing.
// - On the socket transport a send blocks while the peer's receive queue is full (one datagram
//   per message; large bodies go through a memfd, so datagrams stay small).
// - There is no reply time-out: a live peer that never answers leaves the handler pending.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Object.h"

namespace kestros::qpc {

namespace detail {
class PeerProcess;
}

// Who is on the other side, as the transport (never the peer itself) says.
struct PeerIdentity {
    int pid = -1;
    uint32_t uid = 0;
    uint32_t gid = 0;
    // Basename of the peer's executable; empty when unknown.
    std::string program;
    // The full path of the peer's executable as the kernel reports it; empty when unknown.
    std::string executablePath;
    // Set by the in-process transport; else read from the entitlements file of `program`.
    std::optional<plist::Value> entitlements;
    // Process start time (clock ticks since boot), the pid version of the audit token.
    uint64_t startTime = 0;
    // The peer's process as the kernel took it at connection (a pid descriptor), where it can:
    // it tells whether the pid still names the peer.
    std::shared_ptr<const detail::PeerProcess> process;
};

// The entitlements of a running process, as a connection from it would get them: its program's
// table entry, only when it runs the installed file of that program (an empty dictionary
// otherwise, or when the process is gone). A start time other than 0 must be the process's own,
// so that a reused pid gets nothing.
plist::Value entitlementsOfProcess(int pid, uint64_t startTime = 0);
// Whether the table entry of a running process's program applies to it (the same judgement,
// for readers of the table that want its errors themselves).
bool entitlementTableAppliesTo(int pid, uint64_t startTime = 0);

class Connection;

namespace detail {
class Link;
class ListenerBackend;

struct MessageContext {
    std::weak_ptr<Connection> remote;
    uint64_t id = 0;
    bool wantsReply = false;
    // Set on a reply dictionary: the id of the message it answers.
    bool isReply = false;
    // Whether the message was answered.
    std::atomic<bool> answered{false};
    // A message that wants a reply: the context of its replies, made with it in one allocation
    // that either one's owners keep. A reply: its message's flag, in that same allocation.
    MessageContext* replyContext = nullptr;
    std::atomic<bool>* replied = nullptr;
};
}  // namespace detail

class Connection;
using ConnectionPtr = std::shared_ptr<Connection>;

namespace testing {
void interruptConnection(const ObjectPtr& connection);
void interruptPeerOf(const ObjectPtr& connection);
}

class Connection : public Object {
public:
    enum class Kind { Listener, Client, Peer, EndpointClient };

    ~Connection() override;

    // nullptr when a listener cannot bind its name.
    static ConnectionPtr createService(const std::string& name, dispatch::QueuePtr target, uint64_t flags);
    static ConnectionPtr createAnonymousListener(dispatch::QueuePtr target);
    static ConnectionPtr createFromEndpoint(const ObjectPtr& endpoint);
    static ConnectionPtr from(const ObjectPtr& o) { return std::dynamic_pointer_cast<Connection>(o); }

    Kind kind() const { return kind_; }
    const std::string& name() const { return name_; }
    ObjectPtr endpoint();

    void setEventHandler(qpc_handler_t handler);
    void setTargetQueue(dispatch::QueuePtr queue);
    // The private serial queue on which events run.
    const dispatch::QueuePtr& queue() const { return q_; }
    void resume();
    void suspend();
    void cancel();
    bool isCancelled() const;

    void send(const ObjectPtr& message);
    void sendWithReply(const ObjectPtr& message, dispatch::QueuePtr replyQueue, qpc_handler_t handler);
    ObjectPtr sendWithReplySync(const ObjectPtr& message);

    // Identity of the other side (empty identity for a listener or before a client connected).
    PeerIdentity peer() const;
    AuditToken auditToken() const;
    // The peer's entitlements dictionary (resolved once per connection).
    plist::Value entitlements();
    ObjectPtr entitlementValue(const std::string& key);

    ObjectPtr copy() const override;

    struct Private;
    Connection(Kind kind, std::string name, uint64_t flags, bool inProcess, Private);

    // Test teardown: closes every live connection without events.
    static void resetAllForTests();

protected:
    void describe(std::string& out, int indent) const override;

private:
    // Where a synchronous call's reply goes (Connection.cpp).
    struct SyncReply;
    struct Pending {
        dispatch::QueuePtr queue;  // nullptr: called on the transport's queue (synchronous sends)
        qpc_handler_t handler;
        // A synchronous call's reply instead of a handler: it takes no block of its own.
        std::shared_ptr<SyncReply> sync;
    };
    // The replies awaited, by message id. Ids rise as messages go out and replies mostly come in
    // that order: the oldest leaves from the front, and a connection with one call at a time
    // keeps reusing the same room.
    class PendingReplies {
    public:
        PendingReplies() = default;
        PendingReplies(PendingReplies&& o) noexcept : items_(std::move(o.items_)), head_(std::exchange(o.head_, 0)) {}
        PendingReplies& operator=(PendingReplies&& o) noexcept {
            items_ = std::move(o.items_);
            head_ = std::exchange(o.head_, 0);
            o.items_.clear();
            return *this;
        }
        void add(uint64_t id, Pending p) { items_.emplace_back(id, std::move(p)); }
        std::optional<Pending> take(uint64_t id);
        void clear() {
            items_.clear();
            head_ = 0;
        }
        auto begin() { return items_.begin() + std::ptrdiff_t(head_); }
        auto end() { return items_.end(); }

    private:
        std::vector<std::pair<uint64_t, Pending>> items_;
        size_t head_ = 0;  // items_ before it were taken
    };
    struct Message;

    void start();
    bool connectLocked(std::unique_lock<std::mutex>& l);
    void attachLocked(std::shared_ptr<detail::Link> link);
    void onLinkMessage(uint64_t generation, uint16_t flags, uint64_t id, uint64_t replyTo, ObjectPtr body);
    void onLinkClosed(uint64_t generation);
    void onAccept(std::shared_ptr<detail::Link> link);
    void postEvent(ObjectPtr event);
    void transmit(const ObjectPtr& message, std::optional<Pending> pending);
    static void deliver(Pending p, ObjectPtr result);
    void retain();
    void release();

    const Kind kind_;
    const std::string name_;
    const uint64_t flags_;
    const bool inProcess_;
    dispatch::QueuePtr q_;
    dispatch::QueuePtr target_;

    mutable std::mutex m_;
    qpc_handler_t handler_;
    std::shared_ptr<detail::Link> link_;
    std::shared_ptr<detail::ListenerBackend> listener_;
    std::string address_;  // endpoint clients: where to connect
    uint64_t generation_ = 0;
    uint64_t nextId_ = 1;
    PendingReplies pending_;
    PeerIdentity peer_;
    std::optional<plist::Value> entitlements_;
    bool started_ = false;
    int suspendCount_ = 1;
    bool cancelled_ = false;
    bool everConnected_ = false;
    bool invalidPosted_ = false;
    std::atomic<bool> invalidDelivered_{false};

    friend qpc_endpoint_t qpc_endpoint_create(const qpc_connection_t& listener);
    friend void testing::interruptConnection(const ObjectPtr& connection);
    friend void testing::interruptPeerOf(const ObjectPtr& connection);
};

// On the socket transport a process that sent to a server before the server took its identity
// waits for that when it exits (at most 10 s), so that its requests are judged by what it is. A
// process that has given up on its servers (a tool past its own time-out) ends without it.
void skipExitWaitForServers();

}  // namespace kestros::qpc
