// Messages of the device and location services come from the paired device. The first byte picks
// the service and type code as the channel would look it up; the rest is the message. Any bytes
// decode or are refused, a decoded message reads back equal, and its conversions (shared record,
// request information, archived location) never fail hard.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "velorad/Peer/VLDPBDeviceMessages.h"
#include "velorad/Peer/VLDPBLocationMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kestros::fuzz::kMaxInput) return 0;
    uint16_t type = data[0] & 0x0f;
    bool location = data[0] & 0x10;
    std::span<const uint8_t> body(data + 1, size - 1);
    const kestros::pb::MessageClass* cls =
        type == 0 ? &_VLDPBDeviceStartRemoteResponse::cls()
                  : (location ? VLDLocationRequestClassForType(type) : VLDDeviceRequestClassForType(type));
    if (!cls) return 0;
    auto m = cls->initWithData(body);
    if (!m) return 0;
    auto again = cls->initWithData(m->data());
    if (!again || !again->isEqual(*m)) kestros::fuzz::fail("peer message does not read back");
    (void)m->description();
    if (auto* set = dynamic_cast<_VLDPBDeviceSetDataRequest*>(m.get())) (void)set->_vld_data().description();
    if (auto* start = dynamic_cast<_VLDPBDeviceStartRemoteRequest*>(m.get())) (void)start->_vld_requestInfo();
    if (auto* loc = dynamic_cast<_VLDPBLocationSetPeerLocationRequest*>(m.get())) {
        if (auto l = loc->vld_location(); l && (!std::isfinite(l->coordinate.latitude) || std::fabs(l->coordinate.latitude) > 90))
            kestros::fuzz::fail("archived location off the globe");
    }
    return 0;
}
