#pragma once

// The platform's glance settings store: which glances exist, in which order, which of them the
// wearer keeps active, which one was last selected and how many may be active at once. The
// shell only reads definitions and the selection from it; the store keeps them in one
// property-list file that the companion's settings sync writes.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::wlx {

// "/var/mobile/Library/Whirlex/GlanceSettings.plist" (under the device root).
inline constexpr const char* kGlanceSettingsPath = "/var/mobile/Library/Whirlex/GlanceSettings.plist";
// Distributed notification the writer of the file posts after a change.
inline constexpr const char* kGlanceSettingsDidChangeNotification = "com.quillon.pelto-glances.SettingsChanged";
// Active glances allowed when the file names no limit.
inline constexpr uint64_t kDefaultMaximumActiveGlances = 10;

// One definition as the file holds it.
struct GlanceDefinition {
    std::string glanceIdentifier;
    std::string glanceBundleIdentifier;
    std::optional<std::string> appBundleIdentifier;
    std::string name;
    bool active = false;
    bool cannotBeDisabled = false;
    bool isDefaultGlance = false;
    bool isSystemGlance = false;
    uint64_t installState = 2;
    uint32_t kitVersion = 1;
    std::optional<std::string> appGlanceIdentifier;
    bool prelaunch = false;

    // Reads one entry; an error names the key that is missing or of the wrong type.
    static Result<GlanceDefinition> from(const plist::Value& entry);
    plist::Value toValue() const;
};

struct GlanceSettings {
    std::vector<GlanceDefinition> definitions;
    std::string selectedGlanceIdentifier;
    uint64_t maximumActiveGlances = kDefaultMaximumActiveGlances;

    // The file's bytes. Entries that do not read are dropped one by one (logged); bytes that are
    // no dictionary give an error. Two definitions with one identifier keep the first.
    static Result<GlanceSettings> parse(std::string_view bytes);
    plist::Value toValue() const;
};

class GlanceSettingsStoreDelegate {
public:
    virtual ~GlanceSettingsStoreDelegate() = default;
    // After every load of the settings, on the loading thread.
    virtual void settingsManagerReloadedGlanceDefinitions(const std::vector<GlanceDefinition>& definitions,
                                                          bool includingSelectionCandidates, bool reset) = 0;
};

class GlanceSettingsStore {
public:
    static GlanceSettingsStore& sharedInstance();

    // A delegate also starts the following of changes (below).
    void setDelegate(std::weak_ptr<GlanceSettingsStoreDelegate> delegate);
    // Reads the file again (a missing or unreadable file holds no glances) and then tells the
    // delegate, with selection candidates and without reset.
    void loadSettings();
    // Follows the change notification from now on: each one loads the settings.
    void startObservingChanges();

    std::vector<GlanceDefinition> definitions() const;
    std::optional<GlanceDefinition> definitionForGlanceIdentifier(std::string_view glanceIdentifier) const;
    std::optional<GlanceDefinition> definitionForAppBundleIdentifier(std::string_view appBundleIdentifier) const;
    std::optional<GlanceDefinition> definitionForAppGlanceIdentifier(std::string_view appGlanceIdentifier) const;
    std::string selectedGlanceIdentifier() const;
    // Kept and written back to the file.
    void setSelectedGlanceIdentifier(std::string glanceIdentifier);
    bool hasMaximumNumberOfActiveGlances() const;
    bool isAppGlanceActive(std::string_view appGlanceIdentifier) const;

    // Tests: the settings as if the file held them (nothing is written, no delegate call).
    void setSettingsForTests(GlanceSettings settings);
    void resetForTests();

private:
    void loadIfNeededLocked() const;

    mutable std::mutex m_;
    mutable GlanceSettings settings_;
    mutable bool loaded_ = false;
    std::weak_ptr<GlanceSettingsStoreDelegate> delegate_;
    bool observing_ = false;
};

}  // namespace kestros::wlx
