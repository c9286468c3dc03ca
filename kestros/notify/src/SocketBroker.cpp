#include "kestros/notify/SocketBroker.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "BrokerDatagram.h"

namespace kestros::notify {

namespace {

// A broker that does not answer within this is taken as gone.
constexpr auto kReplyTimeout = std::chrono::seconds(5);

Error brokerError(BrokerError code, std::string description) {
    return Error(kBrokerErrorDomain, int64_t(code), std::move(description));
}

Error unavailable(std::string why) { return brokerError(BrokerError::Unavailable, "notification broker: " + why); }

thread_local bool tHandingOn = false;

struct HandingOn {
    explicit HandingOn(bool on) : previous(tHandingOn) { tHandingOn = on; }
    ~HandingOn() { tHandingOn = previous; }
    bool previous;
};

}  // namespace

bool detail::handingOnFromBroker() { return tHandingOn; }

std::string systemBrokerAddress() {
    std::string a(1, '\0');
    return a + "k." + root::rootId() + ".notifyd";
}

struct SocketBroker::Impl {
    int fd = -1;
    std::thread reader;
    std::atomic<bool> open{true};

    std::mutex mutex;
    std::condition_variable replied;
    uint64_t nextSeq = 1;
    std::map<uint64_t, std::optional<plist::Value>> pending;
    std::unordered_map<RegistrationId, std::shared_ptr<PostCallback>> callbacks;
    // Callbacks of register requests in flight, by sequence number: the reader files them under
    // the id when the reply comes, before it reads the next datagram (which may be a post).
    std::map<uint64_t, std::shared_ptr<PostCallback>> registering;

    ~Impl() {
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        if (reader.joinable()) {
            if (reader.get_id() == std::this_thread::get_id()) reader.detach();
            else reader.join();
        }
        if (fd >= 0) ::close(fd);
    }

    Status sendRequest(const plist::Value& request) {
        auto bytes = plist::encodeBinary(request);
        if (!bytes) return bytes.error();
        if (bytes->size() > kMaxBrokerDatagram)
            return brokerError(BrokerError::InvalidName, "request larger than " + std::to_string(kMaxBrokerDatagram) + " bytes");
        for (;;) {
            ssize_t n = ::send(fd, bytes->data(), bytes->size(), MSG_NOSIGNAL);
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

    // Sends a request and waits for the reply with the same sequence number.
    Result<plist::Value> call(plist::Dictionary request, std::shared_ptr<PostCallback> onRegister = nullptr) {
        if (!open.load()) return unavailable("connection closed");
        uint64_t seq;
        {
            std::lock_guard l(mutex);
            seq = nextSeq++;
            pending.emplace(seq, std::nullopt);
            if (onRegister) registering.emplace(seq, std::move(onRegister));
        }
        request.set("seq", seq);
        if (auto s = sendRequest(request.freeze()); !s) {
            std::lock_guard l(mutex);
            pending.erase(seq);
            registering.erase(seq);
            return s.error();
        }
        // On the reader thread (a handler it runs) nobody else reads the reply: read it here.
        const bool here = onReader();
        if (here) readUntilReplied(seq);
        std::unique_lock l(mutex);
        bool got = here ? pending[seq].has_value()
                        : replied.wait_for(l, kReplyTimeout, [&] { return pending[seq].has_value() || !open.load(); });
        auto reply = std::move(pending[seq]);
        pending.erase(seq);
        registering.erase(seq);
        if (!got || !reply) return unavailable(open.load() ? "no reply" : "connection closed");
        if (reply->getBool("ok").value_or(false)) return std::move(*reply);
        int64_t code = reply->getInt("code").value_or(int64_t(BrokerError::Unavailable));
        return Error(kBrokerErrorDomain, code, reply->getString("message").value_or("refused"));
    }

    // One datagram from the broker: a push is delivered to its registration, a reply handed to
    // the call waiting for it. Anything else is dropped.
    void handleDatagram(std::span<const uint8_t> bytes) {
        auto v = plist::decodeBinary(bytes);
        if (!v || !v->isDictionary()) {
            KESTROS_LOG(log::kWarning, "notification broker: dropped a malformed datagram");
            return;
        }
        if (v->getString("op").value_or("") == "posted") {
            std::shared_ptr<PostCallback> cb;
            auto id = v->getUInt("id").value_or(0);
            {
                std::lock_guard l(mutex);
                auto it = callbacks.find(id);
                if (it != callbacks.end()) cb = it->second;
            }
            if (cb) {
                const plist::Value* payload = v->get("payload");
                detail::PostPayloadScope scope(payload && !payload->isNull() ? payload : nullptr);
                (*cb)(id);
            }
            return;
        }
        auto seq = v->getUInt("seq");
        std::lock_guard l(mutex);
        if (!seq) return;
        auto it = pending.find(*seq);
        if (it == pending.end()) return;
        if (auto r = registering.find(*seq); r != registering.end()) {
            if (v->getBool("ok").value_or(false))
                if (auto id = v->getUInt("id")) callbacks[*id] = r->second;
            registering.erase(r);
        }
        it->second = std::move(*v);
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
            ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_TRUNC | MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // The end is the read loop's to report, when this handler has returned.
            if (n <= 0) return;
            if (size_t(n) > buf.size()) {
                KESTROS_LOG(log::kWarning, "notification broker: dropped an oversized datagram");
                continue;
            }
            handleDatagram(std::span<const uint8_t>(buf.data(), size_t(n)));
        }
    }

    void readLoop() {
        std::vector<uint8_t> buf(kMaxBrokerDatagram);
        for (;;) {
            ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_TRUNC);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (size_t(n) > buf.size()) {
                KESTROS_LOG(log::kWarning, "notification broker: dropped an oversized datagram");
                continue;
            }
            HandingOn handing(true);
            handleDatagram(std::span<const uint8_t>(buf.data(), size_t(n)));
        }
        std::lock_guard l(mutex);
        open.store(false);
        replied.notify_all();
    }
};

SocketBroker::SocketBroker(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SocketBroker::~SocketBroker() = default;

Result<std::shared_ptr<SocketBroker>> SocketBroker::connect(const std::string& address) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (address.empty() || address.size() > sizeof(sa.sun_path)) return unavailable("invalid address");
    std::copy(address.begin(), address.end(), sa.sun_path);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return unavailable(std::string("socket: ") + std::strerror(errno));
    socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + address.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
        int e = errno;
        ::close(fd);
        return unavailable(std::string("connect: ") + std::strerror(e));
    }
    auto impl = std::make_unique<Impl>();
    impl->fd = fd;
    Impl* raw = impl.get();
    impl->reader = std::thread([raw] {
        pthread_setname_np(pthread_self(), "kestros.notifyc");
        raw->readLoop();
    });
    return std::make_shared<SocketBroker>(std::move(impl));
}

