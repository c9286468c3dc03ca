/*
 * Translates local call events and user actions into typed relay messages, and hands incoming
 * relay messages to weakly held host, client and common delegates. Outgoing traffic uses two
 * messengers: one follows the relay session and its invitations, the other addresses the paired
 * device, and many senders use both without reaching one device twice. Incoming messages are
 * screened by device capability, reported, then routed by type. The messengers also ask this class
 * whether to ignore or decline an invitation, how long it lasts and which calls it covers. Nothing
 * can be sent until start() has created both messengers.
 */
#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayMessagingController.h"

#include <filesystem>

#include <fmt/format.h>

#include "kestros/device/DeviceInfo.h"
#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/dwx/DWXMessaging.h"
#include "kestros/dwx/DWXRelayCapabilities.h"
#include "kestros/dwx/IncomingCallFilter.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"
#include "ringwardd/DWXRingwardDaemon/RWDAVConferenceInterface.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallCapabilities.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallStateController.h"
#include "ringwardd/DWXRingwardDaemon/RWDReportingController.h"

using kestros::plist::Value;
using M = RWDMessagingRelayMessage;

namespace {
constexpr const char* kCategory = "MessagingController";
constexpr const char* kToClient = "Host->Client";
constexpr const char* kToHost = "Client->Host";

// Reads each field by its key and falls back to 0 or false when the key is absent, so an empty
// value yields a state in which no call action is allowed. A key spelled differently from what the
// call center writes would silently read as false rather than fail.
DWXCallModelState modelStateFromValue(const Value& v) {
    DWXCallModelState s;
    s.ambiguityState = int(v.getInt("ambiguityState").value_or(0));
    auto b = [&](const char* k) { return v.getBool(k).value_or(false); };
    s.swappable = b("swappable");
    s.mergeable = b("mergeable");
    s.holdAllowed = b("holdAllowed");
    s.addCallAllowed = b("addCallAllowed");
    s.takingCallsPrivateAllowed = b("takingCallsPrivateAllowed");
    s.hardPauseAvailable = b("hardPauseAvailable");
    s.endAndAnswerAllowed = b("endAndAnswerAllowed");
    s.holdAndAnswerAllowed = b("holdAndAnswerAllowed");
    s.sendToVoicemailAllowed = b("sendToVoicemailAllowed");
    return s;
}

// Secondary-device calling serves this device's cellular calls directly.
bool canUseDrumvelOverRelayForIncomingAndOutgoingCalls() {
    // Both flags must hold: the feature has to be enabled and also available at this moment. The
    // result can therefore change between two invitations, which is why it is read afresh on each
    // call instead of being cached.
    auto state = RWDCallCapabilities::sharedInstance()->state();
    return state.drumvelCallingEnabled && state.drumvelCallingCurrentlyAvailable;
}

DWXCallModelState currentModelState() { return modelStateFromValue(DWXCallCenter::sharedInstance()->callModelState()); }

// Accepts a null call so that logging it is harmless. That covers the log text only; the senders
// dereference the call right after logging and so need a non-null one.
std::string describe(const RWDCallPtr& c) { return c ? c->description() : std::string("(null)"); }

// Joins the descriptions with commas inside parentheses: two calls a and b give "(a, b)", and no
// calls give "()".
std::string allCallsDescription() {
    std::string out;
    for (const auto& c : DWXCallCenter::sharedInstance()->allCalls()) out += (out.empty() ? "" : ", ") + c->description();
    return "(" + out + ")";
}
}  // namespace

// Gate for the fake message handlers near the end. Both conditions are needed: an internal build
// and the marker file under the root path. The file is looked up on every call, so creating or
// removing it takes effect without a restart.
bool RWDRelayTestModeEnabled() {
    if (!kestros::device::isInternalBuild()) return false;
    std::error_code ec;
    // The overload taking an error code returns false on a file system error instead of throwing,
    // so a path that can't be examined counts as test mode being off.
    return std::filesystem::exists(kestros::root::path("/var/db/com.quillon.dialwick.ringwardd.relay-test-mode"), ec);
}

// Construction is split in two because start() hands out weak_from_this(), which is still empty
// while the constructor runs: no shared_ptr owns the object at that point. Calling start() after
// the shared_ptr exists gives the messengers and observers a usable weak reference. A null manager
// is replaced by the shared instance, so manager_ is set before start() uses it.
std::shared_ptr<RWDRelayMessagingController> RWDRelayMessagingController::create(std::shared_ptr<RWDLKSDeviceManager> m) {
    if (!m) m = RWDLKSDeviceManager::sharedInstance();
    std::shared_ptr<RWDRelayMessagingController> c(new RWDRelayMessagingController(std::move(m)));
    c->start();
    return c;
}

RWDRelayMessagingController::RWDRelayMessagingController(std::shared_ptr<RWDLKSDeviceManager> manager)
    : manager_(std::move(manager)) {}

// The notification center is shared by the process and would otherwise keep the registered blocks
// after this object is gone. The blocks hold weak references, so they don't delay this destructor.
RWDRelayMessagingController::~RWDRelayMessagingController() {
    for (auto& t : observers_) kestros::notify::NotificationCenter::defaultCenter().removeObserver(t);
}

// Must run once per object, since a second run would replace both messengers and add the two
// observers again. The messengers come first because the observer blocks dereference
// sessionMessenger_ without a null check. Only the session messenger gets a session delegate; the
// paired messenger gets just the message delegate.
void RWDRelayMessagingController::start() {
    sessionMessenger_ = RWDLKSSessionMessenger::create(manager_);
    pairedDeviceMessenger_ = RWDPairedLKSDeviceMessenger::create(manager_);
    sessionMessenger_->setDelegate(weak_from_this());
    sessionMessenger_->setSessionDelegate(weak_from_this());
    pairedDeviceMessenger_->setDelegate(weak_from_this());
    auto& nc = kestros::notify::NotificationCenter::defaultCenter();
    // The blocks capture this weak pointer instead of the object. The object stores the observer
    // tokens, so a strong capture would let a registration keep it alive and its destructor, which
    // removes the registrations, would not run.
    std::weak_ptr<RWDRelayMessagingController> weak = weak_from_this();
    // Teardown follows the conference connection in two steps. When the connection is about to
    // close, the connected sessions are only marked as ending; the observer below ends the marked
    // ones once the connection has closed. Ending them here would take the session away while the
    // conference is still closing.
    observers_.push_back(nc.addObserver(RWDAVConferenceConnectionWillCloseNotification, nullptr,
                                        [weak](const kestros::notify::Notification& n) {
                                            auto self = weak.lock();
                                            if (!self) return;
                                            RWDLog(kCategory, 2, "Handling {} by setting current session will end", n.name);
                                            self->sessionMessenger_->setConnectedSessionsWillEnd();
                                        }));
    // Acts on the ending sessions rather than the connected ones, so it relies on the will-close
    // observer having marked them earlier.
    observers_.push_back(nc.addObserver(RWDAVConferenceConnectionDidCloseNotification, nullptr,
                                        [weak](const kestros::notify::Notification& n) {
                                            auto self = weak.lock();
                                            if (!self) return;
                                            RWDLog(kCategory, 2, "Handling {} by ending the ending session", n.name);
                                            self->sessionMessenger_->endEndingSessions();
                                        }));
}

