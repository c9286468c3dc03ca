/*
 * Runs a TCP client connection, with TLS on request, on one worker thread per connection. The
 * worker tries the addresses in turn, does the handshake and then loops over the socket, serving
 * the reads and writes that callers queue under the state's mutex and wake it for through an
 * eventfd. Handlers, hooks and completions run on the caller's dispatch queue, not on the worker.
 * Options, addresses and TLS hooks must be set before start(), because the worker reads them
 * without the lock. Cancelling shuts the socket down and wakes the worker, which then fails
 * whatever is still queued.
 */
#include "kestros/net/TcpConnection.h"

#include "kestros/net/DeviceErrno.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "QuietSocketBio.h"
#include "kestros/root/Root.h"

namespace kestros::net {

const char* tcpConnectionEventName(int event) {
    switch (event) {
    case kTcpConnectionEventConnected: return "TCP_CONNECTION_EVENT_CONNECTED";
    case kTcpConnectionEventConnectFailed: return "TCP_CONNECTION_EVENT_CONNECT_FAILED";
    case kTcpConnectionEventDisconnected: return "TCP_CONNECTION_EVENT_DISCONNECTED";
    case kTcpConnectionEventReadClosed: return "TCP_CONNECTION_EVENT_READ_CLOSED";
    case kTcpConnectionEventBetterRoute: return "TCP_CONNECTION_EVENT_BETTER_ROUTE";
    case kTcpConnectionEventViabilityChanged: return "TCP_CONNECTION_EVENT_VIABILITY_CHANGED";
    case kTcpConnectionEventWaiting: return "TCP_CONNECTION_EVENT_WAITING";
    default: return "?";
    }
}

// The numbers are the device's, not the host's errno: 51 is "Network is unreachable" here, while
// Linux uses 101 for it. Host values must go through deviceErrno() before they get here.
std::string tcpConnectionErrorText(int error) {
    switch (error) {
    case 0: return "Undefined error: 0";
    case 5: return "Input/output error";
    case 32: return "Broken pipe";
    case 50: return "Network is down";
    case 51: return "Network is unreachable";
    case 53: return "Software caused connection abort";
    case kTcpErrorConnectionReset: return "Connection reset by peer";
    case kTcpErrorNotConnected: return "Socket is not connected";
    case kTcpErrorTimedOut: return "Operation timed out";
    case kTcpErrorConnectionRefused: return "Connection refused";
    case 65: return "No route to host";
    case kTcpErrorAuthentication: return "Authentication error";
    case kTcpErrorCancelled: return "Operation canceled";
    default: return "Unknown error: " + std::to_string(error);
    }
}

namespace {

// Takes numeric addresses only and does no name lookup. IPv4 is tried first, then IPv6; on failure
// length is left unset, so callers must look at the result before using it.
bool parseAddress(const std::string& text, uint16_t port, sockaddr_storage& out, socklen_t& length) {
    std::memset(&out, 0, sizeof out);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// Carries the TLS choices and findings between the worker and the hooks. A hook runs on the queue
// and may still hold the object after it resumed, so the fields it can set are guarded by the
// mutex.
class Handshake final : public TlsHandshake {
public:
    void setFalseStart(bool on) override {
        std::lock_guard l(m_);
        falseStart_ = on;
    }
    bool falseStart() const override {
        std::lock_guard l(m_);
        return falseStart_;
    }
    void setServerName(const std::string& name) override {
        std::lock_guard l(m_);
        serverName_ = name;
    }
    std::string serverName() const {
        std::lock_guard l(m_);
        return serverName_;
    }
    const std::vector<std::vector<uint8_t>>& peerCertificateChain() const override { return chain_; }
    void setChain(std::vector<std::vector<uint8_t>> chain) { chain_ = std::move(chain); }
    void setPeerTrustVerdict(int verdict) override {
        std::lock_guard l(m_);
        verdict_ = verdict;
    }
    std::optional<int> peerTrustVerdict() const override {
        std::lock_guard l(m_);
        return verdict_;
    }
    // Only the kind of key is kept, not the key itself; an empty modulus or exponent clears the
    // kind again.
    void setPeerRSAPublicKey(std::vector<uint8_t> modulus, std::vector<uint8_t> exponent) override {
        std::lock_guard l(m_);
        keyKind_ = (modulus.empty() || exponent.empty()) ? "" : "rsa";
    }
    void setPeerECPublicKey(int, std::vector<uint8_t> keyBits) override {
        std::lock_guard l(m_);
        keyKind_ = keyBits.empty() ? "" : "ec";
    }
    std::string peerPublicKeyKind() const override {
        std::lock_guard l(m_);
        return keyKind_;
    }

private:
    mutable std::mutex m_;
    bool falseStart_ = false;
    std::string serverName_;
    std::vector<std::vector<uint8_t>> chain_;  // set before any hook sees it, then only read
    // Stays empty until a hook gives a verdict, so that "not judged" can be told from a verdict of
    // 0.
    std::optional<int> verdict_;
    std::string keyKind_;
};

}  // namespace

// Everything the worker and queued blocks need, apart from the TcpConnection itself. Both hold
// shared references to it, so the descriptors and TLS objects outlive the last user even when the
// owner has dropped the connection.
struct TcpConnection::State : std::enable_shared_from_this<TcpConnection::State> {
    struct Read {
        size_t minimum, maximum;
        ReadCompletion completion;
    };
    struct Write {
        std::vector<uint8_t> bytes;
        size_t offset = 0;
        // Marks the end of the outgoing stream; such an entry has no bytes and takes its turn
        // behind the writes queued before it.
        bool eof = false;
        WriteCompletion completion;
    };

