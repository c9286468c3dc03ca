// The call state controller's relaying: the switch, route changes, pulling and pushing calls, and
// the ends of the relay messaging connection.
#include <algorithm>

#include "kestros/dwx/DWXCallCapabilities.h"
#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/notify/Notify.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayMessagingController.h"
#include "ringwardd/DWXRingwardDaemon/RWDAVConferenceInterface.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallStateController.h"
#include "ringwardd/DWXRingwardDaemon/RWDRouteManager.h"

namespace {
constexpr const char* kCategory = "CallStateController";
constexpr const char* kBluetoothTakeAudioNotification = "BluetoothTakeAudioNotification";
}  // namespace

void RWDCallStateController::setShouldRelayToOtherDevices(bool on) {
    if (on == shouldRelayToOtherDevices_) return;
    if (on) {
        std::weak_ptr<RWDCallStateController> weak = weak_from_this();
        kestros::notify::notify_register_dispatch(kBluetoothTakeAudioNotification, &bluetoothTakeAudioToken_,
                                                  kestros::dispatch::Queue::main(), [weak](int) {
                                                      auto self = weak.lock();
                                                      if (!self) return;
                                                      RWDLog(kCategory, 2, "Handling {} by requesting relavo for all calls",
                                                             kBluetoothTakeAudioNotification);
                                                      self->performPullRelayingCallsFromClientAndUpdateExpectedEndpoint(true);
                                                  });
    } else {
        if (bluetoothTakeAudioToken_ >= 0) kestros::notify::notify_cancel(bluetoothTakeAudioToken_);
        bluetoothTakeAudioToken_ = -1;
        for (const auto& call : DWXCallCenter::sharedInstance()->callsWithAnEndpointElsewhere()) {
            RWDLog(kCategory, 2, "Disconnecting call being relayed elsewhere because relay calling is no longer enabled: {}",
                   call->description());
            call->disconnectWithReason(DWXCallDisconnectedReasonRelayEnded);
        }
    }
    shouldRelayToOtherDevices_ = on;
}

void RWDCallStateController::handleRelayCallingChangedNotification() {
    if (DWXCallCapabilitiesAreRelayCallingFeaturesEnabled()) {
        RWDLog(kCategory, 2, "Relay capabilities enabled. Enabling relay to other devices.");
        setShouldRelayToOtherDevices(true);
        return;
    }
    RWDLog(kCategory, 2, "No relay capabilities. Disabling relay to other devices.");
    setShouldRelayToOtherDevices(false);
    for (const auto& call : callController_->currentRelayCalls()) {
        RWDLog(kCategory, 4, "Disconnecting relaying call because relay calling is no longer enabled: {}", call->description());
        call->disconnectWithReason(DWXCallDisconnectedReasonRelayEnded);
    }
}

void RWDCallStateController::handlePreferredRouteChangedNotification() {
    RWDLog(kCategory, 2, "Handling {}", RWDRouteManagerPreferredRouteChangedNotification);
    auto routes = RWDRouteManager::sharedInstance();
    for (const auto& call : DWXCallCenter::sharedInstance()->currentAudioAndVideoCalls()) {
        if (!call->isHostedOnCurrentDevice()) continue;
        bool preferred = routes->isAnyPreferredRouteAvailableAndActiveForCall(*call);
        // This device keeps no expected endpoint on a paired client: only the pull can decide.
        if (preferred && !call->isEndpointOnCurrentDevice()) {
            RWDLog(kCategory, 2,
                   "Pulling all calls from paired client device because a preferred route is active and we found a call "
                   "with an endpoint elsewhere: {}", call->description());
            performPullRelayingCallsFromClientAndUpdateExpectedEndpoint(false);
            return;
        }
    }
}

void RWDCallStateController::performPullRelayingCallsFromClientAndUpdateExpectedEndpoint(bool updateExpected) {
    // The client hears first, while the session that carries the audio is still up; stopping the
    // conference lets the session close. The audio comes back here even when no message can go.
    if (relayMessagingController_ && relayMessagingController_->deviceManager()->pairedDeviceExists())
        relayMessagingController_->sendPullRelayingCallsMessageToClient();
    for (const auto& call : DWXCallCenter::sharedInstance()->currentAudioAndVideoCalls()) {
        if (!call->isHostedOnCurrentDevice()) continue;
        call->setEndpointOnCurrentDevice(true);
        if (updateExpected) call->setExpectedEndpointOnPairedClientDevice(false);
        RWDAVConferenceInterface::sharedInstance()->stopConferenceForIdentifier(call->uniqueProxyIdentifier());
    }
}

void RWDCallStateController::performPushHostedCallsToPairedClientDevice() {
    if (!relayMessagingController_ || !relayMessagingController_->deviceManager()->pairedDeviceExists()) {
        RWDLog(kCategory, 3, "Ignoring request to performPushHostedCallsToPairedClientDevice because no paired device exists");
        return;
    }
    relayMessagingController_->sendPushCallsMessageToClient();
}

