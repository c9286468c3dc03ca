#include "kestros/net/StreamTask.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "AddressRace.h"
#include "QuietSocketBio.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Source.h"
#include "kestros/log/Log.h"
#include "kestros/net/Reachability.h"
#include "kestros/root/Root.h"

#ifndef IPPROTO_MPTCP
#define IPPROTO_MPTCP 262
#endif
#ifndef SOL_MPTCP
#define SOL_MPTCP 284
#endif

namespace kestros::net {
namespace {

// How long an address may take to connect before the next one is tried beside it.
constexpr std::chrono::milliseconds kFallbackStagger{250};

Error urlError(int64_t code, std::string text) { return Error(kURLErrorDomain, code, std::move(text)); }

// A socket of an open connection that fails with one of these says so in the POSIX domain, with
// the platform's numbers, as its streams do: callers tell a reset (54) or full buffers (55) from
// a connection that is merely gone. Anything else is "the connection was lost".
std::optional<int> platformSocketErrno(int err) {
    switch (err) {
        case EPIPE: return 32;
        case ENETDOWN: return 50;
        case ENETUNREACH: return 51;
        case ENETRESET: return 52;
        case ECONNABORTED: return 53;
        case ECONNRESET: return 54;
        case ENOBUFS: return 55;
        case ENOTCONN: return 57;
        case ETIMEDOUT: return 60;
        case EHOSTDOWN: return 64;
        case EHOSTUNREACH: return 65;
        default: return std::nullopt;
    }
}

constexpr int64_t kURLErrorConnectionLost = 2;

Error connectionLostError(const std::string& what, int err) {
    if (err == 0) return urlError(kURLErrorConnectionLost, what);
    const std::string text = what + ": " + std::strerror(err);
    if (auto code = platformSocketErrno(err)) return Error::posix(*code, text);
    return urlError(kURLErrorConnectionLost, text);
}

bool sameAddress(const sockaddr* a, const sockaddr* b) {
    if (!a || !b || a->sa_family != b->sa_family) return false;
    if (a->sa_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(b)->sin_addr.s_addr;
    }
    if (a->sa_family == AF_INET6) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, sizeof(in6_addr)) == 0;
    }
    return false;
}

// The kernel interface that owns the socket's local address.
std::optional<std::string> localInterfaceName(int fd) {
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> name;
    for (ifaddrs* i = list; i && !name; i = i->ifa_next) {
        if (sameAddress(i->ifa_addr, reinterpret_cast<sockaddr*>(&local))) name = i->ifa_name;
    }
    ::freeifaddrs(list);
    return name;
}

bool multipathEstablished(int fd) {
    int protocol = 0;
    socklen_t len = sizeof protocol;
    if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len) != 0 || protocol != IPPROTO_MPTCP) return false;
    // A multipath socket whose peer does not take multipath runs as plain TCP: the kernel then
    // refuses the multipath information.
    uint8_t info[256];
    len = sizeof info;
    return ::getsockopt(fd, SOL_MPTCP, 1 /* MPTCP_INFO */, info, &len) == 0 && len > 0;
}

// Both streams of one connection: one socket, one TLS session, one lock around them.
// Never destroyed: trust is judged on queue threads, which may still run while the process exits.
std::mutex& gEvPolicyMutex = *new std::mutex;
std::vector<std::string>& gEvPolicies = *new std::vector<std::string>{"2.23.140.1.1"};

// The leaf certificate's policies against the extended-validation list, and its organisation.
ServerTrust readServerTrust(SSL* ssl, const std::string& host) {
    ServerTrust trust;
    trust.host = host;
    X509* leaf = SSL_get1_peer_certificate(ssl);
    if (!leaf) return trust;
    const auto evPolicies = extendedValidationPolicyIdentifiers();
    if (auto* policies = static_cast<CERTIFICATEPOLICIES*>(X509_get_ext_d2i(leaf, NID_certificate_policies, nullptr, nullptr))) {
        for (int i = 0; i < sk_POLICYINFO_num(policies) && !trust.extendedValidation; ++i) {
            char oid[128];
            if (OBJ_obj2txt(oid, sizeof oid, sk_POLICYINFO_value(policies, i)->policyid, 1) <= 0) continue;
            for (const auto& ev : evPolicies)
                if (ev == oid) trust.extendedValidation = true;
        }
        CERTIFICATEPOLICIES_free(policies);
    }
    if (X509_NAME* subject = X509_get_subject_name(leaf)) {
        const int at = X509_NAME_get_index_by_NID(subject, NID_organizationName, -1);
        if (at >= 0) {
            unsigned char* text = nullptr;
            const int n = ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
            if (n >= 0) trust.companyName = std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n));
            OPENSSL_free(text);
        }
    }
    X509_free(leaf);
    return trust;
}

