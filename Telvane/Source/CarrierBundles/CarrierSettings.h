#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

inline constexpr const char* kCarrierBundleDomain = "com.quillon.carrier";
inline constexpr const char* kCarrier2BundleDomain = "com.quillon.carrier_2";
inline constexpr const char* kOperatorBundleDomain = "com.quillon.operator";
inline constexpr const char* kBootstrapBundleDomain = "com.quillon.carrier.bootstrap";
inline constexpr const char* kDefaultCarrierBundleDomain = "com.quillon.carrier.default";
inline constexpr const char* kDataBundleDomain = "com.quillon.carrier.data";

// Where a value came from: 0 the caller's default, 1 the default bundle, 2 the asked domain.
enum CarrierSettingValueSource : int {
    kCarrierSettingValueSourceDefault = 0,
    kCarrierSettingValueSourceDefaultBundle = 1,
    kCarrierSettingValueSourceCarrierBundle = 2,
};

// The settings interface through which components read carrier-bundle values.
//
// copyValue is the domain-only look-up (the asked domain, else the default value) and the one
// operation a test double must give; the others are built on it unless a subclass answers them
// itself.
class CarrierSettingsBase {
public:
    virtual ~CarrierSettingsBase() = default;
    virtual std::optional<kestros::plist::Value> copyValue(const std::string& domain, const std::string& key,
                                                           const std::optional<kestros::plist::Value>& defaultValue,
                                                           bool synchronize) const = 0;
    // The domain's value, else the default bundle's, else defaultValue.
    virtual std::optional<kestros::plist::Value> CopyValueFromBundleWithDefault(
        const std::string& domain, const std::string& key, const std::optional<kestros::plist::Value>& defaultValue,
        bool synchronize) const;
    // The domain's value, else defaultValue.
    virtual std::optional<kestros::plist::Value> CopyValueFromBundle(
        const std::string& domain, const std::string& key, const std::optional<kestros::plist::Value>& defaultValue,
        bool synchronize) const;
    // The raw value of the key in one domain.
    virtual std::optional<kestros::plist::Value> CopyPreferenceValue(const std::string& domain, const std::string& key,
                                                                     bool synchronize) const;
    // The value at the end of a path of nested keys in the domain, falling back to the default
    // carrier bundle (with the default value) when the domain has none.
    std::optional<kestros::plist::Value> CopyValueFromBundleForKeyHierarchyWithDefault(
        const std::string& domain, const std::vector<std::string>& keyPath,
        const std::optional<kestros::plist::Value>& defaultValue, bool synchronize) const;

    // The keys clients may read through copyCarrierValue, in their order.
    static const std::array<const char*, 14>& clientCarrierKeys();

private:
    std::optional<kestros::plist::Value> lookUpPath(const std::string& domain, const std::vector<std::string>& keyPath,
                                                    bool synchronize) const;
};

class TrustedCarrierFileCache;

// The process-wide carrier settings: the carrier files of the linked bundles, kept in memory per
// domain, with the preferences store answering for a domain that has no loaded file. State lives
// on the queue "CarrierSettings"; look-ups wait for it and must not be made from it.
class CarrierSettings : public CarrierSettingsBase {
public:
    ~CarrierSettings() override;
    static std::shared_ptr<CarrierSettings> getInstance();
    // A separate instance, for tests.
    static std::shared_ptr<CarrierSettings> create();

    std::optional<kestros::plist::Value> copyValue(const std::string& domain, const std::string& key,
                                                   const std::optional<kestros::plist::Value>& defaultValue,
                                                   bool synchronize) const override;
    std::optional<kestros::plist::Value> CopyValueFromBundleWithDefault(
        const std::string& domain, const std::string& key, const std::optional<kestros::plist::Value>& defaultValue,
        bool synchronize) const override;
    std::optional<kestros::plist::Value> CopyValueFromBundle(const std::string& domain, const std::string& key,
                                                             const std::optional<kestros::plist::Value>& defaultValue,
                                                             bool synchronize) const override;
    std::optional<kestros::plist::Value> CopyPreferenceValue(const std::string& domain, const std::string& key,
                                                             bool synchronize) const override;

    // Replaces the domain's loaded file by the one at path (none when it cannot be read). Queued.
    void reloadPreferences(const std::string& domain, const std::string& path);
    // Only the fourteen client keys, from the carrier domain with the default-bundle fall-back.
    std::optional<kestros::plist::Value> copyCarrierValue(const std::string& key) const;
    std::optional<kestros::plist::Value> copyActiveProviderValue(
        const std::string& key, const std::optional<kestros::plist::Value>& defaultValue) const;
    // The radio SIM mode: 1 or 2 fire cellular_data_bundle_updated. Queued.
    void handleRadioSimModeChanged(const std::optional<kestros::plist::Value>& mode);
    void dumpState() const;
    // Forgets every loaded file and the radio SIM mode (a test's fresh start).
    void unloadAll();
    // Waits until queued reloads are done.
    void flush() const;
    // Carrier files that look-ups of a domain not loaded have read and parsed so far.
    size_t carrierFileParses() const;

    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

private:
    CarrierSettings();
    struct Resolved {
        const std::optional<kestros::plist::Value>* loaded = nullptr;
        std::string storeDomain;
    };
    Resolved resolve(const std::string& domain) const;
    // On the queue: the settings' own rest module follows the radio SIM mode and the state dump.
    static void bindRest(const std::weak_ptr<CarrierSettings>& weak);
    std::optional<kestros::plist::Value> rawLookup(const std::string& domain, const std::string& key,
                                                   bool synchronize) const;
    void logSource(const std::string& domain, const std::string& key, int source) const;

    kestros::dispatch::QueuePtr queue_;
    // Indexed carrier, carrier 2, operator, default, bootstrap.
    std::array<std::optional<kestros::plist::Value>, 5> loaded_;
    uint8_t radioSimMode_ = 0;
    // Look-ups of a domain not loaded read mobile's links to carrier files; unchanged files are
    // not parsed again. On the queue.
    std::unique_ptr<TrustedCarrierFileCache> files_;
    std::shared_ptr<void> rest_;
};

// A shared reference to the settings interface of the process-wide object.
std::shared_ptr<CarrierSettingsBase> getCarrierSettings();

// "BeaconAddress" of "com.quillon.voicemail.imap" in the carrier bundle; none when missing.
std::optional<std::string> copyCarrierSettingsString();