// Maps the numeric type stored in the fake message preferences to a messenger: 1 is the paired
// one, 2 the session one. Any other number, including the default 0 used when the preference is
// absent, gives null, so callers must check. The pointer stays owned by this object.
RWDLKSMessenger* RWDRelayMessagingController::messengerForType(int64_t type) const {
    if (type == 1) return pairedDeviceMessenger_.get();
    if (type == 2) return sessionMessenger_.get();
    return nullptr;
}

// Decides whether the paired device needs its own copy of a message that also goes through the
// session. With no paired device the answer is no. With one and no active session it is yes. With
// an active session it is yes only if the session is with some other device, because otherwise the
// paired device would get the message twice.
bool RWDRelayMessagingController::shouldSendToPairedLKSDevice() const {
    auto paired = manager_->pairedDevice();
    if (!paired) return false;
    auto active = sessionMessenger_->deviceWithActiveSession();
    if (!active) return true;
    return !RWDDevicesAreEqual(active, paired);
}

// Sends the second copy after a session send. The same message object is shared by both sends, so
// changes made to it for the session would show up here too.
void RWDRelayMessagingController::sessionThenPairedCopy(const RWDMsg& m) {
    if (shouldSendToPairedLKSDevice()) pairedDeviceMessenger_->sendMessage(m, nullptr);
}

// Common path for messages meant for both the session peer and the paired device. The identifier
// matters only when an invitation is to be accepted, cancelled or declined; with Invitation::Leave
// it is not used, which is why callers without a particular call pass an empty string.
void RWDRelayMessagingController::sendThroughSessionThenPaired(const RWDMsg& m, const std::string& identifier,
                                                               Invitation invitation) {
    switch (invitation) {
        case Invitation::Leave: sessionMessenger_->sendMessage(m, nullptr); break;
        case Invitation::CancelOrDecline:
            sessionMessenger_->sendMessageAndCancelOrDeclineInvitationIfNecessary(m, identifier);
            break;
        case Invitation::Accept: sessionMessenger_->sendMessageAndAcceptInvitationIfNecessary(m, identifier); break;
    }
    // The paired copy goes out in all three cases. Whether it is needed is judged after the
    // session send, using the active session as it stands then.
    sessionThenPairedCopy(m);
}

// Used for both pushing and pulling hosted calls. The message carries every call, and the
// identifiers of those same calls are passed as the list for the session invitation. The receiving
// side rebuilds that list from the message in identifiersForSessionInvitationWithMessage, so both
// have to name the same calls. With no calls, the message and the list are both empty.
void RWDRelayMessagingController::sendEveryCallToPairedDevice(int32_t type) {
    auto m = M::withType(type);
    std::vector<std::string> ids;
    for (const auto& c : DWXCallCenter::sharedInstance()->allCalls()) {
        m->addCall(*c);
        ids.push_back(c->uniqueProxyIdentifier());
    }
    sessionMessenger_->sendMessageAndStartSessionIfNecessaryToDevice(m, ids, manager_->pairedDevice(),
                                                                    int(DWXTransferTimeout()), nullptr);
}

// Shared body of the senders that need just a type, a call and perhaps a few extra fields. The
// call must be non-null. The fill callback runs synchronously before anything is sent, so callers
// may capture their own call argument by reference.
void RWDRelayMessagingController::sendCallMessage(const char* direction, const char* sender, int32_t type,
                                                  const RWDCallPtr& call, Invitation invitation,
                                                  const std::function<void(RWDMessagingRelayMessage&)>& fill) {
    RWDLog(kCategory, 2, "(LKSMessaging {}) {}: {}", direction, sender, describe(call));
    auto m = M::withType(type, call->uniqueProxyIdentifier());
    if (fill) fill(*m);
    sendThroughSessionThenPaired(m, call->uniqueProxyIdentifier(), invitation);
}

// Picks the device to invite for an outgoing call and stores it in dialingLKSDevice_. A paired
// device wins at once, whatever the caller ID is. Otherwise the first device in list order with a
// linked user URI equal to the outgoing relay caller ID is taken. If nothing matches, the field
// stays empty.
void RWDRelayMessagingController::updateDialingLKSDevice() {
    auto devices = manager_->devices();
    std::string list;
    for (const auto& d : devices) list += (list.empty() ? "" : ", ") + RWDDeviceDescription(d);
    RWDLog(kCategory, 2, "Updating dialingLKSDevice using device list ({})", list);
    // Cleared before the search so that a device chosen for an earlier call, which may have left
    // the list since, is not used again when no match is found.
    dialingLKSDevice_.reset();
    for (const auto& d : devices) {
        if (RWDDeviceIsPairedDevice(d)) {
            dialingLKSDevice_ = d;
            RWDLog(kCategory, 2, "A paired device exists, so using that as the dialing device: {}", RWDDeviceDescription(d));
            return;
        }
    }
    std::string callerID = DWXCallCapabilitiesOutgoingRelayCallerID();
    RWDOptionalDevice candidate;
    for (const auto& d : devices) {
        for (const auto& uri : RWDDeviceLinkedUserURIs(d)) {
            // The prefix is stripped from the URI only, so the caller ID has to be in bare form
            // already. The comparison is exact: a difference in formatting counts as no match.
            if (RWDStripIdentityPrefix(uri) != callerID) continue;
            if (!candidate) {
                candidate = d;
                // Leaves the loop over this device's URIs. Without it, a second matching URI on
                // the same device would reach the log below and be reported as a conflict between
                // two devices. Later devices are still scanned, only to log further matches; the
                // candidate no longer changes.
                break;
            }
            RWDLog(kCategory, 3,
                   "We found two devices with matching linkedUserURIs (arbitrarily choosing the first): {} and {}",
                   RWDDeviceDescription(candidate), RWDDeviceDescription(d));
        }
    }
    if (candidate) {
        dialingLKSDevice_ = candidate;
        RWDLog(kCategory, 2,
               "A device exists with a linkedUserURI that matches Caller ID {}, so using that as the dialing device: {}",
               callerID, RWDDeviceDescription(candidate));
    } else {
        RWDLog(kCategory, 3,
               "Could not find a dialingLKSDevice. No paired devices exist and no devices that support phone calls and "
               "have a linkedUserURI for {} exist.",
               callerID);
    }
}

// ---- host to client -----------------------------------------------------------------------------

