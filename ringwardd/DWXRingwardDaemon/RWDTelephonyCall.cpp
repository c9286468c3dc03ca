#include "ringwardd/DWXRingwardDaemon/RWDTelephonyCall.h"

#include <mutex>

#include "kestros/dispatch/Queue.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/prefs/Preferences.h"

namespace {
constexpr const char* kCategory = "TelephonyCall";

// The one tone of the process: a new key stops the last one; a tone ends 0.4 s after its key.
struct Tone {
    std::mutex m;
    FNKCallRef playing;
    uint64_t generation = 0;
};
Tone& tone() {
    static Tone t;
    return t;
}
}  // namespace

bool DWXIsMMIOrUSSDNumber(const std::string& number) {
    if (number.empty()) return false;
    return number.front() == '*' || number.front() == '#' || number.back() == '#';
}

std::shared_ptr<RWDTelephonyCall> RWDTelephonyCall::withFNKCall(FNKCallRef call) {
    auto c = std::make_shared<RWDTelephonyCall>(FNKCallCopyUniqueStringID(call));
    c->fnkCall_ = std::move(call);
    return c;
}

int RWDTelephonyCall::callStatusFromUnderlyingSource() const {
    return fnkCall_ ? FNKCallGetStatus(fnkCall_) : RWDCall::callStatusFromUnderlyingSource();
}

bool RWDTelephonyCall::shouldOverrideCallStatus() const {
    return RWDCall::shouldOverrideCallStatus() || disconnectedReason() == DWXCallDisconnectedReasonLooksLikeMMI;
}

std::string RWDTelephonyCall::destinationID() const {
    return fnkCall_ && !dialRequest() ? FNKCallCopyAddress(fnkCall_) : RWDCall::destinationID();
}
std::string RWDTelephonyCall::displayName() const {
    return fnkCall_ ? FNKCallCopyName(fnkCall_) : RWDCall::displayName();
}
bool RWDTelephonyCall::isOutgoing() const { return fnkCall_ ? FNKCallIsOutgoing(fnkCall_) : RWDCall::isOutgoing(); }
bool RWDTelephonyCall::isEmergencyCall() const {
    return fnkCall_ ? FNKCallIsEmergency(fnkCall_) : RWDCall::isEmergencyCall();
}
bool RWDTelephonyCall::isVoicemail() const { return fnkCall_ ? FNKCallIsVoicemail(fnkCall_) : RWDCall::isVoicemail(); }

void RWDTelephonyCall::dialWithRequest(const DWXDialRequest& request) {
    RWDCall::dialWithRequest(request);
    FNKDialOptions options;
    options.emergency = request.dialType == 1;
    options.voicemail = request.dialType == 2;
    options.audioSource = request.audioSourceIdentifier;
    fnkCall_ = FNKCallDial(request.destinationID, options);
    if (fnkCall_) {
        RWDLog(kCategory, 2, "dialWithRequest: dialed call {}", FNKCallCopyUniqueStringID(fnkCall_));
        // Sending now: the provider tracks the call under its handle before the first report.
        propertiesChanged();
        return;
    }
    if (DWXIsMMIOrUSSDNumber(request.destinationID)) {
        RWDLog(kCategory, 2,
               "dialWithRequest: no FNKCallRef returned from FNKCallDialWithOptions(), setting "
               "DWXCallDisconnectedReasonMMIOrUSSDLikely since DWXIsMMIOrUSSDNumber is YES");
        setDisconnectedReason(DWXCallDisconnectedReasonLooksLikeMMI);
    } else {
        RWDLog(kCategory, 4,
               "dialWithRequest: no FNKCallRef returned from FNKCallDialWithOptions(), setting "
               "DWXCallDisconnectedReasonDialFailed since DWXIsMMIOrUSSDNumber is NO");
        setDisconnectedReason(DWXCallDisconnectedReasonDialFailed);
    }
}

void RWDTelephonyCall::answerWithSourceIdentifier(const std::string& sourceIdentifier) {
    if (!fnkCall_) return;
    RWDLog(kCategory, 2, "Calling FNKCallAnswer on {}", uniqueProxyIdentifier());
    setSourceIdentifier(sourceIdentifier);
    FNKCallAnswer(fnkCall_, sourceIdentifier);
}

void RWDTelephonyCall::answerEndingActive() {
    if (!fnkCall_) return;
    RWDLog(kCategory, 2, "Calling FNKCallAnswerEndingActive on {}", uniqueProxyIdentifier());
    FNKCallAnswerEndingActive(fnkCall_, sourceIdentifier());
}

void RWDTelephonyCall::answerEndingHeld() {
    if (!fnkCall_) return;
    RWDLog(kCategory, 2, "Calling FNKCallAnswerEndingHeld on {}", uniqueProxyIdentifier());
    FNKCallAnswerEndingHeld(fnkCall_, sourceIdentifier());
}

