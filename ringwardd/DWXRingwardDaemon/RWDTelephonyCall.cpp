/*
 * Adapts a telephony handle to the daemon's call model: getters read the handle and fall back to
 * the base class or a neutral value without one, while actions log and forward to it. The handle
 * arrives through withFNKCall or later from dialWithRequest, so a call can exist without one, for
 * good if the dial fails. updateForDisconnection turns the platform's cause string into a
 * disconnected reason. Mute state, the key tone and the cached default are shared by the whole
 * process, not held per call.
 */
#include "ringwardd/DWXRingwardDaemon/RWDTelephonyCall.h"

#include <mutex>

#include "kestros/base/UUID.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dwx/DWXAudioRoute.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/prefs/Preferences.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallCapabilities.h"
#include "ringwardd/DWXRingwardDaemon/RWDTelephonyCallDataSource.h"

using kestros::plist::Value;

namespace {
constexpr const char* kCategory = "TelephonyCall";

// The one tone of the process: a new key stops the last one; a tone ends 0.4 s after its key.
struct Tone {
    // Guards both fields below.
    std::mutex m;
    // The handle whose tone is sounding, which may belong to another call than the one that gets
    // the next key; empty when no tone plays.
    FNKCallRef playing;
    // Counts key presses so that a delayed stop can tell whether its key is still the latest. The
    // timer of key 1 holds 1; if key 2 has raised this to 2 by then, that timer does nothing.
    uint64_t generation = 0;
};
Tone& tone() {
    static Tone t;
    return t;
}

// Defaults read once per process.
struct Defaults {
    std::mutex m;
    // Empty until managesAudioInterruptions() first reads the preference.
    std::optional<bool> forceManagesAudioInterruptions;
};
Defaults& defaults() {
    static Defaults d;
    return d;
}

// Dialling, answering and switching all take the mode from here, so they agree on what an endpoint
// on this device means.
const char* sourceMode(bool endpointHere) { return endpointHere ? kFNKCallSourceModeNormal : kFNKCallSourceModeRelay; }

std::string text(const Value& v) { return v.description(); }
}  // namespace

bool DWXIsMMIOrUSSDNumber(const std::string& number) {
    // Must come first: front() and back() are undefined on an empty string. Of the rest, "*21"
    // matches by its first character, "12#" by its last, and "5*1" not at all.
    if (number.empty()) return false;
    return number.front() == '*' || number.front() == '#' || number.back() == '#';
}

RWDTelephonyCall::RWDTelephonyCall(std::string uniqueProxyIdentifier) : RWDCall(std::move(uniqueProxyIdentifier)) {
    // The call UUID equals the proxy identifier until a handle supplies its own. The this->
    // reaches the accessor past the parameter of the same name, which has already been moved from.
    setCallUUID(this->uniqueProxyIdentifier());
    // Calls live on the main queue, where both are posted; the destructor removes them.
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    center.addObserver(kFNKEmergencyCallStatusChangeNotification, nullptr,
                       [this](const kestros::notify::Notification&) { emergencyCallStatusChanged(); }, this);
    center.addObserver(RWDTelephonyCallDataSourceHardPauseStateChangedNotification, nullptr,
                       [this](const kestros::notify::Notification&) { hardPauseStateChanged(); }, this);
}

// Both observers capture a raw this, so they must be gone before the object is. They were
// registered with this as their owner, which is what removal goes by.
RWDTelephonyCall::~RWDTelephonyCall() { kestros::notify::NotificationCenter::defaultCenter().removeObservers(this); }

std::shared_ptr<RWDTelephonyCall> RWDTelephonyCall::withFNKCall(FNKCallRef call) {
    if (!call) {
        DWXAssertionFailure("RWDTelephonyCall -initWithFNKCall: was called without a FNKCallRef object");
        // The result is non-null even here, and the random identifier keeps the call distinct from
        // others.
        return std::make_shared<RWDTelephonyCall>(kestros::UUID::createString());
    }
    auto c = std::make_shared<RWDTelephonyCall>(FNKCallCopyUniqueStringID(call));
    c->fnkCall_ = std::move(call);
    // The parameter has been moved from, so the identifier is read through the member.
    c->setCallUUID(FNKCallCopyUniqueStringID(c->fnkCall_));
    return c;
}

