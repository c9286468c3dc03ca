#pragma once
// The data service's packet-context event, as its observers outside the data service read it.
#include <cstdint>

#include "Telvane/Source/Events/EventLogger.h"

namespace packet {
// The state of one packet-data context.
enum State : int32_t {
    kInactive = 0,
    kActivating = 1,
    kActive = 2,
    kDeactivating = 3,
};
}  // namespace packet

// Address families of a context, as bits.
enum IPFamily : int32_t {
    kIPFamilyNone = 0,
    kIPFamilyV4 = 1 << 0,
    kIPFamilyV6 = 1 << 1,
    kIPFamilyV4V6 = kIPFamilyV4 | kIPFamilyV6,
};

namespace event::global {
// Context id, new state, connection mask (bit n for data connection type n; bit 0 internet), a
// flag, the context's families.
inline EventLogger<int, packet::State, int, bool, IPFamily> pdpContextStateChange{"pdpContextStateChange"};
}  // namespace event::global
