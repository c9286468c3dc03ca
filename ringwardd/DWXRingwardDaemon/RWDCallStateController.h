#pragma once

// The call state controller: the service through which other processes see and act on the
// device's calls. It accepts clients, answers the initial state, runs client actions after their
// capability check, and sends every change of a call to its clients once per main-queue turn.
// Everything runs on the main queue.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/dwx/DWXCallServices.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/qpc/Interface.h"
#include "ringwardd/DWXRingwardDaemon/RWDCall.h"
#include "ringwardd/DWXRingwardDaemon/RWDVisoralCall.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallAudioCoordinator.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallController.h"
#include "ringwardd/DWXRingwardDaemon/RWDClientManager.h"
#include "ringwardd/DWXRingwardDaemon/RWDDirtyCallManager.h"

class RWDRelayMessagingController;
class RWDRelayCallDelegate;
class RWDLKSCallCenter;

inline constexpr const char* RWDVoicemailCallEndedNotification = "com.quillon.dialwick.ringwarddaemon.voicemailcallended";
inline constexpr const char* RWDRouteManagerPreferredRouteChangedNotification =
    "RWDRouteManagerPreferredRouteChangedNotification";
// Changes the platform call centre announces that only the paired client cares about (the call is
// the notification's object or its "uniqueProxyIdentifier").
inline constexpr const char* RWDCallNeedsManualInCallSoundsChangedNotification =
    DWXCallNeedsManualInCallSoundsChangedNotification;
inline constexpr const char* RWDCallCenterCallInvitationSentNotification = DWXCallCenterCallInvitationSentNotification;
inline constexpr const char* RWDUnderlyingCallModelChangedNotification = DWXUnderlyingCallModelChangedNotification;
inline constexpr const char* RWDCallCenterCallWantsHoldMusicChangedNotification =
    DWXCallCenterCallWantsHoldMusicChangedNotification;
inline constexpr const char* RWDCallCenterResetCallStateNotification = "DWXCallCenterResetCallStateNotification";
inline constexpr const char* RWDCallCenterCallStartedConnectingNotification = DWXCallCenterCallStartedConnectingNotification;
inline constexpr const char* RWDCallCenterVideoCallStartedConnectingNotification =
    DWXCallCenterVideoCallStartedConnectingNotification;
inline constexpr const char* RWDCallCenterCallConnectedNotification = DWXCallCenterCallConnectedNotification;
inline constexpr const char* RWDCallCenterVideoCallConnectedNotification = DWXCallCenterVideoCallConnectedNotification;
inline constexpr const char* RWDCallShouldSuppressRingingChangedNotification = DWXCallShouldSuppressRingingChangedNotification;

