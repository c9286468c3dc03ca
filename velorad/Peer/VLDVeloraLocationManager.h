#pragma once

// How every part of the daemon makes its platform location manager: acting for the daemon's
// bundle and registered as a location client, so that the daemon shows among the location
// clients whichever of its parts asked first.

#include <functional>

#include "kestros/location/LocationManager.h"

inline constexpr const char* kVLDLocationBundleIdentifier = "com.quillon.velorad";

// The setup block (optional) sees the new manager before it is returned.
kestros::location::LocationManagerPtr vld_createVeloraLocationManagerWithSetupBlock(
    const std::function<void(const kestros::location::LocationManagerPtr&)>& setup = nullptr);
