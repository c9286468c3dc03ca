#pragma once

// The one object through which relay messages leave and reach the daemon: one sender per message
// kind, each choosing the session messenger, the paired-device messenger or both; and the
// dispatcher that checks the sender, reports the message and routes it to the host, client or
// common handler. Everything runs on the main queue.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/notify/NotificationCenter.h"
#include "ringwardd/DWXRingwardDaemon/RWDCall.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDLKSDeviceManager.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDLKSSessionMessenger.h"

class RWDCallStateController;
using RWDMsg = RWDMessagingRelayMessagePtr;
using RWDDialCompletion = std::function<void(bool)>;

class RWDRelayMessagingControllerHostMessagingDelegate {
public:
    virtual ~RWDRelayMessagingControllerHostMessagingDelegate() = default;
    virtual void handleDialCallMessageFromClient(const RWDMsg&, bool fromPairedDevice, RWDDialCompletion) = 0;
    virtual void handleAnswerCallMessageFromClient(const RWDMsg&, bool fromPairedDevice) = 0;
    virtual void handlePlayDTMFToneForKeyMessageFromClient(const RWDMsg&) = 0;
    virtual void handleDisconnectCallMessageFromClient(const RWDMsg&) = 0;
    virtual void handleHoldCallMessageFromClient(const RWDMsg&) = 0;
    virtual void handleUnholdCallMessageFromClient(const RWDMsg&) = 0;
    virtual void handleConferenceCallMessageFromClient(const RWDMsg&) = 0;
    virtual void handleUnconferenceCallMessageFromClient(const RWDMsg&) = 0;
    virtual void handleSwapCallsMessageFromClient(const RWDMsg&) = 0;
    virtual void handleEndActiveAndAnswerMessageFromClient(const RWDMsg&) = 0;
    virtual void handleEndHeldAndAnswerMessageFromClient(const RWDMsg&) = 0;
    virtual void handleDisconnectCurrentCallAndActivateHeldMessageFromClient(const RWDMsg&) = 0;
    virtual void handleDisconnectAllCallsMessageFromClient(const RWDMsg&) = 0;
    virtual void handleSendHardPauseDigitsMessageFromClient(const RWDMsg&) = 0;
    virtual void handleRequestCallStateMessageFromClient(const RWDMsg&) = 0;
    virtual void handlePullHostedCallsMessageFromClient(const RWDMsg&) = 0;
    virtual void handlePushRelayingCallsMessageFromClient(const RWDMsg&) = 0;
    virtual void pushHostedCalls() = 0;
};

class RWDRelayMessagingControllerClientMessagingDelegate {
public:
    virtual ~RWDRelayMessagingControllerClientMessagingDelegate() = default;
    virtual void handleIncomingCallMessageFromHost(const RWDMsg&) = 0;
    virtual void handleCallDialedMessageFromHost(const RWDMsg&, bool fromPairedDevice) = 0;
    virtual void handleCallAnsweredElsewhereMessageFromHost(const RWDMsg&, bool fromPairedDevice) = 0;
    virtual void handleCallDisconnectedMessageFromHost(const RWDMsg&) = 0;
    virtual void handleCallConnectedMessageFromHost(const RWDMsg&) = 0;
    virtual void handlePullRelayingCallsMessageFromHost(const RWDMsg&, bool fromPairedDevice) = 0;
    virtual void handleResetWantsHoldMusicFromHost(const RWDMsg&) = 0;
    virtual void handleUpdateCallModelStateMessageFromHost(const RWDMsg&) = 0;
    virtual void handleDeviceUnavailableMessageFromHost(const RWDMsg&) = 0;
    virtual void handleResetStateMessageFromHost(const RWDMsg&) = 0;
    virtual void handleHardPauseDigitsAvailabilityMessageFromHost(const RWDMsg&) = 0;
    virtual void handleUpdateRemoteCallStateMessageFromHost(const RWDMsg&) = 0;
    virtual void handleCallStartedConnectingMessageFromHost(const RWDMsg&) = 0;
    virtual void handlePushHostedCallsMessageFromHost(const RWDMsg&) = 0;
    virtual void handleUpdateCallCapabilitiesMessageFromHost(const RWDMsg&) = 0;
    virtual void handleNeedsManualInCallSoundsChangeMessageFromHost(const RWDMsg&) = 0;
    virtual void handleInvitationSentMessageFromHost(const RWDMsg&) = 0;
    virtual void pullRemotelyHostedCalls() = 0;
    // This device asked the host for its call state; the host's answer comes on another channel
    // than a new call's invitation, so it cannot know of calls that arrive meanwhile.
    virtual void callStateRequestedFromHost() {}
};

