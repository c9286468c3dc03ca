#pragma once

// The objects that act on received relay messages: the base (the call state controller and what
// it leads to), the common controller (silencing a ringing call), the host controller (carrying
// out the client's requests on the real calls) and the client controller (mirroring the host's
// calls as relayed calls); and the relay call delegate, which turns the user's actions on relayed
// calls into messages for the host.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayCall.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayMessagingController.h"

class RWDCallController;
class RWDCallStateController;

class RWDRelayController {
public:
    virtual ~RWDRelayController() = default;
    const std::shared_ptr<RWDCallStateController>& callStateController() const { return callStateController_; }
    void setCallStateController(std::shared_ptr<RWDCallStateController> c) { callStateController_ = std::move(c); }
    std::shared_ptr<RWDRelayMessagingController> relayMessagingController() const;
    std::shared_ptr<RWDCallController> callController() const;
    std::string allCallsDescription() const;

protected:
    // The category of this controller's log lines.
    virtual const char* logCategory() const = 0;
    // The daemon's call for the identifier, or the log line and null.
    RWDCallPtr callWithUniqueProxyIdentifier(const char* method, const std::optional<std::string>& identifier) const;
    RWDRelayCallPtr relayCallWithUniqueProxyIdentifier(const char* method, const std::optional<std::string>& identifier) const;

private:
    // Created before the controllers and never replaced; it holds none of them, so no cycle.
    std::shared_ptr<RWDCallStateController> callStateController_;
};

class RWDRelayCommonController : public RWDRelayController, public RWDRelayMessagingControllerCommonMessagingDelegate {
public:
    void handleSuppressRingtoneMessage(const RWDMsg& m) override;

protected:
    const char* logCategory() const override { return "RelayCommonController"; }
};

class RWDRelayHostController : public RWDRelayController,
                               public RWDRelayMessagingControllerHostMessagingDelegate,
                               public std::enable_shared_from_this<RWDRelayHostController> {
public:
    void handleDialCallMessageFromClient(const RWDMsg&, bool fromPairedDevice, RWDDialCompletion) override;
    void handleAnswerCallMessageFromClient(const RWDMsg&, bool fromPairedDevice) override;
    void handlePlayDTMFToneForKeyMessageFromClient(const RWDMsg&) override;
    void handleDisconnectCallMessageFromClient(const RWDMsg&) override;
    void handleHoldCallMessageFromClient(const RWDMsg&) override;
    void handleUnholdCallMessageFromClient(const RWDMsg&) override;
    void handleConferenceCallMessageFromClient(const RWDMsg&) override;
    void handleUnconferenceCallMessageFromClient(const RWDMsg&) override;
    void handleSwapCallsMessageFromClient(const RWDMsg&) override;
    void handleEndActiveAndAnswerMessageFromClient(const RWDMsg&) override;
    void handleEndHeldAndAnswerMessageFromClient(const RWDMsg&) override;
    void handleDisconnectCurrentCallAndActivateHeldMessageFromClient(const RWDMsg&) override;
    void handleDisconnectAllCallsMessageFromClient(const RWDMsg&) override;
    void handleSendHardPauseDigitsMessageFromClient(const RWDMsg&) override;
    void handleRequestCallStateMessageFromClient(const RWDMsg&) override;
    void handlePullHostedCallsMessageFromClient(const RWDMsg&) override;
    void handlePushRelayingCallsMessageFromClient(const RWDMsg&) override;
    void pushHostedCalls() override;

    // What the host asks of the platform beyond calls: launching the in-call application (bundle
    // identifier, flag) and opening a URL. Found on first use; tests put their own in place.
    struct Platform {
        std::function<void(const std::string& bundleIdentifier, bool flag)> launchApplication;
        std::function<void(const std::string& url)> openURL;
    };
    static void setPlatformForTests(std::optional<Platform> platform);

protected:
    const char* logCategory() const override { return "RelayHostController"; }

private:
    void launchInCallApplicationForOutgoingCallOnHostIfNecessary();
    void answerHostedCall(const RWDCallPtr& call, std::function<void()> completion);
    // The client answers the call here after this device ends its other call (active or held).
    void endOtherAndAnswerFromClient(const char* caller, const RWDMsg& m,
                                     void (RWDCallStateController::*perform)(const RWDCallPtr&));
    void conferenceDidStopForCall(const RWDCallPtr& call, bool cleanly, const std::optional<std::string>& error);
};

