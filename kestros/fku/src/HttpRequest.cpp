#include "kestros/fku/HttpRequest.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "kestros/net/HttpReadStream.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/security/Trust.h"

namespace kestros::fku::Http {

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

const char* toString(ErrorType type) {
    switch (type) {
        case ErrorType::kNone: return "None";
        case ErrorType::kCompleted: return "Completed";
        case ErrorType::kTransportFailed: return "TransportFailed";
        case ErrorType::kTimedOut: return "TimedOut";
        case ErrorType::kRefused: return "Refused";
    }
    return "????";
}

std::optional<std::vector<uint8_t>> gzipCompress(const std::vector<uint8_t>& data) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
    std::vector<uint8_t> out(deflateBound(&z, data.size()) + 32);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    const size_t written = z.total_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
    out.resize(written);
    return out;
}

std::optional<std::vector<uint8_t>> gzipDecompress(const std::vector<uint8_t>& data, size_t limit) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 32) != Z_OK) return std::nullopt;
    std::vector<uint8_t> out;
    uint8_t chunk[16384];
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (out.size() > limit) {
            rc = Z_MEM_ERROR;
            break;
        }
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // truncated input
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

void invalidateURLConnectionCache() {}

struct HttpRequest::State {
    std::mutex mutex;
    bool finished = false;  // the completion ran, or will never run
    bool cancelled = false;
    runloop::RunLoopPtr loop;
    dispatch::QueuePtr queue;
    Completion completion;

    // Runs the completion at most once; the completion is dropped afterwards so that what it
    // holds (usually the caller) is released.
    void deliver(const std::shared_ptr<HttpResponse>& response) {
        Completion c;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (finished) return;
            finished = true;
            c = std::move(completion);
            completion = nullptr;
        }
        if (c) c(response);
    }
    void stopWorker() {
        std::lock_guard<std::mutex> lock(mutex);
        cancelled = true;
        if (loop) loop->stop();
    }
};

namespace {

constexpr char kMode[] = "kestros.fku.http";

// The device's own anchors (a local server's root) beside the system's. The stream's trust file
// is one setting for the whole process, so it is made once per device root, as soon as the file
// is there; the stream reads the file anew for each connection, so a replaced file needs nothing
// here. Under a root without the file, a file made for an earlier root is no longer named.
void trustDeviceAnchors() {
    static std::mutex lock;
    static std::string trusted;  // the file set, empty when none
    const std::string anchors = root::path(security::kTrustAnchorsPath).string();
    std::lock_guard<std::mutex> guard(lock);
    if (anchors == trusted) return;
    std::error_code ec;
    if (!std::filesystem::exists(anchors, ec)) {
        if (!trusted.empty()) net::HttpReadStream::setExtraTrustFile({});
        trusted.clear();
        return;
    }
    net::HttpReadStream::setExtraTrustFile(anchors);
    trusted = anchors;
}

// Leaked on purpose: a worker may still finish while the process exits.
struct Workers {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};
Workers& workers() {
    static auto* w = new Workers();
    return *w;
}
constexpr int kDefaultTimeoutSeconds = 60;

int transportErrorFor(const Error& e) {
    switch (e.code()) {
        case net::kHttpErrorConnect: return kErrorCannotConnectToHost;
        case net::kHttpErrorIo: return kErrorNetworkConnectionLost;
        case net::kHttpErrorTls: return kErrorSecureConnectionFailed;
        default: return -1011;  // bad server response
    }
}

std::optional<sockaddr_in> interfaceAddress(const std::string& name) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<sockaddr_in> found;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && name == i->ifa_name) {
            found = *reinterpret_cast<sockaddr_in*>(i->ifa_addr);
            break;
        }
    }
    ::freeifaddrs(list);
    return found;
}

