#pragma once
// The APNs a carrier provisions over device management, one text line each:
// "enabled,type,apn,ip-type,inactivity,technology,auth-type,user,password". The lines live in the
// preference domain "com.quillon.telvane.omadm_apns" under "apns"; their passwords live in the
// keychain, never in the domain.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QRM/Modules/Data/DataSettings.h"
#include "kestros/plist/Value.h"

inline constexpr const char* kOMADMAPNDomain = "com.quillon.telvane.omadm_apns";

namespace oma {
// The record of one line, none for a disabled line. An empty field is an empty value ("null"
// too): it never shifts the fields after it.
std::optional<APNInfo> parseAPNLine(const std::string& line, int32_t index);
}  // namespace oma

class OMADM_APN_Storage {
public:
    static OMADM_APN_Storage& instance();

    // Reloads the stored lines.
    void refresh();
    // Stores the lines (none removes them) and parses them; a failed write is logged only.
    bool setAPNs(const std::optional<kestros::plist::Value>& lines);
    // The record that replaces the carrier bundle's cb for the connection types of mask.
    std::optional<APNInfo> getAPN(uint32_t typeMask, uint32_t technology, const std::optional<APNInfo>& cb) const;
    // The dictionary of the record that replaces cbInternetOnLTE; none without one.
    std::optional<kestros::plist::Value> getAttachAPN(const std::optional<APNInfo>& cbInternetOnLTE) const;
    size_t getAPNCount() const;
    // No record, or one that carries tethering traffic.
    bool allowsWirelessModem() const;
    void dump() const;

    // Whether the carrier takes its APN values from device management (the carrier bundle's
    // answer unless a test sets one).
    static void setUseOMADMValuesForTesting(std::optional<bool> value);

private:
    void parse_locked(const std::optional<kestros::plist::Value>& lines);

    mutable std::mutex mutex_;
    std::vector<APNInfo> records_;
};