// Write readiness of the sockets whose writes do not wait. One thread polls them; each watch
// fires once (writable, failed or hung up) and is then gone, so a socket is watched only while
// it holds bytes back. The callback runs on that thread and must only hand the news on.
class WriteWatcher {
public:
    using Ready = std::function<void(short revents)>;

    static WriteWatcher& shared() {
        static WriteWatcher* watcher = new WriteWatcher;  // lives as long as the process
        return *watcher;
    }

    uint64_t watch(int fd, bool alsoReadable, Ready ready) {
        std::lock_guard lock(mutex_);
        const uint64_t id = ++lastId_;
        watches_[id] = Watch{fd, static_cast<short>(POLLOUT | (alsoReadable ? POLLIN : 0)), std::move(ready)};
        wakeLocked();
        return id;
    }
    // After this the callback of the watch is not called.
    void unwatch(uint64_t id) {
        std::lock_guard lock(mutex_);
        if (watches_.erase(id)) wakeLocked();
    }

private:
    struct Watch {
        int fd;
        short events;
        Ready ready;
    };

    WriteWatcher() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        std::thread([this] { run(); }).detach();
    }
    void wakeLocked() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }
    void run() {
        std::vector<pollfd> fds;
        std::vector<uint64_t> ids;
        for (;;) {
            fds.assign(1, pollfd{wake_, POLLIN, 0});
            ids.clear();
            {
                std::lock_guard lock(mutex_);
                for (const auto& [id, w] : watches_) {
                    fds.push_back(pollfd{w.fd, w.events, 0});
                    ids.push_back(id);
                }
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) {
                uint64_t count;
                [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
            }
            std::vector<std::pair<Ready, short>> fired;
            {
                std::lock_guard lock(mutex_);
                for (size_t i = 0; i < ids.size(); ++i) {
                    // A watch removed meanwhile may have had its descriptor reused: only live ids count.
                    if (!fds[i + 1].revents) continue;
                    auto it = watches_.find(ids[i]);
                    if (it == watches_.end()) continue;
                    fired.emplace_back(std::move(it->second.ready), fds[i + 1].revents);
                    watches_.erase(it);
                }
            }
            for (auto& [ready, revents] : fired) ready(revents);
        }
    }

    std::mutex mutex_;
    const int wake_;
    uint64_t lastId_ = 0;
    std::map<uint64_t, Watch> watches_;
};

class SocketConnection : public InputStream, public OutputStream, public std::enable_shared_from_this<SocketConnection> {
public:
    SocketConnection(int fd, SSL* ssl, bool cellular)
        : fd_(fd), ssl_(ssl), cellular_(cellular), multipath_(multipathEstablished(fd)),
          interfaceName_(localInterfaceName(fd)) {
        if (interfaceName_) interfaceIndex_ = ::if_nametoindex(interfaceName_->c_str());
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    }
    ~SocketConnection() override {
        teardown();
    }

