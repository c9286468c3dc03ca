#pragma once

// Reading the server URL and the connect-by-POP host name for the network stream provider.

#include <cstdint>
#include <optional>
#include <string>

struct VLDServerURLComponents {
    std::string scheme;  // as written
    std::optional<std::string> host;
    std::optional<uint16_t> port;
};

// None for text that is not an absolute URL ("scheme://authority...") or has a bad port.
std::optional<VLDServerURLComponents> VLDServerURLComponentsFromString(const std::string& url);
// The URL host's first label replaced by the ACE host's name (the ACE host up to its first ":").
// None without an ACE host, or with a URL host that has no ".".
std::optional<std::string> VLDHostnameForPOP(const std::optional<std::string>& urlHost,
                                             const std::optional<std::string>& aceHost);
