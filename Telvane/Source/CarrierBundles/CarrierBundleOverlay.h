#pragma once
// Overlays of a carrier file: device, multimode, MVNO and second-SIM variants merged into a
// generated carrier file in the user's overlay folder, whose name records what was applied.
#include <functional>
#include <optional>
#include <string>

#include "Telvane/Source/CarrierBundles/BundleFile.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleTypes.h"
#include "kestros/plist/Value.h"

enum OverlayKind : uint32_t {
    kNoOverlay = 0,
    kDeviceOverlay = 1,
    kMultimodeOverlay = 2,
    kMVNOOverlay = 4,
    ks2Overlay = 8,
};

enum class OverrideResult : int {
    kOverrideNotRequired = 0,
    kCarrierInfoNotPresent = 1,
    kNoMatchForOverlay = 2,
    kOverrideBundleSuccess = 3,
    kOverrideBundleFailure = 4,
};

std::string overlayKindName(uint32_t kind);
std::string overlayCombinationName(uint32_t kind);
std::string toString(OverrideResult result);
uint32_t getOverlayKindFromFileName(const std::string& fileName);
BundleChangeType compareOverlayMasks(uint32_t oldMask, uint32_t newMask);
std::string getVersionFromOverriddenFileName(const std::string& fileName);
bool isOverriddenFileVersionNewer(const std::string& currentName, const std::string& newName);

// "<mobile home>/Library/Carrier Bundles/Overlay" and "<wireless home>/Library".
std::string overlayFolder();
std::string overlayStagingFolder();

class CarrierBundleOverlay {
public:
    using Finder = std::function<bool(const kestros::plist::Value& info, BundleFile& file, bool includeCookie)>;
    // The device step: finds the base bundle with the finders.
    CarrierBundleOverlay(const std::optional<kestros::plist::Value>& info, const Finder& find, const Finder& fallback);
    // Another step on the caller's bundle.
    CarrierBundleOverlay(const std::optional<kestros::plist::Value>& info, uint32_t kind, const BundleFile& bundle);

    OverrideResult apply(BundleFile& out);
    const std::string& overlayKey() const { return key_; }

private:
    struct Policy {
        std::string key;
        std::optional<kestros::plist::Value> overlay;
        std::string removeSection;
    };
    Policy makePolicy() const;
    Policy simPolicy(const char* section, bool multimode) const;
    std::string overriddenPrefix(const std::string& key) const;
    bool writeOverridden(const std::string& prefix, const std::string& fileName, const kestros::plist::Value& final);

    uint32_t stepKind_;
    uint32_t kind_;
    std::optional<kestros::plist::Value> info_;
    std::optional<kestros::plist::Value> carrier_;
    BundleFile base_;
    std::string key_;
};