    void setServerTrust(std::optional<ServerTrust> trust) { trust_ = std::move(trust); }
    std::optional<ServerTrust> serverTrust() const override { return trust_; }
    std::optional<StreamTcpStatistics> tcpStatistics() const override {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) return std::nullopt;
        return copyStreamTcpStatistics(fd_);
    }

    // ---- input
    void open() override {}
    long read(uint8_t* buffer, size_t length) override {
        std::lock_guard lock(mutex_);
        if (fd_ < 0 || length == 0) return -1;
        if (ssl_) {
            size_t done = 0;
            if (SSL_read_ex(ssl_, buffer, length, &done) == 1) return static_cast<long>(done);
            const int e = SSL_get_error(ssl_, 0);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return -1;
            if (e == SSL_ERROR_ZERO_RETURN) return 0;
            // A peer that closes without a TLS goodbye ends the stream all the same.
            if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno == 0) return 0;
            failLocked(connectionLostError("the connection was lost", e == SSL_ERROR_SYSCALL ? errno : 0));
            return -1;
        }
        ssize_t n;
        do n = ::recv(fd_, buffer, length, 0);
        while (n < 0 && errno == EINTR);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
        failLocked(connectionLostError("the connection was lost", errno));
        return -1;
    }
    bool hasBytesAvailable() const override {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) return false;
        if (ssl_ && SSL_pending(ssl_) > 0) return true;
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
    }
    void setClient(dispatch::QueuePtr queue, std::function<void(StreamEvent)> client) override {
        std::lock_guard lock(mutex_);
        if (readSource_) readSource_->cancel();
        readSource_.reset();
        client_ = std::move(client);
        if (!queue || !client_ || fd_ < 0) return;
        clientQueue_ = queue;
        readSource_ = dispatch::ReadSource::createUncounted(fd_, queue);
        std::weak_ptr<SocketConnection> weak = shared_from_this();
        readSource_->setHandler([weak] {
            if (auto self = weak.lock()) self->readable();
        });
        readSource_->resume();
    }
    std::optional<Error> error() const override {
        std::lock_guard lock(mutex_);
        return error_;
    }
    void close() override {
        std::lock_guard lock(mutex_);
        if (++closes_ >= 2) teardownLocked();
    }

    // ---- output
    long write(const uint8_t* data, size_t length) override {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) return -1;
        if (writeClient_) return writeWithoutWaitingLocked(data, length);
        size_t sent = 0;
        int failedErrno = 0;
        while (sent < length) {
            bool wantRead = false;
            if (ssl_) {
                size_t done = 0;
                if (SSL_write_ex(ssl_, data + sent, length - sent, &done) == 1) {
                    sent += done;
                    continue;
                }
                const int e = SSL_get_error(ssl_, 0);
                if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ) {
                    failedErrno = e == SSL_ERROR_SYSCALL ? errno : 0;
                    break;
                }
                wantRead = e == SSL_ERROR_WANT_READ;
            } else {
                const ssize_t n = ::send(fd_, data + sent, length - sent, MSG_NOSIGNAL);
                if (n > 0) {
                    sent += static_cast<size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    failedErrno = n < 0 ? errno : 0;
                    break;
                }
            }
            pollfd p{fd_, static_cast<short>(wantRead ? POLLIN : POLLOUT), 0};
            // The kernel send buffer drains by itself; a peer that reads nothing for this long is gone.
            if (::poll(&p, 1, 30000) <= 0) break;
        }
        if (sent == length) return static_cast<long>(sent);
        failLocked(connectionLostError("the connection was lost while writing", failedErrno));
        return -1;
    }
    bool hasSpaceAvailable() const override {
        std::lock_guard lock(mutex_);
        return fd_ >= 0 && !error_ && !writeBlocked_;
    }
    bool atEnd() const override {
        std::lock_guard lock(mutex_);
        if (error_ || fd_ < 0) return false;
        if (ended_) return true;
        // Nobody may have read yet: a socket whose peer has hung up reads as empty at once.
        if (ssl_ && SSL_pending(ssl_) > 0) return false;
        char b;
        return ::recv(fd_, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }
    void setWriteClient(dispatch::QueuePtr queue, std::function<void(StreamEvent)> client) override {
        std::lock_guard lock(mutex_);
        writeClient_ = queue ? std::move(client) : nullptr;
        writeClientQueue_ = writeClient_ ? std::move(queue) : nullptr;
        if (!writeClient_) {
            unwatchLocked();
            writeBlocked_ = false;
            return;
        }
        // Records may then go out a little at a time, from a buffer that may move between tries.
        if (ssl_) SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    }
    bool setNoDelay(bool on) override {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) return false;
        // A local socket hands every write on as it comes: nothing is gathered to switch off.
        if (localFamilyLocked()) return true;
        const int value = on ? 1 : 0;
        return ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0;
    }
    bool setNetworkServiceType(int type) override {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) return false;
        // A local socket has no packets to mark: the class is only kept.
        if (!localFamilyLocked()) {
            sockaddr_storage local{};
            socklen_t len = sizeof local;
            if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0) return false;
            const bool v6 = local.ss_family == AF_INET6;
            const int tos = type == kNetworkServiceTypeVoice ? 0xB8 : 0;
            if (::setsockopt(fd_, v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_TCLASS : IP_TOS, &tos, sizeof tos) != 0)
                return false;
        }
        serviceType_ = type;
        return true;
    }
    int networkServiceType() const override {
        std::lock_guard lock(mutex_);
        return serviceType_;
    }
    bool isMultipath() const override { return multipath_; }
    bool isCellular() const override { return cellular_; }
    std::optional<std::string> interfaceName() const override { return interfaceName_; }
    uint32_t interfaceIndex() const override { return interfaceIndex_; }
    int trafficClass() const override {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) return 0;
        sockaddr_storage local{};
        socklen_t len = sizeof local;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
        int value = 0;
        len = sizeof value;
        const bool v6 = local.ss_family == AF_INET6;
        if (::getsockopt(fd_, v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_TCLASS : IP_TOS, &value, &len) != 0) return 0;
        return value;
    }
    void setViabilityObserver(dispatch::QueuePtr queue, std::function<void(bool)> observer) override {
        std::lock_guard lock(mutex_);
        viabilityQueue_ = queue;
        viability_ = std::move(observer);
        reachability_.reset();
        if (!queue || !viability_) return;
        if (ended_) postNotViableLocked();
        // The path is viable while the network is reachable (the simulated network's state).
        reachability_ = Reachability::createWithZeroAddress();
        std::weak_ptr<SocketConnection> weak = shared_from_this();
        reachability_->setCallback([weak](uint32_t flags) {
            if (auto self = weak.lock()) self->viabilityChanged((flags & kReachabilityReachable) != 0);
        });
        reachability_->setDispatchQueue(queue);
    }

