#pragma once
// The IP-telephony tuning values and developer overrides, kept in their own preference domain
// "com.quillon.voxlane" (current user, any host). Every read synchronises the domain first, so a
// value another process wrote is seen at once; meant for start-up and rare decisions.
#include <cstdint>
#include <optional>
#include <string>

#include "kestros/plist/Value.h"

inline constexpr const char* kTelephonyPrefsDomain = "com.quillon.voxlane";
inline constexpr const char* kEnableATCommandModeKey = "enableATCommandMode";
inline constexpr const char* kDomainSelectionRegFailureThresholdKey = "domainSelectionRegFailureThreshold";
inline constexpr const char* kCountryLookupThresholdKey = "CountryLookupThreshold";
inline constexpr const char* kPcscfKey = "pcscf";
inline constexpr int32_t kDefaultRegFailureThresholdSeconds = 100;
inline constexpr int32_t kDefaultCountryLookupThresholdSeconds = 3;

// The value, or nothing (an empty key included).
std::optional<kestros::plist::Value> getTelephonyPref(const std::string& key);
// A value of another type than the reader's gives the default.
bool getTelephonyPrefBool(const std::string& key, bool defaultValue);
int32_t getTelephonyPrefInt(const std::string& key, int32_t defaultValue);
std::string getTelephonyPrefString(const std::string& key, const std::string& defaultValue);
