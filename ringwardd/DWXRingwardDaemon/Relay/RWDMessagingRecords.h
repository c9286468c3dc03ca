#pragma once

// The records that travel with or beside the relay message: a call of its call list, the call
// model state, the host's call capabilities state (also the stored paired-host state) and the
// envelope of data sent on an identity-services call's session.

#include <optional>
#include <string>

#include "kestros/dwx/DWXCall.h"
#include "kestros/dwx/DWXCallCapabilities.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDPBRecord.h"

class RWDRelayCall;

class RWDMessagingCall : public RWDPBRecord {
public:
    enum Tag : uint32_t {
        kUniqueProxyIdentifier = 1, kStatus, kConferenced, kDestinationID, kSourceIdentifier, kService,
        kWantsHoldMusic, kDisconnectedReason, kVoicemail, kCallerNameFromNetwork, kStartTime, kOutgoing,
        kShouldSuppressRingtone, kNeedsManualInCallSounds, kSoundRegion, kEmergencyCall, kHasSentInvitation,
    };
    static const RWDPBSchema& schemaInstance();
    RWDMessagingCall() : RWDPBRecord(schemaInstance()) {}

    const std::optional<std::string>& uniqueProxyIdentifier() const { return object(kUniqueProxyIdentifier); }
    void setUniqueProxyIdentifier(std::optional<std::string> v) { setObject(kUniqueProxyIdentifier, std::move(v)); }
    const std::optional<std::string>& destinationID() const { return object(kDestinationID); }
    void setDestinationID(std::optional<std::string> v) { setObject(kDestinationID, std::move(v)); }
    const std::optional<std::string>& sourceIdentifier() const { return object(kSourceIdentifier); }
    void setSourceIdentifier(std::optional<std::string> v) { setObject(kSourceIdentifier, std::move(v)); }
    const std::optional<std::string>& callerNameFromNetwork() const { return object(kCallerNameFromNetwork); }
    void setCallerNameFromNetwork(std::optional<std::string> v) { setObject(kCallerNameFromNetwork, std::move(v)); }

    int status() const { return int(integer(kStatus)); }
    void setStatus(int v) { setInteger(kStatus, uint32_t(v)); }
    bool isConferenced() const { return integer(kConferenced) != 0; }
    void setConferenced(bool v) { setIntegerOnlyNonZero(kConferenced, v); }
    int service() const { return int(integer(kService)); }
    void setService(int v) { setInteger(kService, uint32_t(v)); }
    bool wantsHoldMusic() const { return integer(kWantsHoldMusic) != 0; }
    void setWantsHoldMusic(bool v) { setIntegerOnlyNonZero(kWantsHoldMusic, v); }
    int disconnectedReason() const { return int(integer(kDisconnectedReason)); }
    void setDisconnectedReason(int v) { setIntegerOnlyNonZero(kDisconnectedReason, uint32_t(v)); }
    bool isVoicemail() const { return integer(kVoicemail) != 0; }
    void setVoicemail(bool v) { setIntegerOnlyNonZero(kVoicemail, v); }
    double startTime() const { return real(kStartTime); }
    void setStartTime(double t) { setReal(kStartTime, t); }
    bool isOutgoing() const { return integer(kOutgoing) != 0; }
    void setOutgoing(bool v) { setIntegerOnlyNonZero(kOutgoing, v); }
    bool shouldSuppressRingtone() const { return integer(kShouldSuppressRingtone) != 0; }
    void setShouldSuppressRingtone(bool v) { setIntegerOnlyNonZero(kShouldSuppressRingtone, v); }
    bool needsManualInCallSounds() const { return integer(kNeedsManualInCallSounds) != 0; }
    void setNeedsManualInCallSounds(bool v) { setIntegerOnlyNonZero(kNeedsManualInCallSounds, v); }
    int soundRegion() const { return int(integer(kSoundRegion)); }
    void setSoundRegion(int v) { setIntegerNonZeroRule(kSoundRegion, uint32_t(v)); }
    bool isEmergencyCall() const { return integer(kEmergencyCall) != 0; }
    void setEmergencyCall(bool v) { setIntegerNonZeroRule(kEmergencyCall, v); }
    bool hasSentInvitation() const { return integer(kHasSentInvitation) != 0; }
    void setHasSentInvitation(bool v) { setIntegerNonZeroRule(kHasSentInvitation, v); }

