// The controller's incoming side: the calls the network offers (incoming and waiting), the swap of
// a call when a waiting call arrives at the driver's maximum, the caller id as it becomes known and
// the incoming-call filter's round trip before the call may ring.
#include <algorithm>

#include "QRM/Modules/CallModule/AlternateCallList.h"
#include "QRM/Modules/CallModule/CallControllerImpl.h"
#include "QRM/Modules/CallModule/CallControllerImplInternal.h"
#include "QRM/Modules/CallModule/CallModuleEvents.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "kestros/dwx/IncomingCallFilter.h"

using callcontroller::ccLog;
using callcontroller::shown;

namespace {

// What a platform string can be made of: well-formed UTF-8 without NULs.
bool isPlatformText(const std::string& text) {
    // Each round reads one lead byte, takes the sequence length from its high bits and steps over
    // the whole sequence. 0xE2 shifted right by four is 0xE, so three bytes are expected.
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == 0) return false;
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        // A length of 0 marks a byte that cannot start a sequence, such as a stray 0x80. The
        // second test stops a sequence cut off by the end of the text before the loop below reads
        // past it.
        if (len == 0 || i + len > text.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
        i += len;
    }
    return true;
}

}  // namespace

// Builds the call object without putting it into calls_; that is left to the callers, which must
// also handle a null result. Number and name start empty and come later from the network's record.
std::shared_ptr<Call> CallControllerImpl::createIncomingCall() {
    // Without a driver the call counts as circuit-switched, which needs the client's audio set-up.
    CallCommandDriverType type = preferredDriver_ ? preferredDriver_->getType() : CallCommandDriverType::Zentrel;
    // False only for an IMS driver while pdpActiveOnIWLAN_ is set; each other combination asks for
    // the set-up.
    bool needsAudioInterruptionSetup = type == CallCommandDriverType::Zentrel || !pdpActiveOnIWLAN_;
    auto call = newCall(CallDirection::MobileTerminated, -1, "", "");
    if (!call) return nullptr;
    call->init("", false, needsAudioInterruptionSetup);
    // Undecided until the filter answers: clients hear nothing of it before.
    call->setVisibility(CallVisibility::NotSet);
    // The driver type is stored before the sub type is updated for that driver, so the call
    // already carries it at that point.
    call->updateCommandDriverType(type);
    updateCallSubTypeForDriver(call);
    return call;
}

// The path for a plain incoming call: unlike a waiting call, it is added without comparing the
// list with the driver's maximum.
void CallControllerImpl::addNewIncomingCall(const CallInfo& record) {
    auto call = createIncomingCall();
    if (!call) {
        ccLog().write(fku::level::kError, "Invalid call objected created in addNewIncomingCall");
        return;
    }
    addNewCall(call, record);
}

// A non-null result says that the call object was made, not that it is in calls_: the swap can
// still turn the call away when only emergency calls are listed.
std::shared_ptr<Call> CallControllerImpl::addCallWaitingCall_sync(const CallInfo& record) {
    ccLog().log(fku::level::kInfo, "Got a call waiting call: {}", shown(record.phoneNumber));
    auto call = createIncomingCall();
    if (!call) {
        ccLog().write(fku::level::kError, "Invalid call objected created in addCallWaitingCall_sync");
        return nullptr;
    }
    if (preferredDriver_ && preferredDriver_->isCallSwapAtMaxSupported()) {
        // The maximum is read from the driver for each waiting call rather than kept. With a
        // maximum of 2, a waiting call that meets two listed calls is swapped in, while one that
        // meets a single call is simply added.
        int32_t max = preferredDriver_->getCapability(CapabilityKey::kMaxSupportedCallCountKey);
        auto n = static_cast<int32_t>(calls_.size());
        // An empty list takes the call normally, even when the maximum reads 0.
        if (n == max && n > 0) {
            ccLog().write(fku::level::kNotice,
                          "We are already at max connected call count but network sent it though, that means, we "
                          "need to swap out a call");
            addCallBySwapping(call, record);
        } else {
            ccLog().log(fku::level::kDebug,
                        "We have {} current calls. That's not equal to the max of {}. So let's add the call normally",
                        n, max);
            addNewCall(call, record);
        }
    } else {
        ccLog().write(fku::level::kDebug, "We don't support call swap when max is reached, so just add it normally!");
        addNewCall(call, record);
    }
    return call;
}