private:

    bool localFamilyLocked() const {
        sockaddr_storage local{};
        socklen_t len = sizeof local;
        return ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.ss_family == AF_UNIX;
    }

    // What the send buffer takes now; the rest waits for the watcher's news.
    long writeWithoutWaitingLocked(const uint8_t* data, size_t length) {
        if (error_) return -1;
        size_t sent = 0;
        bool wantRead = false;
        bool failed = false;
        int failedErrno = 0;
        while (sent < length) {
            if (ssl_) {
                size_t done = 0;
                if (SSL_write_ex(ssl_, data + sent, length - sent, &done) == 1) {
                    sent += done;
                    continue;
                }
                const int e = SSL_get_error(ssl_, 0);
                if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
                    wantRead = e == SSL_ERROR_WANT_READ;
                    break;
                }
                failed = true;
                failedErrno = e == SSL_ERROR_SYSCALL ? errno : 0;
                break;
            }
            const ssize_t n = ::send(fd_, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            failed = true;
            failedErrno = n < 0 ? errno : 0;
            break;
        }
        ERR_clear_error();
        if (failed) {
            failLocked(connectionLostError("the connection was lost while writing", failedErrno));
            return sent > 0 ? static_cast<long>(sent) : -1;
        }
        if (sent < length) {
            writeBlocked_ = true;
            watchLocked(wantRead);
        }
        return static_cast<long>(sent);
    }

    void watchLocked(bool alsoReadable) {
        if (watchId_ || fd_ < 0) return;
        std::weak_ptr<SocketConnection> weak = shared_from_this();
        watchId_ = WriteWatcher::shared().watch(fd_, alsoReadable, [weak](short revents) {
            if (auto self = weak.lock()) self->writeReady(revents);
        });
    }
    void unwatchLocked() {
        if (watchId_) WriteWatcher::shared().unwatch(watchId_);
        watchId_ = 0;
    }

    // On the watcher's thread: the event goes to the write client's queue.
    void writeReady(short revents) {
        dispatch::QueuePtr queue;
        StreamEvent event = StreamEvent::CanAcceptBytes;
        {
            std::lock_guard lock(mutex_);
            watchId_ = 0;
            writeBlocked_ = false;
            if (fd_ < 0 || !writeClient_) return;
            if (revents & (POLLERR | POLLNVAL)) {
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
                failLocked(connectionLostError("the connection was lost", err ? err : EPIPE));
                event = StreamEvent::ErrorOccurred;
            } else if (!(revents & (POLLOUT | POLLIN)) && (revents & POLLHUP)) {
                connectionEndedLocked();
                event = StreamEvent::EndEncountered;
            }
            queue = writeClientQueue_;
        }
        std::weak_ptr<SocketConnection> weak = shared_from_this();
        queue->async([weak, event] {
            auto self = weak.lock();
            if (!self) return;
            std::function<void(StreamEvent)> client;
            {
                std::lock_guard lock(self->mutex_);
                if (self->fd_ < 0) return;
                client = self->writeClient_;  // none once the client is gone
            }
            if (client) client(event);
        });
    }

    void readable() {
        std::function<void(StreamEvent)> client;
        StreamEvent event = StreamEvent::HasBytesAvailable;
        {
            std::lock_guard lock(mutex_);
            if (fd_ < 0) return;
            client = client_;
            if (error_) {
                event = StreamEvent::ErrorOccurred;
            } else {
                // Peek: a readable socket with nothing to read has reached its end.
                char b;
                const ssize_t n = ::recv(fd_, &b, 1, MSG_PEEK | MSG_DONTWAIT);
                if (n == 0 && !(ssl_ && SSL_pending(ssl_) > 0)) {
                    event = StreamEvent::EndEncountered;
                    connectionEndedLocked();
                }
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    failLocked(connectionLostError("the connection was lost", errno));
                    event = StreamEvent::ErrorOccurred;
                }
            }
            if (event != StreamEvent::HasBytesAvailable) {
                if (readSource_) readSource_->cancel();
                // The end was already told (by the delivery queued when a read found it).
                if (endHeard_) return;
                endHeard_ = true;
            }
        }
        if (client) client(event);
        // Records the TLS layer already holds do not make the socket readable again.
        std::lock_guard lock(mutex_);
        if (event == StreamEvent::HasBytesAvailable && ssl_ && fd_ >= 0 && SSL_pending(ssl_) > 0 && clientQueue_) {
            std::weak_ptr<SocketConnection> weak = shared_from_this();
            clientQueue_->async([weak] {
                if (auto self = weak.lock()) self->readable();
            });
        }
    }

    void viabilityChanged(bool viable) {
        std::function<void(bool)> observer;
        {
            std::lock_guard lock(mutex_);
            // A connection that failed or was hung up on stays unusable whatever the network does.
            if (fd_ < 0 || ended_) return;
            observer = viability_;
        }
        if (observer) observer(viable);
    }

    void failLocked(Error error) {
        if (!error_) error_ = std::move(error);
        connectionEndedLocked();
    }

    // The socket failed or the peer hung up: the connection can carry nothing more, whatever the
    // network's state, so the observer hears it once, on its own queue. A reader hears how the
    // connection ended (the reset, the hang-up) before that: the observer's news says only that
    // it is gone, and whoever hears it first would otherwise take it for the cause.
    void connectionEndedLocked() {
        if (ended_) return;
        ended_ = true;
        if (!client_ || !clientQueue_ || endHeard_) {
            postNotViableLocked();
            return;
        }
        std::weak_ptr<SocketConnection> weak = shared_from_this();
        clientQueue_->async([weak] {
            if (auto self = weak.lock()) self->tellReaderThenObserver();
        });
    }
    // On the reader's queue, after whatever found the end (a read inside the reader's own
    // handler, the write watcher) has returned.
    void tellReaderThenObserver() {
        std::function<void(StreamEvent)> client;
        StreamEvent event = StreamEvent::EndEncountered;
        {
            std::lock_guard lock(mutex_);
            if (fd_ < 0) return;
            if (!endHeard_ && client_) {
                endHeard_ = true;
                client = client_;
                if (error_) event = StreamEvent::ErrorOccurred;
                if (readSource_) readSource_->cancel();
            }
        }
        if (client) client(event);
        std::lock_guard lock(mutex_);
        if (fd_ >= 0) postNotViableLocked();
    }
    void postNotViableLocked() {
        if (!viability_ || !viabilityQueue_) return;
        std::weak_ptr<SocketConnection> weak = shared_from_this();
        viabilityQueue_->async([weak] {
            auto self = weak.lock();
            if (!self) return;
            std::function<void(bool)> observer;
            {
                std::lock_guard lock(self->mutex_);
                observer = self->viability_;  // none once the streams are closed
            }
            if (observer) observer(false);
        });
    }

    void teardown() {
        std::lock_guard lock(mutex_);
        teardownLocked();
    }
    void teardownLocked() {
        unwatchLocked();
        writeClient_ = nullptr;
        writeClientQueue_.reset();
        if (readSource_) readSource_->cancel();
        readSource_.reset();
        reachability_.reset();
        client_ = nullptr;
        viability_ = nullptr;
        if (ssl_) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
            ssl_ = nullptr;
        }
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    mutable std::mutex mutex_;
    std::optional<ServerTrust> trust_;  // set once before the streams are handed over
    int fd_;
    SSL* ssl_;
    const bool cellular_;
    const bool multipath_;
    const std::optional<std::string> interfaceName_;
    uint32_t interfaceIndex_ = 0;
    int serviceType_ = 0;
    int closes_ = 0;
    bool ended_ = false;
    bool endHeard_ = false;  // the reader has been told of the end or the failure
    std::optional<Error> error_;
    std::function<void(StreamEvent)> client_;
    dispatch::QueuePtr clientQueue_;
    std::shared_ptr<dispatch::ReadSource> readSource_;
    std::function<void(StreamEvent)> writeClient_;
    dispatch::QueuePtr writeClientQueue_;
    uint64_t watchId_ = 0;
    bool writeBlocked_ = false;
    std::function<void(bool)> viability_;
    dispatch::QueuePtr viabilityQueue_;
    ReachabilityPtr reachability_;
};

