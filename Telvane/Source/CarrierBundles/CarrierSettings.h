#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

inline constexpr const char* kCarrierBundleDomain = "com.quillon.carrier";
inline constexpr const char* kDefaultCarrierBundleDomain = "com.quillon.carrier.default";

// The settings interface through which components read carrier-bundle values.
class CarrierSettingsBase {
public:
    virtual ~CarrierSettingsBase() = default;
    // The bundle's value of the key, else the default; none when neither gives one.
    virtual std::optional<kestros::plist::Value> copyValue(const std::string& domain, const std::string& key,
                                                           const std::optional<kestros::plist::Value>& defaultValue,
                                                           bool flag) const = 0;
    // The value at the end of a path of nested keys in the domain, falling back to the default
    // carrier bundle (with the default value) when the domain has none.
    std::optional<kestros::plist::Value> CopyValueFromBundleForKeyHierarchyWithDefault(
        const std::string& domain, const std::vector<std::string>& keyPath,
        const std::optional<kestros::plist::Value>& defaultValue, bool flag) const;

private:
    std::optional<kestros::plist::Value> lookUpPath(const std::string& domain, const std::vector<std::string>& keyPath,
                                                    const std::optional<kestros::plist::Value>& defaultValue,
                                                    bool flag) const;
};

// The process-wide carrier settings. Values come from "carrier.plist" of the bundle the domain
// names: the active carrier bundle or the default one.
class CarrierSettings : public CarrierSettingsBase {
public:
    static std::shared_ptr<CarrierSettings> getInstance();

    std::optional<kestros::plist::Value> copyValue(const std::string& domain, const std::string& key,
                                                   const std::optional<kestros::plist::Value>& defaultValue,
                                                   bool flag) const override;
};

// A shared reference to the settings interface of the process-wide object.
std::shared_ptr<CarrierSettingsBase> getCarrierSettings();

// "BeaconAddress" of "com.quillon.voicemail.imap" in the carrier bundle; none when missing.
std::optional<std::string> copyCarrierSettingsString();
