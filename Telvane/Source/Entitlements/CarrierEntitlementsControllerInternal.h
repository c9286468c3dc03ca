#pragma once

// What the parts of the controller (start-up, properties, requests, results, caches) share.
#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"

namespace entitlements::controller {

inline constexpr int kReported[] = {2, 3, 6, 7, 8};
inline constexpr const char* kCarrierDomain = "com.quillon.carrier";
inline constexpr const char* kDataDomain = "com.quillon.carrier.data";
inline constexpr const char* kSignatureCacheKey = "kSignatureCacheKey";

inline bool isUnknownish(EntitlementStatus s) { return s == Unknown || s == Requested; }

}  // namespace entitlements::controller
