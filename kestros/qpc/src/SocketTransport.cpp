// The socket transport: SOCK_SEQPACKET Unix sockets in the abstract namespace, one datagram per
// message, descriptors through SCM_RIGHTS, large bodies in a sealed memfd.

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "PeerProcess.h"
#include "Transport.h"
#include "kestros/base/UUID.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/dispatch/Source.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/launch/JobRecord.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Wire.h"
#include "kestros/root/Root.h"

namespace kestros::qpc::detail {

namespace {

thread_local InlineSlot* tInlineSlot = nullptr;

struct InlineSlotScope {
    explicit InlineSlotScope(InlineSlot* s) : previous(tInlineSlot) { tInlineSlot = s; }
    ~InlineSlotScope() { tInlineSlot = previous; }
    InlineSlot* previous;
};

}  // namespace

InlineSlot* inlineSlot() { return tInlineSlot; }

namespace {

struct Fds {
    std::vector<int> v;
    ~Fds() {
        for (int fd : v) ::close(fd);
    }
};

bool fillAddress(const std::string& address, sockaddr_un& sa, socklen_t& len) {
    sa = {};
    sa.sun_family = AF_UNIX;
    // Addresses are abstract: a leading NUL, then the name.
    if (address.size() + 1 > sizeof(sa.sun_path)) return false;
    sa.sun_path[0] = '\0';
    std::memcpy(sa.sun_path + 1, address.data(), address.size());
    len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + address.size());
    return true;
}

PeerIdentity credentialsOf(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return {};
    return identityOfPeer(cred.pid, cred.uid, cred.gid, peerProcessOfSocket(fd));
}

// Client sockets that sent before their server took the client's identity. The server reads it
// from the live process when it accepts (and then says so), so a process waits for these when it
// exits, for a bounded time: a client that sends one message and exits at once is still known by
// its executable, and so by its entitlements. The wait is on the sockets and real time: at exit no
// queue runs, and a test's manual clock would never end it.
class PendingAccepts {
public:
    struct Entry {
        explicit Entry(int f) : fd(f) {}
        ~Entry() {
            if (fd >= 0) ::close(fd);
        }
        int fd;  // a duplicate: the socket outlives its link's close until the server answered
    };

    static PendingAccepts& shared() {
        static auto* p = new PendingAccepts;  // never destroyed: it runs at exit
        return *p;
    }

    std::shared_ptr<Entry> add(int fd) {
        static std::once_flag once;
        std::call_once(once, [] { std::atexit([] { shared().waitAtExit(); }); });
        auto e = std::make_shared<Entry>(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (e->fd < 0) return nullptr;
        sweep(0);
        std::lock_guard l(m_);
        entries_.push_back(e);
        return e;
    }

    void finish(const std::shared_ptr<Entry>& e) {
        std::lock_guard l(m_);
        std::erase(entries_, e);
    }

    void skip() {
        std::lock_guard l(m_);
        skipped_ = true;
    }

private:
    static constexpr std::chrono::seconds kExitWait{10};

    // Drops the entries whose server accepted or went away: anything to read (the notice comes
    // first) or the end. False when none is left.
    bool sweep(int timeoutMs) {
        std::vector<std::shared_ptr<Entry>> entries;
        {
            std::lock_guard l(m_);
            entries = entries_;
        }
        if (entries.empty()) return false;
        std::vector<pollfd> fds;
        for (const auto& e : entries) fds.push_back({e->fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) return true;
        std::lock_guard l(m_);
        for (size_t i = 0; i < fds.size(); ++i)
            if (fds[i].revents) std::erase(entries_, entries[i]);
        return !entries_.empty();
    }

    void waitAtExit() {
        {
            std::lock_guard l(m_);
            if (skipped_) return;
        }
        auto deadline = std::chrono::steady_clock::now() + kExitWait;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            // Short slices: a link still reading may take its notice itself and finish the entry.
            if (!sweep(int(std::min<int64_t>(left.count(), 20)))) return;
        }
    }

    std::mutex m_;
    std::vector<std::shared_ptr<Entry>> entries_;
    bool skipped_ = false;
};

class SocketLink final : public Link, public std::enable_shared_from_this<SocketLink> {
public:
    SocketLink(int fd, bool client) : fd_(fd), peer_(credentialsOf(fd)), client_(client) {}
    ~SocketLink() override {
        if (src_) src_->cancel();
        if (fd_ >= 0) ::close(fd_);
    }

