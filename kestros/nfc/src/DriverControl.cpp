// The control socket: one listening thread per process, serving one request per connection, so a
// stuck tool cannot hold the controller (each connection has a receive time-out).

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "DriverInternal.h"
#include "kestros/log/Log.h"
#include "kestros/nfc/DriverControl.h"
#include "kestros/root/Root.h"

namespace kestros::nfc {

namespace {

// Lets a tool in another process drive the simulated controller over a local packet socket. A
// request is one message: parseControlCommand checks it completely and turns it into a
// ControlCommand, runControlCommand carries that out on the shared simulator, and the reply goes
// back as one text message beginning with "ok" or "error: ". The Server's thread takes connections
// one after another, so commands never overlap. Its mutex covers starting and stopping, and a stop
// first answers the connections already queued. sendDriverControlRequest is the tool's end of the
// same exchange.
constexpr const char* kDomain = "kestros.nfc.control";
// Bounds the trace lines put in one reply; the "ok" line and the note about earlier lines come on
// top. The tool receives replies under kMaxControlMessage, so the total has to stay within that.
constexpr size_t kMaxReplyBytes = 96 * 1024;

Error bad(const std::string& what) { return Error(kDomain, 1, what); }

std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::istringstream in{std::string(line)};
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// The message quotes at most 64 characters of the word, so a long bad argument does not swell the
// reply.
Result<Bytes> hexWord(const std::string& w, const char* what) {
    auto b = bytesFromHex(w);
    if (!b) return bad(std::string(what) + " \"" + w.substr(0, 64) + "\" is not hex");
    return *b;
}

// "-" stands for a value that is absent, which the callback later receives as null; anything else
// must be hex.
Result<std::optional<Bytes>> optionalHex(const std::string& w, const char* what) {
    if (w == "-") return std::optional<Bytes>();
    auto b = hexWord(w, what);
    if (!b.ok()) return b.error();
    return std::optional<Bytes>(std::move(*b));
}

}  // namespace

// Changes nothing in the simulator: a request is either understood as a whole or refused with a
// reason.
Result<ControlCommand> parseControlCommand(std::span<const uint8_t> message) {
    if (message.size() > kMaxControlMessage) return bad("request too long");
    std::string_view text(reinterpret_cast<const char*>(message.data()), message.size());
    size_t nl = text.find('\n');
    // Without a newline, find gives npos and substr takes the whole text as the command line.
    std::string_view line = text.substr(0, nl);
    // Limits the first line only; a scenario or script after it may use the rest of the message.
    if (line.size() > 4096) return bad("command line too long");
    auto w = words(line);
    ControlCommand c;
    if (w.empty()) return bad("empty request");
    const std::string& verb = w[0];
    // n counts the verb as well, so arity(2) means one argument, and the message reports n - 1.
    auto arity = [&](size_t n) -> Status {
        if (w.size() != n) return bad("\"" + verb + "\" takes " + std::to_string(n - 1) + " arguments");
        return {};
    };
    if (verb == "load") {
        if (auto st = arity(1); !st.ok()) return st.error();
        if (nl == std::string_view::npos) return bad("\"load\" has no scenario after its line");
        auto body = message.subspan(nl + 1);
        auto s = parseDriverScenario(body);
        if (!s.ok()) return s.error();
        c.kind = ControlCommand::Kind::Load;
        c.scenario = std::move(*s);
        return c;
    }
    // A terminal's script: the body, or a payment on the command line.
    if (verb == "script") {
        if (auto st = arity(1); !st.ok()) return st.error();
        if (nl == std::string_view::npos) return bad("\"script\" has no script after its line");
        auto steps = parseTerminalScript(text.substr(nl + 1));
        if (!steps.ok()) return steps.error();
        c.kind = ControlCommand::Kind::Script;
        c.steps = std::move(*steps);
        return c;
    }
    // A single newline at the end is allowed: for "field on" plus newline, nl + 1 equals the size
    // and there is no body.
    if (nl != std::string_view::npos && nl + 1 < text.size()) return bad("only \"load\" and \"script\" carry a body");
    if (verb == "pay") {
        auto p = parsePaymentArguments(std::span(w).subspan(1));
        if (!p.ok()) return p.error();
        c.kind = ControlCommand::Kind::Script;
        // A payment is expanded into steps here, so it runs exactly like a script from then on.
        c.steps = paymentSteps(*p);
        return c;
    }
    if (verb == "trace" || verb == "configurations" || verb == "counts") {
        if (auto st = arity(1); !st.ok()) return st.error();
        c.kind = verb == "trace" ? ControlCommand::Kind::Trace
                 : verb == "counts" ? ControlCommand::Kind::Counts
                                    : ControlCommand::Kind::Configurations;
        return c;
    }
    if (verb == "field" || verb == "restricted") {
        if (auto st = arity(2); !st.ok()) return st.error();
        if (w[1] != "on" && w[1] != "off") return bad("\"" + verb + "\" is on or off");
        if (verb == "restricted") {
            c.kind = ControlCommand::Kind::Restricted;
            c.on = w[1] == "on";
        } else {
            c.kind = ControlCommand::Kind::Event;
            c.event.slot = kNFCallbackFieldChange;
            c.event.fieldPresent = w[1] == "on";
        }
        return c;
    }
    // Every verb from here on injects an event, except "reader leave", which sets its own kind.
    c.kind = ControlCommand::Kind::Event;
    if (verb == "technology") {
        // Five words are the verb and four flags, as in "technology 1 0 0 1"; a sixth holds the
        // bytes. Without it the bytes stay unset, and the callback gets null.
        if (w.size() != 5 && w.size() != 6) return bad("\"technology\" takes A B F VAS [HEX]");
        c.event.slot = kNFCallbackTechnology;
        for (size_t i = 0; i < 4; ++i) {
            if (w[i + 1] != "0" && w[i + 1] != "1") return bad("technology flags are 0 or 1");
            c.event.technology[i] = w[i + 1] == "1";
        }
        if (w.size() == 6) {
            auto b = hexWord(w[5], "technology bytes");
            if (!b.ok()) return b.error();
            c.event.technologyBytes = std::move(*b);
        }
        return c;
    }
    if (verb == "select") {
        if (auto st = arity(2); !st.ok()) return st.error();
        auto b = hexWord(w[1], "applet identifier");
        if (!b.ok()) return b.error();
        c.event.slot = kNFCallbackSelect;
        c.event.aid = std::move(*b);
        return c;
    }
    if (verb == "transaction") {
        if (auto st = arity(3); !st.ok()) return st.error();
        auto aid = optionalHex(w[1], "applet identifier");
        if (!aid.ok()) return aid.error();
        auto payload = optionalHex(w[2], "payload");
        if (!payload.ok()) return payload.error();
        c.event.slot = kNFCallbackTransaction;
        c.event.aid = std::move(*aid);
        c.event.payload = std::move(*payload);
        return c;
    }
    if (verb == "event") {
        if (auto st = arity(2); !st.ok()) return st.error();
        static const std::pair<const char*, uint32_t> kinds[] = {
            {"reset", kNFCallbackHardwareReset}, {"restricted", kNFCallbackRestrictedMode},
            {"end", kNFCallbackEndOfOperation}, {"rapdu", kNFCallbackRAPDUSent}, {"pll", kNFCallbackPLLUnlock}};
        for (auto& [name, slot] : kinds)
            if (w[1] == name) {
                c.event.slot = slot;
                return c;
            }
        return bad("unknown event \"" + w[1].substr(0, 64) + "\"");
    }
    if (verb == "reader") {
        // Tested before the hex words, as "leave" would otherwise be refused as a bad reader
        // command.
        if (w.size() == 2 && w[1] == "leave") {
            c.kind = ControlCommand::Kind::ReaderLeaves;
            return c;
        }
        if (w.size() < 2) return bad("\"reader\" takes the reader's commands or \"leave\"");
        c.event.slot = kNFCallbackHostCardReader;
        for (size_t i = 1; i < w.size(); ++i) {
            auto b = hexWord(w[i], "reader command");
            if (!b.ok()) return b.error();
            if (b->empty()) return bad("a reader command is empty");
            c.event.readerCommands.push_back(std::move(*b));
        }
        return c;
    }
    return bad("unknown command \"" + verb.substr(0, 64) + "\"");
}

// Runs on the control thread and returns only when the command is finished, so the next connection
// waits until then.
std::string runControlCommand(const ControlCommand& c) {
    auto& sim = DriverSimulator::shared();
    std::string out = "ok\n";
    switch (c.kind) {
        case ControlCommand::Kind::Event:
            if (!sim.inject(c.event)) return "error: no controller stack is loaded";
            // The reply is held back until the callback has returned, so a tool that asks for the
            // trace next sees what the event caused. Stopping the stack also ends this wait.
            sim.waitUntilDelivered();
            return out;
        case ControlCommand::Kind::ReaderLeaves:
            sim.readerLeaves();
            return out;
        case ControlCommand::Kind::Restricted:
            sim.setRestrictedMode(c.on);
            return out;
        case ControlCommand::Kind::Load:
            sim.load(c.scenario);
            return out;
        case ControlCommand::Kind::Script:
            if (auto st = runTerminalSteps(c.steps); !st.ok()) return "error: " + st.error().localizedDescription();
            return out;
        case ControlCommand::Kind::Trace: {
            // The newest lines that fit one reply.
            auto lines = sim.trace();
            size_t first = lines.size(), bytes = 0;
            while (first > 0 && bytes + lines[first - 1].size() + 1 <= kMaxReplyBytes) bytes += lines[--first].size() + 1;
            if (first > 0) out += "(" + std::to_string(first) + " earlier lines not shown)\n";
            for (size_t i = first; i < lines.size(); ++i) out += lines[i] + "\n";
            return out;
        }
        case ControlCommand::Kind::Counts: {
            auto n = sim.counts();
            out += fmt::format("open={} load={} unload={} close={}\n", n.open, n.load, n.unload, n.close);
            return out;
        }
        case ControlCommand::Kind::Configurations:
            for (auto& k : sim.configurations())
                out += fmt::format("fieldDetect={} reserved={} se={} uicc={} host={} china={}{}\n",
                                   int(k.fieldDetect), k.reserved, k.table.embedded, k.table.uicc, k.table.host,
                                   int(k.chinaFlag), k.accepted ? "" : " refused");
            return out;
    }
    // Reached only by a kind that is not one of the enumerators handled above.
    return "error: unknown command";
}

// The leading zero byte puts the name in Linux's abstract namespace: there is no file to remove,
// and the name goes when the socket is closed. The root id keeps controllers of different device
// roots apart.
std::string driverControlSocketName() { return std::string(1, '\0') + "k." + root::rootId() + ".nfc"; }

namespace {

// An abstract name is compared by its exact length, zero bytes included, so length covers only the
// bytes used. Passing the size of the whole structure would bind a different, zero-padded name.
// Names longer than sun_path are cut.
sockaddr_un addressOf(const std::string& name, socklen_t& length) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    size_t n = std::min(name.size(), sizeof(a.sun_path));
    std::memcpy(a.sun_path, name.data(), n);
    length = socklen_t(offsetof(sockaddr_un, sun_path) + n);
    return a;
}

// Applies to sending and receiving alike, so neither end can block the other without limit.
void setTimeout(int fd, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads one whole datagram, whatever its size up to the limit.
// `failure` takes the receive's errno.
Result<Bytes> receiveMessage(int fd, int* failure = nullptr) {
    Bytes buffer(kMaxControlMessage + 1);
    // With MSG_TRUNC the result is the message's real length even when the buffer was too short,
    // so an oversized message is recognised below instead of being taken cut off.
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
    // Saved before anything else can change errno; the tool uses it to recognise a connection that
    // was reset.
    if (n < 0 && failure) *failure = errno;
    if (n < 0) return Error::fromErrno("receive");
    if (size_t(n) > kMaxControlMessage) return bad("request too long");
    buffer.resize(size_t(n));
    return buffer;
}

// Owns the listening socket, the event descriptor that ends the thread, and the thread itself. m
// is held by start and stop; a listenFd of -1 means stopped.
struct Server {
    std::mutex m;
    std::thread thread;
    int listenFd = -1;
    int wakeFd = -1;
    std::string name;

    // Handles one connection from request to reply and closes it. Each failure on the way still
    // fills reply, so the peer learns why it was refused.
    void serve(int fd) {
        setTimeout(fd, 5);
        ucred peer{};
        socklen_t len = sizeof peer;
        std::string reply;
        // The kernel supplies the peer's identity, and only a process with the same effective user
        // id is served.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
            KESTROS_LOG(log::kWarning, "nfc: control request from uid {} refused", peer.uid);
            // Taken off the socket unread: closing over a waiting request would reset the
            // connection before the refusal reached the peer.
            (void)receiveMessage(fd);
            reply = "error: not allowed";
        } else if (auto msg = receiveMessage(fd); !msg.ok()) {
            reply = "error: " + msg.error().localizedDescription();
        } else if (auto cmd = parseControlCommand(*msg); !cmd.ok()) {
            KESTROS_LOG(log::kNotice, "nfc: control request dropped: {}", cmd.error().localizedDescription());
            reply = "error: " + cmd.error().localizedDescription();
        } else {
            reply = runControlCommand(*cmd);
        }
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(fd);
    }

    void run(int lfd, int wfd) {
        while (true) {
            pollfd fds[2] = {{lfd, POLLIN, 0}, {wfd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                // A signal only interrupts the wait, so polling is started again; any other error
                // leaves the loop.
                if (errno == EINTR) continue;
                break;
            }
            // Looked at before the listener, so a stop is not put off by connections that keep
            // arriving; those already queued are answered below.
            if (fds[1].revents) break;
            if (fds[0].revents & POLLIN) {
                int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) serve(fd);
            }
        }
        // Stopping. The socket takes no new connections by now (see stopLocked), but the ones
        // the kernel queued before that are waiting for a reply: closing over them would reset
        // them, so each is answered first.
        for (int fd; (fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            // The descriptor is set back to blocking first, so that serve's time-out applies; a
            // non-blocking receive would fail at once if the request had not arrived yet.
            serve(fd);
        }
    }

    Status start() {
        std::lock_guard l(m);
        std::string want = driverControlSocketName();
        // Each open of the driver comes through here, so a running server with the right name is
        // kept. After a change of device root the name differs, and the old server is stopped
        // before the new name is bound.
        if (listenFd >= 0 && name == want) return {};
        stopLocked();
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0) return Error::fromErrno("socket");
        socklen_t alen;
        sockaddr_un a = addressOf(want, alen);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), alen) != 0 || ::listen(fd, 8) != 0) {
            // The error is built before the descriptor is closed, as closing may change errno.
            auto e = Error::fromErrno("bind nfc control socket");
            ::close(fd);
            return e;
        }
        int wfd = ::eventfd(0, EFD_CLOEXEC);
        if (wfd < 0) {
            ::close(fd);
            return Error::fromErrno("eventfd");
        }
        // The members are set only after every call has succeeded, so a failed start leaves the
        // server stopped and a later start can try again.
        listenFd = fd;
        wakeFd = wfd;
        name = want;
        // The descriptors are passed by value, so the thread reads neither the members nor the
        // mutex that a stopping caller holds while joining it.
        thread = std::thread([this, fd, wfd] { run(fd, wfd); });
        return {};
    }

    // The caller holds m. Does nothing when the server is already stopped.
    void stopLocked() {
        if (listenFd < 0) return;
        // Refuse connections from here on (a tool then hears that no controller runs) before
        // the thread is told to stop, so that the queue it drains on its way out is complete.
        ::shutdown(listenFd, SHUT_RDWR);
        // An eventfd takes writes of exactly eight bytes; any non-zero value makes it readable and
        // so ends the poll.
        uint64_t one = 1;
        (void)!::write(wakeFd, &one, sizeof one);
        // The thread still uses both descriptors while it drains the queue, so they are closed
        // only after the join.
        if (thread.joinable()) thread.join();
        ::close(listenFd);
        ::close(wakeFd);
        listenFd = wakeFd = -1;
        name.clear();
    }
};

