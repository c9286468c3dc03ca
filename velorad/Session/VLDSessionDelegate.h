#pragma once

// What the session tells its delegate (the command centre), on the session's queue. Every
// callback has a neutral default so that a delegate answers only what it cares about.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/vco/VCOClasses.h"

class VLDSession;

class VLDSessionDelegate {
public:
    virtual ~VLDSessionDelegate() = default;

    virtual void assistantSessionWillStartConnection(VLDSession&) {}
    virtual void assistantSessionReceivedCommand(VLDSession&, const kestros::vco::AceObjectPtr&) {}
    virtual void assistantSessionReceivedError(VLDSession&, const kestros::Error&) {}
    virtual bool assistantSessionShouldLogVisibleRequestFailure(VLDSession&, const kestros::Error&) { return false; }
    virtual bool assistantSessionShouldRestartConnectionOnWiFi(VLDSession&) { return false; }
    virtual void assistantSessionConnectionDidReset(VLDSession&) {}
    virtual bool assistantSessionShouldAttemptRetry(VLDSession&) { return true; }
    virtual std::optional<std::vector<kestros::vco::AceObjectPtr>> assistantSessionCommandsToRestoreStateOnNewConnection(
        VLDSession&) {
        return std::nullopt;
    }
    virtual void assistantSessionDidChangeRequestIdFromToId(VLDSession&, const std::string& /*from*/,
                                                            const std::string& /*to*/) {}
    virtual void assistantSessionDidLoadAssistantSyncRequestedSyncAnchors(
        VLDSession&, bool /*syncRequested*/, const std::vector<kestros::vco::AceObjectPtr>& /*anchors*/) {}
    virtual void assistantSessionDidOpenConnectionWithPolicyIdRouteIdConnectionDelay(
        VLDSession&, const std::optional<std::string>& /*policyId*/, const std::optional<std::string>& /*routeId*/,
        double /*delay*/) {}
    virtual void assistantSessionWillRetryOnError(VLDSession&, const kestros::Error&) {}
};
