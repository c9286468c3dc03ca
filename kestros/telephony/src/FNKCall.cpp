#include "kestros/telephony/FNKCall.h"

#include "kestros/plist/Serialization.h"
#include "kestros/telephony/CallSource.h"

using kestros::plist::Dictionary;
using kestros::plist::Value;

namespace {

FNKCallFields fieldsOf(const FNKCallRef& c) { return c ? c->fields() : FNKCallFields{}; }

bool isUuidText(const std::string& s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

bool FNKCallEqual(const FNKCallRef& a, const FNKCallRef& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return a->uuid() == b->uuid();
}

int FNKCallGetStatus(const FNKCallRef& c) { return fieldsOf(c).status; }
std::string FNKCallCopyAddress(const FNKCallRef& c) { return fieldsOf(c).number; }
std::string FNKCallCopyName(const FNKCallRef& c) { return fieldsOf(c).name; }
bool FNKCallIsOutgoing(const FNKCallRef& c) { return fieldsOf(c).outgoing; }
bool FNKCallIsEmergency(const FNKCallRef& c) { return fieldsOf(c).emergency; }
bool FNKCallIsVoicemail(const FNKCallRef& c) { return fieldsOf(c).voicemail; }
bool FNKCallIsAlerting(const FNKCallRef& c) { return fieldsOf(c).alerting; }
std::string FNKCallCopyUniqueStringID(const FNKCallRef& c) { return fieldsOf(c).uuid; }
std::string FNKCallCopyDisconnectCause(const FNKCallRef& c) { return fieldsOf(c).disconnectCause; }
std::string FNKCallCopySubType(const FNKCallRef& c) { return fieldsOf(c).subType; }
std::string FNKCallCopyCallType(const FNKCallRef& c) { return fieldsOf(c).callType; }
bool FNKCallDidDeviceOriginateEnd(const FNKCallRef& c) { return fieldsOf(c).deviceOriginatedEnd; }
int FNKCallGetCauseCode(const FNKCallRef& c) { return fieldsOf(c).causeCode; }
bool FNKCallAddressBlocked(const FNKCallRef& c) { return fieldsOf(c).addressBlocked; }
bool FNKCallIsConferenced(const FNKCallRef& c) { return fieldsOf(c).conferenced; }
bool FNKCallShouldPlayAudioTone(const FNKCallRef& c) { return fieldsOf(c).shouldPlayAudioTone; }
bool FNKCallShouldSetupAudioInterruption(const FNKCallRef& c) { return fieldsOf(c).shouldSetupAudioInterruption; }

std::vector<FNKCallRef> _FNKCallCopyCurrentCalls(bool useCache) { return FNKCurrentCallSource()->copyCurrentCalls(useCache); }
FNKCallRef FNKCallDial(const std::string& number, const FNKDialOptions& options) {
    return FNKCurrentCallSource()->dial(number, options);
}
void FNKCallAnswer(const FNKCallRef& c, const std::string& source) {
    if (c) FNKCurrentCallSource()->answer(c, source);
}
void FNKCallHold(const FNKCallRef& c) {
    if (c) FNKCurrentCallSource()->hold(c);
}
void FNKCallResume(const FNKCallRef& c) {
    if (c) FNKCurrentCallSource()->resume(c);
}
void FNKCallDisconnect(const FNKCallRef& c) {
    if (c) FNKCurrentCallSource()->disconnect(c);
}
void FNKCallListDisconnectAll() { FNKCurrentCallSource()->disconnectAll(); }
void FNKCallListDisconnect() { FNKCurrentCallSource()->disconnectActiveAndResumeHeld(); }
void FNKCallAnswerEndingActive(const FNKCallRef& c, const std::string& source) {
    if (c) FNKCurrentCallSource()->answerEndingActive(c, source);
}
void FNKCallAnswerEndingHeld(const FNKCallRef& c, const std::string& source) {
    if (c) FNKCurrentCallSource()->answerEndingHeld(c, source);
}
void FNKCallJoinConference(const FNKCallRef& c) {
    if (c) FNKCurrentCallSource()->joinConference(c);
}
void FNKCallLeaveConference(const FNKCallRef& c) {
    if (c) FNKCurrentCallSource()->leaveConference(c);
}
void FNKCallSwap() { FNKCurrentCallSource()->swap(); }
void FNKCallDTMFStart(const FNKCallRef& c, unsigned char key) {
    if (c) FNKCurrentCallSource()->dtmfStart(c, key);
}
void FNKCallDTMFStop(const FNKCallRef& c) {
    if (c) FNKCurrentCallSource()->dtmfStop(c);
}
std::optional<std::string> FNKDTMFCopyHardPauseDigits(bool* ready) { return FNKCurrentCallSource()->hardPauseDigits(ready); }
void FNKDTMFSendDigitsNow() { FNKCurrentCallSource()->sendHardPauseDigitsNow(); }
bool FNKCallMediaStatusIsActive() { return FNKCurrentCallSource()->mediaStatusActive(); }
void FNKAudioSetVoiceMute(bool muted) { FNKCurrentCallSource()->setVoiceMute(muted); }
FNKCallRef FNKCallPullCallFromOtherDevice(const Value& info) { return FNKCurrentCallSource()->pullCallFromOtherDevice(info); }
bool FNKCallIsCallRelavoPossible() { return FNKCurrentCallSource()->isCallRelavoPossible(); }

FNKCallRef FNKCallDialWithOptions(const Value& options) {
    FNKDialOptions o;
    auto type = options.getString(kFNKCallType).value_or(kFNKCallTypeNormal);
    o.emergency = type == kFNKCallTypeEmergency;
    o.voicemail = type == kFNKCallTypeVoicemail;
    o.audioSource = options.getString(kFNKCallAudioSourceId).value_or("");
    return FNKCallDial(options.getString(kFNKCallPhoneNumber).value_or(""), o);
}

void FNKCallAnswerWithOptions(const FNKCallRef& call, const Value& options) {
    if (!call) return;
    auto behavior = options.getString(kFNKCallAnswerBehavior).value_or(kFNKCallAnswerOnly);
    auto source = options.getString(kFNKCallAudioSourceId).value_or("");
    // The telephony side ends the other call and answers in one step.
    if (behavior == kFNKCallAnswerAndEndActive) return FNKCallAnswerEndingActive(call, source);
    if (behavior == kFNKCallAnswerAndEndHeld) return FNKCallAnswerEndingHeld(call, source);
    FNKCallAnswer(call, source);
}

void FNKCallSwitchCallSource(const FNKCallRef&, const std::string&) {}

std::string FNKCallCopyLocalEmergencyNumber() { return "112"; }
std::string FNKCallCopyLocalEmergencyTestNumber() { return "933"; }

Value FNKCallFieldsToPlist(const FNKCallFields& f) {
    Dictionary d;
    d.set("uuid", f.uuid)
        .set("status", f.status)
        .set("number", f.number)
        .set("name", f.name)
        .set("outgoing", f.outgoing)
        .set("emergency", f.emergency)
        .set("voicemail", f.voicemail)
        .set("alerting", f.alerting)
        .set("subType", f.subType)
        .set("disconnectCause", f.disconnectCause)
        .set("deviceOriginatedEnd", f.deviceOriginatedEnd)
        .set("audioSource", f.audioSource)
        .set("startTime", f.startTime);
    // Written only when set, so that records of calls without them keep their form.
    if (f.causeCode != 0) d.set("causeCode", f.causeCode);
    if (f.addressBlocked) d.set("addressBlocked", true);
    return d.freeze();
}

kestros::Result<FNKCallFields> FNKCallFieldsFromPlist(const Value& v) {
    if (!v.isDictionary()) return kestros::Error("FNKCallErrorDomain", 1, "serialized call is not a dictionary");
    FNKCallFields f;
    auto uuid = v.getString("uuid");
    if (!uuid || !isUuidText(*uuid)) return kestros::Error("FNKCallErrorDomain", 2, "serialized call has no valid uuid");
    f.uuid = *uuid;
    auto status = v.getInt("status").value_or(0);
    if (status < 0 || status > 6) return kestros::Error("FNKCallErrorDomain", 3, "serialized call has a bad status");
    f.status = static_cast<int>(status);
    f.number = v.getString("number").value_or("");
    f.name = v.getString("name").value_or("");
    f.outgoing = v.getBool("outgoing").value_or(false);
    f.emergency = v.getBool("emergency").value_or(false);
    f.voicemail = v.getBool("voicemail").value_or(false);
    f.alerting = v.getBool("alerting").value_or(false);
    f.subType = v.getString("subType").value_or("kFNKCallSubTypeTelephony");
    f.disconnectCause = v.getString("disconnectCause").value_or("");
    f.deviceOriginatedEnd = v.getBool("deviceOriginatedEnd").value_or(false);
    f.audioSource = v.getString("audioSource").value_or("");
    f.startTime = v.getInt("startTime").value_or(0);
    auto cause = v.getInt("causeCode").value_or(0);
    f.causeCode = cause >= INT32_MIN && cause <= INT32_MAX ? static_cast<int>(cause) : 0;
    f.addressBlocked = v.getBool("addressBlocked").value_or(false);
    return f;
}

kestros::plist::Bytes FNKCallCopySerializedData(const FNKCallRef& c) {
    auto bytes = kestros::plist::encodeBinary(FNKCallFieldsToPlist(fieldsOf(c)));
    return bytes ? std::move(*bytes) : kestros::plist::Bytes{};
}

kestros::Result<FNKCallRef> FNKCallCreateFromSerializedData(const kestros::plist::Bytes& data) {
    auto v = kestros::plist::decodeBinary(data);
    if (!v) return v.error();
    auto f = FNKCallFieldsFromPlist(*v);
    if (!f) return f.error();
    if (auto known = FNKCurrentCallSource()->callWithUUID(f->uuid)) return known;
    return std::make_shared<FNKCall>(std::move(*f));
}