void RWDCallStateController::performPullHostedCallsFromPairedHostDevice() {
    if (!relayMessagingController_ || !relayMessagingController_->deviceManager()->pairedDeviceExists()) {
        RWDLog(kCategory, 3, "Ignoring request to performPullHostedCallsFromPairedHostDevice because no paired device exists");
        return;
    }
    relayMessagingController_->sendPullCallsMessageToHost();
}

void RWDCallStateController::relayStatusChangedForHostedCall(const RWDCallPtr& call, int status) {
    if (!call || !call->isHostedOnCurrentDevice() || !shouldRelayToOtherDevices_ || !relayMessagingController_) return;
    if (!relayMessagingController_->deviceManager()->pairedDeviceExists()) return;
    int previous = relayedStatus_.count(call->uniqueProxyIdentifier()) ? relayedStatus_[call->uniqueProxyIdentifier()] : 0;
    if (status == previous) return;
    auto& relay = *relayMessagingController_;
    switch (status) {
        case DWXCallStatusRinging:
            if (previous == 0) relay.sendIncomingCallMessageToClientForCall(call, false, call->cannotRelayAudioOrVideo());
            break;
        case DWXCallStatusSending:
            if (previous == 0) relay.sendCallDialedMessageToClientForCall(call);
            break;
        case DWXCallStatusActive:
            // Answered here (the audio stays here): the client stops ringing; otherwise it follows.
            if (previous == DWXCallStatusRinging && call->isEndpointOnCurrentDevice())
                relay.sendCallAnsweredElsewhereMessageToClientForCall(call);
            else if (previous == DWXCallStatusRinging || previous == DWXCallStatusSending)
                relay.sendCallConnectedMessageToClientForCall(call);
            break;
        case DWXCallStatusDisconnected: relay.sendCallDisconnectedMessageToClientForCall(call); break;
        default: break;
    }
    if (status == DWXCallStatusDisconnected) relayedStatus_.erase(call->uniqueProxyIdentifier());
    else relayedStatus_[call->uniqueProxyIdentifier()] = status;
}

void RWDCallStateController::messagingConnectionEndedForCalls(const std::vector<RWDCallPtr>& calls, bool started) {
    RWDLog(kCategory, 2,
           "Messaging connection ended for calls ({} calls). Disconnecting calls that are an endpoint here but are not "
           "hosted here.", calls.size());
    std::vector<RWDCallPtr> kept;
    for (const auto& c : calls)
        if (!c->isHostedOnCurrentDevice() && c->isEndpointOnCurrentDevice()) kept.push_back(c);
    handleMessagingConnectionEnd(kept, DWXCallDisconnectedReasonRelayEnded, started);
}

void RWDCallStateController::messagingConnectionFailedForCalls(const std::vector<RWDCallPtr>& calls, bool started) {
    RWDLog(kCategory, 4,
           "Messaging connection failed for calls ({} calls). Disconnecting calls that are hosted here and an endpoint "
           "elsewhere or that are an endpoint here and hosted elsewhere.", calls.size());
    std::vector<RWDCallPtr> kept;
    for (const auto& c : calls)
        if (c->isHostedOnCurrentDevice() != c->isEndpointOnCurrentDevice()) kept.push_back(c);
    handleMessagingConnectionEnd(kept, DWXCallDisconnectedReasonRelayEnded, started);
}

void RWDCallStateController::messagingConnectionCouldNotEstablishLinkForCalls(const std::vector<RWDCallPtr>& calls,
                                                                              bool started) {
    RWDLog(kCategory, 4,
           "Messaging connection could not establish link for calls ({} calls). Disconnecting calls that are hosted here "
           "and an endpoint elsewhere or that are an endpoint here and hosted elsewhere.", calls.size());
    std::vector<RWDCallPtr> kept;
    for (const auto& c : calls)
        if (c->isHostedOnCurrentDevice() != c->isEndpointOnCurrentDevice()) kept.push_back(c);
    handleMessagingConnectionEnd(kept, DWXCallDisconnectedReasonRelayLinkFailed, started);
}

void RWDCallStateController::handleMessagingConnectionEnd(const std::vector<RWDCallPtr>& calls, int reason, bool started) {
    for (const auto& call : calls) {
        if (call->isOutgoing() || started) {
            RWDLog(kCategory, 4, "Disconnecting call with disconnected reason {}: {}", reason, call->description());
            call->disconnectWithReason(reason);
            continue;
        }
        RWDLog(kCategory, 2, "Disconnecting call normally (outgoing={} didStartConnecting={}): {}", call->isOutgoing() ? 1 : 0,
               started ? 1 : 0, call->description());
        if (call->isHostedOnCurrentDevice()) call->disconnect();
        else if (call->disconnectedReason() == 0) call->setDisconnectedReason(0);
    }
}