Result<Broker::RegistrationId> SocketBroker::registerName(const std::string& name, PostCallback onPost) {
    if (auto s = validateName(name); !s) return s.error();
    if (!onPost) return brokerError(BrokerError::InvalidRegistration, "registration without a callback");
    plist::Dictionary req;
    req.set("op", "register").set("name", name);
    auto reply = impl_->call(std::move(req), std::make_shared<PostCallback>(std::move(onPost)));
    if (!reply) return reply.error();
    auto id = reply->getUInt("id");
    if (!id) return unavailable("reply without a registration id");
    return *id;
}

Status SocketBroker::cancel(RegistrationId id) {
    {
        std::lock_guard l(impl_->mutex);
        if (!impl_->callbacks.erase(id))
            return brokerError(BrokerError::InvalidRegistration, "unknown notification registration");
    }
    if (!impl_->open.load()) return {};
    plist::Dictionary req;
    req.set("op", "cancel").set("id", uint64_t(id)).set("seq", uint64_t(0));
    // No reply: the registration is gone on this side already, and a cancel may come from a post
    // callback on the reader thread.
    (void)impl_->sendRequest(req.freeze());
    return {};
}

Status SocketBroker::post(const std::string& name) { return postWithPayload(name, plist::Value()); }

Status SocketBroker::postWithPayload(const std::string& name, const plist::Value& payload) {
    if (auto s = validateName(name); !s) return s;
    plist::Dictionary req;
    req.set("op", "post").set("name", name);
    if (!payload.isNull()) req.set("payload", payload);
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
    if (impl_->onReader()) return impl_->sendOneWay(std::move(req));
    auto reply = impl_->call(std::move(req));
    return reply ? Status() : Status(reply.error());
}

bool SocketBroker::connected() const { return impl_->open.load(); }

namespace detail {

void feedBrokerDatagram(std::span<const uint8_t> bytes, const Broker::PostCallback& onPost) {
    SocketBroker::Impl impl;
    // As if register request 1 was in flight and a post callback filed under id 1.
    impl.pending.emplace(1, std::nullopt);
    impl.registering.emplace(1, std::make_shared<Broker::PostCallback>(onPost));
    impl.callbacks.emplace(1, std::make_shared<Broker::PostCallback>(onPost));
    impl.handleDatagram(bytes);
}

}  // namespace detail

bool connectToSystemBroker() {
    auto b = SocketBroker::connect();
    if (!b) return false;
    setBroker(*b);
    return true;
}

}  // namespace kestros::notify
