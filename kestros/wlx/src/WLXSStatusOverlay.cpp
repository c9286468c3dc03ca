#include "kestros/wlx/WLXSStatusOverlay.h"

namespace kestros::wlx {

std::shared_ptr<const qpc::Interface<WLXSStatusOverlayAssertionProtocol>> WLXSStatusOverlayAssertionInterface() {
    using I = WLXSStatusOverlayAssertionProtocol;
    static const auto i = qpc::makeInterface<I>(
        "WLXSStatusOverlayAssertionProtocol",
        qpc::method<&I::acquireWithStatusString>("acquireWithStatusString:completion:", {{"NSString"}}),
        qpc::method<&I::setStatusString>("setStatusString:", {{"NSString"}}));
    return i;
}

}  // namespace kestros::wlx