int RWDTelephonyCall::callStatusFromUnderlyingSource() const {
    if (!fnkCall_) return RWDCall::callStatusFromUnderlyingSource();
    int s = FNKCallGetStatus(fnkCall_);
    // Values from idle to incoming are returned unchanged, so this relies on the platform's
    // statuses and the daemon's having the same numbers in that range.
    if (s >= kFNKCallStatusIdle && s <= kFNKCallStatusIncoming) return s;
    // The platform's "disconnecting" already counts as ended here; unknown values as no status.
    return s == kFNKCallStatusDisconnecting || s == kFNKCallStatusDisconnected ? DWXCallStatusDisconnected
                                                                               : DWXCallStatusIdle;
}

bool RWDTelephonyCall::shouldOverrideCallStatus() const {
    // A dial string taken for a network code leaves the call without a handle to report its end,
    // so this reason overrides the status in addition to the base class's conditions.
    return RWDCall::shouldOverrideCallStatus() || disconnectedReason() == DWXCallDisconnectedReasonLooksLikeMMI;
}

std::string RWDTelephonyCall::destinationID() const {
    return fnkCall_ ? FNKCallCopyAddress(fnkCall_) : RWDCall::destinationID();
}
std::string RWDTelephonyCall::displayName() const {
    return fnkCall_ ? FNKCallCopyName(fnkCall_) : RWDCall::displayName();
}
std::string RWDTelephonyCall::callerNameFromNetwork() const { return fnkCall_ ? FNKCallCopyName(fnkCall_) : std::string(); }
bool RWDTelephonyCall::isOutgoing() const { return fnkCall_ ? FNKCallIsOutgoing(fnkCall_) : RWDCall::isOutgoing(); }
bool RWDTelephonyCall::isVoicemail() const { return fnkCall_ ? FNKCallIsVoicemail(fnkCall_) : RWDCall::isVoicemail(); }
bool RWDTelephonyCall::isAlerting() const { return fnkCall_ && FNKCallIsAlerting(fnkCall_); }
bool RWDTelephonyCall::isConferenced() const {
    // The local flag makes the call count as conferenced as soon as joining is requested, before
    // the platform says so. After leaveConference() clears it, the platform's answer alone
    // decides. Without a handle the result is false whatever the flag says.
    return fnkCall_ && (FNKCallIsConferenced(fnkCall_) || joinedConference_);
}
int RWDTelephonyCall::causeCode() const { return fnkCall_ ? FNKCallGetCauseCode(fnkCall_) : 0; }
bool RWDTelephonyCall::isBlocked() const { return fnkCall_ && FNKCallAddressBlocked(fnkCall_); }
bool RWDTelephonyCall::needsManualInCallSounds() const { return fnkCall_ && FNKCallShouldPlayAudioTone(fnkCall_); }
bool RWDTelephonyCall::shouldSetUpAudioInterruption() const {
    return fnkCall_ && FNKCallShouldSetupAudioInterruption(fnkCall_);
}
double RWDTelephonyCall::startTime() const { return fnkCall_ ? static_cast<double>(fnkCall_->fields().startTime) : 0; }
std::string RWDTelephonyCall::causeCodeString() const {
    return fnkCall_ ? FNKCallCopyDisconnectCause(fnkCall_) : std::string();
}

bool RWDTelephonyCall::isEmergencyCall() const {
    if (!fnkCall_) return RWDCall::isEmergencyCall();
    // Asked once and then kept until emergencyCallStatusChanged() empties the cache. The base
    // class's answer above is not cached, so a handle gained later by dialling is still asked.
    if (!emergencyStatus_) emergencyStatus_ = FNKCallIsEmergency(fnkCall_);
    return *emergencyStatus_;
}

