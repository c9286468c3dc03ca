/*
 * Works out which proxies a connection to one endpoint may use and writes the outcome into its
 * path. Each path evaluation matches the proxy settings against the endpoint again; if the matches
 * differ, a resolution starts that keeps fixed proxies as they are and hands PAC scripts and PAC
 * URLs to asynchronous wrappers. Their results fill reserved places in the proxy list, which is
 * then flattened, marked complete and announced to the delegate, whose next evaluation picks it
 * up. Lookups, change handlers and remembered PAC timeouts are shared process-wide without a lock,
 * so the calls must stay on one queue.
 */
#include "meshold/Broker/NETProxyLookup.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "kestros/net/PacEngine.h"
#include "kestros/net/PlatformAddress.h"
#include "kestros/net/ProxySettings.h"
#include "kestros/net/SystemProxies.h"
#include "kestros/qpc/Convert.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Pvn/pvn.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

using namespace kestros::qpc;
namespace net = kestros::net;
namespace kernel = kestros::net::kernel;
using kestros::plist::Value;

namespace {

// The lists hold weak references, so being listed keeps neither a lookup nor a handler alive. The
// two failure sets hold PAC URLs and scripts whose last evaluation timed out; finishResolve
// consults them to decide whether a pending evaluation is worth waiting for.
struct ProcessState {
    bool setUp = false;
    std::vector<std::weak_ptr<NETProxyLookup>> live;
    std::vector<std::weak_ptr<NETProxyLookupDelegate>> changeHandlers;
    std::set<std::string> failedPACURLs;
    std::set<std::string> failedPACScripts;
    bool loopbackIndexKnown = false;
    uint32_t loopbackIndex = 0;
};

ProcessState& processState() {
    static ProcessState s;
    return s;
}

// A string_view need not end in NUL, so the sizes are compared first and then bound the
// comparison.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Empty labels are kept: '.corp.lan' gives '', 'corp', 'lan', and empty text gives one empty
// label. The result therefore has at least one element, and a leading dot stays visible to isStar.
std::vector<std::string> splitLabels(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        out.emplace_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

bool isStar(const std::vector<std::string>& labels, size_t i) {
    // An empty first label ('.corp.lan') stands for any labels, as '*' does.
    return labels[i] == "*" || (i == 0 && labels[i].empty());
}

// The host-name form of an exception. The administrator's list names domains: an exception
// covers the host it names and hosts below it, never a shorter host it happens to end with
// ('mail.corp.lan' does not exempt 'corp.lan') nor a host that is only its beginning ('corp' is
// not 'corp.lan').
bool matchesHostPattern(std::string_view host, std::string_view exception) {
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host.empty()) return false;
    if (equalsNoCase(host, exception)) return true;
    const auto hostLabels = splitLabels(host);
    const auto excLabels = splitLabels(exception);
    if (hostLabels.empty() || excLabels.empty()) return false;
    // Tells whether the exception labels left of j are all stars, which can stand for no label at
    // all. Host 'corp.lan' is thus covered by '*.corp.lan' but not by 'mail.corp.lan'.
    auto restIsStars = [&](size_t j) {
        for (size_t k = 0; k < j; ++k)
            if (!isStar(excLabels, k)) return false;
        return true;
    };
    // Both names are read from the right, since the domain is at that end. For host
    // 'a.mail.corp.lan' and exception 'corp.lan', 'lan' and 'corp' match, j reaches 0 and the host
    // is covered whatever labels it has left.
    size_t i = hostLabels.size() - 1, j = excLabels.size() - 1;
    // Labels to the right of i and j are already matched. Each round either returns or lowers j,
    // so the loop ends.
    while (true) {
        if (!isStar(excLabels, j) && equalsNoCase(hostLabels[i], excLabels[j])) {
            if (j == 0) return true;                   // the whole exception matched
            if (i == 0) return restIsStars(j);          // the host ran out: only stars may be left
            --i;
            --j;
            continue;
        }
        if (!isStar(excLabels, j)) return false;
        // Neighbouring stars collapse into one. With 'a.*.lan' and host 'a.b.c.lan', 'lan'
        // matches, the star is passed, and the search below runs over 'c' and 'b' until it finds
        // 'a'.
        while (isStar(excLabels, j)) {
            if (j == 0) return true;  // a leading star takes whatever the host has left
            --j;
        }
        // The next named label of the exception, searched leftwards from the current host label.
        size_t k = i + 1;
        bool found = false;
        while (k-- > 0) {
            if (equalsNoCase(hostLabels[k], excLabels[j])) {
                found = true;
                break;
            }
        }
        if (!found) return false;
        // The label found is not consumed here. The next round compares it again, finds it equal,
        // and takes the same two exits as an ordinary match.
        i = k;
    }
}

// Returns the address only if its stated length covers the whole structure of its family, so
// callers may cast the result and read every field. Null, short addresses and other families give
// null.
const kernel::sockaddr* validAddress(const kernel::sockaddr* a) {
    if (!a) return nullptr;
    if (a->sa_family == kernel::kFamilyInet6 && a->sa_len >= sizeof(kernel::sockaddr_in6)) return a;
    if (a->sa_family == kernel::kFamilyInet && a->sa_len >= sizeof(kernel::sockaddr_in)) return a;
    return nullptr;
}

// Gives the bare address, without port, brackets or scope index. NETProxyURL::build adds the
// brackets when the text goes into a URL. The caller must have checked that the address is long
// enough for its family.
std::optional<std::string> numericText(const kernel::sockaddr* a) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a->sa_family == kernel::kFamilyInet) {
        auto* in = reinterpret_cast<const kernel::sockaddr_in*>(a);
        if (!inet_ntop(AF_INET, in->sin_addr, text, sizeof text)) return std::nullopt;
    } else if (a->sa_family == kernel::kFamilyInet6) {
        auto* in6 = reinterpret_cast<const kernel::sockaddr_in6*>(a);
        if (!inet_ntop(AF_INET6, in6->sin6_addr, text, sizeof text)) return std::nullopt;
    } else {
        return std::nullopt;
    }
    return std::string(text);
}

// Swaps the two bytes whatever the host's byte order: 80 is 0x0050 and becomes 0x5000, or 20480.
// It is its own inverse, so one function serves both for storing a port in an entry and for
// reading it back.
uint16_t swapPort(uint16_t port) { return uint16_t((port >> 8) | (port << 8)); }

std::string qpcDescription(const qpc_object_t& o) { return qpc_copy_description(o); }

// The destructor does not take a lookup off the list; its weak reference merely expires. This
// sweep keeps the list from growing and must run before the list's size is used as a count.
void forgetDeadLookups() {
    auto& live = processState().live;
    live.erase(std::remove_if(live.begin(), live.end(), [](auto& w) { return w.expired(); }), live.end());
}

}  // namespace

// ---- entries

