#pragma once
// The carrier-bundle handler's use of the SID and equivalent-bundle tables: which file to read
// (carrier bundle or default bundle, by version), cached lookups that resolve the listed bundle
// names to a bundle, and the reaction to a change of the registered network.
//
// The bundle matching itself (parseCarrierBundleName, lookupBundle_sync, matchBundle_sync,
// handleCarrierBundleChange_sync) belongs to the bundle handler; it comes in through Hooks.
// Everything here runs on the bundle handler's queue.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Telvane/Source/Cells/Cdma1xCell.h"
#include "Telvane/Source/Radio/MCCAndMNC.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "Telvane/Source/Radio/RegisteredNetworkInfo.h"
#include "kestros/plist/Value.h"

using BundleNames = std::vector<std::string>;

// Orders 1x cells by their SID alone.
struct Cdma1xCellComp {
    bool operator()(const Cdma1xCell& a, const Cdma1xCell& b) const {
        return static_cast<uint16_t>(a.sid) < static_cast<uint16_t>(b.sid);
    }
};

using SidTable = std::map<Cdma1xCell, std::optional<BundleNames>, Cdma1xCellComp>;
using EquivalentTable = std::map<MCCAndMNC, std::optional<BundleNames>>;

// -1, 0 or 1 for dotted version texts compared part by part as numbers ("2.10" > "2.9").
int CompareBundleVersionStrings(const std::string& a, const std::string& b);

SidTable loadSidTableFrom_sync(const std::string& path);
EquivalentTable loadEquivalentTableFrom_sync(const std::string& path);

class BundleTableLookups {
public:
    struct Hooks {
        // A bundle-matching dictionary from a bundle name.
        std::function<std::optional<kestros::plist::Value>(const std::string& name)> parseCarrierBundleName;
        // The bundle name the matching dictionary selects ("Unknown.bundle" when none).
        std::function<std::string(int kind, const kestros::plist::Value& matching)> lookupBundle;
        // Matches the operator bundle again.
        std::function<void(int kind)> matchBundle;
        // The carrier bundle must be set up again for the new technology mask.
        std::function<void(unsigned technologyMask)> handleCarrierBundleChange;
    };

    explicit BundleTableLookups(Hooks hooks);

    // Picks the file (carrier or default bundle, by version); an empty path when there is none.
    std::string chooseBundleTableFile(const char* fileNameKey, const char* versionKey, const char* label) const;
    // Called when the carrier bundles change; a new path empties that table's caches.
    void setSidTablePath();
    void setEquivalentBundleTablePath();
    const std::string& sidTablePath() const { return sidTablePath_; }
    const std::string& equivalentTablePath() const { return equivalentTablePath_; }

    std::optional<kestros::plist::Value> lookupSidTable(const Cdma1xCell& cell);
    std::optional<kestros::plist::Value> lookupEquivalentTable(const MCCAndMNC& pair);
    std::optional<kestros::plist::Value> resolveBundleNames(const std::optional<BundleNames>& names);
    // True when the 1x matching result changed.
    bool updateCdma1xNetworkInfo(const std::optional<Cdma1xCell>& cell);
    void handleRegistrationNetworkInfo(const RegisteredNetworkInfo& info);

    const std::optional<kestros::plist::Value>& currentCdma1xResult() const { return current1xResult_; }
    RadioAccessTechnology currentRat() const { return rat_; }
    const MCC& networkMcc() const { return networkMcc_; }
    const MNC& networkMnc() const { return networkMnc_; }
    const std::optional<BundleNames>* sidNames(const Cdma1xCell& cell) const;
    // The state dump's lines of the cached SID and equivalent-table results, with the table paths.
    std::vector<std::string> dumpLines() const;

private:
    Hooks hooks_;
    std::string sidTablePath_;
    std::map<Cdma1xCell, std::optional<kestros::plist::Value>, Cdma1xCellComp> sidResults_;
    std::map<Cdma1xCell, std::optional<BundleNames>, Cdma1xCellComp> sidNames_;
    std::string equivalentTablePath_;
    std::map<MCCAndMNC, std::optional<kestros::plist::Value>> equivalentResults_;
    std::map<MCCAndMNC, std::optional<BundleNames>> equivalentNames_;
    RadioAccessTechnology rat_ = kRatUninitialized;
    MCC networkMcc_;
    MNC networkMnc_;
    std::optional<kestros::plist::Value> current1xResult_;
};