void RWDRelayMessagingController::sendIncomingCallMessageToClientForCall(const RWDCallPtr& call, bool cannotBeAnswered,
                                                                         bool cannotRelayAudioOrVideo) {
    // The message carries enough for the client to present the call without asking back. Who
    // receives it depends on cannotBeAnswered: a call that can't be answered goes to the paired
    // device alone and opens no session, while any other call starts a session, if necessary, with
    // devices supporting its service.
    RWDLog(kCategory, 2, "(LKSMessaging Host->Client) sendIncomingCallMessageToClientForCall: {}", describe(call));
    auto m = M::withType(RWDRelayIncomingCall, call->uniqueProxyIdentifier());
    m->setDestinationID(call->destinationID());
    m->setSourceIdentifier(call->sourceIdentifier());
    m->setCallModelState(currentModelState());
    m->setService(call->service());
    m->setCallerNameFromNetwork(call->callerNameFromNetwork());
    m->setShouldSuppressRingtone(call->shouldSuppressRingtone());
    m->setNeedsManualInCallSounds(call->needsManualInCallSounds());
    m->setSoundRegion(call->soundRegion());
    m->setCannotRelayAudioOrVideo(cannotRelayAudioOrVideo);
    // The two times are added only if a paired device exists. The send time is taken here, just
    // before sending, and the receiving side copies it into its relay report; when it is missing,
    // the report shows 0.
    if (manager_->pairedDeviceExists()) {
        m->setHostCallCreationTime(call->hostCreationTime());
        m->setMessageSendTime(kestros::time::wallSeconds());
    }
    if (cannotBeAnswered) {
        m->setCannotBeAnswered(true);
        RWDLog(kCategory, 2, "Call cannot be answered. Only notifying the paired device");
        pairedDeviceMessenger_->sendMessage(m, nullptr);
        // Returning here keeps the session messenger out of it. Falling through would send
        // invitations for a call that nobody can answer.
        return;
    }
    // The invitation lifetime depends on the service of the call. The receiver derives its own
    // value from the service field in timeoutForInvitationWithMessage, so setService above has to
    // run before this send.
    sessionMessenger_->sendMessageAndStartSessionIfNecessaryToDevicesSupportingService(
        m, call->uniqueProxyIdentifier(), call->service(), int(DWXIncomingInvitationTimeoutForCallService(call->service())));
}

void RWDRelayMessagingController::sendCallDialedMessageToClientForCall(const RWDCallPtr& call) {
    RWDLog(kCategory, 2, "(LKSMessaging Host->Client) sendCallDialedMessageToClientForCall: {}", describe(call));
    auto m = M::withType(RWDRelayCallDialed, call->uniqueProxyIdentifier());
    m->setDestinationID(call->destinationID());
    m->setSourceIdentifier(call->sourceIdentifier());
    m->setCallModelState(currentModelState());
    m->setService(call->service());
    m->setVoicemail(call->isVoicemail());
    m->setCallerNameFromNetwork(call->callerNameFromNetwork());
    m->setNeedsManualInCallSounds(call->needsManualInCallSounds());
    m->setSoundRegion(call->soundRegion());
    m->setEmergencyCall(call->isEmergencyCall());
    sessionMessenger_->sendMessageCustomized(
        m, call->uniqueProxyIdentifier(),
        [](RWDMessagingRelayMessage&, int remoteVersion, bool* stop) {
            // The callback sees the protocol version of the remote side and raises the stop flag
            // for versions below 2: version 1 sets it, version 2 leaves it alone. The version is
            // known only at send time, so the check can't be made earlier in this method. The
            // paired copy below does not pass through it.
            if (remoteVersion < 2) *stop = true;
        },
        true, nullptr);
    sessionThenPairedCopy(m);
}

void RWDRelayMessagingController::sendCallAnsweredElsewhereMessageToClientForCall(const RWDCallPtr& call) {
    // The call is settled on another device, so an invitation still pending for it is withdrawn
    // together with the message. Leaving it open would keep offering a call that can no longer be
    // taken.
    sendCallMessage(kToClient, "sendCallAnsweredElsewhereMessageToClientForCall", RWDRelayCallAnsweredElsewhere, call,
                    Invitation::CancelOrDecline);
}

void RWDRelayMessagingController::sendCallDisconnectedMessageToClientForCall(const RWDCallPtr& call) {
    // Ends a pending invitation as well, which covers a caller who hangs up before the client has
    // answered. The reason is read from the call while the message is being built, so it must be
    // set on the call before this method runs.
    sendCallMessage(kToClient, "sendCallDisconnectedMessageToClientForCall", RWDRelayCallDisconnected, call,
                    Invitation::CancelOrDecline,
                    [&](RWDMessagingRelayMessage& m) { m.setDisconnectedReason(call->disconnectedReason()); });
}

void RWDRelayMessagingController::sendCallConnectedMessageToClientForCall(const RWDCallPtr& call) {
    RWDLog(kCategory, 2, "(LKSMessaging Host->Client) sendCallConnectedMessageToClientForCall: {}", describe(call));
    auto m = M::withType(RWDRelayCallConnected, call->uniqueProxyIdentifier());
    m->setCallModelState(currentModelState());
    m->setVoicemail(call->isVoicemail());
    m->setCallerNameFromNetwork(call->callerNameFromNetwork());
    m->setNeedsManualInCallSounds(call->needsManualInCallSounds());
    m->setSoundRegion(call->soundRegion());
    m->setEmergencyCall(call->isEmergencyCall());
    // The paired device is told about every connected call. The session peer hears about it only
    // if the call is outgoing and its endpoint is on another device. An incoming call, or one
    // whose endpoint is here, therefore produces a single message.
    pairedDeviceMessenger_->sendMessage(m, nullptr);
    if (!call->isEndpointOnCurrentDevice() && call->isOutgoing()) sessionMessenger_->sendMessage(m, nullptr);
}

void RWDRelayMessagingController::sendResetWantsHoldMusicMessageToClientForCall(const RWDCallPtr& call) {
    RWDLog(kCategory, 2, "(LKSMessaging Host->Client) sendResetWantsHoldMusicMessageToClientForCall: {}", describe(call));
    // Goes to the paired device only and carries nothing but the call identifier; the type itself
    // is the instruction.
    pairedDeviceMessenger_->sendMessage(M::withType(RWDRelayResetWantsHoldMusic, call->uniqueProxyIdentifier()), nullptr);
}

void RWDRelayMessagingController::sendUpdateCallModelStateMessageToClientForCallModelState(const Value& state) {
    RWDLog(kCategory, 2, "(LKSMessaging Host->Client) sendUpdateCallModelStateMessageToClientForCallModelState: {}",
           state.description());
    auto m = M::withType(RWDRelayUpdateCallModelState);
    m->setCallModelState(currentModelState());
    sendThroughSessionThenPaired(m, std::string(), Invitation::Leave);
}

void RWDRelayMessagingController::sendDeviceUnavailableMessageToClientForUniqueProxyIdentifier(const std::string& id) {
    RWDLog(kCategory, 2, "(LKSMessaging Host->Client) sendDeviceUnavailableMessageToClient");
    // The message is created without a call identifier. The identifier is used only to find the
    // invitation to cancel or decline, so the client gets a general statement about the device and
    // not about one call.
    auto m = M::withType(RWDRelayDeviceUnavailable);
    m->setDisconnectedReason(10);
    sessionMessenger_->sendMessageAndCancelOrDeclineInvitationIfNecessary(m, id);
}