// Only drops the cached answer; the next isEmergencyCall() asks the handle again.
void RWDTelephonyCall::emergencyCallStatusChanged() { emergencyStatus_.reset(); }

int RWDTelephonyCall::subtype() const {
    if (!fnkCall_) return kSubtypeOrdinary;
    auto s = FNKCallCopySubType(fnkCall_);
    if (s == "kFNKCallSubTypeThing2") return kSubtypeWiFi;
    if (s == "kFNKCallSubTypeThing3") return kSubtypeTTYSettable;
    // An unrecognised subtype name counts as ordinary.
    return kSubtypeOrdinary;
}

bool RWDTelephonyCall::isDrumvelCall() const {
    // Depends on the device as well as the call: the same Wi-Fi call gives false on a device that
    // can host telephony calls. callRelaySupport() then answers 2 instead of 0.
    return isWiFiCall() && !RWDCallCapabilities::sharedInstance()->state().supportsHostingTelephonyCalls;
}

bool RWDTelephonyCall::isSendingAudio() const {
    // The delegate is held weakly. This local strong reference keeps it alive during the question,
    // and a delegate that has gone gives the base class's answer.
    auto d = telephonyCallDelegate();
    return d ? d->isMediaStatusActive() : RWDCall::isSendingAudio();
}

void RWDTelephonyCall::setIsSendingAudio(bool sending) {
    bool current = isSendingAudio();
    // Asking for the current state must not send another hold or resume request.
    if (sending == current) return;
    RWDLog(kCategory, 2, "Asked to set isSendingAudio from {} to {}", current ? 1 : 0, sending ? 1 : 0);
    // Cellular audio stops and starts with the hold state.
    setIsOnHold(!sending);
}

bool RWDTelephonyCall::isUplinkMuted() const {
    return DWXAudioSystemController::sharedAudioSystemController().isUplinkMuted();
}

void RWDTelephonyCall::setUplinkMuted(bool muted) {
    RWDLog(kCategory, 2, "Setting uplinkMuted to {} for call {}", muted ? 1 : 0, description());
    DWXAudioSystemController::sharedAudioSystemController().setUplinkMuted(muted);
    // The telephony daemon carries the cellular voice path: it mutes the microphone there.
    FNKAudioSetVoiceMute(muted);
}

bool RWDTelephonyCall::isDownlinkMuted() const {
    return DWXAudioSystemController::sharedAudioSystemController().isDownlinkMuted();
}

// Unlike the uplink setter, this tells only the audio controller; the telephony client is not
// involved.
void RWDTelephonyCall::setDownlinkMuted(bool muted) {
    RWDLog(kCategory, 2, "Setting downlinkMuted to {} for call {}", muted ? 1 : 0, description());
    DWXAudioSystemController::sharedAudioSystemController().setDownlinkMuted(muted);
}

void RWDTelephonyCall::setEndpointOnCurrentDevice(bool onCurrentDevice) {
    // Worked out before the base setter runs, since that call may change what
    // isEndpointOnCurrentDevice() returns and so hide the change.
    bool changed = onCurrentDevice != isEndpointOnCurrentDevice();
    RWDCall::setEndpointOnCurrentDevice(onCurrentDevice);
    // Without a handle there is no source to switch. The endpoint is not lost:
    // answerWithBehavior() reads it again when it builds its options.
    if (!changed || !fnkCall_) return;
    const char* mode = sourceMode(onCurrentDevice);
    RWDLog(kCategory, 2, "Calling FNKCallSwitchCallSource on {} to {}", description(), mode);
    FNKCallSwitchCallSource(fnkCall_, mode);
}

