#include "PeltoDiagnostics/Connection/DAConnectionUtilites.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "kestros/base/UUID.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/plist/Serialization.h"
#include "kestros/security/Digest.h"
#include "kestros/security/PinnedTrust.h"

#include "PeltoDiagnostics/Support/DALog.h"

namespace diagnostics {

using kestros::plist::Value;

namespace {

struct Cached {
    std::mutex mutex;
    std::optional<unsigned> serverSelection;
    bool customRead = false;
    std::optional<std::string> customServerEntry;
    std::optional<kestros::net::Url> serverURL;
    // The chosen server had no usable address and the production one stands in.
    bool productionFallback = false;
    std::optional<std::string> userAgent;
    std::map<unsigned, std::vector<std::string>> pins;
};

Cached& cached() {
    static Cached* c = new Cached;  // never destroyed: read from server callbacks at exit
    return *c;
}

std::string textPreference(const char* key, const char* fallback) {
    auto v = DACopyPreference(key);
    if (v && v->isString() && !v->stringValue().empty()) return v->stringValue();
    return fallback;
}

std::vector<std::string> pinsPreference(const char* key) {
    std::vector<std::string> out;
    auto v = DACopyPreference(key);
    if (!v) return out;
    if (v->isString()) {
        if (!v->stringValue().empty()) out.push_back(v->stringValue());
    } else if (v->isArray()) {
        for (size_t i = 0; i < v->size() && i < 64; ++i)
            if (auto s = v->getString(i); s && !s->empty()) out.push_back(*s);
    }
    return out;
}

std::string hostForSelection(unsigned selection) {
    switch (selection) {
        case 1: return textPreference(kDAAcceptanceServerHostKey, kDADefaultAcceptanceServerHost);
        case 2: return textPreference(kDAIntegrationServerHostKey, kDADefaultIntegrationServerHost);
        case 3: return textPreference(kDAQAServerHostKey, kDADefaultQAServerHost);
        case 4: return textPreference(kDADevelopmentServerHostKey, kDADefaultDevelopmentServerHost);
        default: return textPreference(kDAProductionServerHostKey, kDADefaultProductionServerHost);
    }
}

kestros::net::Url productionBase() {
    const std::string text = std::string("https://") + hostForSelection(0) + kDAServerPath;
    if (auto u = kestros::net::Url::parse(text)) return *u;
    DALog(kDALogError, "[ERROR] Server host is not usable: {}", text);
    return *kestros::net::Url::parse(std::string("https://") + kDADefaultProductionServerHost + kDAServerPath);
}

// The base with the endpoint as one more path component; none (logged) when that is no address.
std::optional<kestros::net::Url> appendEndpoint(const kestros::net::Url& base, const std::string& endpoint) {
    std::string text = base.text;
    const size_t q = text.find_first_of("?#", text.find("://") + 3);
    std::string tail;
    if (q != std::string::npos) {
        tail = text.substr(q);
        text.resize(q);
    }
    if (text.empty() || text.back() != '/') text += '/';
    std::string e = endpoint;
    while (!e.empty() && e.front() == '/') e.erase(0, 1);
    text += e + tail;
    if (auto u = kestros::net::Url::parse(text)) return *u;
    DALog(kDALogError, "[ERROR] Endpoint is not a usable address: {}", endpoint);
    return std::nullopt;
}

bool isJsonCompatible(const Value& v, int depth) {
    if (depth > 64) return false;
    switch (v.type()) {
        case kestros::plist::Type::Null:
        case kestros::plist::Type::Bool:
        case kestros::plist::Type::String: return true;
        case kestros::plist::Type::Number: return std::isfinite(v.asDouble());
        case kestros::plist::Type::Array:
            for (const auto& e : v.elements())
                if (!isJsonCompatible(e, depth + 1)) return false;
            return true;
        case kestros::plist::Type::Dictionary:
            for (const auto& e : v.entries())
                if (!isJsonCompatible(e.second, depth + 1)) return false;
            return true;
        default: return false;
    }
}

std::string hex(const kestros::security::Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace

unsigned DAConnectionUtilites::serverSelection() {
    auto& c = cached();
    std::lock_guard lock(c.mutex);
    if (!c.serverSelection) {
        uint64_t value = DAPreferenceServer();
        // Only an internal build may talk to a server other than production.
        if (value != 0 && !kestros::device::isInternalBuild()) {
            DALog(kDALogWarning, "[WARNING] Server {} ignored: not an internal build", value);
            value = 0;
        }
        c.serverSelection = static_cast<unsigned>(value > 0xffffffffu ? 0 : value);
    }
    return *c.serverSelection;
}

std::optional<std::string> DAConnectionUtilites::customServerEntry() {
    auto& c = cached();
    std::lock_guard lock(c.mutex);
    if (!c.customRead) {
        c.customServerEntry = DAPreferenceCustomServerURL();
        c.customRead = true;
    }
    return c.customServerEntry;
}

kestros::net::Url DAConnectionUtilites::serverURL() {
    const unsigned selection = serverSelection();
    const auto custom = selection == 5 ? customServerEntry() : std::nullopt;
    auto& c = cached();
    std::lock_guard lock(c.mutex);
    if (c.serverURL) return *c.serverURL;
    kestros::net::Url url;
    bool fallback = false;
    auto orProduction = [&](const std::optional<kestros::net::Url>& u) {
        if (u) return *u;
        fallback = true;
        return productionBase();
    };
    switch (selection) {
        case 1:
        case 2:
        case 3: {
            auto u = kestros::net::Url::parse(std::string("https://") + hostForSelection(selection) + kDAServerPath);
            url = orProduction(u);
            break;
        }
        case 4: {
            auto u = kestros::net::Url::parse(std::string("https://") + hostForSelection(4) + "/");
            url = orProduction(u);
            break;
        }
        case 5: {
            std::optional<kestros::net::Url> u;
            if (custom) u = kestros::net::Url::parse(*custom);
            // The device profile and logs never go out in clear text.
            if (custom && (!u || !u->isHttps())) {
                DALog(kDALogError, "[ERROR] CustomServerURL refused (not an https address): {}", *custom);
                u.reset();
            }
            url = orProduction(u);
            break;
        }
        default: url = productionBase();
    }
    c.serverURL = url;
    c.productionFallback = fallback;
    return url;
}

unsigned DAConnectionUtilites::rootOfTrust() {
    const unsigned s = serverSelection();
    if (s == 0) return 0;
    // Production traffic (a chosen server without a usable address) is judged by the production pins.
    serverURL();
    {
        auto& c = cached();
        std::lock_guard lock(c.mutex);
        if (c.productionFallback) return 0;
    }
    if (s == 1) return 1;
    if (s >= 2 && s <= 5) return 2;
    return 0;
}

bool DAConnectionUtilites::relaxTimeouts() { return DAPreferenceRelaxTimeouts(); }

int64_t DAConnectionUtilites::getLoggingSelection() { return DAPreferenceLogLevel(); }

std::string DAConnectionUtilites::acceptLanguage() {
    std::string out;
    const auto languages = kestros::bundle::preferredLanguages();
    for (size_t i = 0; i < languages.size(); ++i) {
        const float q = 1.0f - 0.1f * static_cast<float>(i);
        char number[32];
        std::snprintf(number, sizeof number, "%0.1g", static_cast<double>(q));
        if (!out.empty()) out += ", ";
        out += languages[i] + ";q=" + number;
        if (q <= 0.5f) break;
    }
    return out;
}

std::string DAConnectionUtilites::userAgent() {
    auto& c = cached();
    {
        std::lock_guard lock(c.mutex);
        if (c.userAgent) return *c.userAgent;
    }
    auto answer = [](const char* key, const char* fallback) {
        auto v = kestros::device::copyAnswer(key);
        return v && v->isString() && !v->stringValue().empty() ? v->stringValue() : std::string(fallback);
    };
    const std::string deviceClass = answer("DeviceClass", "Watch");
    const std::string systemName = answer("ProductName", "Kestros");
    const std::string version = kestros::device::productVersion();
    std::string underscored = version;
    for (char& ch : underscored)
        if (ch == '.') ch = '_';
    const std::string build = kestros::device::buildVersion();
    std::string appVersion;
    if (auto bundle = kestros::bundle::Bundle::main()) appVersion = bundle->shortVersionString();
    const std::string text = fmt::format("VQT/{} ({}; CPU {} {} like Deskel Deskos) Version/{} Mobile/{} Diagnostics/{}",
                                         kDAProtocolVersion, deviceClass, systemName, underscored, version, build,
                                         appVersion);
    std::lock_guard lock(c.mutex);
    c.userAgent = text;
    return text;
}

void DAConnectionUtilites::addStandardHeadersToRequest(kestros::net::URLRequest& request,
                                                       const std::optional<std::string>& sessionID) {
    request.httpShouldHandleCookies = false;
    request.setHeader("Host", request.url.host);
    request.setHeader("Accept-Language", acceptLanguage());
    request.setHeader("User-Agent", userAgent());
    request.setHeader(kDALogLevelHeader, std::to_string(getLoggingSelection()));
    if (sessionID) request.setHeader(kDASessionIDHeader, *sessionID);
}

std::optional<kestros::net::URLRequest> DAConnectionUtilites::postRequestForEndpoint(const std::string& endpoint,
                                                                      const std::optional<std::string>& sessionID) {
    auto url = appendEndpoint(serverURL(), endpoint);
    if (!url) return std::nullopt;
    kestros::net::URLRequest request;
    request.url = *url;
    request.method = "POST";
    request.setHeader("Accept", "application/json");
    request.setHeader("Content-Type", "application/json; charset=utf-8");
    addStandardHeadersToRequest(request, sessionID);
    return request;
}

std::optional<kestros::net::URLRequest> DAConnectionUtilites::postRequestForEndpoint(const std::string& endpoint,
                                                                      const std::filesystem::path& filePath,
                                                                      const std::string& fileSequence,
                                                                      const std::string& totalFiles,
                                                                      const std::optional<std::string>& sessionID) {
    auto url = appendEndpoint(serverURL(), endpoint);
    if (!url) return std::nullopt;
    kestros::net::URLRequest request;
    request.url = *url;
    request.method = "POST";
    addStandardHeadersToRequest(request, sessionID);
    request.allowsCellularAccess = false;
    request.setHeader(kDAUploadFileSequenceHeader, fileSequence);
    request.setHeader(kDAUploadTotalFilesHeader, totalFiles);
    // A file that cannot be read leaves the digest header without a value.
    request.setHeader(kDAUploadFileMD5Header, MD5ForFilePath(filePath).value_or(""));
    std::error_code ec;
    const auto size = std::filesystem::file_size(filePath, ec);
    request.setHeader(kDAUploadFileSizeHeader, fmt::format("{}", ec ? 0ull : static_cast<unsigned long long>(size)));
    request.setHeader("Content-Type", "application/octet-stream");
    return request;
}

std::optional<kestros::net::URLRequest> DAConnectionUtilites::getRequestForEndpoint(const std::string& endpoint,
                                                                     const std::optional<std::string>& sessionID) {
    auto url = appendEndpoint(serverURL(), endpoint);
    if (!url) return std::nullopt;
    kestros::net::URLRequest request;
    request.url = *url;
    request.method = "GET";
    addStandardHeadersToRequest(request, sessionID);
    return request;
}

std::string DAConnectionUtilites::jsonSerializeObject(const Value& object, std::optional<DAError>* error) {
    if ((object.isDictionary() || object.isArray()) && isJsonCompatible(object, 0)) {
        if (auto text = kestros::plist::encodeJson(object, false)) return *text;
    }
    DALogLazy(kDALogWarning, [&] {
        auto shown = kestros::plist::encodeJson(object, false);
        return " [INVALID_JSON_DATA] Bad json data: " + (shown ? *shown : std::string("(not printable)"));
    });
    DAError::assign(error, DAError::withDescription(kDAInvalidJSONErrorDomain, -1,
                                                    "this object is not a valid JSON serializable object."));
    return {};
}

std::optional<Value> DAConnectionUtilites::parseJSONResponseWithData(const std::string& data,
                                                                     std::optional<DAError>* error) {
    auto parsed = kestros::plist::decodeJson(data);
    if (!parsed) {
        DAError::assign(error, DAError::fromError(parsed.error()));
        return std::nullopt;
    }
    if (!parsed->isDictionary()) {
        DAError::assign(error, DAError::withDescription(kDAInvalidJSONErrorDomain, -1,
                                                        "the reply is not a JSON object."));
        return std::nullopt;
    }
    return std::move(*parsed);
}

bool DAConnectionUtilites::isValidResponse(const Value& response) {
    bool valid = false;
    if (const Value* status = response.get("status"); status && status->isDictionary())
        if (auto code = status->getString("code")) valid = *code == "NoError";
    // A success text decides on its own, as the server's replies are read.
    if (const Value* text = response.get("response"); text && text->isString()) {
        const auto& s = text->stringValue();
        valid = s == "SessionSuccess" || s == "EnrollSuccess" || s == "ProfileSuccess";
    }
    return valid;
}

bool DAConnectionUtilites::didEncounterNetworkDisconnectionError(const std::optional<kestros::Error>& error) {
    if (!error) return false;
    return error->code() == kestros::net::kURLErrorNotConnectedToInternet ||
           error->code() == kestros::net::kURLErrorNetworkConnectionLost;
}

std::optional<std::string> DAConnectionUtilites::MD5ForFilePath(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    kestros::security::Hasher hasher(kestros::security::DigestAlgorithm::Md5);
    std::vector<char> buffer(65536);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto n = in.gcount();
        if (n <= 0) break;
        hasher.update(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
    return hex(hasher.finish());
}

std::optional<std::string> DAConnectionUtilites::MD5ForData(const std::string& data) {
    if (data.empty()) return std::nullopt;
    return hex(kestros::security::digest(kestros::security::DigestAlgorithm::Md5, std::string_view(data)));
}

std::optional<std::string> DAConnectionUtilites::MD5HeaderValueForTask(const kestros::net::URLSessionTask& task) {
    auto response = task.response();
    if (!response) return std::nullopt;
    return response->header(kDAUploadFileMD5Header);
}

std::optional<std::string> DAConnectionUtilites::uuidHashFromString(const std::optional<std::string>& text) {
    if (!text || text->size() < 12) return std::nullopt;
    std::string uuid = kestros::UUID::random().string();
    for (char& ch : uuid) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::vector<std::string> g;
    size_t start = 0;
    for (size_t i = 0; i <= uuid.size(); ++i)
        if (i == uuid.size() || uuid[i] == '-') {
            g.push_back(uuid.substr(start, i - start));
            start = i + 1;
        }
    if (g.size() != 5) return std::nullopt;
    const std::string& t = *text;
    return g[0] + "-" + t.substr(6, 3) + "-" + g[1] + "-" + t.substr(0, 3) + "-" + g[2] + "-" + t.substr(9, 3) + "-" +
           g[3] + "-" + t.substr(3, 3) + "-" + g[4];
}

std::vector<std::string> DAConnectionUtilites::pinnedKeysForRootOfTrust(unsigned rootOfTrust) {
    auto& c = cached();
    std::lock_guard lock(c.mutex);
    auto it = c.pins.find(rootOfTrust);
    if (it != c.pins.end()) return it->second;
    std::vector<std::string> pins;
    if (rootOfTrust == 2) {
        pins = pinsPreference(kDATestServerPinnedKeysKey);
    } else {
        pins = pinsPreference(kDAServerPinnedKeysKey);
        if (pins.empty()) pins.push_back(kDADefaultServerPinnedKey);
        // Only the acceptance-test root also admits the acceptance server's chain.
        if (rootOfTrust == 1) {
            auto extra = pinsPreference(kDAAcceptancePinnedKeysKey);
            pins.insert(pins.end(), extra.begin(), extra.end());
        }
    }
    c.pins[rootOfTrust] = pins;
    return pins;
}

bool DAConnectionUtilites::trustIsValidWithProtectionSpace(const kestros::net::ProtectionSpace* protectionSpace,
                                                           unsigned rootOfTrust) {
    if (!protectionSpace || !protectionSpace->hasServerTrust()) return false;
    kestros::security::PinnedTrustPolicy policy;
    policy.hostname = protectionSpace->host;
    policy.pins = pinnedKeysForRootOfTrust(rootOfTrust);
    const auto evaluation = kestros::security::evaluatePinnedTrust(protectionSpace->serverTrust, policy);
    DALog(kDALogDebug, "Trust evaluation status: {}, result: {} {}", evaluation.status,
          static_cast<int>(evaluation.result), evaluation.reason);
    return evaluation.status == 0 && evaluation.result == kestros::security::TrustResult::Unspecified;
}

void DAConnectionUtilites::resetForTesting() {
    auto& c = cached();
    std::lock_guard lock(c.mutex);
    c.serverSelection.reset();
    c.customRead = false;
    c.customServerEntry.reset();
    c.serverURL.reset();
    c.productionFallback = false;
    c.userAgent.reset();
    c.pins.clear();
}

}  // namespace diagnostics
