#pragma once

// Effective device-management settings. Device management itself is outside this system: what it
// decided is kept in the managed preference layer of the device's user (domain
// "com.quillon.managedconfiguration.effective"), which programs only read; the device simulator
// and tests write it with setEffectiveBoolValue, which announces every change.

#include <optional>
#include <string_view>

#include "kestros/plist/Value.h"

#include "kestros/base/Error.h"

namespace kestros::prefs::mdm {

inline constexpr const char* kEffectiveSettingsDomain = "com.quillon.managedconfiguration.effective";
inline constexpr const char* kEffectiveSettingsChangedNotification =
    "com.quillon.managedconfiguration.effectivesettingschanged";

// Boolean settings: unset, yes, no.
enum BoolValue : int { kBoolUnset = 0, kBoolYes = 1, kBoolNo = 2 };

inline constexpr const char* kForceAssistantProfanityFilter = "forceAssistantProfanityFilter";
inline constexpr const char* kAllowVoiceDialing = "allowVoiceDialing";
inline constexpr const char* kAllowActivityContinuation = "allowActivityContinuation";
// May the user add, change or remove accounts (the account settings)?
inline constexpr const char* kAllowAccountModification = "allowAccountModification";

// Restrictions of content and features.
inline constexpr const char* kAllowSafari = "allowSafari";
inline constexpr const char* kAllowVideoConferencing = "allowVideoConferencing";
inline constexpr const char* kAllowAssistantUserGeneratedContent = "allowAssistantUserGeneratedContent";
inline constexpr const char* kAllowExplicitContent = "allowExplicitContent";
// Highest rating allowed (integers) and the country whose ratings apply (text).
inline constexpr const char* kRatingMovies = "ratingMovies";
inline constexpr const char* kRatingTVShows = "ratingTVShows";
inline constexpr const char* kRatingApps = "ratingApps";
inline constexpr const char* kRatingRegion = "ratingRegion";

// The stored value of any setting, as it is; none when unset.
std::optional<plist::Value> effectiveValue(std::string_view setting);
// Stores (none removes) a value and announces the change.
Status setEffectiveValue(std::string_view setting, std::optional<plist::Value> value);

// A stored boolean, or a number 1/2; anything else is unset.
BoolValue effectiveBoolValue(std::string_view setting);
Status setEffectiveBoolValue(std::string_view setting, BoolValue value);

}  // namespace kestros::prefs::mdm
