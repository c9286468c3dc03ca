/*
 * Turns technology values into text: one function names a single value, the other walks a mask and
 * has each set bit named.
 */
#include "Telvane/Source/Controllers/WirelessTechnologyList.h"

// Compares whole values, so 40 (8 | 32) has a name while a mix such as 0x21 falls to the default.
const char* getTechnologyTypeName(uint32_t technology) {
    switch (technology) {
        case 0: return "unknown";
        case technology::kBaseband: return "baseband";
        case technology::kWireless: return "wireless";
        case technology::kGsmUmts: return "GSM/UMTS";
        case technology::kCdma: return "CDMA";
        case technology::kLte: return "LTE";
        case technology::k1xLte: return "1xLTE";
        default: return "???";
    }
}

std::string describeTechnologyMask(uint32_t mask) {
    if (mask == 0) return "(nothing)";
    std::string out = "(";
    const char* sep = "";
    // Bits are named one by one, so 0x28 reads "(CDMA, LTE)" and not "(1xLTE)".
    for (unsigned bit = 0; bit < 32; ++bit) {
        const uint32_t value = uint32_t{1} << bit;
        if (!(mask & value)) continue;
        out += sep;
        out += getTechnologyTypeName(value);
        sep = ", ";
    }
    out += ")";
    return out;
}

std::ostream& operator<<(std::ostream& out, const WirelessTechnologyList& list) {
    return out << describeTechnologyMask(list.mask);
}