const char* NETProxyTypeName(int64_t type) {
    // An unknown type gives null, which must not be appended to a std::string;
    // NETProxyEntryDescription prints the number instead.
    switch (type) {
        case kNETProxyTypeDirect: return "Direct";
        case kNETProxyTypePACScript: return "PAC script";
        case kNETProxyTypePACURL: return "PAC URL";
        case kNETProxyTypeHTTP: return "HTTP";
        case kNETProxyTypeHTTPS: return "HTTPS";
        case kNETProxyTypeFTP: return "FTP";
        case kNETProxyTypeGopher: return "Gopher";
        case kNETProxyTypeSOCKSv4: return "SOCKSv4";
        case kNETProxyTypeSOCKSv5: return "SOCKSv5";
        default: return nullptr;
    }
}

// Text for logs. A user name or password is reported by its presence and a script by a
// placeholder, while a PAC URL is printed whole. The port is swapped back, so a stored 20480 reads
// as ':80'.
std::string NETProxyEntryDescription(const qpc_object_t& entry) {
    if (qpc_get_type(entry) != QPC_TYPE_DICTIONARY) return "{invalid}";
    const int64_t type = qpc_dictionary_get_int64(entry, kNETProxyTypeKey);
    const char* name = NETProxyTypeName(type);
    std::string text = "{";
    text += name ? name : ("type " + std::to_string(type));
    if (const char* host = qpc_dictionary_get_string(entry, kNETProxyHostKey)) {
        text += ": ";
        text += host;
        text += ":" + std::to_string(swapPort(uint16_t(qpc_dictionary_get_int64(entry, kNETProxyPortKey))));
    }
    if (qpc_dictionary_get_value(entry, kNETProxyUserKey)) text += ", has username";
    if (qpc_dictionary_get_value(entry, kNETProxyPasswordKey)) text += ", has password";
    if (const char* url = qpc_dictionary_get_string(entry, kNETProxyPACURLKey)) text += std::string(": ") + url;
    if (qpc_dictionary_get_value(entry, kNETProxyPACScriptKey)) text += ": <script>";
    return text + "}";
}

// The entries are edited in place and the path returned is the one passed in, so a caller that
// still needs the credentials must keep a copy of its own.
qpc_object_t NETProxyPathWithoutCredentials(const qpc_object_t& path) {
    auto proxies = qpc_dictionary_get_value_of_type(path, "proxy_settings", QPC_TYPE_ARRAY);
    for (size_t i = 0, n = qpc_array_get_count(proxies); i < n; ++i) {
        auto entry = qpc_array_get_value(proxies, i);
        if (qpc_get_type(entry) != QPC_TYPE_DICTIONARY) continue;
        qpc_dictionary_set_value(entry, kNETProxyUserKey, nullptr);
        qpc_dictionary_set_value(entry, kNETProxyPasswordKey, nullptr);
    }
    return path;
}

namespace {

// The client's own proxy configuration may name SOCKS credentials, at its top or inside its
// supplemental, per-service and per-interface dictionaries.
void removeProxyConfigurationCredentials(const qpc_object_t& object) {
    // The recursion enters arrays and dictionaries alike, so it needs no knowledge of where the
    // nested configurations sit; the same two keys are dropped at whatever depth they occur.
    if (qpc_get_type(object) == QPC_TYPE_ARRAY) {
        for (size_t i = 0, n = qpc_array_get_count(object); i < n; ++i)
            removeProxyConfigurationCredentials(qpc_array_get_value(object, i));
        return;
    }
    if (qpc_get_type(object) != QPC_TYPE_DICTIONARY) return;
    // Both keys go before the walk below begins, so a dictionary is not altered while its own
    // entries are being visited.
    qpc_dictionary_set_value(object, kestros::net::kProxiesSOCKSUser, nullptr);
    qpc_dictionary_set_value(object, kestros::net::kProxiesSOCKSPassword, nullptr);
    qpc_dictionary_apply(object, [](const char*, const qpc_object_t& value) {
        removeProxyConfigurationCredentials(value);
        return true;
    });
}

}  // namespace

// Like NETProxyPathWithoutCredentials, this edits the object it is given and returns that same
// object.
qpc_object_t NETProxyParametersWithoutCredentials(const qpc_object_t& parameters) {
    removeProxyConfigurationCredentials(qpc_dictionary_get_value(parameters, "proxy_configuration"));
    return parameters;
}

// ---- URLs

