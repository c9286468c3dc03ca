#pragma once
// Decides which installed carrier bundle serves each bundle type, from the system location
// (bundles that come with the system, listed once and cached) and the user location (bundles
// installed later, listed and verified at every search), and keeps the decision as links.
// Runs on the bundle server's queue.
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Telvane/Source/CarrierBundles/BundleFile.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleTypes.h"
#include "kestros/plist/Value.h"

// Deep merge: the added dictionary's values win, nested dictionaries merge, and an "_Exclude"
// array of the added dictionary removes the keys it lists.
kestros::plist::Value mergeDictionaries(const std::optional<kestros::plist::Value>& base,
                                        const kestros::plist::Value& added);

struct BundleTypeState {
    std::optional<kestros::plist::Value> matchingInfo;
    WirelessTechnologyList technology;
    std::string linkPath;
    std::string preferencesFilePath;
    std::string preferenceDomain;
    BundleFile bundleFile;
};

class CarrierBundleManager {
public:
    CarrierBundleManager() = default;

    // Default, carrier, operator and bootstrap, in this order.
    std::vector<BundleFile> initialize();
    std::pair<BundleChangeType, BundleFile> matchBundleWithInfo(BundleType type,
                                                                const std::optional<kestros::plist::Value>& info,
                                                                WirelessTechnologyList technology);
    BundleChangeType matchBundle(BundleType type);
    bool FindBundle(const kestros::plist::Value& info, BundleType type, BundleFile& file, bool includeCookie);
    bool findUnknownBundle(const kestros::plist::Value& info, BundleType type, BundleFile& file, bool includeCookie);
    std::pair<bool, BundleFile> lookupBundle(BundleType type, const std::optional<kestros::plist::Value>& info);
    void rescan();
    void deleteBundleLinks();
    void dumpState();

    // Entry names of a location; with verify, bundles that fail the signature check are removed.
    static std::optional<std::vector<std::string>> scanBundleDirectory(const std::string& folder, bool verify);

    const std::string& systemLocation() const { return systemLocation_; }
    const std::string& userLocation() const { return userLocation_; }
    const BundleTypeState* state(BundleType type) const;

    // "<root>/System/Library/Carrier Bundles/Handrel/" and "<mobile home>/Library/Carrier Bundles/Handrel/".
    static std::string systemLocationPath();
    static std::string userLocationPath();

private:
    BundleTypeState& stateOf(BundleType type);
    void scanLocation(const std::string& location);
    void initializeBundleState(BundleType type);
    bool isIccidCachedForBundle(const BundleFile& old, const BundleFile& next, const std::string& iccid) const;
    void updateIccidCache(const kestros::plist::Value& info, const BundleFile& file) const;

    std::string systemLocation_;
    std::string userLocation_;
    // Only names a word in the verification notice; nothing sets it.
    bool factoryDebug_ = false;
    std::map<BundleType, BundleTypeState> states_;
};

void logCarrierInfo(const std::optional<kestros::plist::Value>& info);
