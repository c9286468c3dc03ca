#include "nearbeld/DBDeviceType.h"

namespace nearbeld {

namespace {

struct TypeRow {
    const char* name;
    const char* discovered;
    const char* lost;
    const char* advertising;
};

constexpr TypeRow kTypes[] = {
    {"DBDeviceTypeUnknown", nullptr, nullptr, nullptr},
    {"DBDeviceTypeHash", nullptr, nullptr, nullptr},
    {"DBDeviceTypeCompany", "nDBDiscoveredDeviceCompany", nullptr, "nDBCompanyAdvertisingStarted"},
    {"DBDeviceTypeGPS", "nDBDiscoveredDeviceGPS", nullptr, nullptr},
    {"DBDeviceTypeTelvistaSetup", "nDBDiscoveredDeviceTelvista", nullptr, "nDBTelvistaSetupAdvertisingStarted"},
    {"DBDeviceTypeWispen", "nDBDiscoveredDeviceWispen", "nDBLostDeviceWispen", "nDBWispenAdvertisingStarted"},
    {"DBDeviceTypeDomilo", "nDBDiscoveredDeviceDomilo", nullptr, nullptr},
    {"DBDeviceTypeFuture", "nDBDiscoveredDeviceFuture", nullptr, nullptr},
    {"DBDeviceTypeFloor", nullptr, nullptr, nullptr},
    {"DBDeviceTypeCastrelRouting", "nDBDiscoveredDeviceTelvistaRange", "nDBLostDeviceTelvistaPresence",
     "nDBCastrelRoutingAdvertisingStarted"},
    {"DBDeviceTypeCastrelSolo", "nDBDiscoveredDeviceTelvistaSourcePresence", "nDBLostDeviceTelvistaSourcePresence",
     "nDBCastrelSoloAdvertisingStarted"},
    {"DBDeviceTypeSwivra", "nDBDiscoveredDeviceSwivra", nullptr, "nDBSwivraAdvertisingStarted"},
    {"DBDeviceTypeSeamlo", "nDBDiscoveredActivity", "nDBLostDeviceSeamlo", "nDBSeamloAdvertisingStarted"},
    {"DBDeviceTypeTetheringTarget", "nDBDiscoveredDeviceTetheringTargetPresence",
     "nDBLostDeviceTetheringTargetPresence", "nDBTetheringTargetAdvertisingStarted"},
    {"DBDeviceTypeTetheringSource", "nDBDiscoveredDeviceTetheringSourcePresence",
     "nDBLostDeviceTetheringSourcePresence", "nDBTetheringSourceAdvertisingStarted"},
};

std::optional<std::string> column(int32_t type, const char* TypeRow::*field) {
    if (type < 0 || type >= int32_t(std::size(kTypes)) || !(kTypes[type].*field)) return std::nullopt;
    return std::string(kTypes[type].*field);
}

}  // namespace

std::optional<std::string> deviceTypeAsString(int32_t type) { return column(type, &TypeRow::name); }
std::optional<std::string> discoveredNotificationForType(int32_t type) { return column(type, &TypeRow::discovered); }
std::optional<std::string> lostNotificationForType(int32_t type) { return column(type, &TypeRow::lost); }
std::optional<std::string> advertisingStartedNotificationForType(int32_t type) {
    return column(type, &TypeRow::advertising);
}

}  // namespace nearbeld