// TLS sessions the servers gave tickets for, process-wide, so that the next connection to the
// same server with the same trust resumes instead of running the full handshake. Keyed by host,
// port and trust: a session is never offered to another server or under other anchors.
struct SessionCache {
    std::mutex mutex;
    std::map<std::string, SSL_SESSION*> sessions;

    void clear() {
        std::lock_guard lock(mutex);
        for (auto& [key, session] : sessions) SSL_SESSION_free(session);
        sessions.clear();
    }
    // Takes the reference.
    void put(const std::string& key, SSL_SESSION* session) {
        std::lock_guard lock(mutex);
        auto& slot = sessions[key];
        if (slot) SSL_SESSION_free(slot);
        slot = session;
    }
    void forget(const std::string& key) {
        std::lock_guard lock(mutex);
        if (auto i = sessions.find(key); i != sessions.end()) {
            SSL_SESSION_free(i->second);
            sessions.erase(i);
        }
    }
    // A new reference, or null.
    SSL_SESSION* get(const std::string& key) {
        std::lock_guard lock(mutex);
        auto i = sessions.find(key);
        if (i == sessions.end() || !SSL_SESSION_is_resumable(i->second)) return nullptr;
        SSL_SESSION_up_ref(i->second);
        return i->second;
    }
};

SessionCache& sessionCache() {
    static SessionCache* cache = [] {
        auto* c = new SessionCache;
        registerSingletonReset([c] { c->clear(); });
        return c;
    }();
    return *cache;
}