void RWDTelephonyCall::hold() {
    if (fnkCall_) FNKCallHold(fnkCall_);
}
void RWDTelephonyCall::unhold() {
    if (fnkCall_) FNKCallResume(fnkCall_);
}
void RWDTelephonyCall::joinConference() {
    if (fnkCall_) FNKCallJoinConference(fnkCall_);
}
void RWDTelephonyCall::leaveConference() {
    if (fnkCall_) FNKCallLeaveConference(fnkCall_);
}

void RWDTelephonyCall::disconnectWithReason(int reason) {
    if (status() == DWXCallStatusRinging) setWasDeclined(true);
    RWDCall::disconnectWithReason(reason);
    if (!fnkCall_) return;
    RWDLog(kCategory, 2, "Calling FNKCallDisconnect on {}", uniqueProxyIdentifier());
    FNKCallDisconnect(fnkCall_);
}

void RWDTelephonyCall::playDTMFToneForKey(unsigned char key) {
    if (!fnkCall_) return;
    uint64_t generation;
    {
        std::lock_guard lock(tone().m);
        if (tone().playing) FNKCallDTMFStop(tone().playing);
        tone().playing = fnkCall_;
        generation = ++tone().generation;
    }
    FNKCallDTMFStart(fnkCall_, key);
    kestros::dispatch::Queue::main()->after(std::chrono::milliseconds(400), [generation] {
        {
            std::lock_guard lock(tone().m);
            if (tone().generation != generation) return;  // a later key took over
        }
        stopPlayingDTMFTone();
    });
}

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
    if (auto d = telephonyCallDelegate()) d->sendHardPauseDigits();
}

bool RWDTelephonyCall::carrierSupportsUserBusyCauseCode() {
    auto v = kestros::prefs::copyValue("SupportsUserBusyCauseCode", "com.quillon.operator", kestros::prefs::kCurrentUser,
                                       kestros::prefs::kAnyHost);
    return !v || !v->isBool() || v->boolValue();
}

void RWDTelephonyCall::updateForDisconnection() {
    std::string cause = fnkCall_ ? FNKCallCopyDisconnectCause(fnkCall_) : std::string();
    const std::string self = description();
    if (cause == "kFNKCallDisconnectAnsweredElsewhere") {
        RWDLog(kCategory, 2,
               "Setting disconnected reason to answered elsewhere because cause code string is answered elsewhere ({} "
               "code=0) for call {}", cause, self);
        setDisconnectedReason(DWXCallDisconnectedReasonAnsweredElsewhere);
    } else if (cause == "kFNKCallDisconnectSecondaryDeviceAlreadyInUse") {
        RWDLog(kCategory, 3,
               "Setting disconnected reason to client device busy because cause code string is secondary device "
               "already in use ({} code=0) for call {}", cause, self);
        setDisconnectedReason(DWXCallDisconnectedReasonClientBusy);
    } else if (cause == "kFNKCallDisconnectCallHandedToAnotherDevice") {
        RWDLog(kCategory, 2,
               "Setting disconnected reason to handed off because cause code string is handed off ({} code=0) for "
               "call {}", cause, self);
        setDisconnectedReason(DWXCallDisconnectedReasonHandedOver);
    } else if (cause == "kFNKCallDisconnectUserBusy") {
        if (!isOutgoing()) {
            RWDLog(kCategory, 3, "Ignoring user busy cause code string ({} code=0) because this call is not outgoing: {}",
                   cause, self);
        } else if (carrierSupportsUserBusyCauseCode()) {
            RWDLog(kCategory, 2,
                   "Setting disconnected reason to remote busy because cause code string is user busy ({} code=0) and "
                   "user busy is supported for call {}", cause, self);
            setDisconnectedReason(DWXCallDisconnectedReasonRemoteBusy);
        } else {
            RWDLog(kCategory, 4,
                   "Setting disconnected reason to call failed because cause code string is user busy ({} code=0) but "
                   "user busy is NOT supported for call {}", cause, self);
            setDisconnectedReason(DWXCallDisconnectedReasonCallFailed);
        }
    } else if (!cause.empty() && cause != "kFNKCallDisconnectNoError") {
        RWDLog(kCategory, 4,
               "Setting disconnected reason to call failed because cause code string is non-nil but is not recognized "
               "({} code=0) for call {}", cause, self);
        setDisconnectedReason(DWXCallDisconnectedReasonCallFailed);
    } else if (fnkCall_ && !FNKCallDidDeviceOriginateEnd(fnkCall_)) {
        RWDLog(kCategory, 2,
               "Setting disconnected reason to remote hangup because FNKCallDidDeviceOriginateEnd returned NO for call {}",
               self);
        setDisconnectedReason(DWXCallDisconnectedReasonRemoteHangUp);
    }
}
