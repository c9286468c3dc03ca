#pragma once

// Which proxies one connection endpoint of a client must use: the platform's proxy settings (or
// the client's own configuration) matched against the endpoint's host or address and URL, then
// resolved, proxy auto-configuration included, into the proxy entries handed to the client's
// path. One lookup belongs to one endpoint; the class keeps the process-wide state: the live
// lookups, the proxy change handlers and the failure cache of configuration files and scripts
// known to time out. Main queue only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/net/ConnectionPath.h"
#include "kestros/net/Endpoint.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"
#include "meshold/Broker/NETPACWrapper.h"

// Keys of a proxy entry.
inline constexpr const char* kNETProxyTypeKey = "proxy_type";
inline constexpr const char* kNETProxyHostKey = "proxy_host";
inline constexpr const char* kNETProxyPortKey = "proxy_port";  // the port's two bytes swapped
inline constexpr const char* kNETProxyUserKey = "proxy_user";
inline constexpr const char* kNETProxyPasswordKey = "proxy_password";
inline constexpr const char* kNETProxyPACScriptKey = "pac_script";
inline constexpr const char* kNETProxyPACURLKey = "pac_url";

// Proxy entry types.
inline constexpr int64_t kNETProxyTypeDirect = 1;
inline constexpr int64_t kNETProxyTypePACScript = 1001;
inline constexpr int64_t kNETProxyTypePACURL = 1002;
inline constexpr int64_t kNETProxyTypeHTTP = 2001;
inline constexpr int64_t kNETProxyTypeHTTPS = 2002;
inline constexpr int64_t kNETProxyTypeFTP = 2003;
inline constexpr int64_t kNETProxyTypeGopher = 2004;
inline constexpr int64_t kNETProxyTypeSOCKSv4 = 3001;
inline constexpr int64_t kNETProxyTypeSOCKSv5 = 3002;

// The name of a type code in descriptions ("Direct", "PAC script", ...); null for another code.
const char* NETProxyTypeName(int64_t type);
// A proxy entry as text for logs and descriptions; credentials never appear in it.
std::string NETProxyEntryDescription(const kestros::qpc::qpc_object_t& entry);
// A serialised path (a fresh dictionary, changed in place and returned) as it may go to a client
// that does not connect through its proxies: the entries keep type, host and port but lose the
// user name and password, which only the party authenticating to the proxy needs.
kestros::qpc::qpc_object_t NETProxyPathWithoutCredentials(const kestros::qpc::qpc_object_t& path);
// Serialised connection parameters (a fresh dictionary, changed in place and returned) as they may
// go to a process that observes or launches the connection's client but never connects through its
// proxy: the client's proxy configuration loses its SOCKS user names and passwords.
kestros::qpc::qpc_object_t NETProxyParametersWithoutCredentials(const kestros::qpc::qpc_object_t& parameters);

// The path's proxy state as the fill-in leaves it.
inline constexpr int32_t kNETProxyPathStateUnknown = 0;
inline constexpr int32_t kNETProxyPathStateUnsatisfied = 1;
inline constexpr int32_t kNETProxyPathStateSatisfied = 2;

// A URL as far as proxy matching reads it.
struct NETProxyURL {
    std::string absolute;
    std::string scheme;  // as written
    std::string host;    // without brackets; may be empty
    // None when the text has no valid scheme followed by ":".
    static std::optional<NETProxyURL> parse(const std::string& text);
    // "scheme://host/": none when the scheme is not a valid one.
    static std::optional<NETProxyURL> build(const std::string& scheme, const std::string& host);
};

class NETProxyLookup;

class NETProxyLookupDelegate {
public:
    virtual ~NETProxyLookupDelegate() = default;
    virtual void proxyLookupComplete(const std::shared_ptr<NETProxyLookup>& lookup) { (void)lookup; }
    virtual void handleProxyChange() {}
};

