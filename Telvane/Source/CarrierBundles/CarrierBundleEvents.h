#pragma once
// Events of the carrier-bundle handler.
#include <ostream>

#include "Telvane/Source/CarrierBundles/CarrierBundleTypes.h"
#include "Telvane/Source/Events/EventLogger.h"

inline std::ostream& operator<<(std::ostream& out, BundleChangeType type) {
    return out << getBundleChangeTypeName(type);
}

namespace event::carrier {

// Fired whenever the default carrier bundle has been set up or changed.
inline EventLogger<BundleChangeType> default_bundle_setup{"default_bundle_setup"};

}  // namespace event::carrier
