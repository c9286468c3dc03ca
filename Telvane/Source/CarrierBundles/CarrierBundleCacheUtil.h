#pragma once

#include <string>

#include "kestros/plist/Value.h"

// Which carrier bundle was used with which SIM (by ICCID), for bundles that ask for it with
// "SaveICCIDToCache". Entries are "<bundle id>:<ICCID>", oldest first, at most five. The file
// lives in the mobile user's carrier-bundle area, is written through the mobile helper and is
// kept readable by its owner only: ICCIDs identify the subscriber.
class CarrierBundleCacheUtil {
public:
    static constexpr size_t kMaxEntries = 5;
    static constexpr const char* kEntriesKey = "StoredBundleIdAndIccids";

    CarrierBundleCacheUtil(std::string iccid, std::string bundleId);

    static bool shouldSaveIccid(const std::string& bundlePlistPath);

    bool containsEntry() const;
    // True when an entry of this bundle (whatever the ICCID) is stored.
    bool containsBundle() const;
    void addEntry() const;
    void removeBundleEntries() const;
    // Stages the dictionary and has the mobile helper install it; true when the installed file
    // is in place and private to its owner.
    bool writeCache(const kestros::plist::Value& dictionary) const;

    const std::string& entryText() const { return entry_; }

    // "<mobile home>/Library/Carrier Bundles/ICCIDCache/"; empty when the user is unknown.
    static std::string cacheFolder();
    static std::string cacheFilePath();
    // "<wireless home>/Library/".
    static std::string stagingFolder();

private:
    bool isEntryOfThisBundle(const std::string& text) const;

    std::string iccid_;
    std::string bundleId_;
    std::string entry_;
};

// Carrier-bundle codes to the codes of the metrics records; anything outside a table gives 1.
int convertBundleMetricCode1(int code);
int convertBundleMetricCode2(int code);
int convertBundleMetricCode3(int code);
