// The port-name table, rights over sockets, mach_msg, out-of-line regions and bootstrap.

#include "kestros/mach/Port.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Source.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"

namespace kestros::mach {

namespace {

// ---- limits of what travels --------------------------------------------------------------------

constexpr uint32_t kWireMagic = 0x3143'4d4b;  // "KMC1"
constexpr size_t kMaxMessageSize = 64 * 1024;
constexpr uint32_t kMaxDescriptors = 64;
constexpr size_t kMaxInlineDatagram = 4096;  // larger out-of-line blocks go into a memfd
constexpr size_t kMaxAttachment = 64u * 1024 * 1024;
// 65536 + 4096 + 1024 = 70656 bytes, the size of the receive buffer. The last 1024 cover what the
// inline budget does not: the 24-byte prefix and up to 64 attachment headers of 8 bytes (512),
// because a block moved to a memfd still adds its header. A longer datagram arrives with MSG_TRUNC
// and is dropped.
constexpr size_t kMaxDatagram = kMaxMessageSize + kMaxInlineDatagram + 1024;
// 130 descriptors, which sizes the control buffer in readOne. A message from sendMessage needs at
// most 65: one for the reply and one for each of the 64 body descriptors, whether a right or a
// memfd.
constexpr size_t kMaxFds = 2 + kMaxDescriptors * 2;
constexpr uint32_t kFlagReply = 1;
// The sender states its own start time: bits 0-31 in startTime, bits 32-47 in the flags' upper
// half. Prefixes of older builds have neither the flag nor the word (it was reserved, always 0),
// and their receivers ignore both, so the prefix keeps its size and layout.
constexpr uint32_t kFlagStartTime = 2;
// Example: a start time of 0x100000005 travels as startTime 5 and a 1 in the upper half of flags;
// parse joins them again as (1 << 32) | 5. The lower half of flags stays free for the flag bits.
constexpr uint32_t kStartTimeHighShift = 16;
constexpr uint64_t kStartTimeLimit = uint64_t(1) << 48;  // ~89,000 years of 100 Hz ticks

// Prefix of every datagram; the Mach message follows, then the attachments.
struct WirePrefix {
    uint32_t magic;
    // A multiple of 4, at least one Mach header and at most kMaxMessageSize. It must also equal
    // msgh_size in the message itself.
    uint32_t messageSize;
    uint32_t fdCount;
    uint32_t attachmentCount;
    uint32_t flags;
    uint32_t startTime;
};
// Before each attachment: its size and where its bytes are (inline, or the memfd at fd index).
struct WireAttachment {
    uint32_t size;
    uint32_t fdIndex;  // ~0: inline, padded to 4
};
constexpr uint32_t kInline = ~0u;
// Port names on the wire: 0 null, ~0 dead, else 1 + index of the descriptor in SCM_RIGHTS.

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    // The -1 turns a second call into a no-op. parse closes a memfd it has read, and the
    // destructor of Incoming later walks the same vector.
    fd = -1;
}

// The wire keeps the disposition the sender wrote, so install uses this test on the receiving side
// too, to choose between a send and a send-once right.
bool isSendOnceDisposition(mach_msg_type_name_t d) {
    return d == MACH_MSG_TYPE_MOVE_SEND_ONCE || d == MACH_MSG_TYPE_MAKE_SEND_ONCE;
}
bool isSendDisposition(mach_msg_type_name_t d) {
    return d == MACH_MSG_TYPE_MOVE_SEND || d == MACH_MSG_TYPE_COPY_SEND || d == MACH_MSG_TYPE_MAKE_SEND;
}

// Process start time from /proc: the audit token carries all of it (words 6 and 7).
uint64_t readStartTimeAt(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    // The read asks for one byte less than the buffer holds, so this terminator has room.
    buf[n] = 0;
    // The command name stands in parentheses and may itself contain spaces or a ')', so fields are
    // counted from the last ')' and not from the start of the line.
    const char* p = std::strrchr(buf, ')');
    if (!p) return 0;
    // Fields after the command: state is field 3, start time field 22.
    int field = 2;
    // The space after ')' makes field 3 and the 20th space makes it 22; the final ++p then leaves
    // p on the first digit. If the text ends early, p rests on the terminator and the result is 0.
    for (; *p && field < 22; ++p)
        if (*p == ' ') ++field;
    return std::strtoull(p, nullptr, 10);
}

// A result of 0 means unknown: the process is gone, or its stat text could not be read or parsed.
// Callers treat 0 as no start time, not as a value to compare.
uint64_t readStartTime(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    return readStartTimeAt(path);
}

// This process's own start time, which every message it sends states. Read once; a forked child
// forgets its parent's and reads its own.
std::atomic<pid_t> ownStartPid{0};
std::atomic<uint64_t> ownStart{0};

uint64_t ownStartTime() {
    static const bool atFork = [] {
        ::pthread_atfork(nullptr, nullptr, [] { ownStartPid.store(0, std::memory_order_relaxed); });
        return true;
    }();
    (void)atFork;
    const pid_t self = ::getpid();
    if (ownStartPid.load(std::memory_order_acquire) == self) return ownStart.load(std::memory_order_relaxed);
    const uint64_t t = readStartTimeAt("/proc/self/stat");
    // Nothing is kept after a failed read, so the next message tries again; the present one goes
    // out without a stated start time.
    if (t == 0) return 0;
    // The time is stored before the pid, and the pid with release order, so a thread that finds
    // its own pid in ownStartPid also sees the time that belongs to it.
    ownStart.store(t, std::memory_order_relaxed);
    ownStartPid.store(self, std::memory_order_release);
    return t;
}

// A pid descriptor's process has not exited yet.
bool stillRunning(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    // A pid descriptor becomes readable when its process exits, so a poll that returns 0 at once
    // means it still runs. A poll error counts as not running, which makes the caller read the
    // time again.
    return ::poll(&p, 1, 0) == 0;
}

// ---- out-of-line regions -----------------------------------------------------------------------

struct Regions {
    std::mutex m;
    // The keys are handles, not places in memory; the bytes live in the vectors. Map nodes do not
    // move when other regions come and go, so a pointer to a region's bytes holds until that
    // region is erased.
    std::map<vm_address_t, std::vector<uint8_t>> map;
    vm_address_t next = 0x10000;

    vm_address_t add(std::vector<uint8_t> bytes) {
        std::lock_guard lock(m);
        vm_address_t a;
        do {
            // Addresses go 0x10000, 0x11000, 0x12000, one step per region whatever its size. If
            // the counter wraps it restarts at 0x10000, so 0 stays free to mean no region, and the
            // loop passes over addresses still in use.
            a = next;
            next += 0x1000;
            if (next < 0x10000) next = 0x10000;
        } while (map.count(a));
        map.emplace(a, std::move(bytes));
        return a;
    }
};
Regions& regions() {
    static auto* r = new Regions;
    return *r;
}

// ---- rights ------------------------------------------------------------------------------------

// The sender side of one connection: the start time its sender pid has now. Kept with a pid
// descriptor opened before it was read: while that process runs, the pid is still its own and
// the kept time is the live one; once it exits (or without a descriptor) the time is read again.
struct SenderInfo {
    std::mutex m;
    pid_t pid = 0;
    uint64_t startTime = 0;
    int pidfd = -1;

    ~SenderInfo() { closeFd(pidfd); }

    uint64_t liveStartTimeOf(pid_t p) {
        std::lock_guard lock(m);
        if (pid == p && pidfd >= 0 && stillRunning(pidfd)) return startTime;
        // The old descriptor goes first. If the new one cannot be kept, pidfd stays -1 and the
        // next call reads /proc again and does not rely on startTime.
        closeFd(pidfd);
        pid = p;
        int fd = int(::syscall(SYS_pidfd_open, p, 0));
        startTime = readStartTime(p);
        // Running after the read: the descriptor's process held the pid throughout, so the time
        // read is that process's.
        if (fd >= 0 && startTime != 0 && stillRunning(fd)) pidfd = fd;
        else closeFd(fd);
        return startTime;
    }
};

// A received message waiting in a receive right's queue. Owns its descriptors until delivered.
struct Incoming {
    // Shared with the connection, so the check of the start time still works when the connection
    // has closed before the message is received.
    std::shared_ptr<SenderInfo> sender;
    std::vector<uint8_t> message;  // as on the wire: names are descriptor indices
    std::vector<int> fds;
    std::vector<std::vector<uint8_t>> attachments;
    // The reply right is then fds[0], because sendMessage adds it ahead of the rights named in the
    // body.
    bool hasReply = false;
    mach_msg_type_name_t destType = MACH_MSG_TYPE_PORT_SEND;
    bool haveCred = false;
    ucred cred{};
    // The start time the sender stated for itself (none from an older build's sender).
    bool hasStartClaim = false;
    uint64_t startClaim = 0;
    uint32_t seqno = 0;

    ~Incoming() {
        // Slots already handed on hold -1: parse closes the memfds it has read, and install passes
        // rights to the table. What is left, for example after a dropped message, is closed here.
        for (int& fd : fds) closeFd(fd);
    }
};

// State of one connection in a port's set, keyed by its descriptor. The two flags together tell,
// when the connection ends, whether a send-once right was used or died unused.
struct Conn {
    bool sendOnce = false;
    bool gotMessage = false;
    std::shared_ptr<SenderInfo> sender = std::make_shared<SenderInfo>();
};

// One port's receiving side: an epoll set over an eventfd, perhaps a listening socket, and the
// near end of each connection. handle turns readable sockets into entries of pending_, and next
// hands those out. m_ guards the queue, connections and flags and is held briefly; receiving_ is
// held for a whole wait, so senders and destroy can still take m_ while a receiver sleeps.
class ReceiveRight {
public:
    ReceiveRight() {
        ep_ = ::epoll_create1(EPOLL_CLOEXEC);
        // Raised while pending_ holds messages. It sits in the epoll set, so ep_ itself reads as
        // readable to an outside event loop even when the sockets have been drained into the
        // queue.
        event_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        watch(event_, EPOLLIN);
    }
    ~ReceiveRight() {
        destroy();
        closeFd(event_);
        closeFd(ep_);
    }