void RWDRelayMessagingController::sendPullRelayingCallsMessageToClient() {
    RWDLog(kCategory, 2, "(LKSMessaging Host->Client) sendPullRelayingCallsMessageToClient");
    sessionMessenger_->sendMessage(M::withType(RWDRelayPullRelayingCalls), nullptr);
}

void RWDRelayMessagingController::sendResetStateMessageToClient() {
    RWDLog(kCategory, 2, "(LKSMessaging Host->Client) sendResetStateMessageToClient");
    auto m = M::withType(RWDRelayResetState);
    // Includes the current audio and video calls rather than allCalls(), which the push and pull
    // messages use. With no current calls the message goes out with an empty list, and that is
    // itself information for the client.
    for (const auto& c : DWXCallCenter::sharedInstance()->currentAudioAndVideoCalls()) m->addCall(*c);
    sendThroughSessionThenPaired(m, std::string(), Invitation::Leave);
}

// The digits are added per recipient because their form depends on the remote version: below 2 the
// display string is sent, from 2 on the raw digits. The state is the same for both and is set
// once. The lambda copies the digits, so it does not depend on the caller's string staying alive.
void RWDRelayMessagingController::sendHardPauseAvailabilityMessageToClientForState(int state, const std::string& digits) {
    RWDLog(kCategory, 2, "(LKSMessaging Host->Client) sendHardPauseAvailabilityMessageToClientForState {} digits: {}", state,
           digits);
    auto m = M::withType(RWDRelayHardPauseDigitsAvailability);
    m->setHardPauseDigitsState(state);
    sessionMessenger_->sendMessageCustomized(
        m, std::nullopt,
        [digits](RWDMessagingRelayMessage& msg, int remoteVersion, bool*) {
            msg.setHardPauseDigits(remoteVersion < 2 ? DWXHardPauseDigitsDisplayString(digits) : digits);
        },
        true, nullptr);
}

void RWDRelayMessagingController::sendUpdateRemoteCallStateMessageToClient() {
    RWDLog(kCategory, 2, "(LKSMessaging Host->Client) sendUpdateRemoteCallStateMessageToClient");
    auto m = M::withType(RWDRelayUpdateRemoteCallState);
    for (const auto& c : DWXCallCenter::sharedInstance()->currentAudioAndVideoCalls()) m->addCall(*c);
    // Only the paired device gets this message, and only while it isn't the peer of the active
    // session. In that case nothing at all is sent, since no session copy exists here.
    if (shouldSendToPairedLKSDevice()) pairedDeviceMessenger_->sendMessage(m, nullptr);
}

// Follows the same recipient rule as the connected message: always the paired messenger, and the
// session only for outgoing calls with their endpoint elsewhere. A change to the rule in one of
// the two methods probably belongs in the other, or a peer may see one stage of a call and miss
// the next.
void RWDRelayMessagingController::sendCallStartedConnectingMessageToClientForCall(const RWDCallPtr& call) {
    RWDLog(kCategory, 2, "(LKSMessaging Host->Client) sendCallStartedConnectingMessageToClientForCall: {}", describe(call));
    auto m = M::withType(RWDRelayCallStartedConnecting, call->uniqueProxyIdentifier());
    pairedDeviceMessenger_->sendMessage(m, nullptr);
    if (!call->isEndpointOnCurrentDevice() && call->isOutgoing()) sessionMessenger_->sendMessage(m, nullptr);
}

void RWDRelayMessagingController::sendDialCallFailedForUniqueProxyIdentifier(const std::string& id) {
    RWDLog(kCategory, 2, "(LKSMessaging Host->Client) sendDialCallFailedForUniqueProxyIdentifier: {}", id);
    auto m = M::withType(RWDRelayDialCall, id);
    m->setDisconnectedReason(14);
    sendThroughSessionThenPaired(m, id, Invitation::CancelOrDecline);
}

void RWDRelayMessagingController::sendPushCallsMessageToClient() {
    RWDLog(kCategory, 2, "(LKSMessaging Host->Client) sendPushCallsMessageToClient");
    // The message is built from the call list before the host delegate starts pushing, so it names
    // the calls as they were before that step. If the host delegate is gone, the message is still
    // sent.
    sendEveryCallToPairedDevice(RWDRelayPushHostedCalls);
    if (auto h = host_.lock()) h->pushHostedCalls();
}

void RWDRelayMessagingController::sendUpdateCallCapabilitiesMessageToClient() {
    auto m = M::withType(RWDRelayUpdateCallCapabilitiesState);
    m->setCallCapabilitiesState(RWDCallCapabilities::sharedInstance()->state());
    pairedDeviceMessenger_->sendMessage(m, nullptr);
}

void RWDRelayMessagingController::sendNeedsManualInCallSoundsChangeMessageToClientForCall(const RWDCallPtr& call) {
    sendCallMessage(kToClient, "sendNeedsManualInCallSoundsChangeMessageToClientForCall",
                    RWDRelayNeedsManualInCallSoundsChange, call, Invitation::Leave, [&](RWDMessagingRelayMessage& m) {
                        m.setNeedsManualInCallSounds(call->needsManualInCallSounds());
                        m.setSoundRegion(call->soundRegion());
                    });
}

void RWDRelayMessagingController::sendInvitationSentMessageToClientForCall(const RWDCallPtr& call) {
    sendCallMessage(kToClient, "sendInvitationSentMessageToClientForCall", RWDRelayInvitationSent, call,
                    Invitation::Leave);
}

// ---- client to host -----------------------------------------------------------------------------

void RWDRelayMessagingController::sendDialCallMessageToHostForCall(const RWDCallPtr& call,
                                                                   RWDMessengerCompletion completion) {
    // Chooses the dialing device anew for each call, builds the request and starts a session with
    // that device if necessary. Having no device is not treated as an error here: the request is
    // still handed to the session messenger, because an existing session can carry it. The outcome
    // reaches the caller through the completion.
    RWDLog(kCategory, 2, "(LKSMessaging Client->Host) sendDialCallMessageToHostForCall: {}", describe(call));
    updateDialingLKSDevice();
    if (!dialingLKSDevice_)
        RWDLog(kCategory, 2,
               "No dialing LKS device found. If we aren't already in a session, this dial call attempt will fail.");
    auto m = M::withType(RWDRelayDialCall, call->uniqueProxyIdentifier());
    m->setDestinationID(call->destinationID());
    m->setSourceIdentifier(call->sourceIdentifier());
    m->setService(call->service());
    // The relay flag is the inverse of the endpoint: if the audio is to live on another device,
    // this one can't take the relayed media. A call with its endpoint here sends false.
    m->setCannotRelayAudioOrVideo(!call->isEndpointOnCurrentDevice());
    m->setVoicemail(call->isVoicemail());
    m->setEmergencyCall(call->isEmergencyCall());
    // The dial request may be null, so it is tested before its field is read. An empty identifier
    // is left out of the message rather than sent as a blank value.
    if (call->dialRequest() && !call->dialRequest()->addressBookInternalUUID.empty())
        m->setAddressBookInternalUUID(call->dialRequest()->addressBookInternalUUID);
    // The optional is tested before it is dereferenced, as no device may have been found above.
    // The payload goes only into requests for a paired device.
    if (dialingLKSDevice_ && RWDDeviceIsPairedDevice(*dialingLKSDevice_)) {
        RWDLog(kCategory, 2, "Adding dummy payload to dial call invite message");
        m->addDummyPayload();
    }
    // The invitation is tied to the identifier of this one call, and the timeout comes from its
    // service. The host works out the same kind of timeout from the service in the message, so
    // that field must be set before sending.
    sessionMessenger_->sendMessageAndStartSessionIfNecessaryToDevice(
        m, {call->uniqueProxyIdentifier()}, dialingLKSDevice_,
        int(DWXOutgoingInvitationTimeoutForCallService(call->service())), std::move(completion));
}