class RWDCallStateController : public DWXRingwardDaemonDelegate,
                               public RWDCallDelegate,
                               public RWDVisoralCallDelegate,
                               public RWDDirtyCallManagerDelegate,
                               public kestros::qpc::ListenerDelegate,
                               public std::enable_shared_from_this<RWDCallStateController> {
public:
    // Creates the controller and starts its listener (serviceName: tests pass their own).
    static std::shared_ptr<RWDCallStateController> create(const std::string& serviceName = DWXCallStateControllerServiceName);
    ~RWDCallStateController() override;
    void invalidate();

    // DWXRingwardDaemonDelegate
    void requestInitialState(std::function<void(Value calls, Value callModelState)> reply) override;
    void launchForNewCall(std::function<void()> reply) override;
    void setClientCapabilities(Value capabilities) override;
    void dialWithRequest(Value request) override;
    void dialWithRequestReply(Value request, std::function<void(Value call, Value calls)> reply) override;
    void answerCallWithUniqueProxyIdentifier(std::string identifier, std::string sourceIdentifier) override;
    void holdCallWithUniqueProxyIdentifier(std::string identifier) override;
    void unholdCallWithUniqueProxyIdentifier(std::string identifier) override;
    void disconnectCallWithUniqueProxyIdentifier(std::string identifier) override;
    void conferenceCallWithUniqueProxyIdentifier(std::string identifier) override;
    void unconferenceCallWithUniqueProxyIdentifier(std::string identifier) override;
    void swapCalls() override;
    void playDTMFToneForCallWithUniqueProxyIdentifier(std::string identifier, int64_t key) override;
    void endActiveAndAnswerCallWithUniqueProxyIdentifier(std::string identifier) override;
    void endHeldAndAnswerCallWithUniqueProxyIdentifier(std::string identifier) override;
    void disconnectCurrentCallAndActivateHeld() override;
    void disconnectAllCalls() override;
    void sendHardPauseDigitsForCallWithUniqueProxyIdentifier(std::string identifier) override;
    void sendTelephonyDigits(std::string digits) override;
    void updateCallWithProxy(Value proxyCall) override;
    void enteredForegroundForCallWithUniqueProxyIdentifier(std::string identifier) override;
    void enteredBackgroundForAllCalls() override;
    void pullRelayingCallsFromClient() override;
    void pushRelayingCallsToHostWithSourceIdentifier(std::string sourceIdentifier) override;
    void pushHostedCallsToPairedClientDevice() override;
    void pullHostedCallsFromPairedHostDevice() override;
    void videoProxyCallFiltered(Value proxyCall) override;
    void pullDrumvelCallFromClientUsingInfo(Value info, std::function<void(Value call, Value calls)> reply) override;
    void sendConversationData(kestros::plist::Bytes data, std::string identifier,
                              std::function<void(bool success, Value error)> completion) override;
    void setCurrentInputDeviceToDeviceWithUID(std::string uid) override;
    void setCurrentOutputDeviceToDeviceWithUID(std::string uid) override;
    // Hands a call over from another device (no call for an unsupported service).
    void performPullDrumvelCallFromClientUsingInfo(const Value& info, const std::function<void(const RWDCallPtr&)>& completion);

    // kestros::qpc::ListenerDelegate
    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                   const kestros::qpc::ObjectConnection::Ptr& connection) override;
    // RWDCallDelegate
    void propertiesChangedForCall(const RWDCallPtr& call) override;
    // RWDDirtyCallManagerDelegate
    void dirtyCallManagerProcessCall(RWDDirtyCallManager& manager, const RWDCallPtr& call) override;

    // An internet audio call dialled: every other call goes on hold.
    void visoralCallDidDial(const std::shared_ptr<RWDVisoralCall>& call) override;

    // For the rest of the daemon.
    void updateClientsWithCall(const RWDCallPtr& call);
    void updateCallModelStateAndUpdateObservers(const Value& state);
    // The same for the state of this device's own telephony call model (the cellular provider's):
    // the in-process call centre then also announces it as the underlying call model's change.
    void updateUnderlyingCallModelStateAndUpdateObservers(const Value& state);
    void updateClientsWithLocalFrequency(double frequency, const std::vector<RWDCallPtr>& calls);
    void updateClientsWithRemoteFrequency(double frequency, const std::vector<RWDCallPtr>& calls);
    void sendClientCallControlFailureWithUserInfo(const Value& userInfo);
    void sendClientsNotificationName(const std::string& name, const RWDCallPtr& call = nullptr,
                                     const Value& userInfo = Value());
    void setCallDelegatesIfNeeded(const RWDCallPtr& call);
    void handleAllNewCalls();
    RWDCallPtr performDialCall(const DWXDialRequest& request);
    RWDCallPtr outgoingCallFromDialRequest(const DWXDialRequest& request);

    // Per-client views: none (null) without "access-calls".
    Value currentCallsForClient(const RWDClientPtr& client);
    Value callModelStateForClient(const RWDClientPtr& client);
    Value callForClient(const RWDClientPtr& client, const RWDCallPtr& call);

    bool shouldRelayToOtherDevices() const { return shouldRelayToOtherDevices_; }
    // Relaying switch, routes, pulling and pushing calls, ends of the messaging connection.
    void setShouldRelayToOtherDevices(bool v);
    void handleRelayCallingChangedNotification();
    void handlePreferredRouteChangedNotification();
    void performPullRelayingCallsFromClientAndUpdateExpectedEndpoint(bool updateExpected);
    void performPushHostedCallsToPairedClientDevice();
    void performPullHostedCallsFromPairedHostDevice();
    // Asks the host to push the calls it relays here to the given audio source.
    void performPushRelayingCallsToHostWithSourceIdentifier(const std::string& sourceIdentifier);
    void messagingConnectionEndedForCalls(const std::vector<RWDCallPtr>& calls, bool didStartConnecting);
    void messagingConnectionFailedForCalls(const std::vector<RWDCallPtr>& calls, bool didStartConnecting);
    void messagingConnectionCouldNotEstablishLinkForCalls(const std::vector<RWDCallPtr>& calls, bool didStartConnecting);
    void setRelayMessagingController(std::shared_ptr<RWDRelayMessagingController> c) { relayMessagingController_ = std::move(c); }
    const std::shared_ptr<RWDRelayMessagingController>& relayMessagingController() const { return relayMessagingController_; }
    // The delegate of relayed calls (their user actions become relay messages).
    void setRelayCallDelegate(std::shared_ptr<RWDRelayCallDelegate> d) { relayCallDelegate_ = std::move(d); }
    const std::shared_ptr<RWDRelayCallDelegate>& relayCallDelegate() const { return relayCallDelegate_; }
    // The identity-services call service's calls (dial requests of service 4, session invitations).
    // Conversation data that the centre's calls receive goes to the clients of its bundle.
    void setLKSCallCenter(std::shared_ptr<RWDLKSCallCenter> c);
    // Conversation data for a session call: every client of that bundle holding "access-calls".
    void lksCallDidReceiveData(const RWDCall& call, const kestros::plist::Bytes& data, const std::string& bundleIdentifier);
    const std::shared_ptr<RWDLKSCallCenter>& lksCallCenter() const { return lksCallCenter_; }
    // True when a call that is not ringing has its endpoint here.
    bool nonRingingCallExistsOnThisDevice() const;
    const std::shared_ptr<RWDCallController>& callController() const { return callController_; }
    const std::shared_ptr<RWDClientManager>& clientManager() const { return clientManager_; }
    const std::shared_ptr<RWDDirtyCallManager>& dirtyCallManager() const { return dirtyCallManager_; }
    bool debugMode() const;
    std::string debugDescription() const;

    // Multi-call operations.
    void performSwapCalls();
    void performEndActiveAndAnswerCall(const RWDCallPtr& call);
    void performEndHeldAndAnswerCall(const RWDCallPtr& call);
    void performDisconnectCurrentCallAndActivateHeld();
    void performDisconnectAllCalls();
    // The same when every call is hosted on the paired device: the host is asked, and the relayed
    // calls change here at once without waiting for it.
    void performSwapRelayCalls();
    void performEndActiveAndAnswerRelayCall(const RWDCallPtr& call);
    void performEndHeldAndAnswerRelayCall(const RWDCallPtr& call);
    void performDisconnectCurrentRelayCallAndActivateHeldRelay();
    void performDisconnectAllRelayCalls();

