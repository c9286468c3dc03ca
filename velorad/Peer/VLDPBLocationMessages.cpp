/*
 * Describes the two location-service messages, converts a location to and from archived bytes, and
 * maps request classes to type codes. The location travels as a single Bytes field, so the
 * sender's archive format must be one the receiver can unarchive. Codes count per service: 1 and 2
 * here name other classes than 1 and 2 of the device service.
 */
#include "velorad/Peer/VLDPBLocationMessages.h"

#include "kestros/location/LocationArchive.h"

using kestros::pb::FieldType;
using kestros::pb::MessageClass;
using kestros::pb::PBRequest;

const MessageClass& _VLDPBLocationGetPeerLocationRequest::cls() {
    static const MessageClass c{"_VLDPBLocationGetPeerLocationRequest", {},
                                &kestros::pb::makeMessage<_VLDPBLocationGetPeerLocationRequest>,
                                &PBRequest::requestBaseClass()};
    return c;
}

const MessageClass& _VLDPBLocationSetPeerLocationRequest::cls() {
    static const MessageClass c{"_VLDPBLocationSetPeerLocationRequest",
                                {{kCodedLocation, "codedLocation", "coded_location", FieldType::Bytes}},
                                &kestros::pb::makeMessage<_VLDPBLocationSetPeerLocationRequest>,
                                &PBRequest::requestBaseClass()};
    return c;
}

void _VLDPBLocationSetPeerLocationRequest::vld_setLocation(const std::optional<kestros::location::Location>& location) {
    // None is passed on explicitly, so that a location set earlier does not stay in a reused
    // message.
    if (!location) {
        setCodedLocation(std::nullopt);
        return;
    }
    setCodedLocation(kestros::location::archiveLocation(*location));
}

std::optional<kestros::location::Location> _VLDPBLocationSetPeerLocationRequest::vld_location() const {
    auto coded = codedLocation();
    // A missing field and unreadable bytes both end as none, so the caller can't tell which it
    // was.
    if (!coded) return std::nullopt;
    return kestros::location::unarchiveLocation(*coded);
}

uint16_t VLDLocationRequestTypeForClass(const MessageClass& cls) {
    // Works by descriptor address, and must list the same pairs as the switch below.
    if (&cls == &_VLDPBLocationGetPeerLocationRequest::cls()) return 1;
    if (&cls == &_VLDPBLocationSetPeerLocationRequest::cls()) return 2;
    return 0;
}

const MessageClass* VLDLocationRequestClassForType(uint16_t type) {
    switch (type) {
        case 1: return &_VLDPBLocationGetPeerLocationRequest::cls();
        case 2: return &_VLDPBLocationSetPeerLocationRequest::cls();
        default: return nullptr;
    }
}
