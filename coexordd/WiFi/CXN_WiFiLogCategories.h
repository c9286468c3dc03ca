#pragma once

// The link-evaluation categories of the daemon's category mask that the Wi-Fi client logs under
// (the coexistence ones are in the platform logging header).

#include <cstdint>

namespace coexordd {

enum CXN_IRATLogCategory : uint32_t {
    IRAT_TrWifi = 0x80000,
    IRAT_TrHOMgr = 0x1000000,
    IRAT_TrOther = 0x4000000,
    IRAT_LogTraceMediaStreaming = 0x10000000,
};

}  // namespace coexordd
