/*
 * Relays calls between a host device, which has the real call, and a client device that shows it.
 * On the host, client messages become actions on local calls, and a conference is started on the
 * relay socket when the audio is to play on the client. On the client, host messages create,
 * update or end relay calls, and the delegate at the end sends the user's actions on those calls
 * back to the host. The two sides match calls by uniqueProxyIdentifier. Work that needs a socket
 * or a conference finishes later in callbacks, so a call's endpoint flag may change between
 * request and result, and the stop handlers read that flag to decide whether the call ends.
 */
#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayControllers.h"

#include <utility>

#include <fmt/format.h>

#include "kestros/dispatch/Queue.h"
#include "kestros/dwx/DWXCallCapabilities.h"
#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/time/Clock.h"
#include "ringwardd/DWXRingwardDaemon/RWDAVConferenceInterface.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallCapabilities.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallController.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallStateController.h"
#include "ringwardd/DWXRingwardDaemon/RWDRouteManager.h"
#include "ringwardd/DWXRingwardDaemon/RWDTelephonyCallDataSource.h"

using kestros::plist::Value;

namespace {
constexpr const char* kHost = "RelayHostController";
constexpr const char* kClient = "RelayClientController";
constexpr const char* kCommon = "RelayCommonController";
constexpr const char* kDelegate = "RelayCallDelegate";

// Turns the model state of a host message into the dictionary that
// updateCallModelStateAndUpdateObservers is given. The keys are plain strings, so the compiler
// will not notice a field that is left out or misspelt; a new field of DWXCallModelState reaches
// the observers once it is added here by hand.
Value modelStateValue(const DWXCallModelState& s) {
    return kestros::plist::Dictionary()
        .set("ambiguityState", s.ambiguityState)
        .set("swappable", s.swappable)
        .set("mergeable", s.mergeable)
        .set("holdAllowed", s.holdAllowed)
        .set("addCallAllowed", s.addCallAllowed)
        .set("takingCallsPrivateAllowed", s.takingCallsPrivateAllowed)
        .set("hardPauseAvailable", s.hardPauseAvailable)
        .set("endAndAnswerAllowed", s.endAndAnswerAllowed)
        .set("holdAndAnswerAllowed", s.holdAndAnswerAllowed)
        .set("sendToVoicemailAllowed", s.sendToVoicemailAllowed)
        .freeze();
}

// The platform's in-call service application and the internet-calling service's in-call UI.
constexpr const char* DWXBundleIdentifierInCallServiceApplication = "com.quillon.InCallService";
// Opened when a client gives the calls back without naming an audio route, see
// handlePushRelayingCallsMessageFromClient.
constexpr const char* kRWDVisoralShowInCallUIURL = "visoral://show-in-call-ui";
// The exception code of stackshots taken for late incoming-call messages.
constexpr int kIncomingCallStackshotCode = 0x8CF;

// Set by tests; otherwise the platform's writer, found on first use and kept.
std::optional<std::function<void(const std::string&, int)>>& stackshotWriterOverride() {
    // Allocated once and not freed, so the object outlives the destructors of other statics and
    // can still be read while the process exits.
    static auto* w = new std::optional<std::function<void(const std::string&, int)>>();
    return *w;
}

// The override is looked at on each call, so a test can set or clear it at any time. The reference
// may point into the override itself, so use it at once and do not keep it: a later set or reset
// would leave it pointing at a replaced or destroyed function.
const std::function<void(const std::string&, int)>& stackshotWriter() {
    if (stackshotWriterOverride()) return *stackshotWriterOverride();
    // The crash-report support takes the reason; the exception code stays in this process's log.
    static const auto* platform = new std::function<void(const std::string&, int)>(
        [](const std::string& reason, int) { kestros::metrics::requestStackshot(reason); });
    return *platform;
}

// The optional separates "no override" from an override whose functions are empty, so a test can
// also stand in for a platform that offers nothing.
std::optional<RWDRelayHostController::Platform>& hostPlatformOverride() {
    static auto* p = new std::optional<RWDRelayHostController::Platform>();
    return *p;
}

// The shell services' launch function and the URL opener are not part of this platform: found
// once, on first use, as absent, so the host goes on without them.
const RWDRelayHostController::Platform& hostPlatform() {
    // An override wins even when its functions are empty. Since either function may be absent,
    // callers test launchApplication and openURL before calling them.
    if (hostPlatformOverride()) return *hostPlatformOverride();
    static const auto* found = new RWDRelayHostController::Platform();
    return *found;
}
}  // namespace

// ---- base ---------------------------------------------------------------------------------------

std::shared_ptr<RWDRelayMessagingController> RWDRelayController::relayMessagingController() const {
    // Null when there is no call state controller. Callers check the result before they send, and
    // a null result drops the message.
    return callStateController_ ? callStateController_->relayMessagingController() : nullptr;
}

// Same null rule as relayMessagingController().
std::shared_ptr<RWDCallController> RWDRelayController::callController() const {
    return callStateController_ ? callStateController_->callController() : nullptr;
}

// Used for log lines. The separator is added once there is text before it: two calls A and B give
// "(A, B)", and no calls give "()".
std::string RWDRelayController::allCallsDescription() const {
    std::string out;
    for (const auto& c : DWXCallCenter::sharedInstance()->allCalls()) out += (out.empty() ? "" : ", ") + c->description();
    return "(" + out + ")";
}

// Looks in the call center first and then in the call controller, so a call known to just one of
// them is still found. A call center entry that is not an RWDCall becomes null in the cast, and
// the second search is then tried. A missing identifier skips both searches. Failure is logged
// here, so callers return without logging again; the method argument serves that log line alone.
RWDCallPtr RWDRelayController::callWithUniqueProxyIdentifier(const char* method,
                                                              const std::optional<std::string>& id) const {
    RWDCallPtr call;
    if (id) call = std::dynamic_pointer_cast<RWDCall>(DWXCallCenter::sharedInstance()->callWithUniqueProxyIdentifier(*id));
    if (!call && id)
        if (auto cc = callController()) call = cc->callWithUniqueProxyIdentifier(*id);
    if (!call)
        RWDLog(logCategory(), 3, "{}: Could not find call with uniqueProxyIdentifier {}. All current calls: {}", method,
               id.value_or("(null)"), allCallsDescription());
    return call;
}

// The narrow lookup for the client side: it asks the call controller for relay calls and does not
// consult the call center. A result of another type is turned to null by the cast and logged as
// not found.
RWDRelayCallPtr RWDRelayController::relayCallWithUniqueProxyIdentifier(const char* method,
                                                                       const std::optional<std::string>& id) const {
    RWDRelayCallPtr call;
    if (id)
        if (auto cc = callController()) call = std::dynamic_pointer_cast<RWDRelayCall>(cc->relayCallWithUniqueProxyIdentifier(*id));
    if (!call)
        RWDLog(logCategory(), 3, "{}: Could not find call with uniqueProxyIdentifier {}. All current calls: {}", method,
               id.value_or("(null)"), allCallsDescription());
    return call;
}

// ---- common -------------------------------------------------------------------------------------

void RWDRelayCommonController::handleSuppressRingtoneMessage(const RWDMsg& m) {
    // Uses the wide lookup rather than the relay one, so both a call hosted here and a relay call
    // can be silenced. An unknown identifier ends with the lookup's log line.
    auto call = callWithUniqueProxyIdentifier("-[RWDRelayCommonController handleSuppressRingtoneMessage:]",
                                              m->uniqueProxyIdentifier());
    if (!call) return;
    RWDLog(kCommon, 2, "Suppressing ringtone of call {} on request of the other device", call->description());
    call->setRingtoneSuppressedRemotely(true);
    call->setShouldSuppressRingtone(true);
}

// ---- host ---------------------------------------------------------------------------------------

