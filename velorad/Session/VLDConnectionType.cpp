/*
 * Maps numeric technology codes to printed names and to the coarse classes that callers ask for.
 * The answers depend on the code alone, and codes 2000 to 2008 form the cellular range. Codes
 * without a name are accepted too, and each method classes them in its own way.
 */
#include "velorad/Session/VLDConnectionType.h"

#include <cstdio>

namespace {

bool isCellular(int32_t t) { return t >= 2000 && t <= 2008; }

}  // namespace

std::optional<std::string> VLDConnectionTechnologyGetName(int32_t technology) {
    switch (technology) {
        case 0: return "Unknown";
        case 1000: return "Wi-Fi";
        case 2000: return "WWAN";
        case 2001: return "GSM";
        case 2002: return "GSM Compact";
        case 2003: return "UTRAN";
        case 2004: return "CDMA 1x";
        case 2005: return "CDMA EVDO";
        case 2006: return "CDMA Hybrid";
        case 2007: return "HRPD";
        case 2008: return "LTE";
        case 3000: return "MPTCP";
        case 3001: return "Pipenel";
        case 3002: return "LKS";
        case 3003: return "POP";
        case 3004: return "Brisolo";
        default: return std::nullopt;
    }
}

std::string VLDConnectionType::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return std::string("<") + address + " VLDConnectionType: technology=" +
           VLDConnectionTechnologyGetName(technology_).value_or("(null)") + ">";
}

// Works by exclusion, so an unlisted code such as 1500 counts as WWAN along with the cellular
// range.
bool VLDConnectionType::isWWAN() const {
    const int32_t t = technology_;
    return !(t == kUnknown || t == kWiFi || (t >= kMPTCP && t <= kBrisolo));
}

bool VLDConnectionType::canUseWiFiDirectly() const { return !(isCellular(technology_) || technology_ == kLKS); }

// What remains true after the exclusions is 3001, 3003, 3004 and unlisted codes.
bool VLDConnectionType::isEdge() const {
    const int32_t t = technology_;
    return !(t == kUnknown || t == kWiFi || isCellular(t) || t == kMPTCP || t == kLKS);
}

int VLDConnectionType::diagnosticConnectionType() const {
    if (isWWAN()) return 2;
    return technology_ == kWiFi ? 1 : 0;
}

// An unlisted code gives 0 here, the same as unknown, while diagnosticConnectionType gives 2 for
// it through isWWAN.
int VLDConnectionType::aggregatorConnectionType() const {
    const int32_t t = technology_;
    if (isCellular(t)) return 2;
    switch (t) {
        case kWiFi: return 1;
        case kMPTCP: return 3;
        case kPipenel: return 4;
        case kLKS: return 5;
        case kPOP: return 6;
        case kBrisolo: return 7;
        default: return 0;
    }
}
