#pragma once

// The call services' object interfaces: what the call services daemon exports on its two named
// services and what it calls back on each client. Calls and dial requests travel as the
// property-list forms of DWXProxyCall and DWXDialRequest; the call model state and the client
// capabilities as dictionaries.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"

inline constexpr const char* DWXCallStateControllerServiceName =
    "com.quillon.dialwick.ringwarddaemon.callstatecontroller";
inline constexpr const char* DWXCallCapabilitiesServiceName = "com.quillon.dialwick.ringwarddaemon.callcapabilities";

// Client capability strings (in the array a client holds under DWXBundleIdentifierRingwardDaemon).
inline constexpr const char* DWXCapabilityAccessCalls = "access-calls";
inline constexpr const char* DWXCapabilityModifyCalls = "modify-calls";
inline constexpr const char* DWXCapabilityAccessCallCapabilities = "access-call-capabilities";
inline constexpr const char* DWXCapabilityModifyCallCapabilities = "modify-call-capabilities";

// Client capabilities record keys.
inline constexpr const char* DWXClientCapabilitiesWantsFrequencyChangeNotifications =
    "wantsFrequencyChangeNotifications";

// Exported by the call state controller service.
struct DWXRingwardDaemonDelegate {
    using Value = kestros::plist::Value;
    virtual ~DWXRingwardDaemonDelegate() = default;
    virtual void requestInitialState(std::function<void(Value calls, Value callModelState)> reply) = 0;
    virtual void launchForNewCall(std::function<void()> reply) = 0;
    virtual void setClientCapabilities(Value capabilities) = 0;
    virtual void dialWithRequest(Value request) = 0;
    virtual void dialWithRequestReply(Value request, std::function<void(Value call, Value calls)> reply) = 0;
    virtual void answerCallWithUniqueProxyIdentifier(std::string identifier, std::string sourceIdentifier) = 0;
    virtual void holdCallWithUniqueProxyIdentifier(std::string identifier) = 0;
    virtual void unholdCallWithUniqueProxyIdentifier(std::string identifier) = 0;
    virtual void disconnectCallWithUniqueProxyIdentifier(std::string identifier) = 0;
    virtual void conferenceCallWithUniqueProxyIdentifier(std::string identifier) = 0;
    virtual void unconferenceCallWithUniqueProxyIdentifier(std::string identifier) = 0;
    virtual void swapCalls() = 0;
    virtual void playDTMFToneForCallWithUniqueProxyIdentifier(std::string identifier, int64_t key) = 0;
    virtual void endActiveAndAnswerCallWithUniqueProxyIdentifier(std::string identifier) = 0;
    virtual void endHeldAndAnswerCallWithUniqueProxyIdentifier(std::string identifier) = 0;
    virtual void disconnectCurrentCallAndActivateHeld() = 0;
    virtual void disconnectAllCalls() = 0;
    virtual void sendHardPauseDigitsForCallWithUniqueProxyIdentifier(std::string identifier) = 0;
    virtual void sendTelephonyDigits(std::string digits) = 0;
    virtual void updateCallWithProxy(Value proxyCall) = 0;
    virtual void enteredForegroundForCallWithUniqueProxyIdentifier(std::string identifier) = 0;
    virtual void enteredBackgroundForAllCalls() = 0;
    virtual void pullRelayingCallsFromClient() = 0;
    // Asks the host to move the calls it relays here to the given audio source.
    virtual void pushRelayingCallsToHostWithSourceIdentifier(std::string sourceIdentifier) = 0;
    virtual void pushHostedCallsToPairedClientDevice() = 0;
    virtual void pullHostedCallsFromPairedHostDevice() = 0;
    virtual void videoProxyCallFiltered(Value proxyCall) = 0;
    virtual void pullDrumvelCallFromClientUsingInfo(Value info, std::function<void(Value call, Value calls)> reply) = 0;
    // error: none on success, else {"domain", "code", "description"}.
    virtual void sendConversationData(kestros::plist::Bytes data, std::string identifier,
                                      std::function<void(bool success, Value error)> completion) = 0;
    // The audio device controller's actions.
    virtual void setCurrentInputDeviceToDeviceWithUID(std::string uid) = 0;
    virtual void setCurrentOutputDeviceToDeviceWithUID(std::string uid) = 0;
};

