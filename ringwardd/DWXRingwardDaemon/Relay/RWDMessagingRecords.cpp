#include "ringwardd/DWXRingwardDaemon/Relay/RWDMessagingRecords.h"

#include <fmt/format.h>

#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayCall.h"

using K = RWDPBFieldKind;

const RWDPBSchema& RWDMessagingCall::schemaInstance() {
    static const auto* schema = new RWDPBSchema{"RWDMessagingCall",
                                                {
                                                    {kUniqueProxyIdentifier, K::String, "uniqueProxyIdentifier"},
                                                    {kStatus, K::UInt32, "protoStatus"},
                                                    {kConferenced, K::Bool, "protoConferenced"},
                                                    {kDestinationID, K::String, "destinationID"},
                                                    {kSourceIdentifier, K::String, "sourceIdentifier"},
                                                    {kService, K::UInt32, "protoService"},
                                                    {kWantsHoldMusic, K::Bool, "protoWantsHoldMusic"},
                                                    {kDisconnectedReason, K::UInt32, "protoDisconnectedReason"},
                                                    {kVoicemail, K::Bool, "protoVoicemail"},
                                                    {kCallerNameFromNetwork, K::String, "callerNameFromNetwork"},
                                                    {kStartTime, K::Double, "startTime"},
                                                    {kOutgoing, K::Bool, "protoOutgoing"},
                                                    {kShouldSuppressRingtone, K::Bool, "protoShouldSuppressRingtone"},
                                                    {kNeedsManualInCallSounds, K::Bool, "protoNeedsManualInCallSounds"},
                                                    {kSoundRegion, K::UInt32, "protoSoundRegion"},
                                                    {kEmergencyCall, K::Bool, "protoEmergencyCall"},
                                                    {kHasSentInvitation, K::Bool, "protoHasSentInvitation"},
                                                }};
    return *schema;
}

void RWDMessagingCall::updateRelayCall(RWDRelayCall& call) const {
    call.setCallStatus(status());
    call.setConferenced(isConferenced());
    call.setDestinationID(destinationID().value_or(""));
    call.setSourceIdentifier(sourceIdentifier().value_or(""));
    call.setRelayService(service());
    call.setDisconnectedReason(disconnectedReason());
    call.setWantsHoldMusic(wantsHoldMusic());
    call.setVoicemail(isVoicemail());
    call.setCallerNameFromNetwork(callerNameFromNetwork().value_or(""));
    call.setStartTime(startTime());
    call.setOutgoing(isOutgoing());
    call.setShouldSuppressRingtone(shouldSuppressRingtone());
    call.setNeedsManualInCallSounds(needsManualInCallSounds());
    call.setSoundRegion(soundRegion());
    call.setEmergency(isEmergencyCall());
    call.setHasSentInvitation(hasSentInvitation());
}

bool RWDMessagingCall::isEqualToCall(const DWXCall& c) const {
    auto opt = [](const std::string& s) { return std::optional<std::string>(s); };
    return DWXStringsAreEqualOrNil(uniqueProxyIdentifier(), opt(c.uniqueProxyIdentifier())) &&
           status() == c.status() && isConferenced() == c.isConferenced() &&
           DWXStringsAreEqualOrNil(destinationID().value_or(""), opt(c.destinationID())) &&
           DWXStringsAreEqualOrNil(sourceIdentifier().value_or(""), opt(c.sourceIdentifier())) &&
           service() == c.service() && disconnectedReason() == c.disconnectedReason() &&
           wantsHoldMusic() == c.wantsHoldMusic() && isVoicemail() == c.isVoicemail() &&
           DWXStringsAreEqualOrNil(callerNameFromNetwork().value_or(""), opt(c.callerNameFromNetwork())) &&
           startTime() == c.startTime() && isOutgoing() == c.isOutgoing() &&
           shouldSuppressRingtone() == c.shouldSuppressRingtone() &&
           needsManualInCallSounds() == c.needsManualInCallSounds() && soundRegion() == c.soundRegion() &&
           isEmergencyCall() == c.isEmergencyCall() && hasSentInvitation() == c.hasSentInvitation();
}

const RWDPBSchema& RWDMessagingCallModelState::schemaInstance() {
    static const auto* schema = new RWDPBSchema{"RWDMessagingCallModelState",
                                                {
                                                    {kAmbiguityState, K::UInt32, "ambiguityState"},
                                                    {kSwappable, K::Bool, "swappable"},
                                                    {kMergeable, K::Bool, "mergeable"},
                                                    {kHoldAllowed, K::Bool, "holdAllowed"},
                                                    {kAddCallAllowed, K::Bool, "addCallAllowed"},
                                                    {kTakingCallsPrivateAllowed, K::Bool, "takingCallsPrivateAllowed"},
                                                    {kHardPauseAvailable, K::Bool, "hardPauseAvailable"},
                                                    {kEndAndAnswerAllowed, K::Bool, "endAndAnswerAllowed"},
                                                    {kHoldAndAnswerAllowed, K::Bool, "holdAndAnswerAllowed"},
                                                    {kSendToVoicemailAllowed, K::Bool, "sendToVoicemailAllowed"},
                                                }};
    return *schema;
}

const RWDPBSchema& RWDMessagingCallCapabilitiesState::schemaInstance() {
    static const auto* schema = new RWDPBSchema{"RWDMessagingCallCapabilitiesState",
                                                {
                                                    {kVisoralAudioAvailable, K::Bool, "visoralAudioAvailable"},
                                                    {kVisoralVideoAvailable, K::Bool, "visoralVideoAvailable"},
                                                }};
    return *schema;
}

std::shared_ptr<RWDMessagingCallCapabilitiesState> RWDMessagingCallCapabilitiesState::withCallCapabilitiesState(
    const DWXCallCapabilitiesState& s) {
    auto r = std::make_shared<RWDMessagingCallCapabilitiesState>();
    r->setVisoralAudioAvailable(s.visoralAudioAvailable);
    r->setVisoralVideoAvailable(s.visoralVideoAvailable);
    return r;
}

DWXCallCapabilitiesState RWDMessagingCallCapabilitiesState::state() const {
    DWXCallCapabilitiesState s;
    s.visoralAudioAvailable = visoralAudioAvailable();
    s.visoralVideoAvailable = visoralVideoAvailable();
    return s;
}

std::string RWDMessagingLKSMessage::typeName(int32_t t) {
    if (t == RWDMessagingLKSMessageTypeIncomingCall) return "IncomingCall";
    if (t == RWDMessagingLKSMessageTypeConversationData) return "ConversationData";
    return fmt::format("(unknown: {})", t);
}

std::string RWDMessagingLKSMessage::typeString() const { return typeName(type()); }

const RWDPBSchema& RWDMessagingLKSMessage::schemaInstance() {
    static const auto* schema = new RWDPBSchema{"RWDMessagingLKSMessage",
                                                {
                                                    {kProtocolVersion, K::UInt32, "protoProtocolVersion"},
                                                    {kType, K::Int32, "type", nullptr, &RWDMessagingLKSMessage::typeName},
                                                    {kBundleIdentifier, K::String, "bundleIdentifier"},
                                                    {kPayload, K::Bytes, "payload"},
                                                }};
    return *schema;
}