void RWDRelayHostController::handleDialCallMessageFromClient(const RWDMsg& m, bool fromPaired, RWDDialCompletion completion) {
    // Takes one of three ways: dial here without relay, refuse because this device is busy, or
    // wait for the socket, start a conference and dial after that. The completion gets true on the
    // third way alone, and before the conference is up, so true means that the relayed dial was
    // taken on and not that a call was placed.
    auto request = m->dialRequest();
    // A dial without a destination cannot be placed: refuse it rather than dial nothing.
    if (!request || (request->destinationID.empty() && request->dialType != 2)) {
        // A request of dialType 2 may have an empty destinationID and does not end up here; any
        // other request with an empty one does. The completion may be empty, hence the test before
        // it is called.
        RWDLog(kHost, 3, "Refusing {} message without a destination: {}", m->typeString(), m->description());
        if (completion) completion(false);
        if (auto r = relayMessagingController()) r->sendDialCallFailedForUniqueProxyIdentifier(m->uniqueProxyIdentifier().value_or(""));
        return;
    }
    auto csc = callStateController();
    if (!csc) return;
    // Either condition keeps the audio on this device: the client says it cannot relay, or a
    // preferred route is already in use here. Both are read before the busy check below, so an
    // unrelayed dial goes through even while other calls play here.
    bool preferredRouteActive = RWDRouteManager::sharedInstance()->isAnyPreferredRouteAvailableAndActiveForAnyCall();
    bool cannotRelay = m->cannotRelayAudioOrVideo();
    if (cannotRelay || preferredRouteActive) {
        RWDLog(kHost, 2, "Dialing without relay because cannotRelayAudioOrVideo is set ({}) or a preferred route is active ({})",
               cannotRelay ? 1 : 0, preferredRouteActive ? 1 : 0);
        // Has to be set before performDialCall, which is given the request as it stands at that
        // moment.
        request->endpointOnCurrentDevice = true;
        // The dial is placed first; the client hears that it is not relayed before the result.
        auto call = csc->performDialCall(*request);
        if (completion) completion(false);
        // True when the paired device asked and could have relayed, which leaves a preferred route
        // here as the reason for not relaying. For example, fromPaired with cannotRelay false
        // gives true; with cannotRelay true, or from an unpaired device, it gives false.
        if (call) call->setExpectedEndpointOnPairedClientDevice(fromPaired && !cannotRelay);
        // A call that comes back already disconnected counts as a failed dial just like a null
        // one, and the client gets the same failure message.
        if (call && call->status() != DWXCallStatusDisconnected) {
            csc->updateClientsWithCall(call);
            launchInCallApplicationForOutgoingCallOnHostIfNecessary();
        } else {
            RWDLog(kHost, 4, "Nil call returned when dialing call. Notifying client of failed dial call for {}",
                   m->uniqueProxyIdentifier().value_or("(null)"));
            if (auto r = relayMessagingController()) r->sendDialCallFailedForUniqueProxyIdentifier(m->uniqueProxyIdentifier().value_or(""));
        }
        return;
    }
    // One call with its endpoint here is enough to refuse a relayed dial. Calls whose audio
    // already plays elsewhere do not count.
    for (const auto& c : DWXCallCenter::sharedInstance()->allCalls()) {
        if (c->isEndpointOnCurrentDevice()) {
            RWDLog(kHost, 3, "Received {} message, but we already have some non-relaying calls. Sending device busy message.",
                   m->typeString());
            if (auto r = relayMessagingController())
                r->sendDeviceUnavailableMessageToClientForUniqueProxyIdentifier(m->uniqueProxyIdentifier().value_or(""));
            if (completion) completion(false);
            return;
        }
    }
    auto relay = relayMessagingController();
    if (!relay) return;
    std::weak_ptr<RWDRelayHostController> weak = weak_from_this();
    std::string id = m->uniqueProxyIdentifier().value_or("");
    // The order is socket, conference, dial. No call exists while the socket and the conference
    // are being set up, so a relay that cannot start never causes a call to be placed. The
    // identifier from the message stands in for the call until then: it names the wait, the
    // connection and the later lookup.
    relay->performBlockOnSocketAvailability(
        [weak, m, id, request](bool available, int socket) {
            auto self = weak.lock();
            if (!self) return;
            if (!available) {
                RWDLog(kHost, 3, "Received {} message, but the socket didn't become available", m->typeString());
                return;
            }
            auto connection = std::make_shared<RWDAVConferenceConnection>(id);
            connection->setHost(true);
            // There is no call yet to ask, so this is an estimate from the message's service, or
            // else from the subtype that outgoing calls are expected to have. The start handler
            // replaces it with the real call's isVoIPCall().
            connection->setVoIP(m->service() == 2 || m->service() == 3 ||
                                DWXTelephonyCallModelExpectedOutgoingCallSubType() == 2);
            connection->setOutgoing(true);
            connection->setAudioSourceIdentifier(m->sourceIdentifier().value_or(""));
            connection->setAudioDisabled(true);
            connection->setDidStartHandler([weak, id, request](bool ok, std::optional<std::string> error) {
                auto self = weak.lock();
                if (!self) return;
                // The dial below is the first moment at which a call comes into being, so a
                // conference that failed to start leaves no call behind to disconnect.
                if (!ok) {
                    RWDLog(kHost, 4, "Failed to start conference connection for dialed call uniqueProxyIdentifier {}: {}.", id,
                           error.value_or("(null)"));
                    return;
                }
                auto csc = self->callStateController();
                auto call = csc ? csc->performDialCall(*request) : nullptr;
                if (call && call->status() != DWXCallStatusDisconnected) {
                    self->launchInCallApplicationForOutgoingCallOnHostIfNecessary();
                    // Replaces the estimate made before dialing. Say the message had service 2, so
                    // the connection was set up as VoIP, but the dialed call turns out not to be:
                    // the conference is corrected here.
                    RWDAVConferenceInterface::sharedInstance()->updateConferenceForIdentifier(call->uniqueProxyIdentifier(),
                                                                                            call->isVoIPCall(), false);
                } else {
                    RWDLog(kHost, 4, "Nil call returned when dialing call. Notifying client of failed dial call for {} ", id);
                    if (auto r = self->relayMessagingController()) r->sendDialCallFailedForUniqueProxyIdentifier(id);
                }
            });
            connection->setDidStopHandler([weak, id](bool cleanly, std::optional<std::string> error) {
                auto self = weak.lock();
                if (!self) return;
                // Looked up by identifier instead of captured, because this handler is built
                // before the call is dialed. If the conference stops before there is a call, or
                // after it has gone, there is nothing to end and the stop is just logged.
                auto call = std::dynamic_pointer_cast<RWDCall>(DWXCallCenter::sharedInstance()->callWithUniqueProxyIdentifier(id));
                if (call) {
                    RWDLog(kHost, 2, "Conference connection stopped (cleanly={}) for dialed call {}: {}", cleanly ? 1 : 0,
                           call->description(), error.value_or("(null)"));
                    self->conferenceDidStopForCall(call, cleanly, error);
                } else {
                    RWDLog(kHost, 2, "Conference connection stopped (cleanly={}) for dialed call uniqueProxyIdentifier {}: {}",
                           cleanly ? 1 : 0, id, error.value_or("(null)"));
                }
            });
            RWDAVConferenceInterface::sharedInstance()->startConferenceConnection(connection, socket);
        },
        id);
    if (completion) completion(true);
}