    // The constructor cannot report failure, so creators ask this before they put the right into
    // the table.
    bool ok() const { return ep_ >= 0 && event_ >= 0; }
    int descriptor() const { return ep_; }

    void setListener(int fd, bool takeWaiting) {
        std::lock_guard lock(m_);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &one, sizeof one);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        listen_ = fd;
        watch(fd, EPOLLIN);
        // With a start message, connections that wait already (a look-up made before the
        // check-in, the clients that started the job) are taken now: left in the backlog, they
        // would still be there when a job that took only its start message exits, and the
        // launcher would read them as demand. Other jobs leave them to the backlog, so a job that
        // dies before its first receive is started again for them.
        if (takeWaiting) handle(fd, EPOLLIN);
    }

    // The launcher's start message, on a connection of its own: it joins the set and its
    // message is read at once, so it is the first the port gives whatever clients did meanwhile.
    void addStartMessage(int fd) {
        std::lock_guard lock(m_);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        // The entry exists before the read, so the message gets the SenderInfo that later messages
        // on this connection will share.
        Conn& conn = conns_[fd];
        watch(fd, EPOLLIN | EPOLLRDHUP);
        // False means the other end has closed with nothing left to read. A message that has not
        // arrived yet, or was dropped as malformed, gives true and leaves the connection in the
        // set.
        if (!readOne(fd, conn)) {
            ::close(fd);
            conns_.erase(fd);
        }
    }

    // A new connected pair: one end joins this port's set, the other is returned (the caller
    // owns it) as a send or send-once right.
    int makeSendEnd(bool sendOnce, int* setEnd = nullptr) {
        int sv[2];
        // SOCK_SEQPACKET keeps message boundaries, so one recvmsg yields one whole Mach message,
        // and it reports when the other end closes, on which dead names and send-once
        // notifications rest.
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return -1;
        int one = 1;
        ::setsockopt(sv[0], SOL_SOCKET, SO_PASSCRED, &one, sizeof one);
        std::lock_guard lock(m_);
        // The set's end is closed at once, so a send on the returned end fails as to a dead port.
        // setEnd keeps the caller's -1, and there is no connection to drop later.
        if (destroyed_) {
            ::close(sv[0]);
            return sv[1];  // born dead
        }
        // Bound what a sender can queue, roughly qlimit small messages (a send-once right carries
        // one message only).
        if (!sendOnce) {
            // A limit of 5 gives 10240 bytes, and a limit of 0 is raised to 1 and gives 2048. A
            // full buffer is what makes sendmsg report EAGAIN and sendMessage wait for room.
            int sndbuf = int(std::clamp<uint32_t>(qlimit_, 1, MACH_PORT_QLIMIT_MAX) * 2048);
            ::setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        }
        conns_[sv[0]].sendOnce = sendOnce;
        watch(sv[0], EPOLLIN | EPOLLRDHUP);
        if (setEnd) *setEnd = sv[0];
        return sv[1];
    }

    // Forgets the set's end of a pair whose other end was never handed out (a failed send), so
    // its closing does not read as a right that died unused.
    void dropConn(int setEnd) {
        std::lock_guard lock(m_);
        auto it = conns_.find(setEnd);
        // destroy may have run in between and closed the descriptor already. Its number could
        // belong to something else by now, so it is closed only while conns_ still lists it.
        if (it == conns_.end()) return;
        ::close(setEnd);
        conns_.erase(it);
    }

    void setQueueLimit(uint32_t limit) {
        std::lock_guard lock(m_);
        // Takes effect for send ends made from now on; the socket buffers of existing ones are not
        // resized.
        qlimit_ = limit;
    }

    // Ends the port while others may still hold the object. Queued messages are dropped, and
    // event_ is raised so that a receiver asleep in epoll_wait wakes and returns
    // MACH_RCV_PORT_DIED. ep_ and event_ stay open until the destructor, because that receiver is
    // still using them. A second call does nothing.
    void destroy() {
        std::lock_guard lock(m_);
        if (destroyed_) return;
        destroyed_ = true;
        closeFd(listen_);
        for (auto& [fd, c] : conns_) ::close(fd);
        conns_.clear();
        pending_.clear();
        uint64_t one = 1;
        if (event_ >= 0) (void)::write(event_, &one, sizeof one);
    }

    // The next message, waiting as the options say. Serialised: one receiver at a time.
    mach_msg_return_t next(std::unique_ptr<Incoming>& out, bool hasTimeout, mach_msg_timeout_t timeoutMs) {
        std::lock_guard rl(receiving_);
        auto& clk = time::clock();
        // A manual clock does not advance during epoll_wait, so a receive with a timeout looks
        // once without waiting and then reports a timeout. A receive without a timeout still
        // blocks.
        const bool manual = clk.isManual();
        const int64_t deadline = clk.monotonicNanoseconds() + int64_t(timeoutMs) * 1'000'000;
        for (;;) {
            {
                std::lock_guard lock(m_);
                if (destroyed_) return MACH_RCV_PORT_DIED;
                // Queued messages come before any look at the sockets, so a message put back or
                // left from an earlier batch is delivered first.
                if (!pending_.empty()) {
                    out = std::move(pending_.front());
                    pending_.pop_front();
                    // The event is lowered only when the last message leaves. While others wait,
                    // the epoll set has to go on reading as readable.
                    if (pending_.empty()) {
                        uint64_t v;
                        (void)::read(event_, &v, sizeof v);
                    }
                    return MACH_MSG_SUCCESS;
                }
            }
            int waitMs = -1;
            if (hasTimeout) {
                int64_t left = deadline - clk.monotonicNanoseconds();
                // Rounded up to whole milliseconds: 1.2 ms left waits 2 ms. Rounding down would
                // give 0 for the last fraction and spin until the deadline.
                waitMs = manual || left <= 0 ? 0 : int((left + 999'999) / 1'000'000);
            }
            epoll_event evs[16];
            int n = ::epoll_wait(ep_, evs, 16, waitMs);
            // A zero result before the deadline is not a timeout; the loop goes round and works
            // out the remaining wait anew.
            if (n == 0 && hasTimeout && (manual || clk.monotonicNanoseconds() >= deadline)) return MACH_RCV_TIMED_OUT;
            if (n < 0) {
                if (errno == EINTR) continue;
                return MACH_RCV_INVALID_NAME;
            }
            std::lock_guard lock(m_);
            // m_ was free during the wait, so destroy may have run and closed the very descriptors
            // that the events name.
            if (destroyed_) return MACH_RCV_PORT_DIED;
            // Events only fill pending_. The next turn of the loop takes the message out, or waits
            // again if the events brought none.
            for (int i = 0; i < n; ++i) handle(evs[i].data.fd, evs[i].events);
        }
    }

    // A datagram as a connection would have brought it; false when it is dropped as malformed.
    bool deliver(std::span<const uint8_t> datagram, std::vector<int> fds, bool sendOnce) {
        auto in = std::make_unique<Incoming>();
        // From here the Incoming owns the descriptors, so each return of false below closes them.
        in->fds = std::move(fds);
        in->destType = sendOnce ? MACH_MSG_TYPE_PORT_SEND_ONCE : MACH_MSG_TYPE_PORT_SEND;
        in->sender = std::make_shared<SenderInfo>();
        // From this process, as the kernel would name it, so a stated start time is checked.
        in->haveCred = true;
        in->cred = ucred{::getpid(), ::geteuid(), ::getegid()};
        if (parse(datagram.data(), datagram.size(), *in)) return false;
        std::lock_guard lock(m_);
        if (destroyed_) return false;
        push(std::move(in));
        return true;
    }

    // Puts back a message that did not fit (MACH_RCV_LARGE).
    void putBack(std::unique_ptr<Incoming> in) {
        std::lock_guard lock(m_);
        // To the front and not through push: the message keeps its place and its sequence number.
        // The event is raised again because next may have lowered it when it took this message
        // out.
        pending_.push_front(std::move(in));
        uint64_t one = 1;
        (void)::write(event_, &one, sizeof one);
    }

private:
    void watch(int fd, uint32_t events) {
        epoll_event ev{};
        ev.events = events;
        ev.data.fd = fd;
        ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
    }

    void push(std::unique_ptr<Incoming> in) {
        // Numbered on entering the queue, under m_, so the numbers follow the order of delivery.
        in->seqno = seqno_++;
        pending_.push_back(std::move(in));
        uint64_t one = 1;
        (void)::write(event_, &one, sizeof one);
    }

    // Under m_.
    void handle(int fd, uint32_t events) {
        // The eventfd needs no work of its own; it only ends the wait so that next looks at
        // pending_ again.
        if (fd == event_) return;
        if (fd == listen_) {
            // Takes the whole backlog until accept4 fails. The listener is non-blocking, so an
            // empty backlog ends the loop and does not hang it while m_ is held.
            for (;;) {
                int c = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (c < 0) break;
                // Asks the kernel to attach the sender's credentials to messages on this
                // connection. Where a message comes without them, readOne asks for the peer's
                // credentials.
                int one = 1;
                ::setsockopt(c, SOL_SOCKET, SO_PASSCRED, &one, sizeof one);
                conns_[c] = Conn{};
                watch(c, EPOLLIN | EPOLLRDHUP);
            }
            return;
        }
        auto it = conns_.find(fd);
        if (it == conns_.end()) return;
        // A send-once right carries one message: done after it. Otherwise the sender's end went
        // away; a send-once right that dies unused tells its port.
        if (!readOne(fd, it->second) || (it->second.sendOnce && it->second.gotMessage)) {
            // Example: a server drops a reply right without answering. The client waiting on its
            // reply port then receives MACH_NOTIFY_SEND_ONCE, where it would otherwise wait for a
            // reply that cannot come.
            if (it->second.sendOnce && !it->second.gotMessage) push(sendOnceNotification());
            ::close(fd);
            conns_.erase(it);
        }
    }

    static std::unique_ptr<Incoming> sendOnceNotification() {
        // The notification has no credentials and no descriptors, so install leaves the sender and
        // audit token in its trailer zero.
        auto in = std::make_unique<Incoming>();
        mach_send_once_notification_t n{};
        n.not_header.msgh_bits = 0;
        n.not_header.msgh_size = sizeof n;
        n.not_header.msgh_id = MACH_NOTIFY_SEND_ONCE;
        n.NDR = NDR_record;
        in->message.resize(sizeof n);
        std::memcpy(in->message.data(), &n, sizeof n);
        in->destType = MACH_MSG_TYPE_PORT_SEND_ONCE;
        return in;
    }

    // Logs the first drop on this port and stays silent after it, so a sender that repeats a bad
    // datagram does not fill the log.
    void dropOnce(const char* why) {
        if (!warned_) {
            warned_ = true;
            log::message(log::kErr, "mach: dropped a malformed message: {}", why);
        }
    }

    // Reads one datagram; false when the connection ended.
    bool readOne(int fd, Conn& conn) {
        // Allocated at the first read and then reused. Callers hold m_, so one datagram is in it
        // at a time, and parse copies out what the message keeps.
        if (buffer_.empty()) buffer_.resize(kMaxDatagram);
        std::vector<uint8_t>& data = buffer_;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds) + CMSG_SPACE(sizeof(ucred))];
        iovec iov{data.data(), data.size()};
        msghdr mh{};
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = control;
        mh.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(fd, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        // Nothing to read yet, or an interrupted call, leaves the connection alive; other errors
        // end it.
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        // Zero bytes mark the end of the connection, since a message from sendMessage carries at
        // least the prefix and a header.
        if (n == 0) return false;
        auto in = std::make_unique<Incoming>();
        for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
            if (c->cmsg_level != SOL_SOCKET) continue;
            if (c->cmsg_type == SCM_RIGHTS) {
                // The control header is taken off before dividing. On a 64-bit build CMSG_LEN(0)
                // is 16, so a cmsg_len of 24 means two descriptors.
                size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                const int* fds = reinterpret_cast<const int*>(CMSG_DATA(c));
                for (size_t i = 0; i < count; ++i) in->fds.push_back(fds[i]);
            } else if (c->cmsg_type == SCM_CREDENTIALS) {
                std::memcpy(&in->cred, CMSG_DATA(c), sizeof(ucred));
                // A pid of 0 names no process; the kernel gives it when the message was queued
                // without credentials. It counts as none, and the fallback below applies.
                in->haveCred = in->cred.pid > 0;
            }
        }
        // Tested after the descriptors have been gathered: they are already open in this process,
        // and through in they are closed when the message is dropped. A return before the loop
        // would leak them.
        if ((mh.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
            // The result is true because a bad message does not end its connection. gotMessage
            // stays false, so a send-once right whose message was dropped still produces its
            // notification when it closes.
            dropOnce("too large");
            return true;
        }
        if (!in->haveCred) {
            socklen_t cl = sizeof in->cred;
            in->haveCred = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &in->cred, &cl) == 0;
        }
        in->destType = conn.sendOnce ? MACH_MSG_TYPE_PORT_SEND_ONCE : MACH_MSG_TYPE_PORT_SEND;
        in->sender = conn.sender;
        if (const char* why = parse(data.data(), size_t(n), *in)) {
            dropOnce(why);
            return true;
        }
        conn.gotMessage = true;
        push(std::move(in));
        return true;
    }

