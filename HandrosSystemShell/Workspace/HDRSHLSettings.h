/*
 * Keeps each kind of setting in a number-keyed container and gives the kinds a common interface
 * through HDRSHLSettingsBase. The base takes the concrete class as its template parameter, so
 * copy() returns the right type and descriptions use that kind's own names. The long-named methods
 * of the concrete classes forward to the base, which forwards to the container. Nothing here
 * locks, so callers that share an object between threads must serialise access.
 */
#pragma once

// Activation, deactivation and state settings: tri-state flags and objects under small numbers,
// one class per kind, each naming its numbers for descriptions and logs. A flag never written
// reads as not set (0x7FFFFFFF) and as false; an object never written reads as none.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "kestros/plist/Value.h"

// Tri-state flag values.
inline constexpr int64_t kHDRSHLFlagNo = 0;
// boolFor() tests for exactly this value, so any other number, including not set, reads as false.
inline constexpr int64_t kHDRSHLFlagYes = 1;
// Returned by flag() for a missing key. Writing it with setFlag() still leaves an entry in the
// map.
inline constexpr int64_t kHDRSHLFlagNotSet = 0x7FFFFFFF;

// Activation setting numbers used across the shell.
enum HDRSHLActivationSetting : uint32_t {
    // These values are positions in kActivationNames; changing one without moving its name makes
    // descriptions print the wrong label.
    kHDRSHLActivationSettingAsPanel = 1,
    kHDRSHLActivationSettingSuspended = 2,
    kHDRSHLActivationSettingURL = 4,
    kHDRSHLActivationSettingRemoteNotification = 6,
    kHDRSHLActivationSettingLocalNotification = 7,
    kHDRSHLActivationSettingEventOnly = 8,
    kHDRSHLActivationSettingSafe = 9,
    kHDRSHLActivationSettingFirstLaunchAfterBoot = 23,
    kHDRSHLActivationSettingAppToApp = 24,
    kHDRSHLActivationSettingActivateFromLocked = 25,
    kHDRSHLActivationSettingOriginatingURLPresentationIdentifier = 26,
    kHDRSHLActivationSettingAnnotation = 27,
    kHDRSHLActivationSettingNoAnimate = 28,
    kHDRSHLActivationSettingLaunchOptions = 29,
    kHDRSHLActivationSettingLaunchImageName = 31,
    kHDRSHLActivationSettingFromAssistant = 39,
    kHDRSHLActivationSettingReason = 46,
};

// Numbers have meaning only within their own kind: event-only is 1 here but 8 among the activation
// settings.
enum HDRSHLDeactivationSetting : uint32_t {
    kHDRSHLDeactivationSettingEventOnly = 1,
    kHDRSHLDeactivationSettingAnimate = 2,
    kHDRSHLDeactivationSettingReturnToLastApp = 9,
    kHDRSHLDeactivationSettingUnderLock = 11,
    kHDRSHLDeactivationSettingAlertDismissalRequested = 24,
};

// Positions in kStateNames, where 7 to 10 have no name and would print as numbers.
enum HDRSHLStateSetting : uint32_t {
    kHDRSHLStateSettingFinishedLaunchingFrontmost = 1,
    kHDRSHLStateSettingAnimate = 2,
    kHDRSHLStateSettingStatusBarStyle = 3,
    kHDRSHLStateSettingStatusBarOrientation = 4,
    kHDRSHLStateSettingStatusBarHidden = 5,
    kHDRSHLStateSettingArguments = 11,
    kHDRSHLStateSettingEnvironment = 12,
    kHDRSHLStateSettingStandardOut = 13,
    kHDRSHLStateSettingStandardError = 14,
    kHDRSHLStateSettingWaitForDebugger = 15,
    kHDRSHLStateSettingDisableASLR = 16,
    kHDRSHLStateSettingLaunchedViaSystemGesture = 17,
    kHDRSHLStateSettingRelaunchAfterExiting = 18,
};

// The settings container: flags and objects keyed by number.
class HDRSHLSettingsContainer {
public:
    // Replaces whatever the key held, an object included, since a key has one slot.
    void setFlag(int64_t flag, uint32_t key) { values_[key] = flag; }
    int64_t flag(uint32_t key) const;
    // Takes the object by value so that it can be moved into the map; none removes the key.
    void setObject(std::optional<kestros::plist::Value> object, uint32_t key);
    // Returns a copy, so changing the result does not change the stored setting. A key that holds
    // a flag gives none.
    std::optional<kestros::plist::Value> object(uint32_t key) const;
    void apply(const HDRSHLSettingsContainer& other);
    // Counts entries, not meaning: a container whose only flag was written as not set is not
    // empty, and it compares unequal to a fresh one.
    bool empty() const { return values_.empty(); }
    bool operator==(const HDRSHLSettingsContainer&) const;
    // One line per setting: "<prefix><name or number> = <value>".
    std::string description(const std::string& prefix, const char* (*name)(uint32_t)) const;

private:
    // One variant per key is what makes a flag and an object under the same number exclude each
    // other. The ordered map keeps descriptions in a stable order.
    std::map<uint32_t, std::variant<int64_t, kestros::plist::Value>> values_;
};