void RWDRelayHostController::handleAnswerCallMessageFromClient(const RWDMsg& m, bool fromPaired) {
    // Answers here at once when no audio has to be relayed. Otherwise it waits for the socket and
    // lets answerHostedCall bring up the conference before the call itself is answered, so the
    // caller is not connected to a silent line.
    auto call = callWithUniqueProxyIdentifier("-[RWDRelayHostController handleAnswerCallMessageFromClient:fromPairedDevice:]",
                                              m->uniqueProxyIdentifier());
    if (!call) return;
    std::string source = m->sourceIdentifier().value_or("");
    if (m->wantsHoldMusic() || m->cannotRelayAudioOrVideo()) {
        RWDLog(kHost, 2, "Answering without relay because wantsHoldMusic is set ({}) or cannotRelayAudioOrVideo is set ({})",
               m->wantsHoldMusic() ? 1 : 0, m->cannotRelayAudioOrVideo() ? 1 : 0);
        // Set before the answer, so that the answering code can already see it. The relayed path
        // below keeps the same order.
        call->setWantsHoldMusic(m->wantsHoldMusic());
        call->answerWithSourceIdentifier(source);
        // A message from an unpaired device gives false whatever it claims about its endpoint.
        call->setExpectedEndpointOnPairedClientDevice(fromPaired ? m->isExpectedEndpointOnMessagingDevice() : false);
        return;
    }
    auto relay = relayMessagingController();
    if (!relay) return;
    std::weak_ptr<RWDRelayHostController> weak = weak_from_this();
    bool holdMusic = m->wantsHoldMusic();
    // The callback holds the call strongly, so it survives the wait and can still be ended if the
    // socket does not come. The socket number passed in is not used, since answerHostedCall asks
    // the messaging controller for the available socket itself.
    relay->performBlockOnSocketAvailability(
        [weak, call, source, holdMusic](bool available, int) {
            auto self = weak.lock();
            if (!self) return;
            if (!available) {
                RWDLog(kHost, 4, "Socket did not become available for answered call {}", call->description());
                // The user has already answered on the client, and without a socket there is no
                // way to carry the audio, so the call is ended instead of being left ringing.
                call->disconnectWithReason(DWXCallDisconnectedReasonRelayEnded);
                return;
            }
            self->answerHostedCall(call, [call, source, holdMusic] {
                // Messages that want hold music returned earlier, so the value here is false. The
                // line clears a wish that was set on the call before, for instance by an earlier
                // message.
                call->setWantsHoldMusic(holdMusic);
                call->answerWithSourceIdentifier(source);
            });
        },
        m->uniqueProxyIdentifier().value_or(""));
}

void RWDRelayHostController::answerHostedCall(const RWDCallPtr& call, std::function<void()> completion) {
    // Starts the conference for a call hosted here and runs the completion, which does the actual
    // answering, once the conference is up. For a call hosted elsewhere, or without a messaging
    // controller, nothing happens and the completion does not run. If the conference fails to
    // start, the call is disconnected in place of the completion.
    if (!call->isHostedOnCurrentDevice()) return;
    auto relay = relayMessagingController();
    if (!relay) return;
    std::weak_ptr<RWDRelayHostController> weak = weak_from_this();
    std::weak_ptr<RWDCall> weakCall = call;
    RWDAVConferenceInterface::sharedInstance()->startConferenceForCall(
        *call, relay->availableSocket(),
        [weakCall, completion](bool ok, std::optional<std::string> error) {
            auto call = weakCall.lock();
            if (!call) return;
            if (ok) {
                // Moved before the completion runs, so that the answering code already finds the
                // endpoint elsewhere.
                call->setEndpointOnCurrentDevice(false);
                if (completion) completion();
                return;
            }
            RWDLog(kHost, 4, "Failed to start conference connection for answered call {}: {}. Disconnecting call with relay failed",
                   call->description(), error.value_or("(null)"));
            call->disconnectWithReason(DWXCallDisconnectedReasonRelayEnded);
        },
        [weak, weakCall](bool cleanly, std::optional<std::string> error) {
            auto self = weak.lock();
            auto call = weakCall.lock();
            if (self && call) self->conferenceDidStopForCall(call, cleanly, error);
        });
}

void RWDRelayHostController::conferenceDidStopForCall(const RWDCallPtr& call, bool cleanly,
                                                      const std::optional<std::string>& error) {
    // Ends a call whose relay conference has stopped, unless the call no longer depends on it. An
    // already disconnected call is the usual case after a hang-up, where the conference is stopped
    // as a consequence, and it must not get a second reason.
    if (call->status() == DWXCallStatusDisconnected) {
        RWDLog(kHost, 2, "Received did stop for call that is already disconnected");
        return;
    }
    // 0 stands for an ordinary end. An error makes the stop a relay failure even when cleanly is
    // true.
    int reason = 0;
    if (error || !cleanly) {
        RWDLog(kHost, 4, "Conference connection failed for call {}: {}. Disconnecting call with relay failed",
               call->description(), error.value_or("(null)"));
        reason = DWXCallDisconnectedReasonRelayEnded;
    }
    // A call hosted here with its endpoint elsewhere was living on the conference, so it ends.
    // After the audio has been pulled back, the call is both hosted and an endpoint here; the two
    // flags are equal, and the call goes on without the conference.
    if (call->isEndpointOnCurrentDevice() != call->isHostedOnCurrentDevice()) {
        call->disconnectWithReason(reason);
    } else {
        RWDLog(kHost, 2,
               "Not disconnecting call because it is hosted and an endpoint here or it is neither hosted nor an endpoint "
               "here: {}",
               call->description());
    }
}

void RWDRelayHostController::handlePlayDTMFToneForKeyMessageFromClient(const RWDMsg& m) {
    // A tone request without its key names no tone: refuse it rather than play key 0.
    if (!m->hasDTMFKey()) {
        RWDLog(kHost, 3, "Refusing {} message without a key: {}", m->typeString(), m->description());
        return;
    }
    if (auto call = callWithUniqueProxyIdentifier("-[RWDRelayHostController handlePlayDTMFToneForKeyMessageFromClient:]",
                                                   m->uniqueProxyIdentifier()))
        call->playDTMFToneForKey(m->DTMFKey());
}

void RWDRelayHostController::handleDisconnectCallMessageFromClient(const RWDMsg& m) {
    auto call = callWithUniqueProxyIdentifier("-[RWDRelayHostController handleDisconnectCallMessageFromClient:]",
                                              m->uniqueProxyIdentifier());
    if (!call) return;
    // The call is ended with the client's own reason before the conference is stopped. In the
    // other order, the stop could reach conferenceDidStopForCall while the call was still live,
    // and the call would be ended with that method's reason instead.
    call->disconnectWithReason(m->disconnectedReason());
    RWDAVConferenceInterface::sharedInstance()->stopConferenceForIdentifier(call->uniqueProxyIdentifier());
}

void RWDRelayHostController::handleHoldCallMessageFromClient(const RWDMsg& m) {
    if (auto c = callWithUniqueProxyIdentifier("-[RWDRelayHostController handleHoldCallMessageFromClient:]", m->uniqueProxyIdentifier()))
        c->setIsOnHold(true);
}

void RWDRelayHostController::handleUnholdCallMessageFromClient(const RWDMsg& m) {
    if (auto c = callWithUniqueProxyIdentifier("-[RWDRelayHostController handleUnholdCallMessageFromClient:]", m->uniqueProxyIdentifier()))
        c->setIsOnHold(false);
}

void RWDRelayHostController::handleConferenceCallMessageFromClient(const RWDMsg& m) {
    if (auto c = callWithUniqueProxyIdentifier("-[RWDRelayHostController handleConferenceCallMessageFromClient:]",
                                               m->uniqueProxyIdentifier()))
        c->joinConference();
}

void RWDRelayHostController::handleUnconferenceCallMessageFromClient(const RWDMsg& m) {
    if (auto c = callWithUniqueProxyIdentifier("-[RWDRelayHostController handleUnconferenceCallMessageFromClient:]",
                                               m->uniqueProxyIdentifier()))
        c->leaveConference();
}

void RWDRelayHostController::handleSwapCallsMessageFromClient(const RWDMsg&) {
    // The message is not read: the swap concerns the host's calls as a whole, so no single
    // identifier is needed.
    if (auto csc = callStateController()) csc->performSwapCalls();
}

void RWDRelayHostController::handleEndActiveAndAnswerMessageFromClient(const RWDMsg& m) {
    // Shares its steps with the end-held variant below. The two differ in the member function that
    // is run once the conference is up.
    endOtherAndAnswerFromClient("-[RWDRelayHostController handleEndActiveAndAnswerMessageFromClient:]", m,
                                &RWDCallStateController::performEndActiveAndAnswerCall);
}

