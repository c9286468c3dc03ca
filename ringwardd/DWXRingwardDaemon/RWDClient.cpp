#include "ringwardd/DWXRingwardDaemon/RWDClient.h"

#include <errno.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kestros/dwx/DWXLogging.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Connection.h"
#include "kestros/qpc/PeerCodeIdentity.h"

std::string DWXBundleIdentifierForClient(const kestros::qpc::ClientIdentity& client) {
    if (!client.identified) return {};
    if (auto signing = client.entitlement(kestros::qpc::kSigningIdentifierEntitlement);
        signing && signing->isString() && !signing->stringValue().empty())
        return signing->stringValue();
    return client.program.empty() ? std::string() : "com.quillon." + client.program;
}

namespace {
kestros::qpc::ClientIdentity identityOf(const kestros::qpc::ObjectConnection& connection) {
    auto peer = kestros::qpc::Connection::from(connection.qpcConnection());
    if (!peer) return {};
    return kestros::qpc::identifyPeer(peer->peer());
}
}  // namespace

std::string RWDClient::processName() const { return program_invocation_short_name; }
// An in-process client is the daemon itself.
std::string RWDClient::processBundleIdentifier() const {
    return std::string("com.quillon.") + program_invocation_short_name;
}
int RWDClient::processIdentifier() const { return ::getpid(); }

std::string RWDClient::propertiesDescription() const {
    return fmt::format("object={} processName={} processBundleIdentifier={}", key(), processName(),
                       processBundleIdentifier());
}

std::string RWDClient::description() const {
    return fmt::format("<{}: {} {}>", className(), static_cast<const void*>(this), propertiesDescription());
}

RWDQPCClient::RWDQPCClient(kestros::qpc::ObjectConnection::Ptr connection)
    : RWDClient(std::shared_ptr<void>(connection, connection.get())), connection_(std::move(connection)) {
    pid_ = connection_->processIdentifier();
    processName_ = connection_->processName();
    // Who the client is comes from the installed program it runs, never from a name it chose: a
    // client that cannot be identified has no bundle identifier and no capability.
    const kestros::qpc::ClientIdentity identity = identityOf(*connection_);
    processBundleIdentifier_ = DWXBundleIdentifierForClient(identity);
    if (!identity.identified) {
        const std::string executable = connection_->executablePath();
        kestros::log::message(kestros::log::kNotice,
                              "QPCClient: client pid {} ({}) runs no identified program: no bundle identifier, no capabilities",
                              pid_, executable.empty() ? std::string("unknown executable") : executable);
        return;
    }
    auto value = connection_->valueForEntitlement(DWXBundleIdentifierRingwardDaemon);
    if (!value || value->type() == kestros::qpc::Type::Null) return;
    if (value->type() != kestros::qpc::Type::Array) {
        RWDLog("QPCClient", 4,
               "Entitlement for key '{}' is non-nil but is not an NSArray ({}), so assuming process with bundle "
               "identifier {} has no entitlements",
               DWXBundleIdentifierRingwardDaemon, kestros::qpc::qpc_copy_description(value), processBundleIdentifier_);
        return;
    }
    std::vector<std::string> granted;
    for (const auto& e : value->elements())
        if (e->type() == kestros::qpc::Type::String) granted.push_back(e->stringValue());
    entitlements_ = std::move(granted);
}

RWDQPCClient::~RWDQPCClient() { connection_->invalidate(); }

bool RWDQPCClient::isEntitledForCapability(const std::string& capability) const {
    if (!entitlements_) return false;
    for (const auto& e : *entitlements_)
        if (e == capability) return true;
    return false;
}

kestros::qpc::ObjectPtr RWDQPCClient::valueForEntitlement(const std::string& key) const {
    return connection_->valueForEntitlement(key);
}

std::string RWDQPCClient::propertiesDescription() const {
    return fmt::format("{} entitlements={}", RWDClient::propertiesDescription(),
                       entitlements_ ? fmt::format("{}", *entitlements_) : std::string("(null)"));
}

void RWDPerformIfClientHasCapability(const RWDClientPtr& client, const std::string& capability,
                                     const std::function<void()>& allowed, const std::function<void()>& denied,
                                     const char* category, const char* function) {
    if (client && client->isEntitledForCapability(capability)) {
        if (allowed) allowed();
        return;
    }
    if (category && function) {
        std::string who = client ? client->description() : std::string("(null)");
        kestros::log::message(kestros::log::kNotice, "Entitlement check: In {}, client {} lacks capability '{}'",
                              function, who, capability);
        RWDLog(category, 3, "Entitlement check: In {}, client {} lacks capability '{}'", function, who, capability);
    }
    if (denied) denied();
}

std::function<bool(const RWDClient&)> RWDClientFilterForCapability(std::optional<std::string> capability) {
    return [capability](const RWDClient& c) { return !capability || c.isEntitledForCapability(*capability); };
}