class RWDRelayClientController : public RWDRelayController,
                                 public RWDRelayMessagingControllerClientMessagingDelegate {
public:
    void handleIncomingCallMessageFromHost(const RWDMsg&) override;
    void handleCallDialedMessageFromHost(const RWDMsg&, bool fromPairedDevice) override;
    void handleCallAnsweredElsewhereMessageFromHost(const RWDMsg&, bool fromPairedDevice) override;
    void handleCallDisconnectedMessageFromHost(const RWDMsg&) override;
    void handleCallConnectedMessageFromHost(const RWDMsg&) override;
    void handlePullRelayingCallsMessageFromHost(const RWDMsg&, bool fromPairedDevice) override;
    void handleResetWantsHoldMusicFromHost(const RWDMsg&) override;
    void handleUpdateCallModelStateMessageFromHost(const RWDMsg&) override;
    void handleDeviceUnavailableMessageFromHost(const RWDMsg&) override;
    void handleResetStateMessageFromHost(const RWDMsg&) override;
    void handleHardPauseDigitsAvailabilityMessageFromHost(const RWDMsg&) override;
    void handleUpdateRemoteCallStateMessageFromHost(const RWDMsg&) override;
    void handleCallStartedConnectingMessageFromHost(const RWDMsg&) override;
    void handlePushHostedCallsMessageFromHost(const RWDMsg&) override;
    void handleUpdateCallCapabilitiesMessageFromHost(const RWDMsg&) override;
    void handleNeedsManualInCallSoundsChangeMessageFromHost(const RWDMsg&) override;
    void handleInvitationSentMessageFromHost(const RWDMsg&) override;
    void pullRemotelyHostedCalls() override;
    void callStateRequestedFromHost() override;

protected:
    const char* logCategory() const override { return "RelayClientController"; }

public:
    // The stackshot writer for late incoming calls (the platform's, looked up on first use).
    static void setStackshotWriterForTests(std::function<void(const std::string& reason, int code)> w);

private:
    void registerNewCall(const RWDRelayCallPtr& call);
    void dumpStackshotForIncomingCallMessageForCall(const RWDRelayCall& call);

    // Between asking the host for its call state and handling the next reset (its answer): the
    // calls hosted elsewhere that this device had when it asked. The answer can only speak for
    // those; a call that arrived since, by its invitation, is not ended for missing from it.
    bool callStateRequestOutstanding_ = false;
    std::set<std::string> callsKnownWhenCallStateRequested_;
};

class RWDRelayCallDelegateImpl : public RWDRelayCallDelegate {
public:
    void setCallStateController(std::weak_ptr<RWDCallStateController> c) { callStateController_ = std::move(c); }
    void relayCallDidDial(const RWDRelayCallPtr&) override;
    void relayCallDidAnswer(const RWDRelayCallPtr&) override;
    void relayCallDidDisconnect(const RWDRelayCallPtr&) override;
    void relayCallDidHold(const RWDRelayCallPtr&) override;
    void relayCallDidUnhold(const RWDRelayCallPtr&) override;
    void relayCallDidConference(const RWDRelayCallPtr&) override;
    void relayCallDidUnconference(const RWDRelayCallPtr&) override;
    void relayCallDidBecomeEndpointForPull(const RWDRelayCallPtr&) override;
    void relayCallDidPlayDTMFToneForKey(const RWDRelayCallPtr&, uint8_t key) override;
    void relayCallDidSendHardPauseDigits(const RWDRelayCallPtr&) override;
    void relayCallConferenceDidStartSuccessfullyForIncomingAnsweredCall(const RWDRelayCallPtr&) override;
    void relayCallConferenceDidStartSuccessfullyForOutgoingDialedCall(const RWDRelayCallPtr&) override;
    void relayCallConferenceDidStartSuccessfullyForPulledCall(const RWDRelayCallPtr&) override {}
    void relayCallConferenceFailedToStart(const RWDRelayCallPtr&) override;
    void relayCallConferenceDidStop(const RWDRelayCallPtr&, bool cleanly, const std::optional<std::string>& error) override;

private:
    std::shared_ptr<RWDRelayMessagingController> relay() const;
    std::vector<RWDRelayCallPtr> currentRelayCalls() const;
    void setAllCallsToHeldExceptCall(const RWDRelayCallPtr& call);
    std::weak_ptr<RWDCallStateController> callStateController_;
};