    // Checks a datagram against its own counts; nullptr when it is well formed.
    static const char* parse(const uint8_t* d, size_t n, Incoming& in) {
        WirePrefix p;
        if (n < sizeof p) return "short datagram";
        std::memcpy(&p, d, sizeof p);
        if (p.magic != kWireMagic) return "bad magic";
        // Names in the message are positions in fds. A missing or additional descriptor would make
        // those positions point at the wrong rights, so the counts must agree exactly.
        if (p.fdCount != in.fds.size()) return "descriptor count mismatch";
        if (p.messageSize < sizeof(mach_msg_header_t) || p.messageSize > kMaxMessageSize ||
            p.messageSize % 4 != 0 || sizeof p + p.messageSize > n)
            return "bad message size";
        if (p.attachmentCount > kMaxDescriptors) return "too many attachments";
        in.message.assign(d + sizeof p, d + sizeof p + p.messageSize);
        mach_msg_header_t h;
        std::memcpy(&h, in.message.data(), sizeof h);
        // Later code goes by the size of the stored message while the receiver reads msgh_size, so
        // the two have to agree.
        if (h.msgh_size != p.messageSize) return "header size mismatch";
        in.hasReply = (p.flags & kFlagReply) != 0;
        in.hasStartClaim = (p.flags & kFlagStartTime) != 0;
        in.startClaim = in.hasStartClaim ? (uint64_t(p.flags >> kStartTimeHighShift) << 32) | p.startTime : 0;
        size_t pos = sizeof p + p.messageSize;
        size_t total = 0;
        for (uint32_t i = 0; i < p.attachmentCount; ++i) {
            WireAttachment a;
            // pos stays at or below n, because each step forward is preceded by a check like this
            // one. The unsigned difference therefore cannot wrap.
            if (n - pos < sizeof a) return "truncated attachment";
            std::memcpy(&a, d + pos, sizeof a);
            pos += sizeof a;
            total += a.size;
            // The limit holds for a single block and for the sum, and is tested before memory is
            // reserved: two blocks of 40 MiB pass one by one but fail together against 64 MiB.
            if (a.size > kMaxAttachment || total > kMaxAttachment) return "attachments too large";
            std::vector<uint8_t> bytes;
            if (a.fdIndex == kInline) {
                // A block of 5 bytes takes 8 in the datagram: 5 are copied out and pos moves on by
                // 8.
                size_t padded = round_msg(a.size);
                if (n - pos < padded) return "truncated attachment";
                bytes.assign(d + pos, d + pos + a.size);
                pos += padded;
            } else {
                if (a.fdIndex >= in.fds.size()) return "bad attachment descriptor";
                struct stat st;
                int mfd = in.fds[a.fdIndex];
                // Also catches two attachments that name the same descriptor: the first sets its
                // slot to -1, and fstat then fails for the second.
                if (::fstat(mfd, &st) != 0 || st.st_size != off_t(a.size)) return "attachment size mismatch";
                bytes.resize(a.size);
                size_t got = 0;
                while (got < a.size) {
                    // pread with its own offset, because the file position is shared with the
                    // sender's descriptor, whose writes left it at the end.
                    ssize_t r = ::pread(mfd, bytes.data() + got, a.size - got, off_t(got));
                    if (r <= 0) return "attachment unreadable";
                    got += size_t(r);
                }
                // The bytes are copied, so the memfd can go. Its slot becomes -1, and a port
                // descriptor that names this index gets MACH_PORT_DEAD in install and not a memfd
                // posing as a right.
                closeFd(in.fds[a.fdIndex]);
            }
            in.attachments.push_back(std::move(bytes));
        }
        // With this check the datagram is exactly its prefix, message and attachments, so a wrong
        // count or size shows up even when each part seemed to fit.
        if (pos != n) return "trailing bytes";
        return nullptr;
    }

    int ep_ = -1;
    int event_ = -1;
    // Owned once setListener has been called; it stays -1 for ports that were not checked in under
    // a service name.
    int listen_ = -1;
    std::mutex m_;
    std::mutex receiving_;
    // Owns the descriptors used as keys: removing an entry goes together with closing its
    // descriptor, and both happen under m_.
    std::map<int, Conn> conns_;
    std::deque<std::unique_ptr<Incoming>> pending_;
    uint32_t qlimit_ = MACH_PORT_QLIMIT_DEFAULT;
    uint32_t seqno_ = 0;
    bool destroyed_ = false;
    bool warned_ = false;
    std::vector<uint8_t> buffer_;  // one datagram being read
};

// Owns a connection's sending end. The table entry shares it with sends in progress and dead-name
// watches, so the descriptor cannot be closed and its number reused under them. Its pointer also
// serves as identity: comparing it shows whether a name still stands for the same right after the
// table was unlocked.
struct SendRight {
    explicit SendRight(int f, bool once) : fd(f), sendOnce(once) {}
    ~SendRight() { closeFd(fd); }
    int fd;
    bool sendOnce;
};

// What one name holds. A receive right and a send right to the same port can share a name.
// sendRefs counts references to the one descriptor in send and is 0 when send is empty; deadRefs
// does the same for dead. An entry with none of the three is removed from the table.
struct Entry {
    std::shared_ptr<ReceiveRight> receive;
    std::shared_ptr<SendRight> send;
    uint32_t sendRefs = 0;
    bool dead = false;
    uint32_t deadRefs = 0;
    bool empty() const { return !receive && !send && !dead; }
};

// The process's names. m is taken before a ReceiveRight's lock or the region lock, not after them;
// keep that order, or two threads can block each other. Methods ending in Locked expect the caller
// to hold m, and so does find, whose pointer is good only while m is held.
struct Table {
    std::mutex m;
    std::unordered_map<mach_port_name_t, Entry> names;
    mach_port_name_t next = 0x103;
    // Raised by resetForTests. Code that keeps a name outside the table compares it first, since
    // an old name may by then mean a different port.
    std::atomic<uint64_t> generation{1};

    mach_port_name_t newNameLocked() {
        for (;;) {
            // Names run 0x103, 0x203, 0x303 and so on. Names still in the table are passed over,
            // and a freed name is not handed out again while the counter has yet to wrap.
            mach_port_name_t n = next;
            next += 0x100;
            if (next == 0 || next == MACH_PORT_DEAD) next = 0x103;
            if (MACH_PORT_VALID(n) && !names.count(n)) return n;
        }
    }
    // Takes ownership of fd and gives it a fresh name with one reference. Two rights to the same
    // port received separately therefore get two names.
    mach_port_name_t addSendLocked(int fd, bool sendOnce) {
        mach_port_name_t n = newNameLocked();
        Entry& e = names[n];
        e.send = std::make_shared<SendRight>(fd, sendOnce);
        e.sendRefs = 1;
        return n;
    }
    Entry* find(mach_port_name_t n) {
        auto it = names.find(n);
        return it == names.end() ? nullptr : &it->second;
    }
    // Turns a send right whose receiver went away into a dead name.
    void markDeadLocked(Entry& e) {
        if (!e.send) return;
        e.dead = true;
        // The references carry over, so a caller that held three send references still has three
        // to give back through mach_port_deallocate.
        e.deadRefs += std::max<uint32_t>(e.sendRefs, 1);
        e.send.reset();
        e.sendRefs = 0;
    }
    void eraseIfEmptyLocked(mach_port_name_t n) {
        auto it = names.find(n);
        if (it != names.end() && it->second.empty()) names.erase(it);
    }
};

