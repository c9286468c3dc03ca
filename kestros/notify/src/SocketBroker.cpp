#include "kestros/notify/SocketBroker.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "kestros/dispatch/Scheduler.h"
#include "kestros/log/Log.h"
#include "kestros/notify/DirectDelivery.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "BrokerDatagram.h"

// Older C library headers lack the kernel's pid descriptor options (Linux 6.5).
#ifndef SO_PASSPIDFD
#define SO_PASSPIDFD 76
#endif
#ifndef SCM_PIDFD
#define SCM_PIDFD 0x04
#endif

namespace kestros::notify {

namespace {

// A broker that does not answer within this is taken as gone.
constexpr auto kReplyTimeout = std::chrono::seconds(5);

Error brokerError(BrokerError code, std::string description) {
    return Error(kBrokerErrorDomain, int64_t(code), std::move(description));
}

Error unavailable(std::string why) { return brokerError(BrokerError::Unavailable, "notification broker: " + why); }

// A lost broker is looked for again after this pause, doubling up to the longest: a launcher
// started again is found within a second without a busy loop meanwhile.
constexpr auto kFirstReconnectPause = std::chrono::milliseconds(50);
constexpr auto kLongestReconnectPause = std::chrono::milliseconds(1000);

// A connected socket, or -1 with errno set.
int connectSocket(const std::string& address) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (address.empty() || address.size() > sizeof(sa.sun_path)) {
        errno = EINVAL;
        return -1;
    }
    std::copy(address.begin(), address.end(), sa.sun_path);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + address.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Whether the broker at the other end of a connection runs in this process (the launcher's own
// client): its loss is then this process closing it, not a launcher that went away.
bool servedByThisProcess(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.pid == ::getpid();
}

// One datagram and the descriptors and sender that came with it (the descriptors are the
// caller's); the datagram's full length is returned (MSG_TRUNC). flags: added to recvmsg's.
// senderPidfd: the sender's pid descriptor (the caller's to close; -1 when none came).
ssize_t receiveDatagram(int fd, std::span<uint8_t> buf, std::vector<int>& fds, int32_t* sender = nullptr,
                        int flags = 0, int* senderPidfd = nullptr) {
    if (senderPidfd) *senderPidfd = -1;
    iovec iov{buf.data(), buf.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * (kMaxDirectObservers + 2)) + CMSG_SPACE(sizeof(ucred)) +
                                  CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd, &msg, MSG_TRUNC | MSG_CMSG_CLOEXEC | flags);
    if (n < 0) return n;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET) continue;
        if (c->cmsg_type == SCM_RIGHTS) {
            size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int f;
                std::memcpy(&f, CMSG_DATA(c) + i * sizeof(int), sizeof f);
                fds.push_back(f);
            }
        } else if (c->cmsg_type == SCM_CREDENTIALS && sender && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred cred;
            std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
            *sender = int32_t(cred.pid);
        } else if (c->cmsg_type == SCM_PIDFD && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int f;
            std::memcpy(&f, CMSG_DATA(c), sizeof f);
            if (senderPidfd && *senderPidfd < 0) *senderPidfd = f;
            else ::close(f);
        }
    }
    return n;
}

void closeAll(std::vector<int>& fds) {
    for (int f : fds) ::close(f);
    fds.clear();
}

constexpr size_t kTableBytes = kVersionSlots * sizeof(uint64_t);
// A poster keeps the observers of at most this many names; past it it starts again.
constexpr size_t kMaxRoutes = 4096;
// How long a post waits for room in the socket of an observer that is busy for a moment.
constexpr int kFullObserverWaitMs = 100;

thread_local bool tHandingOn = false;

struct HandingOn {
    explicit HandingOn(bool on) : previous(tHandingOn) { tHandingOn = on; }
    ~HandingOn() { tHandingOn = previous; }
    bool previous;
};

}  // namespace

bool detail::handingOnFromBroker() { return tHandingOn; }

namespace {
constexpr uint8_t kCompactMagic[3] = {0, 'K', 'N'};
}

size_t CompactDatagram::encode(Op op, uint64_t number, std::string_view name, std::span<uint8_t> out) {
    size_t size = kHeader + name.size();
    if (size > out.size() || size > kMaxBrokerDatagram) return 0;
    std::memcpy(out.data(), kCompactMagic, 3);
    out[3] = uint8_t(op);
    for (int i = 0; i < 8; ++i) out[4 + i] = uint8_t(number >> (8 * i));
    if (!name.empty()) std::memcpy(out.data() + kHeader, name.data(), name.size());
    return size;
}

std::optional<CompactDatagram> CompactDatagram::decode(std::span<const uint8_t> bytes) {
    if (bytes.size() < kHeader || std::memcmp(bytes.data(), kCompactMagic, 3) != 0) return std::nullopt;
    CompactDatagram d{Op(bytes[3]), 0, {}};
    for (int i = 0; i < 8; ++i) d.number |= uint64_t(bytes[4 + i]) << (8 * i);
    d.name = std::string_view(reinterpret_cast<const char*>(bytes.data() + kHeader), bytes.size() - kHeader);
    switch (d.op) {
    case Op::Post: return d.name.empty() ? std::nullopt : std::optional(d);
    case Op::Posted: {
        const size_t n = d.name.size();
        return n == 0 || n == kPosterBytes || n == kPosterBytes + kPosterStartTimeBytes ? std::optional(d) : std::nullopt;
    }
    case Op::Replied: return d.name.empty() ? std::optional(d) : std::nullopt;
    }
    return std::nullopt;
}

