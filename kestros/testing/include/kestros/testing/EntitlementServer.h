#pragma once
// A carrier entitlement server on 127.0.0.1 for tests and the running device: https with a
// certificate it makes for "localhost" (written as PEM where the client's trust anchors are
// read), one request per connection, answered on a thread of its own by a script. Every request
// is recorded with its headers, its raw body and its body as sent before any gzip.
//
// The default script speaks the entitlement protocol: a JSON array of requests is answered with
// one response per "request-id": "getEntitlement" with the configured statuses of the names it
// asks (6100 for a name without one), "getAuthentication" with 6000 and the configured tokens,
// anything else with 6001.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestros::testing {

class EntitlementServer {
public:
    using Fields = std::vector<std::pair<std::string, std::string>>;
    struct Request {
        std::string method;
        std::string target;
        Fields headers;
        std::vector<uint8_t> rawBody;
        std::vector<uint8_t> body;  // gunzipped when sent with "Content-Encoding: gzip"
        bool bodyWasGzip = false;
        std::optional<std::string> header(const std::string& name) const;  // case-insensitive
        std::string bodyText() const { return std::string(body.begin(), body.end()); }
    };
    struct Reply {
        int status = 200;
        Fields headers;
        std::string body;
        bool gzip = false;   // compress the body and say so
        bool drop = false;   // close the connection without answering
    };
    using Script = std::function<Reply(const Request&)>;

    struct Options {
        std::string trustAnchorPath;  // the certificate goes there (nothing written when empty)
        uint16_t port = 0;            // 0: a free port
    };

    explicit EntitlementServer(Options options);
    ~EntitlementServer();
    EntitlementServer(const EntitlementServer&) = delete;
    EntitlementServer& operator=(const EntitlementServer&) = delete;

    bool ok() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    std::string url(const std::string& path = "/entitlements") const;
    std::string certificatePem() const { return certificatePem_; }

    // Replaces the script; an empty one restores the default.
    void setScript(Script script);
    void setEntitlementStatus(const std::string& name, int code);
    void setTokens(std::optional<std::string> token, std::optional<std::string> appToken);

    std::vector<Request> requests() const;
    // Waits (bounded, for a real exchange with another thread) until count requests arrived.
    bool waitForRequests(size_t count, std::chrono::milliseconds limit) const;
    // Called after each recorded request, on the server's thread.
    void setRecorder(std::function<void(const Request&)> recorder);

    // The default protocol answer for one request (exposed for scripts that change one part).
    Reply protocolReply(const Request& request) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    uint16_t port_ = 0;
    std::string certificatePem_;
};

}  // namespace kestros::testing
