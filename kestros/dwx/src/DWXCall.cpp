#include "kestros/dwx/DWXCall.h"

#include <fmt/format.h>

#include "kestros/base/UUID.h"

using kestros::plist::Dictionary;
using kestros::plist::Value;

namespace {

constexpr const char* kErrorDomain = "DWXCallErrorDomain";

kestros::Error badField(const char* what, const char* key) {
    return kestros::Error(kErrorDomain, 1, fmt::format("{}: field \"{}\" has the wrong type", what, key));
}

// Reads of a client's record: absent keeps the default, a wrong type is an error.
struct Reader {
    const Value& v;
    const char* what;
    std::optional<kestros::Error> error;

    void str(const char* key, std::string& out) {
        if (const Value* x = v.get(key)) {
            if (x->isString()) out = x->stringValue();
            else if (!error) error = badField(what, key);
        }
    }
    void integer(const char* key, int& out) {
        if (const Value* x = v.get(key)) {
            auto i = v.getInt(key);
            if (i && *i >= INT32_MIN && *i <= INT32_MAX) out = static_cast<int>(*i);
            else if (!error) error = badField(what, key);
            (void)x;
        }
    }
    void boolean(const char* key, bool& out) {
        if (const Value* x = v.get(key)) {
            if (x->isBool()) out = x->boolValue();
            else if (!error) error = badField(what, key);
        }
    }
};

}  // namespace

const char* DWXCallStatusName(int status) {
    switch (status) {
        case 0: return "Idle";
        case 1: return "Active";
        case 2: return "Held";
        case 3: return "Sending";
        case 4: return "Ringing";
        case 5: return "Disconnecting";
        case 6: return "Disconnected";
        default: return "Unknown";
    }
}

bool DWXDialRequest::isValid() const {
    if (uniqueProxyIdentifier.empty() || service < 1 || service > 4) return false;
    return !destinationID.empty() || dialType == 2;
}

std::string DWXDialRequest::description() const {
    // The destination is a phone number: kept out of descriptions.
    return fmt::format("<DWXDialRequest uniqueProxyIdentifier={} service={} dialType={} hostOnCurrentDevice={} "
                       "endpointOnCurrentDevice={} hasDestination={}>",
                       uniqueProxyIdentifier, service, dialType, hostOnCurrentDevice, endpointOnCurrentDevice,
                       !destinationID.empty());
}

Value DWXDialRequest::toPlist() const {
    return Dictionary()
        .set("uniqueProxyIdentifier", uniqueProxyIdentifier)
        .set("service", service)
        .set("destinationID", destinationID)
        .set("dialType", dialType)
        .set("callIdentifier", callIdentifier)
        .set("hostOnCurrentDevice", hostOnCurrentDevice)
        .set("endpointOnCurrentDevice", endpointOnCurrentDevice)
        .set("dialAssisted", dialAssisted)
        .set("audioSourceIdentifier", audioSourceIdentifier)
        .freeze();
}

kestros::Result<DWXDialRequest> DWXDialRequest::fromPlist(const Value& v) {
    if (!v.isDictionary()) return kestros::Error(kErrorDomain, 2, "dial request is not a dictionary");
    DWXDialRequest r;
    Reader in{v, "dial request", std::nullopt};
    in.str("uniqueProxyIdentifier", r.uniqueProxyIdentifier);
    in.integer("service", r.service);
    in.str("destinationID", r.destinationID);
    in.integer("dialType", r.dialType);
    in.integer("callIdentifier", r.callIdentifier);
    in.boolean("hostOnCurrentDevice", r.hostOnCurrentDevice);
    in.boolean("endpointOnCurrentDevice", r.endpointOnCurrentDevice);
    in.boolean("dialAssisted", r.dialAssisted);
    in.str("audioSourceIdentifier", r.audioSourceIdentifier);
    if (in.error) return *in.error;
    if (r.uniqueProxyIdentifier.empty()) r.uniqueProxyIdentifier = kestros::UUID::random().string();
    return r;
}