// The victim is the first call with the same number, or else the first that is not an emergency
// call. The record is taken by value because the new call's UUID is written into it further down,
// which must not reach the caller's copy.
void CallControllerImpl::addCallBySwapping(const std::shared_ptr<Call>& newCall, CallInfo record) {
    if (!newCall) {
        ccLog().write(fku::level::kError, "No new call to add");
        return;
    }
    if (calls_.empty()) {
        addNewCall(newCall, std::move(record));
        return;
    }
    // The swap does not go through addNewCall, so the radio's call id is given to the call here.
    newCall->setCallId(record.callId);
    ccLog().log(fku::level::kDebug, "Going to see if there is already a call with {}. Size of Current List: {}",
                shown(record.phoneNumber), calls_.size());
    std::shared_ptr<Call> old;
    for (const auto& c : calls_) {
        if (!c) continue;
        std::string number = c->getPhoneNumber().digitsWithInternationalPrefix();
        ccLog().log(fku::level::kDebug, "Does {} match {} ??", shown(number), shown(record.phoneNumber));
        // Whole strings are compared, so the same line written with and without its international
        // prefix counts as two numbers. The first match ends the search.
        if (number == record.phoneNumber) {
            ccLog().write(fku::level::kDebug, "Yes it does. Swap it out!");
            old = c;
            break;
        }
    }
    if (!old) {
        ccLog().write(fku::level::kInfo,
                      "Swap insert: Did not find a call with matching caller id. So ending the 1st call.");
        // The network never replaces an emergency call by a waiting one: keep it, end the next.
        for (const auto& c : calls_)
            if (c && !c->isEmergency()) {
                old = c;
                break;
            }
        if (!old) {
            ccLog().write(fku::level::kError, "Only emergency calls at the maximum: not swapping in the waiting call");
            // The waiting call never joined the list, so only its radio call id can name it.
            if (preferredDriver_) preferredDriver_->endThisCall(record);
            return;
        }
    }
    // The new call has to be in calls_ before its caller id is set. Setting the id starts the
    // incoming check, which can answer at once, and the answer is dropped for a call that is not
    // in the list.
    swapCall(old, newCall);
    // With the UUID filled in, setCallerId finds exactly this call. A lookup by radio call id
    // could meet another call, since the old one is still listed.
    record.uuid = newCall->getUuid();
    if (record.phoneNumber != kNumberNotSet) setCallerId(record);
    ccLog().log(fku::level::kInfo, "Adding a new incoming call by swapping: {}", newCall->dump());
    ccLog().log(fku::level::kInfo, "Added to curr calls list. New size: {}", calls_.size());
}

// For a while the list holds both calls: with a maximum of 2 it has three entries until the old
// one is cleaned up. Code that counts calls_ right after a swap must allow for that.
void CallControllerImpl::swapCall(const std::shared_ptr<Call>& oldCall, const std::shared_ptr<Call>& newCall) {
    ccLog().write(fku::level::kDebug, "Expect disconnection is getting set!");
    // The old call leaves the list later, through its own clean-up.
    oldCall->expectDisconnection();
    oldCall->callEnded();
    calls_.push_back(newCall);
    updatePullCallPossible();
    // The swap breaks up whatever grouping was known, so the multi-party mark is cleared on the
    // whole list, the old call included. The driver, if there is one, is told that the grouping is
    // now ambiguous, and the state change is announced last, after both settings.
    for (auto& c : calls_) c->setMultiParty(false);
    if (preferredDriver_) {
        preferredDriver_->setAmbiguousMultiParty(true);
        preferredDriver_->setCapability(CapabilityKey::kAmbiguousCallListKey, 1);
        sendCallManagementStateChange();
    }
}

void CallControllerImpl::setCallerId(const CallInfo& record) {
    // A record with a UUID is matched by it alone; the radio call id serves only records without
    // one.
    auto call = record.uuid ? findCall(record.uuid) : findCallByCallId(record.callId);
    if (!call) return;
    ccLog().log(fku::level::kInfo, "Trying to set caller id for call {} to \"{}\", caller name of \"{}\" with PI of {}",
                call->getUuidString(), shown(record.phoneNumber), shown(record.callerName),
                static_cast<int32_t>(record.presentationIndicator));
    // Number and name are handled separately. A number is accepted once, while the call has none,
    // so a repeated record cannot start a second check from here. A record that brings only a name
    // logs this error and still has its name applied below.
    if (record.phoneNumber == kNumberNotSet || !call->isNumberEmpty()) {
        ccLog().write(fku::level::kError,
                      "Not setting caller id for this call since this isn't a valid caller id or we already have a "
                      "caller id");
    } else {
        call->setPhoneNumber(record.phoneNumber);
        call->setPresentationIndicator(record.presentationIndicator);
        if (call->getDirection() == CallDirection::MobileTerminated) {
            ccLog().write(fku::level::kInfo, "Now that we have caller id, checking to see if this call should go to clients");
            // The number is what the filter judges, so the decision is opened again before asking.
            // The answer fills in the visibility only where it reads NotSet.
            call->setVisibility(CallVisibility::NotSet);
            checkIncomingCall(call);
        }
    }
    // An empty name never wipes a known one, and an unchanged one causes no event. If the check
    // above was answered on the spot, the call may already be Visible here and the name goes out
    // at once.
    if (!record.callerName.empty() && record.callerName != call->getCallerName()) {
        call->setCallerName(record.callerName);
        call->setPresentationIndicator(record.presentationIndicator);
        // Clients hear of a call only once the filter let it through; the filter's answer sends
        // the name then.
        if (call->getVisibility() == CallVisibility::Visible) sendIncomingCallerIdEvent(call);
        updateRestCallValues();
    } else {
        ccLog().write(fku::level::kError, "Not setting caller name for this call since it's the same as before");
    }
}