Table& table() {
    static Table* t = [] {
        // Not deleted at exit: a thread that ends late runs the ReplyPortSlot destructor, which
        // still needs the table.
        auto* tab = new Table;
        registerSingletonReset([] { resetForTests(); });
        return tab;
    }();
    return *t;
}

bool peerGone(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    // Readable counts as gone too. Receivers here do not write back on a connection, so a send end
    // turns readable when the other side has closed.
    return (p.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLIN | POLLNVAL)) != 0;
}

// ---- sending -----------------------------------------------------------------------------------

// A right being carried by one message, resolved under the table lock.
struct Carried {
    int fd = -1;                             // what goes into SCM_RIGHTS
    bool temporary = false;                  // a new pair end we close after sending
    std::shared_ptr<ReceiveRight> owner;     // for temporaries: whose set holds the other end
    int setEnd = -1;
    std::shared_ptr<SendRight> keep;         // keeps a borrowed descriptor open
    mach_port_name_t consumeName = 0;        // a moved right: drop it after success
    bool consumeOnce = false;
};

// Resolves a right named in a message (the reply port or a port descriptor).
mach_msg_return_t carry(Table& t, mach_port_name_t name, mach_msg_type_name_t disposition, Carried& out,
                        mach_msg_return_t invalid) {
    Entry* e = t.find(name);
    if (!e) return invalid;
    switch (disposition) {
        case MACH_MSG_TYPE_MAKE_SEND:
        case MACH_MSG_TYPE_MAKE_SEND_ONCE: {
            if (!e->receive) return invalid;
            // The new pair's other end joins the port's set at once, so messages sent through the
            // carried right are queued for this port as soon as the recipient uses it.
            out.fd = e->receive->makeSendEnd(disposition == MACH_MSG_TYPE_MAKE_SEND_ONCE, &out.setEnd);
            if (out.fd < 0) return MACH_SEND_NO_BUFFER;
            out.temporary = true;
            out.owner = e->receive;
            return MACH_MSG_SUCCESS;
        }
        case MACH_MSG_TYPE_COPY_SEND:
        case MACH_MSG_TYPE_MOVE_SEND:
            // A send-once right stands for a single message, so it can be neither copied nor moved
            // as an ordinary send right.
            if (!e->send || e->send->sendOnce) return invalid;
            // Borrowed, not taken: SCM_RIGHTS gives the receiver its own duplicate. keep holds the
            // descriptor open until the send is over, even if another thread frees the name
            // meanwhile.
            out.fd = e->send->fd;
            out.keep = e->send;
            if (disposition == MACH_MSG_TYPE_MOVE_SEND) out.consumeName = name;
            return MACH_MSG_SUCCESS;
        case MACH_MSG_TYPE_MOVE_SEND_ONCE:
            if (!e->send || !e->send->sendOnce) return invalid;
            out.fd = e->send->fd;
            out.keep = e->send;
            out.consumeName = name;
            out.consumeOnce = true;
            return MACH_MSG_SUCCESS;
        default:
            return invalid;
    }
}

void releaseCarried(std::vector<Carried>& carried, bool sent) {
    for (auto& c : carried) {
        if (c.temporary) {
            // The order matters on failure: the set's end is removed before the other is closed.
            // In reverse, the port could see a send-once right die and queue a notification for a
            // right nobody ever received.
            if (!sent && c.owner && c.setEnd >= 0) c.owner->dropConn(c.setEnd);
            closeFd(c.fd);
        }
    }
}

// Runs under the table lock after a successful send, so a failed one leaves the caller's rights as
// they were. Moving a send right with two references leaves one and the descriptor open; moving
// the last closes it and may free the name.
void consumeMoved(Table& t, std::vector<Carried>& carried) {
    for (auto& c : carried) {
        if (!c.consumeName) continue;
        Entry* e = t.find(c.consumeName);
        if (!e) continue;
        if (c.consumeOnce) {
            e->send.reset();
            e->sendRefs = 0;
        } else if (e->sendRefs > 0 && --e->sendRefs == 0) {
            e->send.reset();
        }
        t.eraseIfEmptyLocked(c.consumeName);
    }
}

