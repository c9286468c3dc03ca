#pragma once

// The one message the two devices of a relay exchange: one kind of event (0-35) and the fields
// that kind needs, in the protocol-buffer encoding of RWDPBRecord.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dwx/DWXCall.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDMessagingRecords.h"

enum RWDMessagingRelayMessageType : int32_t {
    RWDRelayNoAction = 0,
    RWDRelayIncomingCall = 1,
    RWDRelayDialCall = 2,
    RWDRelayCallDialed = 3,
    RWDRelayAnswerCall = 4,
    RWDRelayCallAnsweredElsewhere = 5,
    RWDRelayCallDisconnected = 6,
    RWDRelayPlayDTMFToneForKey = 7,
    RWDRelayCallConnected = 8,
    RWDRelayDisconnectCall = 9,
    RWDRelayPullRelayingCalls = 10,
    RWDRelayHoldCall = 11,
    RWDRelayUnholdCall = 12,
    RWDRelayConferenceCall = 13,
    RWDRelayUnconferenceCall = 14,
    RWDRelayResetWantsHoldMusic = 15,
    RWDRelaySwapCalls = 16,
    RWDRelayUpdateCallModelState = 17,
    RWDRelayDeviceUnavailable = 18,
    RWDRelayEndActiveAndAnswer = 19,
    RWDRelayEndHeldAndAnswer = 20,
    RWDRelayDisconnectCurrentCallAndActivateHeld = 21,
    RWDRelayDisconnectAllCalls = 22,
    RWDRelayResetState = 23,
    RWDRelayHardPauseDigitsAvailability = 24,
    RWDRelaySendHardPauseDigits = 25,
    RWDRelayUpdateRemoteCallState = 26,
    RWDRelaySuppressRingtone = 27,
    RWDRelayRequestCallState = 28,
    RWDRelayCallStartedConnecting = 29,
    RWDRelayPushHostedCalls = 30,
    RWDRelayPullHostedCalls = 31,
    RWDRelayPushRelayingCalls = 32,
    RWDRelayUpdateCallCapabilitiesState = 33,
    RWDRelayNeedsManualInCallSoundsChange = 34,
    RWDRelayInvitationSent = 35,
};
inline constexpr int32_t kRWDRelayMessageTypeCount = 36;
// The relay protocol version this system speaks.
inline constexpr int kRWDRelayProtocolVersion = 2;
inline constexpr size_t kRWDRelayDummyPayloadBytes = 7000;

class RWDMessagingRelayMessage;
using RWDMessagingRelayMessagePtr = std::shared_ptr<RWDMessagingRelayMessage>;

class RWDMessagingRelayMessage : public RWDPBRecord {
public:
    enum Tag : uint32_t {
        kType = 1, kUniqueProxyIdentifier, kDestinationID, kSourceIdentifier, kCallModelState, kService,
        kWantsHoldMusic, kCannotBeAnswered, kDTMFKey, kDisconnectedReason, kObsoleteConferenceIdentifier,
        kVoicemail, kCallerNameFromNetwork, kCalls, kHardPauseDigits, kHardPauseState, kReceivedMessageType,
        kProtocolVersion, kShouldSuppressRingtone, kDummyPayload, kHostCallCreationTime, kMessageSendTime,
        kNeedsManualInCallSounds, kCannotRelayAudioOrVideo, kExpectedEndpointOnMessagingDevice,
        kAddressBookInternalUUID, kCallCapabilitiesState, kSoundRegion, kEmergencyCall,
    };
    static const RWDPBSchema& schemaInstance();
    RWDMessagingRelayMessage() : RWDPBRecord(schemaInstance()) {}