    dispatch::QueuePtr queue;
    std::vector<std::string> addresses;
    uint16_t port = 0;
    // Weak, because queued blocks hold the state: a strong pointer would make a cycle with
    // TcpConnection::state_ and the destructor would never run.
    std::weak_ptr<TcpConnection> owner;

    // Set before start(), read by the worker afterwards.
    bool noDelay = false, multipath = false, lowLatency = false, waitIndefinitely = false, tls = false;
    // Unlike the flags above, this may change while the connection runs, so it is written under
    // the mutex.
    bool multipathRefused = false;
    EventHandler eventHandler;
    TlsPrepareHook prepareHook;
    TlsHandshakeMessageHook messageHook;
    std::optional<std::string> messageHookHost;
    std::string trustAnchorsFile, trustHost;

    mutable std::mutex m;
    // Used only by runHook(); the worker's waits on the socket are ended through wakeFd instead.
    std::condition_variable cv;
    bool started = false;
    // A disconnect asked for from outside the worker; the worker carries it out so that nobody
    // else touches its queues while it writes from them.
    std::optional<int> pendingDisconnect;
    // Goes from false to true once and is never reset. It is atomic so that the wait loops can
    // test it without taking the mutex.
    std::atomic<bool> cancelled{false};
    // Not cleared when the connection is lost, so isViable() has to look at lastError as well.
    bool connected = false;
    bool resumed = false;  // a hook's resume block ran
    std::deque<Read> reads;
    std::deque<Write> writes;
    // Bytes received but not yet handed to a read; what one read leaves over goes to the next.
    std::vector<uint8_t> inbound;
    bool readEnded = false;
    int readError = 0;
    int lastError = 0;
    std::thread worker;
    // Changed under the mutex, because cancel() shuts this descriptor down from another thread.
    int fd = -1;
    int wakeFd = -1;

    std::atomic<bool> viable{true}, betterRoute{false}, waiting{false}, fellBack{false};
    std::atomic<bool> fastJoin{false}, suspended{false};
    std::atomic<int> resumes{0};

    ~State() {
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
        if (fd >= 0) ::close(fd);
        if (wakeFd >= 0) ::close(wakeFd);
    }

    // The counter keeps a wake that comes before the worker polls, so it is not lost. A failed
    // write can be ignored: a full counter is already readable.
    void wake() {
        if (wakeFd >= 0) {
            uint64_t one = 1;
            (void)!::write(wakeFd, &one, sizeof one);
        }
    }

    // Events go to the queue and are dropped once the connection was cancelled or is gone.
    void postEvent(int event) {
        auto weak = owner;
        queue->async([this_ = shared_from_this(), weak, event] {
            auto connection = weak.lock();
            if (!connection || this_->cancelled.load()) return;
            EventHandler handler;
            {
                std::lock_guard l(this_->m);
                // Copied under the lock and called without it, so that the handler can call back
                // into the connection, even to replace itself.
                handler = this_->eventHandler;
            }
            if (handler) handler(*connection, event, nullptr);
        });
    }

    // Unlike events, completions are not dropped after a cancel, so a caller always gets an answer
    // to a read or write. Posting only queues a block, so this may be called with the mutex held.
    void postRead(ReadCompletion completion, std::optional<dispatch::Data> data, int error) {
        queue->async([completion = std::move(completion), data = std::move(data), error] { completion(data, error); });
    }
    void postWrite(WriteCompletion completion, int error) {
        if (!completion) return;
        queue->async([completion = std::move(completion), error] { completion(error); });
    }

    // Runs a hook on the queue and waits for its resume block (or a cancel).
    template <class Call>
    bool runHook(Call call) {
        {
            std::lock_guard l(m);
            // Cleared before the hook is posted; doing it later could erase a resume that had
            // already come and leave the worker waiting.
            resumed = false;
        }
        auto weakSelf = weak_from_this();
        // Holds the state weakly, so a hook that keeps its resume block does not keep the socket
        // open, and a late call does nothing.
        auto resume = [weakSelf] {
            if (auto s = weakSelf.lock()) {
                std::lock_guard l(s->m);
                s->resumed = true;
                s->cv.notify_all();
            }
        };
        auto weak = owner;
        queue->async([weak, call, resume, self = shared_from_this()] {
            auto connection = weak.lock();
            // The hook is not called in this case, so nobody else would resume; the worker must be
            // released here.
            if (!connection || self->cancelled.load()) {
                resume();
                return;
            }
            call(*connection, resume);
        });
        std::unique_lock l(m);
        // cancel() sets the flag first and then notifies under the same mutex, so a cancel either
        // shows in the predicate or wakes this wait.
        cv.wait(l, [&] { return resumed || cancelled.load(); });
        return !cancelled.load();
    }

