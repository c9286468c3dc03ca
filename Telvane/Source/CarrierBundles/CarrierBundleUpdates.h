#pragma once
// The carrier-bundle update server address and the handler's asynchronous maintenance requests.
#include <optional>
#include <string>

inline constexpr const char* kBundleVersionsURLKey = "VersionsURL";
inline constexpr const char* kBundleVersionsDefaultURL = "https://carrierbundles.quillon.com/version.xml";

// The override stored under "VersionsURL" in "com.quillon.telvane.device_specific_nobackup", or
// the built-in default.
std::string getBundleVersionsURL();
// Stores the override; none removes it.
void setBundleVersionsURL(const std::optional<std::string>& url);

// Bundle technology of the carrier bundle: 0 unknown, 1 SIM based, 2 carrier-id based.
enum BundleTechnologyType : int32_t {
    kBundleTechnologyTypeUnknown = 0,
    kBundleTechnologySimBased = 1,
    kBundleTechnologyCarrierIDBased = 2,
};

// Queued on the carrier-bundle handler's queue: clear the per-bundle state and rebuild the
// matching information.
void carrierBundleResetAsync();
// Queued on the same queue: a bundle update check.
void carrierBundleCheckUpdateAsync();
// As recorded by the handler; 0 while no bundle is recorded.
int32_t carrierBundleTechnologyType();