void RWDRelayMessagingController::sendAnswerCallMessageToHostForCall(const RWDCallPtr& call) {
    RWDLog(kCategory, 2, "(LKSMessaging Client->Host) sendAnswerCallMessageToHostForCall: {}", describe(call));
    auto m = M::withType(RWDRelayAnswerCall, call->uniqueProxyIdentifier());
    m->setSourceIdentifier(call->sourceIdentifier());
    m->setWantsHoldMusic(call->wantsHoldMusic());
    // One property of the call fills both fields. If this device can't relay the media, the host
    // is told so and also told to expect the endpoint on the device that sent the answer.
    m->setCannotRelayAudioOrVideo(call->cannotRelayAudioOrVideo());
    m->setExpectedEndpointOnMessagingDevice(call->cannotRelayAudioOrVideo());
    // Answering and accepting the invitation are separate matters. With the endpoint on this
    // device the session is needed for the media, so the invitation is accepted. With the endpoint
    // elsewhere the answer still reaches the host, but the invitation is declined because no
    // session is wanted here.
    if (call->isEndpointOnCurrentDevice()) {
        auto waiting = sessionMessenger_->deviceWithWaitingSession();
        // Looks at the waiting session, since the invitation has not been accepted yet and there
        // may be no active one to ask about.
        if (waiting && RWDDeviceIsPairedDevice(*waiting)) {
            RWDLog(kCategory, 2, "Adding dummy payload to answer call accept message");
            m->addDummyPayload();
        }
        sessionMessenger_->sendMessageAndAcceptInvitationIfNecessary(m, call->uniqueProxyIdentifier());
    } else {
        sessionMessenger_->sendMessageAndCancelOrDeclineInvitationIfNecessary(m, call->uniqueProxyIdentifier());
    }
}

void RWDRelayMessagingController::sendPlayDTMFToneForKeyMessageToHostForCall(const RWDCallPtr& call, uint8_t key) {
    auto m = M::withType(RWDRelayPlayDTMFToneForKey, call->uniqueProxyIdentifier());
    m->setDTMFKey(key);
    // Sent through the session only, without a paired copy, so a key press is not delivered by two
    // routes.
    sessionMessenger_->sendMessage(m, nullptr);
}

void RWDRelayMessagingController::sendDisconnectCallMessageToHostForCall(const RWDCallPtr& call) {
    // Hanging up also cancels or declines a pending invitation, so this one message serves both
    // for ending a running call and for turning down one that is still ringing.
    sendCallMessage(kToHost, "sendDisconnectCallMessageToHostForCall", RWDRelayDisconnectCall, call,
                    Invitation::CancelOrDecline,
                    [&](RWDMessagingRelayMessage& m) { m.setDisconnectedReason(call->disconnectedReason()); });
}

void RWDRelayMessagingController::sendHoldCallMessageToHostForCall(const RWDCallPtr& call) {
    sendCallMessage(kToHost, "sendHoldCallMessageToHostForCall", RWDRelayHoldCall, call, Invitation::Leave);
}

void RWDRelayMessagingController::sendUnholdCallMessageToHostForCall(const RWDCallPtr& call) {
    sendCallMessage(kToHost, "sendUnholdCallMessageToHostForCall", RWDRelayUnholdCall, call, Invitation::Leave);
}

void RWDRelayMessagingController::sendConferenceCallMessageToHostForCall(const RWDCallPtr& call) {
    sendCallMessage(kToHost, "sendConferenceCallMessageToHostForCall", RWDRelayConferenceCall, call, Invitation::Leave);
}

void RWDRelayMessagingController::sendUnconferenceCallMessageToHostForCall(const RWDCallPtr& call) {
    sendCallMessage(kToHost, "sendUnconferenceCallMessageToHostForCall", RWDRelayUnconferenceCall, call,
                    Invitation::Leave);
}

void RWDRelayMessagingController::sendSwapCallsMessageToHost() {
    RWDLog(kCategory, 2, "(LKSMessaging Client->Host) sendSwapCallsMessageToHost");
    // Swapping concerns the calls as a whole, so the message carries no call identifier, and the
    // empty string is not used because the invitation is left alone.
    sendThroughSessionThenPaired(M::withType(RWDRelaySwapCalls), std::string(), Invitation::Leave);
}

void RWDRelayMessagingController::sendEndActiveAndAnswerCallMessageToHostForCall(const RWDCallPtr& call) {
    // The waiting call is being answered, so its invitation is accepted along with the message.
    // The identifier is that of the call to answer, not of the active call that ends.
    sendCallMessage(kToHost, "sendEndActiveAndAnswerCallMessageToHostForCall", RWDRelayEndActiveAndAnswer, call,
                    Invitation::Accept);
}

void RWDRelayMessagingController::sendEndHeldAndAnswerCallMessageToHostForCall(const RWDCallPtr& call) {
    sendCallMessage(kToHost, "sendEndHeldAndAnswerCallMessageToHostForCall", RWDRelayEndHeldAndAnswer, call,
                    Invitation::Accept);
}

void RWDRelayMessagingController::sendDisconnectCurrentCallAndActivateHeldMessageToHostForDisconnectedCall(
    const RWDCallPtr& call) {
    // The identifier belongs to the call being disconnected, and its pending invitation is
    // withdrawn too. Which held call becomes active is not part of the message; the host has to
    // work that out.
    RWDLog(kCategory, 2, "(LKSMessaging Client->Host) sendDisconnectCurrentCallAndActivateHeldToHost");
    sendThroughSessionThenPaired(M::withType(RWDRelayDisconnectCurrentCallAndActivateHeld, call->uniqueProxyIdentifier()),
                                 call->uniqueProxyIdentifier(), Invitation::CancelOrDecline);
}