void RWDRelayHostController::handleEndHeldAndAnswerMessageFromClient(const RWDMsg& m) {
    endOtherAndAnswerFromClient("-[RWDRelayHostController handleEndHeldAndAnswerMessageFromClient:]", m,
                                &RWDCallStateController::performEndHeldAndAnswerCall);
}

void RWDRelayHostController::endOtherAndAnswerFromClient(const char* caller, const RWDMsg& m,
                                                         void (RWDCallStateController::*perform)(const RWDCallPtr&)) {
    // The other call is ended and this one answered by perform, in one operation, which is why
    // there is no separate answer here. It runs as the completion of answerHostedCall, so the
    // other call is not given up before the audio path for the new one exists.
    auto call = callWithUniqueProxyIdentifier(caller, m->uniqueProxyIdentifier());
    if (!call) return;
    call->setEndpointOnCurrentDevice(false);
    std::weak_ptr<RWDRelayHostController> weak = weak_from_this();
    answerHostedCall(call, [weak, call, perform] {
        if (auto self = weak.lock())
            if (auto csc = self->callStateController()) ((*csc).*perform)(call);
    });
}

void RWDRelayHostController::handleDisconnectCurrentCallAndActivateHeldMessageFromClient(const RWDMsg& m) {
    // The host picks the calls itself. The identifier in the message is used for stopping the
    // conference and not for finding a call, so no lookup failure can keep the calls from
    // changing.
    if (auto csc = callStateController()) csc->performDisconnectCurrentCallAndActivateHeld();
    RWDAVConferenceInterface::sharedInstance()->stopConferenceForIdentifier(m->uniqueProxyIdentifier().value_or(""));
}

void RWDRelayHostController::handleDisconnectAllCallsMessageFromClient(const RWDMsg& m) {
    // Follows the same order as a single disconnect: the calls end first, then the conference
    // named by the message is stopped.
    if (auto csc = callStateController()) csc->performDisconnectAllCalls();
    RWDAVConferenceInterface::sharedInstance()->stopConferenceForIdentifier(m->uniqueProxyIdentifier().value_or(""));
}

void RWDRelayHostController::handleSendHardPauseDigitsMessageFromClient(const RWDMsg&) {
    // The message names no call, as the client sends it without one, so the request goes straight
    // to the telephony data source.
    if (auto cc = callController()) cc->telephonyCallDataSource()->sendHardPauseDigits();
}

void RWDRelayHostController::handleRequestCallStateMessageFromClient(const RWDMsg&) {
    auto relay = relayMessagingController();
    if (!relay) return;
    // The reset leads the client to compare its calls with the host's list in
    // handleResetStateMessageFromHost. The capabilities follow as a second message, because the
    // reset handler does not deal with them.
    relay->sendResetStateMessageToClient();
    relay->sendUpdateCallCapabilitiesMessageToClient();
}

// A pull asked for by the client and a push begun on the host are the same work on this side.
void RWDRelayHostController::handlePullHostedCallsMessageFromClient(const RWDMsg&) { pushHostedCalls(); }

void RWDRelayHostController::handlePushRelayingCallsMessageFromClient(const RWDMsg& m) {
    // The client gives the audio back to this device. With no call playing elsewhere there is
    // nothing to take back. Otherwise the first such call serves to check the requested route.
    auto elsewhere = DWXCallCenter::sharedInstance()->callsWithAnEndpointElsewhere();
    if (elsewhere.empty()) {
        RWDLog(kHost, 3,
               "Asked to pull relaying calls from client when no calls with an endpoint elsewhere exist. All calls: {}",
               allCallsDescription());
        return;
    }
    // An empty identifier names no route: the client asks for the audio back without choosing one.
    std::string source = m->sourceIdentifier().value_or("");
    // Checked before anything is changed, so a route that is unknown here leaves the calls, their
    // routes and the client's conference as they were.
    if (!source.empty() &&
        !RWDRouteManager::sharedInstance()->isAnyRouteAvailableWithUniqueIdentifierForCall(source, *elsewhere.front())) {
        RWDLog(kHost, 3, "Could not find any audio route with source identifier {}. Ignoring push relaying calls request", source);
        return;
    }
    if (!source.empty()) {
        RWDLog(kHost, 2, "Setting sourceIdentifier to {} for all calls before pulling", source);
        // Put on the calls before the pull below, so that the audio arrives here with the chosen
        // route already known.
        for (const auto& c : DWXCallCenter::sharedInstance()->currentAudioAndVideoCalls()) c->setSourceIdentifier(source);
    } else {
        RWDLog(kHost, 2, "Opening URL for handled pushRelayingCalls message from client: {}", kRWDVisoralShowInCallUIURL);
        // The opener may be absent. The pull below goes ahead either way, as the UI is an extra
        // and not a condition.
        if (auto& open = hostPlatform().openURL) open(kRWDVisoralShowInCallUIURL);
    }
    if (auto csc = callStateController()) csc->performPullRelayingCallsFromClientAndUpdateExpectedEndpoint(true);
}

void RWDRelayHostController::pushHostedCalls() {
    auto relay = relayMessagingController();
    if (!relay) return;
    std::weak_ptr<RWDRelayHostController> weak = weak_from_this();
    // Moves the current calls to the client one by one. The endpoint flag is changed before the
    // socket is ready, and both ways of failing, no socket or no conference, change it back. Each
    // call waits under its own identifier, so one that fails does not hold back the others.
    for (const auto& c : DWXCallCenter::sharedInstance()->currentAudioAndVideoCalls()) {
        auto call = std::dynamic_pointer_cast<RWDCall>(c);
        if (!call) continue;
        RWDLog(kHost, 2, "Pushing hosted call: {}", call->description());
        call->setEndpointOnCurrentDevice(false);
        call->setExpectedEndpointOnPairedClientDevice(true);
        relay->performBlockOnSocketAvailability(
            [weak, call](bool available, int socket) {
                if (!available) {
                    RWDLog(kHost, 4,
                           "Socket did not become available when pushing call. Resetting endpointOnCurrent device to YES for {}",
                           call->description());
                    // Unlike an answer that finds no socket, a failed push does not end the call:
                    // it was already running on this device and simply stays here.
                    call->setEndpointOnCurrentDevice(true);
                    return;
                }
                std::weak_ptr<RWDCall> weakCall = call;
                RWDAVConferenceInterface::sharedInstance()->startConferenceForCall(
                    *call, socket,
                    [weakCall](bool ok, std::optional<std::string>) {
                        auto call = weakCall.lock();
                        // Nothing is left to do on success, since the endpoint was moved before
                        // the wait began.
                        if (ok || !call) return;
                        RWDLog(kHost, 4,
                               "Conference did not start successfully when pushing call. Resetting endpointOnCurrent "
                               "device to YES for {}",
                               call->description());
                        call->setEndpointOnCurrentDevice(true);
                    },
                    [weak, weakCall](bool cleanly, std::optional<std::string> error) {
                        auto self = weak.lock();
                        auto call = weakCall.lock();
                        if (self && call) self->conferenceDidStopForCall(call, cleanly, error);
                    });
            },
            call->uniqueProxyIdentifier());
    }
}

void RWDRelayHostController::setPlatformForTests(std::optional<Platform> platform) {
    // Passing no value removes the override, and the next hostPlatform() call returns the default
    // again.
    hostPlatformOverride() = std::move(platform);
}

void RWDRelayHostController::launchInCallApplicationForOutgoingCallOnHostIfNecessary() {
    RWDLog(kHost, 2, "_launchInCallApplicationForOutgoingCallOnHostIfNecessary");
    // A copy and not a reference, because the background block may run after a test has replaced
    // the platform.
    auto launch = hostPlatform().launchApplication;
    if (!launch) return;
    // The launch may block on the shell; it touches no call state.
    kestros::dispatch::Queue::global(kestros::dispatch::Priority::Background)->async([launch] {
        launch(DWXBundleIdentifierInCallServiceApplication, true);
    });
}

