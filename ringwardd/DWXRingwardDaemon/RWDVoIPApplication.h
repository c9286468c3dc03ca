#pragma once

// The record of one VoIP application: its push token and the payloads that came for it, handed
// to the application's connection as soon as it has one.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dwx/DWXCallServices.h"
#include "kestros/plist/Value.h"
#include "ringwardd/DWXRingwardDaemon/RWDClient.h"

// An in-process application client: the object the daemon calls is given directly.
class RWDVoIPInProcessClient : public RWDClient {
public:
    explicit RWDVoIPInProcessClient(std::shared_ptr<DWXVoIPApplicationClient> object)
        : RWDClient(object), object_(std::move(object)) {}
    const std::shared_ptr<DWXVoIPApplicationClient>& applicationObject() const { return object_; }
    const char* className() const override { return "RWDVoIPInProcessClient"; }

private:
    std::shared_ptr<DWXVoIPApplicationClient> object_;
};

class RWDVoIPApplication {
public:
    // Null for an empty identifier (an application record needs one), after the assertion report.
    static std::shared_ptr<RWDVoIPApplication> create(std::string bundleIdentifier);
    explicit RWDVoIPApplication(std::string bundleIdentifier) : bundleIdentifier_(std::move(bundleIdentifier)) {}

    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    const std::optional<kestros::plist::Bytes>& token() const { return token_; }
    const std::string& environment() const { return environment_; }
    void setEnvironment(std::string e) { environment_ = std::move(e); }
    const RWDClientPtr& client() const { return client_; }
    const std::vector<kestros::plist::Value>& pendingPayloads() const { return pendingPayloads_; }

    // Background, foreground or obscured foreground, as the application-state service reports it.
    bool isRunning() const;
    // Its bundle information lists "voip" among its background modes.
    bool hasVoIPEntitlement() const;

    void setClient(RWDClientPtr client);
    void deliverToken(kestros::plist::Bytes token);
    void deliverPayload(kestros::plist::Value payload);

    // Never shows the token itself.
    std::string description() const;

private:
    void deliverTokenToApplication();
    void deliverPendingPayloadsToApplication();

    std::string bundleIdentifier_;
    std::optional<kestros::plist::Bytes> token_;
    std::string environment_;
    RWDClientPtr client_;
    std::vector<kestros::plist::Value> pendingPayloads_;
};

// The object the daemon calls an application's client on: the in-process object, or the remote
// proxy of its connection (whose remote interface is the VoIP application client's). Null when
// neither exists.
std::shared_ptr<DWXVoIPApplicationClient> RWDVoIPObjectForBlock(const RWDClientPtr& client);