void RWDRelayMessagingController::sendDisconnectAllCallsMessageToHostForDisconnectedCall(const RWDCallPtr& call) {
    RWDLog(kCategory, 2, "(LKSMessaging Client->Host) sendDisconnectAllCallsToHost");
    sendThroughSessionThenPaired(M::withType(RWDRelayDisconnectAllCalls, call->uniqueProxyIdentifier()),
                                 call->uniqueProxyIdentifier(), Invitation::CancelOrDecline);
}

void RWDRelayMessagingController::sendSendHardPauseDigitsMessageToHost() {
    RWDLog(kCategory, 2, "(LKSMessaging Client->Host) sendSendHardPauseDigitsMessageToHost");
    sessionMessenger_->sendMessage(M::withType(RWDRelaySendHardPauseDigits), nullptr);
}

void RWDRelayMessagingController::sendRequestCallStateMessageToHost() {
    RWDLog(kCategory, 2, "(LKSMessaging Client->Host) sendRequestCallStateMessageToHost");
    // The client delegate is notified before the request leaves, so it can prepare for the answer.
    // In the opposite order a quick reply could arrive before the delegate knew that a request was
    // made.
    if (auto c = client_.lock()) c->callStateRequestedFromHost();
    pairedDeviceMessenger_->sendMessageWithTimeout(M::withType(RWDRelayRequestCallState), 300, nullptr);
}

void RWDRelayMessagingController::sendPullCallsMessageToHost() {
    RWDLog(kCategory, 2, "(LKSMessaging Client->Host) sendPullCallsMessageToHost");
    // Mirrors the push on the host side: first a message listing the calls known here, then the
    // local delegate begins its part. On the receiving end the first listed call identifies the
    // session invitation to accept.
    sendEveryCallToPairedDevice(RWDRelayPullHostedCalls);
    if (auto c = client_.lock()) c->pullRemotelyHostedCalls();
}

void RWDRelayMessagingController::sendPushRelayingCallsMessageToHostForSourceIdentifier(const std::string& source) {
    RWDLog(kCategory, 2, "(LKSMessaging Client->Host) sendPushRelayingCallsMessageToHostForSourceIdentifier: {}", source);
    auto m = M::withType(RWDRelayPushRelayingCalls);
    m->setSourceIdentifier(source);
    sessionMessenger_->sendMessage(m, nullptr);
}

void RWDRelayMessagingController::sendSuppressRingtoneMessageForCall(const RWDCallPtr& call) {
    // The one kind of message that either side may send, which is why incoming ones go to the
    // common delegate instead of to the host or the client.
    RWDLog(kCategory, 2, "(LKSMessaging Client<->Host) sendSuppressRingtoneMessageForCall");
    auto m = M::withType(RWDRelaySuppressRingtone, call->uniqueProxyIdentifier());
    sessionMessenger_->sendMessageCustomized(m, call->uniqueProxyIdentifier(), nullptr, false, nullptr);
}

// ---- reception ----------------------------------------------------------------------------------

void RWDRelayMessagingController::messengerHandledMessageFromDevice(RWDLKSMessenger&, const RWDMsg& message,
                                                                    const RWDOptionalDevice& device) {
    // Entry point for messages from both messengers and from the fake message handler. A device
    // that can't receive relayed calls is turned away before anything is reported or routed. For
    // the rest, the report comes before routing, so message types that no case handles still show
    // up in it.
    if (!message) return;
    if (!RWDDeviceCanReceiveRelayedCalls(device)) {
        // Only a dial request gets a reply, because its sender is waiting for an outcome; the
        // reply also declines the invitation. Other messages from such a device are logged and
        // dropped without an answer.
        if (shouldDeclineSessionInviteWithMessageWhenRelayIsDisabled(*message)) {
            RWDLog(kCategory, 3,
                   "Messaging device can't receive relayed calls and we were told to decline the session invite. "
                   "Declining incoming {} message: {}",
                   message->typeString(), message->description());
            auto reply = M::withType(RWDRelayDeviceUnavailable);
            reply->setDisconnectedReason(12);
            sessionMessenger_->sendMessageAndCancelOrDeclineInvitationIfNecessary(
                reply, message->uniqueProxyIdentifier().value_or(""));
        } else {
            RWDLog(kCategory, 3,
                   "Messaging device can't receive relayed calls and we were told not to decline the session invite. "
                   "Ignoring incoming {} message: {}",
                   message->typeString(), message->description());
        }
        return;
    }
    RWDLog(kCategory, 2, "Handle incoming {} message: {}", message->typeString(), message->description());
    // Compared once here and passed on, so the report and the delegates agree on whether the
    // message came from the paired device even if pairing changes during handling.
    bool fromPaired = RWDDevicesAreEqual(device, manager_->pairedDevice());
    RWDRelayMessageReport report;
    report.protocolVersion = message->protocolVersion();
    report.type = message->type();
    report.typeString = message->typeString();
    report.service = message->service();
    report.uniqueProxyIdentifier = message->uniqueProxyIdentifier().value_or("");
    report.messageSendTime = message->hasMessageSendTime() ? message->messageSendTime() : 0;
    RWDReportingController::sharedInstance()->reportRelayMessageReceived(report, fromPaired);
    route(message, fromPaired);
}

