#include "ringwardd/DWXRingwardDaemon/Relay/RWDMessagingRelayMessage.h"

#include <stdlib.h>

#include <array>

#include <fmt/format.h>

#include "kestros/dwx/DWXLogging.h"
#include "kestros/time/Clock.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDLKSDeviceManager.h"

using K = RWDPBFieldKind;
using M = RWDMessagingRelayMessage;

namespace {
constexpr std::array<const char*, kRWDRelayMessageTypeCount> kTypeNames = {
    "NoAction", "IncomingCall", "DialCall", "CallDialed", "AnswerCall", "CallAnsweredElsewhere",
    "CallDisconnected", "PlayDTMFToneForKey", "CallConnected", "DisconnectCall", "PullRelayingCalls", "HoldCall",
    "UnholdCall", "ConferenceCall", "UnconferenceCall", "ResetWantsHoldMusic", "SwapCalls",
    "UpdateCallModelState", "DeviceUnavailable", "EndActiveAndAnswer", "EndHeldAndAnswer",
    "DisconnectCurrentCallAndActivateHeld", "DisconnectAllCalls", "ResetState", "HardPauseDigitsAvailability",
    "SendHardPauseDigits", "UpdateRemoteCallState", "SuppressRingtone", "RequestCallState",
    "CallStartedConnecting", "PushHostedCalls", "PullHostedCalls", "PushRelayingCalls",
    "UpdateCallCapabilitiesState", "NeedsManualInCallSoundsChange", "InvitationSent",
};

RWDPBRecordPtr makeCall() { return std::make_shared<RWDMessagingCall>(); }
RWDPBRecordPtr makeModelState() { return std::make_shared<RWDMessagingCallModelState>(); }
RWDPBRecordPtr makeCapabilities() { return std::make_shared<RWDMessagingCallCapabilitiesState>(); }
}  // namespace

std::string RWDMessagingRelayMessage::typeName(int32_t type) {
    if (type >= 0 && type < kRWDRelayMessageTypeCount) return kTypeNames[size_t(type)];
    return fmt::format("(unknown: {})", type);
}

const RWDPBSchema& RWDMessagingRelayMessage::schemaInstance() {
    static const auto* schema = new RWDPBSchema{
        "RWDMessagingRelayMessage",
        {
            {kType, K::Int32, "type", nullptr, &M::typeName},
            {kUniqueProxyIdentifier, K::String, "uniqueProxyIdentifier"},
            {kDestinationID, K::String, "destinationID"},
            {kSourceIdentifier, K::String, "sourceIdentifier"},
            {kCallModelState, K::Record, "protoCallModelState", &makeModelState},
            {kService, K::UInt32, "protoService"},
            {kWantsHoldMusic, K::Bool, "protoWantsHoldMusic"},
            {kCannotBeAnswered, K::Bool, "protoCannotBeAnswered"},
            {kDTMFKey, K::Bytes, "protoDTMFKey"},
            {kDisconnectedReason, K::UInt32, "protoDisconnectedReason"},
            {kObsoleteConferenceIdentifier, K::String, "OBSOLETE_conferenceIdentifier"},
            {kVoicemail, K::Bool, "protoVoicemail"},
            {kCallerNameFromNetwork, K::String, "callerNameFromNetwork"},
            {kCalls, K::Records, "protoCall", &makeCall},
            {kHardPauseDigits, K::String, "hardPauseDigits"},
            {kHardPauseState, K::UInt32, "hardPauseState"},
            {kReceivedMessageType, K::Int32, "receivedMessageType", nullptr, &M::typeName},
            {kProtocolVersion, K::UInt32, "protoProtocolVersion"},
            {kShouldSuppressRingtone, K::Bool, "protoShouldSuppressRingtone"},
            {kDummyPayload, K::Bytes, "dummyPayload"},
            {kHostCallCreationTime, K::Double, "hostCallCreationTime"},
            {kMessageSendTime, K::Double, "messageSendTime"},
            {kNeedsManualInCallSounds, K::Bool, "protoNeedsManualInCallSounds"},
            {kCannotRelayAudioOrVideo, K::Bool, "protoCannotRelayAudioOrVideo"},
            {kExpectedEndpointOnMessagingDevice, K::Bool, "protoExpectedEndpointOnMessagingDevice"},
            {kAddressBookInternalUUID, K::String, "addressBookInternalUUID"},
            {kCallCapabilitiesState, K::Record, "protoCallCapabilitiesState", &makeCapabilities},
            {kSoundRegion, K::UInt32, "protoSoundRegion"},
            {kEmergencyCall, K::Bool, "protoEmergencyCall"},
        }};
    return *schema;
}

RWDMessagingRelayMessagePtr RWDMessagingRelayMessage::withType(int32_t type) {
    auto m = std::make_shared<RWDMessagingRelayMessage>();
    m->setType(type);
    if (DWXLogging::isTrekmorEnabled() && RWDLKSDeviceManager::sharedInstance()->pairedDeviceExists())
        m->setMessageSendTime(kestros::time::wallSeconds());
    return m;
}

RWDMessagingRelayMessagePtr RWDMessagingRelayMessage::withType(int32_t type, std::string uniqueProxyIdentifier) {
    auto m = withType(type);
    m->setUniqueProxyIdentifier(std::move(uniqueProxyIdentifier));
    return m;
}

