// The call state controller's relaying: the switch, route changes, pulling and pushing calls, and
// the ends of the relay messaging connection.
#include <algorithm>
#include <set>
#include <string>

#include "kestros/dwx/DWXCallCapabilities.h"
#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/notify/Notify.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayCall.h"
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
    if (on) startRelayOnlyObservers();
    else stopRelayOnlyObservers();
    if (on) {
        std::weak_ptr<RWDCallStateController> weak = weak_from_this();
        kestros::notify::notify_register_dispatch(kBluetoothTakeAudioNotification, &bluetoothTakeAudioToken_,
                                                  kestros::dispatch::Queue::main(), [weak](int) {
                                                      auto self = weak.lock();
                                                      if (!self) return;
                                                      RWDLog(kCategory, 2, "Handling {} by requesting relavo for all calls",
                                                             kBluetoothTakeAudioNotification);
                                                      // The call centre's pull is an in-process client's call: it
                                                      // queues behind the clients' calls and runs as the default client.
                                                      self->clientManager_->exportedObjectProxy()->forward<DWXRingwardDaemonDelegate>(
                                                          [](DWXRingwardDaemonDelegate& d) { d.pullRelayingCallsFromClient(); });
                                                  });
        // The host tells this device of the calls it has now.
        if (relayMessagingController_) relayMessagingController_->sendRequestCallStateMessageToHost();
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
    // Switching relaying off ends the calls playing elsewhere itself; each is ended once.
    std::set<std::string> endedBySwitch;
    if (shouldRelayToOtherDevices_)
        for (const auto& call : DWXCallCenter::sharedInstance()->callsWithAnEndpointElsewhere())
            endedBySwitch.insert(call->uniqueProxyIdentifier());
    setShouldRelayToOtherDevices(false);
    // Relayed calls end here only: the setting is off on this device, the call goes on where it is hosted.
    for (const auto& call : callController_->currentRelayCalls()) {
        RWDLog(kCategory, 4, "Disconnecting relaying call because relay calling is no longer enabled: {}", call->description());
        if (auto relayed = std::dynamic_pointer_cast<RWDRelayCall>(call))
            relayed->setLocallyDisconnectedWithReasonIfNone(DWXCallDisconnectedReasonRelayEnded, true);
    }
    for (const auto& call : callController_->currentCalls()) {
        if (!call->isHostedOnCurrentDevice() || call->isEndpointOnCurrentDevice()) continue;
        if (endedBySwitch.count(call->uniqueProxyIdentifier()) || call->status() == DWXCallStatusDisconnecting ||
            call->status() == DWXCallStatusDisconnected)
            continue;
        RWDLog(kCategory, 4, "Disconnecting hosted call being relayed elsewhere because relay calling is no longer enabled: {}",
               call->description());
        call->disconnectWithReason(DWXCallDisconnectedReasonRelayEnded);
    }
}