bool RWDTelephonyCall::managesAudioInterruptions() const {
    bool force;
    {
        // Covers the check and the fill together, so the preference is read and the debug line
        // logged once. The lock is released before the handle is queried below.
        std::lock_guard lock(defaults().m);
        if (!defaults().forceManagesAudioInterruptions) {
            defaults().forceManagesAudioInterruptions =
                kestros::prefs::getAppBooleanValue("forceManagesAudioInterruptions", DWXBundleIdentifierDialwickFramework);
            if (*defaults().forceManagesAudioInterruptions)
                RWDLog(kCategory, 2, "DEBUG - Forcing manages audio interruptions based on default");
        }
        force = *defaults().forceManagesAudioInterruptions;
    }
    // False only when the endpoint is here, the platform wants an interruption set up and the
    // default does not force the matter. With true, true and force false the result is false;
    // setting force, or moving the endpoint away, makes it true.
    return !(isEndpointOnCurrentDevice() && shouldSetUpAudioInterruption() && !force);
}

int RWDTelephonyCall::hardPauseDigitsState() const {
    auto d = telephonyCallDelegate();
    return d ? d->hardPauseDigitsState() : 0;
}

std::string RWDTelephonyCall::hardPauseDigits() const {
    auto d = telephonyCallDelegate();
    return d ? d->hardPauseDigits() : std::string();
}

Value RWDTelephonyCall::relavoInfo() const {
    kestros::plist::Dictionary d;
    d.set("uniqueProxyIdentifier", uniqueProxyIdentifier());
    // The platform call info: enough for the telephony client of the other device to find it.
    if (fnkCall_) d.set(DWXCallTrailmarkFNKInfoKey, FNKCallFieldsToPlist(fnkCall_->fields()));
    return d.freeze();
}

bool RWDTelephonyCall::isEqualToCall(const RWDCall& other) const {
    // Different identifiers settle the matter. With equal ones, the handles can still tell two
    // calls apart, but only when both exist; otherwise the identifier is enough.
    if (uniqueProxyIdentifier() != other.uniqueProxyIdentifier()) return false;
    auto* cellular = dynamic_cast<const RWDTelephonyCall*>(&other);
    if (!cellular || !fnkCall_ || !cellular->fnkCall_) return true;
    return FNKCallEqual(fnkCall_, cellular->fnkCall_);
}

int RWDTelephonyCall::visoralIDStatus() const {
    // The first read of an unknown status (0) triggers one refresh, and the flag keeps later reads
    // from repeating it. The cast is needed because the refresh is not const. The status is read
    // again below because the refresh may have set it.
    if (RWDCall::visoralIDStatus() == 0 && !visoralIDStatusRequested_)
        const_cast<RWDTelephonyCall*>(this)->refreshVisoralLKSStatus();
    return RWDCall::visoralIDStatus();
}

void RWDTelephonyCall::refreshVisoralLKSStatus() {
    // Set before anything else, so a read of visoralIDStatus() during the refresh cannot start
    // another one.
    visoralIDStatusRequested_ = true;
    // With no address there is nothing to look up, so the status is settled as 1 instead of
    // staying 0.
    if (destinationID().empty()) {
        setVisoralIDStatus(1);
        return;
    }
    // The identity layer's query controller is not part of this platform: the status stays
    // unknown rather than claiming an identity either way.
    RWDLog(kCategory, 2, "No identity query controller; Visoral identity status of {} stays unknown", uniqueProxyIdentifier());
}