std::optional<NETProxyURL> NETProxyURL::parse(const std::string& text) {
    // Only the scheme and the host are taken apart; the rest stays in the absolute text. The
    // scheme must start with a letter and go on with letters, digits, '+', '-' or '.'.
    // 'proxy.corp:8080' therefore parses with scheme 'proxy.corp' and an empty host, since no '//'
    // follows the colon.
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    // The cast matters because a negative char passed to the ctype functions is undefined
    // behaviour.
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
    for (size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    NETProxyURL url;
    url.absolute = text;
    url.scheme = text.substr(0, colon);
    // If the colon is the last character, the position equals the text's length, which compare
    // accepts; it then finds no '//' and the host stays empty.
    if (text.compare(colon + 1, 2, "//") == 0) {
        std::string authority = text.substr(colon + 3);
        authority = authority.substr(0, authority.find_first_of("/?#"));
        // The last '@' is used, so one inside the password stays with the user part.
        // 'u@[::1]:8080' becomes '[::1]:8080' and gives host '::1'; 'proxy:8080' gives 'proxy'.
        if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
        if (!authority.empty() && authority[0] == '[') {
            auto close = authority.find(']');
            // An unclosed bracket gives an empty host, not a guess at where the address ends.
            url.host = close == std::string::npos ? std::string() : authority.substr(1, close - 1);
        } else {
            url.host = authority.substr(0, authority.find(':'));
        }
    }
    return url;
}

// A host containing a colon is taken for an IPv6 address and bracketed, as '::1' becomes '[::1]';
// without that, parse would cut it at its first colon. The scheme is compared afterwards because
// one with a colon of its own would parse as a shorter scheme.
std::optional<NETProxyURL> NETProxyURL::build(const std::string& scheme, const std::string& host) {
    const bool bracket = host.find(':') != std::string::npos;
    auto url = parse(scheme + "://" + (bracket ? "[" + host + "]" : host) + "/");
    if (!url || url->scheme != scheme) return std::nullopt;
    return url;
}

// ---- the lookup

std::shared_ptr<NETProxyLookup> NETProxyLookup::initWithParameters(const net::nw_parameters_t& parameters,
                                                                   const net::nw_endpoint_t& endpoint,
                                                                   uint64_t helperClientID, int32_t helperClientPID) {
    std::shared_ptr<NETProxyLookup> lookup(new NETProxyLookup());
    lookup->parameters = parameters;
    lookup->endpoint = endpoint;
    lookup->helperClientID = helperClientID;
    lookup->helperClientPID = helperClientPID;
    // -1 means not worked out yet; isHostSimple replaces it with 0 or 1 once the endpoint has a
    // host name to judge.
    lookup->hostIsSimple = -1;
    lookup->complete = false;
    lookup->directAllowed = true;
    // Dead entries are swept before the new one is added. Being on this list is what lets
    // fillPathForClient find the lookup by client id and pid.
    forgetDeadLookups();
    processState().live.push_back(lookup);
    lookup->listed_ = true;
    return lookup;
}

// Each wrapper is detached before it is cancelled, so that a cancellation cannot report to a
// lookup that is already being destroyed. The loop runs over a copy of the set, which keeps the
// wrappers alive until it ends.
NETProxyLookup::~NETProxyLookup() {
    for (auto& w : outstandingPACResolves.value_or(std::set<std::shared_ptr<NETPACWrapper>>{})) {
        w->delegate.reset();
        w->cancel();
    }
}

// The text that exceptions and PAC hosts are compared with: the host name without its root dot, or
// the address in numeric form. A result is kept, but the lack of one is not, so a later call tries
// again.
const std::optional<std::string>& NETProxyLookup::host() {
    if (host_) return host_;
    if (!endpoint) return host_;
    if (endpoint->type == net::kEndpointTypeHost) {
        std::string name = endpoint->hostname;
        if (!name.empty() && name.back() == '.') name.pop_back();
        host_ = std::move(name);
    } else if (endpoint->type == net::kEndpointTypeAddress) {
        const auto* a = reinterpret_cast<const kernel::sockaddr*>(&endpoint->address);
        // These lengths are looser than those of validAddress: in a BSD socket address, 8 bytes
        // reach the end of the IPv4 address and 24 the end of the IPv6 address, and numericText
        // reads no further.
        if ((a->sa_family == kernel::kFamilyInet && a->sa_len >= 8) ||
            (a->sa_family == kernel::kFamilyInet6 && a->sa_len >= 24))
            host_ = numericText(a);
    }
    return host_;
}

const std::vector<std::string>& NETProxyLookup::hostNodes() {
    static const std::vector<std::string> none;
    if (!hostNodes_ && host()) hostNodes_ = splitLabels(*host_);
    return hostNodes_ ? *hostNodes_ : none;
}

// 'printer' is simple; 'printer.lan' is not. The endpoint's own text is examined, so a trailing
// dot also counts and 'printer.' is not simple. An address leaves the value at -1 and answers
// false.
bool NETProxyLookup::isHostSimple() {
    if (hostIsSimple == -1 && endpoint && endpoint->type == net::kEndpointTypeHost && !endpoint->hostname.empty())
        hostIsSimple = endpoint->hostname.find('.') == std::string::npos ? 1 : 0;
    return hostIsSimple == 1;
}

// A missing setting takes the caller's default, but one that is present with neither a number nor
// a boolean counts as off, even where the default is on.
bool NETProxyLookup::isEnabled(const Value* object, bool defaultValue) {
    if (!object) return defaultValue;
    if (object->isNumber() || object->isBool()) return object->truthValue();
    return false;
}

// The URL that chooses the scheme's proxy and is handed to PAC evaluation. The client's own comes
// first, and if it does not parse nothing is made up in its place. Otherwise one is built from the
// endpoint's port and host, and urlIsSynthesized records that its scheme is only inferred.
const std::optional<NETProxyURL>& NETProxyLookup::url() {
    if (urlValid) return url_;
    // Set before the work, so a failure is remembered as well: it is logged once and later calls
    // return the empty result.
    urlValid = true;
    url_.reset();
    urlIsSynthesized = false;
    if (auto given = parametersURL(parameters)) {
        url_ = NETProxyURL::parse(*given);
        return url_;
    }
    std::optional<std::string> hostText, service;
    if (endpoint && endpoint->type == net::kEndpointTypeAddress) {
        const auto* a = validAddress(reinterpret_cast<const kernel::sockaddr*>(&endpoint->address));
        if (a) {
            hostText = numericText(a);
            // Ports in socket addresses are in network byte order, so they are converted before
            // the service table is asked.
            const uint16_t port = ntohs(a->sa_family == kernel::kFamilyInet
                                            ? reinterpret_cast<const kernel::sockaddr_in*>(a)->sin_port
                                            : reinterpret_cast<const kernel::sockaddr_in6*>(a)->sin6_port);
            service = net::serviceNameForPort(port).value_or(std::to_string(port));
        }
    } else if (endpoint && endpoint->type == net::kEndpointTypeHost) {
        hostText = endpoint->hostname;
        const uint16_t port = ntohs(endpoint->port);
        service = net::serviceNameForPort(port).value_or(std::to_string(port));
    }
    // Port 0 without a service name says nothing about the protocol, so no URL is made.
    if (hostText && service && *service != "0") {
        url_ = NETProxyURL::build(*service, *hostText);
        // A port without a service name arrives here as digits, for instance '8081', which parse
        // refuses because a scheme must begin with a letter. The lookup then has no URL.
        if (!url_) {
            Value scheme(*service);
            trelvo_log(TRELVO_LOG_ERR, "%s invalid URL scheme '%@'", __func__, &scheme);
            return url_;
        }
        urlIsSynthesized = true;
        if (trelvo_log_debug_enabled()) {
            Value text(url_->absolute);
            trelvo_log(TRELVO_LOG_DEBUG, "%s synthesized url for %d.%llu %@", __func__, helperClientPID,
                       (unsigned long long)helperClientID, &text);
        }
    }
    return url_;
}

// The exception is tried as a literal address, as the link-local shorthand, as an address prefix
// and last as a host name. The first form that recognises the text decides, so an exception that
// reads as an address is not tried as a name afterwards.
bool NETProxyLookup::matchesException(const Value& exception, const char* host, const void* address) {
    if (!exception.isString()) {
        trelvo_log(TRELVO_LOG_ERR, "%s Could not process proxy exception: %@", __func__, &exception);
        return false;
    }
    const std::string& text = exception.stringValue();
    const auto* a = static_cast<const kernel::sockaddr*>(address);

    kernel::sockaddr_storage parsed{};
    if (trelvo_sockaddr_from_string(text.c_str(), &parsed, sizeof parsed)) {
        // A host-name endpoint comes with a null address, so address exceptions do not apply to
        // it; nothing is resolved here to find out.
        if (!a || a->sa_family != parsed.ss_family) return false;
        if (a->sa_family == kernel::kFamilyInet) {
            return std::memcmp(reinterpret_cast<const kernel::sockaddr_in*>(a)->sin_addr,
                               reinterpret_cast<const kernel::sockaddr_in*>(&parsed)->sin_addr, 4) == 0;
        }
        if (a->sa_family == kernel::kFamilyInet6) {
            auto* x = reinterpret_cast<const kernel::sockaddr_in6*>(a);
            auto* y = reinterpret_cast<const kernel::sockaddr_in6*>(&parsed);
            // The scope index takes part because a link-local IPv6 address is unique only within
            // one interface.
            return std::memcmp(x->sin6_addr, y->sin6_addr, 16) == 0 && x->sin6_scope_id == y->sin6_scope_id;
        }
        return false;
    }
    // Handled before general prefixes because it covers both families, whereas the prefix form
    // below compares within a single one.
    if (text == "169.254/16") {
        if (!a) return false;
        if (a->sa_family == kernel::kFamilyInet) {
            auto* in = reinterpret_cast<const kernel::sockaddr_in*>(a);
            return in->sin_addr[0] == 169 && in->sin_addr[1] == 254;
        }
        if (a->sa_family == kernel::kFamilyInet6) {
            auto* in6 = reinterpret_cast<const kernel::sockaddr_in6*>(a);
            // This is the test for fe80::/10, where only the top two bits of the second byte
            // count: 0xBF & 0xC0 is 0x80 and matches, while 0xC0 stays 0xC0 and does not.
            return in6->sin6_addr[0] == 0xFE && (in6->sin6_addr[1] & 0xC0) == 0x80;
        }
        return false;
    }
    kernel::sockaddr_in6 prefix{}, mask{};
    if (proxy_exception_parse_prefix(text.c_str(), &prefix, &mask)) {
        // Both families are returned in the larger IPv6 structure, and the family field says how
        // to read it. For IPv4 the bytes are reached by a cast.
        if (!a || a->sa_family != prefix.sin6_family) return false;
        const uint8_t *x, *y, *m;
        size_t n;
        if (a->sa_family == kernel::kFamilyInet) {
            x = reinterpret_cast<const kernel::sockaddr_in*>(a)->sin_addr;
            y = reinterpret_cast<const kernel::sockaddr_in*>(&prefix)->sin_addr;
            m = reinterpret_cast<const kernel::sockaddr_in*>(&mask)->sin_addr;
            n = 4;
        } else if (a->sa_family == kernel::kFamilyInet6) {
            x = reinterpret_cast<const kernel::sockaddr_in6*>(a)->sin6_addr;
            y = prefix.sin6_addr;
            m = mask.sin6_addr;
            n = 16;
        } else {
            return false;
        }
        // The XOR marks the bits that differ and the mask keeps those that matter. With mask byte
        // 0xF0 and prefix byte 0x10, address byte 0x1F leaves 0x0F & 0xF0 = 0 and matches; 0x20
        // leaves 0x30 and does not.
        for (size_t i = 0; i < n; ++i)
            if ((m[i] & (x[i] ^ y[i])) != 0) return false;
        return true;
    }
    if (!host || !*host) return false;
    return matchesHostPattern(host, text);
}

qpc_object_t NETProxyLookup::createProxyDictionary(int64_t type, const std::string& host, uint16_t port) {
    auto d = qpc_dictionary_create();
    qpc_dictionary_set_int64(d, kNETProxyTypeKey, type);
    qpc_dictionary_set_string(d, kNETProxyHostKey, host.c_str());
    // Entries carry the port with its bytes swapped, so whoever reads one must swap it back, as
    // NETProxyEntryDescription does.
    qpc_dictionary_set_int64(d, kNETProxyPortKey, int64_t(swapPort(port)));
    return d;
}

qpc_object_t NETProxyLookup::convertSchemeProxy(const Value& settings, int64_t type, const char* enabledKey,
                                                const char* hostKey, const char* portKey, uint16_t defaultPort) {
    // A missing enable key counts as on, so a configuration that names just a host and a port
    // still yields a proxy.
    if (!isEnabled(settings.get(enabledKey), true)) return nullptr;
    auto host = settings.getString(hostKey);
    if (!host) return nullptr;
    const Value* portValue = settings.get(portKey);
    int64_t port = portValue && portValue->isNumber() ? portValue->asInt64() : 0;
    // A port the 16 bits cannot hold is no port at all.
    if (port < 0 || port > 65535) port = 0;
    // For most types this changes nothing, as the default is put back below. For FTP it does: a
    // configured 21 becomes 0 and ends as 80, while 2121 is kept.
    if (port == defaultPort) port = 0;
    // SOCKS is called with default 0, so a SOCKS proxy without a usable port yields no entry.
    if (port == 0 && defaultPort == 0) return nullptr;
    // An FTP proxy is spoken to over HTTP, hence the HTTP type and the fallback port 80 in place
    // of the FTP scheme's own.
    if (type == kNETProxyTypeFTP) return createProxyDictionary(kNETProxyTypeHTTP, *host, port ? uint16_t(port) : 80);
    return createProxyDictionary(type, *host, port ? uint16_t(port) : defaultPort);
}

// Builds the unresolved proxy list in order of preference, with PAC items still as scripts or
// URLs. Null means that no proxy applies, which pollForChanges turns into a direct connection.
// Loopback destinations leave early, before any settings are read.
qpc_object_t NETProxyLookup::findMatchingProxies() {
    const kernel::sockaddr* address = nullptr;
    if (endpoint && endpoint->type == net::kEndpointTypeAddress) {
        const auto* a = reinterpret_cast<const kernel::sockaddr*>(&endpoint->address);
        if (a->sa_family != kernel::kFamilyInet && a->sa_family != kernel::kFamilyInet6) return nullptr;
        address = validAddress(a);
        if (address && address->sa_family == kernel::kFamilyInet) {
            if (reinterpret_cast<const kernel::sockaddr_in*>(address)->sin_addr[0] == 127) return nullptr;
        } else if (address) {
            auto* in6 = reinterpret_cast<const kernel::sockaddr_in6*>(address);
            static const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
            static const uint8_t linkLocalOne[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
            if (std::memcmp(in6->sin6_addr, loopback, 16) == 0) return nullptr;
            // fe80::1 is a loopback address only on the loopback interface; on another interface
            // it may be a real neighbour, so the scope index decides.
            if (std::memcmp(in6->sin6_addr, linkLocalOne, 16) == 0) {
                auto& s = processState();
                if (!s.loopbackIndexKnown) {
                    s.loopbackIndex = interface_index_for_name("lo0");
                    // Only a non-zero index is remembered, so a failed name lookup is tried again
                    // next time.
                    s.loopbackIndexKnown = s.loopbackIndex != 0;
                }
                if (s.loopbackIndex != 0 && in6->sin6_scope_id == s.loopbackIndex) return nullptr;
            }
        }
    }
    const auto& hostText = host();
    // host() has already dropped a root dot, so 'localhost.' is caught here too.
    if (hostText && equalsNoCase(*hostText, "localhost")) return nullptr;

    // The client's own settings, else the system's; read in place, never copied.
    const Value* configuration = parameters && parameters->proxyConfiguration ? parameters->proxyConfiguration.get()
                                                                               : pvn_get_proxies();
    if (!configuration) return nullptr;

    // pvn's matcher, so that the daemon's two readings of the settings agree.
    auto candidates = pvn_copy_matching_proxy_settings(configuration, hostText ? hostText->c_str() : nullptr,
                                                       ifindex, euuid);
    // An empty array stands in for a failed match, so the loop runs zero times and the count check
    // below returns null.
    if (!candidates || !candidates->isArray()) candidates = Value::array({});

    auto result = qpc_array_create();
    if (!result) return nullptr;
    // Whether a direct connection may follow the listed proxies. It starts true and can only be
    // cleared: by any fixed proxy, or by a PAC configuration that forbids falling back.
    bool direct = true;
    const std::optional<std::string> clientURL = parametersURL(parameters);
    for (const Value& candidate : candidates->elements()) {
        if (!candidate.isDictionary()) continue;
        // a. proxy auto-configuration
        if (isEnabled(candidate.get(net::kProxiesProxyAutoConfigEnable), true)) {
            auto script = candidate.getString(net::kProxiesProxyAutoConfigJavaScript);
            auto pacURL = candidate.getString(net::kProxiesProxyAutoConfigURLString);
            // An inline script wins over a URL when a configuration has both.
            if (script) {
                auto entry = qpc_dictionary_create();
                qpc_dictionary_set_int64(entry, kNETProxyTypeKey, kNETProxyTypePACScript);
                qpc_dictionary_set_string(entry, kNETProxyPACScriptKey, script->c_str());
                qpc_array_append_value(result, entry);
            } else if (pacURL) {
                // The configuration file is never fetched through itself.
                if (clientURL && equalsNoCase(*clientURL, *pacURL)) return nullptr;
                if (hostText) {
                    auto parsed = NETProxyURL::parse(*pacURL);
                    if (parsed && equalsNoCase(parsed->host, *hostText)) return nullptr;
                }
                auto entry = qpc_dictionary_create();
                qpc_dictionary_set_int64(entry, kNETProxyTypeKey, kNETProxyTypePACURL);
                qpc_dictionary_set_string(entry, kNETProxyPACURLKey, pacURL->c_str());
                qpc_array_append_value(result, entry);
            }
            if ((candidate.get(net::kProxiesProxyAutoConfigJavaScript) || candidate.get(net::kProxiesProxyAutoConfigURLString)) &&
                direct)
                direct = isEnabled(candidate.get(net::kProxiesFallBackAllowed), true);
        }
        // b. simple host names
        if (isEnabled(candidate.get(net::kProxiesExcludeSimpleHostnames), false) && isHostSimple()) continue;
        // c. exceptions
        if (auto list = candidate.get(net::kProxiesExceptionsList); list && list->isArray() && list->size() > 0) {
            bool excepted = false;
            for (const Value& e : list->elements()) {
                if (matchesException(e, hostText ? hostText->c_str() : nullptr, address)) {
                    excepted = true;
                    break;
                }
            }
            if (excepted) continue;
        }
        // d. the URL scheme's proxy
        const auto& u = url();
        // A synthesized URL has a scheme inferred from the port, which is no proof of the
        // protocol, so it gets no HTTP, HTTPS, FTP or Gopher proxy. SOCKS below does not depend on
        // the scheme and still applies.
        if (u && !u->scheme.empty() && !urlIsSynthesized) {
            qpc_object_t entry;
            const std::string& s = u->scheme;
            if (equalsNoCase(s, "http"))
                entry = convertSchemeProxy(candidate, kNETProxyTypeHTTP, net::kProxiesHTTPEnable, net::kProxiesHTTPProxy,
                                           net::kProxiesHTTPPort, 80);
            else if (equalsNoCase(s, "https"))
                entry = convertSchemeProxy(candidate, kNETProxyTypeHTTPS, net::kProxiesHTTPSEnable, net::kProxiesHTTPSProxy,
                                           net::kProxiesHTTPSPort, 443);
            else if (equalsNoCase(s, "ftp") || equalsNoCase(s, "ftps"))
                entry = convertSchemeProxy(candidate, kNETProxyTypeFTP, net::kProxiesFTPEnable, net::kProxiesFTPProxy,
                                           net::kProxiesFTPPort, equalsNoCase(s, "ftp") ? 21 : 990);
            else if (equalsNoCase(s, "gopher"))
                entry = convertSchemeProxy(candidate, kNETProxyTypeGopher, net::kProxiesGopherEnable,
                                           net::kProxiesGopherProxy, net::kProxiesGopherPort, 70);
            if (entry) {
                qpc_array_append_value(result, entry);
                direct = false;
            }
        }
        // e. SOCKS
        auto version = candidate.getString(net::kProxiesSOCKSVersion);
        // Only an explicit version 4 selects SOCKSv4; a missing or different value means SOCKSv5.
        const int64_t socksType = version && *version == net::kSOCKSVersion4 ? kNETProxyTypeSOCKSv4 : kNETProxyTypeSOCKSv5;
        if (auto entry = convertSchemeProxy(candidate, socksType, net::kProxiesSOCKSEnable, net::kProxiesSOCKSProxy,
                                            net::kProxiesSOCKSPort, 0)) {
            if (auto user = candidate.getString(net::kProxiesSOCKSUser)) qpc_dictionary_set_string(entry, kNETProxyUserKey, user->c_str());
            if (auto password = candidate.getString(net::kProxiesSOCKSPassword))
                qpc_dictionary_set_string(entry, kNETProxyPasswordKey, password->c_str());
            qpc_array_append_value(result, entry);
            direct = false;
        }
    }
    // No match is reported as null, never as an empty array; pollForChanges and startResolve rely
    // on that to tell the two cases apart.
    if (qpc_array_get_count(result) == 0) return nullptr;
    // Still true here only if every entry is a PAC one that allows fallback, since each fixed
    // proxy clears it.
    if (direct) {
        auto entry = qpc_dictionary_create();
        qpc_dictionary_set_int64(entry, kNETProxyTypeKey, kNETProxyTypeDirect);
        qpc_array_append_value(result, entry);
    }
    return result;
}

// ---- resolution

bool NETProxyLookup::pollForChanges() {
    // Matches again on each evaluation but resolves again only if the outcome differs. That breaks
    // a loop: a finished resolution tells the delegate, the delegate evaluates the path, and the
    // evaluation comes back here.
    qpc_object_t found = findMatchingProxies();
    // Null with nothing complete must go on, so that a first poll without proxies, or one whose
    // proxies vanished during a PAC evaluation, still reaches finishResolve. An unchanged list
    // returns even while its PAC evaluation runs, so that it is not restarted.
    if (found || complete) {
        if (found == matchingProxies) return false;  // the same object, or none both times
        if (found && matchingProxies && qpc_equal(found, matchingProxies)) return false;
    }
    matchingProxies = found;
    // A "Direct" entry among them allows it again as the resolution starts.
    directAllowed = !found;
    // Without PAC work to wait for, this completes and calls the delegate before it returns, so
    // the delegate may run in the middle of filling a path.
    startResolve();
    return true;
}

void NETProxyLookup::startResolve() {
    // finishResolve returns at once while complete is true, so the flag is cleared first. Old
    // wrappers are cancelled before the list is replaced, because their slot numbers refer to the
    // old one.
    complete = false;
    cancelResolve();
    if (!matchingProxies) {
        proxies = nullptr;
        finishResolve();
        return;
    }
    proxies = qpc_array_create();
    if (!proxies) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s qpc_array_create failed", __func__);
        finishResolve();
        return;
    }
    const size_t count = qpc_array_get_count(matchingProxies);
    for (size_t i = 0; i < count; ++i) {
        auto entry = qpc_array_get_value(matchingProxies, i);
        if (qpc_get_type(entry) != QPC_TYPE_DICTIONARY) {
            trelvo_log(TRELVO_LOG_ERR, "%s invalid item in matchingProxies", __func__);
            continue;
        }
        switch (qpc_dictionary_get_int64(entry, kNETProxyTypeKey)) {
            // A Direct entry only sets the flag; finishResolve adds the actual entry at the end of
            // the list.
            case kNETProxyTypeDirect: directAllowed = true; break;
            case kNETProxyTypePACURL: resolvePACURL(entry); break;
            case kNETProxyTypePACScript: resolvePACScript(entry); break;
            default: qpc_array_append_value(proxies, entry); break;
        }
    }
    // With no PAC entry this completes the lookup now; otherwise it usually returns and the last
    // pacLookupComplete finishes the job.
    finishResolve();
}

namespace {

// Reserves the PAC's place with an empty nested array so that late results keep their rank. [PAC,
// SOCKS] becomes [[], SOCKS]; when the PAC answers A and B it is [[A, B], SOCKS], flattened to [A,
// B, SOCKS]. The slot is an index into proxies, not into matchingProxies, since an entry whose
// wrapper could not be made takes no place.
void startWrapper(NETProxyLookup& lookup, const std::shared_ptr<NETPACWrapper>& wrapper) {
    if (!lookup.outstandingPACResolves) lookup.outstandingPACResolves.emplace();
    lookup.outstandingPACResolves->insert(wrapper);
    const size_t slot = qpc_array_get_count(lookup.proxies);
    qpc_array_append_value(lookup.proxies, qpc_array_create());
    wrapper->delegateContext = qpc_int64_create(int64_t(slot));
    wrapper->delegate = lookup.shared_from_this();
    // Started last: the set, the slot and the context that pacLookupComplete reads must be in
    // place by then.
    wrapper->start();
}

}  // namespace

void NETProxyLookup::resolvePACScript(const qpc_object_t& entry) {
    const char* script = qpc_dictionary_get_string(entry, kNETProxyPACScriptKey);
    if (!script) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null script", __func__);
        return;
    }
    const auto& target = url();
    // Without a URL the evaluation gets an empty string as its target.
    auto wrapper = NETPACWrapper::initWithScript(script, target ? target->absolute : std::string());
    if (!wrapper) return;
    startWrapper(*this, wrapper);
}