size_t CompactDatagram::encodePosted(uint64_t registration, int32_t poster, std::span<uint8_t> out) {
    return encodePosted(registration, poster, 0, out);
}

size_t CompactDatagram::encodePosted(uint64_t registration, int32_t poster, uint64_t posterStartTime,
                                     std::span<uint8_t> out) {
    if (poster == 0) return encode(Op::Posted, registration, {}, out);
    char who[kPosterBytes + kPosterStartTimeBytes];
    for (size_t i = 0; i < kPosterBytes; ++i) who[i] = char(uint32_t(poster) >> (8 * i));
    for (size_t i = 0; i < kPosterStartTimeBytes; ++i) who[kPosterBytes + i] = char(posterStartTime >> (8 * i));
    const size_t size = posterStartTime ? sizeof who : kPosterBytes;
    return encode(Op::Posted, registration, std::string_view(who, size), out);
}

int32_t CompactDatagram::poster() const {
    if (op != Op::Posted || (name.size() != kPosterBytes && name.size() != kPosterBytes + kPosterStartTimeBytes))
        return 0;
    uint32_t v = 0;
    for (size_t i = 0; i < kPosterBytes; ++i) v |= uint32_t(uint8_t(name[i])) << (8 * i);
    return int32_t(v);
}

uint64_t CompactDatagram::posterStartTime() const {
    if (op != Op::Posted || name.size() != kPosterBytes + kPosterStartTimeBytes || poster() <= 0) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < kPosterStartTimeBytes; ++i) v |= uint64_t(uint8_t(name[kPosterBytes + i])) << (8 * i);
    return v;
}

std::string systemBrokerAddress() {
    std::string a(1, '\0');
    return a + "k." + root::rootId() + ".notifyd";
}

struct SocketBroker::Impl : std::enable_shared_from_this<SocketBroker::Impl> {
    struct Registration {
        std::string name;
        std::shared_ptr<PostCallback> callback;
        RegistrationId remote = 0;  // the broker's id on the current connection; 0: none yet
    };

    std::string address;
    // The current connection. Changed only by the reader thread, with sendMutex held; everyone
    // else uses it with sendMutex held.
    int fd = -1;
    std::thread reader;
    std::atomic<bool> open{true};
    std::atomic<bool> closing{false};
    bool reconnects = false;

    // Serialises sends and the change of connection, so that a request goes out on the
    // connection whose ids and generation it was prepared with. Taken before `mutex`.
    std::mutex sendMutex;
    std::mutex mutex;
    std::condition_variable replied;  // replies, the connection's loss or change, closing
    uint64_t generation = 0;          // of the connection, counted at each reconnection
    uint64_t nextSeq = 1;
    std::map<uint64_t, std::optional<plist::Value>> pending;
    // What this process holds, kept across connections and given to the broker again when it is
    // back: registrations by their id on this side, which callers keep, and the last state this
    // process set for each name.
    std::unordered_map<RegistrationId, Registration> registrations;
    std::unordered_multimap<std::string, RegistrationId> byName;  // for direct posts
    std::unordered_map<RegistrationId, RegistrationId> byRemote;
    RegistrationId nextLocal = 1;
    std::map<std::string, uint64_t> heldStates;
    // Register requests in flight, by sequence number: the reader files the broker's id when the
    // reply comes, before it reads the next datagram (which may be a post).
    std::map<uint64_t, RegistrationId> registering;
    // Descriptors that came with a reply, for its caller.
    std::map<uint64_t, std::vector<int>> pendingFds;

    // ---- direct delivery (see DirectDelivery.h) ----
    // The broker's version table of one connection; kept mapped until the end, since a poster
    // may still read the one it looked at.
    struct Table {
        const uint64_t* slots;
    };
    std::vector<std::unique_ptr<Table>> tables;  // with mutex held
    std::atomic<const Table*> table{nullptr};     // null: post through the broker
    // This process's delivery socket, read by the delivery thread; replaced ones wait in retired
    // until that thread is off them. With mutex held.
    int deliveryFd = -1;
    std::vector<int> retired;
    std::thread deliverer;
    // Asked at the first registration or post, which wait for the broker anyway (connecting
    // does not).
    std::atomic<bool> deliveryAsked{false};
    void ensureDelivery() {
        if (!deliveryAsked.load(std::memory_order_relaxed) && !deliveryAsked.exchange(true)) setUpDelivery();
    }

    // The delivery socket of an observing process, shared by the names it observes.
    struct Peer {
        int fd;
        ino_t inode;
        std::atomic<bool> warned{false};
        Peer(int f, ino_t i) : fd(f), inode(i) {}
        ~Peer() { ::close(fd); }
    };
    struct Route {
        const Table* table;
        uint64_t version;
        bool direct;
        std::vector<std::shared_ptr<Peer>> peers;
    };
    std::mutex routeMutex;  // taken alone
    const Table* routesTable = nullptr;
    std::unordered_map<std::string, std::shared_ptr<const Route>> routes;
    std::map<uint64_t, std::weak_ptr<Peer>> peers;  // by the broker's key of the observer