void CallControllerImpl::sendIncomingCallerIdEvent(const std::shared_ptr<Call>& call) {
    ccLog().write(fku::level::kDebug, "Sending kIncomingCallerIdNotification/kFNKEventCallIdentification");
    sendClientEvent(kFNKEventCallIdentification, call);
}

// Two cases are settled here without the filter, by calling the response handler directly, so the
// call may be ringing before this returns. Otherwise the answer comes later on queue_.
void CallControllerImpl::checkIncomingCall(const std::shared_ptr<Call>& call) {
    ccLog().log(fku::level::kInfo, "Asking if this call, \"{}\", can go on",
                shown(call->getPhoneNumber().digitsWithInternationalPrefix()));
    if (!getProductCapabilities().fSupportsVoice && call->getCallSubType() == PhoneCallSubType::Telephony) {
        ccLog().write(fku::level::kNotice,
                      "CS Call and data only device and incoming calls allowed. Always let the call though since DND "
                      "and Blocked features are not supported but set the call as invisible to the user");
        // Must come before the response, which replaces only NotSet. In the other order the call
        // would turn Visible, because the response is given allow as true.
        call->setVisibility(CallVisibility::Invisible);
        handleIncomingCallCheckResponse(call, true, false);
        return;
    }
    if (autoAnswer_) {
        ccLog().write(fku::level::kNotice, "Device has auto answer enabled. DND is not supported. Let the call through!");
        handleIncomingCallCheckResponse(call, true, false);
        return;
    }
    std::string callerId;
    // The filter is asked even without a usable number: ICFUnknownID takes its place, both for a
    // missing number and for one that cannot become a platform string.
    if (call->isNumberEmpty()) {
        ccLog().write(fku::level::kDebug, "Caller id is unknown, sending unknown to ICF");
        callerId = ICFUnknownID;
    } else {
        callerId = call->getPhoneNumber().digitsWithInternationalPrefix();
        if (!isPlatformText(callerId)) {
            ccLog().write(fku::level::kError,
                          "Caller id is known but CFStringRef did not get created properly, sending unknown to ICF");
            callerId = ICFUnknownID;
        }
    }
    // Neither the controller nor the call is kept alive by the pending question. If the controller
    // has gone, the answer is dropped here; if the call has gone, the handler receives null and
    // stops. The controller must be owned by a shared_ptr, as weak_from_this would otherwise yield
    // an empty pointer.
    std::weak_ptr<CallControllerImpl> weak = weak_from_this();
    std::weak_ptr<Call> weakCall = call;
    ICFCallProviderShouldAllowIncomingCallWithQueue(callerId, ICFServiceIdentifierTelephony, queue_,
                                                    [weak, weakCall](bool allow, bool blocked) {
                                                        auto self = weak.lock();
                                                        if (self) self->handleIncomingCallCheckResponse(weakCall.lock(), allow, blocked);
                                                    });
}

// The two flags give three outcomes. Allowed calls become Visible; calls refused but not blocked
// become Invisible and clients get the do-not-disturb event; blocked calls become Invisible
// without that event.
void CallControllerImpl::handleIncomingCallCheckResponse(const std::shared_ptr<Call>& call, bool allow, bool blocked) {
    ccLog().log(fku::level::kInfo, "Allow the call? {}. Call Blocked? {}", allow ? 1 : 0, blocked ? 1 : 0);
    // The call may have ended while the filter thought.
    if (!call || std::find(calls_.begin(), calls_.end(), call) == calls_.end()) {
        ccLog().write(fku::level::kError, "handleIncomingCallCheckResponse: Incoming call is not valid. Not doing anything.");
        return;
    }
    ccLog().log(fku::level::kInfo, "Call is valid, going to send this call to {} add it to call history database",
                allow ? "UI and" : blocked ? "voicemail and NOT" : "voicemail and");
    if (!allow && !blocked) {
        ccLog().write(fku::level::kInfo,
                      "Call is not allowed to go to UI and will be sent to voicemail. Send notification to tell "
                      "clients about this end.");
        sendClientEvent(kFNKEventCallEndedInDoNotDisturb, call);
    }
    // A visibility chosen earlier stands, which keeps a call hidden on a data-only device although
    // it was allowed.
    if (call->getVisibility() == CallVisibility::NotSet)
        call->setVisibility(allow ? CallVisibility::Visible : CallVisibility::Invisible);
    call->setBlocked(blocked);
    // Refused calls take this path too, with visibility and the blocked mark already set. A call
    // that is not the first is waiting, whatever the alternate list holds; that list matters only
    // for a first call.
    if (!call->isFirstCall()) {
        ccLog().write(fku::level::kInfo, "Call going to waiting since it's not a first call");
        call->callWaiting();
    } else if (AlternateCallList::instance()->callCount() > 0) {
        ccLog().write(fku::level::kInfo, "Incoming call happened while an alternate call is in progress");
        call->callIncomingWithAltCall();
    } else {
        call->callIncoming();
    }
    // Sent last, after visibility, blocked mark and call state are settled.
    if (allow) sendIncomingCallerIdEvent(call);
}