    // Copies the record into a relayed call; its setters decide what is announced.
    void updateRelayCall(RWDRelayCall& call) const;
    // Whether the record and the call agree on every relayed property.
    bool isEqualToCall(const DWXCall& call) const;

protected:
    RWDPBRecordPtr makeEmpty() const override { return std::make_shared<RWDMessagingCall>(); }
};
using RWDMessagingCallPtr = std::shared_ptr<RWDMessagingCall>;

class RWDMessagingCallModelState : public RWDPBRecord {
public:
    enum Tag : uint32_t {
        kAmbiguityState = 1, kSwappable, kMergeable, kHoldAllowed, kAddCallAllowed, kTakingCallsPrivateAllowed,
        kHardPauseAvailable, kEndAndAnswerAllowed, kHoldAndAnswerAllowed, kSendToVoicemailAllowed,
    };
    static const RWDPBSchema& schemaInstance();
    RWDMessagingCallModelState() : RWDPBRecord(schemaInstance()) {}
    bool flag(Tag t) const { return integer(t) != 0; }
    void setFlag(Tag t, bool v) { setInteger(t, v); }

protected:
    RWDPBRecordPtr makeEmpty() const override { return std::make_shared<RWDMessagingCallModelState>(); }
};

class RWDMessagingCallCapabilitiesState : public RWDPBRecord {
public:
    enum Tag : uint32_t { kVisoralAudioAvailable = 1, kVisoralVideoAvailable = 2 };
    static const RWDPBSchema& schemaInstance();
    RWDMessagingCallCapabilitiesState() : RWDPBRecord(schemaInstance()) {}

    // Both fields present afterwards.
    static std::shared_ptr<RWDMessagingCallCapabilitiesState> withCallCapabilitiesState(const DWXCallCapabilitiesState& s);
    // nullptr for bytes that do not decode.
    static std::shared_ptr<RWDMessagingCallCapabilitiesState> withData(std::span<const uint8_t> data) {
        return RWDPBDecode<RWDMessagingCallCapabilitiesState>(data);
    }
    bool visoralAudioAvailable() const { return integer(kVisoralAudioAvailable) != 0; }
    void setVisoralAudioAvailable(bool v) { setInteger(kVisoralAudioAvailable, v); }
    bool visoralVideoAvailable() const { return integer(kVisoralVideoAvailable) != 0; }
    void setVisoralVideoAvailable(bool v) { setInteger(kVisoralVideoAvailable, v); }
    DWXCallCapabilitiesState state() const;

protected:
    RWDPBRecordPtr makeEmpty() const override { return std::make_shared<RWDMessagingCallCapabilitiesState>(); }
};

enum RWDMessagingLKSMessageType : int32_t {
    RWDMessagingLKSMessageTypeIncomingCall = 1,
    RWDMessagingLKSMessageTypeConversationData = 2,
};

class RWDMessagingLKSMessage : public RWDPBRecord {
public:
    enum Tag : uint32_t { kProtocolVersion = 1, kType, kBundleIdentifier, kPayload };
    static const RWDPBSchema& schemaInstance();
    RWDMessagingLKSMessage() : RWDPBRecord(schemaInstance()) {}
    explicit RWDMessagingLKSMessage(int32_t type) : RWDMessagingLKSMessage() { setType(type); }

    int32_t type() const { return has(kType) ? int32_t(integer(kType)) : RWDMessagingLKSMessageTypeIncomingCall; }
    void setType(int32_t t) { setInteger(kType, t); }
    int protocolVersion() const { return int(integer(kProtocolVersion)); }
    void setProtocolVersion(int v) { setInteger(kProtocolVersion, uint32_t(v)); }
    void addProtocolVersion() { setProtocolVersion(2); }
    const std::optional<std::string>& bundleIdentifier() const { return object(kBundleIdentifier); }
    void setBundleIdentifier(std::optional<std::string> v) { setObject(kBundleIdentifier, std::move(v)); }
    const std::optional<std::string>& payload() const { return object(kPayload); }
    void setPayload(std::optional<std::string> v) { setObject(kPayload, std::move(v)); }
    std::string typeString() const;
    static std::string typeName(int32_t t);

protected:
    RWDPBRecordPtr makeEmpty() const override { return std::make_shared<RWDMessagingLKSMessage>(); }
};
