#pragma once
// The telephony utility library's HTTP request: one exchange (GET or POST) run on a worker of its
// own over the platform's HTTP client, its completion delivered once on the queue the caller
// names. A body sent with "Content-Encoding: gzip" is compressed here and a gzip response is
// decompressed, so callers hand over and receive plain bytes. https is verified against the
// system's trust store and the device root's trust anchors
// (<root>/System/Library/Kestros/TrustAnchors.pem).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"

namespace kestros::fku::Http {

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using HeaderMap = std::map<std::string, std::string, CaseInsensitiveLess>;

enum class RequestType : int { kGet = 1, kHead = 2, kPost = 3 };

// How an exchange ended. Only kCompleted carries a status and a body.
enum class ErrorType : int { kNone = 0, kCompleted = 1, kTransportFailed = 2, kTimedOut = 3, kRefused = 4 };
const char* toString(ErrorType type);

// Transport error codes of the platform's URL-loading domain.
inline constexpr int kErrorTimedOut = -1001;
inline constexpr int kErrorCannotFindHost = -1003;
inline constexpr int kErrorCannotConnectToHost = -1004;
inline constexpr int kErrorNetworkConnectionLost = -1005;
inline constexpr int kErrorDNSLookupFailed = -1006;
inline constexpr int kErrorNotConnectedToInternet = -1009;
inline constexpr int kErrorSecureConnectionFailed = -1200;
inline constexpr int kErrorUnsupportedURL = -1002;

struct HttpResponse {
    ErrorType result = ErrorType::kNone;
    int status = 0;
    int transportError = 0;
    std::vector<uint8_t> body;
    HeaderMap headers;
    std::string description;  // for logs: the request's method and URL
    std::string statusText;   // for logs: the status line or the failure
};

class HttpRequest : public std::enable_shared_from_this<HttpRequest> {
public:
    using Completion = std::function<void(std::shared_ptr<HttpResponse>)>;

    // Nothing for a URL that is not absolute http or https.
    static std::shared_ptr<HttpRequest> create(RequestType type, const std::string& url, HeaderMap headers);
    ~HttpRequest();

    void setBody(std::vector<uint8_t> body) { body_ = std::move(body); }
    void setQueue(dispatch::QueuePtr queue) { queue_ = std::move(queue); }
    void setCompletion(Completion completion) { completion_ = std::move(completion); }
    // 0 keeps the default of 60 s. The time-out runs on the platform clock.
    void setTimeoutSeconds(int seconds) { timeoutSeconds_ = seconds; }
    // Names the data service the exchange must use; this device routes every service over the
    // same links, so the name is only kept (and logged by callers).
    void restrictToServiceType(const std::string& serviceType) { serviceType_ = serviceType; }
    const std::string& serviceType() const { return serviceType_; }
    const HeaderMap& headers() const { return headers_; }
    const std::string& url() const { return url_; }

    // Starts the exchange, bound to the named interface's address when the name is not empty.
    // False when it was started already or has no queue. The completion runs once on the queue,
    // with the response (also for failures and the time-out), unless cancel() came first.
    bool issue(const std::string& interfaceName = {});
    void cancel();

    // Waits (bounded) until no exchange worker runs any more, so that a test ends with none
    // left behind; false when some still ran at the limit.
    static bool waitForWorkersForTests(std::chrono::milliseconds limit);

    // Largest response body accepted (after decompression).
    static constexpr size_t kMaxResponseBytes = 8u << 20;

    struct State;

private:
    HttpRequest(RequestType type, std::string url, HeaderMap headers);

    RequestType type_;
    std::string url_;
    HeaderMap headers_;
    std::vector<uint8_t> body_;
    dispatch::QueuePtr queue_;
    Completion completion_;
    int timeoutSeconds_ = 0;
    std::string serviceType_;
    std::shared_ptr<State> state_;
};

// gzip (RFC 1952) of a buffer; nothing when zlib fails.
std::optional<std::vector<uint8_t>> gzipCompress(const std::vector<uint8_t>& data);
// Inflates a gzip or zlib stream; nothing when it is malformed, truncated or larger than limit.
std::optional<std::vector<uint8_t>> gzipDecompress(const std::vector<uint8_t>& data, size_t limit);

// Empties the platform's cache of open connections (each exchange opens its own here).
void invalidateURLConnectionCache();

}  // namespace kestros::fku::Http
