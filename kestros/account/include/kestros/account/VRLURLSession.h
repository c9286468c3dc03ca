#pragma once
// HTTP requests to the identity server: the request and response values (keyed-archivable, so
// they cross the object interface), the framework's request helpers that add its headers, the
// shared URL session, and the response-data parser.
//
// The session runs each task on a worker of its own and calls the completion on its serial
// queue "com.quillon.verilo.URLSession". HTTPS is verified against the system's anchors and the
// device root's "/System/Library/Kestros/TrustAnchors.pem".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kestros/account/VRLDevice.h"
#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Value.h"

namespace kestros::account {

using VRLHeaderFields = std::vector<std::pair<std::string, std::string>>;

// Header names the request helpers use.
inline constexpr const char* VRLHeaderDeviceID = "X-Nubo-Device-Id";
inline constexpr const char* VRLHeaderClientInfo = "X-Nubo-Client-Info";
inline constexpr const char* VRLHeaderAuthorization = "Authorization";
inline constexpr const char* VRLHeaderShortLivedToken = "X-Quillon-Short-Lived-Token";
inline constexpr const char* VRLHeaderEphemeralAuth = "X-Quillon-Ephemeral-Auth";
inline constexpr const char* VRLHeaderPRKRequest = "X-Quillon-I-Request-PRK";
inline constexpr const char* VRLHeaderProxiedDeviceID = "X-Nubo-Proxied-Device-Id";
inline constexpr const char* VRLHeaderProxiedClientInfo = "X-Nubo-Proxied-Client-Info";
inline constexpr const char* VRLHeaderClientTime = "X-Quillon-I-Client-Time";
inline constexpr const char* VRLHeaderContentType = "Content-Type";
inline constexpr const char* VRLPlistContentType = "text/x-xml-plist";

class VRLURLRequest : public plist::Archivable {
public:
    static constexpr const char* kClassName = "VRLURLRequest";
    VRLURLRequest() = default;
    explicit VRLURLRequest(std::string url) : url_(std::move(url)) {}

    const std::string& url() const { return url_; }
    void setURL(std::string url) { url_ = std::move(url); }
    const std::string& method() const { return method_; }  // "GET" by default
    void setHTTPMethod(std::string m) { method_ = std::move(m); }
    const VRLHeaderFields& allHTTPHeaderFields() const { return headers_; }
    // Replaces a field of the same name (case-insensitive) or appends it, keeping the order.
    void setValueForHTTPHeaderField(const std::string& value, const std::string& name);
    std::optional<std::string> valueForHTTPHeaderField(const std::string& name) const;
    const plist::Bytes& HTTPBody() const { return body_; }
    void setHTTPBody(plist::Bytes body) { body_ = std::move(body); }

    // --- the framework's request helpers ---
    // The device identifier header (this device's unique identifier).
    void vrl_addDeviceIDHeader();
    // The client-information header (this device's server-friendly description).
    void vrl_addClientInfoHeader();
    // The authorization header from an identity token (a master token's value) and the altDSID.
    void vrl_addAuthorizationHeaderWithIdentityToken(const std::string& identityToken, const std::string& altDSID);
    // The same from a heartbeat token and the altDSID.
    void vrl_addAuthorizationHeaderWithHeartbeatToken(const std::string& heartbeatToken, const std::string& altDSID);
    void vrl_addShortLivedTokenHeader(const std::string& shortLivedToken, const std::string& altDSID);
    void vrl_addEphemeralAuthHeader();
    void vrl_addPasswordResetKeyRequestHeader();
    void vrl_addProxiedDeviceIDHeader(const std::string& udid);
    void vrl_addProxiedClientInfoHeader(const std::string& serverFriendlyDescription);
    // The body: the parameter dictionary as an XML property list, with its content type.
    Status vrl_setBodyWithParameters(const plist::Value& dictionary);

    // Headers and body never show: "<VRLURLRequest POST https://...>".
    std::string description() const;

    std::string className() const override { return kClassName; }
    void encodeWithCoder(plist::Archiver& coder) const override;
    static Result<std::shared_ptr<VRLURLRequest>> decode(plist::Unarchiver& coder);

private:
    std::string url_;
    std::string method_ = "GET";
    VRLHeaderFields headers_;
    plist::Bytes body_;
};

class VRLHTTPURLResponse : public plist::Archivable {
public:
    static constexpr const char* kClassName = "VRLHTTPURLResponse";
    VRLHTTPURLResponse() = default;
    VRLHTTPURLResponse(std::string url, int statusCode, VRLHeaderFields headers)
        : url_(std::move(url)), status_(statusCode), headers_(std::move(headers)) {}

    const std::string& url() const { return url_; }
    int statusCode() const { return status_; }
    const VRLHeaderFields& allHeaderFields() const { return headers_; }
    // Case-insensitive; the first field of that name.
    std::optional<std::string> valueForHTTPHeaderField(const std::string& name) const;

    std::string description() const;  // URL and status only
    std::string className() const override { return kClassName; }
    void encodeWithCoder(plist::Archiver& coder) const override;
    static Result<std::shared_ptr<VRLHTTPURLResponse>> decode(plist::Unarchiver& coder);

private:
    std::string url_;
    int status_ = 0;
    VRLHeaderFields headers_;
};

using VRLURLRequestPtr = std::shared_ptr<VRLURLRequest>;
using VRLHTTPURLResponsePtr = std::shared_ptr<VRLHTTPURLResponse>;

// (data, response, error): a transport failure gives an error of VRLURLErrorDomain and no
// response; any HTTP answer gives the response and its body (possibly empty) and no error.
using VRLDataTaskCompletion =
    std::function<void(std::optional<plist::Bytes> data, VRLHTTPURLResponsePtr response, std::optional<Error> error)>;

class VRLURLSession {
public:
    static VRLURLSession& sharedSession();

    // Starts the request at once and returns; the completion is called exactly once on the
    // session's queue.
    void beginDataTaskWithRequest(const VRLURLRequest& request, VRLDataTaskCompletion completion);

    const dispatch::QueuePtr& queue() const { return queue_; }
    // The longest a task may take, in real time (default 60 s).
    void setTimeout(std::chrono::milliseconds t) { timeoutMs_.store(t.count()); }
    // The largest answer body taken (default 4 MiB); larger answers fail.
    void setMaximumBodyBytes(size_t n) { maxBody_.store(n); }
    // The run-loop mode an exchange runs its worker's loop in (default: the session's own). A test
    // whose server is scheduled on the same thread's loop names that server's mode here.
    void setRunLoopMode(std::string mode);
    std::string runLoopMode() const;

    // Runs one exchange on the calling thread (what a task does on its worker).
    struct Exchange {
        std::optional<plist::Bytes> data;
        VRLHTTPURLResponsePtr response;
        std::optional<Error> error;
    };
    Exchange performSynchronously(const VRLURLRequest& request) const;

private:
    VRLURLSession();
    dispatch::QueuePtr queue_;
    dispatch::QueuePtr workers_;
    std::atomic<int64_t> timeoutMs_{60000};
    std::atomic<size_t> maxBody_{size_t(4) << 20};
    mutable std::mutex modeLock_;
    std::string mode_;
};

// The response-data parser: the body as a property list (XML or binary) or a JSON object; the
// top level must be a dictionary. None for an empty body or anything else.
std::optional<plist::Value> vrl_parseResponseData(std::span<const uint8_t> data);

}  // namespace kestros::account
