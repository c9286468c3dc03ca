#include "kestros/wlx/WLXSPasscodePrompt.h"

namespace kestros::wlx {

std::shared_ptr<const qpc::Interface<WLXSPasscodePromptServerProtocol>> WLXSPasscodePromptServerInterface() {
    using P = WLXSPasscodePromptServerProtocol;
    static const auto i = qpc::makeInterface<P>(
        "WLXSPasscodePromptServerProtocol",
        qpc::method<&P::presentDimissablePrompt>("presentDimissablePrompt:withReply:", {{"NSNumber"}},
                                                 {{"NSString", "NSNull"},
                                                  {"NSNumber", "NSNull"},
                                                  {"NSNumber", "NSNull"},
                                                  {"NSDictionary", "NSString", "NSNumber", "NSNull"}}));
    return i;
}

}  // namespace kestros::wlx