class NETProxyLookup : public NETPACWrapperDelegate, public std::enable_shared_from_this<NETProxyLookup> {
public:
    // Stores the four values and joins the live lookups.
    static std::shared_ptr<NETProxyLookup> initWithParameters(const kestros::net::nw_parameters_t& parameters,
                                                              const kestros::net::nw_endpoint_t& endpoint,
                                                              uint64_t helperClientID, int32_t helperClientPID);
    ~NETProxyLookup() override;

    // ---- matching
    const std::optional<std::string>& host();
    const std::vector<std::string>& hostNodes();
    bool isHostSimple();
    static bool isEnabled(const kestros::plist::Value* object, bool defaultValue);
    const std::optional<NETProxyURL>& url();
    // host may be null, address (a socket address of the device layout) may be null.
    static bool matchesException(const kestros::plist::Value& exception, const char* host, const void* address);
    static kestros::qpc::qpc_object_t createProxyDictionary(int64_t type, const std::string& host, uint16_t port);
    static kestros::qpc::qpc_object_t convertSchemeProxy(const kestros::plist::Value& settings, int64_t type,
                                                         const char* enabledKey, const char* hostKey,
                                                         const char* portKey, uint16_t defaultPort);
    // An array of proxy entries, or null when no proxy applies.
    kestros::qpc::qpc_object_t findMatchingProxies();

    // ---- resolution
    bool pollForChanges();
    void startResolve();
    void finishResolve();
    void cancelResolve();
    void resolvePACScript(const kestros::qpc::qpc_object_t& entry);
    void resolvePACURL(const kestros::qpc::qpc_object_t& entry);
    void pacLookupComplete(const std::shared_ptr<NETPACWrapper>& wrapper,
                           const std::optional<kestros::plist::Value>& proxies,
                           const std::optional<kestros::Error>& error) override;
    void notifyDelegate();
    void cancel();
    void filloutPath(const kestros::net::nw_path_t& path);

    // ---- process-wide
    static void setupProxies();
    static void registerChangeHandler(const std::shared_ptr<NETProxyLookupDelegate>& handler);
    static void unregisterChangeHandler(const std::shared_ptr<NETProxyLookupDelegate>& handler);
    // The registered path fill-in: what the path library calls for a path of a client.
    static void fillPathForClient(const kestros::net::nw_path_t& path);
    // The proxy settings changed: clears the failure cache and tells the change handlers.
    static void handleProxiesChanged();
    static size_t liveLookupCount();
    static bool pacURLFailureCached(const std::string& url);
    static bool pacScriptFailureCached(const std::string& script);
    static void resetForTesting();

    // The client's parameters as matching reads them: its URL, its own proxy configuration (a
    // settings dictionary) and whether it refuses proxies.
    static std::optional<std::string> parametersURL(const kestros::net::nw_parameters_t& parameters);
    static std::optional<kestros::plist::Value> parametersProxyConfiguration(
        const kestros::net::nw_parameters_t& parameters);
    static bool parametersProhibitProxies(const kestros::net::nw_parameters_t& parameters);
    // The path's proxy state (kNETProxyPathState...), as the fill-in left it; -1 when it never ran.
    static int32_t pathProxyState(const kestros::net::nw_path_t& path);

    // ---- fields
    bool complete = false;
    bool directAllowed = true;
    bool urlValid = false;
    bool urlIsSynthesized = false;
    std::weak_ptr<NETProxyLookupDelegate> delegate;
    kestros::qpc::qpc_object_t proxies;
    uint32_t ifindex = 0;
    kestros::qpc::qpc_object_t euuid;
    kestros::qpc::qpc_object_t matchingProxies;
    kestros::net::nw_parameters_t parameters;
    kestros::net::nw_endpoint_t endpoint;
    std::optional<std::set<std::shared_ptr<NETPACWrapper>>> outstandingPACResolves;
    int32_t hostIsSimple = -1;
    int32_t helperClientPID = 0;
    uint64_t helperClientID = 0;

private:
    NETProxyLookup() = default;
    static void setPathProxyState(const kestros::net::nw_path_t& path, int32_t state);
    static void registerPathFillIn();

    std::optional<std::string> host_;
    std::optional<std::vector<std::string>> hostNodes_;
    std::optional<NETProxyURL> url_;
    bool listed_ = false;
};
