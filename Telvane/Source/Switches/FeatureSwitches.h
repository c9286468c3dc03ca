#pragma once
// Test switches that turn two telephony features off on internal and carrier builds: automatic
// SMS (visual voicemail follows it) and carrier entitlement checks. They live in the daemon's
// device-specific preference domain, which is not backed up. On every other build they do not
// exist: reading gives false and setting does nothing.
#include <string_view>

inline constexpr const char* kFNKAutomaticSMS = "kFNKAutomaticSMS";
inline constexpr const char* kFNKCarrierEntitlements = "kFNKCarrierEntitlements";

inline constexpr const char* kDisallowAutomaticSMSKey = "DisallowAutomaticSMS";
inline constexpr const char* kDisallowCarrierEntitlementsKey = "DisallowCarrierEntitlements";
inline constexpr const char* kFeatureSwitchDomain = "com.quillon.telvane.device_specific_nobackup";

// The preference key of a feature name; nullptr for any other name.
const char* getFeatureSwitchKey(std::string_view feature);
// Whether the switches exist on this build.
bool areFeatureSwitchesAvailable();

// True only for one of the two features, on a build that has the switches, when the stored value
// is the boolean true.
bool getPreferenceBool(std::string_view feature);
// Stores disallow under the feature's key, on a build that has the switches; otherwise nothing.
void setPreferenceBool(std::string_view feature, bool disallow);