void freeSessionKey(void*, void* key, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<std::string*>(key); }

// The slot of a TLS connection that holds its cache key (freed with the connection).
int sessionKeyIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, freeSessionKey);
    return index;
}

// Tickets arrive after the handshake, while the connection is read.
int newSession(SSL* ssl, SSL_SESSION* session) {
    const auto* key = static_cast<const std::string*>(SSL_get_ex_data(ssl, sessionKeyIndex()));
    if (!key || !SSL_SESSION_is_resumable(session)) return 0;
    sessionCache().put(*key, session);
    return 1;
}

// The device's own anchors beside the system's: the simulated world's servers are signed by them.
std::string deviceTrustAnchorsFile() {
    const auto anchors = root::path("/System/Library/Kestros/TrustAnchors.pem");
    std::error_code ec;
    return std::filesystem::is_regular_file(anchors, ec) ? anchors.string() : std::string();
}

// Without a file of its own the task trusts the system's anchors plus the device's; with one,
// only those of the file.
SSL_CTX* newClientContext(const StreamTaskOptions& o, const std::string& deviceAnchors, std::string& why) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        why = "cannot make a TLS context";
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (!o.tlsSessionTickets) {
        SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    } else {
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(ctx, newSession);
    }
    if (o.trustAnchorsFile.empty()) {
        SSL_CTX_set_default_verify_paths(ctx);
        // An unreadable device file leaves the system's anchors alone.
        if (!deviceAnchors.empty() && SSL_CTX_load_verify_locations(ctx, deviceAnchors.c_str(), nullptr) != 1) {
            KESTROS_LOG(log::kWarning, "stream task: cannot read the device's trust anchors {}", deviceAnchors);
            ERR_clear_error();
        }
    } else if (SSL_CTX_load_verify_locations(ctx, o.trustAnchorsFile.c_str(), nullptr) != 1) {
        why = "cannot read the trust anchors " + o.trustAnchorsFile;
        SSL_CTX_free(ctx);
        return nullptr;
    }
    SSL_CTX_set_verify(ctx, o.verifyPeer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    return ctx;
}