    // Wakes the reader (reading or waiting to reconnect) and the delivery thread so that they
    // end.
    void close() {
        {
            std::lock_guard l(mutex);
            closing.store(true);
            if (deliveryFd >= 0) ::shutdown(deliveryFd, SHUT_RDWR);
            replied.notify_all();
        }
        std::lock_guard s(sendMutex);
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }

    ~Impl() {
        if (fd >= 0) ::close(fd);
        if (deliveryFd >= 0) ::close(deliveryFd);
        for (int f : retired) ::close(f);
        for (auto& [seq, fds] : pendingFds) closeAll(fds);
        for (auto& t : tables) ::munmap(const_cast<uint64_t*>(t->slots), kTableBytes);
    }

    void indexLocked(RegistrationId local, const std::string& name) { byName.emplace(name, local); }
    void unindexLocked(RegistrationId local, const std::string& name) {
        auto [b, e] = byName.equal_range(name);
        for (auto it = b; it != e; ++it)
            if (it->second == local) {
                byName.erase(it);
                return;
            }
    }

    // With sendMutex held.
    Status sendLocked(const plist::Value& request) {
        auto bytes = plist::encodeBinary(request);
        if (!bytes) return bytes.error();
        if (bytes->size() > kMaxBrokerDatagram)
            return brokerError(BrokerError::InvalidName, "request larger than " + std::to_string(kMaxBrokerDatagram) + " bytes");
        return sendBytesLocked(*bytes);
    }

    Status sendRequest(const plist::Value& request) {
        std::lock_guard s(sendMutex);
        return sendLocked(request);
    }

