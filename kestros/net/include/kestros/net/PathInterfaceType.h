#pragma once

// The type of a connection path's interface, as the connection library tells it to the helpers
// that evaluate paths: from the interface its index names in the interface table.

#include <cstdint>

#include "kestros/net/ConnectionPath.h"

namespace kestros::net {

inline constexpr int32_t kPathInterfaceOther = 0;
inline constexpr int32_t kPathInterfaceWiFi = 1;
inline constexpr int32_t kPathInterfaceCellular = 2;
inline constexpr int32_t kPathInterfaceWired = 3;
inline constexpr int32_t kPathInterfaceLoopback = 4;

// Loopback by its flag, Wi-Fi and wired by their media, cellular for the packet-data interfaces
// ("pdp_ip" and a number); other when the index names no interface.
int32_t nw_path_get_interface_type(const nw_path_t& path);
bool nw_path_uses_interface_type(const nw_path_t& path, int32_t interfaceType);

}  // namespace kestros::net