// Called by the daemon on every client of the call state controller service.
struct DWXCallServicesClient {
    using Value = kestros::plist::Value;
    virtual ~DWXCallServicesClient() = default;
    virtual void handleCurrentCallsChanged(Value calls) = 0;
    virtual void handleCurrentCallsChangedCallDisconnected(Value calls, Value call) = 0;
    virtual void handleCallModelStateChanged(Value state) = 0;
    virtual void handleLocalFrequencyChanged(double frequency, std::vector<std::string> identifiers) = 0;
    virtual void handleRemoteFrequencyChanged(double frequency, std::vector<std::string> identifiers) = 0;
    virtual void handleCallControlFailureWithUserInfo(Value userInfo) = 0;
    virtual void handleNotificationName(std::string name, std::string identifier, Value userInfo) = 0;
    virtual void handleConversationReceivedData(kestros::plist::Bytes data, std::string callUUID) = 0;
};

// Called by the daemon on a VoIP application's connection: its push token and its payloads.
struct DWXVoIPApplicationClient {
    virtual ~DWXVoIPApplicationClient() = default;
    virtual void voipRegistrationSucceededWithDeviceToken(kestros::plist::Bytes token) = 0;
    virtual void voipPayloadReceived(kestros::plist::Value payload) = 0;
};

// Exported by the call capabilities service.
struct DWXCallCapabilitiesQPCServer {
    using Value = kestros::plist::Value;
    virtual ~DWXCallCapabilitiesQPCServer() = default;
    virtual void callCapabilitiesState(std::function<void(Value state)> reply) = 0;
    virtual void setWiFiCallingEnabled(bool enabled) = 0;
    virtual void setVoLTECallingEnabled(bool enabled) = 0;
    virtual void setDrumvelCallingEnabled(bool enabled) = 0;
    virtual void setRelayCallingEnabled(bool enabled) = 0;
    virtual void setDrumvelCallingAllowedOnSecondaryDeviceWithID(bool allowed, std::string deviceID) = 0;
    virtual void setDrumvelCallingAllowedOnDefaultPairedDevice(bool allowed) = 0;
    virtual void setRelayCallingEnabledForDeviceWithID(bool enabled, std::string deviceID) = 0;
    virtual void invalidateAndRefreshWiFiCallingProvisioningURL() = 0;
    virtual void invalidateAndRefreshDrumvelCallingProvisioningURL() = 0;
    virtual void requestPinFromPrimaryDevice() = 0;
    virtual void cancelPinRequestFromPrimaryDevice() = 0;
};

struct DWXCallCapabilitiesQPCClient {
    virtual ~DWXCallCapabilitiesQPCClient() = default;
    virtual void capabilityStateUpdated(kestros::plist::Value state) = 0;
};

std::shared_ptr<const kestros::qpc::Interface<DWXRingwardDaemonDelegate>> ringwardDaemonDelegateQPCInterface();
std::shared_ptr<const kestros::qpc::Interface<DWXCallServicesClient>> callServicesClientQPCInterface();
std::shared_ptr<const kestros::qpc::Interface<DWXCallCapabilitiesQPCServer>> callCapabilitiesServerQPCInterface();
std::shared_ptr<const kestros::qpc::Interface<DWXVoIPApplicationClient>> voipApplicationClientQPCInterface();
std::shared_ptr<const kestros::qpc::Interface<DWXCallCapabilitiesQPCClient>> callCapabilitiesClientQPCInterface();