    void start(OnMessage onMessage, OnClosed onClosed) override {
        onMessage_ = std::move(onMessage);
        onClosed_ = std::move(onClosed);
        // On a global queue: the worker woken for the descriptor reads it and, when the handler's
        // queue is idle, runs the handler too. One reader at a time (reading_).
        src_ = dispatch::ReadSource::createEdge(fd_, dispatch::Queue::global());
        std::weak_ptr<SocketLink> w = shared_from_this();
        src_->setHandler([w] {
            if (auto s = w.lock()) s->readable();
        });
        src_->resume();
    }

    Status send(const WireMessage& m) override {
        // The sending thread's encoding buffer: a fresh one grew through a handful of
        // allocations for every message. One that grew for a large body is given back after it.
        thread_local std::vector<uint8_t> buffer;
        struct Trim {
            ~Trim() {
                if (buffer.capacity() > kKeptEncodingBuffer) std::vector<uint8_t>().swap(buffer);
            }
        } trim;
        std::vector<uint8_t>& body = buffer;
        body.clear();
        std::vector<int> fds;
        KESTROS_RETURN_IF_ERROR(wire::encodeBody(*m.body, body, fds));
        wire::Header h{m.flags, m.id, m.replyTo, 0, uint32_t(body.size())};
        int memfd = -1;
        if (body.size() > wire::kMaxInlineBody) {
            if (body.size() > wire::kMaxBody) return Error::posix(EMSGSIZE, "message body too large");
            memfd = ::memfd_create("kestros.qpc.body", MFD_CLOEXEC | MFD_ALLOW_SEALING);
            if (memfd < 0) return Error::fromErrno("memfd_create");
            size_t off = 0;
            while (off < body.size()) {
                ssize_t n = ::write(memfd, body.data() + off, body.size() - off);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    ::close(memfd);
                    return Error::fromErrno("memfd write");
                }
                off += size_t(n);
            }
            ::fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
            fds.push_back(memfd);
            h.flags |= wire::kBodyInMemfd;
            body.clear();
        }
        h.fdCount = uint32_t(fds.size());
        uint8_t header[wire::kHeaderSize];
        wire::encodeHeader(h, header);
        iovec iov[2] = {{header, sizeof header}, {body.data(), body.size()}};
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = body.empty() ? 1 : 2;
        std::vector<char> control;
        if (!fds.empty()) {
            control.resize(CMSG_SPACE(sizeof(int) * fds.size()));
            msg.msg_control = control.data();
            msg.msg_controllen = control.size();
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
        }
        // The send runs without the link's lock: a sender that the kernel takes off its core right
        // after it woke the peer would otherwise hold up this link's reader, which then sleeps on
        // the lock and costs a wake-up more. A datagram goes out whole, and each sender's own
        // messages keep their order; the descriptor stays open while the link lives.
        Status st;
        if (closedFast()) {
            st = Error::posix(EPIPE, "connection closed");
        } else {
            ssize_t n;
            do n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
            while (n < 0 && errno == EINTR);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The peer's queue is full: a worker that waits for room counts as blocked, so
                // that the work which drains it (in this process too) still gets a worker.
                dispatch::BlockingScope blocking;
                do n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
                while (n < 0 && errno == EINTR);
            }
            if (n < 0) {
                st = Error::fromErrno("sendmsg");
            } else if (client_ && !acceptedFast_.load(std::memory_order_acquire)) {
                std::lock_guard l(m_);
                if (!closed_ && !accepted_ && !pendingAccept_) pendingAccept_ = PendingAccepts::shared().add(fd_);
            }
        }
        if (memfd >= 0) ::close(memfd);
        return st;
    }

    void close() override {
        {
            std::lock_guard l(m_);
            if (closed_) return;
            closed_ = true;
            closedFast_.store(true, std::memory_order_release);
            // The other side sees the end now; one that has not accepted yet may still say so.
            ::shutdown(fd_, pendingAccept_ ? SHUT_WR : SHUT_RDWR);
        }
        // The descriptor stays open until the link is released, so a read in progress never
        // meets a reused descriptor; it finds closed_ and stops.
        if (src_) src_->cancel();
    }

    PeerIdentity peer() const override { return peer_; }