    // With sendMutex held.
    Status sendBytesLocked(std::span<const uint8_t> bytes) {
        for (;;) {
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n >= 0) return {};
            if (errno == EINTR) continue;
            return unavailable(std::string("send failed: ") + std::strerror(errno));
        }
    }

    bool onReader() const { return std::this_thread::get_id() == reader.get_id(); }

    // Sends a request without waiting for its answer: the broker handles one connection's
    // requests in order, so whatever is asked next sees its effect. Only for requests whose
    // answer carries nothing but success, from the reader thread, which cannot wait for itself.
    Status sendOneWay(plist::Dictionary request) {
        if (!open.load()) return unavailable("connection closed");
        request.set("seq", uint64_t(0));
        return sendRequest(request.freeze());
    }

    // How a call ended when it has no reply.
    enum class Ended { Replied, Lost, Failed };

    // Sends a request and waits for the reply with the same sequence number. `file` runs with
    // the locks held, before the request goes out, with its sequence number.
    Result<plist::Value> call(plist::Dictionary request, Ended* ended = nullptr,
                              const std::function<void(uint64_t)>& file = nullptr, std::vector<int>* fds = nullptr) {
        return callWith([&](uint64_t seq) {
            request.set("seq", seq);
            return sendLocked(request.freeze());
        }, ended, file, fds);
    }

    // call() with the request's bytes made by `send` (with sendMutex held) for its sequence
    // number.
    template <typename Send>
    Result<plist::Value> callWith(Send&& send, Ended* ended = nullptr,
                                  const std::function<void(uint64_t)>& file = nullptr,
                                  std::vector<int>* fds = nullptr) {
        if (ended) *ended = Ended::Failed;
        if (!open.load()) {
            if (ended) *ended = Ended::Lost;
            return unavailable("connection closed");
        }
        uint64_t seq, gen;
        {
            std::lock_guard s(sendMutex);
            {
                std::lock_guard l(mutex);
                seq = nextSeq++;
                gen = generation;
                pending.emplace(seq, std::nullopt);
                if (file) file(seq);
            }
            if (auto st = open.load() ? send(seq) : Status(unavailable("connection closed")); !st) {
                std::lock_guard l(mutex);
                pending.erase(seq);
                registering.erase(seq);
                if (ended && !open.load()) *ended = Ended::Lost;
                return st.error();
            }
        }
        // On the reader thread (a handler it runs) nobody else reads the reply: read it here.
        const bool here = onReader();
        if (here) readUntilReplied(seq);
        std::unique_lock l(mutex);
        bool got;
        if (here) {
            got = pending[seq].has_value();
        } else {
            // A broker in this process answers from queue work: a worker waiting counts as blocked.
            dispatch::BlockingScope blocking;
            got = replied.wait_for(l, kReplyTimeout, [&] {
                return pending[seq].has_value() || !open.load() || generation != gen || closing.load();
            });
        }
        auto reply = std::move(pending[seq]);
        pending.erase(seq);
        registering.erase(seq);
        if (auto f = pendingFds.find(seq); f != pendingFds.end()) {
            if (fds && reply) fds->swap(f->second);
            closeAll(f->second);
            pendingFds.erase(f);
        }
        if (!reply) {
            bool lost = got;  // woken without a reply: the connection went away
            if (ended && lost) *ended = Ended::Lost;
            return unavailable(lost ? "connection closed" : "no reply");
        }
        if (ended) *ended = Ended::Replied;
        if (reply->getBool("ok").value_or(false)) return std::move(*reply);
        int64_t code = reply->getInt("code").value_or(int64_t(BrokerError::Unavailable));
        return Error(kBrokerErrorDomain, code, reply->getString("message").value_or("refused"));
    }

    // One datagram from the broker: a push is delivered to its registration, a reply handed to
    // the call waiting for it. Anything else is dropped.
    void handleDatagram(std::span<const uint8_t> bytes, std::vector<int>&& fds = {}) {
        // Descriptors come only with the answers that carry them; anything else is not kept.
        struct Closer {
            std::vector<int>& fds;
            ~Closer() { closeAll(fds); }
        } closer{fds};
        if (auto c = CompactDatagram::decode(bytes)) return handleCompact(*c);
        auto v = plist::decodeBinary(bytes);
        if (!v || !v->isDictionary()) {
            KESTROS_LOG(log::kWarning, "notification broker: dropped a malformed datagram");
            return;
        }
        if (v->getString("op").value_or("") == "posted") {
            std::shared_ptr<PostCallback> cb;
            RegistrationId local = 0;
            {
                std::lock_guard l(mutex);
                auto r = byRemote.find(v->getUInt("id").value_or(0));
                if (r != byRemote.end()) {
                    auto it = registrations.find(r->second);
                    if (it != registrations.end()) {
                        local = it->first;
                        cb = it->second.callback;
                    }
                }
            }
            if (cb) {
                const plist::Value* payload = v->get("payload");
                detail::PostPayloadScope scope(payload && !payload->isNull() ? payload : nullptr);
                const auto pid = v->getInt("poster");
                const bool named = pid && *pid > 0 && *pid <= INT32_MAX;
                detail::PostPosterScope poster(named ? int32_t(*pid) : 0,
                                               named ? v->getUInt("posterStartTime").value_or(0) : 0);
                (*cb)(local);
            }
            return;
        }
        auto seq = v->getUInt("seq");
        if (!seq) return;
        std::optional<RegistrationId> orphan;  // registered by the broker, cancelled here meanwhile
        {
            std::lock_guard l(mutex);
            if (auto r = registering.find(*seq); r != registering.end()) {
                auto id = v->getUInt("id");
                if (v->getBool("ok").value_or(false) && id && *id != 0) {
                    auto it = registrations.find(r->second);
                    if (it == registrations.end()) {
                        orphan = *id;
                    } else {
                        if (it->second.remote) byRemote.erase(it->second.remote);
                        it->second.remote = *id;
                        byRemote[*id] = it->first;
                    }
                }
                registering.erase(r);
            }
            auto it = pending.find(*seq);
            if (it != pending.end() && !it->second) {
                it->second = std::move(*v);
                if (!fds.empty()) pendingFds[*seq].swap(fds);
                replied.notify_all();
            }
        }
        if (orphan) {
            plist::Dictionary req;
            req.set("op", "cancel").set("id", *orphan).set("seq", uint64_t(0));
            (void)sendRequest(req.freeze());
        }
    }

    // A compact "posted" or success reply; a compact request from the broker is dropped.
    void handleCompact(const CompactDatagram& c) {
        if (c.op == CompactDatagram::Op::Posted) {
            std::shared_ptr<PostCallback> cb;
            RegistrationId local = 0;
            {
                std::lock_guard l(mutex);
                auto r = byRemote.find(c.number);
                if (r != byRemote.end()) {
                    auto it = registrations.find(r->second);
                    if (it != registrations.end()) {
                        local = it->first;
                        cb = it->second.callback;
                    }
                }
            }
            if (cb) {
                detail::PostPayloadScope scope(nullptr);
                detail::PostPosterScope poster(c.poster(), c.posterStartTime());
                (*cb)(local);
            }
            return;
        }
        if (c.op != CompactDatagram::Op::Replied) {
            KESTROS_LOG(log::kWarning, "notification broker: dropped a compact datagram it does not take");
            return;
        }
        std::lock_guard l(mutex);
        auto it = pending.find(c.number);
        if (it == pending.end()) return;
        // A compact reply is a plain success; only a post is answered with one.
        plist::Dictionary ok;
        ok.set("seq", c.number).set("ok", true);
        it->second = std::move(ok).freeze();
        replied.notify_all();
    }

    // The reader thread's wait for the reply to its own call: what else comes meanwhile is handed
    // on as usual (queued, since this thread runs a handler), up to the reply's time-out.
    void readUntilReplied(uint64_t seq) {
        HandingOn nested(false);
        std::vector<uint8_t> buf(kMaxBrokerDatagram);
        auto until = std::chrono::steady_clock::now() + kReplyTimeout;
        for (;;) {
            {
                std::lock_guard l(mutex);
                if (pending[seq].has_value()) return;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            pollfd p{fd, POLLIN, 0};
            int r = ::poll(&p, 1, int(left.count()) + 1);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return;
            std::vector<int> fds;
            ssize_t n = receiveDatagram(fd, buf, fds, nullptr, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // The end is the read loop's to report, when this handler has returned.
            if (n <= 0) return;
            if (size_t(n) > buf.size()) {
                closeAll(fds);
                KESTROS_LOG(log::kWarning, "notification broker: dropped an oversized datagram");
                continue;
            }
            handleDatagram(std::span<const uint8_t>(buf.data(), size_t(n)), std::move(fds));
        }
    }

    // Reads the current connection until the broker closes it.
    void readUntilClosed(std::vector<uint8_t>& buf) {
        for (;;) {
            std::vector<int> fds;
            ssize_t n = receiveDatagram(fd, buf, fds);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                closeAll(fds);
                return;
            }
            if (size_t(n) > buf.size()) {
                closeAll(fds);
                KESTROS_LOG(log::kWarning, "notification broker: dropped an oversized datagram");
                continue;
            }
            HandingOn handing(true);
            handleDatagram(std::span<const uint8_t>(buf.data(), size_t(n)), std::move(fds));
        }
    }

    // The broker's ids die with the connection; what this side holds stays for the next one.
    void connectionLost() {
        std::lock_guard l(mutex);
        open.store(false);
        table.store(nullptr);
        for (auto& [id, r] : registrations) r.remote = 0;
        byRemote.clear();
        registering.clear();
        replied.notify_all();
    }

    // Connects again with a growing pause between attempts (the launcher is being started again),
    // then gives the broker this side's registrations and states. False when closing.
    bool reconnect() {
        auto pause = kFirstReconnectPause;
        for (;;) {
            {
                std::unique_lock l(mutex);
                if (replied.wait_for(l, pause, [&] { return closing.load(); })) return false;
            }
            pause = std::min(pause * 2, kLongestReconnectPause);
            int next = connectSocket(address);
            if (next < 0) continue;
            std::lock_guard s(sendMutex);
            if (closing.load()) {
                ::close(next);
                return false;
            }
            ::close(fd);
            fd = next;
            std::vector<std::pair<uint64_t, std::string>> again;
            std::map<std::string, uint64_t> states;
            {
                std::lock_guard l(mutex);
                ++generation;
                for (const auto& [local, r] : registrations) {
                    uint64_t seq = nextSeq++;
                    registering.emplace(seq, local);
                    again.emplace_back(seq, r.name);
                }
                states = heldStates;
                open.store(true);
                replied.notify_all();
            }
            // Registrations first: a state read back tells a watcher that they are in place too.
            for (const auto& [seq, name] : again) {
                plist::Dictionary req;
                req.set("op", "register").set("name", name).set("compact", true).set("seq", seq);
                (void)sendLocked(req.freeze());
            }
            // A state someone set since the broker came back is newer than what this side holds.
            for (const auto& [name, state] : states) {
                plist::Dictionary req;
                req.set("op", "restoreState").set("name", name).set("state", state).set("seq", uint64_t(0));
                (void)sendLocked(req.freeze());
            }
            KESTROS_LOG(log::kNotice,
                        "notify: reconnected to the launcher's notification broker; {} registration(s) and {} "
                        "state(s) given again",
                        again.size(), states.size());
            return true;
        }
    }

    void run() {
        std::vector<uint8_t> buf(kMaxBrokerDatagram);
        for (;;) {
            readUntilClosed(buf);
            connectionLost();
            if (closing.load() || !reconnects) return;
            // The lost connection is still open here: its peer's credentials tell who served it.
            if (servedByThisProcess(fd))
                KESTROS_LOG(log::kInfo, "notify: the notification broker this process served closed");
            else
                KESTROS_LOG(log::kWarning,
                            "notify: lost the launcher's notification broker; reconnecting (notifications and "
                            "states fail until it is back)");
            if (!reconnect()) return;
            if (deliveryAsked.load()) setUpDelivery();
        }
    }

    // ---- direct delivery ----------------------------------------------------------------------

    // Asks the broker for this process's delivery socket and the version table. Without them
    // (a broker that offers none) posts go through the broker.
    bool setUpDelivery() {
        plist::Dictionary req;
        req.set("op", "delivery");
        std::vector<int> fds;
        auto reply = call(std::move(req), nullptr, nullptr, &fds);
        if (!reply || fds.size() != 2) {
            closeAll(fds);
            KESTROS_LOG(log::kInfo, "notify: the broker offers no direct delivery; posts go through it");
            return false;
        }
        const int readEnd = fds[0], versions = fds[1];
        struct stat st{};
        void* p = MAP_FAILED;
        if (::fstat(versions, &st) == 0 && size_t(st.st_size) >= kTableBytes)
            p = ::mmap(nullptr, kTableBytes, PROT_READ, MAP_SHARED, versions, 0);
        ::close(versions);
        int one = 1;
        if (p == MAP_FAILED || ::setsockopt(readEnd, SOL_SOCKET, SO_PASSCRED, &one, sizeof one) != 0) {
            if (p != MAP_FAILED) ::munmap(p, kTableBytes);
            ::close(readEnd);
            KESTROS_LOG(log::kWarning, "notify: cannot use the broker's delivery socket ({}); posts go through it",
                        std::strerror(errno));
            return false;
        }
        // With each post its sender's pid descriptor, so that its start time read here is its own
        // (a kernel without it: read under the pid alone).
        (void)::setsockopt(readEnd, SOL_SOCKET, SO_PASSPIDFD, &one, sizeof one);
        const Table* t;
        {
            std::lock_guard l(mutex);
            if (closing.load()) {
                ::munmap(p, kTableBytes);
                ::close(readEnd);
                return false;
            }
            tables.push_back(std::make_unique<Table>(Table{static_cast<const uint64_t*>(p)}));
            t = tables.back().get();
            if (deliveryFd >= 0) {
                // The delivery thread drops it once it is off it.
                retired.push_back(deliveryFd);
                ::shutdown(deliveryFd, SHUT_RDWR);
            }
            deliveryFd = readEnd;
            replied.notify_all();
            if (!deliverer.joinable()) {
                deliverer = std::thread([self = shared_from_this()] {
                    pthread_setname_np(pthread_self(), "kestros.notifyc");
                    self->deliverLoop();
                });
            }
        }
        table.store(t);
        return true;
    }

    // The delivery thread: reads posts from other processes (and this one) and runs their
    // callbacks right here.
    void deliverLoop() {
        std::vector<uint8_t> buf(kMaxBrokerDatagram);
        bool failing = false;
        // Outside the loop: after a failed read the next turn waits for the descriptor to change
        // from the one that failed.
        int current = -1;
        for (;;) {
            {
                std::unique_lock l(mutex);
                closeAll(retired);
                if (failing) replied.wait(l, [&] { return closing.load() || deliveryFd != current; });
                if (closing.load()) return;
                current = deliveryFd;
                failing = false;
            }
            std::vector<int> fds;
            int32_t sender = 0;
            int senderPidfd = -1;
            ssize_t n = receiveDatagram(current, buf, fds, &sender, 0, &senderPidfd);
            // Nobody hands this process descriptors this way.
            closeAll(fds);
            // Read now, while the sender's descriptor tells whether the pid is still its own.
            const uint64_t senderStartTime = n > 0 ? detail::startTimeOfProcess(sender, senderPidfd) : 0;
            if (senderPidfd >= 0) ::close(senderPidfd);
            if (n < 0) {
                if (errno == EINTR) continue;
                KESTROS_LOG(log::kWarning, "notify: reading posts failed: {}", std::strerror(errno));
                failing = true;
                continue;
            }
            if (size_t(n) > buf.size()) {
                KESTROS_LOG(log::kWarning, "notify: dropped an oversized post from pid {}", sender);
                continue;
            }
            // An empty datagram, or the socket shut for replacement or closing: the top decides.
            if (n == 0) continue;
            handleDelivery(std::span<const uint8_t>(buf.data(), size_t(n)), sender, senderStartTime);
        }
    }

    // One datagram from a delivery socket: the post's callbacks in this process, each only while
    // its registration lasts.
    void handleDelivery(std::span<const uint8_t> bytes, int32_t sender, uint64_t senderStartTime = 0) {
        auto post = decodeDelivery(bytes);
        if (!post) {
            KESTROS_LOG(log::kWarning, "notify: dropped a malformed post from pid {}", sender);
            return;
        }
        std::vector<RegistrationId> ids;
        {
            std::lock_guard l(mutex);
            auto [b, e] = byName.equal_range(post->name);
            for (auto it = b; it != e; ++it) ids.push_back(it->second);
        }
        if (ids.empty()) return;
        // In the order they were made, as the broker tells its registrations.
        std::sort(ids.begin(), ids.end());
        HandingOn handing(true);
        detail::PostPayloadScope payload(post->payload.isNull() ? nullptr : &post->payload);
        detail::PostPosterScope poster(sender, senderStartTime);
        for (RegistrationId id : ids) {
            std::shared_ptr<PostCallback> cb;
            {
                std::lock_guard l(mutex);
                auto it = registrations.find(id);
                if (it == registrations.end()) continue;  // cancelled by an earlier callback
                cb = it->second.callback;
            }
            (*cb)(id);
        }
    }

    // The observers of a name as the broker last said, asked again when the name's version has
    // moved; null when posts go through the broker, an error when the broker did not answer.
    Result<std::shared_ptr<const Route>> routeFor(const std::string& name) {
        ensureDelivery();
        const Table* t = table.load();
        if (!t) return std::shared_ptr<const Route>();
        const size_t slot = versionSlot(name);
        {
            std::lock_guard l(routeMutex);
            auto it = routes.find(name);
            if (it != routes.end() && it->second->table == t &&
                it->second->version == __atomic_load_n(&t->slots[slot], __ATOMIC_ACQUIRE))
                return it->second;
        }
        plist::Dictionary req;
        req.set("op", "observers").set("name", name);
        std::vector<int> fds;
        auto reply = call(std::move(req), nullptr, nullptr, &fds);
        if (!reply && reply.error().is(kBrokerErrorDomain, int64_t(BrokerError::Unavailable))) return reply.error();
        auto keys = reply ? reply->get("observers") : nullptr;
        auto version = reply ? reply->getUInt("version") : std::nullopt;
        if (!reply || !keys || !keys->isArray() || keys->size() != fds.size() || !version || table.load() != t) {
            closeAll(fds);
            return std::shared_ptr<const Route>();
        }
        auto route = std::make_shared<Route>(Route{t, *version, reply->getBool("direct").value_or(false), {}});
        std::lock_guard l(routeMutex);
        if (routesTable != t || routes.size() >= kMaxRoutes) {
            routes.clear();
            if (routesTable != t) peers.clear();
            std::erase_if(peers, [](const auto& p) { return p.second.expired(); });
            routesTable = t;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            uint64_t key = keys->getUInt(i).value_or(0);
            struct stat st{};
            if (::fstat(fds[i], &st) != 0) {
                ::close(fds[i]);
                continue;
            }
            auto& known = peers[key];
            auto peer = known.lock();
            if (peer && peer->inode == st.st_ino) {
                ::close(fds[i]);
            } else {
                peer = std::make_shared<Peer>(fds[i], st.st_ino);
                known = peer;
            }
            route->peers.push_back(std::move(peer));
        }
        routes[name] = route;
        return std::shared_ptr<const Route>(std::move(route));
    }

    // One datagram to every observer of the route. An observer that has gone is skipped; one
    // that does not read loses the post, said once.
    void sendDirect(const Route& route, std::span<const uint8_t> bytes) {
        for (const auto& peer : route.peers) {
            for (int attempt = 0;; ++attempt) {
                if (::send(peer->fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) break;
                if (errno == EINTR) continue;
                if (errno == EAGAIN && attempt == 0) {
                    pollfd p{peer->fd, POLLOUT, 0};
                    int ready, pollErrno;
                    {
                        // A poster may be queue work: while it waits for room, queued work gets a worker.
                        dispatch::BlockingScope blocking;
                        ready = ::poll(&p, 1, kFullObserverWaitMs);
                        pollErrno = errno;
                    }
                    if (ready > 0) continue;
                    errno = pollErrno;  // what is said below is the socket's, not the scope's
                }
                if (errno != ECONNREFUSED && !peer->warned.exchange(true))
                    KESTROS_LOG(log::kWarning, "notify: a post to an observer was dropped: {}", std::strerror(errno));
                break;
            }
        }
    }

    // A post straight to its observers: nullopt when it goes through the broker instead.
    std::optional<Status> postDirect(const std::string& name, const plist::Value& payload) {
        auto route = routeFor(name);
        if (!route) return Status(route.error());
        if (!*route || !(*route)->direct) return std::nullopt;
        auto bytes = encodeDelivery(name, payload);
        if (!bytes) return Status(bytes.error());
        sendDirect(**route, *bytes);
        return Status();
    }
};

SocketBroker::SocketBroker(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

SocketBroker::~SocketBroker() {
    impl_->close();
    // Once closing, no delivery thread is started any more.
    std::thread deliverer;
    {
        std::lock_guard l(impl_->mutex);
        deliverer.swap(impl_->deliverer);
    }
    // Destroyed from a post callback: that thread ends by itself, holding what it uses.
    const auto self = std::this_thread::get_id();
    for (std::thread* t : {&deliverer, &impl_->reader}) {
        if (!t->joinable()) continue;
        if (t->get_id() == self) t->detach();
        else t->join();
    }
}

Result<std::shared_ptr<SocketBroker>> SocketBroker::connect(const std::string& address) {
    sockaddr_un sa{};
    if (address.empty() || address.size() > sizeof(sa.sun_path)) return unavailable("invalid address");
    int fd = connectSocket(address);
    if (fd < 0) return unavailable(std::string("connect: ") + std::strerror(errno));
    auto impl = std::make_shared<Impl>();
    impl->fd = fd;
    impl->address = address;
    impl->reconnects = true;
    impl->reader = std::thread([impl] {
        pthread_setname_np(pthread_self(), "kestros.notifyc");
        impl->run();
    });
    return std::make_shared<SocketBroker>(std::move(impl));
}

Result<Broker::RegistrationId> SocketBroker::registerName(const std::string& name, PostCallback onPost) {
    if (auto s = validateName(name); !s) return s.error();
    if (!onPost) return brokerError(BrokerError::InvalidRegistration, "registration without a callback");
    auto& d = *impl_;
    // Before the broker hears of it, so that posters reach this process directly at once.
    d.ensureDelivery();
    RegistrationId local = 0;
    auto file = [&](uint64_t seq) {
        local = d.nextLocal++;
        d.registrations.emplace(local, Impl::Registration{name, std::make_shared<PostCallback>(std::move(onPost)), 0});
        d.indexLocked(local, name);
        d.registering.emplace(seq, local);
    };
    plist::Dictionary req;
    req.set("op", "register").set("name", name).set("compact", true);
    Impl::Ended ended;
    auto reply = d.call(std::move(req), &ended, file);
    if (reply) return local;
    if (local == 0) {
        // Refused before anything was filed (the broker is away): held until it is back.
        std::lock_guard l(d.mutex);
        local = d.nextLocal++;
        d.registrations.emplace(local, Impl::Registration{name, std::make_shared<PostCallback>(std::move(onPost)), 0});
        d.indexLocked(local, name);
        return local;
    }
    // A registration the connection's loss interrupted is given to the broker when it is back.
    if (ended == Impl::Ended::Lost) return local;
    std::lock_guard l(d.mutex);
    if (auto it = d.registrations.find(local); it != d.registrations.end()) {
        if (it->second.remote) d.byRemote.erase(it->second.remote);
        d.unindexLocked(local, name);
        d.registrations.erase(it);
    }
    return reply.error();
}

Status SocketBroker::cancel(RegistrationId id) {
    auto& d = *impl_;
    // Under the send lock, so that the broker's id is the one of the connection the cancel goes
    // out on.
    std::lock_guard s(d.sendMutex);
    RegistrationId remote = 0;
    {
        std::lock_guard l(d.mutex);
        auto it = d.registrations.find(id);
        if (it == d.registrations.end())
            return brokerError(BrokerError::InvalidRegistration, "unknown notification registration");
        remote = it->second.remote;
        if (remote) d.byRemote.erase(remote);
        d.unindexLocked(id, it->second.name);
        d.registrations.erase(it);
    }
    if (!remote || !d.open.load()) return {};
    plist::Dictionary req;
    req.set("op", "cancel").set("id", uint64_t(remote)).set("seq", uint64_t(0));
    // No reply: the registration is gone on this side already, and a cancel may come from a post
    // callback on the reader thread.
    (void)d.sendLocked(req.freeze());
    return {};
}

Status SocketBroker::post(const std::string& name) {
    if (auto s = validateName(name); !s) return s;
    auto& d = *impl_;
    if (!d.open.load()) return unavailable("connection closed");
    if (auto direct = d.postDirect(name, plist::Value())) return *direct;
    uint8_t buf[CompactDatagram::kHeader + kMaxNameLength];
    auto send = [&](uint64_t seq) -> Status {
        size_t n = CompactDatagram::encode(CompactDatagram::Op::Post, seq, name, buf);
        if (n == 0) return brokerError(BrokerError::InvalidName, "name too long");
        return d.sendBytesLocked(std::span<const uint8_t>(buf, n));
    };
    if (d.onReader()) {
        // From a post callback: nobody reads the answer, so none is asked for (seq 0).
        if (!d.open.load()) return unavailable("connection closed");
        std::lock_guard s(d.sendMutex);
        return send(0);
    }
    auto reply = d.callWith(send);
    return reply ? Status() : Status(reply.error());
}

Status SocketBroker::postWithPayload(const std::string& name, const plist::Value& payload) {
    if (payload.isNull()) return post(name);
    if (auto s = validateName(name); !s) return s;
    if (!impl_->open.load()) return unavailable("connection closed");
    if (auto direct = impl_->postDirect(name, payload)) return *direct;
    plist::Dictionary req;
    req.set("op", "post").set("name", name).set("payload", payload);
    if (impl_->onReader()) return impl_->sendOneWay(std::move(req));
    auto reply = impl_->call(std::move(req));
    return reply ? Status() : Status(reply.error());
}

Result<uint64_t> SocketBroker::getState(const std::string& name) {
    if (auto s = validateName(name); !s) return s.error();
    plist::Dictionary req;
    req.set("op", "getState").set("name", name);
    auto reply = impl_->call(std::move(req));
    if (!reply) return reply.error();
    return reply->getUInt("state").value_or(0);
}

Status SocketBroker::setState(const std::string& name, uint64_t state) {
    if (auto s = validateName(name); !s) return s;
    plist::Dictionary req;
    req.set("op", "setState").set("name", name).set("state", state);
    Status result;
    if (impl_->onReader()) {
        result = impl_->sendOneWay(std::move(req));
    } else {
        auto reply = impl_->call(std::move(req));
        if (!reply) result = reply.error();
    }
    if (result) {
        std::lock_guard l(impl_->mutex);
        impl_->heldStates[name] = state;
    }
    return result;
}

bool SocketBroker::connected() const { return impl_->open.load(); }

namespace detail {

void feedBrokerDatagram(std::span<const uint8_t> bytes, const Broker::PostCallback& onPost) {
    SocketBroker::Impl impl;
    // As if register request 1 was in flight and registration 1 held broker id 1.
    impl.pending.emplace(1, std::nullopt);
    impl.registrations.emplace(1, SocketBroker::Impl::Registration{"n", std::make_shared<Broker::PostCallback>(onPost), 1});
    impl.byRemote.emplace(1, 1);
    impl.registering.emplace(1, 1);
    impl.handleDatagram(bytes);
}

void feedDeliveryDatagram(std::span<const uint8_t> bytes, int32_t sender, const Broker::PostCallback& onPost) {
    SocketBroker::Impl impl;
    impl.registrations.emplace(1, SocketBroker::Impl::Registration{"n", std::make_shared<Broker::PostCallback>(onPost), 1});
    impl.indexLocked(1, "n");
    impl.handleDelivery(bytes, sender);
}

}  // namespace detail

bool connectToSystemBroker() {
    auto b = SocketBroker::connect();
    if (!b) return false;
    setBroker(*b);
    return true;
}

}  // namespace kestros::notify