void RWDTelephonyCall::dialWithRequest(const DWXDialRequest& request) {
    RWDCall::dialWithRequest(request);
    // Dial type 1 changes this to emergency and 2 to voicemail; other values dial as normal calls.
    const char* callType = kFNKCallTypeNormal;
    std::string number = request.destinationID;
    if (request.dialType == 1) {
        callType = kFNKCallTypeEmergency;
        bool useTestNumber = kestros::prefs::getAppBooleanValue("UseEmergencyServicesTestNumber", DWXBundleIdentifierRingwardDaemon);
        bool internal = kestros::device::isInternalBuild();
        // Both conditions are required, so the preference alone does nothing on a build that is
        // not internal. When both hold, the test number replaces even a number given in the
        // request.
        if (useTestNumber && internal) {
            number = FNKCallCopyLocalEmergencyTestNumber();
            RWDLog(kCategory, 2, "dialWithRequest: set destinationID to {}, since {} is YES and this is an internal device", number,
                   "UseEmergencyServicesTestNumber");
        } else if (number.empty()) {
            // Reached only for an empty number; an emergency number given in the request is
            // dialled as it stands.
            number = FNKCallCopyLocalEmergencyNumber();
            RWDLog(kCategory, 2,
                   "dialWithRequest: set destinationID to {}, since destinationID was nil and either {} is NO ({}) or this is "
                   "not an internal device ({})",
                   number, "UseEmergencyServicesTestNumber", useTestNumber ? 1 : 0, internal ? 1 : 0);
        }
    } else if (request.dialType == 2) {
        callType = kFNKCallTypeVoicemail;
    }
    kestros::plist::Dictionary options;
    options.set(kFNKCallId, request.callIdentifier);
    options.set(kFNKCallType, std::string(callType));
    // The mode comes from the request, not from the call's own endpoint property.
    options.set(kFNKCallSourceMode, std::string(sourceMode(request.endpointOnCurrentDevice)));
    // Empty values are left out rather than sent as empty strings, so a voicemail dial without a
    // number carries no phone number key.
    if (!number.empty()) options.set(kFNKCallPhoneNumber, number);
    if (!request.audioSourceIdentifier.empty()) options.set(kFNKCallAudioSourceId, request.audioSourceIdentifier);
    Value dialOptions = options.freeze();
    RWDLog(kCategory, 2, "Calling FNKCallDialWithOptions() with options: {}", text(dialOptions));
    fnkCall_ = FNKCallDialWithOptions(dialOptions);
    if (fnkCall_) {
        // The call UUID now follows the platform's identifier, while the proxy identifier stays as
        // it was.
        setCallUUID(FNKCallCopyUniqueStringID(fnkCall_));
    } else if (DWXIsMMIOrUSSDNumber(request.destinationID)) {
        // The request's own string was tested, not number, which the emergency branch may have
        // replaced. A failed dial of "*100#" ends up here, one of "5550100" in the branch below.
        RWDLog(kCategory, 2,
               "dialWithRequest: no FNKCallRef returned from FNKCallDialWithOptions(), setting "
               "DWXCallDisconnectedReasonMMIOrUSSDLikely since DWXIsMMIOrUSSDNumber is YES");
        // This reason also makes shouldOverrideCallStatus() true.
        setDisconnectedReason(DWXCallDisconnectedReasonLooksLikeMMI);
    } else {
        RWDLog(kCategory, 4,
               "dialWithRequest: no FNKCallRef returned from FNKCallDialWithOptions(), setting "
               "DWXCallDisconnectedReasonDialFailed since DWXIsMMIOrUSSDNumber is NO");
        setDisconnectedReason(DWXCallDisconnectedReasonDialFailed);
    }
    // Sending (or failed) now: the provider tracks the call under its handle before the first report.
    propertiesChanged();
}

void RWDTelephonyCall::answerWithSourceIdentifier(const std::string& sourceIdentifier) {
    answerWithBehavior(kFNKCallAnswerOnly, sourceIdentifier);
}
void RWDTelephonyCall::answerEndingActive() { answerWithBehavior(kFNKCallAnswerAndEndActive, {}); }
void RWDTelephonyCall::answerEndingHeld() { answerWithBehavior(kFNKCallAnswerAndEndHeld, {}); }

void RWDTelephonyCall::answerWithBehavior(const char* behavior, const std::string& sourceIdentifier) {
    // The call must be qualified: an unqualified one would reach this class's override, which
    // calls back here without end.
    RWDCall::answerWithSourceIdentifier(sourceIdentifier);
    if (!sourceIdentifier.empty()) setSourceIdentifier(sourceIdentifier);
    // Without a handle only the steps above take effect and nothing is sent to the platform.
    if (!fnkCall_) return;
    kestros::plist::Dictionary options;
    options.set(kFNKCall, FNKCallCopyUniqueStringID(fnkCall_));
    options.set(kFNKCallAnswerBehavior, std::string(behavior));
    options.set(kFNKCallSourceMode, std::string(sourceMode(isEndpointOnCurrentDevice())));
    // Both ending variants pass an empty identifier, so no audio source is named for them.
    if (!sourceIdentifier.empty()) options.set(kFNKCallAudioSourceId, sourceIdentifier);
    Value answerOptions = options.freeze();
    RWDLog(kCategory, 2, "Calling FNKCallAnswerWithOptions with {}", text(answerOptions));
    FNKCallAnswerWithOptions(fnkCall_, answerOptions);
}

