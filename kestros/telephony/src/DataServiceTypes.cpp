#include "kestros/telephony/DataServiceTypes.h"

#include <array>

namespace kestros::telephony {

namespace {

// By bit index. "PushEmail" keeps the daemon's misspelling: clients match that text.
constexpr std::array<const char*, kFNKDataServiceTypeCount> kServiceTypes = {
    "kFNKDataConnectionServiceTypeInternet",
    "kFNKDataConnectionServiceTypeVVM",
    "kFNKDataConnectionServiceTypeMMS",
    "kFNKDataConntectionPushEmail",
    "kFNKDataConnectionServiceTypeWirelessModemTraffic",
    "kFNKDataConnectionServiceTypeWirelessModemAuthentication",
    "kFNKDataConnectionServiceTypeCellularDataPlanProvisioning",
    "kFNKDataConnectionServiceTypeMetrix",
    "kFNKDataConnectionServiceTypeDataTest",
    "kFNKDataConnectionServiceTypeOTAActivation",
    "kFNKDataConnectionServiceType3GVisoralTraffic",
    "kFNKDataConnectionServiceType3GVisoralAuthentication",
    "kFNKDataConnectionServiceTypeOMADM",
    "kFNKDataConnectionServiceTypeOTAInternet",
    "kFNKDataConnectionServiceTypeZeroRated",
    "kFNKDataConnectionServiceTypeEntitlementTraffic",
    "kFNKDataConnectionServiceTypeInternalDataProbe",
    "kFNKDataConnectionServiceType3GVisoralAudio",
    "kFNKDataConnectionServiceTypeEm",
    "kFNKDataConnectionServiceTypeBootstrapProvisioning",
    "kFNKDataConnectionServiceTypeUT",
    "kFNKDataConnectionServiceTypeBootstrapRoamingInternetBypass",
};

}  // namespace

const char* FNKDataServiceTypeName(size_t index) {
    return index < kServiceTypes.size() ? kServiceTypes[index] : nullptr;
}

std::optional<uint64_t> FNKServiceTypeMask(const std::string& serviceType) {
    for (size_t i = 0; i < kServiceTypes.size(); ++i) {
        if (serviceType == kServiceTypes[i]) return uint64_t{1} << i;
    }
    return std::nullopt;
}

std::vector<std::string> FNKServiceTypesFromMask(uint64_t mask) {
    std::vector<std::string> names;
    for (size_t i = 0; i < kServiceTypes.size(); ++i) {
        if (mask & (uint64_t{1} << i)) names.emplace_back(kServiceTypes[i]);
    }
    return names;
}

}  // namespace kestros::telephony