    // The owner hears of a lost connection before its reads and writes fail, so that it can
    // tell a lost connection from a failed read.
    void disconnect(int error) {
        {
            // Posted under the lock: a read or write that sees the error and fails at once is
            // queued after the event.
            std::lock_guard l(m);
            // From here on write() refuses new work because of lastError, and read() because of
            // readError.
            lastError = error;
            readError = error;
            postEvent(kTcpConnectionEventDisconnected);
        }
        fail(error);
    }

    // Takes the queues out under the lock and posts the errors afterwards. Checking and queueing
    // in read() and write() happen under the same lock, so a request is either swept up here or
    // refused there. A second call finds the queues empty, so no completion runs twice. Queued
    // reads get the error and no data, even if some bytes had arrived.
    void fail(int error) {
        std::deque<Read> r;
        std::deque<Write> w;
        {
            std::lock_guard l(m);
            lastError = error;
            readError = error;
            r.swap(reads);
            w.swap(writes);
        }
        for (auto& x : r) postRead(std::move(x.completion), std::nullopt, error);
        for (auto& x : w) postWrite(std::move(x.completion), error);
    }

    // Returns 0 with a connected, non-blocking fd, or a host errno that run() translates. The last
    // address tried decides the error: if the first times out and the second refuses, the result
    // is ECONNREFUSED. That is also the result when no address could be tried.
    int connectSocket() {
        int lastConnectError = ECONNREFUSED;
        for (const auto& address : addresses) {
            if (cancelled.load()) return ECANCELED;
            sockaddr_storage sa;
            socklen_t length = 0;
            if (!parseAddress(address, port, sa, length)) continue;
            int s = ::socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (s < 0) {
                lastConnectError = errno;
                continue;
            }
            {
                std::lock_guard l(m);
                // Published before connect(), so that a cancel can shut down a connection attempt
                // in progress.
                fd = s;
            }
            if (noDelay) {
                int one = 1;
                ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            }
            int rc = ::connect(s, reinterpret_cast<sockaddr*>(&sa), length);
            if (rc < 0 && errno == EINPROGRESS) {
                pollfd p[2] = {{s, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
                while (!cancelled.load()) {
                    // There is no timeout here; an attempt ends when the system gives up on it or
                    // on a cancel.
                    if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
                    if (p[0].revents) break;
                    // A read or write queued before the connection is up also wakes this poll.
                    // Without draining, wakeFd would stay readable and the loop would spin.
                    drainWake();
                }
                // Writability only says that the attempt has ended; SO_ERROR tells how. It is 0 on
                // success and otherwise takes the place of errno below.
                int err = 0;
                socklen_t el = sizeof err;
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &el);
                rc = err ? -1 : 0;
                errno = err;
            }
            if (rc == 0 && !cancelled.load()) return 0;
            lastConnectError = cancelled.load() ? ECANCELED : errno;
            // Closed under the lock and reset at once, so that cancel() cannot shut down a number
            // the system has since given to another descriptor.
            std::lock_guard l(m);
            ::close(fd);
            fd = -1;
        }
        return lastConnectError;
    }

    // One read sets the counter back to zero however many wakes came in, so the caller must look
    // at all shared state again afterwards. With nothing to read it returns at once, since wakeFd
    // is non-blocking.
    void drainWake() {
        uint64_t v;
        (void)!::read(wakeFd, &v, sizeof v);
    }

    // Blocks on the socket until it is readable or writable for the handshake.
    bool waitSocket(short events) {
        pollfd p[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        while (!cancelled.load()) {
            if (::poll(p, 2, -1) < 0 && errno != EINTR) return false;
            // Errors and hang-ups also count as ready, since poll() reports them unasked; the next
            // SSL_connect() then meets the failure itself.
            if (p[0].revents) return true;
            if (p[1].revents) drainWake();
        }
        return false;
    }

    SSL_CTX* ctx = nullptr;
    // Once this is set, readSome() and writeSome() go through TLS instead of the bare socket. The
    // destructor frees it, so the early returns in handshake() need no clean-up of their own.
    SSL* ssl = nullptr;

    // Returns 0 or an error in the device's numbers. The certificate is judged in one of two ways:
    // by OpenSSL against the trust anchors, or, when a message hook is set, by that hook once the
    // exchange is done. A failure of the socket in the middle is reported as
    // kTcpErrorAuthentication too.
    int handshake() {
        auto hs = std::make_shared<Handshake>();
        // Runs before any TLS object exists, so that the server name the hook sets is there in
        // time for the first message.
        if (prepareHook) {
            auto hook = prepareHook;
            if (!runHook([hook, hs](TcpConnection& c, Resume resume) { hook(c, hs, std::move(resume)); }))
                return ECANCELED;
        }
        ctx = SSL_CTX_new(TLS_client_method());
        if (!ctx) return kTcpErrorAuthentication;
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
        const bool hookJudges = static_cast<bool>(messageHook);
        if (!hookJudges) {
            std::string anchors = trustAnchorsFile;
            if (anchors.empty()) anchors = root::path("/System/Library/Kestros/TrustAnchors.pem").string();
            // Anchors that cannot be loaded are no error yet: verification stays on, and with
            // nothing to trust the handshake fails. The error queue is cleared because
            // SSL_get_error() looks at it later.
            if (SSL_CTX_load_verify_locations(ctx, anchors.c_str(), nullptr) != 1) ERR_clear_error();
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        } else {
            // The hook's verdict, taken below, is the only check.
            SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        }
        ssl = SSL_new(ctx);
        BIO* bio = newQuietSocketBio(fd);
        if (!ssl || !bio) {
            // Until SSL_set_bio() takes it over, the BIO belongs to this function and must be
            // freed here.
            if (bio) BIO_free(bio);
            return kTcpErrorAuthentication;
        }
        SSL_set_bio(ssl, bio, bio);
        const std::string sni = hs->serverName();
        if (!sni.empty()) SSL_set_tlsext_host_name(ssl, sni.c_str());
        if (!hookJudges && !trustHost.empty()) {
            X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
            // Refuses a wildcard that covers part of a label, such as "w*.example.com";
            // "*.example.com" still matches.
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            in6_addr probe;
            // The probe only finds out whether trustHost is an address, which has to be matched
            // against the certificate's IP entries and not its names. An in6_addr has room for
            // either family.
            if (inet_pton(AF_INET, trustHost.c_str(), &probe) == 1 || inet_pton(AF_INET6, trustHost.c_str(), &probe) == 1)
                X509_VERIFY_PARAM_set1_ip_asc(param, trustHost.c_str());
            else
                X509_VERIFY_PARAM_set1_host(param, trustHost.c_str(), 0);
        }
        for (;;) {
            if (cancelled.load()) return ECANCELED;
            // The socket does not block, so this is called again after each wait until the
            // handshake is complete.
            int rc = SSL_connect(ssl);
            if (rc == 1) break;
            int e = SSL_get_error(ssl, rc);
            if (e == SSL_ERROR_WANT_READ && waitSocket(POLLIN)) continue;
            if (e == SSL_ERROR_WANT_WRITE && waitSocket(POLLOUT)) continue;
            ERR_clear_error();
            return cancelled.load() ? ECANCELED : kTcpErrorAuthentication;
        }
        if (hookJudges) {
            std::vector<std::vector<uint8_t>> chain;
            if (STACK_OF(X509)* peer = SSL_get_peer_cert_chain(ssl)) {
                for (int i = 0; i < sk_X509_num(peer); ++i) {
                    // With a null pointer i2d_X509() allocates the buffer itself, so it must be
                    // released with OPENSSL_free() once the bytes are copied.
                    unsigned char* der = nullptr;
                    int n = i2d_X509(sk_X509_value(peer, i), &der);
                    if (n > 0) chain.emplace_back(der, der + n);
                    OPENSSL_free(der);
                }
            }
            // Must come before runHook(): the chain is read without a lock, and posting the hook
            // is what makes it visible to the queue's thread.
            hs->setChain(std::move(chain));
            auto hook = messageHook;
            auto host = messageHookHost;
            if (!runHook([hook, hs, host](TcpConnection& c, Resume resume) {
                    hook(c, hs, kTlsHandshakeMessageCertificate, host, std::move(resume));
                }))
                return ECANCELED;
            // A missing verdict differs from 0 as well, so a hook that resumes without judging
            // refuses the connection.
            if (hs->peerTrustVerdict() != 0) return kTcpErrorAuthentication;
        }
        return 0;
    }

    // One attempt to read into `inbound`: >0 bytes, 0 end of stream, -1 would block, -2 error.
    long readSome(size_t room) {
        uint8_t buffer[16384];
        // One call takes at most 16384 bytes, so a room of 40000 needs at least three. The room
        // must not be 0: recv() would return 0 for it, which reads as the end of the stream.
        const size_t want = std::min(room, sizeof buffer);
        if (ssl) {
            int n = SSL_read(ssl, buffer, static_cast<int>(want));
            if (n > 0) {
                std::lock_guard l(m);
                inbound.insert(inbound.end(), buffer, buffer + n);
                return n;
            }
            int e = SSL_get_error(ssl, n);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return -1;
            if (e == SSL_ERROR_ZERO_RETURN) return 0;
            ERR_clear_error();
            if (e == SSL_ERROR_SYSCALL && errno == 0) return 0;
            socketError = errno ? errno : ECONNRESET;
            return -2;
        }
        ssize_t n = ::recv(fd, buffer, want, 0);
        if (n > 0) {
            std::lock_guard l(m);
            inbound.insert(inbound.end(), buffer, buffer + n);
            return n;
        }
        if (n == 0) return 0;
        if (errno == EAGAIN || errno == EINTR) return -1;
        socketError = errno;
        return -2;
    }

    // One attempt to send the front write: >0 bytes, -1 would block, -2 error.
    long writeSome(const uint8_t* data, size_t length) {
        if (ssl) {
            // The cap of 1048576 bytes keeps the length within int; ioLoop() sends the rest in
            // later turns.
            int n = SSL_write(ssl, data, static_cast<int>(std::min<size_t>(length, 1 << 20)));
            if (n > 0) return n;
            int e = SSL_get_error(ssl, n);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return -1;
            ERR_clear_error();
            socketError = errno ? errno : EPIPE;
            return -2;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE, where SIGPIPE could end
        // the process.
        ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n >= 0) return n;
        if (errno == EAGAIN || errno == EINTR) return -1;
        socketError = errno;
        return -2;
    }

    // The host errno of the last failed read or write, kept for failSocket() to translate.
    int socketError = 0;

    // Answers reads strictly in order and stops at the first that must wait. With a minimum of 4
    // and a maximum of 10, 3 bytes wait, while 12 bytes give 10 and leave 2 for the next read.
    // Data that meets the minimum goes out before an error or the end of the stream is reported.
    // The completions are collected under the lock and posted after it.
    void completeReads() {
        std::vector<std::pair<ReadCompletion, std::pair<std::optional<dispatch::Data>, int>>> done;
        {
            std::lock_guard l(m);
            while (!reads.empty()) {
                Read& r = reads.front();
                // A minimum of 0 still waits for at least one byte, since an empty result would
                // look like the end of the stream.
                if (inbound.size() >= r.minimum && !inbound.empty()) {
                    const size_t n = std::min(r.maximum, inbound.size());
                    std::vector<uint8_t> bytes(inbound.begin(), inbound.begin() + static_cast<long>(n));
                    inbound.erase(inbound.begin(), inbound.begin() + static_cast<long>(n));
                    done.push_back({std::move(r.completion), {dispatch::Data(std::move(bytes)), 0}});
                } else if (readError) {
                    done.push_back({std::move(r.completion), {std::nullopt, readError}});
                } else if (readEnded) {
                    // What is left, short of the minimum: the caller sees the end of the stream.
                    std::optional<dispatch::Data> rest;
                    if (!inbound.empty()) {
                        const size_t n = std::min(r.maximum, inbound.size());
                        std::vector<uint8_t> bytes(inbound.begin(), inbound.begin() + static_cast<long>(n));
                        inbound.erase(inbound.begin(), inbound.begin() + static_cast<long>(n));
                        rest = dispatch::Data(std::move(bytes));
                    }
                    // The end is told with error 0. If 3 bytes are left for a minimum of 10, this
                    // read gets the 3 and the next one gets no data.
                    done.push_back({std::move(r.completion), {std::move(rest), 0}});
                } else {
                    break;
                }
                reads.pop_front();
            }
        }
        for (auto& d : done) postRead(std::move(d.first), std::move(d.second.first), d.second.second);
    }

    void run() {
        const int connectError = connectSocket();
        // connectSocket() gives host numbers and handshake() device numbers, so only the first is
        // translated.
        int error = connectError ? int(device_errno::deviceErrno(connectError)) : 0;
        if (!error && tls) error = handshake();
        // Tested before the error: the ECANCELED that handshake() returns is a host number and
        // must not reach the owner. A cancel also posts no disconnect event.
        if (cancelled.load()) {
            fail(kTcpErrorCancelled);
            return;
        }
        if (error) {
            disconnect(error);
            return;
        }
        {
            std::lock_guard l(m);
            // Set before the event is posted, so that a handler asking isViable() finds the
            // connection up.
            connected = true;
        }
        postEvent(kTcpConnectionEventConnected);
        ioLoop();
    }

    // Each turn carries out a pending disconnect, tries one read for the front read, answers what
    // can be answered and tries one send for the front write. It sleeps in poll() only when a turn
    // moved nothing. The socket is read only while a read is queued, so without a reader the data
    // stays in the system's buffers and TCP holds the peer back.
    void ioLoop() {
        bool readEof = false;
        while (!cancelled.load()) {
            bool progress = false;
            size_t room = 0;
            bool haveWrite = false;
            {
                std::unique_lock l(m);
                if (pendingDisconnect) {
                    const int error = *pendingDisconnect;
                    pendingDisconnect.reset();
                    // disconnect() takes the mutex itself, so holding it here would deadlock.
                    l.unlock();
                    disconnect(error);
                    return;
                }
                if (!reads.empty() && !readEnded && !readError) {
                    const Read& r = reads.front();
                    // For a read of 4 to 10 bytes with 3 buffered, the room is 7. With 4 buffered
                    // the read can already be answered, so the next line sets the room to 0 and
                    // nothing more is taken in.
                    room = r.maximum > inbound.size() ? r.maximum - inbound.size() : 0;
                    if (inbound.size() >= r.minimum) room = 0;
                }
                haveWrite = !writes.empty();
            }
            bool wantIn = false, wantOut = false;
            if (room > 0) {
                long n = readSome(room);
                // A cancel shuts the socket down; what the read then sees is the cancel, not the
                // peer's end.
                if (n <= 0 && n != -1 && cancelled.load()) break;
                if (n > 0) progress = true;
                else if (n == 0) {
                    std::lock_guard l(m);
                    // Also keeps later turns from reading again, so the end is seen, and its event
                    // posted, once.
                    readEnded = true;
                    readEof = true;
                    progress = true;
                } else if (n == -2) {
                    failSocket();
                    return;
                } else {
                    wantIn = true;
                }
            }
            completeReads();
            // Posted after completeReads(), so the last data is queued ahead of the event.
            if (readEof) {
                readEof = false;
                postEvent(kTcpConnectionEventReadClosed);
            }
            if (haveWrite) {
                std::unique_lock l(m);
                if (writes.empty()) {
                    // A disconnect on another thread failed the writes meanwhile.
                } else if (Write& w = writes.front(); w.eof) {
                    WriteCompletion c = std::move(w.completion);
                    writes.pop_front();
                    l.unlock();
                    // The TLS closing message has to go out before the socket's sending side is
                    // shut. The receiving side stays open, so reads go on.
                    if (ssl) SSL_shutdown(ssl);
                    ::shutdown(fd, SHUT_WR);
                    postWrite(std::move(c), 0);
                    progress = true;
                } else {
                    // These bytes are sent without the lock. Adding to the end of a deque leaves
                    // its existing elements in place, so a write queued meanwhile does not move
                    // them. After a would-block result the next turn passes the same bytes again,
                    // as SSL_write() requires.
                    const uint8_t* data = w.bytes.data() + w.offset;
                    const size_t left = w.bytes.size() - w.offset;
                    l.unlock();
                    long n = writeSome(data, left);
                    if (n == -2) {
                        failSocket();
                        return;
                    }
                    if (n > 0) {
                        progress = true;
                        l.lock();
                        // The lock was released during the send, so the queue may have been
                        // emptied by then.
                        if (writes.empty()) continue;
                        Write& front = writes.front();
                        // If 600 of 1000 bytes went out, the next turn sends 400 from offset 600;
                        // the completion waits until the offset reaches 1000.
                        front.offset += static_cast<size_t>(n);
                        if (front.offset == front.bytes.size()) {
                            WriteCompletion c = std::move(front.completion);
                            writes.pop_front();
                            l.unlock();
                            postWrite(std::move(c), 0);
                        }
                    } else {
                        wantOut = true;
                    }
                }
            }
            if (progress) continue;
            // OpenSSL may hold decrypted bytes that have already left the socket. poll() cannot
            // see them, so sleeping here could stall a read that can be served.
            if (ssl && SSL_pending(ssl) > 0 && room > 0) continue;
            // wakeFd is always watched, since a new read, a new write, a cancel or a requested
            // disconnect must end the sleep.
            pollfd p[2] = {{fd, static_cast<short>((wantIn ? POLLIN : 0) | (wantOut ? POLLOUT : 0)), 0},
                           {wakeFd, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
            if (p[1].revents) drainWake();
        }
        fail(kTcpErrorCancelled);
    }

    void failSocket() {
        // ECONNRESET stands in when the failing call left no errno.
        disconnect(int(device_errno::deviceErrno(socketError ? socketError : ECONNRESET)));
    }
};

TcpConnection::TcpConnection(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Waits for the worker to finish; the cancel ends its poll or its wait for a hook. A thread cannot
// join itself, so if the last reference goes away on the worker, the thread is detached and runs
// out on its own reference to the state.
TcpConnection::~TcpConnection() {
    cancel();
    if (state_->worker.joinable()) {
        if (state_->worker.get_id() == std::this_thread::get_id())
            state_->worker.detach();
        else
            state_->worker.join();
    }
}

// Returns null for port 0, a missing queue, an address that is not numeric or a failed eventfd. No
// connection is attempted before start(), which leaves time to set options and queue reads and
// writes.
std::shared_ptr<TcpConnection> TcpConnection::create(const std::string& address, uint16_t port,
                                                     dispatch::QueuePtr queue) {
    sockaddr_storage sa;
    socklen_t length;
    if (port == 0 || !queue || !parseAddress(address, port, sa, length)) return nullptr;
    auto state = std::make_shared<State>();
    state->queue = std::move(queue);
    state->addresses.push_back(address);
    state->port = port;
    state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wakeFd < 0) return nullptr;
    std::shared_ptr<TcpConnection> connection(new TcpConnection(state));
    state->owner = connection;
    return connection;
}

std::shared_ptr<TcpConnection> TcpConnection::createWithEndpoint(const nw_endpoint_t& endpoint, bool tls,
                                                                 dispatch::QueuePtr queue) {
    const kernel::sockaddr* sa = nw_endpoint_get_address(endpoint);
    if (!sa) return nullptr;
    char text[INET6_ADDRSTRLEN] = {};
    uint16_t port = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(sa);
    // Device layout: length, family (2 IPv4, 30 IPv6), port in network order, then the address.
    port = static_cast<uint16_t>((bytes[2] << 8) | bytes[3]);
    if (bytes[1] == 2)
        inet_ntop(AF_INET, bytes + 4, text, sizeof text);
    else if (bytes[1] == 30)
        inet_ntop(AF_INET6, bytes + 8, text, sizeof text);
    else
        return nullptr;
    auto connection = create(text, port, std::move(queue));
    if (connection) connection->setTls(tls);
    return connection;
}

std::shared_ptr<TcpConnection> TcpConnection::createWithEndpointAndParameters(const nw_endpoint_t& endpoint,
                                                                              const nw_parameters_t& parameters,
                                                                              dispatch::QueuePtr queue) {
    // Missing parameters mean neither TLS nor multipath.
    auto connection = createWithEndpoint(endpoint, parameters && parameters->tls, std::move(queue));
    if (connection && parameters) connection->setMultipath(parameters->multipath);
    return connection;
}

namespace {
// How many coming createUpgrade() calls are to fail, counted across all connections of the
// process.
std::atomic<int> gUnavailableUpgrades{0};
}  // namespace

void TcpConnection::simulateUpgradesUnavailable(int count) { gUnavailableUpgrades = count; }

// Makes a second, unstarted connection to the same addresses with the same options. The event
// handler and the TLS hooks are not taken over, so the caller must set them before start().
std::shared_ptr<TcpConnection> TcpConnection::createUpgrade(const TcpConnection& from) {
    if (from.isCancelled() || from.state_->addresses.empty()) return nullptr;
    // Takes one off the count without going below zero, even with several threads: on a failed
    // exchange, left is reloaded and tested again. With a count of 2, the next two calls return
    // null and the third goes on.
    for (int left = gUnavailableUpgrades.load(); left > 0;)
        if (gUnavailableUpgrades.compare_exchange_weak(left, left - 1)) return nullptr;
    auto connection = create(from.state_->addresses.front(), from.state_->port, from.state_->queue);
    if (!connection) return nullptr;
    auto& s = *connection->state_;
    const auto& f = *from.state_;
    // Starts at 1 because create() has already stored the first address.
    for (size_t i = 1; i < f.addresses.size(); ++i) s.addresses.push_back(f.addresses[i]);
    s.noDelay = f.noDelay;
    s.multipath = f.multipath;
    s.multipathRefused = f.multipathRefused;
    s.lowLatency = f.lowLatency;
    s.waitIndefinitely = f.waitIndefinitely;
    s.tls = f.tls;
    s.trustAnchorsFile = f.trustAnchorsFile;
    s.trustHost = f.trustHost;
    return connection;
}

// Refused once started, because the worker goes through the list without the lock. The new address
// shares the connection's port and is tried after the earlier ones.
bool TcpConnection::addAddress(const std::string& address) {
    sockaddr_storage sa;
    socklen_t length;
    std::lock_guard l(state_->m);
    if (state_->started || !parseAddress(address, state_->port, sa, length)) return false;
    state_->addresses.push_back(address);
    return true;
}

void TcpConnection::setNoDelay(bool on) { state_->noDelay = on; }
void TcpConnection::setMultipath(bool on) { state_->multipath = on; }
void TcpConnection::setLowLatency(bool on) { state_->lowLatency = on; }
void TcpConnection::setWaitIndefinitely(bool on) { state_->waitIndefinitely = on; }
void TcpConnection::setTls(bool on) { state_->tls = on; }
// Takes the lock, unlike the setters around it, since the handler may be replaced while events are
// being delivered.
void TcpConnection::setEventHandler(EventHandler handler) {
    std::lock_guard l(state_->m);
    state_->eventHandler = std::move(handler);
}
void TcpConnection::setTlsPrepareHook(TlsPrepareHook hook) { state_->prepareHook = std::move(hook); }
// A hook given here takes over the certificate check, and the anchors and host from setTlsTrust()
// are then not used.
void TcpConnection::setTlsHandshakeMessageHook(TlsHandshakeMessageHook hook, std::optional<std::string> hostname) {
    state_->messageHook = std::move(hook);
    state_->messageHookHost = std::move(hostname);
}
void TcpConnection::setTlsTrust(std::string trustAnchorsFile, std::string host) {
    state_->trustAnchorsFile = std::move(trustAnchorsFile);
    state_->trustHost = std::move(host);
}

// A second call, or one after a cancel, does nothing. The thread holds the state and not the
// TcpConnection, so a running worker does not keep a dropped connection alive.
void TcpConnection::start() {
    std::lock_guard l(state_->m);
    if (state_->started || state_->cancelled.load()) return;
    state_->started = true;
    state_->worker = std::thread([s = state_] { s->run(); });
}

void TcpConnection::cancel() {
    auto& s = *state_;
    // Only the first call gets past this line, so the destructor may cancel again without effect.
    if (s.cancelled.exchange(true)) return;
    {
        std::lock_guard l(s.m);
        // Shut down but not closed: the worker may still be using the descriptor, which the state
        // closes when it goes away.
        if (s.fd >= 0) ::shutdown(s.fd, SHUT_RDWR);
        s.cv.notify_all();
    }
    s.wake();
    bool started;
    {
        std::lock_guard l(s.m);
        // Read after the flag is set: start() checks the flag under this mutex, so either it
        // refuses, or started is seen here and the worker fails the queued requests.
        started = s.started;
    }
    // Without a worker nobody else completes what was asked.
    if (!started) s.fail(kTcpErrorCancelled);
}

bool TcpConnection::isCancelled() const { return state_->cancelled.load(); }

// Reads may be queued before the connection is up and are answered in order. A call without a
// completion is ignored, and a maximum below the minimum is raised to it.
void TcpConnection::read(size_t minimum, size_t maximum, ReadCompletion completion) {
    if (!completion) return;
    if (maximum < minimum) maximum = minimum;
    auto& s = *state_;
    {
        std::lock_guard l(s.m);
        if (!s.cancelled.load() && !s.readError) {
            s.reads.push_back({minimum, maximum, std::move(completion)});
        } else {
            const int error = s.readError ? s.readError : kTcpErrorCancelled;
            // Posted and not called directly, so that a refused read is answered on the queue like
            // the others.
            s.queue->async([completion = std::move(completion), error] { completion(std::nullopt, error); });
            return;
        }
    }
    s.wake();
}

void TcpConnection::write(dispatch::Data data, WriteCompletion completion) {
    auto& s = *state_;
    std::vector<uint8_t> bytes;
    // The regions are joined into one buffer before the lock is taken, which keeps the copying out
    // of the worker's way.
    bytes.reserve(data.size());
    for (size_t i = 0; i < data.regionCount(); ++i) {
        auto r = data.region(i);
        bytes.insert(bytes.end(), r.begin(), r.end());
    }
    {
        std::lock_guard l(s.m);
        if (s.cancelled.load() || s.lastError) {
            s.postWrite(std::move(completion), s.lastError ? s.lastError : kTcpErrorCancelled);
            return;
        }
        State::Write w;
        w.bytes = std::move(bytes);
        w.completion = std::move(completion);
        s.writes.push_back(std::move(w));
    }
    s.wake();
}

// Goes through the same queue as the data, so the sending side closes after earlier writes are
// out. Its completion says that this side is closed, not that the peer received anything.
void TcpConnection::writeEOF(WriteCompletion completion) {
    auto& s = *state_;
    {
        std::lock_guard l(s.m);
        if (s.cancelled.load() || s.lastError) {
            s.postWrite(std::move(completion), s.lastError ? s.lastError : kTcpErrorCancelled);
            return;
        }
        State::Write w;
        w.eof = true;
        w.completion = std::move(completion);
        s.writes.push_back(std::move(w));
    }
    s.wake();
}

bool TcpConnection::noDelay() const { return state_->noDelay; }
bool TcpConnection::lowLatency() const { return state_->lowLatency; }
bool TcpConnection::waitsIndefinitely() const { return state_->waitIndefinitely; }
bool TcpConnection::isMultipath() const {
    std::lock_guard l(state_->m);
    // True only while multipath is asked for, not refused and the connection has come up.
    return state_->multipath && !state_->multipathRefused && state_->connected;
}
bool TcpConnection::didFallBack() const { return state_->fellBack.load(); }
bool TcpConnection::isViable() const {
    std::lock_guard l(state_->m);
    return state_->connected && !state_->lastError && state_->viable.load();
}
bool TcpConnection::hasBetterRoute() const { return state_->betterRoute.load(); }
bool TcpConnection::isWaiting() const { return state_->waiting.load(); }
int TcpConnection::error() const {
    std::lock_guard l(state_->m);
    return state_->lastError;
}
// The first address given, even if a later one is the one that connected.
const std::string& TcpConnection::address() const { return state_->addresses.front(); }
uint16_t TcpConnection::port() const { return state_->port; }

std::string TcpConnection::description() const {
    std::lock_guard l(state_->m);
    std::string text = "tcp_connection " + state_->addresses.front() + ":" + std::to_string(state_->port);
    if (state_->tls) text += " tls";
    if (state_->multipath && !state_->multipathRefused) text += " mptcp";
    // A cancel takes precedence, so a connection that was up and then cancelled reads as
    // cancelled.
    text += state_->cancelled.load() ? " cancelled" : state_->connected ? " connected" : " connecting";
    if (state_->lastError) text += " error " + std::to_string(state_->lastError);
    return text;
}

void TcpConnection::multipathFastJoin() { state_->fastJoin = true; }
void TcpConnection::suspendSubflows() { state_->suspended = true; }
// The subflow calls only record what was asked and touch no socket. Each resume counts, even
// without a suspend before it.
void TcpConnection::resumeSubflows() {
    state_->suspended = false;
    ++state_->resumes;
}
bool TcpConnection::fastJoinRequested() const { return state_->fastJoin.load(); }
bool TcpConnection::subflowsSuspended() const { return state_->suspended.load(); }
int TcpConnection::subflowResumeCount() const { return state_->resumes.load(); }

void TcpConnection::simulateViability(bool viable) {
    // Set before the event is posted, so that a handler asking isViable() sees the new value. The
    // event goes out even if the value did not change.
    state_->viable = viable;
    state_->postEvent(kTcpConnectionEventViabilityChanged);
}
void TcpConnection::simulateBetterRoute(bool better) {
    state_->betterRoute = better;
    state_->postEvent(kTcpConnectionEventBetterRoute);
}
void TcpConnection::simulateWaiting() {
    state_->waiting = true;
    state_->postEvent(kTcpConnectionEventWaiting);
}
void TcpConnection::simulateFallBack(bool fellBack) { state_->fellBack = fellBack; }
// Once the connection is up, the request is left to the worker, which may be sending from the
// queues. Before that ioLoop() is not running to pick it up, so the disconnect is done here, after
// the lock is released because disconnect() takes it again.
void TcpConnection::simulateDisconnect(int error) {
    auto& s = *state_;
    {
        std::lock_guard l(s.m);
        if (s.started && s.connected) {
            s.pendingDisconnect = error;
            s.wake();
            return;
        }
    }
    s.disconnect(error);
}
void TcpConnection::simulateMultipathRefused() {
    std::lock_guard l(state_->m);
    state_->multipathRefused = true;
}

}  // namespace kestros::net