void RWDTelephonyCall::hold() {
    if (!fnkCall_) return;
    RWDLog(kCategory, 2, "Calling FNKCallHold on call {}", description());
    // Only a request: no state is stored here, and the new status is seen when
    // callStatusFromUnderlyingSource() reads the handle.
    FNKCallHold(fnkCall_);
}

void RWDTelephonyCall::unhold() {
    if (!fnkCall_) return;
    RWDLog(kCategory, 2, "Calling FNKCallResume on call {}", description());
    FNKCallResume(fnkCall_);
}

void RWDTelephonyCall::joinConference() {
    // Recorded even without a handle, though isConferenced() stays false until there is one.
    joinedConference_ = true;
    if (!fnkCall_) return;
    RWDLog(kCategory, 2, "Calling FNKCallJoinConference for {}", description());
    FNKCallJoinConference(fnkCall_);
}

void RWDTelephonyCall::leaveConference() {
    joinedConference_ = false;
    leftConference_ = true;
    if (!fnkCall_) return;
    RWDLog(kCategory, 2, "Calling FNKCallLeaveConference for {}", description());
    FNKCallLeaveConference(fnkCall_);
}

void RWDTelephonyCall::disconnectWithReason(int reason) {
    // Ending a ringing call here is declining it (its history entry counts as seen).
    if (status() == DWXCallStatusRinging) setWasDeclined(true);
    RWDCall::disconnectWithReason(reason);
    if (!fnkCall_) return;
    RWDLog(kCategory, 2, "Calling FNKCallDisconnect on {}", description());
    FNKCallDisconnect(fnkCall_);
}

// Starts a key tone and schedules its end. The tone slot is shared by all calls, so a key on one
// call also stops a tone still playing on another.
void RWDTelephonyCall::playDTMFToneForKey(unsigned char key) {
    if (!fnkCall_) return;
    uint64_t generation;
    {
        std::lock_guard lock(tone().m);
        if (tone().playing) FNKCallDTMFStop(tone().playing);
        tone().playing = fnkCall_;
        // Taken under the same lock that claims the slot, so the number belongs to this key alone.
        generation = ++tone().generation;
    }
    FNKCallDTMFStart(fnkCall_, key);
    // The block captures the generation and not this, so the tone still ends if the call object is
    // destroyed within the 400 ms.
    kestros::dispatch::Queue::main()->after(std::chrono::milliseconds(400), [generation] {
        {
            std::lock_guard lock(tone().m);
            if (tone().generation != generation) return;  // a later key took over
        }
        // Called after the lock's scope has closed: it locks the same mutex, which is not
        // recursive, and would otherwise deadlock.
        stopPlayingDTMFTone();
    });
}

// Empties the slot under the lock and stops the tone outside it. A second call finds the slot
// empty and does nothing.
void RWDTelephonyCall::stopPlayingDTMFTone() {
    FNKCallRef playing;
    {
        std::lock_guard lock(tone().m);
        playing = std::move(tone().playing);
        tone().playing.reset();
    }
    if (playing) FNKCallDTMFStop(playing);
}

void RWDTelephonyCall::sendHardPauseDigits() {
    // Without a delegate the request is dropped.
    if (auto d = telephonyCallDelegate()) d->sendHardPauseDigits();
}

void RWDTelephonyCall::hardPauseStateChanged() {
    RWDLog(kCategory, 2, "hardPauseStateChanged");
    propertiesChanged();
}

