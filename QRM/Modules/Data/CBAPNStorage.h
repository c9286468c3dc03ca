#pragma once
// The APNs the carrier bundle lists ("apns" of the carrier data domain), the base layer of APN
// selection. Either a list of APN dictionaries (legacy) or sections of {"technology-mask",
// "configuration"} (modern). When cellular data is served by a bundle of its own, the carrier
// domain's "apns" are read as well: the data bundle's APNs then serve the baseband types only and
// the carrier's only IM over Wi-Fi.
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
    // The names of the bundle serving cellular data and of the carrier bundle (none when there is
    // none). Without a source both are unknown and only the data domain is read.
    struct BundleNames {
        std::optional<std::string> cellularData;
        std::optional<std::string> carrier;
    };
    using BundleNamesSource = std::function<BundleNames()>;
    static void setBundleNamesSource(BundleNamesSource source);

    void refresh();
    // A copy of the first record for a connection type of mask on the technology. Asked for
    // Internet alone with no Internet record, the first record of the technology becomes the
    // Internet APN: the stored record gains the Internet bit until the next refresh. Copies are
    // handed out so that a holder never reads a record while it changes.
    std::optional<APNInfo> getAPN(uint32_t typeMask, uint32_t technology, bool forTech);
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
