// The controller's emergency side (routing between the bearers, the call sub-type, the emergency
// status and context for clients, the clean-up of other calls, the silent redials) and its
// reactions to the rest of the device (registration, transport, radio, callback modes).
#include <algorithm>

#include "QRM/Modules/CallModule/CallControllerImpl.h"
#include "QRM/Modules/CallModule/CallState.h"
#include "QRM/Modules/PhoneServices/DrumvelHandOverMetric.h"
#include "QRM/Modules/CallModule/CallModuleEvents.h"
#include "QRM/Modules/PhoneServices/DrumvelHandOverMetric.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Capabilities/QRMError.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"

using Uuid = std::optional<CallUuid>;

namespace {

fku::StaticLogger ccLog() { return makeStaticLogger("CallController"); }

// The two metric ids tag the records sent by submitRedialOverCSMetric and
// submitUncipheredConnectionMetric. kModeOne is the radio mode a parked emergency dial waits for,
// and kModeTwo reaches the CS driver as true.
constexpr uint32_t kRadioModelCSCalls = 0x1000;
constexpr uint32_t kRedialOverCSMetric = 0x800C6;
constexpr uint32_t kUncipheredConnectionMetric = 0x80100;
constexpr uint8_t kModeOne = 1;
constexpr uint8_t kModeTwo = 2;

const char* tf(bool b) { return b ? "true" : "false"; }

// The status value is the index into the table, so the order of the names has to follow the
// numeric order of the statuses. The range test comes before the lookup: 4 gives the home name,
// while -1 or 7 gives "Unknown" instead of reading past the array.
const char* registrationStatusName(int32_t s) {
    static const char* names[] = {"kRegistrationStatusUnknown",        "kRegistrationStatusNotRegistered",
                                  "kRegistrationStatusSearching",      "kRegistrationStatusDenied",
                                  "kRegistrationStatusRegisteredHome", "kRegistrationStatusRegisteredRoaming",
                                  "kRegistrationStatusEmergencyOnly"};
    return s >= 0 && s <= 6 ? names[s] : "Unknown";
}

// Indexed by value like the registration names. The numbers 0, 2 and 4 that
// submitUncipheredConnectionMetric tests are kUnknown, kCSOnly and kCSPS here, so a change of
// order has to be made in both places.
const char* cipherDomainName(int32_t d) {
    static const char* names[] = {"kUnknown", "kNone", "kCSOnly", "kPSOnly", "kCSPS"};
    return d >= 0 && d <= 4 ? names[d] : "Unknown";
}

std::optional<kestros::plist::Value> carrierTopValue(const char* key) {
    auto settings = getCarrierSettings();
    // Having no settings object yields the same empty result as having no value, so callers have
    // one case to handle. voiceBool turns it into false.
    if (!settings) return std::nullopt;
    return settings->copyValue("com.quillon.carrier", key, std::nullopt, false);
}

// A boolean of the carrier's "Voice" group; absent or of another type is false.
bool voiceBool(const char* key) {
    // The group is fetched again on each call and no copy is kept here, so two calls within one
    // decision are two separate reads.
    auto v = carrierTopValue("Voice");
    if (!v || !v->isDictionary()) return false;
    const auto& item = (*v)[key];
    return item.isBool() && item.boolValue();
}

}  // namespace