// Each type belongs to one role: requests go to the host delegate, state updates to the client
// delegate. The weak references are locked once at the top, which keeps the delegates alive for
// the whole dispatch. If the matching delegate is gone, the message is dropped without a reply.
void RWDRelayMessagingController::route(const RWDMsg& m, bool fromPaired) {
    auto host = host_.lock();
    auto client = client_.lock();
    auto common = common_.lock();
    // Push and pull messages keep their identifiers inside the call list, not in the message
    // itself. An empty list, or a first call without an identifier, gives an empty string.
    auto firstCallIdentifier = [&] {
        auto c = m->protoCallAtIndex(0);
        return c && c->uniqueProxyIdentifier() ? *c->uniqueProxyIdentifier() : std::string();
    };
    switch (m->type()) {
        case RWDRelayIncomingCall: if (client) client->handleIncomingCallMessageFromHost(m); break;
        case RWDRelayDialCall:
            if (host) {
                // The host may report the outcome later, so the callback keeps a weak reference to
                // this object and a copy of the identifier instead of relying on the arguments of
                // this call. Success accepts the pending invitation; failure declines it with a
                // pull-relaying-calls message, so the client isn't left waiting for the invitation
                // to expire.
                std::weak_ptr<RWDRelayMessagingController> weak = weak_from_this();
                std::string id = m->uniqueProxyIdentifier().value_or("");
                host->handleDialCallMessageFromClient(m, fromPaired, [weak, id](bool ok) {
                    auto self = weak.lock();
                    if (!self) return;
                    if (ok) self->sessionMessenger_->acceptInvitationForIdentifier(id);
                    else
                        self->sessionMessenger_->sendMessageAndCancelOrDeclineInvitationIfNecessary(
                            M::withType(RWDRelayPullRelayingCalls), id);
                });
            }
            break;
        case RWDRelayCallDialed: if (client) client->handleCallDialedMessageFromHost(m, fromPaired); break;
        case RWDRelayAnswerCall: if (host) host->handleAnswerCallMessageFromClient(m, fromPaired); break;
        case RWDRelayCallAnsweredElsewhere: if (client) client->handleCallAnsweredElsewhereMessageFromHost(m, fromPaired); break;
        case RWDRelayCallDisconnected: if (client) client->handleCallDisconnectedMessageFromHost(m); break;
        case RWDRelayPlayDTMFToneForKey: if (host) host->handlePlayDTMFToneForKeyMessageFromClient(m); break;
        case RWDRelayCallConnected: if (client) client->handleCallConnectedMessageFromHost(m); break;
        case RWDRelayDisconnectCall: if (host) host->handleDisconnectCallMessageFromClient(m); break;
        case RWDRelayPullRelayingCalls: if (client) client->handlePullRelayingCallsMessageFromHost(m, fromPaired); break;
        case RWDRelayHoldCall: if (host) host->handleHoldCallMessageFromClient(m); break;
        case RWDRelayUnholdCall: if (host) host->handleUnholdCallMessageFromClient(m); break;
        case RWDRelayConferenceCall: if (host) host->handleConferenceCallMessageFromClient(m); break;
        case RWDRelayUnconferenceCall: if (host) host->handleUnconferenceCallMessageFromClient(m); break;
        case RWDRelayResetWantsHoldMusic: if (client) client->handleResetWantsHoldMusicFromHost(m); break;
        case RWDRelaySwapCalls: if (host) host->handleSwapCallsMessageFromClient(m); break;
        case RWDRelayUpdateCallModelState: if (client) client->handleUpdateCallModelStateMessageFromHost(m); break;
        case RWDRelayDeviceUnavailable: if (client) client->handleDeviceUnavailableMessageFromHost(m); break;
        case RWDRelayEndActiveAndAnswer: if (host) host->handleEndActiveAndAnswerMessageFromClient(m); break;
        case RWDRelayEndHeldAndAnswer: if (host) host->handleEndHeldAndAnswerMessageFromClient(m); break;
        case RWDRelayDisconnectCurrentCallAndActivateHeld:
            if (host) host->handleDisconnectCurrentCallAndActivateHeldMessageFromClient(m);
            break;
        case RWDRelayDisconnectAllCalls: if (host) host->handleDisconnectAllCallsMessageFromClient(m); break;
        case RWDRelayResetState: if (client) client->handleResetStateMessageFromHost(m); break;
        case RWDRelayHardPauseDigitsAvailability: if (client) client->handleHardPauseDigitsAvailabilityMessageFromHost(m); break;
        case RWDRelaySendHardPauseDigits: if (host) host->handleSendHardPauseDigitsMessageFromClient(m); break;
        case RWDRelayUpdateRemoteCallState: if (client) client->handleUpdateRemoteCallStateMessageFromHost(m); break;
        case RWDRelaySuppressRingtone: if (common) common->handleSuppressRingtoneMessage(m); break;
        case RWDRelayRequestCallState: if (host) host->handleRequestCallStateMessageFromClient(m); break;
        case RWDRelayCallStartedConnecting: if (client) client->handleCallStartedConnectingMessageFromHost(m); break;
        case RWDRelayPushHostedCalls:
            // The invitation is accepted before the delegate runs and even if there is no
            // delegate, so the session can begin forming while the calls are being handed over.
            // The invitation covers all listed calls, and the first identifier is enough to name
            // it.
            sessionMessenger_->acceptInvitationForIdentifier(firstCallIdentifier());
            if (client) client->handlePushHostedCallsMessageFromHost(m);
            break;
        case RWDRelayPullHostedCalls:
            sessionMessenger_->acceptInvitationForIdentifier(firstCallIdentifier());
            if (host) host->handlePullHostedCallsMessageFromClient(m);
            break;
        case RWDRelayPushRelayingCalls: if (host) host->handlePushRelayingCallsMessageFromClient(m); break;
        case RWDRelayUpdateCallCapabilitiesState: if (client) client->handleUpdateCallCapabilitiesMessageFromHost(m); break;
        case RWDRelayNeedsManualInCallSoundsChange:
            if (client) client->handleNeedsManualInCallSoundsChangeMessageFromHost(m);
            break;
        case RWDRelayInvitationSent: if (client) client->handleInvitationSentMessageFromHost(m); break;
        default: break;  // NoAction and unknown kinds: reported, not routed
    }
}

// Keeps the order of the identifiers but skips those with no known call, or whose call is not an
// RWDCall. Three identifiers with one unknown give two calls, so the result can't be matched to
// the input by index. It may be empty, and the delegate is still told about the connection.
std::vector<RWDCallPtr> RWDRelayMessagingController::callsWithUniqueProxyIdentifiers(const std::vector<std::string>& ids) const {
    std::vector<RWDCallPtr> out;
    for (const auto& id : ids)
        if (auto c = std::dynamic_pointer_cast<RWDCall>(DWXCallCenter::sharedInstance()->callWithUniqueProxyIdentifier(id)))
            out.push_back(c);
    return out;
}

void RWDRelayMessagingController::messengerConnectionEnded(RWDLKSMessenger&, const std::vector<std::string>& ids, bool s) {
    if (auto d = delegate_.lock()) d->messagingConnectionEndedForCalls(callsWithUniqueProxyIdentifiers(ids), s);
}
void RWDRelayMessagingController::messengerConnectionFailed(RWDLKSMessenger&, const std::vector<std::string>& ids, bool s) {
    if (auto d = delegate_.lock()) d->messagingConnectionFailedForCalls(callsWithUniqueProxyIdentifiers(ids), s);
}
void RWDRelayMessagingController::messengerConnectionCouldNotEstablishLink(RWDLKSMessenger&,
                                                                           const std::vector<std::string>& ids, bool s) {
    if (auto d = delegate_.lock())
        d->messagingConnectionCouldNotEstablishLinkForCalls(callsWithUniqueProxyIdentifiers(ids), s);
}

