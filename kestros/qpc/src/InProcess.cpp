// The in-process transport: names resolve in this process, messages are deep copies handed over
// through queues, and each client presents the identity a test chose.

#include <unistd.h>

#include <deque>
#include <map>
#include <mutex>

#include "Transport.h"
#include "kestros/base/UUID.h"
#include "kestros/qpc/Testing.h"

namespace kestros::qpc {

namespace detail {
namespace {

// Walks the whole tree before anything is copied, so a bad part deep inside refuses the entire
// message. The body is at depth 0: an object at depth 64 still passes, one at depth 65 fails with
// EBADMSG.
Status checkSendable(const Object& o, int depth) {
    if (depth > 64) return Error(Error::kPosixDomain, EBADMSG, "message nested deeper than 64 levels");
    if (o.type() == Type::Connection) return Error(Error::kPosixDomain, EBADMSG, "a connection cannot be sent in a message");
    for (const auto& e : o.elements()) KESTROS_RETURN_IF_ERROR(checkSendable(*e, depth + 1));
    if (o.type() == Type::Dictionary)
        for (const auto& [k, v] : o.entries()) KESTROS_RETURN_IF_ERROR(checkSendable(*v, depth + 1));
    return {};
}

// One end of a connected pair. Each end refers weakly to the other, so neither keeps its partner
// alive. Each method locks only its own end's mutex and releases it before calling into the
// partner; holding both could deadlock when the two ends send or close at the same time.
class InProcessLink final : public Link, public std::enable_shared_from_this<InProcessLink> {
public:
    explicit InProcessLink(PeerIdentity peer) : peer_(std::move(peer)) {}

    // Has to be called on both ends before either is used, since other_ is written without the
    // lock.
    void pair(const std::shared_ptr<InProcessLink>& other) { other_ = other; }
    std::shared_ptr<Link> otherEnd() const override { return other_.lock(); }

    void start(OnMessage onMessage, OnClosed onClosed) override {
        // What came before the start is queued under the same lock that makes later sends post
        // directly, so a send racing the start cannot overtake the early ones, nor the end them.
        std::lock_guard l(m_);
        onMessage_ = std::move(onMessage);
        onClosed_ = std::move(onClosed);
        // Created before anything is posted, as postLocked and postClosedLocked both use it. Being
        // serial, it keeps messages in order and the end behind them.
        io_ = dispatch::Queue::createSerial("kestros.qpc.inprocess");
        started_ = true;
        for (auto& m : early_) postLocked(std::move(m));
        early_.clear();
        if (peerClosed_) postClosedLocked();
    }

    // Success means the message was handed to the other end, not that its callback ran; an end
    // that has closed discards it.
    Status send(const WireMessage& m) override {
        KESTROS_RETURN_IF_ERROR(checkSendable(*m.body, 0));
        std::shared_ptr<InProcessLink> other;
        {
            std::lock_guard l(m_);
            if (closed_) return Error::posix(EPIPE, "connection closed");
            other = other_.lock();
        }
        if (!other) return Error::posix(EPIPE, "connection closed");
        WireMessage copy = m;
        // The struct copy above still shares the sender's body. Replacing it lets the sender
        // change or reuse its object without affecting the receiver.
        copy.body = m.body->copy();
        other->receive(std::move(copy));
        return {};
    }

    // The end that closes gets no callback of its own; only the partner is told. A second call
    // does nothing.
    void close() override {
        std::shared_ptr<InProcessLink> other;
        {
            std::lock_guard l(m_);
            if (closed_) return;
            closed_ = true;
            onMessage_ = nullptr;
            onClosed_ = nullptr;
            other = other_.lock();
        }
        if (other) other->otherClosed();
    }

    PeerIdentity peer() const override { return peer_; }