void NETProxyLookup::resolvePACURL(const qpc_object_t& entry) {
    const char* text = qpc_dictionary_get_string(entry, kNETProxyPACURLKey);
    auto pacURL = text ? NETProxyURL::parse(text) : std::nullopt;
    if (!pacURL) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null url", __func__);
        return;
    }
    const auto& target = url();
    auto wrapper = NETPACWrapper::initWithURL(pacURL->absolute, target ? target->absolute : std::string());
    if (!wrapper) return;
    startWrapper(*this, wrapper);
}

// Takes one wrapper's outcome, updates the timeout memory, puts usable proxies into the wrapper's
// slot and lets finishResolve judge whether the lookup is done. A failed evaluation leaves its
// slot empty, so that PAC contributes no proxy.
void NETProxyLookup::pacLookupComplete(const std::shared_ptr<NETPACWrapper>& wrapper,
                                       const std::optional<Value>& results, const std::optional<kestros::Error>& error) {
    auto& s = processState();
    if (error) {
        Value text(error->description());
        trelvo_log(TRELVO_LOG_ERR, "%s PAC evaluation error: %@", __func__, &text);
    }
    // Only a timeout is remembered. Any other outcome, even a different error, shows that the
    // evaluation answers in time and clears the memory.
    const bool failed = NETPACWrapper::isTimeoutError(error);
    Value errorText(error ? std::to_string(error->code()) : std::string("none"));
    if (failed) {
        // insert reports whether the value was new, so a PAC that keeps timing out is logged once
        // until it is cleared.
        if (wrapper->pacURL && s.failedPACURLs.insert(*wrapper->pacURL).second) {
            Value u(*wrapper->pacURL);
            trelvo_log(TRELVO_LOG_NOTICE, "%s Caching pacURL failure: error = %@, url = %@", __func__, &errorText, &u);
        }
        if (wrapper->pacScript && s.failedPACScripts.insert(*wrapper->pacScript).second) {
            Value t(*wrapper->pacScript);
            trelvo_log(TRELVO_LOG_NOTICE, "%s Caching pacScript failure: error = %@, script = %@", __func__, &errorText, &t);
        }
    } else {
        if (wrapper->pacURL && s.failedPACURLs.erase(*wrapper->pacURL)) {
            Value u(*wrapper->pacURL);
            trelvo_log(TRELVO_LOG_NOTICE, "%s Clearing cached pacURL failure: %@", __func__, &u);
        }
        if (wrapper->pacScript && s.failedPACScripts.erase(*wrapper->pacScript)) {
            Value t(*wrapper->pacScript);
            trelvo_log(TRELVO_LOG_NOTICE, "%s Clearing cached pacScript failure: %@", __func__, &t);
        }
    }
    // finishResolve may have completed without waiting for this PAC. Its results then come too
    // late: the list has been flattened and the slot number no longer points at a nested array.
    if (results && !complete) {
        qpc_object_t context = wrapper->delegateContext;
        wrapper->delegateContext = nullptr;
        qpc_object_t slot;
        if (qpc_get_type(context) == QPC_TYPE_INT64 && proxies) {
            const int64_t index = qpc_int64_get_value(context);
            if (index >= 0 && size_t(index) < qpc_array_get_count(proxies)) {
                auto candidate = qpc_array_get_value(proxies, size_t(index));
                if (qpc_get_type(candidate) == QPC_TYPE_ARRAY) slot = candidate;
            }
        }
        const auto list = results->isArray() ? results->elements() : std::span<const Value>();
        if (!results->isArray()) trelvo_log(TRELVO_LOG_ERR, "%s unknown item in pac proxy list %@", __func__, &*results);
        for (const Value& item : list) {
            if (!item.isDictionary()) {
                trelvo_log(TRELVO_LOG_ERR, "%s unknown item in pac proxy list %@", __func__, &item);
                continue;
            }
            // Only the type, host and port are ever logged: results may carry credentials.
            const Value* type = item.get(net::kPacProxyTypeKey);
            if (!type || !type->isString()) {
                trelvo_log(TRELVO_LOG_ERR, "%s bad proxy type key %@", __func__, type);
                continue;
            }
            const std::string& t = type->stringValue();
            qpc_object_t entry;
            if (t == net::kPacProxyTypeNone) {
                // The PAC itself permits a direct connection, which overrides a configuration that
                // forbids falling back.
                directAllowed = true;
                entry = qpc_dictionary_create();
                qpc_dictionary_set_int64(entry, kNETProxyTypeKey, kNETProxyTypeDirect);
            } else {
                const Value* hostName = item.get(net::kPacProxyHostKey);
                if (!hostName || !hostName->isString()) {
                    trelvo_log(TRELVO_LOG_ERR, "%s bad proxy hostname %@", __func__, hostName);
                    continue;
                }
                const Value* portValue = item.get(net::kPacProxyPortKey);
                int64_t port = portValue && portValue->isNumber() ? portValue->asInt64() : 0;
                // Unlike convertSchemeProxy, which treats an impossible port as missing, this
                // drops the whole item. A port that is missing or not a number passes as 0.
                if (port < 0 || port > 65535) {
                    trelvo_log(TRELVO_LOG_ERR, "%s bad proxy port %@", __func__, portValue);
                    continue;
                }
                const std::string& h = hostName->stringValue();
                if (t == net::kPacProxyTypeSOCKS) {
                    auto version = item.getString(net::kPacSOCKSVersionKey);
                    entry = createProxyDictionary(version && *version == net::kSOCKSVersion4 ? kNETProxyTypeSOCKSv4
                                                                                             : kNETProxyTypeSOCKSv5,
                                                  h, uint16_t(port));
                    auto user = item.getString(net::kPacSOCKSUserKey);
                    if (user) qpc_dictionary_set_string(entry, kNETProxyUserKey, user->c_str());
                    // A password is kept only together with a user name.
                    if (auto password = item.getString(net::kPacSOCKSPasswordKey); user && password)
                        qpc_dictionary_set_string(entry, kNETProxyPasswordKey, password->c_str());
                } else if (urlIsSynthesized) {
                    continue;  // a made-up URL never takes HTTP, HTTPS or FTP proxies
                } else if (t == net::kPacProxyTypeHTTP) {
                    entry = createProxyDictionary(kNETProxyTypeHTTP, h, uint16_t(port));
                } else if (t == net::kPacProxyTypeHTTPS) {
                    entry = createProxyDictionary(kNETProxyTypeHTTPS, h, uint16_t(port));
                } else if (t == net::kPacProxyTypeFTP) {
                    entry = createProxyDictionary(kNETProxyTypeHTTP, h, port ? uint16_t(port) : 80);
                } else {
                    trelvo_log(TRELVO_LOG_ERR, "%s Unknown proxy type %@", __func__, type);
                    continue;
                }
            }
            if (!slot) {
                trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null array", __func__);
                continue;
            }
            qpc_array_append_value(slot, entry);
        }
    }
    if (outstandingPACResolves) {
        outstandingPACResolves->erase(wrapper);
        // An engaged but empty set is avoided, so having a value means that something is still
        // running.
        if (outstandingPACResolves->empty()) outstandingPACResolves.reset();
    }
    finishResolve();
}

