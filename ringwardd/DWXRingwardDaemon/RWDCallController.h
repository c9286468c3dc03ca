/*
 * Callers hand a call in through registerCall and get it back by identifier or in a list, without
 * having to know which provider holds it. The controller owns the providers, while the links back
 * up to it and on to the state controller are weak, so upward messages flow only as long as those
 * owners live.
 */
#pragma once

// The one list of the daemon's calls, over its four providers (cellular, internet,
// identity-services session, relayed), and the call model state.

#include <memory>
#include <string>
#include <vector>

#include "kestros/dwx/DWXCall.h"
#include "kestros/plist/Value.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallDataSource.h"
#include "ringwardd/DWXRingwardDaemon/RWDTelephonyCallDataSource.h"
#include "ringwardd/DWXRingwardDaemon/RWDVisoralCallDataSource.h"

class RWDCallStateController;

// The call actions a user interface may offer now; a new state allows everything.
kestros::plist::Value DWXCallModelStateWithAllPropertiesAllowed();

class RWDCallController : public std::enable_shared_from_this<RWDCallController> {
public:
    static std::shared_ptr<RWDCallController> create();

    void registerCall(const RWDCallPtr& call);
    RWDCallPtr callWithUniqueProxyIdentifier(const std::string& identifier) const;
    RWDCallPtr lksCallWithUniqueProxyIdentifier(const std::string& identifier) const;
    RWDCallPtr relayCallWithUniqueProxyIdentifier(const std::string& identifier) const;
    RWDCallPtr relayCallWithProxyCall(const DWXProxyCall& proxyCall) const;
    // Answers the relay provider's list alone; the perform methods for relayed calls walk it.
    std::vector<RWDCallPtr> currentRelayCalls() const { return relayCallDataSource_->calls(); }
    std::vector<RWDCallPtr> currentCalls() const;
    std::vector<DWXProxyCall> currentProxyCalls() const;
    // Answers whether the state differs from the stored one (and stores it then).
    bool updateProxyCallModelStateWithCallModelState(const kestros::plist::Value& state);
    const kestros::plist::Value& callModelState() const { return callModelState_; }
    // Replaces the state without comparing, so a caller that must know whether it changed uses the
    // method above.
    void setCallModelState(kestros::plist::Value state) { callModelState_ = std::move(state); }

    // Null before the setter has run and after the state controller is gone, so callers test it
    // before each use.
    std::shared_ptr<RWDCallStateController> callStateController() const { return callStateController_.lock(); }
    void setCallStateController(std::weak_ptr<RWDCallStateController> c) { callStateController_ = std::move(c); }
    const std::shared_ptr<RWDTelephonyCallDataSource>& telephonyCallDataSource() const { return telephonyCallDataSource_; }
    const std::shared_ptr<RWDVisoralCallDataSource>& visoralCallDataSource() const { return visoralCallDataSource_; }
    const std::shared_ptr<RWDCallDataSource>& lksCallDataSource() const { return lksCallDataSource_; }
    const std::shared_ptr<RWDCallDataSource>& relayCallDataSource() const { return relayCallDataSource_; }
    const std::vector<std::shared_ptr<RWDCallDataSource>>& callDataSources() const { return callDataSources_; }

private:
    RWDCallController() = default;
    kestros::plist::Value callModelState_;
    // Weak because the state controller owns this object; a strong pointer would form a cycle and
    // neither would be freed.
    std::weak_ptr<RWDCallStateController> callStateController_;
    std::shared_ptr<RWDTelephonyCallDataSource> telephonyCallDataSource_;
    std::shared_ptr<RWDVisoralCallDataSource> visoralCallDataSource_;
    std::shared_ptr<RWDCallDataSource> lksCallDataSource_;
    std::shared_ptr<RWDCallDataSource> relayCallDataSource_;
    // Holds the same four objects as the members above; a provider left out of it would be neither
    // searched nor listed.
    std::vector<std::shared_ptr<RWDCallDataSource>> callDataSources_;
};