class RWDRelayMessagingControllerCommonMessagingDelegate {
public:
    virtual ~RWDRelayMessagingControllerCommonMessagingDelegate() = default;
    virtual void handleSuppressRingtoneMessage(const RWDMsg&) = 0;
};

class RWDRelayMessagingController : public RWDLKSMessengerDelegate,
                                    public RWDLKSSessionMessengerDelegate,
                                    public std::enable_shared_from_this<RWDRelayMessagingController> {
public:
    // manager: the device manager to use (the shared one when null).
    static std::shared_ptr<RWDRelayMessagingController> create(std::shared_ptr<RWDLKSDeviceManager> manager = nullptr);
    ~RWDRelayMessagingController() override;

    void setDelegate(std::weak_ptr<RWDCallStateController> d) { delegate_ = std::move(d); }
    void setClientMessagingDelegate(std::weak_ptr<RWDRelayMessagingControllerClientMessagingDelegate> d) { client_ = std::move(d); }
    void setHostMessagingDelegate(std::weak_ptr<RWDRelayMessagingControllerHostMessagingDelegate> d) { host_ = std::move(d); }
    void setCommonMessagingDelegate(std::weak_ptr<RWDRelayMessagingControllerCommonMessagingDelegate> d) { common_ = std::move(d); }
    const std::shared_ptr<RWDLKSSessionMessenger>& sessionMessenger() const { return sessionMessenger_; }
    const std::shared_ptr<RWDPairedLKSDeviceMessenger>& pairedDeviceMessenger() const { return pairedDeviceMessenger_; }
    const std::shared_ptr<RWDLKSDeviceManager>& deviceManager() const { return manager_; }
    const RWDOptionalDevice& dialingLKSDevice() const { return dialingLKSDevice_; }
    int availableSocket() const { return sessionMessenger_->availableSocket(); }
    void performBlockOnSocketAvailability(RWDSocketAvailability block, const std::string& identifier) {
        sessionMessenger_->performBlockOnSocketAvailability(std::move(block), identifier);
    }
    // 1 the paired-device messenger, 2 the session messenger, else none.
    RWDLKSMessenger* messengerForType(int64_t type) const;

    // Host to client.
    void sendIncomingCallMessageToClientForCall(const RWDCallPtr& call, bool cannotBeAnswered, bool cannotRelayAudioOrVideo);
    void sendCallDialedMessageToClientForCall(const RWDCallPtr& call);
    void sendCallAnsweredElsewhereMessageToClientForCall(const RWDCallPtr& call);
    void sendCallDisconnectedMessageToClientForCall(const RWDCallPtr& call);
    void sendCallConnectedMessageToClientForCall(const RWDCallPtr& call);
    void sendResetWantsHoldMusicMessageToClientForCall(const RWDCallPtr& call);
    void sendUpdateCallModelStateMessageToClientForCallModelState(const kestros::plist::Value& state);
    void sendDeviceUnavailableMessageToClientForUniqueProxyIdentifier(const std::string& identifier);
    void sendPullRelayingCallsMessageToClient();
    void sendResetStateMessageToClient();
    void sendHardPauseAvailabilityMessageToClientForState(int state, const std::string& digits);
    void sendUpdateRemoteCallStateMessageToClient();
    void sendCallStartedConnectingMessageToClientForCall(const RWDCallPtr& call);
    void sendDialCallFailedForUniqueProxyIdentifier(const std::string& identifier);
    void sendPushCallsMessageToClient();
    void sendUpdateCallCapabilitiesMessageToClient();
    void sendNeedsManualInCallSoundsChangeMessageToClientForCall(const RWDCallPtr& call);
    void sendInvitationSentMessageToClientForCall(const RWDCallPtr& call);
    // Client to host, and both ways.
    void sendDialCallMessageToHostForCall(const RWDCallPtr& call, RWDMessengerCompletion completion);
    void sendAnswerCallMessageToHostForCall(const RWDCallPtr& call);
    void sendPlayDTMFToneForKeyMessageToHostForCall(const RWDCallPtr& call, uint8_t key);
    void sendDisconnectCallMessageToHostForCall(const RWDCallPtr& call);
    void sendHoldCallMessageToHostForCall(const RWDCallPtr& call);
    void sendUnholdCallMessageToHostForCall(const RWDCallPtr& call);
    void sendConferenceCallMessageToHostForCall(const RWDCallPtr& call);
    void sendUnconferenceCallMessageToHostForCall(const RWDCallPtr& call);
    void sendSwapCallsMessageToHost();
    void sendEndActiveAndAnswerCallMessageToHostForCall(const RWDCallPtr& call);
    void sendEndHeldAndAnswerCallMessageToHostForCall(const RWDCallPtr& call);
    void sendDisconnectCurrentCallAndActivateHeldMessageToHostForDisconnectedCall(const RWDCallPtr& call);
    void sendDisconnectAllCallsMessageToHostForDisconnectedCall(const RWDCallPtr& call);
    void sendSendHardPauseDigitsMessageToHost();
    void sendRequestCallStateMessageToHost();
    void sendPullCallsMessageToHost();
    void sendPushRelayingCallsMessageToHostForSourceIdentifier(const std::string& sourceIdentifier);
    void sendSuppressRingtoneMessageForCall(const RWDCallPtr& call);

    // RWDLKSMessengerDelegate
    void messengerHandledMessageFromDevice(RWDLKSMessenger& messenger, const RWDMsg& message,
                                           const RWDOptionalDevice& device) override;
    void messengerConnectionEnded(RWDLKSMessenger&, const std::vector<std::string>& ids, bool didStartConnecting) override;
    void messengerConnectionFailed(RWDLKSMessenger&, const std::vector<std::string>& ids, bool didStartConnecting) override;
    void messengerConnectionCouldNotEstablishLink(RWDLKSMessenger&, const std::vector<std::string>& ids,
                                                  bool didStartConnecting) override;
    // RWDLKSSessionMessengerDelegate
    bool shouldIgnoreSessionInviteWithMessage(const RWDMessagingRelayMessage& m) override;
    bool shouldDeclineSecondSessionInviteWithMessage(const RWDMessagingRelayMessage& m) override;
    bool shouldDeclineSessionInviteWithMessageWhenRelayIsDisabled(const RWDMessagingRelayMessage& m) override;
    int timeoutForInvitationWithMessage(const RWDMessagingRelayMessage& m) override;
    std::vector<std::string> identifiersForSessionInvitationWithMessage(const RWDMessagingRelayMessage& m) override;

    // Test aids: "fakeMessage..." preferences of the framework domain. They act only on internal
    // builds with the test-mode flag set ("RelayTestModeEnabled", which only the device root's
    // administrator can write); otherwise they log and drop.
    void handleFakeIncomingMessageNotification();
    void handleFakeOutgoingMessageNotification();
    size_t fakeMessagesHandled() const { return fakeMessages_; }
    std::string debugDescription() const;

    // For tests and the senders.
    bool shouldSendToPairedLKSDevice() const;
    void updateDialingLKSDevice();
    // Whether this device takes and places its cellular calls itself through secondary-device
    // calling, so that a relayed incoming call must not ring here too. By default the daemon's
    // call capabilities answer (enabled and currently available).
    void setCanUseDrumvelOverRelayForIncomingAndOutgoingCalls(std::function<bool()> answer) {
        canUseDrumvelOverRelay_ = std::move(answer);
    }

private:
    explicit RWDRelayMessagingController(std::shared_ptr<RWDLKSDeviceManager> manager);
    void start();
    void sessionThenPairedCopy(const RWDMsg& m);
    // What a message sent to a call's session does to an invitation pending for it.
    enum class Invitation { Leave, CancelOrDecline, Accept };
    // To the session (settling its invitation for `identifier` as asked), then the paired copy.
    void sendThroughSessionThenPaired(const RWDMsg& m, const std::string& identifier, Invitation invitation);
    // Logs the sender (`direction` "Host->Client" or "Client->Host") with the call, then sends the
    // call's message of `type`, filled by `fill`, as above.
    void sendCallMessage(const char* direction, const char* sender, int32_t type, const RWDCallPtr& call,
                         Invitation invitation, const std::function<void(RWDMessagingRelayMessage&)>& fill = nullptr);
    // A message of `type` carrying every call, to the paired device in a session for those calls.
    void sendEveryCallToPairedDevice(int32_t type);
    std::vector<RWDCallPtr> callsWithUniqueProxyIdentifiers(const std::vector<std::string>& ids) const;
    void route(const RWDMsg& message, bool fromPairedDevice);

    std::shared_ptr<RWDLKSDeviceManager> manager_;
    std::weak_ptr<RWDCallStateController> delegate_;
    std::weak_ptr<RWDRelayMessagingControllerClientMessagingDelegate> client_;
    std::weak_ptr<RWDRelayMessagingControllerHostMessagingDelegate> host_;
    std::weak_ptr<RWDRelayMessagingControllerCommonMessagingDelegate> common_;
    std::shared_ptr<RWDLKSSessionMessenger> sessionMessenger_;
    std::shared_ptr<RWDPairedLKSDeviceMessenger> pairedDeviceMessenger_;
    RWDOptionalDevice dialingLKSDevice_;
    std::vector<kestros::notify::ObserverToken> observers_;
    size_t fakeMessages_ = 0;
    std::function<bool()> canUseDrumvelOverRelay_;
};

// Whether the relay test aids may act (internal build and the root-only test-mode flag).
bool RWDRelayTestModeEnabled();