    // initWithType: stamps messageSendTime when a paired device exists and the internal test
    // group is on.
    static RWDMessagingRelayMessagePtr withType(int32_t type);
    static RWDMessagingRelayMessagePtr withType(int32_t type, std::string uniqueProxyIdentifier);
    // The test-message form: "type", "destinationID", "service", "uniqueProxyIdentifier",
    // "sourceIdentifier", "wantsHoldMusic", "dtmfKey", "disconnectedReason".
    static RWDMessagingRelayMessagePtr withDictionary(const kestros::plist::Value& dictionary);
    // nullptr for bytes that do not decode.
    static RWDMessagingRelayMessagePtr withData(std::span<const uint8_t> bytes) {
        return RWDPBDecode<RWDMessagingRelayMessage>(bytes);
    }
    RWDMessagingRelayMessagePtr copy() const {
        return std::static_pointer_cast<RWDMessagingRelayMessage>(copyRecord());
    }

    int32_t type() const { return has(kType) ? int32_t(integer(kType)) : 0; }
    void setType(int32_t t) { setInteger(kType, t); }
    int32_t receivedMessageType() const {
        return has(kReceivedMessageType) ? int32_t(integer(kReceivedMessageType)) : 0;
    }
    void setReceivedMessageType(int32_t t) { setInteger(kReceivedMessageType, t); }
    std::string typeString() const { return typeName(type()); }
    std::string receivedMessageTypeString() const { return typeName(receivedMessageType()); }
    static std::string typeName(int32_t type);

#define RWD_RELAY_OBJECT(Name, setName, tag)                                              \
    const std::optional<std::string>& Name() const { return object(tag); }              \
    void setName(std::optional<std::string> v) { setObject(tag, std::move(v)); }        \
    bool has_##Name() const { return object(tag).has_value(); }
    RWD_RELAY_OBJECT(uniqueProxyIdentifier, setUniqueProxyIdentifier, kUniqueProxyIdentifier)
    RWD_RELAY_OBJECT(destinationID, setDestinationID, kDestinationID)
    RWD_RELAY_OBJECT(sourceIdentifier, setSourceIdentifier, kSourceIdentifier)
    RWD_RELAY_OBJECT(callerNameFromNetwork, setCallerNameFromNetwork, kCallerNameFromNetwork)
    RWD_RELAY_OBJECT(hardPauseDigits, setHardPauseDigits, kHardPauseDigits)
    RWD_RELAY_OBJECT(addressBookInternalUUID, setAddressBookInternalUUID, kAddressBookInternalUUID)
    RWD_RELAY_OBJECT(dummyPayload, setDummyPayload, kDummyPayload)
    RWD_RELAY_OBJECT(oBSOLETEConferenceIdentifier, setOBSOLETEConferenceIdentifier, kObsoleteConferenceIdentifier)
#undef RWD_RELAY_OBJECT