// Queues work for the controller's own queue, where the state changes of the device reactions
// below take place. The block holds a weak pointer, so waiting work does not keep the controller
// alive, and work whose turn comes after its destruction is dropped. In a constructor
// weak_from_this is still empty, so work posted there would be dropped as well.
void CallControllerImpl::post(std::function<void(CallControllerImpl&)> work) {
    std::weak_ptr<CallControllerImpl> weak = weak_from_this();
    queue_->async([weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

// Returns the first match in list order, so a second emergency call stays unseen while the first
// is in the list. The result is null when there is none, and callers have to test for it.
std::shared_ptr<Call> CallControllerImpl::findEmergencyCall() const {
    for (const auto& c : calls_)
        if (c->isEmergency()) return c;
    return nullptr;
}

// ---- routing ----

bool CallControllerImpl::carrierSupportsAndE911OverWifiAvailable() const {
    bool key = voiceBool("E911OverITechSupported");
    // The comparison relies on the numeric order of the statuses: unknown, not registered,
    // searching and denied lie below the home value and count as not camped. Emergency-only lies
    // above it, so on a voice-capable product it counts as camped. A product without cellular
    // voice is not camped whatever the status.
    bool notCamped = !getProductCapabilities().fSupportsVoice || registrationStatus_ < kRegistrationStatusRegisteredHome;
    // All three conditions are needed. With the carrier key set and the PDP up over Wi-Fi, status
    // searching (2) gives true, but registered home (4) on a voice-capable product gives false,
    // and the call then has to take another route.
    bool result = key && pdpActiveOnIWLAN_ && notCamped;
    ccLog().log(fku::level::kInfo,
                "Can 911 calls be made over Wifi? {} (CB Key - Carrier Supports Wifi on IMS APN: {}, PDP Active over "
                "Wifi: {}, Phone Not Camped On Cellular Network: {} (Reg Status: {}))",
                tf(result), key ? 1 : 0, pdpActiveOnIWLAN_ ? 1 : 0, notCamped ? 1 : 0,
                registrationStatusName(registrationStatus_));
    return result;
}

bool CallControllerImpl::carrierSupportsWifiCalling() const {
    // The carrier's Wi-Fi calling switch; the phone-services side keeps no other answer here.
    return voiceBool("WifiCallingSupported");
}

// Tells whether media and calls should be left alone for an emergency call in progress.
// setIMSRegistration and setTransportMode hold back their media switch while it is true, and
// endNonEmergencyCalls uses it to clear the other calls.
bool CallControllerImpl::emCallActiveOnSoSWhenCarrierSupportsWifiCalling() const {
    bool wifi = carrierSupportsWifiCalling();
    // Both sources have to agree: the flag last set by setEmergencyCallStatus and the manager's
    // own view. Without a manager the answer is false.
    bool ongoing = emergencyCallActive_ && emergencyManager_ && emergencyManager_->isEmergencyCallOngoing();
    ccLog().log(fku::level::kDebug,
                "emCallActiveOnSoSWhenCarrierSupportsWifiCalling: carrierSupportsWifiCalling: {}, SOS call or EM Mode "
                "ongoing: {}",
                tf(wifi), tf(ongoing));
    return wifi && ongoing;
}

// Chooses the bearer, but is more than a query: it sets the driver's iWLAN flag and may turn the
// call's subtype into SOSAPNCall. Calling it just to look at the answer would change how the call
// is built. True means IMS, false means Zentrel.
bool CallControllerImpl::shouldDialEmergencyOverIMS(bool isRedial, const std::shared_ptr<Call>& call) {
    bool w = carrierSupportsAndE911OverWifiAvailable();
    bool s = voiceBool("E911OverIMSSupported");
    bool c = voiceBool("E911OverCSIfNoIMSReg");
    ccLog().log(fku::level::kInfo,
                "Carrier supports E911 over CS if IMS is not registered (E911OverCSIfNoIMSReg): {}", tf(c));
    ccLog().write(fku::level::kInfo, "Determining how this emergency call should be dialed. State:");
    ccLog().log(fku::level::kInfo, "\t Redial: {}", tf(isRedial));
    ccLog().log(fku::level::kInfo, "\t Carrier Supports E911 Over Wifi on IMS APN AND it's Available: {}", tf(w));
    ccLog().log(fku::level::kInfo, "\t IMS Enabled: {}", tf(imsEnabled_));
    ccLog().log(fku::level::kInfo, "\t IMS Registered for Voice: {}", tf(imsRegisteredForVoice_));
    ccLog().log(fku::level::kInfo, "\t Carrier Supports E911 Over SoS Apn: {}", tf(s));
    ccLog().log(fku::level::kInfo, "\t Carrier Supports E911 Over CS If No IMS Registration: {}", tf(c));
    bool overIms = false;
    const char* suffix = "";
    // Every dial decides the iWLAN flag afresh, so a later call over the SOS PDN is not built as
    // an iWLAN one.
    bool overIwlan = !isRedial && w;
    imsDriver_->setEmergencyOverIWLAN(overIwlan);
    // Wi-Fi on the IMS PDN comes first, then the SOS PDN, and CS is what remains. On a first dial
    // with IMS enabled and E911OverIMSSupported set, but no voice registration,
    // E911OverCSIfNoIMSReg decides: true sends the call over CS, false over the SOS PDN. A redial
    // ignores that key and skips the Wi-Fi route.
    if (overIwlan) {
        overIms = true;
        suffix = " on IMS PDN";
    } else if (imsEnabled_ && s && (isRedial || imsRegisteredForVoice_ || !c)) {
        overIms = true;
        suffix = " on SOS PDN";
        // The subtype also works as a hold: continueAfterCallEnded does not dial a SOSAPNCall, and
        // updateCallSubTypeForDriver does not overwrite it. handleE911ReadyToDial replaces it when
        // the PDN answer comes.
        updateCallSubType(call, PhoneCallSubType::SOSAPNCall);
    }
    ccLog().log(fku::level::kInfo, "Determined: emergency call will be dialed over {}{}",
                toString(overIms ? CallCommandDriverType::IMS : CallCommandDriverType::Zentrel), suffix);
    return overIms;
}

// Derives the subtype from the call's driver type and the current transport, so the driver type
// has to be updated before this is called. Leaving SOSAPNCall takes a direct call to
// updateCallSubType.
void CallControllerImpl::updateCallSubTypeForDriver(const std::shared_ptr<Call>& call) {
    if (!call) return;
    if (call->getCallSubType() == PhoneCallSubType::SOSAPNCall) {
        ccLog().log(fku::level::kInfo, "Call {} subtype is SOSAPNCall, not updating subtype. Leaving it as is!",
                    call->getUuidString());
        return;
    }
    // The driver is tested first, then the transport, then the emergency case. With the PDP up
    // over Wi-Fi and the phone registered at home on a voice-capable product, an ordinary IMS call
    // becomes Wifi but an emergency call becomes SOSAPNCall. With the PDP not over Wi-Fi both
    // become VoLTE.
    PhoneCallSubType t;
    if (call->getCommandDriverType() == CallCommandDriverType::Zentrel) {
        t = PhoneCallSubType::Telephony;
    } else if (!pdpActiveOnIWLAN_) {
        t = PhoneCallSubType::VoLTE;
    } else if (call->isEmergency() && !carrierSupportsAndE911OverWifiAvailable()) {
        ccLog().write(fku::level::kDebug,
                      "Wifi calling is available but this is an emergency call and "
                      "carrierSupportsAndE911OverWifiAvailable is false, setting to SOSAPNCall");
        t = PhoneCallSubType::SOSAPNCall;
    } else {
        t = PhoneCallSubType::Wifi;
    }
    updateCallSubType(call, t);
}

void CallControllerImpl::updateCallSubType(const std::shared_ptr<Call>& call, PhoneCallSubType type) {
    if (!call) return;
    // An unchanged subtype stops here, so clients do not get a repeated event and the derived
    // values are not worked out again.
    if (call->getCallSubType() == type) {
        ccLog().log(fku::level::kInfo, "Call {} already {}", call->getUuidString(), getPhoneCallSubTypeName(type));
        return;
    }
    ccLog().log(fku::level::kInfo, "Update call subtype for call {} to {}", call->getUuidString(),
                getPhoneCallSubTypeName(type));
    call->setCallSubType(type);
    // SOSAPNCall is stored on the call but not announced. Clients hear of the subtype once it
    // changes to one of the others, for example when handleE911ReadyToDial sets Wifi or VoLTE.
    if (type == PhoneCallSubType::SOSAPNCall) return;
    // An incoming call the filter has not let through is not the clients' business yet.
    if (call->getVisibility() == CallVisibility::Visible) sendClientEvent(kFNKEventCallSubType, call);
    updateRestCallValues();
}

void CallControllerImpl::setCallSubTypeForAllCalls(PhoneCallSubType type) {
    ccLog().write(fku::level::kDebug, "Set the CallSubTypeChange for all calls");
    // The loop runs over a copy, so a change to calls_ during an update cannot invalidate the
    // iterator, and the copied shared pointers keep each call alive until the loop ends. Other
    // loops here copy the list for the same reason.
    auto calls = calls_;
    for (auto& c : calls) updateCallSubType(c, type);
}

// Records and announces the status even without a call. The more detailed context needs a call,
// because its type comes from the call's driver.
void CallControllerImpl::setEmergencyCallStatus(bool status, const std::shared_ptr<Call>& call) {
    ccLog().log(fku::level::kInfo, "EmergencyCallStatus set to: {}", status ? 1 : 0);
    emergencyCallActive_ = status;
    notifications_->sendEmergencyCallStatusUpdate(status);
    if (!call) return;
    int32_t type;
    // The context type is 1 for CS, 2 for IMS while emergency calls over Wi-Fi are available, and
    // 3 for IMS otherwise. The IMS choice is worked out from the state at this moment. A driver
    // type outside these two sends no context, though the status above has already gone out.
    switch (call->getCommandDriverType()) {
    case CallCommandDriverType::Zentrel: type = 1; break;
    case CallCommandDriverType::IMS: type = carrierSupportsAndE911OverWifiAvailable() ? 2 : 3; break;
    default:
        ccLog().log(fku::level::kError,
                    "Not sending emergency context notification because call has invalid type: {}", call->dump());
        return;
    }
    // The callback-mode argument is left empty here because this message is about the call.
    // setEmergencyCallbackMode does the reverse and leaves the call status empty.
    notifications_->sendEmergencyCallContext(type, status, std::nullopt);
}

// Answers whether the emergency PDN still has to be requested, which is the case when IMS is
// enabled and emergency mode is not on. A missing manager counts as mode off. It also has an
// effect: if the mode is already on, the preferred driver is switched to IMS.
bool CallControllerImpl::checkEmergencyMode() {
    bool mode = emergencyManager_ && emergencyManager_->getEmergencyMode();
    // The network's emergency-over-IMS answer of the registration model: the IMS-only device
    // always has it.
    bool supported = mode;
    ccLog().log(fku::level::kInfo, "Emergency Mode = {} emergency supported from network = {}", mode ? 1 : 0,
                supported ? 1 : 0);
    if (supported && preferredDriver_ != imsDriver_) switchCommandDriver(imsDriver_, false);
    return imsEnabled_ && !supported;
}

void CallControllerImpl::endNonEmergencyCalls(const std::shared_ptr<Call>& call, bool overWifi) {
    // Taken once, before any call is ended, because the same answer also decides about the media
    // stack further down.
    bool onSos = emCallActiveOnSoSWhenCarrierSupportsWifiCalling();
    // Other calls are ended in three cases: the preferred driver is still CS, the carrier asks for
    // it, or an emergency call is on the SOS PDN. In the remaining case they stay up and just the
    // start signals below are sent.
    if (preferredDriver_ == csDriver_ || voiceBool("endNonEmergencyCalls") || onSos) {
        auto calls = calls_;
        for (auto& c : calls) {
            if (c == call) continue;
            ccLog().log(fku::level::kInfo, "Ending non-emergency call: {}", c->getUuidString());
            c->endPressed();
        }
        // The call and the preferred driver move to IMS together. If just one moved, the call's
        // marked bearer and the driver that gets the commands would differ.
        call->updateCommandDriverType(CallCommandDriverType::IMS);
        switchCommandDriver(imsDriver_, false);
    }
    if (onSos) imsDriver_->setPreferredMediaStack(overWifi, true);
    event::call::start.fire(callList::SignalingMode::IMS, kPhoneNumberEmergency);
    // This comes after the possible switch above, so the start status reaches the driver that is
    // preferred now and not the one that was preferred on entry.
    if (preferredDriver_) preferredDriver_->sendCallStatus(nas::ImsCallStatus::Start, kNoError);
}

// Clears the way for an emergency call. When no other call is in the list the dial or the pending
// CS redial goes on at once. Otherwise the method asks for the calls to end and returns without
// dialing, and continueAfterCallEnded takes it up when they are gone.
void CallControllerImpl::endCallsBeforeEmergencyDial(const std::shared_ptr<Call>& call) {
    if (calls_.size() < 2) {
        // triggerSilentRedialOverCS sets this flag. Such a call must not simply be told okToDial,
        // since it still has to be moved from IMS to CS, which redialCallOverCS does.
        if (call->isRedialOverCSPending()) {
            ccLog().write(fku::level::kInfo, "No calls to end, now we can continue the redial over CS");
            redialCallOverCS(call, SilentRedialOverCSReason::UndetectedEmergency);
        } else {
            ccLog().write(fku::level::kDebug, "No calls to end, dial the emergency call!");
            call->okToDial();
        }
        return;
    }
    auto hangUp = carrierTopValue("HangUpCallsWhenPlacingEmergencyCall");
    auto calls = calls_;
    if (hangUp && !(hangUp->isBool() && hangUp->boolValue())) {
        for (auto& c : calls) {
            ccLog().write(fku::level::kNotice, "Placing an emergency call, end active call first");
            c->activeCallEnded();
        }
        return;
    }
    ccLog().write(fku::level::kNotice, "Placing an emergency call, end all other calls first");
    for (auto& c : calls) {
        if (c->getCallInfo().uuid == call->getCallInfo().uuid) continue;
        ccLog().write(fku::level::kDebug, "Placing an emergency call, ending this call without effect");
        c->endAllPressed();
    }
    if (preferredDriver_) preferredDriver_->endAllCalls();
}

void CallControllerImpl::handleEmergencyDialRequest(const std::shared_ptr<Call>& call) {
    // Returning here parks the call before anything about it has been changed, so the whole
    // request can be run again. setRadioLogicalMode does so when mode one arrives and the call is
    // still in kWaitingToDial.
    if (logicalRadioModeCapable_ && emergencyRadioAssertion_ && radioLogicalMode_ != kModeOne) {
        ccLog().write(fku::level::kInfo, "Waiting to transition to single radio mode before dialing emergency call");
        return;
    }
    // The driver type is read before the steps below, which may switch the preferred driver, so it
    // records the bearer at the time of the request. Without a preferred driver IMS is assumed.
    auto t = preferredDriver_ ? preferredDriver_->getType() : CallCommandDriverType::IMS;
    bool waitsForPdn = false;
    auto sub = call->getCallSubType();
    // Just VoLTE and SOSAPNCall calls depend on the emergency PDN. A Wifi or Telephony call skips
    // this block and goes straight to the clean-up of other calls.
    if (preferredDriver_ == imsDriver_ && (sub == PhoneCallSubType::VoLTE || sub == PhoneCallSubType::SOSAPNCall)) {
        if (checkEmergencyMode()) {
            ccLog().write(fku::level::kInfo,
                          "Dialing a VoLTE E911 call. Requesting to get the SOS PDN up asynchronously. Call is in "
                          "WaitingToDial until we get a response about PDN.");
            waitsForPdn = true;
            // The argument says whether the call was dialed before: false on a first dial, true on
            // a later one. That is why setFirstDialCommandDriverType must come after this line, or
            // a first dial would look like a repeat.
            if (emergencyManager_) emergencyManager_->prepareForCall(call->getFirstDialCommandDriverType().has_value());
        } else {
            ccLog().write(fku::level::kInfo,
                          "SOS APN is already up. Do not need to bring it up again. Set subtype and dial away.");
            bool overWifi = emergencyManager_ && emergencyManager_->isEmergencyPdnOverWifi();
            // Setting the final subtype also lifts the SOSAPNCall hold. If other calls have to end
            // first, continueAfterCallEnded would otherwise keep waiting for a ready event
            // although the PDN is already up.
            updateCallSubType(call, overWifi ? PhoneCallSubType::Wifi : PhoneCallSubType::VoLTE);
            endNonEmergencyCalls(call, overWifi);
        }
    }
    // moveCallToCS and triggerSilentRedialOverIMS compare against this value to refuse a redial on
    // the bearer that was tried first, so a failing call does not bounce between the two.
    call->setFirstDialCommandDriverType(t);
    // While the PDN request is open the call must stay parked; handleE911ReadyToDial then
    // continues it with the bearer the answer names.
    if (!waitsForPdn) endCallsBeforeEmergencyDial(call);
}

// Continues an emergency call that waited for the PDN. Over SIP the call is dialed right after the
// others are told to end; over CS it waits until they are gone. overWifi matters just when overSip
// is true.
void CallControllerImpl::handleE911ReadyToDial(bool overSip, bool overWifi) {
    post([overSip, overWifi](CallControllerImpl& self) {
        ccLog().log(fku::level::kInfo, "E911ReadyToDial Event! Dial over {}{}", overSip ? "SIP" : "CS",
                    overSip ? (overWifi ? " on Wifi" : " on VoLTE") : "");
        auto call = self.findEmergencyCall();
        if (!call) {
            ccLog().write(fku::level::kInfo, "No emergency call to dial");
            return;
        }
        // This is done before the state check, so the SOSAPNCall hold is lifted even if the call
        // is not dialed here. SIP with Wi-Fi gives Wifi, SIP without it VoLTE, and CS gives
        // Telephony.
        self.updateCallSubType(call, !overSip  ? PhoneCallSubType::Telephony
                                     : overWifi ? PhoneCallSubType::Wifi
                                                : PhoneCallSubType::VoLTE);
        // An answer that arrives when the call is already connected must not dial it a second
        // time.
        if (call->isActiveOrHeld()) {
            ccLog().write(fku::level::kInfo, "No emergency call in the correct state to dial");
            return;
        }
        if (overSip) {
            self.endNonEmergencyCalls(call, overWifi);
            call->okToDial();
            return;
        }
        // The answer names CS as the bearer, so if CS is blocked there is nothing left to try here
        // and the call is ended instead of staying parked.
        if (self.isBlockSilentRedialOverCS()) {
            ccLog().log(fku::level::kError,
                        "Redial emergency call over CS is not allowed (as per Carrier Bundle or device limitation) "
                        "for call: {}",
                        call->dump());
            call->callEndedWithError(kUnknownError);
            return;
        }
        bool ended = false;
        auto calls = self.calls_;
        for (auto& c : calls) {
            if (c == call) continue;
            ccLog().log(fku::level::kInfo,
                        "Ending non-emergency call: {}. Pending the emergency dial till other calls are ended.",
                        c->getUuidString());
            c->endPressed();
            ended = true;
        }
        if (ended) {
            // The call is marked as Zentrel while the preferred driver may still be IMS.
            // continueAfterCallEnded recognises this mismatch once the other calls are gone, moves
            // the call with moveCallToCS and dials it.
            call->updateCommandDriverType(CallCommandDriverType::Zentrel);
            return;
        }
        // On failure moveCallToCS has already ended the call with an error, so there is no else
        // branch.
        if (self.moveCallToCS(call, true)) call->okToDial();
    });
}

// Resumes what was put off while other calls were ending: a pending redial over CS, or the dial of
// a parked emergency call. Each remaining call is looked at in turn, and a call that still has
// something to wait for is skipped until the next run.
void CallControllerImpl::continueAfterCallEnded() {
    if (calls_.empty()) return;
    // The call now at the head of the list takes over the role of first call, since the former one
    // may be the call that has just gone.
    calls_.front()->setFirstCall(true);
    auto calls = calls_;
    for (auto& call : calls) {
        if (call->isRedialOverCSPending()) {
            if (calls_.size() > 1) continue;  // it waits to be the only call
            ccLog().write(fku::level::kInfo, "Calls ended and now we can continue the redial over CS");
            redialCallOverCS(call, SilentRedialOverCSReason::UndetectedEmergency);
            continue;
        }
        ccLog().log(fku::level::kDebug, "Other call ended, can possibly dial, {}, emergency call now.",
                    getPhoneCallSubTypeName(call->getCallSubType()));
        // The subtype stays SOSAPNCall until the bearer is known. Dialing now would send the call
        // before its PDN is ready, so the ready event has to come first.
        if (call->getCallSubType() == PhoneCallSubType::SOSAPNCall) {
            ccLog().write(fku::level::kInfo, "Call is still waiting for E911Ready event, don't dial till that comes.");
            continue;
        }
        // A parked call goes out once the calls it waits for are all gone, not at the first removal.
        if (call->getCallStatus() == CallStatus::kWaitingToDial && calls_.size() > 1) continue;
        ccLog().write(fku::level::kInfo, "If this is an emergency call, it can dial now!");
        // A call marked Zentrel while another driver is preferred was left that way by
        // handleE911ReadyToDial. It has to be moved before okToDial, or the command would go to
        // the wrong driver. If the move fails the call has been ended and the loop goes on.
        if (preferredDriver_ && preferredDriver_->getType() != CallCommandDriverType::Zentrel &&
            call->getCommandDriverType() == CallCommandDriverType::Zentrel && !moveCallToCS(call, true))
            continue;
        call->okToDial();
    }
}

// ---- silent redial ----

bool CallControllerImpl::isBlockSilentRedialOverCS() const {
    // A device without CS calls is blocked whatever the carrier says; the carrier key matters just
    // for those that have them.
    if (!hasRadioModels(kRadioModelCSCalls)) return true;
    return voiceBool("BlockSilentRedialOverCS");
}

// Takes a call whose IMS attempt failed and tries it over CS. An undetected emergency first has
// other calls cleared and may finish later through continueAfterCallEnded; other reasons are
// redialed at once.
void CallControllerImpl::triggerSilentRedialOverCS(const CallInfo& info, SilentRedialOverCSReason reason) {
    ccLog().log(fku::level::kInfo, "Trigger silent redial over CS because {}", toString(reason));
    // The uuid is preferred, and the call id serves when the info carries no uuid.
    auto call = info.uuid ? findCall(info.uuid) : findCallByCallId(info.callId);
    if (!call) {
        ccLog().write(fku::level::kError, "triggerSilentRedialOverCS couldn't find call to redial over CS");
        return;
    }
    if (reason == SilentRedialOverCSReason::UndetectedEmergency) {
        ccLog().write(fku::level::kInfo,
                      "triggerSilentRedialOverCS: This call is emergency. Possible other calls to end. Redial over CS "
                      "later");
        // The flag has to be set before endCallsBeforeEmergencyDial, which reads it. A call that
        // is alone is redialed over CS within that method; with a second call in the list the flag
        // stays set until continueAfterCallEnded finds this call alone.
        call->setRedialOverCSPending(true);
        call->redial();
        endCallsBeforeEmergencyDial(call);
        return;
    }
    // Submitted before the redial moves the call to CS, and so also for a redial that is then
    // refused.
    submitDrumvelHandOverMetric(false, call);
    ccLog().write(fku::level::kInfo, "triggerSilentRedialOverCS: Redial now");
    if (redialCallOverCS(call, reason)) return;
    ccLog().write(fku::level::kError, "Silent redial over CS failed");
    // The bearer already dropped the call: one left active or held would stay in the list for ever.
    if (call->isActiveOrHeld()) call->callEndedWithError(info.ccDisconnectError.value_or(kUnknownError));
}

// Returns true once the redial has been set off. On false the call has usually been ended with an
// error, but two kinds are left as they are: a call already on Zentrel and one that is active or
// held. The caller has to decide about those.
bool CallControllerImpl::redialCallOverCS(const std::shared_ptr<Call>& call, SilentRedialOverCSReason reason) {
    if (!call) {
        ccLog().write(fku::level::kError, "redialCallOverCS called for NULL call");
        return false;
    }
    ccLog().log(fku::level::kInfo, "Redial call over CS requested for call {} with reason {}", call->getUuidString(),
                toString(reason));
    if (call->getCommandDriverType() == CallCommandDriverType::Zentrel) {
        ccLog().log(fku::level::kError, "Ignoring redialCallOverCS for a call thats already on Zentrel: {}",
                    call->getUuidString());
        return false;
    }
    // The status is saved before the move to CS, because the choice between okToDial and redial
    // below depends on how far the call had got on the old bearer.
    auto status = call->getCallStatus();
    // CS takes over just when this is the sole call in the list. With a second call present, even
    // a dialing call falls through to the refusal below.
    bool one = calls_.size() == 1 && calls_.front() == call;
    bool dialing = status == CallStatus::kWaitingToDial || status == CallStatus::kDialing ||
                   status == CallStatus::kAlerting || status == CallStatus::kIdle;
    if (one && dialing) {
        if (isBlockSilentRedialOverCS()) {
            ccLog().log(fku::level::kError,
                        "redialCallOverCS is not allowed (as per Carrier Bundle or device limitation) for call: {}",
                        call->dump());
            call->callEndedWithError(kUnknownError);
            return false;
        }
        ccLog().log(fku::level::kNotice, "Redialing the call, {}, over CS", call->getUuidString());
        if (!moveCallToCS(call, true)) return false;
        // Sent after the move has succeeded, so refused redials are not counted.
        submitRedialOverCSMetric(call, reason);
        // A waiting or idle call has not gone out yet, and a pending one already had its redial()
        // in triggerSilentRedialOverCS, so these need just the go-ahead. A call that was kDialing
        // or kAlerting without the flag is dialed anew with redial().
        if (status == CallStatus::kWaitingToDial || status == CallStatus::kIdle || call->isRedialOverCSPending())
            call->okToDial();
        else
            call->redial();
        return true;
    }
    ccLog().log(fku::level::kError,
                "Cannot redial call over CS. Are CS calls allowed right now: {}. Call has status of {}. Call: {}",
                one ? 1 : 0, toString(status), call->dump());
    // A connected call is kept here. triggerSilentRedialOverCS ends it afterwards, while
    // setIMSRegistration ignores the result and so leaves it running.
    if (call->isActiveOrHeld()) {
        ccLog().write(fku::level::kInfo, "redialCallOverCS got a call that is active/held, not ending the call");
        return false;
    }
    ccLog().log(fku::level::kError, "Cannot redial call over CS with {} status. Ending the call.", toString(status));
    call->callEndedWithError(kUnknownError);
    return false;
}

// Moves the driver, the call, the shared state and the IMS and CS signals over to
// circuit-switched. On failure it ends the call with an error, so callers just stop. The redial
// checks are skipped when isRedial is false. It does not dial; the caller follows with okToDial or
// redial.
bool CallControllerImpl::moveCallToCS(const std::shared_ptr<Call>& call, bool isRedial) {
    if (isRedial) {
        // The value is optional, and an empty one does not equal Zentrel, so a call with no
        // recorded first dial passes. One first dialed over IMS passes too, and one first dialed
        // over Zentrel is refused.
        if (call->getFirstDialCommandDriverType() == CallCommandDriverType::Zentrel) {
            ccLog().write(fku::level::kError,
                          "Redial over CS not allowed when the call was already dialed over CS before. Cleaning up the "
                          "call.");
            call->callEndedWithError(kUnknownError);
            return false;
        }
        // The roaming handler answers "not roaming" on this device, so a Wi-Fi call may go on.
        if (airplaneMode_) {
            ccLog().write(fku::level::kError, "Cannot dial a call over CS if we are in Airplane mode. Ending the call.");
            call->callEndedWithError(kUnknownError);
            return false;
        }
    }
    // Without a circuit-switched driver the call would only be marked CS and still go out over
    // IMS: end it instead.
    if (!switchCommandDriver(csDriver_, false)) {
        ccLog().write(fku::level::kError, "No CS driver to move the call to. Ending the call.");
        call->callEndedWithError(kUnknownError);
        return false;
    }
    // The order matters: updateCallSubTypeForDriver reads the driver type set here and would
    // otherwise still choose an IMS subtype.
    call->updateCommandDriverType(CallCommandDriverType::Zentrel);
    updateCallSubTypeForDriver(call);
    // The VoIP state is held twice, in callState_ and in the shared model. Both have to change
    // together, and before publishCallState below.
    callState_.voip = false;
    callList::model::CallState::instance().setVoipCall(false);
    event::global::dropIMSPackets.fire();
    // The end for IMS is fired before the start for CS, so listeners see the old bearer close
    // first. The stop status goes to imsDriver_ by name because the preferred driver is already
    // the CS one.
    event::call::end.fire(callList::SignalingMode::IMS, call->getPhoneNumberType());
    imsDriver_->sendCallStatus(nas::ImsCallStatus::Stop, kNoError);
    event::call::start.fire(callList::SignalingMode::CS, call->getPhoneNumberType());
    publishCallState();
    return true;
}

void CallControllerImpl::submitRedialOverCSMetric(const std::shared_ptr<Call>& call, SilentRedialOverCSReason reason) {
    auto metrics = mtx::metrics::getMetricsServerConnection();
    if (!metrics) return;
    const auto info = call->getCallInfo();
    // A Wi-Fi call counts as technology 1000; any other the serving radio technology.
    int64_t technology = 1000;
    if (info.callSubType != PhoneCallSubType::Wifi) {
        technology = kRatUnknown;
        if (auto* radio = getRadioModule())
            if (auto reg = radio->getRegistrationModel()) technology = reg->getRadioAccessTechnology();
    }
    // The values carry no names, so their position tells them apart: technology, number type,
    // country code, network code and reason. Adding or reordering one changes what the record
    // means to its reader.
    mtx::metrics::MetricRecord record;
    record.add(kestros::plist::Value(technology))
        .add(kestros::plist::Value(static_cast<int64_t>(info.phoneNumberType)))
        .add(kestros::plist::Value(static_cast<int64_t>(info.mobileCountryCode)))
        .add(kestros::plist::Value(static_cast<int64_t>(call->getMobileNetworkCode())))
        .add(kestros::plist::Value(static_cast<int64_t>(reason)));
    if (metrics->submit(kRedialOverCSMetric, std::move(record), metrics->currentTimestamp()))
        ccLog().write(fku::level::kInfo, "Submit MTX Metric redialCallOverCS");
}

// Redials an emergency call over IMS. With the reason Redial a failed CS attempt is moved to IMS;
// with other reasons the call is dialed again without a change of driver. A call that may not be
// redialed is ended, so it does not remain in the list.
void CallControllerImpl::triggerSilentRedialOverIMS(const CallInfo& info, SilentRedialOverIMSReason reason) {
    ccLog().log(fku::level::kInfo, "Emergency call dial failed with reason {}{}, trying over IMS", toString(reason),
                reason == SilentRedialOverIMSReason::Redial ? " over CS" : "");
    auto call = info.uuid ? findCall(info.uuid) : findCallByCallId(info.callId);
    // The type is corrected before the isEmergency test below. Without this step an undetected
    // emergency would be taken for an ordinary call and ended.
    if (reason == SilentRedialOverIMSReason::UndetectedEmergency) {
        ccLog().write(fku::level::kInfo,
                      "Got redial over IMS for an emergency call that was not marked as emergency. Setting the type.");
        if (call) call->setPhoneNumberType(kPhoneNumberEmergency);
    }
    if (!call) {
        ccLog().write(fku::level::kError, "triggerSilentRedialOverIMS couldn't find call to redial over IMS. Doing nothing.");
        return;
    }
    if (!call->isEmergency()) {
        ccLog().write(fku::level::kError,
                      "Silent redial over IMS requested for a call that's not an emergency call. Cleaning up the call "
                      "since the call is ended on BB side.");
        call->callEnded();
        return;
    }
    ccLog().log(fku::level::kInfo, "Redial call over IMS requested for emergency call {}", call->getUuidString());
    bool redial = reason == SilentRedialOverIMSReason::Redial;
    auto status = call->getCallStatus();
    // The tests run in this order because shouldDialEmergencyOverIMS changes the driver's flag and
    // the subtype, so calls on the wrong bearer or in the wrong state are refused first. The last
    // test stops a loop: a call first dialed over IMS and then moved to CS does not return to IMS.
    bool allowed = true;
    if (redial && call->getCommandDriverType() == CallCommandDriverType::IMS) {
        ccLog().write(fku::level::kError, "Ignoring triggerSilentRedialOverIMS for a call thats already dialed over IMS!");
        allowed = false;
    } else if (status != CallStatus::kWaitingToDial && status != CallStatus::kDialing) {
        ccLog().log(fku::level::kError, "Cannot redial call over IMS. Call has status of {}", toString(status));
        allowed = false;
    } else if (!shouldDialEmergencyOverIMS(redial, call)) {
        ccLog().write(fku::level::kError, "Call is not allowed to be redialed over IMS. Not redialing.");
        allowed = false;
    } else if (redial && call->getFirstDialCommandDriverType() == CallCommandDriverType::IMS) {
        ccLog().write(fku::level::kInfo, "Call was already over IMS at one point. Not redialing over IMS.");
        allowed = false;
    }
    if (!allowed) {
        ccLog().write(fku::level::kInfo, "Call is not allowed to be redialed over IMS. Ending it.");
        call->callEnded();
        return;
    }
    if (redial) {
        ccLog().log(fku::level::kNotice, "Redialing the call, {}, over IMS", call->getUuidString());
        switchCommandDriver(imsDriver_, false);
        call->updateCommandDriverType(CallCommandDriverType::IMS);
        // On this path the subtype is already SOSAPNCall, since a redial cannot take the Wi-Fi
        // route in shouldDialEmergencyOverIMS. The call therefore keeps it here instead of
        // becoming VoLTE or Wifi.
        updateCallSubTypeForDriver(call);
        // Mirror of the change in moveCallToCS: both copies of the VoIP state are set before
        // publishing, and the old bearer's end is fired before the new one's start.
        callState_.voip = true;
        callList::model::CallState::instance().setVoipCall(true);
        publishCallState();
        event::call::end.fire(callList::SignalingMode::CS, call->getPhoneNumberType());
        event::call::start.fire(callList::SignalingMode::IMS, call->getPhoneNumberType());
    } else {
        ccLog().log(fku::level::kNotice, "Dialing the call, {}, as emergency over IMS", call->getUuidString());
    }
    call->redial();
}

// ---- metrics of the status delegate ----

void CallControllerImpl::submitUncipheredConnectionMetric() {
    // Domains that cover CS, and the unknown one, send nothing. Within the named range this leaves
    // 1 (kNone) and 3 (kPSOnly), the two in which CS is not ciphered.
    if (cipherDomain_ == 0 || cipherDomain_ == 2 || cipherDomain_ == 4) {
        ccLog().log(fku::level::kDebug, "Not sending unciphered connection metric because domain is: {}",
                    cipherDomainName(cipherDomain_));
        return;
    }
    auto metrics = mtx::metrics::getMetricsServerConnection();
    if (!metrics) return;
    ccLog().write(fku::level::kInfo, "Submitting unciphered connection MTX metric");
    mtx::metrics::MetricRecord record;
    record.add(kestros::plist::Value(static_cast<int64_t>(0)));
    metrics->submit(kUncipheredConnectionMetric, std::move(record), metrics->currentTimestamp());
}

// ---- reactions to the device ----

void CallControllerImpl::updateCallsAudioInterruptionSetup() {
    // Over Wi-Fi the agent sets up the audio itself; over cellular the client must (event 171).
    bool needed = !pdpActiveOnIWLAN_;
    for (auto& c : calls_) {
        // Calls that already have the right value are skipped, so clients get the event on a
        // change and not at each registration or transport update.
        if (c->getClientNeedsAudioInterruptionSetup() == needed) continue;
        c->setClientNeedsAudioInterruptionSetup(needed);
        notifications_->sendSetupAudioInterruptionsUpdate(needed, c->getCallInfo());
    }
}

// Just stores the value. A new status does not re-route a call by itself; it counts the next time
// carrierSupportsAndE911OverWifiAvailable is asked.
void CallControllerImpl::setRegistrationStatus(int32_t status) {
    post([status](CallControllerImpl& self) {
        int32_t previous = self.registrationStatus_;
        self.registrationStatus_ = status;
        ccLog().log(fku::level::kInfo, "Updating registration status from {} to {}", registrationStatusName(previous),
                    registrationStatusName(status));
    });
}

void CallControllerImpl::setRadioLogicalMode(uint8_t mode) {
    post([mode](CallControllerImpl& self) {
        // Stored even when the mode is unknown. A stored 0 is not mode one, so on a device with
        // radio modes and the emergency assertion a new emergency dial request still waits.
        self.radioLogicalMode_ = mode;
        if (mode == 0) {
            ccLog().write(fku::level::kDebug, "Ignoring radio mode unknown");
            return;
        }
        if (mode != kModeOne && mode != kModeTwo) return;
        ccLog().write(fku::level::kDebug, "Updating radio mode");
        if (self.csDriver_) self.csDriver_->updateRadioMode(mode == kModeTwo);
        // An emergency call parked for the single-radio mode is dialled once the mode is there.
        if (mode == kModeOne && self.emergencyRadioAssertion_) {
            if (auto call = self.findEmergencyCall())
                if (call->getCallStatus() == CallStatus::kWaitingToDial) self.handleEmergencyDialRequest(call);
        }
    });
}

void CallControllerImpl::setEmergencyCallbackMode(CurrentEmergencyCallBackMode mode) {
    post([mode](CallControllerImpl& self) {
        // The mode is kept even for type none; what is skipped then is telling the clients and the
        // driver.
        self.emergencyCallbackMode_ = mode;
        if (mode.type == 0) {
            ccLog().write(fku::level::kDebug, "Ignoring ECBM change because call type is none");
            return;
        }
        ccLog().log(fku::level::kInfo, "** {}{}", mode.type == 1 ? "ECBM " : "SIP Emergency Mode ",
                    mode.active ? "Entered!" : "Exited!");
        self.notifications_->sendEmergencyCallContext(mode.type, std::nullopt, mode.active);
        // Just type 1 is passed on to the driver. SIP emergency mode, the other case in the log
        // above, ends with the client notification.
        if (mode.type == 1 && self.preferredDriver_) self.preferredDriver_->setEmergencyCallbackMode(mode.active);
    });
}

void CallControllerImpl::setCipherDomain(int32_t domain) {
    post([domain](CallControllerImpl& self) { self.cipherDomain_ = domain; });
}

void CallControllerImpl::setDataWifiAvailable(bool available) {
    // The manager is told at once on the caller's thread, and even if the value has not changed.
    // The controller's own copy changes later on its queue, and clients hear of it just when it
    // differs.
    if (emergencyManager_) emergencyManager_->setDataWifiAvailable(available);
    post([available](CallControllerImpl& self) {
        if (available == self.dataWifiAvailable_) return;
        self.dataWifiAvailable_ = available;
        self.sendCallManagementStateChange();
    });
}

void CallControllerImpl::handleStkUpcomingCall(const std::string& number, const std::string& name) {
    // Keeps the part before the first comma or semicolon, so "5551234,,99" becomes "5551234".
    // Without either sign find_first_of returns npos and substr keeps the whole number; a leading
    // comma leaves an empty one.
    std::string cut = number.substr(0, number.find_first_of(",;"));
    post([cut, name](CallControllerImpl& self) {
        self.stkCallNumber_ = cut;
        self.stkCallName_ = name;
        ccLog().log(fku::level::kInfo, "STK has an upcoming call. Saving number/name here for future lookup: {}/{}",
                    IsInternalBuild() ? cut : std::string("<hidden>"), IsInternalBuild() ? name : std::string("<hidden>"));
    });
}

void CallControllerImpl::setImsFeatures(int32_t voLTEMask, int32_t voWiFiMask) {
    post([voLTEMask, voWiFiMask](CallControllerImpl& self) {
        // Voice on either transport is enough. Masks 0x2 and 0x1 combine to 3, so IMS is enabled;
        // 0x2 and 0x0 give 2, so it is not. The second bit is just logged as sms.
        int32_t m = voLTEMask | voWiFiMask;
        self.imsEnabled_ = (m & 1) != 0;
        ccLog().log(fku::level::kInfo,
                    "IMS Feature Changed, voLTE:0x{:X}, voWiFi:0x{:X} -> voice ({}), sms ({}) ->> fIMSEnabled = {}",
                    voLTEMask, voWiFiMask, (m & 1) ? "on" : "off", (m & 2) ? "on" : "off", tf(self.imsEnabled_));
    });
}

void CallControllerImpl::handleBasebandReset() {
    post([](CallControllerImpl& self) {
        // With the PDP over Wi-Fi the calls do not run through the baseband, so its reset must not
        // end them.
        if (self.pdpActiveOnIWLAN_) {
            ccLog().write(fku::level::kWarning, "Baseband got reset during WiFi mode, ignoring");
            return;
        }
        ccLog().write(fku::level::kError, "Baseband got reset. Clean up all calls");
        self.cleanUpAllCalls();
    });
}

void CallControllerImpl::setRadioOn(bool on) {
    post([on](CallControllerImpl& self) {
        if (!on) {
            // This return comes before radioOn_ is cleared, so in Wi-Fi mode the flag keeps its
            // former value and the calls go on.
            if (self.pdpActiveOnIWLAN_) {
                ccLog().write(fku::level::kWarning, "Baseband got turned off during WiFi mode, ignoring");
                return;
            }
            ccLog().write(fku::level::kError, "Baseband is off. Clean up all calls");
            self.radioOn_ = false;
            auto calls = self.calls_;
            for (auto& c : calls) {
                ccLog().log(fku::level::kDebug, "Ending {}", c->getUuidString());
                c->callEnded();
            }
            return;
        }
        ccLog().write(fku::level::kInfo, "Radio is up. Any pending emergency calls can dial now.");
        self.radioOn_ = true;
        // Just a sole emergency call is started again, through userDialed. A sole ordinary call is
        // left as it is, and with two or more calls nothing is dialed; their number is logged.
        if (self.calls_.size() == 1) {
            if (self.calls_.front()->isEmergency()) self.calls_.front()->userDialed();
            return;
        }
        ccLog().log(fku::level::kInfo, "Radio's up and there are {} calls in our list.", self.calls_.size());
    });
}

// Takes a change of the voice registration through in order: flags, driver mode, media, then the
// calls and the client state. The later steps read pdpActiveOnIWLAN_, so it has to be set first.
void CallControllerImpl::setIMSRegistration(bool registeredForVoice, bool overWifi) {
    post([registeredForVoice, overWifi](CallControllerImpl& self) {
        ccLog().log(fku::level::kDebug, "IMS PDN for Voice registration state event: Reg? {}, for Wifi? {}",
                    tf(registeredForVoice), tf(overWifi));
        // Just the registration is compared, not the transport. If registration stays and the PDN
        // moves between Wi-Fi and cellular, this returns early, and setTransportMode is the method
        // that follows the move.
        if (registeredForVoice == self.imsRegisteredForVoice_) {
            ccLog().log(fku::level::kInfo, "Not changing. fIMSRegisteredForVoice is already set to {}",
                        registeredForVoice ? 1 : 0);
            return;
        }
        ccLog().log(fku::level::kNotice, "IMS PDN for Voice registration state changed to {}, for Wifi? {}",
                    tf(registeredForVoice), tf(overWifi));
        self.imsRegisteredForVoice_ = registeredForVoice;
        self.pdpActiveOnIWLAN_ = registeredForVoice && overWifi;
        if (registeredForVoice)
            ccLog().log(fku::level::kInfo, "IMS Voice is enabled on {}", overWifi ? "WiFi" : "VoLTE");
        else
            ccLog().write(fku::level::kInfo, "IMS Voice is disabled on Wifi and VoLTE");
        self.imsDriver_->setWifiMode(self.pdpActiveOnIWLAN_);
        if (self.emCallActiveOnSoSWhenCarrierSupportsWifiCalling())
            ccLog().write(fku::level::kNotice,
                          "IMS PDN changed but we have an emergency call going on the SOS PDN and carrier supports Wifi "
                          "Calling. NOT switching media till that call is done.");
        else {
            self.imsDriver_->setPreferredMediaStack(self.pdpActiveOnIWLAN_, false);
            self.updateCallsAudioInterruptionSetup();
        }
        // The preferred driver follows the registration just while the list is empty. With one IMS
        // call and the registration lost, that call is tried over CS instead, except an emergency
        // call the manager reports as ongoing. With more calls the driver stays.
        if (self.calls_.empty()) {
            self.switchCommandDriver(registeredForVoice ? self.imsDriver_ : self.csDriver_, false);
        } else if (self.calls_.size() == 1) {
            auto call = self.calls_.front();
            if (!registeredForVoice && call->getCommandDriverType() == CallCommandDriverType::IMS &&
                !(call->isEmergency() && self.emergencyManager_ && self.emergencyManager_->isEmergencyCallOngoing()))
                self.redialCallOverCS(call, SilentRedialOverCSReason::PDNDown);
        } else {
            ccLog().log(fku::level::kInfo, "Cannot change preferred command driver with {} calls going on. Doing nothing.",
                        self.calls_.size());
        }
        self.updatePullCallPossible();
        self.sendCallManagementStateChange();
    });
}

void CallControllerImpl::setTransportMode(bool iwlan) {
    post([iwlan](CallControllerImpl& self) {
        ccLog().log(fku::level::kInfo, "IMS Transport Mode changed. iWLAN (Wifi): {}", iwlan ? 1 : 0);
        // A repeated report stops here, so calls do not get a second start status or another media
        // switch.
        if (iwlan == self.pdpActiveOnIWLAN_) {
            ccLog().log(fku::level::kDebug, "CallController is already in {} mode", iwlan ? "WiFi" : "BB");
            return;
        }
        self.pdpActiveOnIWLAN_ = iwlan;
        self.imsDriver_->setWifiMode(iwlan);
        if (!self.calls_.empty() && self.preferredDriver_ == self.imsDriver_)
            self.imsDriver_->sendCallStatus(nas::ImsCallStatus::Start, kNoError);
        if (self.emCallActiveOnSoSWhenCarrierSupportsWifiCalling())
            ccLog().write(fku::level::kNotice,
                          "IMS PDN changed but we have an emergency call going on the SOS PDN and carrier supports Wifi "
                          "Calling. NOT switching media till that call is done.");
        else {
            self.imsDriver_->setPreferredMediaStack(self.pdpActiveOnIWLAN_, false);
            self.updateCallsAudioInterruptionSetup();
        }
        // When Wi-Fi is left, a sole IMS call still in kIdle has been waiting for the transport
        // and is dialed now. Other states and longer lists are not touched.
        if (!iwlan && self.calls_.size() == 1 && self.calls_.front()->getCallStatus() == CallStatus::kIdle &&
            self.calls_.front()->getCommandDriverType() == CallCommandDriverType::IMS) {
            ccLog().write(fku::level::kInfo, "No longer have PDP Active on IWLAN, dial out any calls that have been waiting");
            self.calls_.front()->okToDial();
        }
    });
}
