#pragma once
// The carrier-bundle update server address and the handler's asynchronous maintenance requests.
#include <optional>
#include <string>

#include "Telvane/Source/CarrierBundles/CarrierBundleTypes.h"

inline constexpr const char* kBundleVersionsURLKey = "VersionsURL";
inline constexpr const char* kBundleVersionsDefaultURL = "https://carrierbundles.quillon.com/version.xml";

// The override stored under "VersionsURL" in "com.quillon.telvane.device_specific_nobackup", or
// the built-in default.
std::string getBundleVersionsURL();
// Stores the override; none removes it.
void setBundleVersionsURL(const std::optional<std::string>& url);


// Queued on the carrier-bundle handler's queue: clear the per-bundle state and rebuild the
// matching information.
void carrierBundleResetAsync();
// Queued on the same queue: a bundle update check.
void carrierBundleCheckUpdateAsync();
// As recorded by the handler; 0 while no bundle is recorded.
int32_t carrierBundleTechnologyType();
