#pragma once

// One client process of the daemon, as its accepted connection shows it: who it is (name,
// bundle) and what it may do (access levels by entitlement, proxy permissions by code-signing
// identifier).

#include <memory>
#include <mutex>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "kestros/qpc/Interface.h"
#include "keyvard/Daemon/KeyvardEntitlements.h"
#include "keyvard/Daemon/KeyvardTypes.h"

namespace keyvard {

class VRLClient {
public:
    explicit VRLClient(kestros::qpc::ObjectConnection::Ptr connection);
    static ClientPtr initWithConnection(kestros::qpc::ObjectConnection::Ptr connection) {
        return std::make_shared<VRLClient>(std::move(connection));
    }

    bool hasWriteAccess() const;
    bool hasInternalAccess() const;
    bool hasPrivateAccess() const;
    bool hasPublicAccess() const;
    bool isPermittedToProxy() const;
    bool isPermittedToProxyInitialAuth() const;
    // The one program that may check in as the UI surrogate, by its entitlement: the identifier
    // the settings URL carries is no proof of who checks in with it.
    bool isPermittedToBeUISurrogate() const;

    // Computed on first use and kept.
    std::string name() const;
    std::string description() const;
    // Empty when the executable has no bundle identifier.
    std::string bundleID() const;
    // The code-signing identifier of the process (from its audit token); empty when unsigned or gone.
    std::string signingIdentifier() const;

    // The client's exported interface with the given error handler.
    kestros::qpc::Proxy<account::VRLQuillonIDAuthenticationClientProtocol> proxyWithErrorHandler(
        kestros::qpc::ErrorHandler handler) const;

    const kestros::qpc::ObjectConnection::Ptr& connection() const { return _connection; }

    // Tests: a client without a connection, with the given identity and entitlements (a
    // dictionary); it has no client-side interface to call.
    struct TestIdentity {
        int pid = 0;
        std::string name;
        std::string bundleID;
        std::string signingIdentifier;
        kestros::plist::Value entitlements;
    };
    static ClientPtr makeForTesting(TestIdentity identity);

    // How a signing identifier is read from an audit token (the security framework's task by
    // default). Tests replace it; null restores the default.
    using SigningIdentifierResolver = std::function<std::optional<std::string>(const kestros::qpc::AuditToken&)>;
    static void setSigningIdentifierResolverForTesting(SigningIdentifierResolver resolver);

    // The signing identifiers granted private access without the entitlement, and those permitted
    // to proxy (all sign-ins, and the initial sign-in).
    static const std::vector<std::string>& privateAccessSigningIdentifiers();
    static const std::vector<std::string>& proxySigningIdentifiers();
    static const std::vector<std::string>& initialAuthProxySigningIdentifiers();

private:
    kestros::qpc::ObjectPtr entitlement(const char* name) const;
    bool boolEntitlement(const char* name) const;

    kestros::qpc::ObjectConnection::Ptr _connection;
    std::optional<kestros::plist::Value> _testEntitlements;
    int _testPid = -1;
    mutable std::mutex _m;
    mutable std::optional<std::string> _name;
    mutable std::optional<std::string> _description;
    mutable std::optional<std::string> _bundleID;
    mutable std::optional<std::string> _signingIdentifier;
};

}  // namespace keyvard
