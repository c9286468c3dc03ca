/*
 * Splits a server URL into scheme, host and port, and builds the connect-by-POP host name from two
 * hosts. The parser works from left to right and answers nullopt at the first malformed part, so a
 * caller gets a whole result or none. The functions share no state.
 */
#include "velorad/Connection/VLDNetworkStreamProviderUtilities.h"

#include <cctype>

std::optional<VLDServerURLComponents> VLDServerURLComponentsFromString(const std::string& url) {
    const size_t separator = url.find("://");
    if (separator == std::string::npos || separator == 0) return std::nullopt;
    VLDServerURLComponents components;
    components.scheme = url.substr(0, separator);
    for (size_t i = 0; i < components.scheme.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(components.scheme[i]);
        // The first character must be a letter, so "h2+x" passes and "2h" does not.
        const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) return std::nullopt;
    }
    const size_t start = separator + 3;
    const size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Credentials before the host are not the host.
    if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    std::string host;
    std::string port;
    // A bracketed host may hold colons itself: "[::1]:443" gives host "::1" and port 443.
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return std::nullopt;
            port = rest.substr(1);
        }
    } else {
        const size_t colon = authority.rfind(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) port = authority.substr(colon + 1);
    }
    for (char c : host) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f || c == '\\') return std::nullopt;
    }
    if (!host.empty()) components.host = host;
    if (!port.empty()) {
        // Five digits at most keep the sum within uint32_t; "00080" reads as 80, "000080" is
        // refused.
        if (port.size() > 5) return std::nullopt;
        uint32_t value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<uint32_t>(c - '0');
        }
        if (value == 0 || value > 65535) return std::nullopt;
        components.port = static_cast<uint16_t>(value);
    }
    return components;
}

std::optional<std::string> VLDHostnameForPOP(const std::optional<std::string>& urlHost,
                                             const std::optional<std::string>& aceHost) {
    if (!urlHost || !aceHost) return std::nullopt;
    const size_t dot = urlHost->find('.');
    if (dot == std::string::npos) return std::nullopt;
    // Without a colon, find gives npos and the whole ACE host is taken. "a.b.c" with "x:443"
    // becomes "x.b.c".
    const std::string name = aceHost->substr(0, aceHost->find(':'));
    return name + urlHost->substr(dot);
}