RWDMessagingRelayMessagePtr RWDMessagingRelayMessage::withDictionary(const kestros::plist::Value& d) {
    auto m = withType(int32_t(d.getInt("type").value_or(0)));
    for (const auto& [key, v] : d.entries()) {
        if (key == "destinationID" && v.isString()) m->setDestinationID(v.stringValue());
        else if (key == "service") m->setService(int(v.asInt64()));
        else if (key == "uniqueProxyIdentifier" && v.isString()) m->setUniqueProxyIdentifier(v.stringValue());
        else if (key == "sourceIdentifier" && v.isString()) m->setSourceIdentifier(v.stringValue());
        else if (key == "wantsHoldMusic") m->setWantsHoldMusic(v.truthValue());
        else if (key == "dtmfKey") m->setDTMFKey(uint8_t(v.asInt64() & 0xff));
        else if (key == "disconnectedReason") m->setDisconnectedReason(int(v.asInt64()));
    }
    return m;
}

uint8_t RWDMessagingRelayMessage::DTMFKey() const {
    const auto& b = object(kDTMFKey);
    return b && !b->empty() ? uint8_t((*b)[0]) : 0;
}

void RWDMessagingRelayMessage::addDummyPayload() {
    std::string bytes(kRWDRelayDummyPayloadBytes, '\0');
    arc4random_buf(bytes.data(), bytes.size());
    setDummyPayload(std::move(bytes));
}

std::optional<DWXDialRequest> RWDMessagingRelayMessage::dialRequest() const {
    if (type() != RWDRelayDialCall) return std::nullopt;
    DWXDialRequest r;
    r.service = service();
    r.destinationID = destinationID().value_or("");
    r.audioSourceIdentifier = sourceIdentifier().value_or("");
    if (isVoicemail()) r.dialType = 2;
    else if (isEmergencyCall()) r.dialType = 1;
    r.uniqueProxyIdentifier = uniqueProxyIdentifier().value_or("");
    r.endpointOnCurrentDevice = false;
    r.callIdentifier = DWXRecordIDForAddressBookInternalUUID(addressBookInternalUUID().value_or(""));
    r.addressBookInternalUUID = addressBookInternalUUID().value_or("");
    return r;
}

DWXCallModelState RWDMessagingRelayMessage::callModelState() const {
    DWXCallModelState s;
    auto r = protoCallModelState();
    if (!r) return s;
    using T = RWDMessagingCallModelState;
    s.ambiguityState = int(r->integer(T::kAmbiguityState));
    s.swappable = r->flag(T::kSwappable);
    s.mergeable = r->flag(T::kMergeable);
    s.holdAllowed = r->flag(T::kHoldAllowed);
    s.addCallAllowed = r->flag(T::kAddCallAllowed);
    s.takingCallsPrivateAllowed = r->flag(T::kTakingCallsPrivateAllowed);
    s.hardPauseAvailable = r->flag(T::kHardPauseAvailable);
    s.endAndAnswerAllowed = r->flag(T::kEndAndAnswerAllowed);
    s.holdAndAnswerAllowed = r->flag(T::kHoldAndAnswerAllowed);
    s.sendToVoicemailAllowed = r->flag(T::kSendToVoicemailAllowed);
    return s;
}

void RWDMessagingRelayMessage::setCallModelState(const DWXCallModelState& s) {
    if (!record(kCallModelState)) setRecord(kCallModelState, std::make_shared<RWDMessagingCallModelState>());
    auto r = protoCallModelState();
    using T = RWDMessagingCallModelState;
    r->setInteger(T::kAmbiguityState, uint32_t(s.ambiguityState));
    r->setFlag(T::kSwappable, s.swappable);
    r->setFlag(T::kMergeable, s.mergeable);
    r->setFlag(T::kHoldAllowed, s.holdAllowed);
    r->setFlag(T::kAddCallAllowed, s.addCallAllowed);
    r->setFlag(T::kTakingCallsPrivateAllowed, s.takingCallsPrivateAllowed);
    r->setFlag(T::kHardPauseAvailable, s.hardPauseAvailable);
    r->setFlag(T::kEndAndAnswerAllowed, s.endAndAnswerAllowed);
    r->setFlag(T::kHoldAndAnswerAllowed, s.holdAndAnswerAllowed);
    r->setFlag(T::kSendToVoicemailAllowed, s.sendToVoicemailAllowed);
}

std::optional<DWXCallCapabilitiesState> RWDMessagingRelayMessage::callCapabilitiesState() const {
    auto r = protoCallCapabilitiesState();
    if (!r) return std::nullopt;
    return r->state();
}

void RWDMessagingRelayMessage::setCallCapabilitiesState(const DWXCallCapabilitiesState& s) {
    setRecord(kCallCapabilitiesState, RWDMessagingCallCapabilitiesState::withCallCapabilitiesState(s));
}

void RWDMessagingRelayMessage::addCall(const DWXCall& call) {
    auto c = std::make_shared<RWDMessagingCall>();
    c->setUniqueProxyIdentifier(call.uniqueProxyIdentifier());
    c->setStatus(call.status());
    c->setConferenced(call.isConferenced());
    c->setDestinationID(call.destinationID());
    c->setSourceIdentifier(call.sourceIdentifier());
    c->setService(call.service());
    c->setDisconnectedReason(call.disconnectedReason());
    c->setWantsHoldMusic(call.wantsHoldMusic());
    c->setVoicemail(call.isVoicemail());
    c->setCallerNameFromNetwork(call.callerNameFromNetwork());
    c->setStartTime(call.startTime());
    c->setOutgoing(call.isOutgoing());
    c->setShouldSuppressRingtone(call.shouldSuppressRingtone());
    c->setNeedsManualInCallSounds(call.needsManualInCallSounds());
    c->setSoundRegion(call.soundRegion());
    c->setEmergencyCall(call.isEmergencyCall());
    addProtoCall(std::move(c));
}
