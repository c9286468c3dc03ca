#pragma once

// Shared by the carrier bundle handler's source files only.

#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/plist/Value.h"

namespace carrier_bundle_handler {

inline fku::StaticLogger clientLog() { return makeStaticLogger("cb.client"); }

inline kestros::plist::Value command(const char* name) {
    return kestros::plist::Value::dictionary({{"kBundleCommand", kestros::plist::Value(name)}});
}

}  // namespace carrier_bundle_handler