void NETProxyLookup::finishResolve() {
    // Makes completion happen once per resolution: a PAC that reports after the list was settled
    // changes nothing and sends no second notice.
    if (complete) return;
    auto& s = processState();
    if (outstandingPACResolves && !outstandingPACResolves->empty()) {
        // Every item in the list is still a pending PAC and direct is not allowed, so there is
        // nothing to offer yet and waiting is the only choice, even for a PAC known to time out.
        if (outstandingPACResolves->size() == qpc_array_get_count(proxies) && !directAllowed) return;
        for (auto& w : *outstandingPACResolves) {
            // Something else can be offered, so PACs that timed out before are not waited for; one
            // without that record still holds up the lookup. [PAC, SOCKS] with a remembered
            // timeout completes as [SOCKS], while the PAC runs on and clears the record if it
            // answers in time.
            const bool cached = (w->pacURL && s.failedPACURLs.count(*w->pacURL)) ||
                                (w->pacScript && s.failedPACScripts.count(*w->pacScript));
            if (!cached) return;
        }
    }
    if (proxies) {
        const size_t count = qpc_array_get_count(proxies);
        bool nested = false;
        for (size_t i = 0; i < count && !nested; ++i)
            nested = qpc_get_type(qpc_array_get_value(proxies, i)) != QPC_TYPE_DICTIONARY;
        if (nested) {
            // The flattened list replaces the nested one and invalidates the slot numbers;
            // complete, set below, keeps later results from using them. Slots still empty simply
            // vanish.
            auto flat = qpc_array_create();
            for (size_t i = 0; i < count; ++i) {
                auto item = qpc_array_get_value(proxies, i);
                if (qpc_get_type(item) == QPC_TYPE_DICTIONARY) {
                    qpc_array_append_value(flat, item);
                } else if (qpc_get_type(item) == QPC_TYPE_ARRAY) {
                    for (size_t k = 0; k < qpc_array_get_count(item); ++k) qpc_array_append_value(flat, qpc_array_get_value(item, k));
                } else {
                    trelvo_log(TRELVO_LOG_ERR, "%s bad qpc in proxies %s", __func__, qpcDescription(item).c_str());
                }
            }
            proxies = flat;
        }
        // An empty list becomes null, so 'no proxies' has a single form for the checks here and in
        // filloutPath.
        if (qpc_array_get_count(proxies) == 0) proxies = nullptr;
    }
    if (!proxies) {
        const auto& u = url();
        // Without a client URL, HTTP-type proxies may have been passed over because the scheme was
        // only inferred, so an empty list is no reason to refuse the connection. With a client
        // URL, an earlier refusal of direct stands.
        if (!u || urlIsSynthesized) directAllowed = true;
    }
    // Direct goes last, so it is the choice after the other proxies.
    if (proxies && directAllowed) {
        auto entry = qpc_dictionary_create();
        qpc_dictionary_set_int64(entry, kNETProxyTypeKey, kNETProxyTypeDirect);
        qpc_array_append_value(proxies, entry);
    }
    // Set before the delegate is told, since filloutPath reports the result only when it is
    // complete.
    complete = true;
    notifyDelegate();
}