mach_msg_return_t waitWritable(int fd, bool hasTimeout, mach_msg_timeout_t timeoutMs, int64_t deadline) {
    auto& clk = time::clock();
    for (;;) {
        int waitMs = -1;
        if (hasTimeout) {
            int64_t left = deadline - clk.monotonicNanoseconds();
            // A manual clock would not advance during the poll, so a timed send that finds the
            // buffer full gives up at once.
            if (clk.isManual() || left <= 0) return MACH_SEND_TIMED_OUT;
            waitMs = int((left + 999'999) / 1'000'000);
        }
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, waitMs);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return MACH_SEND_TIMED_OUT;
        // Errors and hang-ups end up here as well as real room for writing. The caller repeats
        // sendmsg, and that call reports what is wrong.
        return MACH_MSG_SUCCESS;
    }
}

mach_msg_return_t sendMessage(mach_msg_header_t* msg, mach_msg_size_t size, bool hasTimeout,
                              mach_msg_timeout_t timeoutMs) {
    if (size < sizeof(mach_msg_header_t)) return MACH_SEND_MSG_TOO_SMALL;
    if (size % 4 != 0) return MACH_SEND_INVALID_HEADER;
    if (size > kMaxMessageSize) return MACH_SEND_TOO_LARGE;
    // Fixed once at the start, so repeated waits for room share one limit and do not each begin a
    // new one.
    const int64_t deadline = time::clock().monotonicNanoseconds() + int64_t(timeoutMs) * 1'000'000;

    std::vector<uint8_t> wire(sizeof(WirePrefix) + size);
    uint8_t* m = wire.data() + sizeof(WirePrefix);
    std::memcpy(m, msg, size);
    mach_msg_header_t h;
    std::memcpy(&h, m, sizeof h);
    // The size argument counts, not what the caller left in msgh_size; parse insists that header
    // and prefix agree. The edits are made on this copy, so the caller's message keeps its names.
    h.msgh_size = size;

    Table& t = table();
    std::vector<Carried> carried;
    std::vector<int> fds;
    std::vector<std::pair<vm_address_t, size_t>> deallocate;
    std::shared_ptr<SendRight> destKeep;
    int destFd = -1;
    bool destTemporary = false;
    int destSetEnd = -1;
    std::shared_ptr<ReceiveRight> destOwner;
    mach_port_name_t destName = h.msgh_remote_port;
    const mach_msg_type_name_t remoteDisp = MACH_MSGH_BITS_REMOTE(h.msgh_bits);
    const mach_msg_type_name_t localDisp = MACH_MSGH_BITS_LOCAL(h.msgh_bits);
    WirePrefix prefix{kWireMagic, size, 0, 0, 0, 0};
    if (const uint64_t started = ownStartTime(); started != 0 && started < kStartTimeLimit) {
        prefix.flags |= kFlagStartTime | uint32_t(started >> 32) << kStartTimeHighShift;
        prefix.startTime = uint32_t(started);
    }
    std::vector<std::vector<uint8_t>> attachmentHeaders;
    std::vector<std::pair<const uint8_t*, size_t>> inlineBytes;
    std::vector<int> memfds;

    // Undoes what was prepared and leaves the caller's rights and regions as they were. It is
    // called both with and without the table lock, so it must not take that lock itself.
    auto fail = [&](mach_msg_return_t code) {
        releaseCarried(carried, false);
        if (destTemporary) {
            if (destOwner) destOwner->dropConn(destSetEnd);
            closeFd(destFd);
        }
        for (int& f : memfds) closeFd(f);
        return code;
    };

    {
        std::lock_guard lock(t.m);
        Entry* e = t.find(destName);
        if (!MACH_PORT_VALID(destName) || !e || e->dead) return MACH_SEND_INVALID_DEST;
        switch (remoteDisp) {
            case MACH_MSG_TYPE_COPY_SEND:
            case MACH_MSG_TYPE_MOVE_SEND:
                if (!e->send || e->send->sendOnce) return MACH_SEND_INVALID_DEST;
                // Keeps the descriptor open after the table lock is released; another thread may
                // free the name while this one waits for room.
                destKeep = e->send;
                destFd = e->send->fd;
                break;
            case MACH_MSG_TYPE_MOVE_SEND_ONCE:
                if (!e->send || !e->send->sendOnce) return MACH_SEND_INVALID_DEST;
                destKeep = e->send;
                destFd = e->send->fd;
                break;
            case MACH_MSG_TYPE_MAKE_SEND:
            case MACH_MSG_TYPE_MAKE_SEND_ONCE:
                if (!e->receive) return MACH_SEND_INVALID_DEST;
                // Sending to one's own port by its receive right goes through a pair made for this
                // message. The near end is closed after the send, and the message stays readable
                // in the port's set.
                destFd = e->receive->makeSendEnd(remoteDisp == MACH_MSG_TYPE_MAKE_SEND_ONCE, &destSetEnd);
                if (destFd < 0) return MACH_SEND_NO_BUFFER;
                destOwner = e->receive;
                destTemporary = true;
                break;
            default:
                return MACH_SEND_INVALID_HEADER;
        }
        // The reply right is added before the body's rights, so it is descriptor 0, where install
        // looks for it.
        if (MACH_PORT_VALID(h.msgh_local_port) && localDisp != 0) {
            Carried c;
            if (auto r = carry(t, h.msgh_local_port, localDisp, c, MACH_SEND_INVALID_REPLY)) return fail(r);
            carried.push_back(c);
            fds.push_back(c.fd);
            prefix.flags |= kFlagReply;
        } else if (h.msgh_local_port != MACH_PORT_NULL && localDisp != 0) {
            return fail(MACH_SEND_INVALID_REPLY);
        }
        // Port names mean something only in their own table, so they do not travel. The
        // dispositions stay in msgh_bits, and the reply's tells install whether it is a send-once
        // right.
        h.msgh_remote_port = 0;
        h.msgh_local_port = 0;
        h.msgh_voucher_port = 0;

        if (h.msgh_bits & MACH_MSGH_BITS_COMPLEX) {
            if (size < sizeof h + sizeof(mach_msg_body_t)) return fail(MACH_SEND_MSG_TOO_SMALL);
            mach_msg_body_t body;
            std::memcpy(&body, m + sizeof h, sizeof body);
            // Each descriptor takes 12 bytes. With the 24-byte header and the 4-byte count, two
            // descriptors need a message of at least 52 bytes; checking this first keeps the loop
            // inside the message.
            if (body.msgh_descriptor_count > kMaxDescriptors ||
                sizeof h + sizeof body + size_t(body.msgh_descriptor_count) * 12 > size)
                return fail(MACH_SEND_MSG_TOO_SMALL);
            size_t datagram = wire.size();
            for (uint32_t i = 0; i < body.msgh_descriptor_count; ++i) {
                uint8_t* dp = m + sizeof h + sizeof body + i * 12;
                mach_msg_type_descriptor_t td;
                std::memcpy(&td, dp, sizeof td);
                if (td.type() == MACH_MSG_PORT_DESCRIPTOR) {
                    mach_msg_port_descriptor_t pd;
                    std::memcpy(&pd, dp, sizeof pd);
                    // Null and dead names go out as they are: 0 and ~0 cannot be confused with 1 +
                    // index.
                    if (pd.name == MACH_PORT_NULL || pd.name == MACH_PORT_DEAD) continue;
                    if (!isSendDisposition(pd.disposition()) && !isSendOnceDisposition(pd.disposition()))
                        return fail(MACH_SEND_INVALID_TYPE);
                    Carried c;
                    if (auto r = carry(t, pd.name, pd.disposition(), c, MACH_SEND_INVALID_RIGHT)) return fail(r);
                    carried.push_back(c);
                    fds.push_back(c.fd);
                    // fds already contains the new descriptor, so its size is index + 1. With a
                    // reply in slot 0, the first right in the body is written as 2.
                    pd.name = uint32_t(fds.size());  // 1 + index
                    std::memcpy(dp, &pd, sizeof pd);
                } else if (td.type() == MACH_MSG_OOL_DESCRIPTOR || td.type() == MACH_MSG_OOL_VOLATILE_DESCRIPTOR) {
                    mach_msg_ool_descriptor_t od;
                    std::memcpy(&od, dp, sizeof od);
                    if (od.size == 0) {
                        od.address = kInline;  // no attachment
                        std::memcpy(dp, &od, sizeof od);
                        continue;
                    }
                    const uint8_t* src = nullptr;
                    {
                        auto& rg = regions();
                        std::lock_guard rl(rg.m);
                        auto it = rg.map.find(od.address);
                        // The address must be the start of a region, since only starts are keys.
                        // The size may be smaller than the region, and then just its first bytes
                        // are sent.
                        if (it == rg.map.end() || it->second.size() < od.size) return fail(MACH_SEND_INVALID_MEMORY);
                        src = it->second.data();
                    }
                    WireAttachment a{od.size, kInline};
                    // Headers and padded inline blocks together may fill 4096 bytes. A first block
                    // of 4088 bytes makes 8 + 4088 = 4096 and stays inline; one of 4092 goes into
                    // a memfd, while a smaller block after it can still travel inline.
                    if (datagram + sizeof a + round_msg(od.size) > kMaxInlineDatagram + sizeof(WirePrefix) + size) {
                        // Sealing must be allowed at creation for the seals added after the
                        // writes. They freeze size and contents, so the length the receiver checks
                        // is still the length it reads.
                        int mfd = ::memfd_create("kestros.mach.ool", MFD_CLOEXEC | MFD_ALLOW_SEALING);
                        if (mfd < 0) return fail(MACH_SEND_NO_BUFFER);
                        memfds.push_back(mfd);
                        size_t put = 0;
                        while (put < od.size) {
                            ssize_t w = ::write(mfd, src + put, od.size - put);
                            if (w <= 0) return fail(MACH_SEND_NO_BUFFER);
                            put += size_t(w);
                        }
                        ::fcntl(mfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
                        a.fdIndex = uint32_t(fds.size());
                        fds.push_back(mfd);
                        // An empty place, so that inlineBytes and attachmentHeaders keep the same
                        // index for the loop that appends them.
                        inlineBytes.emplace_back(nullptr, 0);
                    } else {
                        inlineBytes.emplace_back(src, od.size);
                        datagram += round_msg(od.size);
                    }
                    datagram += sizeof a;
                    std::vector<uint8_t> ah(sizeof a);
                    std::memcpy(ah.data(), &a, sizeof a);
                    attachmentHeaders.push_back(std::move(ah));
                    // Only noted here. The region is released after the send has succeeded, so
                    // after a failure the caller still has its data.
                    if (od.deallocate()) deallocate.emplace_back(od.address, od.size);
                    // The attachment's index replaces the sender's address; install uses it to
                    // find the bytes and then puts a new address in its place.
                    od.address = prefix.attachmentCount++;
                    std::memcpy(dp, &od, sizeof od);
                } else {
                    return fail(MACH_SEND_INVALID_TYPE);
                }
            }
        }
        std::memcpy(m, &h, sizeof h);
        // Inline attachment bytes are copied while the region table cannot change under us.
        {
            auto& rg = regions();
            std::lock_guard rl(rg.m);
            for (size_t i = 0; i < attachmentHeaders.size(); ++i) {
                wire.insert(wire.end(), attachmentHeaders[i].begin(), attachmentHeaders[i].end());
                if (inlineBytes[i].first) {
                    wire.insert(wire.end(), inlineBytes[i].first, inlineBytes[i].first + inlineBytes[i].second);
                    wire.resize(round_msg(uint32_t(wire.size())));
                }
            }
        }
    }
    prefix.fdCount = uint32_t(fds.size());
    std::memcpy(wire.data(), &prefix, sizeof prefix);

    std::vector<char> control(fds.empty() ? 0 : CMSG_SPACE(sizeof(int) * fds.size()));
    iovec iov{wire.data(), wire.size()};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    if (!fds.empty()) {
        mh.msg_control = control.data();
        mh.msg_controllen = control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&mh);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    for (;;) {
        // MSG_DONTWAIT leaves the waiting to waitWritable, which knows the deadline. MSG_NOSIGNAL
        // makes a closed receiver an EPIPE result and not a signal that could end the process.
        ssize_t n = ::sendmsg(destFd, &mh, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) break;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (auto r = waitWritable(destFd, hasTimeout, timeoutMs, deadline)) return fail(r);
            continue;
        }
        if (errno == EMSGSIZE) return fail(MACH_SEND_TOO_LARGE);
        if (errno == ENOBUFS || errno == ENOMEM) return fail(MACH_SEND_NO_BUFFER);
        // EPIPE, ECONNRESET, ENOTCONN: the receiver is gone; the name is a dead name now.
        if (!destTemporary) {
            std::lock_guard lock(t.m);
            // The lock was released during the send, so the name may have been freed or given to
            // another right. It is marked dead only if it still holds the right that failed.
            if (Entry* e = t.find(destName); e && e->send == destKeep) t.markDeadLocked(*e);
        }
        return fail(MACH_SEND_INVALID_DEST);
    }
    // The message now holds its own duplicates of the descriptors, so the temporary ends made here
    // can be closed.
    releaseCarried(carried, true);
    for (int& f : memfds) closeFd(f);
    if (destTemporary) closeFd(destFd);
    {
        std::lock_guard lock(t.m);
        if (remoteDisp == MACH_MSG_TYPE_MOVE_SEND || remoteDisp == MACH_MSG_TYPE_MOVE_SEND_ONCE) {
            Carried c;
            c.consumeName = destName;
            c.consumeOnce = remoteDisp == MACH_MSG_TYPE_MOVE_SEND_ONCE;
            std::vector<Carried> dest{c};
            // The destination's right is used up only if the name still holds the one that was
            // sent to; a right put there in the meantime keeps its references.
            if (Entry* e = t.find(destName); e && e->send == destKeep) consumeMoved(t, dest);
        }
        consumeMoved(t, carried);
    }
    for (auto& [a, s] : deallocate) vm_deallocate(mach_task_self(), a, vm_size_t(s));
    return MACH_MSG_SUCCESS;
}

// ---- receiving ---------------------------------------------------------------------------------

mach_msg_size_t trailerSize(mach_msg_option_t option) {
    switch (GET_RCV_ELEMENTS(option)) {
        case MACH_RCV_TRAILER_NULL: return sizeof(mach_msg_trailer_t);
        case MACH_RCV_TRAILER_SEQNO: return 12;
        case MACH_RCV_TRAILER_SENDER: return 20;
        default: return sizeof(mach_msg_audit_trailer_t);
    }
}

// Names for the rights a message carries, its regions, its header as the receiver sees it.
void install(Incoming& in, mach_port_name_t rcvName, mach_msg_header_t* out, mach_msg_option_t option) {
    Table& t = table();
    uint8_t* m = reinterpret_cast<uint8_t*>(out);
    // receiveMessage has already made sure that the buffer holds the message and the trailer.
    std::memcpy(m, in.message.data(), in.message.size());
    mach_msg_header_t h;
    std::memcpy(&h, m, sizeof h);
    const mach_msg_type_name_t sentLocal = MACH_MSGH_BITS_LOCAL(h.msgh_bits);
    mach_msg_type_name_t replyType = 0;
    mach_port_name_t replyName = MACH_PORT_NULL;
    const bool fullTrailer = trailerSize(option) >= sizeof(mach_msg_audit_trailer_t);
    // The sender's start time only when the one it stated is the one its pid has now: a sender
    // that exited (its pid perhaps reused) or stated another, or an older build's that stated
    // none, gets 0, which names no process; reading the pid's time alone would name a newcomer.
    uint64_t senderStart = 0;
    // Done before the table lock is taken, because it may open and read /proc, and skipped when
    // the trailer asked for has no audit token to put the time in.
    if (in.haveCred && fullTrailer && in.hasStartClaim && in.startClaim != 0) {
        const uint64_t live = in.sender ? in.sender->liveStartTimeOf(in.cred.pid) : readStartTime(in.cred.pid);
        if (live == in.startClaim) senderStart = live;
    }
    std::lock_guard lock(t.m);
    if (in.hasReply && !in.fds.empty()) {
        bool once = isSendOnceDisposition(sentLocal);
        replyType = once ? MACH_MSG_TYPE_PORT_SEND_ONCE : MACH_MSG_TYPE_PORT_SEND;
        replyName = t.addSendLocked(in.fds[0], once);
        // The table owns the descriptor now; without the -1 the message's destructor would close
        // it under the new name.
        in.fds[0] = -1;
    }
    // The fields change sides for the receiver: the reply right moves into the remote port, so an
    // answer is sent to msgh_remote_port, and the local port names where the message arrived.
    h.msgh_bits = MACH_MSGH_BITS(replyType, in.destType) | (h.msgh_bits & MACH_MSGH_BITS_COMPLEX);
    h.msgh_remote_port = replyName;
    h.msgh_local_port = rcvName;
    h.msgh_voucher_port = 0;
    std::memcpy(m, &h, sizeof h);
    if (h.msgh_bits & MACH_MSGH_BITS_COMPLEX && in.message.size() >= sizeof h + 4) {
        mach_msg_body_t body;
        std::memcpy(&body, m + sizeof h, sizeof body);
        // The sender's count is cut to what fits: a message of 52 bytes has room for (52 - 28) /
        // 12 = 2 descriptors, so a count of 5 is walked as 2.
        uint32_t count = std::min<uint32_t>(body.msgh_descriptor_count,
                                            uint32_t((in.message.size() - sizeof h - 4) / 12));
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t* dp = m + sizeof h + 4 + i * 12;
            mach_msg_type_descriptor_t td;
            std::memcpy(&td, dp, sizeof td);
            if (td.type() == MACH_MSG_PORT_DESCRIPTOR) {
                mach_msg_port_descriptor_t pd;
                std::memcpy(&pd, dp, sizeof pd);
                bool once = isSendOnceDisposition(pd.disposition());
                mach_msg_type_name_t type = once ? MACH_MSG_TYPE_PORT_SEND_ONCE : MACH_MSG_TYPE_PORT_SEND;
                if (pd.name != MACH_PORT_NULL && pd.name != MACH_PORT_DEAD) {
                    size_t idx = pd.name - 1;
                    // A name on the wire of 2 means slot 1. An index out of range, or a slot
                    // already handed out or read as a memfd, gives a dead name and not a second
                    // owner for one descriptor.
                    if (idx < in.fds.size() && in.fds[idx] >= 0) {
                        pd.name = t.addSendLocked(in.fds[idx], once);
                        in.fds[idx] = -1;
                    } else {
                        pd.name = MACH_PORT_DEAD;
                    }
                }
                pd.flags = mach_msg_port_descriptor_t::makeFlags(type);
                std::memcpy(dp, &pd, sizeof pd);
            } else if (td.type() == MACH_MSG_OOL_DESCRIPTOR || td.type() == MACH_MSG_OOL_VOLATILE_DESCRIPTOR) {
                mach_msg_ool_descriptor_t od;
                std::memcpy(&od, dp, sizeof od);
                // Here address still is an attachment index. The mark for an empty block, or an
                // index without an attachment, becomes address 0 with size 0.
                if (od.address == kInline || od.address >= in.attachments.size()) {
                    od.address = 0;
                    od.size = 0;
                } else {
                    auto& bytes = in.attachments[od.address];
                    od.size = mach_msg_size_t(bytes.size());
                    // The bytes become a region of the receiver, who frees it with vm_deallocate
                    // or mach_msg_destroy.
                    od.address = regions().add(std::move(bytes));
                }
                od.flags = mach_msg_ool_descriptor_t::makeFlags(false, od.copy());
                std::memcpy(dp, &od, sizeof od);
            }
        }
    }
    // The trailer, from the kernel's view of the sender (the start time checked above).
    mach_msg_audit_trailer_t tr{};
    tr.msgh_trailer_type = MACH_MSG_TRAILER_FORMAT_0;
    tr.msgh_trailer_size = trailerSize(option);
    tr.msgh_seqno = in.seqno;
    if (in.haveCred) {
        tr.msgh_sender.val[0] = in.cred.uid;
        tr.msgh_sender.val[1] = in.cred.gid;
        tr.msgh_audit = auditTokenOfSender(in.cred.uid, in.cred.gid, in.cred.pid, senderStart);
    }
    std::memcpy(m + round_msg(uint32_t(in.message.size())), &tr, tr.msgh_trailer_size);
}

