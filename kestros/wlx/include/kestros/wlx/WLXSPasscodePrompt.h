#pragma once

// The shell's passcode prompt service, as a client and the shell both declare it: an entitled
// client asks the shell to show a passcode prompt and hears once whether the wearer entered the
// device passcode. The passcode itself never crosses to the client, and every entry is checked
// by the shell's device lock, attempt counting and blocking included.
//
// The reply's four values, each null when not set:
//   1 string  verified: always empty (the passcode is not handed out)
//   2 bool    the wearer cancelled
//   3 bool    the device requires an alphanumeric passcode, which the prompt cannot take
//   4 dict    the prompt could not be shown: {"domain": WLXSPasscodePromptErrorDomain, "code": 0}
// All four null: no passcode is set on the device.

#include <functional>
#include <memory>

#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"

namespace kestros::wlx {

inline constexpr const char* WLXSPasscodeListenerServiceName = "com.quillon.whirlex.passcodeprompt";
inline constexpr const char* WLXSPasscodeListenerEntitlementName = "com.quillon.whirlex.passcodeprompt";
inline constexpr const char* WLXSPasscodePromptErrorDomain = "WLXSPasscodePromptErrorDomain";

struct WLXSPasscodePromptServerProtocol {
    using Reply = std::function<void(plist::Value verified, plist::Value cancelled, plist::Value alphanumericRequired,
                                     plist::Value error)>;
    virtual ~WLXSPasscodePromptServerProtocol() = default;
    virtual void presentDimissablePrompt(bool dismissable, Reply reply) = 0;
};

std::shared_ptr<const qpc::Interface<WLXSPasscodePromptServerProtocol>> WLXSPasscodePromptServerInterface();

}  // namespace kestros::wlx
