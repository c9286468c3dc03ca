#include "Telvane/Source/DataService/DataConnectionServiceType.h"

#include <array>

namespace {
constexpr std::array<const char*, 22> kServiceTypeNames = {
    "kFNKDataConnectionServiceTypeInternet",
    "kFNKDataConnectionServiceTypeVVM",
    "kFNKDataConnectionServiceTypeMMS",
    "kFNKDataConntectionPushEmail",  // sic: clients match this spelling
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

extern "C" const char* kFNKDataConnectionServiceTypeFromIndex(unsigned index) {
    return index < kServiceTypeNames.size() ? kServiceTypeNames[index] : "Err";
}