mach_msg_return_t receiveMessage(mach_msg_header_t* msg, mach_msg_option_t option, mach_msg_size_t rcvSize,
                                 mach_port_name_t rcvName, mach_msg_timeout_t timeoutMs) {
    std::shared_ptr<ReceiveRight> right;
    {
        Table& t = table();
        std::lock_guard lock(t.m);
        Entry* e = t.find(rcvName);
        if (!e || !e->receive) return MACH_RCV_INVALID_NAME;
        // A shared copy, so the table is not locked during a wait that may be long, and the port
        // object outlives a concurrent removal of its name.
        right = e->receive;
    }
    std::unique_ptr<Incoming> in;
    auto r = right->next(in, (option & MACH_RCV_TIMEOUT) != 0, timeoutMs);
    if (r) return r;
    // Message and trailer must both fit: a message of 40 bytes with a sequence-number trailer of
    // 12 needs 52.
    const mach_msg_size_t need = round_msg(mach_msg_size_t(in->message.size())) + trailerSize(option);
    if (need > rcvSize || rcvSize < sizeof(mach_msg_header_t)) {
        if (rcvSize >= sizeof(mach_msg_header_t)) {
            // Tell the caller what it would take.
            std::memcpy(msg, in->message.data(), sizeof(mach_msg_header_t));
            msg->msgh_size = need;
            msg->msgh_remote_port = 0;
            msg->msgh_local_port = rcvName;
        }
        // With MACH_RCV_LARGE the message waits for a larger buffer. Without it the message is
        // lost here, and its descriptors are closed along with it.
        if (option & MACH_RCV_LARGE) right->putBack(std::move(in));
        return MACH_RCV_TOO_LARGE;
    }
    install(*in, rcvName, msg, option);
    return MACH_MSG_SUCCESS;
}

// One thread's reply port, destroyed when the thread ends. After a reset the generation differs
// and the name is left alone, since it could by then belong to another port.
struct ReplyPortSlot {
    mach_port_t name = MACH_PORT_NULL;
    uint64_t generation = 0;
    ~ReplyPortSlot() {
        if (name && generation == table().generation.load())
            mach_port_mod_refs(mach_task_self(), name, MACH_PORT_RIGHT_RECEIVE, -1);
    }
};
thread_local ReplyPortSlot tlsReply;

kern_return_t makeServicePort(const char* name, mach_port_t* out) {
    if (!name || !out) return KERN_INVALID_ARGUMENT;
    *out = MACH_PORT_NULL;
    int fd = launch::listenOnService(launch::ServiceKind::Mach, name);
    if (fd < 0) return errno == EADDRINUSE ? BOOTSTRAP_SERVICE_ACTIVE : KERN_FAILURE;
    auto right = std::make_shared<ReceiveRight>();
    if (!right->ok()) {
        ::close(fd);
        return KERN_RESOURCE_SHORTAGE;
    }
    const int start = launch::checkInStartMessageSocket(name);
    // The start message is read before the listener joins, so it is queued ahead of the clients
    // that setListener may take from the backlog.
    if (start >= 0) right->addStartMessage(start);
    right->setListener(fd, start >= 0);
    Table& t = table();
    // The name is created when the port is complete, so no other thread can find it half set up.
    std::lock_guard lock(t.m);
    mach_port_name_t n = t.newNameLocked();
    t.names[n].receive = std::move(right);
    *out = n;
    return KERN_SUCCESS;
}

}  // namespace

bool deliverDatagramForTesting(mach_port_t port, std::span<const uint8_t> datagram, std::vector<int> fds,
                               bool sendOnce) {
    std::shared_ptr<ReceiveRight> right;
    {
        Table& t = table();
        std::lock_guard lock(t.m);
        if (Entry* e = t.find(port); e && e->receive) right = e->receive;
    }
    if (!right) {
        // The descriptors belong to this function whatever the outcome, so they are closed here
        // when there is no port to take them.
        for (int& fd : fds) closeFd(fd);
        return false;
    }
    return right->deliver(datagram, std::move(fds), sendOnce);
}

// ---- public API --------------------------------------------------------------------------------

const mach_port_t bootstrap_port = 0x0b007;

task_t mach_task_self() { return 0x0103u; }

kern_return_t mach_port_allocate(ipc_space_t, mach_port_right_t right, mach_port_name_t* name) {
    if (!name) return KERN_INVALID_ARGUMENT;
    if (right != MACH_PORT_RIGHT_RECEIVE && right != MACH_PORT_RIGHT_DEAD_NAME) return KERN_INVALID_VALUE;
    Table& t = table();
    std::lock_guard lock(t.m);
    mach_port_name_t n = t.newNameLocked();
    Entry& e = t.names[n];
    if (right == MACH_PORT_RIGHT_DEAD_NAME) {
        e.dead = true;
        e.deadRefs = 1;
    } else {
        auto r = std::make_shared<ReceiveRight>();
        // The entry was added first, so a failure has to take it out again or an empty name would
        // stay in the table.
        if (!r->ok()) {
            t.names.erase(n);
            return KERN_RESOURCE_SHORTAGE;
        }
        e.receive = std::move(r);
    }
    *name = n;
    return KERN_SUCCESS;
}