DWXProxyCall DWXProxyCall::proxyCallWithCall(const DWXCall& c) {
    DWXProxyCall p;
    p.uniqueProxyIdentifier = c.uniqueProxyIdentifier();
    p.callUUID = c.callUUID();
    p.status = c.status();
    p.service = c.service();
    p.destinationID = c.destinationID();
    p.displayName = c.displayName();
    p.sourceIdentifier = c.sourceIdentifier();
    p.outgoing = c.isOutgoing();
    p.voicemail = c.isVoicemail();
    p.emergency = c.isEmergencyCall();
    p.video = c.isVideo();
    p.hostedOnCurrentDevice = c.isHostedOnCurrentDevice();
    p.callRelaySupport = c.callRelaySupport();
    p.connecting = c.isConnecting();
    p.connected = c.isConnected();
    p.transitionStatus = c.transitionStatus();
    p.wantsHoldMusic = c.wantsHoldMusic();
    p.wasDialAssisted = c.wasDialAssisted();
    p.endpointOnCurrentDevice = c.isEndpointOnCurrentDevice();
    p.disconnectedReason = c.disconnectedReason();
    p.shouldSuppressRingtone = c.shouldSuppressRingtone();
    p.visoralIDStatus = c.visoralIDStatus();
    p.hasSentInvitation = c.hasSentInvitation();
    p.hasAudioFinished = c.hasAudioFinished();
    p.soundRegion = c.soundRegion();
    p.hasUpdatedAudio = c.hasUpdatedAudio();
    p.uplinkMuted = c.isUplinkMuted();
    p.sendingAudio = c.isSendingAudio();
    if (auto info = c.endedReasonUserInfo()) p.endedReasonUserInfo = *info;
    return p;
}

Value DWXProxyCall::toPlist() const {
    Dictionary d;
    d
        .set("uniqueProxyIdentifier", uniqueProxyIdentifier)
        .set("callUUID", callUUID)
        .set("status", status)
        .set("service", service)
        .set("destinationID", destinationID)
        .set("displayName", displayName)
        .set("sourceIdentifier", sourceIdentifier)
        .set("outgoing", outgoing)
        .set("voicemail", voicemail)
        .set("emergency", emergency)
        .set("video", video)
        .set("hostedOnCurrentDevice", hostedOnCurrentDevice)
        .set("callRelaySupport", callRelaySupport)
        .set("connecting", connecting)
        .set("connected", connected)
        .set("transitionStatus", transitionStatus)
        .set("wantsHoldMusic", wantsHoldMusic)
        .set("wasDialAssisted", wasDialAssisted)
        .set("endpointOnCurrentDevice", endpointOnCurrentDevice)
        .set("disconnectedReason", disconnectedReason)
        .set("shouldSuppressRingtone", shouldSuppressRingtone)
        .set("visoralIDStatus", visoralIDStatus)
        .set("hasSentInvitation", hasSentInvitation)
        .set("hasAudioFinished", hasAudioFinished)
        .set("soundRegion", soundRegion)
        .set("hasUpdatedAudio", hasUpdatedAudio)
        .set("uplinkMuted", uplinkMuted)
        .set("sendingAudio", sendingAudio);
    // Only failed calls carry one: every other record keeps its old form.
    if (endedReasonUserInfo.isDictionary()) d.set("endedReasonUserInfo", endedReasonUserInfo);
    return d.freeze();
}

kestros::Result<DWXProxyCall> DWXProxyCall::fromPlist(const Value& v) {
    if (!v.isDictionary()) return kestros::Error(kErrorDomain, 2, "proxy call is not a dictionary");
    DWXProxyCall p;
    Reader in{v, "proxy call", std::nullopt};
    in.str("uniqueProxyIdentifier", p.uniqueProxyIdentifier);
    in.str("callUUID", p.callUUID);
    in.integer("status", p.status);
    in.integer("service", p.service);
    in.str("destinationID", p.destinationID);
    in.str("displayName", p.displayName);
    in.str("sourceIdentifier", p.sourceIdentifier);
    in.boolean("outgoing", p.outgoing);
    in.boolean("voicemail", p.voicemail);
    in.boolean("emergency", p.emergency);
    in.boolean("video", p.video);
    in.boolean("hostedOnCurrentDevice", p.hostedOnCurrentDevice);
    in.integer("callRelaySupport", p.callRelaySupport);
    in.boolean("connecting", p.connecting);
    in.boolean("connected", p.connected);
    in.integer("transitionStatus", p.transitionStatus);
    in.boolean("wantsHoldMusic", p.wantsHoldMusic);
    in.boolean("wasDialAssisted", p.wasDialAssisted);
    in.boolean("endpointOnCurrentDevice", p.endpointOnCurrentDevice);
    in.integer("disconnectedReason", p.disconnectedReason);
    in.boolean("shouldSuppressRingtone", p.shouldSuppressRingtone);
    in.integer("visoralIDStatus", p.visoralIDStatus);
    in.boolean("hasSentInvitation", p.hasSentInvitation);
    in.boolean("hasAudioFinished", p.hasAudioFinished);
    in.integer("soundRegion", p.soundRegion);
    in.boolean("hasUpdatedAudio", p.hasUpdatedAudio);
    in.boolean("uplinkMuted", p.uplinkMuted);
    in.boolean("sendingAudio", p.sendingAudio);
    if (in.error) return *in.error;
    if (const Value* info = v.get("endedReasonUserInfo")) {
        if (!info->isDictionary()) return kestros::Error(kErrorDomain, 2, "proxy call: endedReasonUserInfo is not a dictionary");
        p.endedReasonUserInfo = *info;
    }
    if (p.uniqueProxyIdentifier.empty()) return kestros::Error(kErrorDomain, 3, "proxy call without an identifier");
    return p;
}

