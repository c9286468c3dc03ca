#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "Telvane/Source/CarrierBundles/CarrierBundleTypes.h"
#include "Telvane/Source/Utilities/BoundedCache.h"

// MCC <-> ISO country code and EU membership, read on demand from the tables of the default
// carrier bundle ("MCC2ISO.plist", "ISO2MCC.plist", "EUISO.plist"). Answers, misses included,
// are kept in two caches of five; a default-bundle change forgets everything.
class IsoMccCache {
public:
    // Gives the folder the tables are read from.
    using DirectoryProvider = std::function<std::string()>;

    static constexpr size_t kCacheCapacity = 5;

    // Process-wide instance, reading from the default carrier bundle; never destroyed.
    static IsoMccCache& instance();

    explicit IsoMccCache(DirectoryProvider directory);
    IsoMccCache(const IsoMccCache&) = delete;
    IsoMccCache& operator=(const IsoMccCache&) = delete;

    // The ISO country code, or "" when the table has none.
    std::string lookup(const std::string& mcc);
    // All digits are kept: a value of more than three digits is no MCC and answers "".
    std::string lookup(unsigned mcc);
    // The MCCs of the country in table order; empty when the table has none.
    std::vector<std::string> lookupMccs(const std::string& iso);
    bool isEuCountry(const std::string& iso);

    // Slot of "default_bundle_setup": every change but kBundleChangeTypeNoChange empties the caches.
    void handleBundleChange(BundleChangeType change);

private:
    std::optional<std::string> loadIsoForMcc(const std::string& mcc);
    std::optional<std::vector<std::string>> loadMccsForIso(const std::string& iso);
    void loadEuCountries();
    std::string tablePath(const char* file) const;

    DirectoryProvider directory_;
    std::mutex mutex_;
    BoundedCache<std::string> isoForMcc_;
    BoundedCache<std::vector<std::string>> mccsForIso_;
    std::shared_ptr<std::unordered_set<std::string>> euCountries_;
};

// Whether the MNC that follows the MCC in an IMSI has three digits (imsi may be null).
bool isThreeDigitMncCountry(unsigned mcc, const char* imsi);
// Whether this MNC of this MCC is written with three digits.
bool isThreeDigitMncCountry(unsigned mcc, unsigned mnc);