// ---- client -------------------------------------------------------------------------------------

void RWDRelayClientController::setStackshotWriterForTests(std::function<void(const std::string&, int)> w) {
    // An empty function has to reset the optional. Stored as it is, it would still count as an
    // override and hide the platform's writer.
    if (w) stackshotWriterOverride() = std::move(w);
    else stackshotWriterOverride().reset();
}

// The delegates are attached before the call is announced through propertiesChangedForCall, so an
// action taken in response to the announcement already has a relay delegate to go to. Callers fill
// in the call's endpoint and other values beforehand for the same reason: observers should not
// meet a half-made call.
void RWDRelayClientController::registerNewCall(const RWDRelayCallPtr& call) {
    auto csc = callStateController();
    if (!csc) return;
    csc->setCallDelegatesIfNeeded(call);
    if (auto d = csc->relayCallDelegate()) call->setRelayDelegate(d);
    csc->propertiesChangedForCall(call);
}

namespace {
// A call that the host does not name cannot be matched to any later message about it.
bool namesCall(const char* what, const std::optional<std::string>& identifier, const std::string& description) {
    if (identifier && !identifier->empty()) return true;
    RWDLog(kClient, 3, "Ignoring {} without a uniqueProxyIdentifier: {}", what, description);
    return false;
}
}  // namespace

void RWDRelayClientController::handleIncomingCallMessageFromHost(const RWDMsg& m) {
    auto cc = callController();
    auto csc = callStateController();
    if (!cc || !csc) return;
    // Checked before the model state is touched, so an invitation that names no call has no effect
    // at all. Past this point there are three cases: a call made from the host's list is
    // completed, any other known call makes the message a duplicate, and an unknown identifier
    // creates a call.
    if (!namesCall(m->typeString().c_str(), m->uniqueProxyIdentifier(), m->description())) return;
    if (auto existing = cc->relayCallWithUniqueProxyIdentifier(m->uniqueProxyIdentifier().value_or(""))) {
        // The host's call list can reach this device before the call's invitation; the call it made
        // here plays elsewhere and could not be answered here, so the invitation still counts.
        auto listed = std::dynamic_pointer_cast<RWDRelayCall>(existing);
        // A call that has moved on from ringing, or is connecting, must not be set back by a late
        // invitation. The mark is cleared just below, so a second copy of the same invitation
        // fails this test and is ignored as a duplicate.
        if (listed && listed->madeFromHostCallList() && listed->status() == DWXCallStatusRinging &&
            !listed->isConnecting()) {
            RWDLog(kClient, 2, "Taking the {} message for call {} that the host's call list made here", m->typeString(),
                   listed->description());
            listed->setMadeFromHostCallList(false);
            csc->updateCallModelStateAndUpdateObservers(modelStateValue(m->callModelState()));
            listed->updateWithRelayMessage(*m);
            listed->setHostCreationTime(m->hostCallCreationTime());
            listed->setHostMessageSendTime(m->messageSendTime());
            listed->setClientMessageReceiveTime(kestros::time::wallSeconds());
            // Reads the three times set just above, so it has to come after them.
            dumpStackshotForIncomingCallMessageForCall(*listed);
            listed->setCannotRelayAudioOrVideo(m->cannotRelayAudioOrVideo());
            listed->setEndpointOnCurrentDevice(!m->cannotBeAnswered());
            csc->propertiesChangedForCall(listed);
            // Comes last because the answer depends on what was set before it: relayCallDidAnswer
            // tests cannotRelayAudioOrVideo through canBeAnswered(), and reads the endpoint flag
            // to decide whether to start a conference. Taking the answer also forgets it, so it is
            // carried out once.
            if (auto answer = listed->takeAnswerAwaitingInvitation()) listed->answerWithSourceIdentifier(*answer);
            return;
        }
        RWDLog(kClient, 2, "Ignoring {} message because we already have a call with this uniqueProxyIdentifier: {}",
               m->typeString(), existing->description());
        return;
    }
    csc->updateCallModelStateAndUpdateObservers(modelStateValue(m->callModelState()));
    auto call = RWDRelayCall::withRelayMessage(*m, false);
    call->setHostCreationTime(m->hostCallCreationTime());
    call->setHostMessageSendTime(m->messageSendTime());
    call->setClientMessageReceiveTime(kestros::time::wallSeconds());
    dumpStackshotForIncomingCallMessageForCall(*call);
    // The qualified name calls the base class setter directly, bypassing any override. The call is
    // not registered yet, and registerNewCall announces it with all its values afterwards.
    call->DWXCall::setEndpointOnCurrentDevice(!m->cannotBeAnswered());
    call->setCannotRelayAudioOrVideo(m->cannotRelayAudioOrVideo());
    registerNewCall(call);
}

void RWDRelayClientController::dumpStackshotForIncomingCallMessageForCall(const RWDRelayCall& call) {
    RWDLog(kClient, 2,
           "Incoming call times:\n\tHost call creation time: {:f}\n\tHost message send time: {:f}\n\tClient message receive "
           "time: {:f}",
           call.hostCreationTime(), call.hostMessageSendTime(), call.clientMessageReceiveTime());
    // The times are logged in any case; the stackshot is taken only with this logging enabled and
    // a delay above two seconds. Created at 100.0 and received at 102.0 gives 2.0 and no
    // stackshot, while 102.5 gives one. The creation time comes from the host and the receive time
    // from this device's clock, so a difference between the two clocks counts as delay too.
    if (!DWXLogging::isTrekmorEnabled() || call.clientMessageReceiveTime() - call.hostCreationTime() <= 2.0) return;
    RWDLog(kClient, 3, "Dumping stackshot because difference between creation time and message receive time is >2s");
    auto reason = fmt::format("Incoming Call -- Creation:{:f} Send:{:f} Receive:{:f}", call.hostCreationTime(),
                              call.hostMessageSendTime(), call.clientMessageReceiveTime());
    if (const auto& write = stackshotWriter()) write(reason, kIncomingCallStackshotCode);
}

void RWDRelayClientController::handleCallDialedMessageFromHost(const RWDMsg& m, bool fromPaired) {
    auto cc = callController();
    auto csc = callStateController();
    if (!cc || !csc) return;
    // Applied before the identifier is checked, unlike for an incoming call: the model state
    // describes the host as a whole and is useful even if the message names no call.
    csc->updateCallModelStateAndUpdateObservers(modelStateValue(m->callModelState()));
    if (!namesCall(m->typeString().c_str(), m->uniqueProxyIdentifier(), m->description())) return;
    if (auto existing = std::dynamic_pointer_cast<RWDRelayCall>(
            cc->relayCallWithUniqueProxyIdentifier(m->uniqueProxyIdentifier().value_or("")))) {
        RWDLog(kClient, 2, "We already have a call for this {} message: {}. Updating it with new values", m->typeString(),
               existing->description());
        existing->updateWithRelayMessage(*m);
        return;
    }
    // An unpaired device can update a call that is already shown here, but cannot make a new one
    // appear.
    if (!fromPaired) {
        RWDLog(kClient, 3, "Ignoring {} message because no call exists for {} and the message is not from the paired device",
               m->typeString(), m->uniqueProxyIdentifier().value_or("(null)"));
        return;
    }
    RWDLog(kClient, 2, "Creating new call for {} message", m->typeString());
    auto call = RWDRelayCall::withRelayMessage(*m, true);
    // The call was dialed on the host and is merely shown here, so its endpoint starts out
    // elsewhere. It can be moved here later by a pull.
    call->DWXCall::setEndpointOnCurrentDevice(false);
    registerNewCall(call);
}

