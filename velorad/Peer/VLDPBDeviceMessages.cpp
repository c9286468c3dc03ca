/*
 * Builds the runtime descriptors of the device-service messages, copies their fields to and from
 * plain records, and maps request classes to type codes. Each cls() holds one function-local
 * static, so the address of a descriptor serves as the identity of its class. The two mapping
 * functions at the end depend on that: one compares addresses to find a code, the other gives back
 * the same address for a code. Their signatures fit the function pointers of VLDPeerConnection,
 * which stamps outgoing requests with the first and decodes incoming ones with the second.
 */
#include "velorad/Peer/VLDPBDeviceMessages.h"

using kestros::pb::FieldType;
using kestros::pb::MessageClass;
using kestros::pb::PBRequest;

const MessageClass& _VLDPBDeviceGetDataRequest::cls() {
    // C++ initialises a function-local static once, even when first calls race, so each caller
    // gets the same address.
    static const MessageClass c{"_VLDPBDeviceGetDataRequest", {}, &kestros::pb::makeMessage<_VLDPBDeviceGetDataRequest>,
                                &PBRequest::requestBaseClass()};
    return c;
}

const MessageClass& _VLDPBDeviceSetDataRequest::cls() {
    // The type in each entry has to agree with the accessor in the header: kSpeechId is String
    // here and is read with getString there.
    static const MessageClass c{"_VLDPBDeviceSetDataRequest",
                                {{kVeloraEnabled, "veloraEnabled", "velora_enabled", FieldType::Bool},
                                 {kSpeechId, "speechId", "speech_id", FieldType::String},
                                 {kLanguageCode, "languageCode", "language_code", FieldType::String},
                                 {kAssistantId, "assistantId", "assistant_id", FieldType::String},
                                 {kHostname, "hostname", "hostname", FieldType::String},
                                 {kActivityContinuationAllowed, "activityContinuationAllowed",
                                  "activity_continuation_allowed", FieldType::Bool},
                                 {kDictationEnabled, "dictationEnabled", "dictation_enabled", FieldType::Bool}},
                                &kestros::pb::makeMessage<_VLDPBDeviceSetDataRequest>,
                                &PBRequest::requestBaseClass()};
    return c;
}

// Mirror of _vld_data(): a new field of the record has to be copied in both, or it is lost on one
// side of the exchange.
void _VLDPBDeviceSetDataRequest::_vld_setData(const VLDSharedData& data) {
    setVeloraEnabled(data.veloraEnabled);
    setDictationEnabled(data.dictationEnabled);
    setActivityContinuationAllowed(data.activityContinuationAllowed);
    setAssistantId(data.assistantId);
    setSpeechId(data.speechId);
    setLanguageCode(data.languageCode);
    setHostname(data.hostname);
}

VLDSharedData _VLDPBDeviceSetDataRequest::_vld_data() const {
    VLDSharedData d;
    // The record holds plain values for the switches, so a missing veloraEnabled looks like false
    // from here on; only hasVeloraEnabled() on the message tells them apart.
    d.veloraEnabled = veloraEnabled();
    d.dictationEnabled = dictationEnabled();
    d.activityContinuationAllowed = activityContinuationAllowed();
    d.assistantId = assistantId();
    d.speechId = speechId();
    d.languageCode = languageCode();
    d.hostname = hostname();
    return d;
}

const MessageClass& _VLDPBDeviceStartRemoteRequest::cls() {
    static const MessageClass c{"_VLDPBDeviceStartRemoteRequest",
                                {{kText, "text", "text", FieldType::String},
                                 {kRelavoData, "relavoData", "relavo_data", FieldType::Bytes},
                                 {kRelavoUrlString, "relavoUrlString", "relavo_url_string", FieldType::String}},
                                &kestros::pb::makeMessage<_VLDPBDeviceStartRemoteRequest>,
                                &PBRequest::requestBaseClass()};
    return c;
}

kestros::af::AFRequestInfo _VLDPBDeviceStartRemoteRequest::_vld_requestInfo() const {
    // Only these three fields travel; anything else in AFRequestInfo keeps its initial value on
    // the receiving side.
    kestros::af::AFRequestInfo info;
    info.text = text();
    info.relavoRequestData = relavoData();
    info.relavoURLString = relavoUrlString();
    return info;
}

void _VLDPBDeviceStartRemoteRequest::_vld_setRequestInfo(const kestros::af::AFRequestInfo& info) {
    setText(info.text);
    setRelavoData(info.relavoRequestData);
    setRelavoUrlString(info.relavoURLString);
}

const MessageClass& _VLDPBDeviceStartRemoteResponse::cls() {
    // No request base class is passed, and the class has no type code below: a requester names it
    // as the responseClass of its send.
    static const MessageClass c{"_VLDPBDeviceStartRemoteResponse",
                                {{kSuccess, "success", "success", FieldType::Bool}},
                                &kestros::pb::makeMessage<_VLDPBDeviceStartRemoteResponse>};
    return c;
}

uint16_t VLDDeviceRequestTypeForClass(const MessageClass& cls) {
    // Addresses are compared, not names, so a descriptor with equal content at another address
    // would give 0.
    if (&cls == &_VLDPBDeviceGetDataRequest::cls()) return 1;
    if (&cls == &_VLDPBDeviceSetDataRequest::cls()) return 2;
    if (&cls == &_VLDPBDeviceStartRemoteRequest::cls()) return 3;
    return 0;
}

const MessageClass* VLDDeviceRequestClassForType(uint16_t type) {
    // Codes go out in the envelope, so both peers must number alike. Code 2 gives the set-data
    // class, which maps back to 2; 0 or 4 gives null.
    switch (type) {
        case 1: return &_VLDPBDeviceGetDataRequest::cls();
        case 2: return &_VLDPBDeviceSetDataRequest::cls();
        case 3: return &_VLDPBDeviceStartRemoteRequest::cls();
        default: return nullptr;
    }
}
