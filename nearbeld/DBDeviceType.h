#pragma once

// The kinds of device and advertisement entry that scanning requests, advertisers and received
// entries name, with the in-process notifications of each.

#include <cstdint>
#include <optional>
#include <string>

namespace nearbeld {

enum DBDeviceType : int32_t {
    DBDeviceTypeUnknown = 0,
    DBDeviceTypeHash = 1,
    DBDeviceTypeCompany = 2,
    DBDeviceTypeGPS = 3,
    DBDeviceTypeTelvistaSetup = 4,
    DBDeviceTypeWispen = 5,
    DBDeviceTypeDomilo = 6,
    DBDeviceTypeFuture = 7,
    DBDeviceTypeFloor = 8,
    DBDeviceTypeCastrelRouting = 9,
    DBDeviceTypeCastrelSolo = 10,
    DBDeviceTypeSwivra = 11,
    DBDeviceTypeSeamlo = 12,
    DBDeviceTypeTetheringTarget = 13,
    DBDeviceTypeTetheringSource = 14,
};

// The maker's Bluetooth company identifier that heads every manufacturer-data structure of the
// system (sent least significant byte first).
inline constexpr uint16_t kDBCompanyIdentifier = 0x0E1B;

// "DBDeviceTypeCompany" and so on; none for a value outside 0-14.
std::optional<std::string> deviceTypeAsString(int32_t type);
// The notification posted for a received entry of the type; none for types without one.
std::optional<std::string> discoveredNotificationForType(int32_t type);
std::optional<std::string> lostNotificationForType(int32_t type);
std::optional<std::string> advertisingStartedNotificationForType(int32_t type);

}  // namespace nearbeld
