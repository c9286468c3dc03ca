// A sighting's packet comes from any nearby device. Whatever it holds must become a sighting
// without a crash or a read past its end, and the data passed on is the packet after its header.
#include "FuzzSupport.h"
#include "nearbeld/NBLCastrelSolo.h"
#include "nearbeld/NBLObject.h"

using namespace kestros;
using namespace nearbeld;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::temporaryRoot();
    std::vector<uint8_t> packet(data, data + size);
    auto sighting = NBLCastrelSolo::sightingFor(packet, -60, "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
    if (bool(sighting) != (size >= 4)) fuzz::fail("a packet under its header was reported, or a full one dropped");
    if (!sighting) return 0;
    const Object* inner = sighting->get("kPuckAdvData");
    const Object* passed = inner ? inner->get("NBRPuckTypeCastrelSoloAdvertisingData") : nullptr;
    if (!passed || passed->bytesValue() != std::vector<uint8_t>(packet.begin() + 4, packet.end()))
        fuzz::fail("the data passed on is not the packet after its header");
    return 0;
}
