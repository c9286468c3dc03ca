#pragma once
// The rest of the system's proxy settings keys (beside SystemProxies.h), the per-connection
// choice of which settings dictionaries apply, and the services database that names ports.
#include <cstdint>
#include <optional>
#include <string>

#include "kestros/plist/Value.h"

namespace kestros::net {

inline constexpr const char* kProxiesFTPProxy = "FTPProxy";
inline constexpr const char* kProxiesFTPPort = "FTPPort";
inline constexpr const char* kProxiesGopherProxy = "GopherProxy";
inline constexpr const char* kProxiesGopherPort = "GopherPort";
// SOCKS stream properties: the version ("4" is version 4, see PacEngine.h), user and password.
inline constexpr const char* kProxiesSOCKSVersion = "SOCKSVersion";
inline constexpr const char* kProxiesSOCKSUser = "SOCKSUser";
inline constexpr const char* kProxiesSOCKSPassword = "SOCKSPassword";
inline constexpr const char* kProxiesProxyAutoConfigURLString = "ProxyAutoConfigURLString";
inline constexpr const char* kProxiesProxyAutoConfigJavaScript = "ProxyAutoConfigJavaScript";
inline constexpr const char* kProxiesExcludeSimpleHostnames = "ExcludeSimpleHostnames";
inline constexpr const char* kProxiesFallBackAllowed = "FallBackAllowed";
// In a supplemental dictionary: the domains (array of strings) whose hosts it serves.
inline constexpr const char* kProxiesSupplementalMatchDomains = "SupplementalMatchDomains";

// The one settings dictionary a connection with these options follows: the per-service dictionary
// named by "UUID" (compared without case), else the "Interface" scoped dictionary, else proxies.
const plist::Value& proxySettingsSource(const plist::Value& proxies, const plist::Value& options);

// The settings dictionaries that apply to a connection with these options (the options of
// copyMatchingProxies), in the order to try them: the per-service dictionary named by "UUID"
// (compared without case) when there is one, else the interface's scoped dictionary when it has
// one, else the supplemental dictionaries whose match domains hold the "Server" host followed by
// the settings themselves. Unlike copyMatchingProxies nothing is resolved: exceptions
// and enable flags are left to the caller. None when proxies is not a dictionary.
std::optional<plist::Value> copyMatchingProxySettings(const plist::Value& proxies, const plist::Value& options);

// The services database: the service name of a TCP port in host order ("https" for 443), or
// none when the port has no name. The device's table is "<root>/etc/services" when present,
// else a built-in table of the common services.
std::optional<std::string> serviceNameForPort(uint16_t port);

}  // namespace kestros::net
