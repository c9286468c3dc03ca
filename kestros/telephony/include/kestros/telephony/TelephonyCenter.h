#pragma once

// The telephony centre: the client library's notifications (call status changes, media status,
// restarts of the telephony daemon, DTMF state). Observers are called on the main queue, one post
// after another in post order, with the notification's call (or nullptr) and user info.

#include <functional>
#include <string>

#include "kestros/plist/Value.h"
#include "kestros/telephony/FNKCall.h"

inline constexpr const char* kFNKCallStatusChangeNotification = "kFNKCallStatusChangeNotification";
inline constexpr const char* kFNKCallAlternateStatusChangeNotification = "kFNKCallAlternateStatusChangeNotification";
inline constexpr const char* kFNKCallIdentificationChangeNotification = "kFNKCallIdentificationChangeNotification";
inline constexpr const char* kFNKCallSubTypeChangeNotification = "kFNKCallSubTypeChangeNotification";
inline constexpr const char* kFNKTelephonyCenterDaemonRestartNotification =
    "kFNKTelephonyCenterDaemonRestartNotification";
inline constexpr const char* kFNKCallControlFailureNotification = "kFNKCallControlFailureNotification";
inline constexpr const char* kFNKCarrierSettingsNewCarrierNotification = "kFNKCarrierSettingsNewCarrierNotification";
inline constexpr const char* kFNKEmergencyCallBackModeStatusNotification = "kFNKEmergencyCallBackModeStatusNotification";
inline constexpr const char* kFNKAudioCallDropToneCompleteNotification = "kFNKAudioCallDropToneCompleteNotification";
inline constexpr const char* kFNKDTMFDigitsChangedNotification = "kFNKDTMFDigitsChangedNotification";
inline constexpr const char* kFNKCallAudioToneRelayNotification = "kFNKCallAudioToneRelayNotification";
inline constexpr const char* kFNKSetupAudioInterruptionsChangedNotification =
    "kFNKSetupAudioInterruptionsChangedNotification";
inline constexpr const char* kFNKCallMediaStatusActiveNotification = "kFNKCallMediaStatusActiveNotification";
inline constexpr const char* kFNKCallMediaStatusInactiveNotification = "kFNKCallMediaStatusInactiveNotification";
inline constexpr const char* kFNKCallStatusBecameAlertingNotification = "kFNKCallStatusBecameAlertingNotification";
// A call the telephony daemon ended because do-not-disturb silenced it; the user info holds the
// serialized call under kFNKCallSerialized.
inline constexpr const char* kFNKCallEndedInDoNotDisturbNotification = "kFNKCallEndedInDoNotDisturbNotification";

// The telephony daemon's call-management state changed (which call actions it allows now); the
// user info is that state, under the kFNKCallManagement* keys.
inline constexpr const char* kFNKCallManagementStateChangeNotification = "kFNKCallManagementStateChangeNotification";
// Whether a call can be pulled from another device of the relay-calling group changed; the user
// info holds the new answer under kFNKPullCallIsPossible.
inline constexpr const char* kFNKPullCallIsPossibleChangeNotification = "kFNKPullCallIsPossibleChangeNotification";

// User-info keys.
inline constexpr const char* kFNKPullCallIsPossible = "kFNKPullCallIsPossible";
inline constexpr const char* kFNKCallManagementIsSwappable = "kFNKCallManagementIsSwappable";
inline constexpr const char* kFNKCallManagementIsMergeable = "kFNKCallManagementIsMergeable";
inline constexpr const char* kFNKCallManagementIsAmbiguousMultiParty = "kFNKCallManagementIsAmbiguousMultiParty";
inline constexpr const char* kFNKCallManagementIsHardPauseSupported = "kFNKCallManagementIsHardPauseSupported";
inline constexpr const char* kFNKCallManagementIsHoldAllowed = "kFNKCallManagementIsHoldAllowed";
inline constexpr const char* kFNKCallManagementIsAmbiguousCallList = "kFNKCallManagementIsAmbiguousCallList";
inline constexpr const char* kFNKCallManagementIsAddCallAllowed = "kFNKCallManagementIsAddCallAllowed";
inline constexpr const char* kFNKCallManagementIsEndAndAnswerAllowed = "kFNKCallManagementIsEndAndAnswerAllowed";
inline constexpr const char* kFNKCallManagementIsConferenceSideBarBlocked =
    "kFNKCallManagementIsConferenceSideBarBlocked";
// The sub-type the daemon expects of the next call: kFNKCallSubTypeWifi, kFNKCallSubTypeLTE or
// kFNKCallSubTypeTelephony.
inline constexpr const char* kFNKCallManagementExpectedCallSubType = "kFNKCallManagementExpectedCallSubType";
inline constexpr const char* kFNKCallManagementEmergencyWifiCallCapable = "kFNKCallManagementEmergencyWifiCallCapable";
inline constexpr const char* kFNKCallSubTypeWifi = "kFNKCallSubTypeWifi";
inline constexpr const char* kFNKCallSubTypeLTE = "kFNKCallSubTypeLTE";
inline constexpr const char* kFNKCallSubTypeTelephony = "kFNKCallSubTypeTelephony";
inline constexpr const char* kFNKCallSource = "kFNKCallSource";
inline constexpr const char* kFNKCallControlErrorCode = "kFNKCallControlErrorCode";
inline constexpr const char* kFNKCallAudioToneStandard = "kFNKCallAudioToneStandard";
inline constexpr const char* kFNKCallSerialized = "kFNKCallSerialized";
// In the emergency call context event: the emergency-callback-mode flag.
inline constexpr const char* kFNKEmergencyCallBackMode = "kFNKEmergencyCallBackMode";

using FNKTelephonyCenterCallback =
    std::function<void(const std::string& name, const FNKCallRef& call, const kestros::plist::Value& userInfo)>;

// owner identifies the observer for FNKTelephonyCenterRemoveEveryObserver.
void FNKTelephonyCenterAddObserver(const void* owner, const std::string& name, FNKTelephonyCenterCallback callback);
void FNKTelephonyCenterRemoveEveryObserver(const void* owner);
void FNKTelephonyCenterPost(const std::string& name, FNKCallRef call = nullptr,
                            kestros::plist::Value userInfo = kestros::plist::Value());
size_t FNKTelephonyCenterObserverCount();
void FNKTelephonyCenterResetForTests();