kern_return_t mach_port_insert_right(ipc_space_t, mach_port_name_t name, mach_port_t right,
                                     mach_msg_type_name_t disposition) {
    if (name != right) return KERN_INVALID_VALUE;  // one name per port in this table
    Table& t = table();
    std::lock_guard lock(t.m);
    Entry* e = t.find(name);
    if (!e) return KERN_INVALID_NAME;
    switch (disposition) {
        case MACH_MSG_TYPE_MAKE_SEND:
            if (!e->receive) return KERN_INVALID_RIGHT;
            if (!e->send) {
                // The first send right makes the connection; later ones only add a reference to
                // the same descriptor.
                int fd = e->receive->makeSendEnd(false);
                if (fd < 0) return KERN_RESOURCE_SHORTAGE;
                e->send = std::make_shared<SendRight>(fd, false);
            }
            ++e->sendRefs;
            return KERN_SUCCESS;
        case MACH_MSG_TYPE_COPY_SEND:
            if (!e->send || e->send->sendOnce) return KERN_INVALID_RIGHT;
            ++e->sendRefs;
            return KERN_SUCCESS;
        case MACH_MSG_TYPE_MOVE_SEND:
            // Source and target are the same name, so a move changes neither the right nor its
            // count.
            if (!e->send || e->send->sendOnce) return KERN_INVALID_RIGHT;
            return KERN_SUCCESS;
        default:
            return KERN_INVALID_VALUE;
    }
}

kern_return_t mach_port_deallocate(ipc_space_t, mach_port_name_t name) {
    if (!MACH_PORT_VALID(name)) return KERN_SUCCESS;
    Table& t = table();
    std::lock_guard lock(t.m);
    Entry* e = t.find(name);
    if (!e) return KERN_INVALID_NAME;
    if (e->send) {
        // A send right goes with its last reference, a send-once right at once. A receive right
        // under the same name is not touched and keeps the entry alive.
        if (e->send->sendOnce || --e->sendRefs == 0) {
            e->send.reset();
            e->sendRefs = 0;
        }
    } else if (e->dead) {
        if (--e->deadRefs == 0) e->dead = false;
    } else {
        return KERN_INVALID_RIGHT;
    }
    t.eraseIfEmptyLocked(name);
    return KERN_SUCCESS;
}

kern_return_t mach_port_mod_refs(ipc_space_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_delta_t delta) {
    if (!MACH_PORT_VALID(name)) return KERN_INVALID_NAME;
    Table& t = table();
    // Keeps the port past the locked block, so that destroy closes its connections and wakes its
    // receiver without the table lock held.
    std::shared_ptr<ReceiveRight> doomed;
    {
        std::lock_guard lock(t.m);
        Entry* e = t.find(name);
        if (!e) return KERN_INVALID_NAME;
        switch (right) {
            case MACH_PORT_RIGHT_RECEIVE:
                if (!e->receive) return KERN_INVALID_RIGHT;
                if (delta == 0) return KERN_SUCCESS;
                if (delta != -1) return KERN_INVALID_VALUE;
                doomed = std::move(e->receive);
                // A send right to our own port dies with it.
                if (e->send) t.markDeadLocked(*e);
                break;
            case MACH_PORT_RIGHT_SEND:
                if (!e->send || e->send->sendOnce) return KERN_INVALID_RIGHT;
                // Taking away more references than there are is refused before anything changes:
                // with two references, -3 fails and -2 releases the right.
                if (delta < 0 && uint32_t(-delta) > e->sendRefs) return KERN_INVALID_VALUE;
                e->sendRefs = uint32_t(int64_t(e->sendRefs) + delta);
                if (e->sendRefs == 0) e->send.reset();
                break;
            case MACH_PORT_RIGHT_SEND_ONCE:
                if (!e->send || !e->send->sendOnce) return KERN_INVALID_RIGHT;
                if (delta == 0) return KERN_SUCCESS;
                if (delta != -1) return KERN_INVALID_VALUE;
                e->send.reset();
                e->sendRefs = 0;
                break;
            case MACH_PORT_RIGHT_DEAD_NAME:
                if (!e->dead) return KERN_INVALID_RIGHT;
                if (delta < 0 && uint32_t(-delta) > e->deadRefs) return KERN_INVALID_VALUE;
                e->deadRefs = uint32_t(int64_t(e->deadRefs) + delta);
                if (e->deadRefs == 0) e->dead = false;
                break;
            default:
                return KERN_INVALID_VALUE;
        }
        t.eraseIfEmptyLocked(name);
    }
    if (doomed) doomed->destroy();
    (void)task;
    return KERN_SUCCESS;
}

kern_return_t mach_port_destroy(ipc_space_t task, mach_port_name_t name) {
    Table& t = table();
    std::shared_ptr<ReceiveRight> doomed;
    {
        std::lock_guard lock(t.m);
        auto it = t.names.find(name);
        if (it == t.names.end()) return KERN_INVALID_NAME;
        // Everything under the name goes, whatever the counts; only the receive right needs more
        // work, which is done after the lock is released.
        doomed = std::move(it->second.receive);
        t.names.erase(it);
    }
    if (doomed) doomed->destroy();
    (void)task;
    return KERN_SUCCESS;
}

kern_return_t mach_port_type(ipc_space_t, mach_port_name_t name, mach_port_type_t* type) {
    if (!type) return KERN_INVALID_ARGUMENT;
    Table& t = table();
    std::lock_guard lock(t.m);
    Entry* e = t.find(name);
    if (!e) return KERN_INVALID_NAME;
    // Only a right to another port can die under us; our own send right shares our fate.
    if (e->send && !e->receive && peerGone(e->send->fd)) t.markDeadLocked(*e);
    // Worked out after the check above, so a right whose receiver has just gone is already
    // reported as a dead name.
    mach_port_type_t ty = 0;
    if (e->receive) ty |= MACH_PORT_TYPE_RECEIVE;
    if (e->send) ty |= e->send->sendOnce ? MACH_PORT_TYPE_SEND_ONCE : MACH_PORT_TYPE_SEND;
    if (e->dead) ty |= MACH_PORT_TYPE_DEAD_NAME;
    *type = ty;
    return KERN_SUCCESS;
}

kern_return_t mach_port_get_refs(ipc_space_t, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_urefs_t* refs) {
    if (!refs) return KERN_INVALID_ARGUMENT;
    Table& t = table();
    std::lock_guard lock(t.m);
    Entry* e = t.find(name);
    if (!e) return KERN_INVALID_NAME;
    switch (right) {
        case MACH_PORT_RIGHT_RECEIVE: *refs = e->receive ? 1 : 0; break;
        case MACH_PORT_RIGHT_SEND: *refs = e->send && !e->send->sendOnce ? e->sendRefs : 0; break;
        case MACH_PORT_RIGHT_SEND_ONCE: *refs = e->send && e->send->sendOnce ? 1 : 0; break;
        case MACH_PORT_RIGHT_DEAD_NAME: *refs = e->dead ? e->deadRefs : 0; break;
        default: return KERN_INVALID_VALUE;
    }
    return KERN_SUCCESS;
}

kern_return_t mach_port_set_attributes(ipc_space_t, mach_port_name_t name, mach_port_flavor_t flavor,
                                       mach_port_info_t info, mach_msg_type_number_t count) {
    if (flavor != MACH_PORT_LIMITS_INFO) return KERN_INVALID_ARGUMENT;
    if (!info || count < MACH_PORT_LIMITS_INFO_COUNT) return KERN_FAILURE;
    mach_port_limits_t limits;
    std::memcpy(&limits, info, sizeof limits);
    // Refused here rather than cut down; makeSendEnd still raises a limit of 0 to 1.
    if (limits.mpl_qlimit > MACH_PORT_QLIMIT_MAX) return KERN_INVALID_VALUE;
    Table& t = table();
    std::lock_guard lock(t.m);
    Entry* e = t.find(name);
    if (!e) return KERN_INVALID_NAME;
    if (!e->receive) return KERN_INVALID_RIGHT;
    e->receive->setQueueLimit(limits.mpl_qlimit);
    return KERN_SUCCESS;
}

mach_msg_return_t mach_msg(mach_msg_header_t* msg, mach_msg_option_t option, mach_msg_size_t send_size,
                           mach_msg_size_t rcv_size, mach_port_name_t rcv_name, mach_msg_timeout_t timeout,
                           mach_port_name_t) {
    if (!msg) return (option & MACH_SEND_MSG) ? MACH_SEND_INVALID_DATA : MACH_RCV_INVALID_DATA;
    if (option & MACH_SEND_MSG) {
        // A failed send returns before the receive step, so a caller does not wait for a reply to
        // a request that was not sent. When both steps run they share the buffer, and the reply
        // overwrites the request.
        if (auto r = sendMessage(msg, send_size, (option & MACH_SEND_TIMEOUT) != 0, timeout)) return r;
    }
    if (option & MACH_RCV_MSG) return receiveMessage(msg, option, rcv_size, rcv_name, timeout);
    return MACH_MSG_SUCCESS;
}

