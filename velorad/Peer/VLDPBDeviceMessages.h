/*
 * Gives typed access to messages whose values live in a tag-keyed base class, so the classes here
 * declare no data members. Each accessor hands its enum tag to a generic getter or setter of the
 * base. cls() yields the descriptor without an instance, and messageClass() yields the same one
 * through a base pointer, which is how a sender finds the type code of a request. The _vld_
 * methods move a whole record in or out in one call.
 */
#pragma once

// The messages of the device service: fetch and push of the shared settings record, and a request
// started on the phone for the wrist device.

#include <optional>
#include <string>
#include <vector>

#include "kestros/af/AFRequestInfo.h"
#include "kestros/pb/Message.h"
#include "velorad/Peer/VLDSharedData.h"

inline constexpr const char* VLDDeviceServiceIdentifier = "com.quillon.private.alvorn.velora.device";

// Has no tags or accessors: a receiver recognises the request by its type code alone.
class _VLDPBDeviceGetDataRequest : public kestros::pb::PBRequest {
public:
    static const kestros::pb::MessageClass& cls();
    const kestros::pb::MessageClass& messageClass() const override { return cls(); }
};

class _VLDPBDeviceSetDataRequest : public kestros::pb::PBRequest {
public:
    // These numbers identify the fields in the encoded data, so an existing one can't be changed
    // or reused without breaking exchange with a peer that has the old numbering. They need not be
    // contiguous: the list goes from 1 straight to 4.
    enum Tag : uint32_t {
        kVeloraEnabled = 1,
        kSpeechId = 4,
        kLanguageCode = 5,
        kAssistantId = 6,
        kHostname = 7,
        kActivityContinuationAllowed = 8,
        kDictationEnabled = 9,
    };
    static const kestros::pb::MessageClass& cls();
    const kestros::pb::MessageClass& messageClass() const override { return cls(); }

    bool veloraEnabled() const { return getBool(kVeloraEnabled); }
    // Tells an explicit false from a missing field. The other two switches have no such test in
    // this class.
    bool hasVeloraEnabled() const { return has(kVeloraEnabled); }
    void setVeloraEnabled(bool v) { setBool(kVeloraEnabled, v); }
    bool dictationEnabled() const { return getBool(kDictationEnabled); }
    void setDictationEnabled(bool v) { setBool(kDictationEnabled, v); }
    bool activityContinuationAllowed() const { return getBool(kActivityContinuationAllowed); }
    void setActivityContinuationAllowed(bool v) { setBool(kActivityContinuationAllowed, v); }
    // The texts are optional, so absence shows in the return value and needs no separate
    // has-method.
    std::optional<std::string> speechId() const { return getString(kSpeechId); }
    void setSpeechId(std::optional<std::string> v) { setString(kSpeechId, std::move(v)); }
    std::optional<std::string> languageCode() const { return getString(kLanguageCode); }
    void setLanguageCode(std::optional<std::string> v) { setString(kLanguageCode, std::move(v)); }
    std::optional<std::string> assistantId() const { return getString(kAssistantId); }
    void setAssistantId(std::optional<std::string> v) { setString(kAssistantId, std::move(v)); }
    std::optional<std::string> hostname() const { return getString(kHostname); }
    void setHostname(std::optional<std::string> v) { setString(kHostname, std::move(v)); }

    // All seven fields from the record (so the three switches are always present).
    void _vld_setData(const VLDSharedData& data);
    // An absent switch reads NO, an absent text none.
    VLDSharedData _vld_data() const;
};

class _VLDPBDeviceStartRemoteRequest : public kestros::pb::PBRequest {
public:
    enum Tag : uint32_t { kText = 1, kRelavoData = 2, kRelavoUrlString = 3 };
    static const kestros::pb::MessageClass& cls();
    const kestros::pb::MessageClass& messageClass() const override { return cls(); }

    std::optional<std::string> text() const { return getString(kText); }
    void setText(std::optional<std::string> v) { setString(kText, std::move(v)); }
    // The bytes are passed through as they are; nothing in this class interprets them.
    std::optional<std::vector<uint8_t>> relavoData() const { return getBytes(kRelavoData); }
    void setRelavoData(std::optional<std::vector<uint8_t>> v) { setBytes(kRelavoData, std::move(v)); }
    std::optional<std::string> relavoUrlString() const { return getString(kRelavoUrlString); }
    void setRelavoUrlString(std::optional<std::string> v) { setString(kRelavoUrlString, std::move(v)); }

    kestros::af::AFRequestInfo _vld_requestInfo() const;
    void _vld_setRequestInfo(const kestros::af::AFRequestInfo& info);
};

class _VLDPBDeviceStartRemoteResponse : public kestros::pb::VEZaduvuv {
public:
    enum Tag : uint32_t { kSuccess = 1 };
    static const kestros::pb::MessageClass& cls();
    const kestros::pb::MessageClass& messageClass() const override { return cls(); }
    bool success() const { return getBool(kSuccess); }
    // success() reads false both for a reported failure and for an answer without the field; this
    // test separates the two.
    bool hasSuccess() const { return has(kSuccess); }
    void setSuccess(bool v) { setBool(kSuccess, v); }
};

// The type code of a device-service request class (0 for any other class), and back (none for
// an unknown code).
uint16_t VLDDeviceRequestTypeForClass(const kestros::pb::MessageClass& cls);
// The code comes from an incoming envelope, so callers must be ready for null. The result points
// to a static descriptor and must not be deleted.
const kestros::pb::MessageClass* VLDDeviceRequestClassForType(uint16_t type);
