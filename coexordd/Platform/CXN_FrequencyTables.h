#pragma once

// Band edges of the cellular operating bands, in MHz: downlink low, downlink high, uplink low,
// uplink high.

#include <array>
#include <cstddef>

namespace coexordd {

struct CXN_BandEdges {
    double dlLow = 0;
    double dlHigh = 0;
    double ulLow = 0;
    double ulHigh = 0;
};

// E-UTRA/UMTS operating bands 0 to 44 by band number; 0, 15 and 16 are unused (all zero), the
// downlink-only bands 29 and 32 have no uplink, and the TDD bands 33 to 44 use one range for both.
inline constexpr size_t kLTEUMTSBandCount = 45;
extern const std::array<CXN_BandEdges, kLTEUMTSBandCount> LTEUMTSFrequencyTable;

// CDMA band classes 0 to 21; class 17 is unused (all zero).
inline constexpr size_t kCDMABandClassCount = 22;
extern const std::array<CXN_BandEdges, kCDMABandClassCount> CDMAFrequencyTable;

}  // namespace coexordd
