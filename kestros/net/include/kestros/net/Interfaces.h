#pragma once

// The system's interface list with link-level byte counters, from the simulated interface table.

#include <cstdint>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/net/NetError.h"

namespace kestros::net {

enum InterfaceFlag : uint32_t {
    kInterfaceUp = 0x1,
    kInterfaceBroadcast = 0x2,
    kInterfaceLoopback = 0x8,
    kInterfacePointToPoint = 0x10,
    kInterfaceRunning = 0x40,
    kInterfaceMulticast = 0x8000,
};

struct InterfaceInfo {
    std::string name;
    uint32_t index = 0;
    uint32_t flags = 0;
    uint64_t rxBytes = 0;  // input bytes
    uint64_t txBytes = 0;  // output bytes
    uint8_t linkType = 6;  // the type byte of its link-layer address (6 Ethernet, 24 loopback, 255 cellular)
};

// Media words: the type bits of the current media.
inline constexpr uint32_t kMediaTypeMask = 0xE0;
inline constexpr uint32_t kMediaTypeEthernet = 0x20;
inline constexpr uint32_t kMediaTypeIEEE80211 = 0x80;

// One link-level entry per interface, in table order. Fails when the table cannot be read.
Result<std::vector<InterfaceInfo>> copyInterfaces();
// The index of the named interface, 0 when there is none.
uint32_t interfaceIndex(const std::string& name);
// The current media word of the named interface; fails for an unknown interface or one without
// media (loopback, cellular).
Result<uint32_t> interfaceMediaStatus(const std::string& name);

}  // namespace kestros::net