// A socket bound to the interface's address and connected to the URL's host; -1 on failure.
int connectBound(const net::Url& url, const std::string& interfaceName) {
    auto local = interfaceAddress(interfaceName);
    if (!local) return -1;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(url.host.c_str(), std::to_string(url.port).c_str(), &hints, &res) != 0) return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    local->sin_port = 0;
    bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&*local), sizeof *local) == 0 &&
              ::connect(fd, res->ai_addr, res->ai_addrlen) == 0;
    ::freeaddrinfo(res);
    if (!ok && fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

std::shared_ptr<HttpResponse> runExchange(const std::shared_ptr<HttpRequest::State>& state, net::HttpRequest request,
                                          const std::string& interfaceName, std::string description) {
    auto response = std::make_shared<HttpResponse>();
    response->description = std::move(description);
    auto loop = runloop::RunLoop::current();
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->cancelled) return nullptr;
        state->loop = loop;
    }
    trustDeviceAnchors();

    const net::Url url = request.url;
    auto stream = net::HttpReadStream::create(std::move(request));
    bool finished = false;
    bool failed = false;
    bool tooLarge = false;
    std::vector<uint8_t> body;
    auto drainBody = [&](net::HttpReadStream& s) {
        uint8_t buffer[8192];
        while (!tooLarge) {
            const long n = s.read(buffer, sizeof buffer);
            if (n <= 0) break;
            body.insert(body.end(), buffer, buffer + n);
            if (body.size() > HttpRequest::kMaxResponseBytes) tooLarge = true;
        }
    };
    stream->setClient([&](net::HttpReadStream& s, net::StreamEvent e) {
        switch (e) {
            case net::StreamEvent::HasBytesAvailable: drainBody(s); break;
            case net::StreamEvent::EndEncountered:
                drainBody(s);
                finished = true;
                break;
            case net::StreamEvent::ErrorOccurred:
                failed = true;
                finished = true;
                break;
            default: break;
        }
        if (tooLarge) finished = true;
    });
    stream->schedule(loop, kMode);
    bool opened = false;
    if (interfaceName.empty()) {
        opened = stream->open();
    } else {
        const int fd = connectBound(url, interfaceName);
        opened = fd >= 0 && stream->openOnConnectedSocket(fd);
    }
    if (!opened) {
        failed = true;
        finished = true;
    }
    while (!finished) {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->cancelled) break;
        }
        // No time-out of its own: under the manual clock an idle wait would move the clock.
        loop->runInMode(kMode, runloop::kForever, true);
    }
    if (auto header = stream->responseHeader()) {
        response->status = header->status;
        response->statusText = header->statusLine;
        for (const auto& [name, value] : header->fields) response->headers[name] = value;
    }
    if (failed) {
        response->result = ErrorType::kTransportFailed;
        response->transportError =
            stream->error() ? transportErrorFor(*stream->error()) : kErrorCannotConnectToHost;
        if (stream->error()) response->statusText = stream->error()->description();
    } else if (tooLarge) {
        response->result = ErrorType::kTransportFailed;
        response->transportError = -1103;  // data length exceeds maximum
        response->statusText = "response too large";
    } else {
        response->result = ErrorType::kCompleted;
        auto encoding = response->headers.find("Content-Encoding");
        if (encoding != response->headers.end() && ::strcasecmp(encoding->second.c_str(), "gzip") == 0) {
            auto plain = gzipDecompress(body, HttpRequest::kMaxResponseBytes);
            if (plain) {
                body = std::move(*plain);
                response->headers.erase(encoding);
            } else {
                response->result = ErrorType::kTransportFailed;
                response->transportError = -1015;  // cannot decode content data
                body.clear();
            }
        }
        response->body = std::move(body);
    }
    stream->clearClient();
    stream->close();
    stream->unschedule();
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->loop.reset();
    }
    return response;
}

}  // namespace

HttpRequest::HttpRequest(RequestType type, std::string url, HeaderMap headers)
    : type_(type), url_(std::move(url)), headers_(std::move(headers)) {}

HttpRequest::~HttpRequest() { cancel(); }

std::shared_ptr<HttpRequest> HttpRequest::create(RequestType type, const std::string& url, HeaderMap headers) {
    if (!net::Url::parse(url)) return nullptr;
    return std::shared_ptr<HttpRequest>(new HttpRequest(type, url, std::move(headers)));
}

bool HttpRequest::issue(const std::string& interfaceName) {
    if (state_ || !queue_) return false;
    state_ = std::make_shared<State>();
    state_->queue = queue_;
    state_->completion = std::move(completion_);
    completion_ = nullptr;

    net::HttpRequest request;
    request.method = type_ == RequestType::kPost ? "POST" : type_ == RequestType::kHead ? "HEAD" : "GET";
    request.url = *net::Url::parse(url_);
    std::vector<uint8_t> body = body_;
    for (const auto& [name, value] : headers_) request.setHeader(name, value);
    auto encoding = headers_.find("Content-Encoding");
    if (!body.empty() && encoding != headers_.end() && ::strcasecmp(encoding->second.c_str(), "gzip") == 0) {
        if (auto packed = gzipCompress(body)) {
            body = std::move(*packed);
        } else {
            // Never send plain bytes under a gzip label.
            request.setHeader("Content-Encoding", "identity");
        }
    }
    request.body = std::move(body);
    const std::string description = request.method + " " + url_;

    const int timeout = timeoutSeconds_ > 0 ? timeoutSeconds_ : kDefaultTimeoutSeconds;
    std::weak_ptr<State> weak = state_;
    queue_->after(std::chrono::seconds(timeout), [weak, description] {
        auto state = weak.lock();
        if (!state) return;
        auto response = std::make_shared<HttpResponse>();
        response->result = ErrorType::kTimedOut;
        response->transportError = kErrorTimedOut;
        response->description = description;
        response->statusText = "timed out";
        state->stopWorker();
        state->deliver(response);
    });

    {
        std::lock_guard<std::mutex> lock(workers().mutex);
        ++workers().running;
    }
    std::thread([state = state_, request = std::move(request), interfaceName, description]() mutable {
        struct Done {
            ~Done() {
                std::lock_guard<std::mutex> lock(workers().mutex);
                --workers().running;
                workers().idle.notify_all();
            }
        } done;
        auto response = runExchange(state, std::move(request), interfaceName, description);
        if (!response) return;
        dispatch::QueuePtr queue;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->cancelled) return;
            queue = state->queue;
        }
        queue->async([state, response] { state->deliver(response); });
    }).detach();
    return true;
}

bool HttpRequest::waitForWorkersForTests(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(workers().mutex);
    return workers().idle.wait_for(lock, limit, [] { return workers().running == 0; });
}

void HttpRequest::cancel() {
    if (!state_) return;
    state_->stopWorker();
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->finished = true;
    state_->completion = nullptr;
}

}  // namespace kestros::fku::Http
