#pragma once
// The APNs the carrier bundle lists ("apns" of the carrier data domain), the base layer of APN
// selection. Either a list of APN dictionaries (legacy) or sections of {"technology-mask",
// "configuration"} (modern).
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QRM/Modules/Data/DataSettings.h"
#include "kestros/plist/Value.h"

class CB_APN_Storage {
public:
    using Reader = std::function<std::optional<kestros::plist::Value>(const std::string& domain, const std::string& key)>;

    static CB_APN_Storage& instance();
    // None puts the carrier settings back.
    static void setReaderForTesting(Reader reader);

    void refresh();
    // A copy of the first record for a connection type of mask on the technology. Asked for
    // Internet alone with no Internet record, the first record of the technology is answered as
    // the Internet APN: a changed copy, the stored record stays as the bundle listed it.
    std::optional<APNInfo> getAPN(uint32_t typeMask, uint32_t technology, bool forTech) const;
    bool isLegacy() const;
    // The wireless technology the bundle's APNs are meant for (4, 8 or 32).
    uint32_t getDefaultTechnology() const;
    size_t getAPNCount() const;
    void dump() const;

private:
    mutable std::mutex mutex_;
    bool legacy_ = false;
    std::vector<APNInfo> records_;
};