    ~InProcessLink() override {
        // Dropping one end without close() still tells the other end.
        if (auto other = other_.lock()) other->otherClosed();
    }

private:
    // Runs on the sender's thread, so it only stores or posts the message and leaves the callback
    // to the queue.
    void receive(WireMessage m) {
        std::lock_guard l(m_);
        if (closed_ || peerClosed_) return;
        if (!started_) {
            early_.push_back(std::move(m));
            return;
        }
        postLocked(std::move(m));
    }
    // The caller must hold m_, and io_ must exist. The block holds the link weakly, so waiting
    // messages do not keep a dropped link alive.
    void postLocked(WireMessage m) {
        std::weak_ptr<InProcessLink> w = shared_from_this();
        io_->async([w, m = std::move(m)]() mutable {
            auto s = w.lock();
            if (!s) return;
            OnMessage cb;
            {
                std::lock_guard l(s->m_);
                // Checked again at run time: messages still queued when this end calls close() are
                // dropped.
                if (s->closed_) return;
                cb = s->onMessage_;
            }
            // The callback was copied under the lock and runs outside it, so it can send on or
            // close this same link without deadlocking.
            if (cb) cb(std::move(m));
        });
    }
    // peerClosed_ lets the end be posted only once. Before the start there is no queue yet, so the
    // flag is merely recorded and start posts the end after the early messages.
    void otherClosed() {
        {
            std::lock_guard l(m_);
            if (closed_ || peerClosed_) return;
            peerClosed_ = true;
            if (!started_) return;
            postClosedLocked();
        }
    }
    void postClosedLocked() {
        std::weak_ptr<InProcessLink> w = shared_from_this();
        io_->async([w] {
            auto s = w.lock();
            if (!s) return;
            OnClosed cb;
            {
                std::lock_guard l(s->m_);
                if (s->closed_) return;
                // Set when the block runs and not when it is posted; otherwise the messages queued
                // ahead of it would be thrown away. From here on send fails with EPIPE.
                s->closed_ = true;
                cb = std::move(s->onClosed_);
                s->onMessage_ = nullptr;
            }
            if (cb) cb();
        });
    }

    // Who the partner is, as seen from this end, and not the identity of this end.
    PeerIdentity peer_;
    std::weak_ptr<InProcessLink> other_;
    std::mutex m_;
    dispatch::QueuePtr io_;
    OnMessage onMessage_;
    OnClosed onClosed_;
    // Messages received before start, in order of arrival.
    std::deque<WireMessage> early_;
    bool started_ = false;
    // Set by this end's own close(), or once the partner's end has been processed on the queue.
    bool closed_ = false;
    // Set as soon as the partner goes. New messages are refused, but those already queued are
    // still delivered.
    bool peerClosed_ = false;
};

class InProcessListener;

struct Registry {
    std::mutex m;
    // Weak, so being registered does not keep a listener alive; an expired entry counts as a free
    // address.
    std::map<std::string, std::weak_ptr<InProcessListener>> listeners;
    // Used by one connection and then cleared.
    std::optional<PeerIdentity> nextIdentity;
    // What every client presents when no next identity was set (else this process's own).
    std::optional<PeerIdentity> processIdentity;
    // Every identity a test gave a client, by audit-token pid and pid version, for task look-ups.
    std::map<std::pair<int, uint64_t>, plist::Value> givenEntitlements;
    bool on = false;
};
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// Hands the server end of each new connection to the accept callback. Connections made before
// start wait in early_, so a client can connect, and even send, before the service is ready.
class InProcessListener final : public ListenerBackend {
public:
    explicit InProcessListener(std::string address) : address_(std::move(address)) {}
    ~InProcessListener() override { close(); }

    // Connections that were waiting are handed over here, on the caller's thread and in order of
    // arrival. After close() this does nothing.
    void start(OnAccept onAccept) override {
        std::vector<std::shared_ptr<Link>> early;
        {
            std::lock_guard l(m_);
            if (closed_) return;
            onAccept_ = std::move(onAccept);
            early.swap(early_);
        }
        for (auto& link : early) onAccept_(link);
    }
    void close() override {
        {
            std::lock_guard l(m_);
            if (closed_) return;
            closed_ = true;
            onAccept_ = nullptr;
            early_.clear();
        }
        // Taken only after m_ has been released, so the listener's mutex and the registry's are
        // never held together here.
        std::lock_guard l(registry().m);
        auto it = registry().listeners.find(address_);
        // When the destructor calls this, the weak entry has already expired and can't be compared
        // with this, so an expired entry is erased too. A live entry of another listener that has
        // since taken the address is left alone.
        if (it != registry().listeners.end() && (it->second.expired() || it->second.lock().get() == this))
            registry().listeners.erase(it);
    }
    std::string address() const override { return address_; }