    // Typed accessors with their set rules.
    int service() const { return int(integer(kService)); }
    void setService(int v) { setInteger(kService, uint32_t(v)); }
    bool wantsHoldMusic() const { return integer(kWantsHoldMusic) != 0; }
    void setWantsHoldMusic(bool v) { setIntegerNonZeroRule(kWantsHoldMusic, v); }
    bool cannotBeAnswered() const { return integer(kCannotBeAnswered) != 0; }
    void setCannotBeAnswered(bool v) { setIntegerNonZeroRule(kCannotBeAnswered, v); }
    // 0 when field 9 is absent or empty.
    uint8_t DTMFKey() const;
    bool hasDTMFKey() const { return object(kDTMFKey).has_value() && !object(kDTMFKey)->empty(); }
    void setDTMFKey(uint8_t key) { setObject(kDTMFKey, std::string(1, char(key))); }
    int disconnectedReason() const { return int(integer(kDisconnectedReason)); }
    void setDisconnectedReason(int v) { setInteger(kDisconnectedReason, uint32_t(v)); }
    bool isVoicemail() const { return integer(kVoicemail) != 0; }
    void setVoicemail(bool v) { setIntegerNonZeroRule(kVoicemail, v); }
    int hardPauseDigitsState() const { return int(integer(kHardPauseState)); }
    void setHardPauseDigitsState(int v) { setIntegerNonZeroRule(kHardPauseState, uint32_t(v)); }
    int protocolVersion() const { return int(integer(kProtocolVersion)); }
    void setProtocolVersion(int v) { setIntegerNonZeroRule(kProtocolVersion, uint32_t(v)); }
    bool hasProtocolVersion() const { return has(kProtocolVersion); }
    void addProtocolVersion() { setProtocolVersion(kRWDRelayProtocolVersion); }
    bool shouldSuppressRingtone() const { return integer(kShouldSuppressRingtone) != 0; }
    void setShouldSuppressRingtone(bool v) { setIntegerNonZeroRule(kShouldSuppressRingtone, v); }
    double hostCallCreationTime() const { return real(kHostCallCreationTime); }
    void setHostCallCreationTime(double t) { setReal(kHostCallCreationTime, t); }
    bool hasHostCallCreationTime() const { return has(kHostCallCreationTime); }
    double messageSendTime() const { return real(kMessageSendTime); }
    void setMessageSendTime(double t) { setReal(kMessageSendTime, t); }
    bool hasMessageSendTime() const { return has(kMessageSendTime); }
    bool needsManualInCallSounds() const { return integer(kNeedsManualInCallSounds) != 0; }
    void setNeedsManualInCallSounds(bool v) { setIntegerNonZeroRule(kNeedsManualInCallSounds, v); }
    bool cannotRelayAudioOrVideo() const { return integer(kCannotRelayAudioOrVideo) != 0; }
    void setCannotRelayAudioOrVideo(bool v) { setIntegerNonZeroRule(kCannotRelayAudioOrVideo, v); }
    bool isExpectedEndpointOnMessagingDevice() const { return integer(kExpectedEndpointOnMessagingDevice) != 0; }
    void setExpectedEndpointOnMessagingDevice(bool v) { setIntegerNonZeroRule(kExpectedEndpointOnMessagingDevice, v); }
    int soundRegion() const { return int(integer(kSoundRegion)); }
    void setSoundRegion(int v) { setIntegerNonZeroRule(kSoundRegion, uint32_t(v)); }
    bool isEmergencyCall() const { return integer(kEmergencyCall) != 0; }
    void setEmergencyCall(bool v) { setIntegerNonZeroRule(kEmergencyCall, v); }

    // The call list.
    const std::vector<RWDPBRecordPtr>& protoCalls() const { return records(kCalls); }
    size_t protoCallsCount() const { return protoCalls().size(); }
    std::shared_ptr<RWDMessagingCall> protoCallAtIndex(size_t i) const {
        return i < protoCalls().size() ? std::static_pointer_cast<RWDMessagingCall>(protoCalls()[i]) : nullptr;
    }
    void addProtoCall(std::shared_ptr<RWDMessagingCall> c) { mutableRecords(kCalls).push_back(std::move(c)); }
    void clearProtoCalls() { mutableRecords(kCalls).clear(); }

    std::shared_ptr<RWDMessagingCallModelState> protoCallModelState() const {
        return std::static_pointer_cast<RWDMessagingCallModelState>(record(kCallModelState));
    }
    std::shared_ptr<RWDMessagingCallCapabilitiesState> protoCallCapabilitiesState() const {
        return std::static_pointer_cast<RWDMessagingCallCapabilitiesState>(record(kCallCapabilitiesState));
    }

    void addDummyPayload();

    // Conversions to and from the platform's records.
    std::optional<DWXDialRequest> dialRequest() const;
    DWXCallModelState callModelState() const;
    void setCallModelState(const DWXCallModelState& state);
    std::optional<DWXCallCapabilitiesState> callCapabilitiesState() const;
    void setCallCapabilitiesState(const DWXCallCapabilitiesState& state);
    void addCall(const DWXCall& call);

protected:
    RWDPBRecordPtr makeEmpty() const override { return std::make_shared<RWDMessagingRelayMessage>(); }
};