void NETProxyLookup::cancelResolve() {
    if (!outstandingPACResolves) return;
    // The set is taken out and cleared before any wrapper is cancelled, so code that runs during a
    // cancellation finds nothing outstanding.
    auto wrappers = std::move(*outstandingPACResolves);
    outstandingPACResolves.reset();
    for (auto& w : wrappers) {
        w->delegate.reset();
        w->cancel();
    }
}

void NETProxyLookup::notifyDelegate() {
    if (auto d = delegate.lock()) d->proxyLookupComplete(shared_from_this());
}

// Stops the work and takes the lookup off the process-wide list without telling the delegate. Only
// initWithParameters puts a lookup on that list, so paths no longer find this one; a client that
// needs proxies again needs a new lookup.
void NETProxyLookup::cancel() {
    cancelResolve();
    proxies = nullptr;
    matchingProxies = nullptr;
    complete = false;
    auto& live = processState().live;
    live.erase(std::remove_if(live.begin(), live.end(),
                              [this](auto& w) {
                                  auto l = w.lock();
                                  return !l || l.get() == this;
                              }),
               live.end());
    listed_ = false;
}

void NETProxyLookup::filloutPath(const net::nw_path_t& path) {
    // The interface must be set before polling because the settings matcher takes it as input; a
    // path scoped to another interface can get other proxies.
    ifindex = net::nw_path_get_scoped_interface_index(path);
    pollForChanges();
    if (!complete) {
        // The path is marked as waiting and left without proxy settings. Completion reaches the
        // delegate, whose next evaluation comes through here again with the result ready.
        setPathProxyState(path, kNETProxyPathStateUnknown);
        return;
    }
    // Unsatisfied means that resolution ended with no proxy and no permission to connect directly.
    setPathProxyState(path, directAllowed || proxies ? kNETProxyPathStateSatisfied : kNETProxyPathStateUnsatisfied);
    std::shared_ptr<const Value> settings;
    if (proxies) {
        auto converted = toPlist(proxies);
        if (converted.ok()) settings = std::make_shared<const Value>(converted.value());
    }
    net::nw_path_set_proxy_settings(path, settings);
}