void RWDCallStateController::handlePreferredRouteChangedNotification() {
    RWDLog(kCategory, 2, "Handling {}", RWDRouteManagerPreferredRouteChangedNotification);
    auto routes = RWDRouteManager::sharedInstance();
    // The first call that decides wins: one notification pushes or pulls at most once.
    for (const auto& call : DWXCallCenter::sharedInstance()->currentAudioAndVideoCalls()) {
        if (!call->isHostedOnCurrentDevice()) continue;
        bool preferred = routes->isAnyPreferredRouteAvailableAndActiveForCall(*call);
        if (!preferred && call->expectedEndpointOnPairedClientDevice()) {
            RWDLog(kCategory, 2,
                   "Pushing all calls to paired client device because no preferred route is active and we found a call "
                   "hosted here with its expected endpoint on the paired client device: {}", call->description());
            performPushHostedCallsToPairedClientDevice();
            return;
        }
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
    // conference of a call hosted here lets the session close.
    if (relayMessagingController_) relayMessagingController_->sendPullRelayingCallsMessageToClient();
    for (const auto& call : DWXCallCenter::sharedInstance()->currentAudioAndVideoCalls()) {
        call->setEndpointOnCurrentDevice(true);
        // Pulled back by a route, a call keeps its expectation of going to the client again.
        if (updateExpected) call->setExpectedEndpointOnPairedClientDevice(false);
        if (call->isHostedOnCurrentDevice())
            RWDAVConferenceInterface::sharedInstance()->stopConferenceForIdentifier(call->uniqueProxyIdentifier());
    }
}

void RWDCallStateController::performPushRelayingCallsToHostWithSourceIdentifier(const std::string& sourceIdentifier) {
    if (relayMessagingController_)
        relayMessagingController_->sendPushRelayingCallsMessageToHostForSourceIdentifier(sourceIdentifier);
}

namespace {
std::string describeCalls(const std::vector<DWXCallPtr>& calls) {
    std::string out = "(";
    for (const auto& c : calls) out += (out.size() > 1 ? ", " : "") + c->description();
    return out + ")";
}
std::string describeCalls(const std::vector<RWDCallPtr>& calls) {
    return describeCalls(std::vector<DWXCallPtr>(calls.begin(), calls.end()));
}
}  // namespace

void RWDCallStateController::performPushHostedCallsToPairedClientDevice() {
    if (!relayPeerExists()) {
        RWDLog(kCategory, 3, "Ignoring request to performPushHostedCallsToPairedClientDevice because no paired device exists");
        return;
    }
    auto calls = DWXCallCenter::sharedInstance()->allCalls();
    bool qualify = std::all_of(calls.begin(), calls.end(), [](const DWXCallPtr& c) {
        return c->isHostedOnCurrentDevice() && c->isEndpointOnCurrentDevice() && c->hasRelaySupport(2);
    });
    if (!qualify) {
        RWDLog(kCategory, 3,
               "Ignoring request to performPushHostedCallsToPairedClientDevice because not all calls are hosted here and "
               "an endpoint here and relayable. All calls: {}", describeCalls(calls));
        return;
    }
    relayMessagingController_->sendPushCallsMessageToClient();
}

void RWDCallStateController::performPullHostedCallsFromPairedHostDevice() {
    if (!relayPeerExists()) {
        RWDLog(kCategory, 3, "Ignoring request to performPullHostedCallsFromPairedHostDevice because no paired device exists");
        return;
    }
    auto calls = DWXCallCenter::sharedInstance()->allCalls();
    bool qualify = std::all_of(calls.begin(), calls.end(), [](const DWXCallPtr& c) {
        return !c->isHostedOnCurrentDevice() && !c->isEndpointOnCurrentDevice() && c->hasRelaySupport(2);
    });
    if (!qualify) {
        RWDLog(kCategory, 3,
               "Ignoring request to performPullHostedCallsFromPairedHostDevice because not all calls are not hosted here "
               "and not an endpoint here and relayable. All calls: {}", describeCalls(calls));
        return;
    }
    relayMessagingController_->sendPullCallsMessageToHost();
}

void RWDCallStateController::startRelayOnlyObservers() {
    if (!relayOnlyObservers_.empty()) return;
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    std::weak_ptr<RWDCallStateController> weak = weak_from_this();
    using Handler = void (RWDCallStateController::*)(const kestros::notify::Notification&);
    auto observe = [&](const char* name, Handler handler) {
        relayOnlyObservers_.push_back(center.addWeakObserver<RWDCallStateController>(
            weak, name, nullptr,
            [handler](RWDCallStateController& self, const kestros::notify::Notification& n) { (self.*handler)(n); }));
    };
    observe(RWDCallNeedsManualInCallSoundsChangedNotification,
            &RWDCallStateController::handleNeedsManualInCallSoundsChangedNotification);
    observe(RWDCallCenterCallInvitationSentNotification, &RWDCallStateController::handleInvitationSentNotification);
    observe(RWDUnderlyingCallModelChangedNotification, &RWDCallStateController::handleUnderlyingCallModelChangedNotification);
    observe(RWDTelephonyCallDataSourceHardPauseStateChangedNotification,
            &RWDCallStateController::handleHardPauseStateChangedNotification);
    observe(RWDCallCenterCallWantsHoldMusicChangedNotification,
            &RWDCallStateController::handleCallWantsHoldMusicChangedNotification);
    observe(RWDCallCenterResetCallStateNotification, &RWDCallStateController::handleResetCallStateNotification);
    for (const char* name : {RWDCallCenterCallStartedConnectingNotification, RWDCallCenterVideoCallStartedConnectingNotification})
        observe(name, &RWDCallStateController::handleCallStartedConnectingNotification);
    for (const char* name : {RWDCallCenterCallConnectedNotification, RWDCallCenterVideoCallConnectedNotification})
        observe(name, &RWDCallStateController::handleCallConnectedNotification);
    observe(RWDCallShouldSuppressRingingChangedNotification,
            &RWDCallStateController::handleCallShouldSuppressRingtoneChangedNotification);
    observe(DWXCallCenterCallSubTypeChangedNotification, &RWDCallStateController::handleCallSubTypeChangedNotification);
}

void RWDCallStateController::stopRelayOnlyObservers() {
    for (auto t : relayOnlyObservers_) kestros::notify::NotificationCenter::defaultCenter().removeObserver(t);
    relayOnlyObservers_.clear();
}

bool RWDCallStateController::relayPeerExists() const {
    return relayMessagingController_ && relayMessagingController_->deviceManager()->pairedDeviceExists();
}

RWDCallPtr RWDCallStateController::hostedCallForNotification(const kestros::notify::Notification& n) const {
    RWDCallPtr call;
    for (const auto& c : callController_->currentCalls())
        if (c.get() == n.object) call = c;
    if (!call) {
        if (auto id = n.userInfo.getString("uniqueProxyIdentifier")) call = callController_->callWithUniqueProxyIdentifier(*id);
    }
    RWDLog(kCategory, 2, "Handling {} for {}", n.name, call ? call->description() : std::string("(null)"));
    return call && call->isHostedOnCurrentDevice() ? call : nullptr;
}

void RWDCallStateController::handleNeedsManualInCallSoundsChangedNotification(const kestros::notify::Notification& n) {
    auto call = hostedCallForNotification(n);
    if (call && relayMessagingController_)
        relayMessagingController_->sendNeedsManualInCallSoundsChangeMessageToClientForCall(call);
}

void RWDCallStateController::handleInvitationSentNotification(const kestros::notify::Notification& n) {
    auto call = hostedCallForNotification(n);
    if (call && relayMessagingController_) relayMessagingController_->sendInvitationSentMessageToClientForCall(call);
}

void RWDCallStateController::handleUnderlyingCallModelChangedNotification(const kestros::notify::Notification& n) {
    auto state = DWXCallCenter::sharedInstance()->callModelState();
    RWDLog(kCategory, 2, "Handling {} for {}", n.name, state.description());
    if (relayMessagingController_) relayMessagingController_->sendUpdateCallModelStateMessageToClientForCallModelState(state);
}

void RWDCallStateController::handleHardPauseStateChangedNotification(const kestros::notify::Notification& n) {
    RWDLog(kCategory, 2, "Handling {}", n.name);
    auto provider = callController_->telephonyCallDataSource();
    if (!provider || !relayMessagingController_) return;
    relayMessagingController_->sendHardPauseAvailabilityMessageToClientForState(provider->hardPauseDigitsState(),
                                                                                provider->hardPauseDigits());
}

void RWDCallStateController::handleCallWantsHoldMusicChangedNotification(const kestros::notify::Notification& n) {
    // Only the end of hold music is news to the client: it starts with the call's own record.
    auto call = hostedCallForNotification(n);
    if (call && !call->wantsHoldMusic() && relayMessagingController_)
        relayMessagingController_->sendResetWantsHoldMusicMessageToClientForCall(call);
}

void RWDCallStateController::handleResetCallStateNotification(const kestros::notify::Notification& n) {
    RWDLog(kCategory, 2, "Handling {} with user info {}", n.name, n.userInfo.description());
    if (relayMessagingController_) relayMessagingController_->sendResetStateMessageToClient();
}

// The call of a notification, hosted here or not.
namespace {
RWDCallPtr callForNotification(const RWDCallController& controller, const kestros::notify::Notification& n) {
    for (const auto& c : controller.currentCalls())
        if (c.get() == n.object) return c;
    if (auto id = n.userInfo.getString("uniqueProxyIdentifier")) return controller.callWithUniqueProxyIdentifier(*id);
    return nullptr;
}
}  // namespace

bool RWDCallStateController::firstRelayOf(const RWDCall& call, int kind) {
    return relayedOnce_[call.uniqueProxyIdentifier()].insert(kind).second;
}

bool RWDCallStateController::shouldHandleCallStatusChangeForHostedCall(const RWDCall& call) const {
    if (!call.isEndpointOnCurrentDevice()) return true;
    return shouldRelayToOtherDevices_ && call.hasRelaySupport(1);
}

void RWDCallStateController::handleCallStartedConnectingNotification(const kestros::notify::Notification& n) {
    auto call = callForNotification(*callController_, n);
    RWDLog(kCategory, 2, "Handling {} for {}", n.name, call ? call->description() : std::string("(null)"));
    if (!call) return;
    if (call->isHostedOnCurrentDevice()) handleConnectingCallStatusChangeForHostedCall(call);
    if (call->isVideo()) endProxyCallsForConnectingVideoCall();
}

void RWDCallStateController::handleCallConnectedNotification(const kestros::notify::Notification& n) {
    auto call = callForNotification(*callController_, n);
    RWDLog(kCategory, 2, "Handling {} for {}", n.name, call ? call->description() : std::string("(null)"));
    if (call && call->isHostedOnCurrentDevice()) handleConnectedCallStatusChangeForHostedCall(call);
}

void RWDCallStateController::handleConnectingCallStatusChangeForHostedCall(const RWDCallPtr& call) {
    if (!shouldHandleCallStatusChangeForHostedCall(*call)) {
        RWDLog(kCategory, 2,
               "Ignoring connecting call status change for call {} because relay calling is disabled ({}) or this call "
               "doesn't support relaying call state ({})",
               call->description(), shouldRelayToOtherDevices_ ? 0 : 1, call->hasRelaySupport(1) ? 0 : 1);
        return;
    }
    if (!relayMessagingController_) return;
    if (call->status() != DWXCallStatusDisconnected) {
        if (firstRelayOf(*call, RWDRelayCallStartedConnecting))
            relayMessagingController_->sendCallStartedConnectingMessageToClientForCall(call);
    } else {
        RWDLog(kCategory, 2, "Not sending out call started connecting message because call is already disconnected: {}",
               call->description());
    }
    // Answered here: the client stops ringing, and what was relayed gives way to this call.
    if (call->isEndpointOnCurrentDevice() && !call->isOutgoing() && firstRelayOf(*call, RWDRelayCallAnsweredElsewhere)) {
        disconnectOrRelavoRelayingCallsIfNecessary();
        relayMessagingController_->sendCallAnsweredElsewhereMessageToClientForCall(call);
    }
}

void RWDCallStateController::handleConnectedCallStatusChangeForHostedCall(const RWDCallPtr& call) {
    if (!shouldHandleCallStatusChangeForHostedCall(*call)) {
        RWDLog(kCategory, 2,
               "Ignoring connected call status change for call {} because relay calling is disabled ({}) or this call "
               "doesn't support relaying call state ({})",
               call->description(), shouldRelayToOtherDevices_ ? 0 : 1, call->hasRelaySupport(1) ? 0 : 1);
        return;
    }
    if (!relayMessagingController_) return;
    if (call->status() == DWXCallStatusDisconnected) {
        RWDLog(kCategory, 2, "Not sending out call connected message because call is already disconnected: {}",
               call->description());
        return;
    }
    if (firstRelayOf(*call, RWDRelayCallConnected)) relayMessagingController_->sendCallConnectedMessageToClientForCall(call);
}

void RWDCallStateController::handleCallShouldSuppressRingtoneChangedNotification(const kestros::notify::Notification& n) {
    auto call = callForNotification(*callController_, n);
    RWDLog(kCategory, 2, "Handling {} for {}", n.name, call ? call->description() : std::string("(null)"));
    // A ringtone the other device silenced is not told back to it.
    if (call && call->shouldSuppressRingtone() &&
        (call->isHostedOnCurrentDevice() || !call->ringtoneSuppressedRemotely()) && relayMessagingController_)
        relayMessagingController_->sendSuppressRingtoneMessageForCall(call);
}

void RWDCallStateController::handleCallSubTypeChangedNotification(const kestros::notify::Notification& n) {
    auto call = callForNotification(*callController_, n);
    RWDLog(kCategory, 2, "Handling {} for {}", n.name, call ? call->description() : std::string("(null)"));
    if (call && !call->isEndpointOnCurrentDevice())
        RWDAVConferenceInterface::sharedInstance()->updateConferenceForIdentifier(call->uniqueProxyIdentifier(),
                                                                                call->isVoIPCall(), false);
}

void RWDCallStateController::disconnectOrRelavoRelayingCallsIfNecessary() {
    RWDCallPtr last;
    for (const auto& c : callController_->currentCalls())
        if (!c->isHostedOnCurrentDevice() || !c->isEndpointOnCurrentDevice()) last = c;
    if (!last) return;
    if (last->isHostedOnCurrentDevice()) {
        RWDLog(kCategory, 2, "Requesting relavo for all calls because we found a relaying call being hosted here: {}",
               last->description());
        // As the client action: the calls come home to stay, not to go back to the client later.
        pullRelayingCallsFromClient();
        return;
    }
    RWDLog(kCategory, 2, "Disconnecting all relaying calls because we found a relaying call not being hosted here");
    for (const auto& c : callController_->currentRelayCalls()) c->disconnectWithReason(DWXCallDisconnectedReasonRelayEnded);
}

void RWDCallStateController::endProxyCallsForConnectingVideoCall() {
    for (const auto& c : callController_->currentCalls()) {
        if (c->isHostedOnCurrentDevice()) continue;
        RWDLog(kCategory, 2, "Disconnecting proxy call because a video call started connecting: {}", c->description());
        c->disconnectWithReason(0);
    }
}

bool RWDCallStateController::nonRingingCallExistsOnThisDevice() const {
    auto center = DWXCallCenter::sharedInstance();
    for (const auto& call : center->currentAudioAndVideoCalls()) {
        if (call->status() == DWXCallStatusRinging || !call->isEndpointOnCurrentDevice()) continue;
        std::string all;
        for (const auto& c : center->allCalls()) all += (all.empty() ? "" : ", ") + c->description();
        RWDLog(kCategory, 2, "Non-ringing call found on device: {}. All calls: {}", call->description(), all);
        return true;
    }
    return false;
}

void RWDCallStateController::messagingConnectionEndedForCalls(const std::vector<RWDCallPtr>& calls, bool started) {
    RWDLog(kCategory, 2,
           "Messaging connection ended for calls {}. Disconnecting calls that are an endpoint here but are not "
           "hosted here.", describeCalls(calls));
    std::vector<RWDCallPtr> kept;
    for (const auto& c : calls)
        if (!c->isHostedOnCurrentDevice() && c->isEndpointOnCurrentDevice()) kept.push_back(c);
    handleMessagingConnectionEnd(kept, DWXCallDisconnectedReasonRelayEnded, started);
}

void RWDCallStateController::messagingConnectionFailedForCalls(const std::vector<RWDCallPtr>& calls, bool started) {
    RWDLog(kCategory, 4,
           "Messaging connection failed for calls {}. Disconnecting calls that are hosted here and an endpoint "
           "elsewhere or that are an endpoint here and hosted elsewhere.", describeCalls(calls));
    std::vector<RWDCallPtr> kept;
    for (const auto& c : calls)
        if (c->isHostedOnCurrentDevice() != c->isEndpointOnCurrentDevice()) kept.push_back(c);
    handleMessagingConnectionEnd(kept, DWXCallDisconnectedReasonRelayEnded, started);
}

void RWDCallStateController::messagingConnectionCouldNotEstablishLinkForCalls(const std::vector<RWDCallPtr>& calls,
                                                                              bool started) {
    RWDLog(kCategory, 4,
           "Messaging connection could not establish link for calls {}. Disconnecting calls that are hosted here "
           "and an endpoint elsewhere or that are an endpoint here and hosted elsewhere.", describeCalls(calls));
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
        if (call->isHostedOnCurrentDevice()) {
            call->disconnect();
        } else if (auto relayed = std::dynamic_pointer_cast<RWDRelayCall>(call)) {
            // Its host is out of reach: the call ends here without a message.
            relayed->setLocallyDisconnectedWithReasonIfNone(DWXCallDisconnectedReasonNone);
        } else {
            call->disconnectWithReason(DWXCallDisconnectedReasonNone);
        }
    }
}
