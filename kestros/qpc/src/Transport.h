#pragma once

// The two transports behind Connection: sockets and the in-process test transport.

#include <functional>
#include <memory>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Connection.h"

namespace kestros::qpc::detail {

struct WireMessage {
    uint16_t flags = 0;
    uint64_t id = 0;
    uint64_t replyTo = 0;
    ObjectPtr body;
};

// Where the handler of a message read on a worker may be left to run on that thread, once the
// link is free for the next reader: one thread hand-off fewer than a queued handler. Set only
// while a socket link's reader hands on one message; null on every other thread.
struct InlineSlot {
    dispatch::Queue::Claim claim;
};
InlineSlot* inlineSlot();

// One end of a message channel. Callbacks run serially (one reader at a time).
class Link {
public:
    using OnMessage = std::function<void(WireMessage)>;
    using OnClosed = std::function<void()>;
    virtual ~Link() = default;
    virtual void start(OnMessage onMessage, OnClosed onClosed) = 0;
    virtual Status send(const WireMessage& m) = 0;
    // Idempotent; the local side gets no onClosed, the other side does.
    virtual void close() = 0;
    virtual PeerIdentity peer() const = 0;
    // Takes the reading of the link for the calling thread, before it sends a message whose
    // reply it will read itself; false when another thread reads it now, and on links that
    // cannot (the caller then waits as it would).
    virtual bool claimReader() { return false; }
    // After claimReader(): reads the link until done() holds or the link ends (what it reads is
    // queued to its handlers as usual), then gives the reading back.
    virtual void readHere(const std::function<bool()>& done) { (void)done; }
    // The link at the other end, where the transport knows it (in this process only).
    virtual std::shared_ptr<Link> otherEnd() const { return nullptr; }

    // The connection the link serves; set when it attaches.
    std::weak_ptr<Connection> owner;
};

class ListenerBackend {
public:
    using OnAccept = std::function<void(std::shared_ptr<Link>)>;
    virtual ~ListenerBackend() = default;
    virtual void start(OnAccept onAccept) = 0;
    virtual void close() = 0;
    // What an endpoint carries to reach it.
    virtual std::string address() const = 0;
};

// Errors: ECONNREFUSED (nobody serves the name) or another POSIX error.
Result<std::shared_ptr<Link>> socketConnect(const std::string& address);
Result<std::shared_ptr<ListenerBackend>> socketListen(const std::string& serviceName);  // "" = anonymous
std::string socketServiceAddress(const std::string& serviceName);

Result<std::shared_ptr<Link>> inProcessConnect(const std::string& address);
Result<std::shared_ptr<ListenerBackend>> inProcessListen(const std::string& serviceName);
void resetInProcess();

// An endpoint object for an address (socket or in-process).
ObjectPtr makeEndpoint(std::string address, bool inProcess);
bool endpointInfo(const ObjectPtr& endpoint, std::string* address, bool* inProcess);

// Identity helpers.
// 0 when the process is gone.
uint64_t processStartTime(int pid);
std::string programOfPid(int pid);
// "(deleted)" dropped; *replaced tells that it was there.
std::string executablePathOfPid(int pid, bool* replaced = nullptr);
// connected: uid and gid are a connection's credentials of the process at pid, which must still
// be that user's for the launcher's record to name it.
PeerIdentity identityOfPid(int pid, uint32_t uid, uint32_t gid, bool connected = false);

}  // namespace kestros::qpc::detail