// Kind must derive from this base, be default-constructible, and supply kClassName and a static
// nameForSetting(); copy() and the descriptions rely on these.
template <class Kind>
class HDRSHLSettingsBase {
public:
    void setFlag(int64_t flag, uint32_t setting) { settings_.setFlag(flag, setting); }
    int64_t flag(uint32_t setting) const { return settings_.flag(setting); }
    // An object stored under the number also gives false, because flag() reports it as not set.
    bool boolFor(uint32_t setting) const { return settings_.flag(setting) == kHDRSHLFlagYes; }
    void setObject(std::optional<kestros::plist::Value> object, uint32_t setting) {
        settings_.setObject(std::move(object), setting);
    }
    std::optional<kestros::plist::Value> object(uint32_t setting) const { return settings_.object(setting); }
    // Null is accepted and changes nothing, so callers can pass optional settings straight
    // through.
    void apply(const Kind* other) {
        if (other) settings_.apply(other->settings_);
    }
    // Builds an empty Kind and merges this one into it, so later writes to either object do not
    // reach the other. Only the settings are carried over; a field added to a concrete class would
    // have to be copied separately.
    std::shared_ptr<Kind> copy() const {
        auto c = std::make_shared<Kind>();
        c->apply(static_cast<const Kind*>(this));
        return c;
    }
    static const char* keyDescriptionForSetting(uint32_t setting) { return Kind::nameForSetting(setting); }
    std::string basicDescriptionWithPrefix(const std::string& prefix) const {
        return settings_.description(prefix, &Kind::nameForSetting);
    }
    std::string description() const;
    bool isEmpty() const { return settings_.empty(); }
    // Compares stored entries, so a missing flag and one written as not set differ even though
    // flag() reads both alike.
    bool operator==(const HDRSHLSettingsBase& o) const { return settings_ == o.settings_; }

protected:
    HDRSHLSettingsContainer settings_;
};

// Not a template, so the formatting stays in the source file and this header needs no fmt include.
std::string HDRSHLSettingsDescription(const char* className, const void* object, const std::string& body);

// The object's address goes into the text, so two equal settings objects alive together still
// describe themselves differently.
template <class Kind>
std::string HDRSHLSettingsBase<Kind>::description() const {
    return HDRSHLSettingsDescription(Kind::kClassName, this, basicDescriptionWithPrefix(""));
}

// The class adds names and typed wrappers but no state, which is why the base's copy() is complete
// for it.
class HDRSHLActivationSettings : public HDRSHLSettingsBase<HDRSHLActivationSettings> {
public:
    static constexpr const char* kClassName = "HDRSHLActivationSettings";
    static const char* nameForSetting(uint32_t setting);
    void setFlagForActivationSetting(int64_t flag, uint32_t s) { setFlag(flag, s); }
    int64_t flagForActivationSetting(uint32_t s) const { return flag(s); }
    bool boolForActivationSetting(uint32_t s) const { return boolFor(s); }
    void setObjectForActivationSetting(std::optional<kestros::plist::Value> o, uint32_t s) { setObject(std::move(o), s); }
    std::optional<kestros::plist::Value> objectForActivationSetting(uint32_t s) const { return object(s); }
    void applyActivationSettings(const HDRSHLActivationSettings* other) { apply(other); }
};

class HDRSHLDeactivationSettings : public HDRSHLSettingsBase<HDRSHLDeactivationSettings> {
public:
    // Printed by the base's description(); it is a literal and does not follow a renaming of the
    // class.
    static constexpr const char* kClassName = "HDRSHLDeactivationSettings";
    static const char* nameForSetting(uint32_t setting);
    void setFlagForDeactivationSetting(int64_t flag, uint32_t s) { setFlag(flag, s); }
    int64_t flagForDeactivationSetting(uint32_t s) const { return flag(s); }
    bool boolForDeactivationSetting(uint32_t s) const { return boolFor(s); }
    void setObjectForDeactivationSetting(std::optional<kestros::plist::Value> o, uint32_t s) { setObject(std::move(o), s); }
    std::optional<kestros::plist::Value> objectForDeactivationSetting(uint32_t s) const { return object(s); }
    void applyDeactivationSettings(const HDRSHLDeactivationSettings* other) { apply(other); }
};

class HDRSHLStateSettings : public HDRSHLSettingsBase<HDRSHLStateSettings> {
public:
    static constexpr const char* kClassName = "HDRSHLStateSettings";
    // Gives null for a number without a name; basicDescriptionWithPrefix() passes this function to
    // the container, which then prints the number.
    static const char* nameForSetting(uint32_t setting);
    void setFlagForStateSetting(int64_t flag, uint32_t s) { setFlag(flag, s); }
    int64_t flagForStateSetting(uint32_t s) const { return flag(s); }
    bool boolForStateSetting(uint32_t s) const { return boolFor(s); }
    void setObjectForStateSetting(std::optional<kestros::plist::Value> o, uint32_t s) { setObject(std::move(o), s); }
    std::optional<kestros::plist::Value> objectForStateSetting(uint32_t s) const { return object(s); }
    void applyStateSettings(const HDRSHLStateSettings* other) { apply(other); }
};

using HDRSHLActivationSettingsPtr = std::shared_ptr<HDRSHLActivationSettings>;
using HDRSHLDeactivationSettingsPtr = std::shared_ptr<HDRSHLDeactivationSettings>;
using HDRSHLStateSettingsPtr = std::shared_ptr<HDRSHLStateSettings>;
