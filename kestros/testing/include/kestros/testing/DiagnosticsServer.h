#pragma once
// A field-diagnostics server on 127.0.0.1 for tests and the running device: https with a
// certificate it makes for "localhost" and 127.0.0.1 (its PEM and the pin of its key written where
// the options say), one request per connection, served in arrival order on a thread of its own.
//
// It speaks the diagnostics protocol under "/handros/v1.2/": "enroll" gives a new session
// identifier, "profile", "session" and "results" are accepted, each "clientstatus" poll is
// answered by the next line of the command script (then "Continue"), "results/<id>/data/<name>"
// takes an uploaded file (its digest checked against "VQT-file-MD5"), "assets/strings" and
// "assets/<name>" serve the strings table and asset files with their "VQT-file-MD5" (or a wrong
// one, or none). Chosen endpoints can answer 500, redirect, or 200 with an empty body instead.
//
// Every request is recorded, and written as one JSON object a line to the log file: "time"
// (seconds since 1970, real time), "method",
// "path", "headers" ([[name, value], ...] in the order sent) and "body" (the text), or for an
// upload "bodySize", "bodyMD5" and, when uploads are kept, "uploadFile".
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestros::testing {

class DiagnosticsServer {
public:
    using Fields = std::vector<std::pair<std::string, std::string>>;

    struct Request {
        std::string method;
        std::string target;    // as sent, with the query
        std::string endpoint;  // the path after "/handros/v1.2/" (or after the first "/")
        Fields headers;
        std::string body;      // kept up to kMaxKeptBody bytes
        uint64_t bodySize = 0;
        std::string bodyMD5;   // lower-case hex of the whole body
        std::string uploadFile;  // where the upload was kept (uploadsDirectory)
        std::optional<std::string> header(const std::string& name) const;  // case-insensitive
    };

    // The head of a request: its line and fields, as parsed from the bytes before the blank line.
    struct RequestHead {
        std::string method;
        std::string target;
        Fields headers;
        uint64_t contentLength = 0;
    };
    // None for a head that is not an HTTP/1.x request (or whose length field is not a number).
    static std::optional<RequestHead> parseRequestHead(std::string_view head);

    // One line of a command script: "Command [testId] [JSON data]"; none for a blank or "#" line
    // and for a line whose data is not a JSON object.
    struct ScriptCommand {
        std::string command;
        std::optional<int64_t> testId;
        std::string dataJson = "{}";
        int64_t progress = -1;
    };
    static std::optional<ScriptCommand> parseScriptLine(std::string_view line);

    struct Options {
        uint16_t port = 0;                  // 0: a free port
        std::vector<std::string> script;    // command lines
        std::string logPath;                // JSON lines (nothing written when empty)
        std::string certificatePath;        // the PEM (nothing written when empty)
        std::string pinPath;                // the pin text (nothing written when empty)
        std::string assetsDirectory;        // asset files by name
        std::string uploadsDirectory;       // each upload kept whole as <testId>-<name> (none when empty)
        std::optional<std::string> strings; // the strings table served at "assets/strings"
        std::set<std::string> wrongMD5;     // asset names (or "strings") served with a wrong digest
        std::set<std::string> noMD5;        // ... served without one
        std::set<std::string> fail500;      // endpoints answered 500
        std::set<std::string> redirect;     // endpoints answered 302
        std::set<std::string> empty;        // endpoints answered 200 with no body
    };

    static constexpr size_t kMaxKeptBody = 1u << 20;

    explicit DiagnosticsServer(Options options);
    ~DiagnosticsServer();
    DiagnosticsServer(const DiagnosticsServer&) = delete;
    DiagnosticsServer& operator=(const DiagnosticsServer&) = delete;

    bool ok() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    // "127.0.0.1:<port>": the host preference that points the app here.
    std::string host() const;
    std::string certificatePem() const { return certificatePem_; }
    // The base64 SHA-256 of the certificate's public key.
    std::string pin() const { return pin_; }

    void setScript(std::vector<std::string> lines);
    void setAsset(const std::string& name, std::string bytes);
    void setEndpointBehaviour(const std::string& endpoint, int status);  // 500, 302, 204 (empty 200); 0 clears
    void setAssetDigest(const std::string& name, std::optional<bool> right);  // true right, false wrong, none absent
    // A fixed JSON body answered with 200 instead of the endpoint's own reply (none clears).
    void setEndpointReply(const std::string& endpoint, std::optional<std::string> body);

    std::vector<Request> requests() const;
    // The recorded requests of one endpoint.
    std::vector<Request> requests(const std::string& endpoint) const;
    // Waits (bounded, for a real exchange with another thread) until count requests arrived.
    bool waitForRequests(size_t count, std::chrono::milliseconds limit) const;
    // The session identifiers handed out.
    std::vector<std::string> sessionIds() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    uint16_t port_ = 0;
    std::string certificatePem_;
    std::string pin_;
};

}  // namespace kestros::testing
