#include "kestros/account/VRLURLSession.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "kestros/account/VRLErrors.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/net/HttpReadStream.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/security/Encoding.h"
#include "kestros/security/Trust.h"
#include "kestros/time/Clock.h"

namespace kestros::account {

namespace {

constexpr const char* kMode = "com.quillon.verilo.URLSession";
constexpr size_t kMaxArchivedHeaders = 256;

bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::optional<std::string> findField(const VRLHeaderFields& fields, const std::string& name) {
    for (const auto& [n, v] : fields) {
        if (sameName(n, name)) return v;
    }
    return std::nullopt;
}

std::string basicCredentials(const std::string& user, const std::string& secret) {
    const std::string text = user + ":" + secret;
    return security::base64Encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

plist::Value encodeHeaders(const VRLHeaderFields& fields) {
    plist::Array a;
    for (const auto& [n, v] : fields) a.append(plist::Value::array({plist::Value(n), plist::Value(v)}));
    return a.freeze();
}

VRLHeaderFields decodeHeaders(const std::optional<plist::Value>& v) {
    VRLHeaderFields out;
    if (!v || !v->isArray()) return out;
    for (const auto& pair : v->elements()) {
        if (out.size() >= kMaxArchivedHeaders) break;
        auto n = pair.getString(size_t(0));
        auto value = pair.getString(size_t(1));
        if (n && value) out.emplace_back(*n, *value);
    }
    return out;
}

Error transportError(int64_t code, const std::string& text) { return Error(VRLURLErrorDomain, code, text); }

// The device's own anchors (a local identity server's root) beside the system's. The stream's
// extra trust file is a process-wide setting: it is made once per device root, as soon as the
// file is there (the stream reads the file anew for each connection).
void trustDeviceAnchors() {
    // Never destroyed: tasks start on queue threads, which may still run while the process exits.
    static auto* lock = new std::mutex;
    static auto* trusted = new std::string;
    const std::string anchors = root::path(security::kTrustAnchorsPath).string();
    std::lock_guard<std::mutex> guard(*lock);
    if (anchors == *trusted) return;
    std::error_code ec;
    if (!std::filesystem::exists(anchors, ec)) return;
    net::HttpReadStream::setExtraTrustFile(anchors);
    *trusted = anchors;
}

}  // namespace

// --- request ---

void VRLURLRequest::setValueForHTTPHeaderField(const std::string& value, const std::string& name) {
    for (auto& [n, v] : headers_) {
        if (sameName(n, name)) {
            v = value;
            return;
        }
    }
    headers_.emplace_back(name, value);
}

std::optional<std::string> VRLURLRequest::valueForHTTPHeaderField(const std::string& name) const {
    return findField(headers_, name);
}

void VRLURLRequest::vrl_addDeviceIDHeader() {
    if (auto udid = VRLDevice::currentDevice()->uniqueDeviceIdentifier()) setValueForHTTPHeaderField(*udid, VRLHeaderDeviceID);
}

void VRLURLRequest::vrl_addClientInfoHeader() {
    setValueForHTTPHeaderField(VRLDevice::currentDevice()->serverFriendlyDescription(), VRLHeaderClientInfo);
}

void VRLURLRequest::vrl_addAuthorizationHeaderWithIdentityToken(const std::string& identityToken,
                                                               const std::string& altDSID) {
    setValueForHTTPHeaderField("Basic " + basicCredentials(altDSID, identityToken), VRLHeaderAuthorization);
}

void VRLURLRequest::vrl_addAuthorizationHeaderWithHeartbeatToken(const std::string& heartbeatToken,
                                                                const std::string& altDSID) {
    // The server tells the two kinds apart by the scheme.
    setValueForHTTPHeaderField("Heartbeat " + basicCredentials(altDSID, heartbeatToken), VRLHeaderAuthorization);
}

void VRLURLRequest::vrl_addShortLivedTokenHeader(const std::string& shortLivedToken, const std::string& altDSID) {
    setValueForHTTPHeaderField(basicCredentials(altDSID, shortLivedToken), VRLHeaderShortLivedToken);
}

void VRLURLRequest::vrl_addEphemeralAuthHeader() { setValueForHTTPHeaderField("true", VRLHeaderEphemeralAuth); }

void VRLURLRequest::vrl_addPasswordResetKeyRequestHeader() { setValueForHTTPHeaderField("true", VRLHeaderPRKRequest); }

void VRLURLRequest::vrl_addProxiedDeviceIDHeader(const std::string& udid) {
    setValueForHTTPHeaderField(udid, VRLHeaderProxiedDeviceID);
}

void VRLURLRequest::vrl_addProxiedClientInfoHeader(const std::string& serverFriendlyDescription) {
    setValueForHTTPHeaderField(serverFriendlyDescription, VRLHeaderProxiedClientInfo);
}

Status VRLURLRequest::vrl_setBodyWithParameters(const plist::Value& dictionary) {
    if (!dictionary.isDictionary()) return vrl_errorWithCode(VRLErrorInvalidServerResponse);
    auto xml = plist::encodeXml(dictionary);
    if (!xml) return xml.error();
    body_.assign(xml->begin(), xml->end());
    setValueForHTTPHeaderField(VRLPlistContentType, VRLHeaderContentType);
    return {};
}

std::string VRLURLRequest::description() const {
    // The query may carry an account name; the path is enough to tell requests apart.
    const auto query = url_.find('?');
    return "<VRLURLRequest " + method_ + " " + url_.substr(0, query) + ">";
}

void VRLURLRequest::encodeWithCoder(plist::Archiver& coder) const {
    coder.encodeString("url", url_);
    coder.encodeString("method", method_);
    coder.encodeValue("headers", encodeHeaders(headers_));
    if (!body_.empty()) coder.encodeData("body", body_);
}

Result<std::shared_ptr<VRLURLRequest>> VRLURLRequest::decode(plist::Unarchiver& coder) {
    auto r = std::make_shared<VRLURLRequest>();
    auto url = coder.decodeString("url");
    if (!url) return Error(kClassName, 1, "request without its URL");
    r->url_ = *url;
    r->method_ = coder.decodeString("method").value_or("GET");
    r->headers_ = decodeHeaders(coder.decodeValue("headers"));
    if (auto body = coder.decodeData("body")) r->body_ = std::move(*body);
    return r;
}

// --- response ---

std::optional<std::string> VRLHTTPURLResponse::valueForHTTPHeaderField(const std::string& name) const {
    return findField(headers_, name);
}

std::string VRLHTTPURLResponse::description() const {
    const auto query = url_.find('?');
    return "<VRLHTTPURLResponse " + std::to_string(status_) + " " + url_.substr(0, query) + ">";
}

void VRLHTTPURLResponse::encodeWithCoder(plist::Archiver& coder) const {
    coder.encodeString("url", url_);
    coder.encodeInt("status", status_);
    coder.encodeValue("headers", encodeHeaders(headers_));
}

Result<std::shared_ptr<VRLHTTPURLResponse>> VRLHTTPURLResponse::decode(plist::Unarchiver& coder) {
    auto status = coder.decodeInt("status");
    if (!status || *status < 0 || *status > 999) return Error(kClassName, 1, "response without a status");
    return std::make_shared<VRLHTTPURLResponse>(coder.decodeString("url").value_or(""), static_cast<int>(*status),
                                                decodeHeaders(coder.decodeValue("headers")));
}

// --- session ---

VRLURLSession::VRLURLSession()
    : queue_(dispatch::Queue::createSerial("com.quillon.verilo.URLSession")),
      workers_(dispatch::Queue::createConcurrent("com.quillon.verilo.URLSession.tasks")) {}

void VRLURLSession::setRunLoopMode(std::string mode) {
    std::lock_guard<std::mutex> lock(modeLock_);
    mode_ = std::move(mode);
}

std::string VRLURLSession::runLoopMode() const {
    std::lock_guard<std::mutex> lock(modeLock_);
    return mode_.empty() ? std::string(kMode) : mode_;
}

VRLURLSession& VRLURLSession::sharedSession() {
    static VRLURLSession* session = [] {
        auto* made = new VRLURLSession();
        registerSingletonReset([made] {
            made->setRunLoopMode({});
            made->setTimeout(std::chrono::milliseconds(60000));
            made->setMaximumBodyBytes(size_t(4) << 20);
        });
        return made;
    }();
    return *session;
}

void VRLURLSession::beginDataTaskWithRequest(const VRLURLRequest& request, VRLDataTaskCompletion completion) {
    auto copy = std::make_shared<VRLURLRequest>(request);
    auto queue = queue_;
    workers_->async([this, copy, queue, completion = std::move(completion)]() mutable {
        auto exchange = std::make_shared<Exchange>(performSynchronously(*copy));
        queue->async([exchange, completion = std::move(completion)] {
            completion(std::move(exchange->data), std::move(exchange->response), std::move(exchange->error));
        });
    });
}

VRLURLSession::Exchange VRLURLSession::performSynchronously(const VRLURLRequest& request) const {
    Exchange out;
    auto url = net::Url::parse(request.url());
    if (!url) {
        out.error = transportError(net::kHttpErrorProtocol, "unsupported URL");
        return out;
    }
    if (url->isHttps()) trustDeviceAnchors();

    net::HttpRequest http;
    http.method = request.method();
    http.url = *url;
    for (const auto& [n, v] : request.allHTTPHeaderFields()) http.setHeader(n, v);
    http.body = request.HTTPBody();

    auto stream = net::HttpReadStream::create(http);
    const size_t maxBody = maxBody_.load();
    plist::Bytes body;
    bool done = false, failed = false, tooLarge = false;
    stream->setClient([&](net::HttpReadStream& s, net::StreamEvent e) {
        if (e == net::StreamEvent::HasBytesAvailable) {
            uint8_t buffer[8192];
            for (;;) {
                const long n = s.read(buffer, sizeof buffer);
                if (n <= 0) break;
                if (body.size() + static_cast<size_t>(n) > maxBody) {
                    tooLarge = done = true;
                    break;
                }
                body.insert(body.end(), buffer, buffer + n);
            }
        }
        if (e == net::StreamEvent::EndEncountered) done = true;
        if (e == net::StreamEvent::ErrorOccurred) done = failed = true;
    });
    auto loop = runloop::RunLoop::current();
    const auto mode = runLoopMode();
    stream->schedule(loop, mode);
    if (!stream->open()) {
        auto error = stream->error();
        stream->close();
        out.error = error ? *error : transportError(net::kHttpErrorConnect, "cannot connect");
        return out;
    }
    // The exchange is bounded in real time: the server is another process. Under the manual clock
    // an idle wait with a time-out would move the clock, so there the exchange ends with the
    // server's answer or the connection's failure.
    const bool manualClock = time::manualClock() != nullptr;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_.load());
    while (!done) {
        const auto now = std::chrono::steady_clock::now();
        if (manualClock) {
            loop->runInMode(mode, runloop::kForever, true);
        } else if (now < limit) {
            loop->runInMode(mode, std::chrono::duration_cast<time::Duration>(limit - now), true);
        } else {
            break;
        }
    }
    auto header = stream->responseHeader();
    auto error = stream->error();
    stream->clearClient();
    stream->close();
    if (tooLarge) {
        out.error = transportError(net::kHttpErrorTooLarge, "answer too large");
    } else if (failed || !header) {
        out.error = error ? *error : transportError(net::kHttpErrorIo, done ? "no answer" : "timed out");
    } else if (!done) {
        out.error = transportError(net::kHttpErrorIo, "timed out");
    } else {
        VRLHeaderFields fields(header->fields.begin(), header->fields.end());
        out.response = std::make_shared<VRLHTTPURLResponse>(request.url(), header->status, std::move(fields));
        out.data = std::move(body);
    }
    return out;
}

std::optional<plist::Value> vrl_parseResponseData(std::span<const uint8_t> data) {
    if (data.empty()) return std::nullopt;
    auto v = plist::decode(data);
    if (!v || !v->isDictionary()) return std::nullopt;
    return *v;
}

}  // namespace kestros::account
