#pragma once

// Client records of the daemon's services: RWDClient for in-process callers (every capability),
// RWDQPCClient for a connected process (the capabilities in its entitlement under the daemon's
// bundle identifier).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"
#include "kestros/qpc/ClientIdentity.h"
#include "kestros/qpc/Interface.h"

class RWDClient : public std::enable_shared_from_this<RWDClient> {
public:
    explicit RWDClient(std::shared_ptr<void> object) : object_(std::move(object)) {}
    virtual ~RWDClient() = default;

    // The thing the client is keyed by: its connection, or the in-process object.
    const void* key() const { return object_.get(); }
    const std::shared_ptr<void>& object() const { return object_; }
    virtual bool isRemote() const { return false; }
    virtual bool isEntitledForCapability(const std::string&) const { return true; }
    virtual kestros::qpc::ObjectPtr valueForEntitlement(const std::string&) const { return nullptr; }
    virtual std::string processName() const;
    virtual std::string processBundleIdentifier() const;
    virtual int processIdentifier() const;
    virtual kestros::qpc::ObjectConnection::Ptr connection() const { return nullptr; }
    virtual std::string propertiesDescription() const;
    std::string description() const;
    virtual const char* className() const { return "RWDClient"; }

    // The client-capabilities record it declared (null until it did).
    const kestros::plist::Value& capabilities() const { return capabilities_; }
    void setCapabilities(kestros::plist::Value v) { capabilities_ = std::move(v); }

private:
    std::shared_ptr<void> object_;
    kestros::plist::Value capabilities_;
};

class RWDQPCClient : public RWDClient {
public:
    explicit RWDQPCClient(kestros::qpc::ObjectConnection::Ptr connection);
    ~RWDQPCClient() override;

    bool isRemote() const override { return true; }
    bool isEntitledForCapability(const std::string& capability) const override;
    kestros::qpc::ObjectPtr valueForEntitlement(const std::string& key) const override;
    std::string processName() const override { return processName_; }
    std::string processBundleIdentifier() const override { return processBundleIdentifier_; }
    int processIdentifier() const override { return pid_; }
    kestros::qpc::ObjectConnection::Ptr connection() const override { return connection_; }
    std::string propertiesDescription() const override;
    const char* className() const override { return "RWDQPCClient"; }
    const std::optional<std::vector<std::string>>& entitlements() const { return entitlements_; }

private:
    kestros::qpc::ObjectConnection::Ptr connection_;
    std::string processName_;
    std::string processBundleIdentifier_;
    int pid_ = -1;
    std::optional<std::vector<std::string>> entitlements_;
};

using RWDClientPtr = std::shared_ptr<RWDClient>;

// The bundle identifier of an identified client: its program's signing identifier, else
// "com.quillon.<program>"; empty for a client that could not be identified.
std::string DWXBundleIdentifierForClient(const kestros::qpc::ClientIdentity& client);

// Runs allowed when the client holds the capability; otherwise, when category and function are
// both given, logs the refusal ("Entitlement check: In <function>, client <client> lacks capability
// '<capability>'") and then runs denied. Both run before it returns.
void RWDPerformIfClientHasCapability(const RWDClientPtr& client, const std::string& capability,
                                     const std::function<void()>& allowed, const std::function<void()>& denied,
                                     const char* category, const char* function);
std::function<bool(const RWDClient&)> RWDClientFilterForCapability(std::optional<std::string> capability);