bool RWDTelephonyCall::carrierSupportsUserBusyCauseCode() {
    auto v = kestros::prefs::copyValue("SupportsUserBusyCauseCode", "com.quillon.operator", kestros::prefs::kCurrentUser,
                                       kestros::prefs::kAnyHost);
    // Support is assumed unless the setting is a boolean false: a missing value or one of another
    // type gives true.
    return !v || !v->isBool() || v->boolValue();
}

void RWDTelephonyCall::resetCachedDefaultsForTests() {
    std::lock_guard lock(defaults().m);
    defaults().forceManagesAudioInterruptions.reset();
}

// Tries the cause string first and asks who ended the call only when it is empty or reports no
// error. If no branch applies, as when this device ended the call, the reason already set is kept.
void RWDTelephonyCall::updateForDisconnection() {
    std::string cause = causeCodeString();
    int code = causeCode();
    const std::string self = description();
    if (cause == "kFNKCallDisconnectAnsweredElsewhere") {
        RWDLog(kCategory, 2,
               "Setting disconnected reason to answered elsewhere because cause code string is answered elsewhere ({} "
               "code={}) for call {}", cause, code, self);
        setDisconnectedReason(DWXCallDisconnectedReasonAnsweredElsewhere);
    } else if (cause == "kFNKCallDisconnectSecondaryDeviceAlreadyInUse") {
        RWDLog(kCategory, 3,
               "Setting disconnected reason to client device busy because cause code string is secondary device "
               "already in use ({} code={}) for call {}", cause, code, self);
        setDisconnectedReason(DWXCallDisconnectedReasonClientBusy);
    } else if (cause == "kFNKCallDisconnectCallHandedToAnotherDevice") {
        RWDLog(kCategory, 2,
               "Setting disconnected reason to handed off because cause code string is handed off ({} code={}) for "
               "call {}", cause, code, self);
        setDisconnectedReason(DWXCallDisconnectedReasonHandedOver);
    } else if (cause == "kFNKCallDisconnectUserBusy") {
        // An incoming call keeps its reason. Having matched this cause, it does not go on to the
        // remote hang-up test either.
        if (!isOutgoing()) {
            RWDLog(kCategory, 3, "Ignoring user busy cause code string ({} code={}) because this call is not outgoing: {}",
                   cause, code, self);
        } else if (carrierSupportsUserBusyCauseCode()) {
            RWDLog(kCategory, 2,
                   "Setting disconnected reason to remote busy because cause code string is user busy ({} code={}) and "
                   "user busy is supported for call {}", cause, code, self);
            setDisconnectedReason(DWXCallDisconnectedReasonRemoteBusy);
        } else {
            RWDLog(kCategory, 4,
                   "Setting disconnected reason to call failed because cause code string is user busy ({} code={}) but "
                   "user busy is NOT supported for call {}", cause, code, self);
            // Where the carrier's busy cause cannot be relied on, the call counts as failed
            // instead of claiming that the other side was busy.
            setDisconnectedReason(DWXCallDisconnectedReasonCallFailed);
        }
    } else if (!cause.empty() && cause != "kFNKCallDisconnectNoError") {
        RWDLog(kCategory, 4,
               "Setting disconnected reason to call failed because cause code string is non-nil but is not recognized "
               "({} code={}) for call {}", cause, code, self);
        // A cause that no branch above names counts as a failure, so a new platform cause needs
        // its own branch to be reported differently.
        setDisconnectedReason(DWXCallDisconnectedReasonCallFailed);
    } else if (fnkCall_ && !FNKCallDidDeviceOriginateEnd(fnkCall_)) {
        RWDLog(kCategory, 2,
               "Setting disconnected reason to remote hangup because FNKCallDidDeviceOriginateEnd returned NO for call {}",
               self);
        // Needs a handle, since without one nobody can be asked who ended the call. An empty cause
        // on a call the device did not end gives this reason.
        setDisconnectedReason(DWXCallDisconnectedReasonRemoteHangUp);
    }
}