    // Server side, at accept, once the client's identity is taken.
    void sendAcceptNotice() {
        uint8_t header[wire::kHeaderSize];
        wire::encodeHeader(wire::Header{wire::kAccepted, 0, 0, 0, 0}, header);
        ssize_t n;
        do n = ::send(fd_, header, sizeof header, MSG_NOSIGNAL | MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
    }

    bool claimReader() override {
        if (!claimReader(false)) return false;
        // The reply comes to this thread: a delivery woken for it would only find the reader busy.
        if (src_) src_->stopWatching();
        return true;
    }

    void readHere(const std::function<bool()>& done) override {
        bool ended = false;
        bool readAny = false;
        {
            dispatch::BlockingScope blocking;
            // Blocking reads of one datagram: a close from this side shuts the socket down, which
            // ends them. Whatever follows the reply is left for the deferred watch below, which
            // spares the kernel a second, failing read at each call.
            while (!done()) {
                if (closedFast()) break;
                Batch b = readBatch(true, 1);
                readAny = true;
                if (b.gone) {
                    ended = true;
                    readerGone();
                    break;
                }
            }
        }
        bool asked;
        {
            std::lock_guard l(rm_);
            asked = readAgain_;
            reading_ = false;
            readAgain_ = false;
        }
        if (ended || !src_) return;
        // What a delivery found, or a reply that came without a read here, is read by the next
        // delivery. Else the socket stays unwatched for a while: a caller that sends again soon
        // reads its next reply without a change of the watch at either end, and whatever else
        // came after the reply is read by that call or reported at the end of the while.
        if (asked || !readAny) src_->watchAgain();
        else src_->watchAgainAfter(kUnwatchedAfterReply);
    }

private:
    // Anything from the server shows it accepted, the notice or a message.
    void noteAccepted() {
        std::lock_guard l(m_);
        accepted_ = true;
        acceptedFast_.store(true, std::memory_order_release);
        if (pendingAccept_) PendingAccepts::shared().finish(pendingAccept_);
        pendingAccept_.reset();
    }

    // Takes the reader's role; a delivery that finds it taken asks the reader to look once more.
    bool claimReader(bool delivery) {
        std::lock_guard l(rm_);
        if (reading_) {
            if (delivery) readAgain_ = true;
            return false;
        }
        reading_ = true;
        return true;
    }

    // Gives the role back; false (and keeps it) when a delivery asked for one more look.
    bool releaseReader(bool force) {
        std::lock_guard l(rm_);
        if (readAgain_ && !force) {
            readAgain_ = false;
            return false;
        }
        reading_ = false;
        readAgain_ = false;
        return true;
    }

    // Gives the role back whatever was asked; true when a delivery asked for one more look.
    bool giveBackReader() {
        std::lock_guard l(rm_);
        bool asked = readAgain_;
        reading_ = false;
        readAgain_ = false;
        return asked;
    }

    void watchAgain() {
        if (src_) src_->watchAgain();
    }

    // The descriptor is watched for edges: a reader that stops before it saw the socket empty,
    // or after a delivery asked it to look again, has it watched again, which reports what waits.
    void readable() {
        if (!claimReader(true)) return;
        // In a burst, arrivals stop waking pollers while this thread reads on.
        bool unwatched = false;
        for (int i = 0;; ++i) {
            if (closedFast()) {
                releaseReader(true);
                return;
            }
            InlineSlot slot;
            Batch b;
            {
                InlineSlotScope scope(&slot);
                b = readBatch();
            }
            if (b.gone) {
                readerGone();
                releaseReader(true);
                return;
            }
            if (slot.claim) {
                // The handler's queue is held for it, in order: let the next reader go, then run
                // it here. Later messages wait behind it on that queue.
                if (giveBackReader() || unwatched || !b.drained) watchAgain();
                slot.claim.run();
                return;
            }
            // Others' turn after a long run.
            if (i >= 64) {
                giveBackReader();
                watchAgain();
                return;
            }
            if (!b.drained) {
                if (!unwatched && src_) src_->stopWatching();
                unwatched = true;
                continue;
            }
            if (unwatched) {
                watchAgain();
                unwatched = false;
            }
            if (releaseReader(false)) return;
        }
    }

    // The other side is gone and everything it sent was read.
    void readerGone() {
        src_->cancel();
        bool wasClosed;
        {
            std::lock_guard l(m_);
            wasClosed = closed_;
            closed_ = true;
            closedFast_.store(true, std::memory_order_release);
        }
        auto cb = std::move(onClosed_);
        onMessage_ = nullptr;
        if (!wasClosed && cb) cb();
    }

    // Without the lock: the reader and senders look at every message.
    bool closedFast() const { return closedFast_.load(std::memory_order_acquire); }

    static void drop(const std::string& why) {
        KESTROS_LOG(log::kWarning, "qpc: dropped a malformed message: {}", why);
    }

    uint8_t* buffer(int k) {
        auto& b = bufs_[k];
        // Not zeroed: only what the kernel writes is read.
        if (!b) b.reset(new uint8_t[kBufferSize]);
        return b.get();
    }

    // What one read without waiting brought: the datagrams in it are handled, in order.
    struct Batch {
        bool drained = false;  // the socket was seen empty after them
        bool gone = false;     // the other side is gone and nothing it sent is left
    };

    // Reads up to `count` (one or two) datagrams, without waiting unless `wait` (then for the
    // first only). Asking for two tells in the same system call whether a lone message left the
    // socket empty, so that the edge watch needs no re-arm; a read of one never says so.
    Batch readBatch(bool wait = false, int count = 2) {
        constexpr int kCount = 2;
        alignas(cmsghdr) char control[kCount][kControlSize];
        iovec iov[kCount];
        mmsghdr mm[kCount]{};
        count = std::clamp(count, 1, kCount);
        for (int k = 0; k < count; ++k) {
            iov[k] = {buffer(k), kBufferSize};
            mm[k].msg_hdr.msg_iov = &iov[k];
            mm[k].msg_hdr.msg_iovlen = 1;
            mm[k].msg_hdr.msg_control = control[k];
            mm[k].msg_hdr.msg_controllen = kControlSize;
        }
        int n;
        if (count == 1) {
            ssize_t r = ::recvmsg(fd_, &mm[0].msg_hdr, (wait ? 0 : MSG_DONTWAIT) | MSG_CMSG_CLOEXEC);
            n = r < 0 ? -1 : 1;
            if (r >= 0) mm[0].msg_len = unsigned(r);
        } else {
            n = ::recvmmsg(fd_, mm, unsigned(count), (wait ? MSG_WAITFORONE : MSG_DONTWAIT) | MSG_CMSG_CLOEXEC,
                           nullptr);
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return {true, false};
            if (errno == EINTR) return {};
            if (errno == ECONNRESET && !resetSeen_) {
                resetSeen_ = true;
                return {};
            }
            return {false, true};
        }
        for (int k = 0; k < n; ++k) {
            // A datagram of no bytes is the end.
            if (mm[k].msg_len == 0) {
                closeReceived(mm[k].msg_hdr);
                return {false, true};
            }
            handleDatagram(buffer(k), ssize_t(mm[k].msg_len), mm[k].msg_hdr);
        }
        return {count > 1 && n < count, false};
    }

    // Descriptors that came with a datagram that is not handled.
    static void closeReceived(msghdr& msg) { Fds fds = takeFds(msg); }

    static Fds takeFds(msghdr& msg) {
        Fds fds;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                const unsigned char* p = CMSG_DATA(c);
                for (size_t i = 0; i < count; ++i) {
                    int fd;
                    std::memcpy(&fd, p + i * sizeof(int), sizeof(int));
                    fds.v.push_back(fd);
                }
            }
        }
        return fds;
    }

    // One datagram read into `data`: handed on, or dropped with a log line.
    void handleDatagram(const uint8_t* data, ssize_t n, msghdr& msg) {
        if (client_ && !acceptNoted_) {
            acceptNoted_ = true;
            noteAccepted();
        }
        Fds fds = takeFds(msg);
        if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
            drop("datagram or descriptors truncated");
            return;
        }
        std::span<const uint8_t> bytes(data, size_t(n));
        auto h = wire::decodeHeader(bytes);
        if (!h) {
            drop(h.error().localizedDescription());
            return;
        }
        if (h->fdCount != fds.v.size()) {
            drop("descriptor count " + std::to_string(h->fdCount) + " but " + std::to_string(fds.v.size()) +
                 " received");
            return;
        }
        if (h->flags & wire::kAccepted) return;
        std::vector<uint8_t> spilled;
        std::span<const int> bodyFds(fds.v);
        if (h->flags & wire::kBodyInMemfd) {
            if (fds.v.empty() || n != ssize_t(wire::kHeaderSize)) {
                drop("memfd body without its descriptor");
                return;
            }
            int memfd = fds.v.back();
            bodyFds = bodyFds.first(fds.v.size() - 1);
            int seals = ::fcntl(memfd, F_GET_SEALS);
            struct stat st{};
            if (seals < 0 || !(seals & F_SEAL_WRITE) || !(seals & F_SEAL_SHRINK) || ::fstat(memfd, &st) != 0 ||
                uint64_t(st.st_size) != h->bodyLength) {
                drop("memfd body not sealed or of the wrong size");
                return;
            }
            spilled.resize(h->bodyLength);
            size_t off = 0;
            while (off < spilled.size()) {
                ssize_t r = ::pread(memfd, spilled.data() + off, spilled.size() - off, off_t(off));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) break;
                off += size_t(r);
            }
            if (off != spilled.size()) {
                drop("memfd body unreadable");
                return;
            }
            bytes = spilled;
        } else {
            if (size_t(n) - wire::kHeaderSize != h->bodyLength) {
                drop("body length does not match the datagram");
                return;
            }
            bytes = bytes.subspan(wire::kHeaderSize);
        }
        auto body = wire::decodeBody(bytes, bodyFds);
        if (!body) {
            drop(body.error().localizedDescription());
            return;
        }
        if (closedFast()) return;
        if (onMessage_) onMessage_(WireMessage{uint16_t(h->flags & ~wire::kBodyInMemfd), h->id, h->replyTo, *body});
        return;
    }

    int fd_;
    PeerIdentity peer_;
    const bool client_;
    std::mutex m_;
    bool closed_ = false;
    std::atomic<bool> closedFast_{false};    // closed_, set with it
    bool accepted_ = false;                                // under m_
    std::atomic<bool> acceptedFast_{false};  // accepted_, set with it
    std::shared_ptr<PendingAccepts::Entry> pendingAccept_;  // under m_
    bool acceptNoted_ = false;                             // touched only by the reader
    std::shared_ptr<dispatch::ReadSource> src_;
    // The reader's role: held by the delivery reading the descriptor or by a thread reading its
    // own reply. What follows is touched only by the reader.
    std::mutex rm_;
    bool reading_ = false;
    bool readAgain_ = false;
    OnMessage onMessage_;
    OnClosed onClosed_;
    static constexpr size_t kKeptEncodingBuffer = 64 * 1024;
    // How long a socket whose caller read its own reply stays unwatched.
    static constexpr std::chrono::milliseconds kUnwatchedAfterReply{1};
    static constexpr size_t kBufferSize = wire::kHeaderSize + wire::kMaxInlineBody + 1;
    static constexpr size_t kControlSize = CMSG_SPACE(sizeof(int) * (wire::kMaxDescriptors + 1));
    std::unique_ptr<uint8_t[]> bufs_[2];
    bool resetSeen_ = false;
};

