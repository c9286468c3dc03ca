#pragma once
// The set of wireless technologies a module serves or uses: a 32-bit mask of technology bits.
#include <cstdint>
#include <ostream>
#include <string>

namespace technology {
constexpr uint32_t kBaseband = 1;
constexpr uint32_t kWireless = 2;
constexpr uint32_t kGsmUmts = 4;
constexpr uint32_t kCdma = 8;
constexpr uint32_t kLte = 32;
constexpr uint32_t k1xLte = kCdma | kLte;
}  // namespace technology

struct WirelessTechnologyList {
    uint32_t mask = 0;

    constexpr WirelessTechnologyList() = default;
    constexpr explicit WirelessTechnologyList(uint32_t m) : mask(m) {}
    constexpr bool empty() const { return mask == 0; }
    friend constexpr bool operator==(WirelessTechnologyList a, WirelessTechnologyList b) { return a.mask == b.mask; }
};

// "baseband", "LTE", "1xLTE" ...; "???" for values without a name of their own (16 included).
const char* getTechnologyTypeName(uint32_t technology);
// "(baseband, LTE)": the names of the set bits, lowest first; "(nothing)" for an empty mask.
std::string describeTechnologyMask(uint32_t mask);

std::ostream& operator<<(std::ostream& out, const WirelessTechnologyList& list);