bool validHost(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    for (char c : host) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f || c == '/' || c == '\\') return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<StreamTask> StreamTask::create(const std::string& host, uint16_t port, StreamTaskOptions options) {
    if (!validHost(host) || port == 0) return nullptr;
    return std::shared_ptr<StreamTask>(new StreamTask(host, port, std::move(options)));
}

StreamTask::~StreamTask() = default;

std::string StreamTask::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return std::string("<StreamTask ") + address + " " + host_ + ":" + std::to_string(port_) +
           (options_.tls ? " tls" : "") + (options_.multipath ? " multipath" : "") + ">";
}

void StreamTask::captureStreams(dispatch::QueuePtr queue, Completion done) {
    {
        std::lock_guard lock(mutex_);
        if (started_ || cancelled_ || !queue) return;
        started_ = true;
    }
    auto self = shared_from_this();
    // The connect blocks (bounded by the socket time-out), so it runs on a worker of its own.
    dispatch::Queue::global()->async([self, queue, done = std::move(done)]() mutable {
        auto result = std::make_shared<Result<StreamPair>>(self->connect());
        queue->async([self, result, done = std::move(done)] {
            if (self->isCancelled()) {
                if (result->ok()) {
                    result->value().input->close();
                    result->value().output->close();
                }
                return;
            }
            done(std::move(*result));
        });
    });
}

void StreamTask::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (connectingFd_ >= 0) ::shutdown(connectingFd_, SHUT_RDWR);
}

bool StreamTask::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