class SocketListener final : public ListenerBackend, public std::enable_shared_from_this<SocketListener> {
public:
    SocketListener(int fd, std::string address) : fd_(fd), address_(std::move(address)) {
        // Accepts run until EAGAIN; a blocking accept would stall the queue.
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~SocketListener() override {
        if (src_) src_->cancel();
        if (fd_ >= 0) ::close(fd_);
    }

    void start(OnAccept onAccept) override {
        std::lock_guard l(m_);
        if (closed_ || src_) return;
        onAccept_ = std::move(onAccept);
        io_ = dispatch::Queue::createSerial("kestros.qpc.accept");
        src_ = dispatch::ReadSource::create(fd_, io_);
        std::weak_ptr<SocketListener> w = shared_from_this();
        src_->setHandler([w] {
            if (auto s = w.lock()) s->acceptAll();
        });
        src_->resume();
    }

    void close() override {
        std::shared_ptr<dispatch::ReadSource> src;
        {
            std::lock_guard l(m_);
            if (closed_) return;
            closed_ = true;
            // The descriptor (and with it the name) goes with the listener, after any accept
            // in progress on io_ has returned.
            src = src_;
        }
        if (src) src->cancel();
    }

    std::string address() const override { return address_; }

private:
    void acceptAll() {
        for (int i = 0; i < 64; ++i) {
            OnAccept cb;
            int fd;
            {
                std::lock_guard l(m_);
                if (closed_) return;
                fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                cb = onAccept_;
            }
            auto link = std::make_shared<SocketLink>(fd, false);
            link->sendAcceptNotice();
            if (cb) cb(link);
        }
    }

    std::mutex m_;
    int fd_;
    std::string address_;
    bool closed_ = false;
    dispatch::QueuePtr io_;
    std::shared_ptr<dispatch::ReadSource> src_;
    OnAccept onAccept_;
};

}  // namespace

}  // namespace kestros::qpc::detail