void RWDRelayClientController::handleCallAnsweredElsewhereMessageFromHost(const RWDMsg& m, bool fromPaired) {
    auto cc = callController();
    if (!cc) return;
    std::vector<RWDCallPtr> calls;
    // With an identifier, the message concerns that one call, and an unknown one leaves the list
    // empty. Without it, the message is taken to mean all current relay calls.
    if (m->uniqueProxyIdentifier()) {
        if (auto c = cc->relayCallWithUniqueProxyIdentifier(*m->uniqueProxyIdentifier())) calls.push_back(c);
        else
            RWDLog(kClient, 3, "Could not find call with uniqueProxyIdentifier {}. All current calls: {}",
                   *m->uniqueProxyIdentifier(), allCallsDescription());
    } else {
        RWDLog(kClient, 2, "Call answered elsewhere message had no uniqueProxyIdentifier set. Using current calls");
        calls = cc->currentRelayCalls();
    }
    for (const auto& c : calls) {
        auto r = std::dynamic_pointer_cast<RWDRelayCall>(c);
        if (!r) continue;
        // For a paired host the call goes on and stays visible, with its audio elsewhere. For any
        // other device it is over, and the reason tells the user that it was answered and not
        // missed.
        if (fromPaired) r->setEndpointOnCurrentDevice(false);
        else r->setLocallyDisconnectedWithReasonIfNone(DWXCallDisconnectedReasonAnsweredElsewhere);
    }
}

void RWDRelayClientController::handleCallDisconnectedMessageFromHost(const RWDMsg& m) {
    // Passing true also has the call's conference stopped, since the host has ended the call that
    // it served.
    if (auto c = relayCallWithUniqueProxyIdentifier("-[RWDRelayClientController handleCallDisconnectedMessageFromHost:]",
                                                    m->uniqueProxyIdentifier()))
        c->setLocallyDisconnectedWithReasonIfNone(m->disconnectedReason(), true);
}

void RWDRelayClientController::handleCallConnectedMessageFromHost(const RWDMsg& m) {
    if (auto csc = callStateController()) csc->updateCallModelStateAndUpdateObservers(modelStateValue(m->callModelState()));
    // The host reports the call as connected, so its start time is set now. The started-connecting
    // message further down makes the call active with false, which leaves the start time for this
    // message.
    if (auto c = relayCallWithUniqueProxyIdentifier("-[RWDRelayClientController handleCallConnectedMessageFromHost:]",
                                                    m->uniqueProxyIdentifier()))
        c->setLocallyActiveAndSetStartTime(true);
}

void RWDRelayClientController::handlePullRelayingCallsMessageFromHost(const RWDMsg&, bool fromPaired) {
    auto cc = callController();
    if (!cc) return;
    // The host takes the audio back. With a paired host the calls stay here as a view of the
    // host's calls; with any other device they end as handed over. Calls hosted on this device are
    // passed over.
    for (const auto& c : cc->currentRelayCalls()) {
        auto r = std::dynamic_pointer_cast<RWDRelayCall>(c);
        if (!r || r->isHostedOnCurrentDevice()) continue;
        if (!fromPaired) r->setLocallyDisconnectedWithReasonIfNone(DWXCallDisconnectedReasonHandedOver);
        // Has to come before the conference is stopped. relayCallConferenceDidStop ends a call
        // that is still an endpoint here, so in the other order the stop would disconnect a call
        // that has merely moved.
        r->setEndpointOnCurrentDevice(false);
        RWDAVConferenceInterface::sharedInstance()->stopConferenceForIdentifier(r->uniqueProxyIdentifier());
    }
}

void RWDRelayClientController::handleResetWantsHoldMusicFromHost(const RWDMsg& m) {
    if (auto c = relayCallWithUniqueProxyIdentifier("-[RWDRelayClientController handleResetWantsHoldMusicFromHost:]",
                                                    m->uniqueProxyIdentifier()))
        c->setWantsHoldMusic(false);
}

void RWDRelayClientController::handleUpdateCallModelStateMessageFromHost(const RWDMsg& m) {
    if (auto csc = callStateController()) csc->updateCallModelStateAndUpdateObservers(modelStateValue(m->callModelState()));
}

void RWDRelayClientController::handleDeviceUnavailableMessageFromHost(const RWDMsg& m) {
    auto cc = callController();
    if (!cc) return;
    // Ends the relay calls that count on this device for their audio. Those with an endpoint
    // elsewhere are left as they are, because they do not use a relay to this device.
    for (const auto& c : cc->currentRelayCalls())
        if (auto r = std::dynamic_pointer_cast<RWDRelayCall>(c); r && r->isEndpointOnCurrentDevice())
            r->setLocallyDisconnectedWithReasonIfNone(m->disconnectedReason());
}

void RWDRelayClientController::handleResetStateMessageFromHost(const RWDMsg& m) {
    auto cc = callController();
    if (!cc) return;
    // Starts with the calls known to be hosted elsewhere and strikes out those the host still
    // lists; what is left has ended there. With A and B known here and a message listing B and C,
    // B is updated if it differs, C is created, and A is ended below.
    std::vector<DWXCallPtr> remaining = DWXCallCenter::sharedInstance()->callsHostedElsewhere();
    for (size_t i = 0; i < m->protoCallsCount(); ++i) {
        auto record = m->protoCallAtIndex(i);
        if (!record || !namesCall("protoCall", record->uniqueProxyIdentifier(), record->description())) continue;
        auto id = *record->uniqueProxyIdentifier();
        auto call = std::dynamic_pointer_cast<RWDRelayCall>(cc->relayCallWithUniqueProxyIdentifier(id));
        if (call) {
            // Done before the comparison, so that an unchanged call is struck out too and not
            // ended as a leftover.
            std::erase_if(remaining, [&](const DWXCallPtr& c) { return c.get() == call.get(); });
            if (record->isEqualToCall(*call)) {
                RWDLog(kClient, 2, "Not resetting call {} with protoCall {} because they are equal", call->description(),
                       record->description());
            } else {
                RWDLog(kClient, 2, "Resetting call {} with protoCall {}", call->description(), record->description());
                record->updateRelayCall(*call);
            }
            continue;
        }
        RWDLog(kClient, 2, "Creating new call with protoCall {}", record->description());
        auto fresh = RWDRelayCall::withUniqueProxyIdentifier(id);
        fresh->DWXCall::setEndpointOnCurrentDevice(false);
        // Lets an invitation that arrives later claim this call in
        // handleIncomingCallMessageFromHost, where it would otherwise be ignored as a duplicate.
        fresh->setMadeFromHostCallList(true);
        record->updateRelayCall(*fresh);
        registerNewCall(fresh);
    }
    // The first reset after a call state request is its answer.
    bool answersRequest = std::exchange(callStateRequestOutstanding_, false);
    // Read and cleared in one step, so the snapshot applies to a single reset. Suppose A was known
    // at the request, D arrived afterwards, and the reset lists neither: A ends and D stays. If
    // the next reset comes without a request and still lacks D, then D ends.
    auto knownWhenRequested = std::exchange(callsKnownWhenCallStateRequested_, {});
    for (const auto& c : remaining) {
        // A call still being sent was started on this device, and the host may not have it in its
        // list yet.
        if (c->status() == DWXCallStatusSending) continue;
        if (answersRequest && !knownWhenRequested.count(c->uniqueProxyIdentifier())) {
            RWDLog(kClient, 2, "Not ending call {} that arrived after the call state was requested from the host",
                   c->description());
            continue;
        }
        RWDLog(kClient, 2, "Existing call no longer exists and is not sending: {}", c->description());
        // Relay calls are closed with the local setter, because the host has already dropped them.
        // disconnectWithReason is the user's action, which goes through the relay delegate and
        // would send the host a message about a call it no longer has.
        if (auto r = std::dynamic_pointer_cast<RWDRelayCall>(c)) r->setLocallyDisconnectedWithReasonIfNone(0);
        else c->disconnectWithReason(0);
    }
}

