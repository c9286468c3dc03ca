#pragma once
// A small HTTP/1.1 client that runs as a read stream on a run loop: the request goes out and the
// response comes in while the loop runs the mode the stream is scheduled in, and the client
// callback hears of the connection opening, body bytes, the request having gone out, errors and
// the end. The native socket, the request bytes written and the bytes still unsent in the
// socket's send buffer can be read at any time, so that a caller can tell a slow upload from a
// dead one. Plain http and https (OpenSSL, peer verified), directly or through an HTTP proxy.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/runloop/RunLoop.h"

namespace kestros::net {

// An absolute http or https URL. The scheme is matched without regard to case.
struct Url {
    std::string scheme;  // "http" or "https", lower case
    std::string host;
    uint16_t port = 0;
    std::string path;  // with the query; "/" when the text has none
    std::string text;  // as given

    static std::optional<Url> parse(const std::string& text);
    bool isHttps() const { return scheme == "https"; }
    std::string hostPort() const;
};

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    Url url;
    HeaderFields headers;
    std::vector<uint8_t> body;

    // Replaces a field of the same name (case-insensitive) or adds it.
    void setHeader(const std::string& name, const std::string& value);
    std::optional<std::string> header(const std::string& name) const;
};

struct HttpResponseHeader {
    int status = 0;
    std::string statusLine;  // "HTTP/1.1 200 OK"
    HeaderFields fields;
    std::optional<std::string> field(const std::string& name) const;  // case-insensitive
};

enum class StreamEvent { OpenCompleted = 1, HasBytesAvailable = 2, CanAcceptBytes = 4, ErrorOccurred = 8, EndEncountered = 16 };
const char* toString(StreamEvent e);

inline constexpr char kHttpErrorDomain[] = "kestros.net.http";
enum HttpError : int64_t {
    kHttpErrorConnect = 1,     // name lookup or connection failed
    kHttpErrorIo = 2,          // the connection failed while in use
    kHttpErrorProtocol = 3,    // the answer is not HTTP/1.x
    kHttpErrorTls = 4,         // handshake or verification failed
    kHttpErrorProxy = 5,       // the proxy refused the tunnel
    kHttpErrorTooLarge = 6,    // header block over 64 KiB
};

// The client's diagnostics, switched on from the environment as each stream opens: a level of 3
// or more in kUrlDiagnosticsLevelVariable traces each request (method, scheme, host, port and
// path; never the query, headers or body), its answer's status line and its failure. They go
// to the system log, or to the standard error alone when kUrlDiagnosticsPrivateVariable is "1".
inline constexpr const char* kUrlDiagnosticsLevelVariable = "KESTROS_URL_DIAGNOSTICS";
inline constexpr const char* kUrlDiagnosticsPrivateVariable = "KESTROS_URL_DIAGNOSTICS_PRIVATE";
inline constexpr int kUrlDiagnosticsTraceLevel = 3;
struct UrlDiagnostics {
    bool tracing = false;
    bool keptOutOfSystemLog = false;
};
// A level that is not a whole number counts as 0.
UrlDiagnostics urlDiagnosticsFromEnvironment();

class HttpReadStream : public std::enable_shared_from_this<HttpReadStream> {
public:
    using Client = std::function<void(HttpReadStream& stream, StreamEvent event)>;

    static std::shared_ptr<HttpReadStream> create(HttpRequest request);
    ~HttpReadStream();
    HttpReadStream(const HttpReadStream&) = delete;
    HttpReadStream& operator=(const HttpReadStream&) = delete;

    // False for an empty client. Events arrive on the scheduled loop's thread.
    bool setClient(Client client);
    void clearClient();
    // False (and no proxy) for an empty host or port 0.
    bool setProxy(const std::string& host, int port);
    void schedule(const runloop::RunLoopPtr& loop, const std::string& mode);
    void unschedule();

    // Connects (blocking, bounded by the connect time-out) and starts the request. False with
    // error() set when it cannot.
    bool open();
    // Starts the request on a socket that is already connected (the stream owns it from now on).
    bool openOnConnectedSocket(int fd);
    // Body bytes: > 0 read, 0 at the end, -1 after an error.
    long read(uint8_t* buffer, size_t length);
    bool hasBytesAvailable() const;
    void close();

    const HttpRequest& request() const { return request_; }
    std::optional<HttpResponseHeader> responseHeader() const { return header_; }
    uint64_t bytesWritten() const { return written_; }
    // Of those, the bytes of the request body (what an upload's progress counts).
    uint64_t bodyBytesWritten() const {
        const uint64_t head = out_.size() >= request_.body.size() ? out_.size() - request_.body.size() : 0;
        return written_ > head ? written_ - head : 0;
    }
    int nativeSocket() const { return fd_; }
    // Bytes of the request still in the socket's send buffer; false without a socket.
    bool unsentBytes(uint32_t& out) const;
    const std::optional<Error>& error() const { return error_; }

    static void setConnectTimeoutSeconds(int seconds);
    // A CA file trusted beside the system's (tests with their own server certificate).
    static void setExtraTrustFile(const std::string& path);

private:
    explicit HttpReadStream(HttpRequest request);
    struct Tls;

    bool start();
    void pump();
    void fail(HttpError code, const std::string& description);
    void deliver(StreamEvent e);
    void writeSome();
    void readSome();
    bool parseHeader();
    void parseBody();
    std::vector<uint8_t> serialize() const;
    void armRetry();
    long rawRead(uint8_t* buffer, size_t length, bool& wouldBlock);
    long rawWrite(const uint8_t* data, size_t length, bool& wouldBlock);

    HttpRequest request_;
    Client client_;
    std::string proxyHost_;
    uint16_t proxyPort_ = 0;
    runloop::RunLoopPtr loop_;
    std::string mode_;
    runloop::PortSourcePtr port_;
    runloop::SourcePtr pumpSource_;
    runloop::TimerPtr retryTimer_;
    int fd_ = -1;
    std::unique_ptr<Tls> tls_;

    std::vector<uint8_t> out_;
    size_t outSent_ = 0;
    uint64_t written_ = 0;
    bool sentAll_ = false;
    bool openedEventDue_ = false;

    std::vector<uint8_t> in_;
    std::optional<HttpResponseHeader> header_;
    bool chunked_ = false;
    std::optional<uint64_t> contentLength_;
    uint64_t bodyReceived_ = 0;
    bool peerClosed_ = false;
    bool bodyComplete_ = false;
    bool endDelivered_ = false;
    std::vector<uint8_t> body_;
    size_t bodyRead_ = 0;
    std::optional<Error> error_;
    bool errorDelivered_ = false;
    bool closed_ = false;
    UrlDiagnostics diagnostics_;  // read by open()
    bool failureTraced_ = false;
    void trace(const std::string& line) const;
};

}  // namespace kestros::net