namespace kestros::qpc {
void skipExitWaitForServers() { detail::PendingAccepts::shared().skip(); }
}  // namespace kestros::qpc

namespace kestros::qpc::detail {

std::string socketServiceAddress(const std::string& serviceName) {
    return launch::serviceAddress(launch::ServiceKind::Qpc, serviceName).substr(1);
}

Result<std::shared_ptr<Link>> socketConnect(const std::string& address) {
    sockaddr_un sa;
    socklen_t len;
    if (!fillAddress(address, sa, len)) return Error::posix(ENAMETOOLONG, "service address too long");
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error::fromErrno("socket");
    int r;
    {
        // A listener with a full backlog holds the connect until it accepts.
        dispatch::BlockingScope blocking;
        do r = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), len);
        while (r < 0 && errno == EINTR);
    }
    if (r != 0) {
        Error e = Error::fromErrno("connect");
        ::close(fd);
        return e;
    }
    return std::shared_ptr<Link>(std::make_shared<SocketLink>(fd, true));
}

Result<std::shared_ptr<ListenerBackend>> socketListen(const std::string& serviceName) {
    if (!serviceName.empty()) {
        int fd = launch::listenOnService(launch::ServiceKind::Qpc, serviceName);
        if (fd < 0) return Error::fromErrno("listen on " + serviceName);
        return std::shared_ptr<ListenerBackend>(std::make_shared<SocketListener>(fd, socketServiceAddress(serviceName)));
    }
    std::string address = "k." + root::rootId() + ".qpc.anonymous." + UUID::random().string();
    sockaddr_un sa;
    socklen_t len;
    if (!fillAddress(address, sa, len)) return Error::posix(ENAMETOOLONG, "listener address too long");
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error::fromErrno("socket");
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd, 128) != 0) {
        Error e = Error::fromErrno("anonymous listener");
        ::close(fd);
        return e;
    }
    return std::shared_ptr<ListenerBackend>(std::make_shared<SocketListener>(fd, address));
}