void RWDRelayClientController::handleHardPauseDigitsAvailabilityMessageFromHost(const RWDMsg& m) {
    auto cc = callController();
    if (!cc) return;
    for (const auto& c : cc->currentRelayCalls())
        if (auto r = std::dynamic_pointer_cast<RWDRelayCall>(c)) {
            // The digits are set before the state, so an observer that reacts to the new state
            // finds the matching digits in place. The message names no call, hence the update of
            // all relay calls.
            r->setHardPauseDigits(m->hardPauseDigits().value_or(""));
            r->setHardPauseDigitsState(m->hardPauseDigitsState());
        }
}

void RWDRelayClientController::handleUpdateRemoteCallStateMessageFromHost(const RWDMsg& m) {
    auto cc = callController();
    if (!cc) return;
    for (size_t i = 0; i < m->protoCallsCount(); ++i) {
        auto record = m->protoCallAtIndex(i);
        auto call = std::dynamic_pointer_cast<RWDRelayCall>(
            relayCallWithUniqueProxyIdentifier("-[RWDRelayClientController handleUpdateRemoteCallStateMessageFromHost:]",
                                               record->uniqueProxyIdentifier()));
        if (!call) continue;
        // While the endpoint is here, this device's own conference and status are more current
        // than the host's record, which would overwrite them. Unlike a reset, this message neither
        // creates calls nor ends those that it leaves out.
        if (call->isEndpointOnCurrentDevice()) {
            RWDLog(kClient, 2, "Not updating remote call state for call because it is an endpoint here: {}", call->description());
        } else if (!record->isEqualToCall(*call)) {
            RWDLog(kClient, 2, "Updating call {} with protoCall {}", call->description(), record->description());
            record->updateRelayCall(*call);
        } else {
            RWDLog(kClient, 2, "Not updating call {} with protoCall {} because they are equal", call->description(),
                   record->description());
        }
    }
}

void RWDRelayClientController::handleCallStartedConnectingMessageFromHost(const RWDMsg& m) {
    // Passes false because connecting has just begun. The start time waits for the connected
    // message, so the time shown does not include the connecting phase.
    if (auto c = relayCallWithUniqueProxyIdentifier("-[RWDRelayClientController handleCallStartedConnectingMessageFromHost:]",
                                                    m->uniqueProxyIdentifier()))
        c->setLocallyActiveAndSetStartTime(false);
}

void RWDRelayClientController::handlePushHostedCallsMessageFromHost(const RWDMsg&) { pullRemotelyHostedCalls(); }

void RWDRelayClientController::handleUpdateCallCapabilitiesMessageFromHost(const RWDMsg& m) {
    // A message without a capabilities state leaves the last known one in place.
    if (auto s = m->callCapabilitiesState()) RWDCallCapabilities::sharedInstance()->updatePairedHostDeviceCallCapabilitiesState(*s);
}

void RWDRelayClientController::handleNeedsManualInCallSoundsChangeMessageFromHost(const RWDMsg& m) {
    if (auto c = relayCallWithUniqueProxyIdentifier(
            "-[RWDRelayClientController handleNeedsManualInCallSoundsChangeMessageFromHost:]", m->uniqueProxyIdentifier())) {
        c->setNeedsManualInCallSounds(m->needsManualInCallSounds());
        c->setSoundRegion(m->soundRegion());
    }
}

void RWDRelayClientController::handleInvitationSentMessageFromHost(const RWDMsg& m) {
    if (auto c = relayCallWithUniqueProxyIdentifier("-[RWDRelayClientController handleInvitationSentMessageFromHost:]",
                                                    m->uniqueProxyIdentifier()))
        c->setHasSentInvitation(true);
}

void RWDRelayClientController::callStateRequestedFromHost() {
    // Belongs with the sending of a call state request. It records which calls are known at that
    // moment, so that the reset in reply does not end a call that came in while the reply was
    // under way. A new request replaces the earlier snapshot. Both lists are read so that a call
    // held by just one of them is covered as well.
    callStateRequestOutstanding_ = true;
    callsKnownWhenCallStateRequested_.clear();
    for (const auto& c : DWXCallCenter::sharedInstance()->callsHostedElsewhere())
        callsKnownWhenCallStateRequested_.insert(c->uniqueProxyIdentifier());
    if (auto cc = callController())
        for (const auto& c : cc->currentRelayCalls()) callsKnownWhenCallStateRequested_.insert(c->uniqueProxyIdentifier());
}

void RWDRelayClientController::pullRemotelyHostedCalls() {
    auto cc = callController();
    if (!cc) return;
    // Makes this device the endpoint for the host's calls, the client's half of a push. The
    // delegate's relayCallDidBecomeEndpointForPull then waits for the socket and starts the
    // conference.
    for (const auto& c : cc->currentRelayCalls())
        if (auto r = std::dynamic_pointer_cast<RWDRelayCall>(c)) {
            RWDLog(kClient, 2, "Pulling remotely hosted call: {}", r->description());
            r->becomeEndpointForPullFromRemoteDevice();
        }
}

// ---- relay call delegate ------------------------------------------------------------------------

std::shared_ptr<RWDRelayMessagingController> RWDRelayCallDelegateImpl::relay() const {
    // The controller is held weakly. Once it is gone this returns null, and the user's actions
    // below are dropped without a message.
    auto c = callStateController_.lock();
    return c ? c->relayMessagingController() : nullptr;
}

// Returns a list of its own, so callers can change the status of calls in a loop without
// disturbing the controller's list.
std::vector<RWDRelayCallPtr> RWDRelayCallDelegateImpl::currentRelayCalls() const {
    std::vector<RWDRelayCallPtr> out;
    auto c = callStateController_.lock();
    if (!c) return out;
    for (const auto& call : c->callController()->currentRelayCalls())
        if (auto r = std::dynamic_pointer_cast<RWDRelayCall>(call)) out.push_back(r);
    return out;
}

// Changes what is shown on this device; no hold message is sent to the host for these calls.
void RWDRelayCallDelegateImpl::setAllCallsToHeldExceptCall(const RWDRelayCallPtr& call) {
    for (const auto& c : currentRelayCalls())
        if (c != call) c->setCallStatus(DWXCallStatusHeld);
}

void RWDRelayCallDelegateImpl::relayCallDidDial(const RWDRelayCallPtr& call) {
    auto r = relay();
    if (!r) return;
    // Decides where the audio of the new call will play, tells the host, and starts a conference
    // only if that place is here. The other relay calls are shown as held straight away, without
    // waiting for the host.
    bool relaySupport = call->hasRelaySupport(2);
    bool otherElsewhere = false;
    for (const auto& c : currentRelayCalls()) {
        if (c == call) continue;
        c->setCallStatus(DWXCallStatusHeld);
        if (!c->isEndpointOnCurrentDevice()) otherElsewhere = true;
    }
    if (otherElsewhere || !relaySupport) {
        RWDLog(kDelegate, 2,
               "This call can't relay audio/video ({}) or another call already has an endpoint elsewhere ({}). Setting "
               "endpoint to be elsewhere and not attempting to start a conference",
               relaySupport ? 0 : 1, otherElsewhere ? 1 : 0);
        // Set before the dial message is sent and before the test that follows it. If another call
        // already plays on the host, for example, the new one is placed there as well, and no
        // socket is requested.
        call->setEndpointOnCurrentDevice(false);
    }
    std::weak_ptr<RWDRelayCall> weak = call;
    r->sendDialCallMessageToHostForCall(call, [weak](int result) {
        auto call = weak.lock();
        // Result 0 needs no action. Result 2 means that the host was unavailable and ends the call
        // with reason 9; any other value is treated as a missing session and ends it as a relay
        // failure. The call is held weakly, so one that has gone by then is left alone.
        if (!call || result == 0) return;
        if (result == 2) {
            RWDLog(kDelegate, 4, "Asked to dial call {} but the host was unavailable", call->description());
            call->setLocallyDisconnectedWithReasonIfNone(9);
        } else {
            RWDLog(kDelegate, 4, "Asked to dial call {} but the session was unavailable", call->description());
            call->setLocallyDisconnectedWithReasonIfNone(DWXCallDisconnectedReasonRelayEnded);
        }
    });
    // With the endpoint elsewhere the host carries the audio itself, and the message already sent
    // is all that is needed.
    if (!call->isEndpointOnCurrentDevice()) return;
    r->performBlockOnSocketAvailability(
        [weak](bool available, int socket) {
            auto call = weak.lock();
            if (!call) return;
            if (!available) {
                RWDLog(kDelegate, 3, "Socket did not become available when dialing call {}", call->description());
                return;
            }
            call->startConferenceForDialedCallWithSocket(socket);
        },
        call->uniqueProxyIdentifier());
}