Result<StreamPair> StreamTask::connect() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port_);
    const int rc = ::getaddrinfo(host_.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) return urlError(1, "cannot resolve " + host_ + ": " + gai_strerror(rc));
    int fd = -1;
    std::string why = "no address for " + host_;
    bool multipath = options_.multipath;
    std::vector<detail::RaceAddress> race;
    if (options_.fastFallback && list && list->ai_next) {
        for (addrinfo* a = list; a; a = a->ai_next) {
            if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
            detail::RaceAddress r;
            std::memcpy(&r.address, a->ai_addr, a->ai_addrlen);
            r.length = a->ai_addrlen;
            race.push_back(r);
        }
    }
    if (!race.empty()) {
        auto raced = detail::raceConnect(race, multipath, kFallbackStagger,
                                         std::chrono::seconds(options_.connectTimeoutSeconds),
                                         [this] { return isCancelled(); });
        fd = raced.fd;
        if (fd < 0) why = "cannot connect to " + host_ + ":" + service + ": " + raced.why;
        if (fd >= 0) {
            timeval tv{options_.connectTimeoutSeconds, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::lock_guard lock(mutex_);
            connectingFd_ = fd;
        }
    }
    for (addrinfo* a = race.empty() ? list : nullptr; a && fd < 0; a = a->ai_next) {
        if (isCancelled()) break;
        if (multipath) {
            fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_MPTCP);
            if (fd < 0) {
                // A kernel without multipath TCP (or with it switched off): plain TCP does.
                KESTROS_LOG(log::kInfo, "stream task: multipath TCP refused ({}), using TCP", std::strerror(errno));
                multipath = false;
            }
        }
        if (fd < 0) fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            why = std::string("cannot make a socket: ") + std::strerror(errno);
            continue;
        }
        timeval tv{options_.connectTimeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        {
            std::lock_guard lock(mutex_);
            connectingFd_ = fd;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            why = "cannot connect to " + host_ + ":" + service + ": " + std::strerror(errno);
            std::lock_guard lock(mutex_);
            connectingFd_ = -1;
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(list);
    if (fd < 0) return urlError(isCancelled() ? kURLErrorCancelled : 1, why);
    if (options_.noDelay) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    if (options_.networkServiceType == kNetworkServiceTypeVoice) {
        // Voice: expedited forwarding (DSCP 46), and the kernel's interactive queue.
        const int ef = 46 << 2;
        const int priority = 6;
        sockaddr_storage local{};
        socklen_t len = sizeof local;
        const bool v6 = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.ss_family == AF_INET6;
        ::setsockopt(fd, v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_TCLASS : IP_TOS, &ef, sizeof ef);
        ::setsockopt(fd, SOL_SOCKET, SO_PRIORITY, &priority, sizeof priority);
    }
    SSL* ssl = nullptr;
    std::string sessionKey;
    if (options_.tls) {
        const std::string deviceAnchors = options_.trustAnchorsFile.empty() ? deviceTrustAnchorsFile() : std::string();
        SSL_CTX* ctx = newClientContext(options_, deviceAnchors, why);
        ssl = ctx ? SSL_new(ctx) : nullptr;
        if (ctx) SSL_CTX_free(ctx);  // the session keeps its own reference
        BIO* bio = ssl ? newQuietSocketBio(fd) : nullptr;
        bool ok = bio != nullptr;
        if (ok) {
            SSL_set_bio(ssl, bio, bio);
            SSL_set_tlsext_host_name(ssl, host_.c_str());
            if (options_.verifyPeer) SSL_set1_host(ssl, host_.c_str());
            if (options_.tlsSessionTickets) {
                sessionKey = host_ + ":" + service + (options_.verifyPeer ? " verified " : " unverified ") +
                             (options_.trustAnchorsFile.empty() ? "system+" + deviceAnchors : options_.trustAnchorsFile);
                SSL_set_ex_data(ssl, sessionKeyIndex(), new std::string(sessionKey));
                if (SSL_SESSION* session = sessionCache().get(sessionKey)) {
                    SSL_set_session(ssl, session);
                    SSL_SESSION_free(session);
                }
            }
            if (SSL_connect(ssl) != 1) {
                char text[256];
                ERR_error_string_n(ERR_get_error(), text, sizeof text);
                why = std::string("TLS handshake with ") + host_ + " failed: " + text;
                ok = false;
            }
        }
        ERR_clear_error();
        if (ok && SSL_session_reused(ssl)) {
            KESTROS_LOG(log::kInfo, "stream task: resumed the TLS session with {}:{}", host_, service);
        }
        if (!ok) {
            // A session the server no longer takes is not offered again.
            if (!sessionKey.empty()) sessionCache().forget(sessionKey);
            if (ssl) SSL_free(ssl);
            std::lock_guard lock(mutex_);
            connectingFd_ = -1;
            ::close(fd);
            return urlError(cancelled_ ? kURLErrorCancelled : kURLErrorSecureConnectionFailed, why);
        }
    }
    {
        std::lock_guard lock(mutex_);
        connectingFd_ = -1;
    }
    timeval none{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    const auto flags = Reachability::createWithZeroAddress()->flags().value_or(0);
    auto connection = std::make_shared<SocketConnection>(fd, ssl, (flags & kReachabilityIsWWAN) != 0);
    if (ssl) connection->setServerTrust(readServerTrust(ssl, host_));
    return StreamPair{connection, connection};
}

StreamPair streamPairForConnectedSocket(int fd) {
    auto connection = std::make_shared<SocketConnection>(fd, nullptr, false);
    return StreamPair{connection, connection};
}

void setExtendedValidationPolicyIdentifiers(std::vector<std::string> identifiers) {
    std::lock_guard lock(gEvPolicyMutex);
    gEvPolicies = std::move(identifiers);
}

std::vector<std::string> extendedValidationPolicyIdentifiers() {
    std::lock_guard lock(gEvPolicyMutex);
    return gEvPolicies;
}

}  // namespace kestros::net
