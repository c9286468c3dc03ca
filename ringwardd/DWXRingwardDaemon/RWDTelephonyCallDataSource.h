#pragma once

// The cellular provider: one RWDTelephonyCall per handle of the telephony client library,
// following the telephony centre's notifications, the hard-pause DTMF state and the media status.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <functional>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/dwx/DWXCallCapabilities.h"
#include "kestros/telephony/FNKCall.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallDataSource.h"
#include "ringwardd/DWXRingwardDaemon/RWDTelephonyCall.h"

inline constexpr const char* RWDTelephonyCallDataSourceHardPauseStateChangedNotification =
    "RWDTelephonyCallDataSourceHardPauseStateChangedNotification";

class RWDTelephonyCallDataSource : public RWDCallDataSource, public RWDTelephonyCallDelegate {
public:
    static std::shared_ptr<RWDTelephonyCallDataSource> create();
    ~RWDTelephonyCallDataSource() override;

    // The platform's current calls mapped to call objects; empty when the platform has none (the
    // platform's "no list").
    std::vector<RWDCallPtr> calls() const override { return callsUsingCache(true); }
    std::vector<RWDCallPtr> callsUsingCache(bool useCache) const;
    std::shared_ptr<RWDTelephonyCall> callForFNKCall(const FNKCallRef& call);
    void startTrackingCall(const RWDCallPtr& call) override;
    void stopTrackingCall(const RWDCallPtr& call) override;
    void handleCallStatusChangedUserInfo(const std::shared_ptr<RWDTelephonyCall>& call,
                                         const kestros::plist::Value& userInfo);
    // Also for internet calls whose audio the platform reports through its alternate call list.
    void handleCallAudioUpdatedForCall(const RWDCallPtr& call, const kestros::plist::Value& userInfo);
    void handleCallControlFailureWithUserInfo(const kestros::plist::Value& userInfo);
    void handleAudioToneRelayChanged(const std::shared_ptr<RWDTelephonyCall>& call, int64_t standard);
    void handleCallEndedInDoNotDisturbNotification(const kestros::plist::Value& userInfo);
    std::shared_ptr<RWDTelephonyCall> requestRelavoWithInfo(const kestros::plist::Value& info);
    void requestRelavoWithInfo(const kestros::plist::Value& info,
                               const std::function<void(const std::shared_ptr<RWDTelephonyCall>&)>& completion);

    // RWDTelephonyCallDelegate
    void sendHardPauseDigits() override;
    int hardPauseDigitsState() override;
    std::string hardPauseDigits() override;
    bool isMediaStatusActive() override;
    void resetHardPauseDigitsState();
    void updateHardPauseStateIfNecessary();
    void updateMediaStatus();
    // The call model state (which call actions are allowed now) for the telephony client's
    // call-management state; keys that are absent or of another type read as not allowed.
    static kestros::plist::Value callModelStateForCallManagementState(const kestros::plist::Value& state);
    // The platform telephony call model's facts in the same state (Wi-Fi calling up, emergency
    // calls over Wi-Fi possible, the next call's expected sub-type); absent keys read as none.
    static DWXTelephonyCallModelFacts telephonyCallModelFactsForCallManagementState(const kestros::plist::Value& state);

    const char* categoryName() const override { return "TelephonyCallDataSource"; }

private:
    RWDTelephonyCallDataSource() = default;
    void start();
    void observe();
    void updateHardPauseStateIfNecessary_barrier();

    kestros::dispatch::QueuePtr queue_;
    mutable std::mutex handleMutex_;
    // Keyed by the handle's UUID: handles of one call compare equal by it.
    std::map<std::string, std::weak_ptr<RWDTelephonyCall>> fnkCallRefToTelephonyCallTable_;
    // Guarded by queue_: read with sync items, written by barriers.
    int hardPauseDigitsState_ = 0;
    std::optional<std::string> hardPauseDigits_;
    bool cachedHardPauseDigitsStateIsValid_ = false;
    bool cachedMediaStatus_ = false;
    bool cachedMediaStatusInitialized_ = false;
    std::optional<bool> allCallsInvokeECBM_;
};