// ---- process-wide

void NETProxyLookup::setupProxies() {
    auto& s = processState();
    // A repeated call does nothing, so the handlers and the path block are registered once.
    if (s.setUp) return;
    s.setUp = true;
    pvn_set_proxies_changed_handler([] { handleProxiesChanged(); });
    // pvn tells the handler above only when the count goes to or from zero; every other change
    // must reach the lookups as well.
    pvn_set_proxies_updated_handler([] { handleProxiesChanged(); });
    (void)pvn_get_proxies();
    registerPathFillIn();
}

// Forgetting the timeouts gives each PAC a full chance under the new settings; otherwise
// finishResolve could go on skipping one that works again.
void NETProxyLookup::handleProxiesChanged() {
    auto& s = processState();
    if (!s.failedPACURLs.empty()) {
        s.failedPACURLs.clear();
        trelvo_log(TRELVO_LOG_NOTICE, "%s Clearing pacURL failure cache", "NETProxyLookup_proxy_change_handler");
    }
    if (!s.failedPACScripts.empty()) {
        s.failedPACScripts.clear();
        trelvo_log(TRELVO_LOG_NOTICE, "%s Clearing pacScript failure cache", "NETProxyLookup_proxy_change_handler");
    }
    // Iterates over a copy, since a handler may register or unregister while it reacts. One that
    // is unregistered during the loop but still alive is therefore still called.
    auto handlers = s.changeHandlers;
    for (auto& w : handlers)
        if (auto h = w.lock()) h->handleProxyChange();
}

