#include "keyvard/Daemon/VRLClient.h"

#include <algorithm>
#include <filesystem>

#include "kestros/bundle/Bundle.h"
#include "kestros/bundle/ExecutableInfo.h"
#include "kestros/device/System.h"
#include "kestros/security/TaskSigning.h"
#include "keyvard/Daemon/KeyvardLog.h"

namespace keyvard {

namespace qpc = kestros::qpc;
namespace fs = std::filesystem;
namespace plist = kestros::plist;

namespace {

constexpr size_t kMaxExecutablePath = 4096;
constexpr size_t kMaxCommandName = 16;

std::mutex gResolverMutex;
VRLClient::SigningIdentifierResolver& resolverSlot() {
    static auto* r = new VRLClient::SigningIdentifierResolver();
    return *r;
}

std::optional<std::string> resolveSigningIdentifier(const qpc::AuditToken& token) {
    VRLClient::SigningIdentifierResolver r;
    {
        std::lock_guard l(gResolverMutex);
        r = resolverSlot();
    }
    if (r) return r(token);
    // Words 5 and 7: the pid and its version (start time), so a reused pid does not pass.
    return kestros::security::signingIdentifierOfProcess(int(token[5]), token[7]);
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
    return !s.empty() && std::find(list.begin(), list.end(), s) != list.end();
}

// The identifier of the bundle whose folder holds the executable: the nearest enclosing folder
// with an information dictionary.
std::optional<std::string> containingBundleIdentifier(const fs::path& executable) {
    std::error_code ec;
    for (auto folder = executable.parent_path(); !folder.empty() && folder != folder.root_path();
         folder = folder.parent_path()) {
        if (!fs::exists(folder / "Info.plist", ec)) continue;
        auto info = kestros::bundle::readInfoDictionary(folder);
        if (!info) return std::nullopt;
        auto id = info->getString("CFBundleIdentifier");
        if (id && !id->empty()) return id;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

VRLClient::VRLClient(qpc::ObjectConnection::Ptr connection) : _connection(std::move(connection)) {}

const std::vector<std::string>& VRLClient::privateAccessSigningIdentifiers() {
    // The maker's desktop development environment and desktop media program.
    // Never destroyed (all three lists): clients are judged on queue threads, also while the
    // process exits.
    static const auto* kList =
        new std::vector<std::string>{"com.quillon.desktop.forgekit", "com.quillon.desktop.mediadeck"};
    return *kList;
}

const std::vector<std::string>& VRLClient::proxySigningIdentifiers() {
    // The account store daemon, the media store daemon, the command-line account tool, the backup
    // daemon, the settings app and the family-permission daemon.
    static const auto* kList = new std::vector<std::string>{
        "com.quillon.accountsd", "com.quillon.mediastored", "com.quillon.accounttool",
        "com.quillon.backupd",   "com.quillon.Keepon",      "com.quillon.familypermissiond",
    };
    return *kList;
}

const std::vector<std::string>& VRLClient::initialAuthProxySigningIdentifiers() {
    static const auto* kList =
        new std::vector<std::string>{"com.quillon.mediastored", "com.quillon.familypermissiond"};
    return *kList;
}

void VRLClient::setSigningIdentifierResolverForTesting(SigningIdentifierResolver resolver) {
    std::lock_guard l(gResolverMutex);
    resolverSlot() = std::move(resolver);
}

ClientPtr VRLClient::makeForTesting(TestIdentity identity) {
    auto c = std::make_shared<VRLClient>(nullptr);
    c->_testPid = identity.pid;
    c->_name = identity.name;
    c->_bundleID = identity.bundleID;
    c->_signingIdentifier = identity.signingIdentifier;
    c->_testEntitlements = identity.entitlements.isDictionary() ? identity.entitlements : plist::Value::dictionary({});
    return c;
}

qpc::ObjectPtr VRLClient::entitlement(const char* name) const {
    if (_connection) return _connection->valueForEntitlement(name);
    if (_testEntitlements)
        if (const auto* v = _testEntitlements->get(name)) return qpc::fromPlist(*v);
    return nullptr;
}

bool VRLClient::boolEntitlement(const char* name) const {
    auto v = entitlement(name);
    return v && v->type() == qpc::Type::Bool && v->boolValue();
}

bool VRLClient::hasWriteAccess() const { return boolEntitlement(kVRLWriterEntitlement); }
bool VRLClient::hasInternalAccess() const { return boolEntitlement(kVRLInternalEntitlement); }
bool VRLClient::hasPublicAccess() const { return boolEntitlement(kVRLPublicEntitlement); }
bool VRLClient::isPermittedToBeUISurrogate() const { return boolEntitlement(kVRLUISurrogateEntitlement); }

bool VRLClient::hasPrivateAccess() const {
    auto v = entitlement(kVRLPrivateEntitlement);
    // A number (a boolean here) decides alone, also when false.
    if (v && (v->type() == qpc::Type::Bool || v->type() == qpc::Type::Int64 || v->type() == qpc::Type::UInt64 ||
              v->type() == qpc::Type::Double)) {
        return v->type() == qpc::Type::Bool && v->boolValue();
    }
    return contains(privateAccessSigningIdentifiers(), signingIdentifier());
}

// Both proxy questions go by the code-signing identifier the audit token names: a command name
// is whatever the process chose to call its executable.
bool VRLClient::isPermittedToProxy() const { return contains(proxySigningIdentifiers(), signingIdentifier()); }
bool VRLClient::isPermittedToProxyInitialAuth() const {
    return contains(initialAuthProxySigningIdentifiers(), signingIdentifier());
}

std::string VRLClient::name() const {
    std::lock_guard l(_m);
    if (_name) return *_name;
    auto info = kestros::device::processInfo(_connection ? _connection->processIdentifier() : -1);
    if (!info) _name = "?";
    else if (info->command.empty()) _name = "exited?";
    else _name = info->command.substr(0, kMaxCommandName);
    return *_name;
}

std::string VRLClient::description() const {
    std::string n = name();
    std::lock_guard l(_m);
    if (!_description) _description = n + " (" + std::to_string(_connection ? _connection->processIdentifier() : _testPid) + ")";
    return *_description;
}

std::string VRLClient::bundleID() const {
    {
        std::lock_guard l(_m);
        if (_bundleID) return *_bundleID;
    }
    std::string path = _connection ? _connection->executablePath() : std::string();
    std::string id;
    if (!path.empty() && path.size() <= kMaxExecutablePath) {
        if (auto found = containingBundleIdentifier(path)) {
            id = *found;
        } else {
            VRL_LOG(kVRLLogDebug, "Bundle lookup found no identifier for client %@; trying the executable's info dictionary.",
                    description());
            if (auto info = kestros::bundle::embeddedInfoDictionary(path)) id = info->getString("CFBundleIdentifier").value_or("");
        }
    }
    std::lock_guard l(_m);
    if (!_bundleID) _bundleID = id;
    return *_bundleID;
}

std::string VRLClient::signingIdentifier() const {
    {
        std::lock_guard l(_m);
        if (_signingIdentifier) return *_signingIdentifier;
    }
    std::string id;
    if (_connection) id = resolveSigningIdentifier(_connection->auditToken()).value_or("");
    std::lock_guard l(_m);
    if (!_signingIdentifier) _signingIdentifier = id;
    return *_signingIdentifier;
}

qpc::Proxy<account::VRLQuillonIDAuthenticationClientProtocol> VRLClient::proxyWithErrorHandler(
    qpc::ErrorHandler handler) const {
    KESTROS_ASSERT(_connection != nullptr);
    return _connection->remoteObjectProxyWithErrorHandler<account::VRLQuillonIDAuthenticationClientProtocol>(
        std::move(handler));
}

}  // namespace keyvard