Server& server() {
    static Server* s = new Server();  // lives for the process, like the controller it serves
    return *s;
}

}  // namespace

Status startDriverControl() { return server().start(); }

void stopDriverControlForTests() {
    std::lock_guard l(server().m);
    server().stopLocked();
}

namespace detail {

void ensureDriverControl() {
    // A failure is only logged: the driver opens and works without its control socket.
    auto st = startDriverControl();
    if (!st.ok())
        KESTROS_LOG(log::kWarning, "nfc: no control socket: {}", st.error().localizedDescription());
}

// DriverSimulator::reset() calls this without holding the controller's lock, because a request
// being served may need that lock before the thread can be joined.
void stopDriverControl() { stopDriverControlForTests(); }

}  // namespace detail

// A result that is ok means only that a reply arrived; a refused command is also returned as text,
// beginning with "error: ", which the caller has to look at.
Result<std::string> sendDriverControlRequest(std::span<const uint8_t> request) {
    if (request.size() > kMaxControlMessage) return bad("request too long");
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error::fromErrno("socket");
    socklen_t alen;
    sockaddr_un a = addressOf(driverControlSocketName(), alen);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), alen) != 0) {
        ::close(fd);
        return bad("no NFC controller is running under this device root");
    }
    // Longer than the server's 5 seconds, because events and scripts are answered only after they
    // have run.
    setTimeout(fd, 30);
    // A packet socket sends a message whole or not at all, so any other count is a failure.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
        if (errno == ECONNRESET || errno == EPIPE) {
            ::close(fd);
            return bad("no NFC controller is running under this device root (it stopped before answering)");
        }
        auto e = Error::fromErrno("send");
        ::close(fd);
        return e;
    }
    int receiveErrno = 0;
    auto reply = receiveMessage(fd, &receiveErrno);
    ::close(fd);
    // The controller's process went away between taking the connection and answering it (it
    // exited with the request still queued): as good as not running.
    if (!reply.ok() && (receiveErrno == ECONNRESET || receiveErrno == EPIPE))
        return bad("no NFC controller is running under this device root (it stopped before answering)");
    if (!reply.ok()) return reply.error();
    return std::string(reply->begin(), reply->end());
}

}  // namespace kestros::nfc