void RWDRelayCallDelegateImpl::relayCallDidAnswer(const RWDRelayCallPtr& call) {
    auto r = relay();
    if (!r) return;
    // A call can be answered with relayed audio, or without it when it wants hold music or cannot
    // relay. If neither applies, the request is dropped before any state changes, and the host
    // hears nothing.
    if (!call->canBeAnswered()) {
        RWDLog(kDelegate, 3, "Ignoring request to answer call because canBeAnswered is NO: {}", call->description());
        return;
    }
    bool movedAway = false;
    if (!call->canBeAnsweredWithAudioOrVideoRelay()) {
        RWDLog(kDelegate, 2, "Setting endpoint elsewhere for call because it can't be answered with audio or video relay: {}",
               call->description());
        call->setEndpointOnCurrentDevice(false);
        movedAway = true;
    }
    // With the endpoint moved away no conference will start here, so the start time is set now. If
    // the endpoint stays here this passes false, and the time is set when the conference has
    // started, in relayCallConferenceDidStartSuccessfullyForIncomingAnsweredCall.
    call->setLocallyActiveAndSetStartTime(movedAway);
    r->sendAnswerCallMessageToHostForCall(call);
    if (!call->isEndpointOnCurrentDevice()) return;
    std::weak_ptr<RWDRelayCall> weak = call;
    r->performBlockOnSocketAvailability(
        [weak](bool available, int socket) {
            auto call = weak.lock();
            if (!call) return;
            if (!available) {
                RWDLog(kDelegate, 4, "Socket did not become available when answering call {}", call->description());
                // The host has already been told of the answer, but without a socket this device
                // cannot carry the audio, so the call ends here as a relay failure.
                call->setLocallyDisconnectedWithReasonIfNone(DWXCallDisconnectedReasonRelayEnded);
                return;
            }
            call->startConferenceForAnsweredCallWithSocket(socket);
        },
        call->uniqueProxyIdentifier());
}

void RWDRelayCallDelegateImpl::relayCallDidDisconnect(const RWDRelayCallPtr& c) {
    if (auto r = relay()) r->sendDisconnectCallMessageToHostForCall(c);
}
void RWDRelayCallDelegateImpl::relayCallDidHold(const RWDRelayCallPtr& c) {
    if (auto r = relay()) r->sendHoldCallMessageToHostForCall(c);
}
void RWDRelayCallDelegateImpl::relayCallDidUnhold(const RWDRelayCallPtr& c) {
    if (auto r = relay()) r->sendUnholdCallMessageToHostForCall(c);
}

void RWDRelayCallDelegateImpl::relayCallDidConference(const RWDRelayCallPtr& call) {
    if (auto r = relay()) r->sendConferenceCallMessageToHostForCall(call);
    // Shows the merge at once instead of waiting for the host's next update. Calls that were
    // already in the conference are skipped and keep their status.
    for (const auto& c : currentRelayCalls())
        if (c != call && !c->isConferenced()) {
            c->setConferenced(true);
            c->setCallStatus(DWXCallStatusActive);
        }
}

void RWDRelayCallDelegateImpl::relayCallDidUnconference(const RWDRelayCallPtr& call) {
    if (auto r = relay()) r->sendUnconferenceCallMessageToHostForCall(call);
    // When A leaves a conference of A, B and C, then B and C are shown as no longer conferenced
    // and held. A itself is not changed here.
    for (const auto& c : currentRelayCalls())
        if (c != call && c->isConferenced()) {
            c->setConferenced(false);
            c->setCallStatus(DWXCallStatusHeld);
        }
}

void RWDRelayCallDelegateImpl::relayCallDidBecomeEndpointForPull(const RWDRelayCallPtr& call) {
    auto r = relay();
    if (!r) return;
    std::weak_ptr<RWDRelayCall> weak = call;
    r->performBlockOnSocketAvailability(
        [weak](bool available, int socket) {
            auto call = weak.lock();
            if (!call) return;
            if (!available) {
                RWDLog(kDelegate, 4,
                       "Socket did not become available when pulling call. Resetting endpointOnCurrent device to NO for {}",
                       call->description());
                // The call is still running on the host, so a failed pull puts the endpoint back
                // and does not end the call, in contrast to a failed answer.
                call->setEndpointOnCurrentDevice(false);
                return;
            }
            call->startConferenceForPulledCallWithSocket(socket);
        },
        call->uniqueProxyIdentifier());
}

void RWDRelayCallDelegateImpl::relayCallDidPlayDTMFToneForKey(const RWDRelayCallPtr& c, uint8_t key) {
    if (auto r = relay()) r->sendPlayDTMFToneForKeyMessageToHostForCall(c, key);
}

void RWDRelayCallDelegateImpl::relayCallDidSendHardPauseDigits(const RWDRelayCallPtr&) {
    if (auto r = relay()) r->sendSendHardPauseDigitsMessageToHost();
}

void RWDRelayCallDelegateImpl::relayCallConferenceDidStartSuccessfullyForIncomingAnsweredCall(const RWDRelayCallPtr& c) {
    // The others are held before this call is made active, so two relay calls are not shown as
    // active at the same time. The start time is set here because the answer left it open for
    // calls with their endpoint on this device.
    setAllCallsToHeldExceptCall(c);
    c->setLocallyActiveAndSetStartTime(true);
}

void RWDRelayCallDelegateImpl::relayCallConferenceDidStartSuccessfullyForOutgoingDialedCall(const RWDRelayCallPtr& c) {
    // The dialed call is not made active: the conference is up, but the other party may not have
    // answered yet. The host's connected message does that later.
    setAllCallsToHeldExceptCall(c);
}

void RWDRelayCallDelegateImpl::relayCallConferenceFailedToStart(const RWDRelayCallPtr& c) {
    // A call whose endpoint has moved away since the attempt began no longer needs this
    // conference, so its failure is logged and the call goes on.
    if (c->isEndpointOnCurrentDevice()) {
        RWDLog(kDelegate, 4, "Disconnecting call with conference failed disconnected reason: {}", c->description());
        c->setLocallyDisconnectedWithReasonIfNone(DWXCallDisconnectedReasonRelayEnded);
    } else {
        RWDLog(kDelegate, 2, "Not disconnecting call for failed conference start because it is not an endpoint here: {}",
               c->description());
    }
}

void RWDRelayCallDelegateImpl::relayCallConferenceDidStop(const RWDRelayCallPtr& c, bool cleanly,
                                                          const std::optional<std::string>& error) {
    // The client's counterpart to conferenceDidStopForCall on the host. A call that was pulled
    // back has its endpoint moved before the conference is stopped, so it leaves here and stays
    // alive.
    if (!c->isEndpointOnCurrentDevice()) {
        RWDLog(kDelegate, 2, "Not disconnecting call for conference didStop because it is not an endpoint here: {}",
               c->description());
        return;
    }
    // As on the host, a clean stop ends the call with 0, while an error or an unclean stop ends it
    // as a relay failure.
    int reason = 0;
    if (error || !cleanly) {
        RWDLog(kDelegate, 4, "Conference connection failed for call {}: {}. Disconnecting call with relay failed",
               c->description(), error.value_or("(null)"));
        reason = DWXCallDisconnectedReasonRelayEnded;
    }
    c->setLocallyDisconnectedWithReasonIfNone(reason);
}
