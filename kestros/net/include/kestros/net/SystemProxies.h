#pragma once
// The system's proxy settings and the question which proxies a connection uses. The settings are
// the device's: a file under the device root that every process reads, an empty dictionary (no
// proxy) until a program or kestrosctl sets them, which posts kProxiesNotifyKey.
#include <optional>

#include "kestros/plist/Value.h"

namespace kestros::net {

inline constexpr const char* kProxiesNotifyKey = "com.quillon.system.config.proxy_change";

// Enable flags (numbers, on when greater than 0) and their servers.
inline constexpr const char* kProxiesFTPEnable = "FTPEnable";
inline constexpr const char* kProxiesGopherEnable = "GopherEnable";
inline constexpr const char* kProxiesHTTPEnable = "HTTPEnable";
inline constexpr const char* kProxiesHTTPSEnable = "HTTPSEnable";
inline constexpr const char* kProxiesRTSPEnable = "RTSPEnable";
inline constexpr const char* kProxiesSOCKSEnable = "SOCKSEnable";
inline constexpr const char* kProxiesProxyAutoConfigEnable = "ProxyAutoConfigEnable";
inline constexpr const char* kProxiesProxyAutoDiscoveryEnable = "ProxyAutoDiscoveryEnable";
inline constexpr const char* kProxiesHTTPProxy = "HTTPProxy";
inline constexpr const char* kProxiesHTTPPort = "HTTPPort";
inline constexpr const char* kProxiesHTTPSProxy = "HTTPSProxy";
inline constexpr const char* kProxiesHTTPSPort = "HTTPSPort";
inline constexpr const char* kProxiesSOCKSProxy = "SOCKSProxy";
inline constexpr const char* kProxiesSOCKSPort = "SOCKSPort";
inline constexpr const char* kProxiesExceptionsList = "ExceptionsList";
// An array of proxy dictionaries for some domains, a dictionary of per-service (per-app, keyed by
// the app's UUID text) settings, and a
// dictionary of per-interface proxy dictionaries.
inline constexpr const char* kProxiesSupplemental = "SupplementalProxies";
inline constexpr const char* kProxiesServices = "ServiceProxies";
inline constexpr const char* kProxiesScoped = "ScopedProxies";

// Options of copyMatchingProxies.
inline constexpr const char* kProxiesOptionServer = "Server";
inline constexpr const char* kProxiesOptionInterface = "Interface";
inline constexpr const char* kProxiesOptionUUID = "UUID";

// The result entries: {"ProxyType": ..., "Host": ..., "Port": ...}.
inline constexpr const char* kProxyType = "ProxyType";
inline constexpr const char* kProxyHost = "Host";
inline constexpr const char* kProxyPort = "Port";

// None when the settings cannot be read.
std::optional<plist::Value> copySystemProxies();
// None: the settings cannot be read. False when the device's file cannot be written.
bool setSimulatedSystemProxies(std::optional<plist::Value> proxies);

// The proxies that apply to a connection with these options, in the order to try them: those of
// the per-service dictionary named by the "UUID" option (compared without case) when there is
// one, else of the interface's scoped dictionary when it has one, else of the settings; a server in the
// exceptions list, or no enabled proxy, gives one entry of type "None". None when proxies is
// not a dictionary.
std::optional<plist::Value> copyMatchingProxies(const plist::Value& proxies, const plist::Value& options);

}  // namespace kestros::net
