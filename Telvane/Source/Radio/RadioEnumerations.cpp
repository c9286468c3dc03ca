#include "Telvane/Source/Radio/RadioEnumerations.h"

#include <array>
#include <string_view>

namespace {

constexpr const char* kDataModeUnknownText = "data mode unknown?";
// Indexed by mode + 2.
constexpr std::array<const char*, 19> kDataModeNames = {
    "kDataSuspended", "kDataModeUnknown", "kNoData", "kGPRS", "kEDGE", "kWCDMA", "kHSDPA", "kHSUPA",
    kDataModeUnknownText, kDataModeUnknownText, kDataModeUnknownText, kDataModeUnknownText,
    "kCDMA1x", "kCDMAEVDORev0", "kCDMAEVDORevA", "keHRPD", "kLTE", "kCDMAEVDORevB", "kLTEiTech",
};
constexpr std::array<unsigned, 19> kDataModeBits = {
    0, 0, 0, 4, 4, 4, 4, 4, 0, 0, 0, 0, 8, 8, 8, 8, 32, 8, 32,
};

constexpr const char* kRatUnknownText = "RadioAccessTechnology Unknown";
// Indexed by rat + 1.
constexpr std::array<const char*, 12> kRatNames = {
    "kRatUninitialized", "kRatGSM", "kRatGSMCompact", "kRatUTRAN", "kRatCDMA1x", "kRatCDMAEVDO",
    "kRatCDMAHybrid", kRatUnknownText, "kRatLTE", "kRat1xLTE", "kRatTDSCDMA", "kRatUnknown",
};
constexpr std::array<unsigned, 12> kRatBits = {0, 4, 4, 4, 8, 8, 8, 0, 32, 40, 4, 0};

constexpr std::array<const char*, 7> kRegistrationStatusNames = {
    "kRegistrationStatusUnknown", "kRegistrationStatusNotRegistered", "kRegistrationStatusSearching",
    "kRegistrationStatusDenied", "kRegistrationStatusRegisteredHome", "kRegistrationStatusRegisteredRoaming",
    "kRegistrationStatusEmergencyOnly",
};
constexpr std::array<const char*, 9> kChangeNames = {
    "kRatChanged", "kDataModeChanged", "kRegStatusChanged", "kGsmCellChanged", "kUmtsCellChanged",
    "kTdscdmaCellChanged", "kLteCellChanged", "k1xCellChanged", "kEvdoCellChanged",
};
constexpr std::array<const char*, 6> kNetworkInstanceNames = {
    "NetworkInstance::kUnknown", "NetworkInstance::kOne", "NetworkInstance::kTwo",
    "NetworkInstance::kThree", "NetworkInstance::kFour", "NetworkInstance::kDontCare",
};
constexpr std::array<const char*, 5> kServiceDomainNames = {"kUnknown", "kNone", "kCSOnly", "kPSOnly", "kCSPS"};
// Indexed by type + 1.
constexpr std::array<const char*, 3> kRFBandTypeNames = {"Unknown", "FDD", "TDD"};

// The range test is done in unsigned arithmetic on (value - lowest), so every value below the
// lowest wraps to a large index and fails it too.
template <class T, size_t N>
T lookup(const std::array<T, N>& table, int64_t value, int64_t lowest, T fallback) {
    uint64_t index = static_cast<uint64_t>(value - lowest);
    return index < N ? table[index] : fallback;
}

}  // namespace

const char* getDataModeName(int32_t mode) { return lookup(kDataModeNames, mode, -2, kDataModeUnknownText); }
const char* getRadioAccessTechnologyName(int32_t rat) { return lookup(kRatNames, rat, -1, kRatUnknownText); }
const char* getRegistrationStatusName(int32_t status) {
    return lookup(kRegistrationStatusNames, status, 0, static_cast<const char*>("RegistrationStatus Unknown"));
}
const char* getRegisteredNetworkInfoChangeName(int32_t change) {
    return lookup(kChangeNames, change, 0, static_cast<const char*>("???"));
}
const char* getNetworkInstanceName(int32_t instance) {
    return lookup(kNetworkInstanceNames, instance, 0, static_cast<const char*>("???"));
}
const char* getServiceDomainName(ServiceDomain domain) {
    return lookup(kServiceDomainNames, static_cast<int32_t>(domain), 0, static_cast<const char*>("???"));
}
const char* getRFBandTypeName(RFBandType type) {
    return lookup(kRFBandTypeNames, static_cast<int32_t>(type), -1, static_cast<const char*>("???"));
}
const char* getIMSSpecificRadioActiveTechnologyName(IMSSpecificRadioActiveTechnology rat) {
    switch (rat) {
        case IMSSpecificRadioActiveTechnology::RatWifi: return "IMSSpecificRadioActiveTechnology::RatWifi";
        case IMSSpecificRadioActiveTechnology::RatVoLTE: return "IMSSpecificRadioActiveTechnology::RatVoLTE";
    }
    return "Unknown";
}

unsigned getDataModeTechnologyMask(int32_t mode) { return lookup(kDataModeBits, mode, -2, 0u); }
unsigned getRatTechnologyMask(int32_t rat) { return lookup(kRatBits, rat, -1, 0u); }

bool isDataModeInList(DataMode mode, const kestros::plist::Value& list) {
    if (!list.isArray() || list.size() == 0) return false;
    std::string_view name = getDataModeName(mode);
    name.remove_prefix(1);  // the bundle spells "LTE" for kLTE
    for (size_t i = 0; i < list.size(); ++i) {
        std::optional<std::string> s = list.getString(i);
        if (s && *s == name) return true;
    }
    return false;
}