// Returns true when an invitation should be passed over without an answer. Only pull requests and
// incoming calls are examined; other types are never ignored here.
bool RWDRelayMessagingController::shouldIgnoreSessionInviteWithMessage(const RWDMessagingRelayMessage& m) {
    auto center = DWXCallCenter::sharedInstance();
    if (m.type() == RWDRelayPullHostedCalls) {
        // A pull asks this device to hand over its calls, so one call with its endpoint here is
        // enough to accept. With no such call there is nothing to move, and the invitation is
        // ignored.
        for (const auto& c : center->allCalls())
            if (c->isEndpointOnCurrentDevice()) return false;
        RWDLog(kCategory, 3,
               "Setting should ignore session to YES because no calls exist with an endpoint on the current device: {}",
               allCallsDescription());
        return true;
    }
    if (m.type() == RWDRelayIncomingCall) {
        // The tests run from the caller outwards: first whether the call filter admits this caller
        // for the service, then whether a call is being sent from here, then whether this device
        // can take calls without the relay. The first one that applies decides, and the log names
        // it.
        if (!DWXICFInterfaceAllowCallForDestinationID(m.destinationID().value_or(""), m.service(), true)) {
            RWDLog(kCategory, 3,
                   "Setting should ignore session to YES because DWXICFInterface allowCall = NO for destinationID {} and "
                   "service {}",
                   m.destinationID().value_or("(null)"), m.service());
            return true;
        }
        if (auto c = center->callWithStatus(DWXCallStatusSending)) {
            RWDLog(kCategory, 3, "Setting should ignore session to YES because a call exists with sending status: {}",
                   c->description());
            return true;
        }
        // A stored predicate, when set, replaces the built-in check completely rather than being
        // combined with it.
        if (canUseDrumvelOverRelay_ ? canUseDrumvelOverRelay_() : canUseDrumvelOverRelayForIncomingAndOutgoingCalls()) {
            RWDLog(kCategory, 3,
                   "Setting should ignore session to YES because canUseDrumvelOverRelayForIncomingAndOutgoingCalls is YES");
            return true;
        }
    }
    return false;
}

bool RWDRelayMessagingController::shouldDeclineSecondSessionInviteWithMessage(const RWDMessagingRelayMessage& m) {
    // Of the message types, only a dial request is refused outright when another session exists,
    // as its sender needs to learn that the call won't go through.
    return m.type() == RWDRelayDialCall;
}

bool RWDRelayMessagingController::shouldDeclineSessionInviteWithMessageWhenRelayIsDisabled(const RWDMessagingRelayMessage& m) {
    return m.type() == RWDRelayDialCall;
}

// Dial requests use the outgoing timeout and incoming calls the incoming one, as seen from the
// side that placed or received the call. These are the same functions the senders use, so both
// ends agree for a given service. Other types, such as push and pull, get 30.
int RWDRelayMessagingController::timeoutForInvitationWithMessage(const RWDMessagingRelayMessage& m) {
    if (m.type() == RWDRelayDialCall) return int(DWXOutgoingInvitationTimeoutForCallService(m.service()));
    if (m.type() == RWDRelayIncomingCall) return int(DWXIncomingInvitationTimeoutForCallService(m.service()));
    return 30;
}

// Push and pull messages can cover several calls, so their identifiers come from the call list;
// calls without one are skipped. Three calls with one lacking an identifier give two entries.
// Other messages give their own identifier, or an empty list if they have none.
std::vector<std::string> RWDRelayMessagingController::identifiersForSessionInvitationWithMessage(
    const RWDMessagingRelayMessage& m) {
    std::vector<std::string> out;
    if (m.type() == RWDRelayPushHostedCalls || m.type() == RWDRelayPullHostedCalls) {
        for (size_t i = 0; i < m.protoCallsCount(); ++i)
            if (auto c = m.protoCallAtIndex(i); c && c->uniqueProxyIdentifier()) out.push_back(*c->uniqueProxyIdentifier());
        return out;
    }
    if (m.uniqueProxyIdentifier()) out.push_back(*m.uniqueProxyIdentifier());
    return out;
}

// ---- test aids ----------------------------------------------------------------------------------

namespace {
// Holds the three preferences that describe a fake message. The defaults stay in place for absent
// values: type 0 selects no messenger.
struct FakeMessage {
    int64_t messengerType = 0;
    std::string deviceID;
    Value payload;
};

FakeMessage readFake() {
    kestros::prefs::appSynchronize(DWXBundleIdentifierDialwickFramework);
    FakeMessage f;
    auto d = DWXBundleIdentifierDialwickFramework;
    // The number is converted without a type check, while the two values below are kept only if
    // they are a string and a dictionary. A value of the wrong type there is treated like a
    // missing one.
    if (auto v = kestros::prefs::copyAppValue("fakeMessageMessengerType", d)) f.messengerType = v->asInt64();
    if (auto v = kestros::prefs::copyAppValue("fakeMessageDeviceID", d); v && v->isString()) f.deviceID = v->stringValue();
    if (auto v = kestros::prefs::copyAppValue("fakeMessagePayload", d); v && v->isDictionary()) f.payload = *v;
    return f;
}
}  // namespace

void RWDRelayMessagingController::handleFakeIncomingMessageNotification() {
    RWDLog(kCategory, 2, "Handling RWDFakeIncomingMessageNotification");
    // Counted before the test mode check, so the counter includes notifications that are then
    // ignored.
    ++fakeMessages_;
    if (!RWDRelayTestModeEnabled()) {
        RWDLog(kCategory, 3, "Ignoring fake incoming message: relay test mode is off");
        return;
    }
    auto f = readFake();
    auto* messenger = messengerForType(f.messengerType);
    auto device = manager_->deviceWithUniqueID(f.deviceID);
    auto message = M::withDictionary(f.payload);
    RWDLog(kCategory, 3, "Faking incoming message {} with device {} from messenger {}", message->description(),
           RWDDeviceDescription(device), messenger ? messenger->name() : "(null)");
    // Stands in when the stored type names no messenger, because the handler takes a reference and
    // can't be given null. The handler doesn't keep the reference, so a local object is enough.
    // From here on the message takes the same path as a real one, including the device check, the
    // report and the invitation handling.
    RWDLKSMessenger none;
    messengerHandledMessageFromDevice(messenger ? *messenger : none, message, device);
}

void RWDRelayMessagingController::handleFakeOutgoingMessageNotification() {
    RWDLog(kCategory, 2, "Handling RWDFakeOutgoingMessageNotification");
    ++fakeMessages_;
    if (!RWDRelayTestModeEnabled()) {
        RWDLog(kCategory, 3, "Ignoring fake outgoing message: relay test mode is off");
        return;
    }
    auto f = readFake();
    auto* messenger = messengerForType(f.messengerType);
    auto device = manager_->deviceWithUniqueID(f.deviceID);
    auto message = M::withDictionary(f.payload);
    // Unlike the incoming case, an unknown device stops the send. The device found is used only
    // for this check and the log; the message itself goes to whatever recipient the chosen
    // messenger addresses.
    if (!device) {
        RWDLog(kCategory, 3, "No device found with uniqueID={}. Cannot fake outgoing message {}.", f.deviceID,
               message->description());
        return;
    }
    RWDLog(kCategory, 3, "Faking outgoing message {} with device {} through messenger {}", message->description(),
           RWDDeviceDescription(device), messenger ? messenger->name() : "(null)");
    // With an unknown messenger type the line above logs "(null)" and nothing is sent.
    if (messenger) messenger->sendMessage(message, nullptr);
}

std::string RWDRelayMessagingController::debugDescription() const {
    // Shows the device chosen for the latest dial attempt, which is empty until the first outgoing
    // call and after a search without a match.
    return fmt::format("<RWDRelayMessagingController {}>\n    dialingLKSDevice: {}\n", static_cast<const void*>(this),
                       RWDDeviceDescription(dialingLKSDevice_));
}