    // False when closed.
    bool accept(const std::shared_ptr<Link>& link) {
        OnAccept cb;
        {
            std::lock_guard l(m_);
            if (closed_) return false;
            if (!onAccept_) {
                early_.push_back(link);
                return true;
            }
            cb = onAccept_;
        }
        // Runs on the connecting client's thread, with m_ released so that the callback may close
        // the listener.
        cb(link);
        return true;
    }

private:
    std::string address_;
    std::mutex m_;
    OnAccept onAccept_;
    std::vector<std::shared_ptr<Link>> early_;
    bool closed_ = false;
};

}  // namespace

// Builds a linked pair, gives the server end to the listener and returns the client end. The
// client presents the next identity if one is set, else the process identity, else that of the
// real process.
Result<std::shared_ptr<Link>> inProcessConnect(const std::string& address) {
    std::shared_ptr<InProcessListener> listener;
    PeerIdentity clientIdentity;
    {
        std::lock_guard l(registry().m);
        auto it = registry().listeners.find(address);
        if (it != registry().listeners.end()) listener = it->second.lock();
        // Returns before the next identity is cleared, so a refused attempt leaves it for the
        // following connection.
        if (!listener) return Error::posix(ECONNREFUSED, "nobody serves " + address);
        if (registry().nextIdentity)
            clientIdentity = *registry().nextIdentity;
        else
            clientIdentity = registry().processIdentity.value_or(testing::selfIdentity());
        registry().nextIdentity.reset();
    }
    // Each link is given what its partner presents: the client end sees this process, the server
    // end sees the identity chosen above.
    auto client = std::make_shared<InProcessLink>(testing::selfIdentity());
    auto server = std::make_shared<InProcessLink>(std::move(clientIdentity));
    client->pair(server);
    server->pair(client);
    // The registry lock is free by now, so an accept callback may itself connect or listen. The
    // listener can have closed since the look-up, hence the second refusal.
    if (!listener->accept(server)) return Error::posix(ECONNREFUSED, "nobody serves " + address);
    return std::shared_ptr<Link>(client);
}

// An empty name gets a random address, which the caller can read back through address(). That is
// how an anonymous listener becomes reachable.
Result<std::shared_ptr<ListenerBackend>> inProcessListen(const std::string& serviceName) {
    std::string address = serviceName.empty() ? "anonymous." + UUID::random().string() : serviceName;
    std::lock_guard l(registry().m);
    auto& slot = registry().listeners[address];
    // A slot just created by the look-up and one left by a dead listener both count as expired, so
    // either can be taken; only a live listener gives EADDRINUSE.
    if (!slot.expired()) return Error::posix(EADDRINUSE, serviceName + " is served already");
    auto listener = std::make_shared<InProcessListener>(address);
    slot = listener;
    return std::shared_ptr<ListenerBackend>(listener);
}

// Listeners are only forgotten, not closed: new connections no longer find them, while existing
// links keep working.
void resetInProcess() {
    std::lock_guard l(registry().m);
    registry().listeners.clear();
    registry().nextIdentity.reset();
    registry().processIdentity.reset();
    registry().on = false;
}

}  // namespace detail

namespace testing {

// Switching off also forgets the entitlements given to clients; registered listeners and chosen
// identities stay until resetInProcess.
void useInProcessTransport(bool on) {
    std::lock_guard l(detail::registry().m);
    detail::registry().on = on;
    if (!on) detail::registry().givenEntitlements.clear();
}

bool isInProcessTransport() {
    std::lock_guard l(detail::registry().m);
    return detail::registry().on;
}

void setNextClientIdentity(PeerIdentity identity) {
    std::lock_guard l(detail::registry().m);
    // Recorded before the identity is moved away below. The entry outlives the single connection
    // that uses the identity, so later look-ups by pid and start time still find it.
    if (identity.entitlements)
        detail::registry().givenEntitlements[{identity.pid, identity.startTime}] = *identity.entitlements;
    detail::registry().nextIdentity = std::move(identity);
}

// Empty both when the transport is off and when no entitlements were recorded for that exact pair;
// the same pid with another start time does not match.
std::optional<plist::Value> givenEntitlementsOf(int pid, uint64_t startTime) {
    std::lock_guard l(detail::registry().m);
    if (!detail::registry().on) return std::nullopt;
    auto it = detail::registry().givenEntitlements.find({pid, startTime});
    if (it == detail::registry().givenEntitlements.end()) return std::nullopt;
    return it->second;
}

// Passing no identity makes clients present the real process again. Entitlements recorded by
// earlier calls remain available to look-ups.
void setProcessIdentity(std::optional<PeerIdentity> identity) {
    std::lock_guard l(detail::registry().m);
    if (identity && identity->entitlements)
        detail::registry().givenEntitlements[{identity->pid, identity->startTime}] = *identity->entitlements;
    detail::registry().processIdentity = std::move(identity);
}

PeerIdentity selfIdentity() { return detail::identityOfPid(::getpid(), ::geteuid(), ::getegid()); }

}  // namespace testing
}  // namespace kestros::qpc