std::string DWXProxyCall::description() const {
    return fmt::format("<DWXProxyCall uniqueProxyIdentifier={} status={} service={} outgoing={} disconnectedReason={}>",
                       uniqueProxyIdentifier, DWXCallStatusName(status), service, outgoing, disconnectedReason);
}

DWXCall::DWXCall(std::string uniqueProxyIdentifier)
    : uniqueProxyIdentifier_(std::move(uniqueProxyIdentifier)), callUUID_(uniqueProxyIdentifier_) {}

DWXCall::~DWXCall() = default;

#define DWX_ANNOUNCED_SETTER(Setter, Getter, Field, Type) \
    void DWXCall::Setter(Type v) {                         \
        if (Getter() == v) return;                         \
        Field = v;                                         \
        propertyDidChange();                               \
    }

DWX_ANNOUNCED_SETTER(setConnecting, isConnecting, connecting_, bool)
DWX_ANNOUNCED_SETTER(setConnected, isConnected, connected_, bool)
DWX_ANNOUNCED_SETTER(setTransitionStatus, transitionStatus, transitionStatus_, int)
DWX_ANNOUNCED_SETTER(setWantsHoldMusic, wantsHoldMusic, wantsHoldMusic_, bool)
DWX_ANNOUNCED_SETTER(setWasDialAssisted, wasDialAssisted, wasDialAssisted_, bool)
DWX_ANNOUNCED_SETTER(setEndpointOnCurrentDevice, isEndpointOnCurrentDevice, endpointOnCurrentDevice_, bool)
DWX_ANNOUNCED_SETTER(setDisconnectedReason, disconnectedReason, disconnectedReason_, int)
DWX_ANNOUNCED_SETTER(setShouldSuppressRingtone, shouldSuppressRingtone, shouldSuppressRingtone_, bool)
DWX_ANNOUNCED_SETTER(setVisoralIDStatus, visoralIDStatus, visoralIDStatus_, int)
DWX_ANNOUNCED_SETTER(setHasSentInvitation, hasSentInvitation, hasSentInvitation_, bool)
DWX_ANNOUNCED_SETTER(setHasAudioFinished, hasAudioFinished, hasAudioFinished_, bool)
DWX_ANNOUNCED_SETTER(setSoundRegion, soundRegion, soundRegion_, int)
DWX_ANNOUNCED_SETTER(setHasUpdatedAudio, hasUpdatedAudio, hasUpdatedAudio_, bool)

#undef DWX_ANNOUNCED_SETTER

std::string DWXCall::description() const {
    return fmt::format("<{} {} uniqueProxyIdentifier={} status={} service={} outgoing={} disconnectedReason={}>",
                       "DWXCall", static_cast<const void*>(this), uniqueProxyIdentifier_, DWXCallStatusName(status()),
                       service(), isOutgoing(), disconnectedReason());
}

int DWXRecordIDForAddressBookInternalUUID(const std::string& internalUUID) {
    // Internal identifiers end in ":<record number>"; anything else names no record.
    auto colon = internalUUID.rfind(':');
    std::string digits = colon == std::string::npos ? internalUUID : internalUUID.substr(colon + 1);
    if (digits.empty() || digits.size() > 9) return 0;
    int v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
    }
    return v;
}

bool DWXStringsAreEqualOrNil(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a == b;
}