private:
    RWDCallStateController() = default;
    void start(const std::string& serviceName);
    // Runs work when the current client holds the capability (the refusal names the method).
    void withCapability(const char* capability, const char* method, const std::function<void()>& work,
                        const std::function<void()>& denied = nullptr);
    void forCall(const std::string& identifier, const std::function<void(const RWDCallPtr&)>& work);
    void updateCallModelState(const Value& state, bool underlying);
    void handleCallStatusChangedNotification(const kestros::notify::Notification& n);
    void handleNewCall(const RWDCallPtr& call);
    void handleNewHostedCall(const RWDCallPtr& call);
    // The relay test of a hosted call's change, logging the ignored change of `what` when it fails.
    bool shouldHandleOrLog(const RWDCall& call, const char* what);
    void handleRingingCallStatusChangeForHostedCall(const RWDCallPtr& call);
    void handleSendingCallStatusChangeForHostedCall(const RWDCallPtr& call);
    void handleActiveCallStatusChangeForHostedCall(const RWDCallPtr& call);
    void handleHeldCallStatusChangeForHostedCall(const RWDCallPtr& call);
    void handleDisconnectedCallStatusChangeForHostedCall(const RWDCallPtr& call);
    void handleDisconnectedCallStatusChangeForVoicemailCall();
    void dial(const DWXDialRequest& request, std::function<void(const RWDCallPtr&)> completion);
    void disconnectActiveTelephonyCallsAndActivateHeld();
    void disconnectAllTelephonyCalls();

    bool shouldRelayToOtherDevices_ = false;
    std::shared_ptr<RWDCallController> callController_;
    std::shared_ptr<RWDRelayMessagingController> relayMessagingController_;
    std::shared_ptr<RWDRelayCallDelegate> relayCallDelegate_;
    std::shared_ptr<RWDLKSCallCenter> lksCallCenter_;
    RWDCallAudioCoordinator callAudioCoordinator_;
    std::vector<std::weak_ptr<RWDCall>> handledCalls_;
    std::shared_ptr<RWDDirtyCallManager> dirtyCallManager_;
    std::shared_ptr<RWDClientManager> clientManager_;
    kestros::qpc::ObjectListener::Ptr qpcListener_;
    void startRelayOnlyObservers();
    void stopRelayOnlyObservers();
    RWDCallPtr hostedCallForNotification(const kestros::notify::Notification& n) const;
    void handleNeedsManualInCallSoundsChangedNotification(const kestros::notify::Notification& n);
    void handleInvitationSentNotification(const kestros::notify::Notification& n);
    void handleUnderlyingCallModelChangedNotification(const kestros::notify::Notification& n);
    void handleHardPauseStateChangedNotification(const kestros::notify::Notification& n);
    void handleCallWantsHoldMusicChangedNotification(const kestros::notify::Notification& n);
    void handleResetCallStateNotification(const kestros::notify::Notification& n);
    void handleCallStartedConnectingNotification(const kestros::notify::Notification& n);
    void handleCallConnectedNotification(const kestros::notify::Notification& n);
    void handleCallShouldSuppressRingtoneChangedNotification(const kestros::notify::Notification& n);
    void handleCallSubTypeChangedNotification(const kestros::notify::Notification& n);
    void handleConnectingCallStatusChangeForHostedCall(const RWDCallPtr& call);
    void handleConnectedCallStatusChangeForHostedCall(const RWDCallPtr& call);
    bool shouldHandleCallStatusChangeForHostedCall(const RWDCall& call) const;
    // Pulls the calls relayed to the paired client home, or ends those relayed from it, before a
    // call of this device takes the audio.
    void disconnectOrRelavoRelayingCallsIfNecessary();
    void endProxyCallsForConnectingVideoCall();
    // Each of a call's one-time messages goes once, whichever of its two triggers comes first.
    bool firstRelayOf(const RWDCall& call, int kind);
    std::map<std::string, std::set<int>> relayedOnce_;
    bool relayPeerExists() const;
    std::vector<kestros::notify::ObserverToken> relayOnlyObservers_;  // exactly while relaying is on
    void handleMessagingConnectionEnd(const std::vector<RWDCallPtr>& calls, int reason, bool didStartConnecting);
    std::vector<kestros::notify::ObserverToken> observers_;
    int bluetoothTakeAudioToken_ = -1;
};
