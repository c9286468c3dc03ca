// Server URLs (from preferences, a server override or the server's connection policy) and ACE
// hosts: each reads as components or is refused, and the connect-by-POP host is built without a crash.
// Input: the URL, then optionally a NUL and the ACE host.
#include <cstring>

#include "FuzzSupport.h"
#include "velorad/Connection/VLDNetworkStreamProviderUtilities.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    const std::string input(fuzz::text(data, size));
    const size_t nul = input.find('\0');
    const std::string url = input.substr(0, nul);
    const std::optional<std::string> aceHost =
        nul == std::string::npos ? std::nullopt : std::optional<std::string>(input.substr(nul + 1));
    auto components = VLDServerURLComponentsFromString(url);
    if (!components) return 0;
    if (components->scheme.empty()) fuzz::fail("a URL without a scheme was read");
    if (components->port && *components->port == 0) fuzz::fail("port 0 was read");
    if (components->host) {
        for (char c : *components->host) {
            if (static_cast<unsigned char>(c) <= ' ') fuzz::fail("a host with a control character was read");
        }
    }
    auto pop = VLDHostnameForPOP(components->host, aceHost);
    if (pop && (!components->host || components->host->find('.') == std::string::npos)) fuzz::fail("POP host without a dot");
    return 0;
}
