#pragma once

// The shell's status-overlay service as its clients and the shell speak it: a client holds a
// status-overlay assertion (its connection) for as long as its one line of text is to show over
// the whole screen. The most recent acquisition wins; closing the connection ends the assertion.

#include <functional>
#include <memory>
#include <string>

#include "kestros/qpc/Interface.h"

namespace kestros::wlx {

inline constexpr const char* WLXSStatusOverlayAssertionMachService = "com.quillon.whirlex.statusoverlay";
// What a client must hold (a true boolean) to be served.
inline constexpr const char* WLXSStatusOverlayAssertionEntitlement = "com.quillon.whirlex.statusoverlay";

struct WLXSStatusOverlayAssertionProtocol {
    virtual ~WLXSStatusOverlayAssertionProtocol() = default;
    virtual void acquireWithStatusString(std::string statusString, std::function<void(bool)> completion) = 0;
    virtual void setStatusString(std::string statusString) = 0;
};
std::shared_ptr<const qpc::Interface<WLXSStatusOverlayAssertionProtocol>> WLXSStatusOverlayAssertionInterface();

}  // namespace kestros::wlx