void mach_msg_destroy(mach_msg_header_t* msg) {
    if (!msg) return;
    const mach_msg_type_name_t remote = MACH_MSGH_BITS_REMOTE(msg->msgh_bits);
    if (MACH_PORT_VALID(msg->msgh_remote_port) &&
        (remote == MACH_MSG_TYPE_PORT_SEND || remote == MACH_MSG_TYPE_PORT_SEND_ONCE))
        mach_port_deallocate(mach_task_self(), msg->msgh_remote_port);
    // 28 bytes are the header and the descriptor count; a shorter message cannot contain
    // descriptors.
    if (!(msg->msgh_bits & MACH_MSGH_BITS_COMPLEX) || msg->msgh_size < sizeof(mach_msg_header_t) + 4) return;
    mach_msg_body_t body;
    std::memcpy(&body, reinterpret_cast<uint8_t*>(msg) + sizeof(mach_msg_header_t), sizeof body);
    // The count is limited by msgh_size: at 64 bytes there is room for (64 - 28) / 12 = 3, however
    // many the body claims.
    uint32_t count = std::min<uint32_t>(body.msgh_descriptor_count, (msg->msgh_size - 28) / 12);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* dp = reinterpret_cast<uint8_t*>(msg) + 28 + i * 12;
        mach_msg_type_descriptor_t td;
        std::memcpy(&td, dp, sizeof td);
        if (td.type() == MACH_MSG_PORT_DESCRIPTOR) {
            mach_msg_port_descriptor_t pd;
            std::memcpy(&pd, dp, sizeof pd);
            // Only moved (or received) rights are the message's own; copies and makes are not.
            const auto d = pd.disposition();
            if (MACH_PORT_VALID(pd.name) && (d == MACH_MSG_TYPE_MOVE_SEND || d == MACH_MSG_TYPE_MOVE_SEND_ONCE))
                mach_port_deallocate(mach_task_self(), pd.name);
        } else if (td.type() == MACH_MSG_OOL_DESCRIPTOR || td.type() == MACH_MSG_OOL_VOLATILE_DESCRIPTOR) {
            mach_msg_ool_descriptor_t od;
            std::memcpy(&od, dp, sizeof od);
            if (od.address) vm_deallocate(mach_task_self(), od.address, od.size);
        }
    }
}

mach_port_t mig_get_reply_port() {
    auto gen = table().generation.load();
    // The port is made at the thread's first call and then reused. A changed generation means the
    // table was emptied, so the old name is forgotten without being freed.
    if (tlsReply.name == MACH_PORT_NULL || tlsReply.generation != gen) {
        tlsReply.name = MACH_PORT_NULL;
        if (mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &tlsReply.name) != KERN_SUCCESS)
            return MACH_PORT_NULL;
        tlsReply.generation = gen;
    }
    return tlsReply.name;
}

void mig_dealloc_reply_port(mach_port_t reply_port) {
    // Acts only on this thread's own reply port; a different name is ignored.
    if (reply_port == tlsReply.name && tlsReply.name != MACH_PORT_NULL) {
        if (tlsReply.generation == table().generation.load())
            mach_port_mod_refs(mach_task_self(), tlsReply.name, MACH_PORT_RIGHT_RECEIVE, -1);
        tlsReply.name = MACH_PORT_NULL;
    }
}

// Nothing to return: the port stays in the thread's slot for the next request.
void mig_put_reply_port(mach_port_t) {}

kern_return_t vm_allocate(task_t, vm_address_t* address, vm_size_t size, int) {
    if (!address) return KERN_INVALID_ARGUMENT;
    // The same limit as for attachments, so that a region made here is not too large to send on
    // its own. The new bytes are zero.
    if (size > kMaxAttachment) return KERN_RESOURCE_SHORTAGE;
    *address = regions().add(std::vector<uint8_t>(size));
    return KERN_SUCCESS;
}

kern_return_t vm_deallocate(task_t, vm_address_t address, vm_size_t) {
    if (address == 0) return KERN_SUCCESS;
    auto& rg = regions();
    std::lock_guard lock(rg.m);
    // Removes the whole region whatever size is given. Only the address where it starts is known,
    // so an address inside it is an error.
    return rg.map.erase(address) ? KERN_SUCCESS : KERN_INVALID_ADDRESS;
}

vm_address_t vmAllocateCopy(const void* data, size_t size) {
    // No region for no bytes: 0 is returned, which vm_deallocate accepts as nothing to free.
    if (size == 0) return 0;
    auto* p = static_cast<const uint8_t*>(data);
    return regions().add(std::vector<uint8_t>(p, p + size));
}

uint8_t* vmPointer(vm_address_t address) {
    auto& rg = regions();
    std::lock_guard lock(rg.m);
    auto it = rg.map.find(address);
    // The pointer stays good until the region is freed, which a successful send with the
    // deallocate flag does too.
    return it == rg.map.end() ? nullptr : it->second.data();
}

size_t vmSize(vm_address_t address) {
    auto& rg = regions();
    std::lock_guard lock(rg.m);
    auto it = rg.map.find(address);
    return it == rg.map.end() ? 0 : it->second.size();
}

kern_return_t bootstrap_check_in(mach_port_t, const char* service_name, mach_port_t* service_port) {
    return makeServicePort(service_name, service_port);
}

kern_return_t bootstrap_register(mach_port_t, const char* service_name, mach_port_t* service_port) {
    return makeServicePort(service_name, service_port);
}

kern_return_t bootstrap_look_up(mach_port_t, const char* service_name, mach_port_t* service_port) {
    if (!service_name || !service_port) return KERN_INVALID_ARGUMENT;
    *service_port = MACH_PORT_NULL;
    std::string address = launch::serviceAddress(launch::ServiceKind::Mach, service_name);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // An address that fills sun_path completely is allowed, because connect receives the exact
    // length below and needs no terminating zero.
    if (address.size() > sizeof sa.sun_path) return BOOTSTRAP_UNKNOWN_SERVICE;
    std::memcpy(sa.sun_path, address.data(), address.size());
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return KERN_RESOURCE_SHORTAGE;
    socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + address.size());
    int r;
    do {
        r = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), len);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        ::close(fd);
        return BOOTSTRAP_UNKNOWN_SERVICE;
    }
    Table& t = table();
    // Connecting comes first, without the lock, as it can block when the service's backlog is
    // full.
    std::lock_guard lock(t.m);
    *service_port = t.addSendLocked(fd, false);
    return KERN_SUCCESS;
}

ReceiveDescriptor receiveDescriptor(mach_port_t name) {
    Table& t = table();
    std::lock_guard lock(t.m);
    Entry* e = t.find(name);
    if (!e || !e->receive) return {};
    // Returns the port together with its epoll descriptor, so the descriptor stays open for as
    // long as the caller keeps the owner.
    return {e->receive->descriptor(), e->receive};
}

// ---- dead-name watch ---------------------------------------------------------------------------

namespace {

// Watches one send right and calls the handler at most once. It holds the SendRight it was made
// for, so it can tell whether the name still means that right when the receiver goes. The source
// reaches this object through a weak pointer, so letting go of the object ends the watch.
class DeadNameSourceImpl final : public DeadNameSource, public std::enable_shared_from_this<DeadNameSourceImpl> {
public:
    DeadNameSourceImpl(mach_port_t name, std::shared_ptr<SendRight> right, std::function<void()> handler)
        : name_(name), right_(std::move(right)), handler_(std::move(handler)) {}

    void start(dispatch::QueuePtr queue) {
        // A descriptor of its own, so the source can go on polling and close it without touching
        // the right, whose descriptor may go away at another time.
        fd_ = ::dup(right_->fd);
        source_ = dispatch::ReadSource::create(fd_, std::move(queue));
        std::weak_ptr<DeadNameSourceImpl> weak = shared_from_this();
        source_->setHandler([weak] {
            if (auto self = weak.lock()) self->fired();
        });
        int fd = fd_;
        // Closed by the cancel handler and not in cancel(), so the number is not freed while the
        // source may still be using it.
        source_->setCancelHandler([fd] { ::close(fd); });
        source_->resume();
    }
    ~DeadNameSourceImpl() override { cancel(); }

    void cancel() override {
        std::lock_guard lock(m_);
        if (source_) {
            source_->cancel();
            source_.reset();
        }
        handler_ = nullptr;
    }
    mach_port_t name() const override { return name_; }

private:
    void fired() {
        std::function<void()> h;
        {
            std::lock_guard lock(m_);
            // No source means that cancel() came first; the handler must not run then.
            if (!source_) return;
            source_->cancel();
            source_.reset();
            // Taken out under the lock but called after it is released, so the handler may call
            // cancel() on this object without blocking itself.
            h = std::move(handler_);
        }
        {
            Table& t = table();
            std::lock_guard lock(t.m);
            // The name becomes dead before the handler runs, so a handler that asks for its type
            // sees a dead name.
            if (Entry* e = t.find(name_); e && e->send == right_) t.markDeadLocked(*e);
        }
        right_.reset();
        if (h) h();
    }

    const mach_port_t name_;
    std::shared_ptr<SendRight> right_;
    std::function<void()> handler_;
    std::mutex m_;
    int fd_ = -1;
    std::shared_ptr<dispatch::ReadSource> source_;
};

}  // namespace

std::shared_ptr<DeadNameSource> DeadNameSource::create(mach_port_t name, dispatch::QueuePtr queue,
                                                       std::function<void()> handler) {
    std::shared_ptr<SendRight> right;
    {
        Table& t = table();
        std::lock_guard lock(t.m);
        Entry* e = t.find(name);
        if (!e || (!e->send && !e->dead)) return nullptr;
        right = e->send;
    }
    if (!right) {
        // Already dead: tell at once, on the queue.
        queue->async([h = std::move(handler)] {
            if (h) h();
        });
        // An object without a source: cancel() on it has nothing to stop, and the call already
        // queued still runs.
        return std::make_shared<DeadNameSourceImpl>(name, nullptr, nullptr);
    }
    auto s = std::make_shared<DeadNameSourceImpl>(name, std::move(right), std::move(handler));
    s->start(std::move(queue));
    return s;
}

void resetForTests() {
    Table& t = table();
    // Ports are collected under the lock and destroyed after it is released, as in
    // mach_port_destroy.
    std::vector<std::shared_ptr<ReceiveRight>> doomed;
    {
        std::lock_guard lock(t.m);
        for (auto& [n, e] : t.names)
            if (e.receive) doomed.push_back(e.receive);
        t.names.clear();
        // Raised while the table is still locked and just emptied, so reply ports kept by threads
        // are recognised as old.
        t.generation.fetch_add(1);
    }
    for (auto& r : doomed) r->destroy();
    doomed.clear();
    auto& rg = regions();
    std::lock_guard lock(rg.m);
    rg.map.clear();
}

}  // namespace kestros::mach
