#pragma once

// The messages of the location service: the wrist device asks for the phone's location, and the
// phone answers or pushes one.

#include <optional>
#include <vector>

#include "kestros/location/LocationManager.h"
#include "kestros/pb/Message.h"

inline constexpr const char* VLDLocationServiceIdentifier = "com.quillon.private.alvorn.velora.location";

class _VLDPBLocationGetPeerLocationRequest : public kestros::pb::PBRequest {
public:
    static const kestros::pb::MessageClass& cls();
    const kestros::pb::MessageClass& messageClass() const override { return cls(); }
};

class _VLDPBLocationSetPeerLocationRequest : public kestros::pb::PBRequest {
public:
    enum Tag : uint32_t { kCodedLocation = 1 };
    static const kestros::pb::MessageClass& cls();
    const kestros::pb::MessageClass& messageClass() const override { return cls(); }

    std::optional<std::vector<uint8_t>> codedLocation() const { return getBytes(kCodedLocation); }
    void setCodedLocation(std::optional<std::vector<uint8_t>> v) { setBytes(kCodedLocation, std::move(v)); }

    // No location gives no codedLocation.
    void vld_setLocation(const std::optional<kestros::location::Location>& location);
    // None when codedLocation is absent or is not the archive of one location record.
    std::optional<kestros::location::Location> vld_location() const;
};

uint16_t VLDLocationRequestTypeForClass(const kestros::pb::MessageClass& cls);
const kestros::pb::MessageClass* VLDLocationRequestClassForType(uint16_t type);