// Duplicates are not checked: a handler registered twice is called twice per change.
void NETProxyLookup::registerChangeHandler(const std::shared_ptr<NETProxyLookupDelegate>& handler) {
    if (handler) processState().changeHandlers.push_back(handler);
}

// Removes every registration of this handler and sweeps out expired ones on the way.
void NETProxyLookup::unregisterChangeHandler(const std::shared_ptr<NETProxyLookupDelegate>& handler) {
    auto& list = processState().changeHandlers;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](auto& w) {
                                  auto h = w.lock();
                                  return !h || h == handler;
                              }),
               list.end());
}

void NETProxyLookup::fillPathForClient(const net::nw_path_t& path) {
    if (!path) return;
    // Proxies are ruled out by the client or the settings, or the path belongs to no helper
    // client. It then counts as satisfied without any lookup.
    if (parametersProhibitProxies(net::nw_path_get_parameters(path)) ||
        !meshold_settings_get_bool_with_default("tcp_connect_use_proxies", true) ||
        net::nw_path_get_helper_client_id(path) == 0) {
        setPathProxyState(path, kNETProxyPathStateSatisfied);
        return;
    }
    const uint64_t id = net::nw_path_get_helper_client_id(path);
    const int32_t pid = net::nw_path_get_helper_client_pid(path);
    forgetDeadLookups();
    // A copy again, because filloutPath can call a delegate synchronously and the delegate may
    // create or cancel lookups, which changes the list.
    auto live = processState().live;
    for (auto& w : live) {
        auto lookup = w.lock();
        // Both values must match. The first such lookup fills the path and ends the search.
        if (lookup && lookup->helperClientID == id && lookup->helperClientPID == pid) {
            lookup->filloutPath(path);
            return;
        }
    }
    // A client without a lookup has no proxy to wait for, so its path is not held back.
    setPathProxyState(path, kNETProxyPathStateSatisfied);
}

size_t NETProxyLookup::liveLookupCount() {
    forgetDeadLookups();
    return processState().live.size();
}

bool NETProxyLookup::pacURLFailureCached(const std::string& url) { return processState().failedPACURLs.count(url) != 0; }

bool NETProxyLookup::pacScriptFailureCached(const std::string& script) {
    return processState().failedPACScripts.count(script) != 0;
}

void NETProxyLookup::resetForTesting() {
    auto& s = processState();
    // The handlers and the path block are detached before the state is replaced. Clearing setUp
    // lets setupProxies register them again; lookups still alive are not cancelled, merely no
    // longer listed.
    if (s.setUp) {
        pvn_set_proxies_changed_handler(nullptr);
        pvn_set_proxies_updated_handler(nullptr);
        net::nw_path_register_helper_proxy_block({});
    }
    s = ProcessState{};
}

// ---- the client's parameters and the path

std::optional<std::string> NETProxyLookup::parametersURL(const net::nw_parameters_t& p) {
    return p ? p->url : std::nullopt;
}

std::optional<Value> NETProxyLookup::parametersProxyConfiguration(const net::nw_parameters_t& p) {
    if (!p || !p->proxyConfiguration) return std::nullopt;
    // Returns a copy of the configuration, unlike findMatchingProxies, which reads it in place.
    return *p->proxyConfiguration;
}

bool NETProxyLookup::parametersProhibitProxies(const net::nw_parameters_t& p) { return p && p->prohibitProxies; }

// Besides recording the state, this can only hold back or fail the path. A satisfied proxy state
// leaves the path's status alone, so a path that is unusable for another reason stays so.
void NETProxyLookup::setPathProxyState(const net::nw_path_t& path, int32_t state) {
    if (!path) return;
    path->proxyState = state;
    // Not yet known: the path waits for the resolution. No usable proxy and no direct connection
    // allowed: the path cannot be used.
    if (state == kNETProxyPathStateUnknown) net::nw_path_set_helper_waiting(path, true);
    if (state == kNETProxyPathStateUnsatisfied) {
        path->status = net::kPathStatusUnsatisfied;
        path->satisfied = false;
    }
}

int32_t NETProxyLookup::pathProxyState(const net::nw_path_t& path) {
    return path ? path->proxyState : -1;
}

void NETProxyLookup::registerPathFillIn() { net::nw_path_register_helper_proxy_block(&NETProxyLookup::fillPathForClient); }
