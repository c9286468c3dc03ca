#pragma once

// The shell's power-reserve shutdown service as its clients reach it: name, entitlement and
// interface.

#include <memory>

#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"

namespace kestros::wlx {

// The shell's service through which an entitled program asks it to shut down into power reserve.
inline constexpr const char* kWLXSEcoShutdownQPCName = "com.quillon.whirlex.ecoshutdown";
// A number whose truth value is true.
inline constexpr const char* kWLXSEcoShutdownEntitlement = "com.quillon.systemapp.allowsShutdown";

class WLXSEcoModeShutdownServer {
public:
    virtual ~WLXSEcoModeShutdownServer() = default;
    // Options: kWLXSEcoModeUserShutdownKey and kWLXSEcoModeThermalKey (booleans).
    virtual void shutdownForEcoMode(plist::Value options) = 0;
};
std::shared_ptr<const qpc::Interface<WLXSEcoModeShutdownServer>> WLXSEcoModeShutdownInterface();

}  // namespace kestros::wlx