uint64_t processStartTime(int pid) { return launch::processStartTime(pid).value_or(0); }

namespace {

// The kernel lets only a process with ptrace rights over another read its executable link, so a
// server cannot read that of a client of another user. The launcher, as root, can: asked about one
// of its jobs, it reads the link now (its record of what the job was started as would miss an exec
// since, and is not written until just after the job's exec) and answers only when the job is
// the process of that pid which started at the given time (start times are readable by all), so
// neither a pid reused since nor a process the launcher did not start is named any program.
// A connection's peer whose pid was taken, once it ended, by a job of another user would be named
// that job's program: the answer counts for a pid only while it is the connecting user's process,
// the user checked between two reads of one start time.
std::string recordedExecutable(int pid, uint64_t startTime, const uint32_t* peerUid) {
    if (startTime == 0) return {};
    if (peerUid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::optional<uint32_t> effective;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("Uid:", 0) != 0) continue;
            std::istringstream ids(line.substr(4));
            uint32_t real = 0, euid = 0;
            if (ids >> real >> euid) effective = euid;
            break;
        }
        if (!effective || *effective != *peerUid) return {};
    }
    auto vouched = launcherVouchFor(pid, startTime);
    return vouched && processStartTime(pid) == startTime ? vouched->executable : std::string();
}

std::string executablePathOfPid(int pid, uint64_t startTime, const uint32_t* peerUid, bool* replaced) {
    if (replaced) *replaced = false;
    char buf[4096];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    std::string path;
    if (n > 0) path.assign(buf, size_t(n));
    else if (n < 0 && (errno == EACCES || errno == EPERM)) path = recordedExecutable(pid, startTime, peerUid);
    if (path.empty()) return {};
    // A replaced executable reads "<path> (deleted)".
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    {
        path.resize(path.size() - deleted.size());
        if (replaced) *replaced = true;
    }
    return path;
}

}  // namespace

std::string executablePathOfPid(int pid, bool* replaced) {
    return executablePathOfPid(pid, pid > 0 ? processStartTime(pid) : 0, nullptr, replaced);
}

std::string programOfPid(int pid) {
    const std::string path = executablePathOfPid(pid);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

PeerIdentity identityOfPid(int pid, uint32_t uid, uint32_t gid, bool connected) {
    PeerIdentity id;
    id.pid = pid;
    id.uid = uid;
    id.gid = gid;
    if (pid > 0) {
        id.startTime = processStartTime(pid);
        id.executablePath = executablePathOfPid(pid, id.startTime, connected ? &id.uid : nullptr, nullptr);
        const size_t slash = id.executablePath.rfind('/');
        id.program = slash == std::string::npos ? id.executablePath : id.executablePath.substr(slash + 1);
    }
    return id;
}

}  // namespace kestros::qpc::detail
