/*
 * Runs one HTTP/1.1 exchange over a plain or TLS socket and reports it to a client callback as
 * stream events. open connects, sets up a proxy tunnel and TLS where needed while the socket still
 * blocks; start then makes it non-blocking and queues the request. After that pump, woken by the
 * run loop, sends with writeSome and reads with readSome, which passes bytes from in_ through
 * parseHeader and parseBody into body_, where the client's read takes them. Errors met while
 * pumping are stored, then reported once. The connect timeout, extra trust file and TLS contexts
 * are shared by the whole process.
 */
#include "kestros/net/HttpReadStream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <cstdlib>
#include <cstdio>
#include <charconv>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include "QuietSocketBio.h"
#include "kestros/log/Log.h"
#include "kestros/runloop/PortSource.h"
#include "kestros/runloop/Source.h"
#include "kestros/runloop/Timer.h"

namespace kestros::net {
namespace {

constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kReadChunk = 64 * 1024;
// A write that made no progress is tried again after this; bytes that went out re-run at once.
constexpr auto kWriteRetry = std::chrono::milliseconds(20);

// In seconds. It is loaded for each address tried, so a change affects later connection attempts,
// not sockets already set up.
std::atomic<int> gConnectTimeout{30};
// Never destroyed: connections open on queue threads, which may still run while the process exits.
std::mutex& gTrustLock = *new std::mutex;
std::string& gExtraTrust = *new std::string;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool iequals(const std::string& a, const std::string& b) { return lower(a) == lower(b); }

std::string trim(const std::string& s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

// A connected blocking socket to host:port, or -1 with errno-derived text in `why`.
int connectTo(const std::string& host, uint16_t port, std::string& why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        why = std::string("cannot resolve ") + host + ": " + gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = list; a; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        // On Linux the send timeout also bounds connect. Both limits stay on the socket, so they
        // cover the proxy exchange and TLS handshake that open does while it blocks. The time
        // applies to each address, so a host with several can take a multiple of it.
        timeval tv{gConnectTimeout.load(), 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
        why = std::string("cannot connect to ") + host + ":" + service + ": " + std::strerror(errno);
        ::close(fd);
        // Reset so that a failure on the last address returns -1 and not the number of a closed
        // descriptor.
        fd = -1;
    }
    ::freeaddrinfo(list);
    if (fd >= 0) {
        // Small writes go out at once instead of waiting for earlier data to be acknowledged.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

// The existing flags are read first because F_SETFL replaces the whole set.
bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// One context per extra anchors file, as that file reads now: loading the file into one shared
// context would add to it on every connection, and anchors set earlier (another device root's)
// would stay trusted.
SSL_CTX* clientContext(const std::string& extraTrust) {  // with a reference for the caller
    static std::mutex m;
    static auto* contexts = new std::map<std::string, SSL_CTX*>;
    // Keyed by the file's bytes (a few kilobytes, read once a connection): a file rewritten in
    // place within one clock tick keeps its time and often its size.
    std::string key = extraTrust;
    if (!extraTrust.empty()) {
        // A file that cannot be read adds no bytes, so the key is then just the path and a
        // newline.
        std::ifstream in(extraTrust, std::ios::binary);
        key += '\n';
        key.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::lock_guard<std::mutex> lock(m);
    if (auto it = contexts->find(key); it != contexts->end()) {
        // The map keeps its own reference; this one belongs to the caller, who must free it.
        SSL_CTX_up_ref(it->second);
        return it->second;
    }
    SSL_CTX* made = SSL_CTX_new(TLS_client_method());
    if (!made) return made;
    SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(made);
    // A file that does not load is not fatal: the context goes on with the system anchors. The
    // error queue is cleared so that open does not report this as the reason for a later handshake
    // failure.
    if (!extraTrust.empty() && SSL_CTX_load_verify_locations(made, extraTrust.c_str(), nullptr) != 1) ERR_clear_error();
    SSL_CTX_set_verify(made, SSL_VERIFY_PEER, nullptr);
    // Bounded: the caller and each session hold references of their own, so a context dropped
    // here outlives its users.
    if (contexts->size() >= 8) {
        // The entry dropped is the one with the lowest key, not the oldest. Freeing only gives up
        // the map's reference.
        SSL_CTX_free(contexts->begin()->second);
        contexts->erase(contexts->begin());
    }
    contexts->emplace(key, made);
    // The reference from SSL_CTX_new now belongs to the map, so the caller needs a second one.
    SSL_CTX_up_ref(made);
    return made;
}

}  // namespace

// Owns the TLS session. SSL_free also releases the BIO attached to it, so the BIO needs no cleanup
// of its own once SSL_set_bio has run.
struct HttpReadStream::Tls {
    SSL* ssl = nullptr;
    ~Tls() {
        if (ssl) SSL_free(ssl);
    }
};

const char* toString(StreamEvent e) {
    switch (e) {
    case StreamEvent::OpenCompleted: return "OpenCompleted";
    case StreamEvent::HasBytesAvailable: return "HasBytesAvailable";
    case StreamEvent::CanAcceptBytes: return "CanAcceptBytes";
    case StreamEvent::ErrorOccurred: return "ErrorOccurred";
    case StreamEvent::EndEncountered: return "EndEncountered";
    }
    return "?";
}

std::optional<Url> Url::parse(const std::string& text) {
    const size_t colon = text.find("://");
    if (colon == std::string::npos) return std::nullopt;
    Url u;
    u.text = text;
    u.scheme = lower(text.substr(0, colon));
    if (u.scheme != "http" && u.scheme != "https") return std::nullopt;
    const size_t hostStart = colon + 3;
    const size_t pathStart = text.find_first_of("/?#", hostStart);
    std::string authority = text.substr(hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
    if (authority.find('@') != std::string::npos) return std::nullopt;  // no credentials in MMS URLs
    u.port = u.isHttps() ? 443 : 80;
    std::string host = authority;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        // The brackets are taken off here, and hostPort puts them back. From here authority is cut
        // down to the port part, colon included, or to nothing.
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return std::nullopt;
            authority = authority.substr(close + 1);
        } else {
            authority.clear();
        }
    } else {
        const size_t portColon = authority.rfind(':');
        host = authority.substr(0, portColon);
        authority = portColon == std::string::npos ? std::string() : authority.substr(portColon);
    }
    if (!authority.empty()) {
        const std::string digits = authority.substr(1);
        // Five digits at most keep stol from overflowing; the range check after it refuses values
        // such as 0 and 65536.
        if (digits.empty() || digits.size() > 5 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        const long port = std::stol(digits);
        if (port < 1 || port > 65535) return std::nullopt;
        u.port = static_cast<uint16_t>(port);
    }
    if (host.empty()) return std::nullopt;
    // The host is written into the Host field and the proxy request, where a space or line break
    // would change the header.
    for (char c : host) {
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '\\') return std::nullopt;
    }
    u.host = host;
    u.path = pathStart == std::string::npos ? "/" : text.substr(pathStart);
    if (const size_t hash = u.path.find('#'); hash != std::string::npos) u.path.erase(hash);
    // A query directly after the host gets the slash a request line needs: "?q=1" becomes "/?q=1".
    if (u.path.empty() || u.path[0] != '/') u.path = "/" + u.path;
    for (char c : u.path) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return std::nullopt;  // no header injection
    }
    return u;
}

// Gives the form used in a Host field: the default port is left out, and a host containing a colon
// is bracketed, so "::1" with port 8080 becomes "[::1]:8080".
std::string Url::hostPort() const {
    const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    const bool standard = (isHttps() && port == 443) || (!isHttps() && port == 80);
    return standard ? h : h + ":" + std::to_string(port);
}

// Names match without regard to case. A match keeps its place and spelling and only its value
// changes, so repeated calls do not pile up duplicates.
void HttpRequest::setHeader(const std::string& name, const std::string& value) {
    for (auto& [n, v] : headers) {
        if (iequals(n, name)) {
            v = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

std::optional<std::string> HttpRequest::header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
        if (iequals(n, name)) return v;
    }
    return std::nullopt;
}

// The first match wins when the server sent a field more than once.
std::optional<std::string> HttpResponseHeader::field(const std::string& name) const {
    for (const auto& [n, v] : fields) {
        if (iequals(n, name)) return v;
    }
    return std::nullopt;
}

// The object must be owned by a shared_ptr from the start, since schedule, deliver and pump use
// weak_from_this and shared_from_this.
std::shared_ptr<HttpReadStream> HttpReadStream::create(HttpRequest request) {
    return std::shared_ptr<HttpReadStream>(new HttpReadStream(std::move(request)));
}

HttpReadStream::HttpReadStream(HttpRequest request) : request_(std::move(request)) {}

HttpReadStream::~HttpReadStream() { close(); }

// A zero socket timeout means no limit at all, so zero and negative values become one second.
void HttpReadStream::setConnectTimeoutSeconds(int seconds) { gConnectTimeout.store(seconds > 0 ? seconds : 1); }

// Applies to streams opened afterwards; open copies the path under the same lock.
void HttpReadStream::setExtraTrustFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(gTrustLock);
    gExtraTrust = path;
}

bool HttpReadStream::setClient(Client client) {
    if (!client) return false;
    client_ = std::move(client);
    return true;
}

void HttpReadStream::clearClient() { client_ = nullptr; }

// Rejected arguments leave an earlier proxy setting in place. A non-empty proxyHost_ is what marks
// the proxy as in use.
bool HttpReadStream::setProxy(const std::string& host, int port) {
    if (host.empty() || port <= 0 || port > 65535) return false;
    proxyHost_ = host;
    proxyPort_ = static_cast<uint16_t>(port);
    return true;
}

void HttpReadStream::schedule(const runloop::RunLoopPtr& loop, const std::string& mode) {
    loop_ = loop;
    mode_ = mode;
    // The stream owns its sources, so callbacks holding a strong reference would form a cycle and
    // the stream would never be destroyed.
    std::weak_ptr<HttpReadStream> weak = weak_from_this();
    pumpSource_ = runloop::Source::create([weak] {
        if (auto self = weak.lock()) self->pump();
    });
    loop_->addSource(pumpSource_, mode_);
    // Covers a stream opened before it was scheduled; in the opposite order start creates the port
    // source.
    if (fd_ >= 0 && !port_) {
        port_ = runloop::PortSource::create(fd_, [weak](runloop::PortSource&) {
            if (auto self = weak.lock()) self->pump();
        });
        loop_->addSource(port_, mode_);
    }
}

// Does nothing when no loop is set, so it can be called again. The sources and the retry timer are
// also invalidated, which stops them from calling pump later.
void HttpReadStream::unschedule() {
    if (!loop_) return;
    if (port_) {
        loop_->removeSource(port_, mode_);
        port_->invalidate();
        port_.reset();
    }
    if (pumpSource_) {
        loop_->removeSource(pumpSource_, mode_);
        pumpSource_->invalidate();
        pumpSource_.reset();
    }
    if (retryTimer_) {
        retryTimer_->invalidate();
        retryTimer_.reset();
    }
    // Released last, because removing the sources above still needs the loop.
    loop_.reset();
}

// Builds the request bytes from a copy, so the defaults added here do not show up in request_.
// Plain http through a proxy names the full URL in the request line; https uses only the path,
// because the tunnel already leads to the origin.
std::vector<uint8_t> HttpReadStream::serialize() const {
    std::string head;
    const bool viaProxy = !proxyHost_.empty() && !request_.url.isHttps();
    head += request_.method + " " + (viaProxy ? request_.url.scheme + "://" + request_.url.hostPort() + request_.url.path
                                              : request_.url.path) +
            " HTTP/1.1\r\n";
    HttpRequest r = request_;
    if (!r.header("Host")) r.headers.insert(r.headers.begin(), {"Host", r.url.hostPort()});
    // Replaces any length the caller set, so it matches the body actually appended; an empty body
    // is sent as 0.
    r.setHeader("Content-Length", std::to_string(r.body.size()));
    // Asking the server to close lets the end of the connection mark the end of a body that has no
    // stated length.
    if (!r.header("Connection")) r.setHeader("Connection", "close");
    for (const auto& [n, v] : r.headers) {
        // A field that would split the header block is left out.
        if (n.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) continue;
        head += n + ": " + v + "\r\n";
    }
    head += "\r\n";
    std::vector<uint8_t> out(head.begin(), head.end());
    out.insert(out.end(), r.body.begin(), r.body.end());
    return out;
}

// Reads the environment anew on each call. An unset, empty or malformed level counts as 0.
UrlDiagnostics urlDiagnosticsFromEnvironment() {
    UrlDiagnostics d;
    const char* level = std::getenv(kUrlDiagnosticsLevelVariable);
    int value = 0;
    if (level && *level) {
        const char* end = level + std::strlen(level);
        auto [ptr, ec] = std::from_chars(level, end, value);
        // The whole text must be a number: "3x" parses as 3 but stops before the end, so it is
        // reset to 0.
        if (ec != std::errc() || ptr != end) value = 0;
    }
    d.tracing = value >= kUrlDiagnosticsTraceLevel;
    const char* kept = std::getenv(kUrlDiagnosticsPrivateVariable);
    d.keptOutOfSystemLog = kept && std::string_view(kept) == "1";
    return d;
}

void HttpReadStream::trace(const std::string& line) const {
    if (!diagnostics_.tracing) return;
    if (diagnostics_.keptOutOfSystemLog)
        std::fprintf(stderr, "url: %s\n", line.c_str());
    else
        log::write(log::kInfo, "url: " + line);
}

// Blocks until the connection, the tunnel and the TLS handshake are done or have failed. After a
// failure past the connect the descriptor stays held until close, so a second open is refused.
bool HttpReadStream::open() {
    if (fd_ >= 0 || closed_) return false;
    diagnostics_ = urlDiagnosticsFromEnvironment();
    if (diagnostics_.tracing) {
        // The query is cut off before tracing, so its contents do not reach the log; without one,
        // npos keeps the whole path.
        const auto query = request_.url.path.find_first_of("?#");
        trace(request_.method + " " + request_.url.scheme + "://" + request_.url.hostPort() +
              request_.url.path.substr(0, query));
    }
    const bool viaProxy = !proxyHost_.empty();
    std::string why;
    fd_ = viaProxy ? connectTo(proxyHost_, proxyPort_, why) : connectTo(request_.url.host, request_.url.port, why);
    if (fd_ < 0) {
        error_ = Error(kHttpErrorDomain, kHttpErrorConnect, why);
        trace("failed: " + why);
        // This error is stored directly and traced here, so fail must not trace it a second time.
        failureTraced_ = true;
        return false;
    }
    if (request_.url.isHttps()) {
        if (viaProxy) {
            // A tunnel through the proxy, then TLS to the origin inside it.
            const std::string connect = "CONNECT " + request_.url.host + ":" + std::to_string(request_.url.port) +
                                        " HTTP/1.1\r\nHost: " + request_.url.host + ":" +
                                        std::to_string(request_.url.port) + "\r\n\r\n";
            if (::send(fd_, connect.data(), connect.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(connect.size())) {
                fail(kHttpErrorProxy, "cannot send the tunnel request");
                return false;
            }
            std::string reply;
            char c;
            while (reply.size() < kMaxHeaderBytes && reply.find("\r\n\r\n") == std::string::npos) {
                // One byte at a time, so that nothing after the blank line is taken from the
                // socket: those bytes would belong to the TLS session. A timeout or close ends the
                // loop, and the check below judges what has arrived.
                if (::recv(fd_, &c, 1, 0) != 1) break;
                reply.push_back(c);
            }
            if (reply.rfind("HTTP/1.", 0) != 0 || reply.size() < 12 || reply.substr(9, 3) != "200") {
                fail(kHttpErrorProxy, "the proxy refused the tunnel");
                return false;
            }
        }
        std::string extraTrust;
        {
            std::lock_guard<std::mutex> lock(gTrustLock);
            // Copied so that the lock is not held during the file read and the handshake.
            extraTrust = gExtraTrust;
        }
        SSL_CTX* ctx = clientContext(extraTrust);
        tls_ = std::make_unique<Tls>();
        tls_->ssl = ctx ? SSL_new(ctx) : nullptr;
        if (ctx) SSL_CTX_free(ctx);  // the session holds its own
        if (!tls_->ssl) {
            fail(kHttpErrorTls, "cannot make a TLS session");
            return false;
        }
        BIO* bio = newQuietSocketBio(fd_);
        if (!bio) {
            fail(kHttpErrorTls, "cannot make a TLS session");
            return false;
        }
        // The session takes over the BIO here; passing the same one for reading and writing uses
        // up a single reference.
        SSL_set_bio(tls_->ssl, bio, bio);
        SSL_set_tlsext_host_name(tls_->ssl, request_.url.host.c_str());
        // Peer verification alone checks the chain; this adds the host name, without which a valid
        // certificate for another host would be accepted.
        SSL_set1_host(tls_->ssl, request_.url.host.c_str());
        // The socket still blocks, so a single call runs the whole handshake; on a non-blocking
        // socket it would have to be repeated.
        if (SSL_connect(tls_->ssl) != 1) {
            char text[256];
            ERR_error_string_n(ERR_get_error(), text, sizeof text);
            fail(kHttpErrorTls, std::string("TLS handshake failed: ") + text);
            return false;
        }
    }
    return start();
}

// For a socket connected elsewhere. Once stored, the descriptor belongs to the stream, which
// closes it. https is refused because no handshake is done on this path.
bool HttpReadStream::openOnConnectedSocket(int fd) {
    if (fd_ >= 0 || closed_ || fd < 0 || request_.url.isHttps()) return false;
    fd_ = fd;
    return start();
}

bool HttpReadStream::start() {
    if (!setNonBlocking(fd_)) {
        fail(kHttpErrorIo, "cannot make the socket non-blocking");
        return false;
    }
    // The request is turned into bytes once; writeSome then works through this buffer with
    // outSent_ as its position.
    out_ = serialize();
    openedEventDue_ = true;
    if (loop_) {
        std::weak_ptr<HttpReadStream> weak = weak_from_this();
        port_ = runloop::PortSource::create(fd_, [weak](runloop::PortSource&) {
            if (auto self = weak.lock()) self->pump();
        });
        loop_->addSource(port_, mode_);
        // The first pump is left to the loop, so the client does not get OpenCompleted from inside
        // open. wakeUp makes a loop that is already waiting notice the signal.
        pumpSource_->signal();
        loop_->wakeUp();
    }
    return true;
}

void HttpReadStream::deliver(StreamEvent e) {
    if (client_) {
        auto keep = shared_from_this();  // the client may drop its reference
        // A copy is called because the callback may use clearClient or setClient, which would
        // destroy the function while it runs.
        Client c = client_;
        c(*this, e);
    }
}

// Only records: the first error is kept, since later ones are often its consequences. The client
// hears of it when pump delivers ErrorOccurred.
void HttpReadStream::fail(HttpError code, const std::string& description) {
    if (!error_) error_ = Error(kHttpErrorDomain, code, description);
    if (!failureTraced_) {
        failureTraced_ = true;
        trace("failed: " + description);
    }
}

// Returns the bytes sent, 0 with wouldBlock set when the call should be repeated later, or -1 on
// failure.
long HttpReadStream::rawWrite(const uint8_t* data, size_t length, bool& wouldBlock) {
    wouldBlock = false;
    if (tls_) {
        size_t done = 0;
        // After a want-read or want-write result OpenSSL expects the same data again. That holds
        // because out_ does not change after start and outSent_ moves only on progress.
        const int rc = SSL_write_ex(tls_->ssl, data, length, &done);
        if (rc == 1) return static_cast<long>(done);
        const int e = SSL_get_error(tls_->ssl, rc);
        wouldBlock = e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ;
        return wouldBlock ? 0 : -1;
    }
    const ssize_t n = ::send(fd_, data, length, MSG_NOSIGNAL);
    if (n >= 0) return n;
    wouldBlock = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    return wouldBlock ? 0 : -1;
}

// A result of 0 has two meanings: with wouldBlock set nothing is there yet, without it the peer
// has finished sending.
long HttpReadStream::rawRead(uint8_t* buffer, size_t length, bool& wouldBlock) {
    wouldBlock = false;
    if (tls_) {
        size_t done = 0;
        const int rc = SSL_read_ex(tls_->ssl, buffer, length, &done);
        if (rc == 1) return static_cast<long>(done);
        const int e = SSL_get_error(tls_->ssl, rc);
        // The peer ended the TLS session properly, which is reported like an end of file on a
        // plain socket.
        if (e == SSL_ERROR_ZERO_RETURN) return 0;
        wouldBlock = e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
        return wouldBlock ? 0 : -1;
    }
    const ssize_t n = ::recv(fd_, buffer, length, 0);
    if (n >= 0) return n;
    wouldBlock = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    return wouldBlock ? 0 : -1;
}

void HttpReadStream::armRetry() {
    // One pending timer is enough, however often pump runs in the meantime. A timer that is no
    // longer valid is replaced.
    if (!loop_ || (retryTimer_ && retryTimer_->isValid())) return;
    std::weak_ptr<HttpReadStream> weak = weak_from_this();
    retryTimer_ = runloop::Timer::create(kWriteRetry, time::Duration::zero(), [weak](runloop::Timer&) {
        if (auto self = weak.lock()) self->pump();
    });
    loop_->addTimer(retryTimer_, mode_);
}

void HttpReadStream::writeSome() {
    while (outSent_ < out_.size()) {
        bool wouldBlock = false;
        const long n = rawWrite(out_.data() + outSent_, out_.size() - outSent_, wouldBlock);
        if (n < 0) {
            fail(kHttpErrorIo, std::string("write failed: ") + std::strerror(errno));
            return;
        }
        // No progress means the socket is full or TLS has to wait; the timer brings pump back to
        // go on from outSent_.
        if (n == 0) {
            armRetry();
            return;
        }
        outSent_ += static_cast<size_t>(n);
        written_ += static_cast<uint64_t>(n);
    }
    // CanAcceptBytes is sent once, after the last request byte has been handed over. The client
    // may close the stream in it, so pump checks closed_ after this call.
    if (!sentAll_) {
        sentAll_ = true;
        deliver(StreamEvent::CanAcceptBytes);
    }
}

// Returns false both while the header is incomplete and when it is bad; only error_ tells the two
// apart. On success in_ holds just the bytes after the blank line.
bool HttpReadStream::parseHeader() {
    static const char kEnd[] = "\r\n\r\n";
    auto it = std::search(in_.begin(), in_.end(), kEnd, kEnd + 4);
    if (it == in_.end()) {
        if (in_.size() > kMaxHeaderBytes) fail(kHttpErrorTooLarge, "response header over 64 KiB");
        return false;
    }
    const std::string block(in_.begin(), it);
    in_.erase(in_.begin(), it + 4);
    HttpResponseHeader h;
    size_t lineEnd = block.find("\r\n");
    h.statusLine = block.substr(0, lineEnd);
    if (h.statusLine.rfind("HTTP/1.", 0) != 0 || h.statusLine.size() < 12 || h.statusLine[8] != ' ' ||
        !std::isdigit(static_cast<unsigned char>(h.statusLine[9])) ||
        !std::isdigit(static_cast<unsigned char>(h.statusLine[10])) ||
        !std::isdigit(static_cast<unsigned char>(h.statusLine[11]))) {
        fail(kHttpErrorProtocol, "not an HTTP/1.x status line");
        return false;
    }
    h.status = std::stoi(h.statusLine.substr(9, 3));
    size_t pos = lineEnd == std::string::npos ? block.size() : lineEnd + 2;
    while (pos < block.size()) {
        const size_t end = block.find("\r\n", pos);
        const std::string line = block.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? block.size() : end + 2;
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            fail(kHttpErrorProtocol, "malformed header field");
            return false;
        }
        h.fields.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    // Chunked framing takes precedence, so a Content-Length sent along with it is not read.
    if (auto te = h.field("Transfer-Encoding"); te && lower(*te).find("chunked") != std::string::npos) {
        chunked_ = true;
    } else if (auto cl = h.field("Content-Length")) {
        const std::string v = trim(*cl);
        // At most 15 digits fit easily in 64 bits, so stoull cannot overflow.
        if (v.empty() || v.size() > 15 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            fail(kHttpErrorProtocol, "bad Content-Length");
            return false;
        }
        contentLength_ = std::stoull(v);
    }
    const bool noBody = request_.method == "HEAD" || h.status == 204 || h.status == 304 || h.status / 100 == 1;
    // A HEAD reply may state the length of a body it does not send; without this reset parseBody
    // would wait for those bytes.
    if (noBody) contentLength_ = 0;
    trace(h.statusLine);
    header_ = std::move(h);
    return true;
}

// Moves body bytes from in_ to body_ and can stop at any point for lack of input; its members hold
// the position for the next call.
void HttpReadStream::parseBody() {
    if (!chunked_) {
        size_t take = in_.size();
        // Bytes beyond the stated length stay in in_ and do not reach the client.
        if (contentLength_) take = static_cast<size_t>(std::min<uint64_t>(take, *contentLength_ - bodyReceived_));
        body_.insert(body_.end(), in_.begin(), in_.begin() + static_cast<long>(take));
        in_.erase(in_.begin(), in_.begin() + static_cast<long>(take));
        bodyReceived_ += take;
        if (contentLength_ && bodyReceived_ >= *contentLength_) bodyComplete_ = true;
        if (!contentLength_ && peerClosed_) bodyComplete_ = true;
        return;
    }
    // Chunked: size line, data, CRLF; a zero size ends the body (trailers are skipped).
    for (;;) {
        static const char kCrlf[] = "\r\n";
        // In chunked mode contentLength_ is the size of the current chunk and bodyReceived_ the
        // part already taken; no value means a size line comes next. From
        // "5\r\nhello\r\n0\r\n\r\n" the first round takes "hello", and the second reads 0 and
        // finishes.
        if (!contentLength_) {
            auto it = std::search(in_.begin(), in_.end(), kCrlf, kCrlf + 2);
            if (it == in_.end()) {
                if (in_.size() > 1024) fail(kHttpErrorProtocol, "chunk size line too long");
                return;
            }
            std::string line(in_.begin(), it);
            // Chunk extensions are ignored: "1A;x=1" is read as 1A, which is 26 bytes.
            if (const size_t semi = line.find(';'); semi != std::string::npos) line.erase(semi);
            line = trim(line);
            // Twelve hex digits are 48 bits, so the conversion below cannot overflow.
            if (line.empty() || line.size() > 12 || !std::all_of(line.begin(), line.end(), [](char c) {
                    return std::isxdigit(static_cast<unsigned char>(c));
                })) {
                fail(kHttpErrorProtocol, "bad chunk size");
                return;
            }
            const uint64_t size = std::stoull(line, nullptr, 16);
            in_.erase(in_.begin(), it + 2);
            if (size == 0) {
                bodyComplete_ = true;
                in_.clear();
                return;
            }
            contentLength_ = size;
            bodyReceived_ = 0;
        }
        const size_t take = static_cast<size_t>(std::min<uint64_t>(in_.size(), *contentLength_ - bodyReceived_));
        body_.insert(body_.end(), in_.begin(), in_.begin() + static_cast<long>(take));
        in_.erase(in_.begin(), in_.begin() + static_cast<long>(take));
        bodyReceived_ += take;
        if (bodyReceived_ < *contentLength_) return;
        // If these two bytes have not arrived, the chunk size stays set; the next call takes zero
        // data bytes and comes back to this test.
        if (in_.size() < 2) return;  // the CRLF after the data
        in_.erase(in_.begin(), in_.begin() + 2);
        contentLength_.reset();
    }
}

// Drains the socket into in_, then parses as far as the data allows. The first successful
// parseHeader is followed by parseBody at once, since body bytes often arrive together with the
// header.
void HttpReadStream::readSome() {
    uint8_t buffer[kReadChunk];
    // At most 16 reads of 64 KiB, or 1 MiB, are taken per call, so a fast sender cannot keep the
    // loop from its other work.
    for (int rounds = 0; rounds < 16 && !peerClosed_; ++rounds) {
        bool wouldBlock = false;
        const long n = rawRead(buffer, sizeof buffer, wouldBlock);
        if (n < 0) {
            fail(kHttpErrorIo, std::string("read failed: ") + std::strerror(errno));
            return;
        }
        if (n == 0 && wouldBlock) break;
        if (n == 0) {
            peerClosed_ = true;
            break;
        }
        in_.insert(in_.end(), buffer, buffer + n);
    }
    if (!header_ && !parseHeader()) {
        if (peerClosed_ && !error_) fail(kHttpErrorProtocol, "connection closed before a response header");
        return;
    }
    parseBody();
    if (peerClosed_ && !bodyComplete_ && !error_) {
        // With chunks or a stated length the end is known in advance, so an earlier close means
        // that data is missing.
        if (chunked_ || contentLength_) {
            fail(kHttpErrorIo, "connection closed inside the body");
        } else {
            bodyComplete_ = true;
        }
    }
}

// The single step of the stream, run by the pump source, the port source and the retry timer
// alike. Each run sends, reads, then reports at most one of error, bytes or end. The client may
// call close inside any event, so closed_ is tested again before members are used further.
void HttpReadStream::pump() {
    if (closed_ || fd_ < 0) return;
    auto keep = shared_from_this();
    if (openedEventDue_) {
        openedEventDue_ = false;
        deliver(StreamEvent::OpenCompleted);
        if (closed_) return;
    }
    if (!error_ && outSent_ < out_.size()) writeSome();
    if (closed_) return;
    if (!error_ && !bodyComplete_) readSome();
    if (closed_) return;
    // Errors come before buffered data: once one is set, the client gets ErrorOccurred a single
    // time and no further events.
    if (error_) {
        if (!errorDelivered_) {
            errorDelivered_ = true;
            deliver(StreamEvent::ErrorOccurred);
        }
        return;
    }
    if (bodyRead_ < body_.size()) {
        deliver(StreamEvent::HasBytesAvailable);
        if (closed_) return;
        // Unread body bytes keep the stream ready; the client reads at its own pace.
        if (pumpSource_ && bodyRead_ < body_.size()) pumpSource_->signal();
        return;
    }
    // Reached only when the client has read every buffered byte, so EndEncountered cannot overtake
    // body data.
    if (bodyComplete_ && !endDelivered_) {
        endDelivered_ = true;
        deliver(StreamEvent::EndEncountered);
    }
}

// Returns the bytes copied, -1 after an error, or 0 when nothing is buffered right now. Zero does
// not mean the end; EndEncountered does.
long HttpReadStream::read(uint8_t* buffer, size_t length) {
    if (error_) return -1;
    const size_t available = body_.size() - bodyRead_;
    if (available == 0) return 0;
    const size_t n = std::min(available, length);
    std::memcpy(buffer, body_.data() + bodyRead_, n);
    bodyRead_ += n;
    // Only a fully read buffer above 1 MiB is emptied, and bodyRead_ must go back to 0 with it, as
    // it is an index into body_. Progress against the stated length is counted in bodyReceived_
    // and is not affected.
    if (bodyRead_ == body_.size() && bodyRead_ > (1u << 20)) {
        body_.clear();  // keep memory bounded on long downloads
        bodyRead_ = 0;
    }
    return static_cast<long>(n);
}

bool HttpReadStream::hasBytesAvailable() const { return bodyRead_ < body_.size(); }

// Asks the kernel how much of the socket's send queue is still outstanding. Request bytes still
// waiting in out_ are not part of the number. On failure out is left unchanged.
bool HttpReadStream::unsentBytes(uint32_t& out) const {
    if (fd_ < 0) return false;
    int pending = 0;
    if (::ioctl(fd_, SIOCOUTQ, &pending) != 0) return false;
    out = static_cast<uint32_t>(pending);
    return true;
}

// Can be called repeatedly, also from a client callback and from the destructor. closed_ stays
// set, so the stream cannot be opened again, but body bytes already buffered can still be read.
void HttpReadStream::close() {
    if (closed_) return;
    closed_ = true;
    unschedule();
    // The session uses the descriptor through its BIO, so it is freed before the descriptor is
    // closed and its number can be reused.
    tls_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace kestros::net
