#include "kestros/wlx/WLXSNotificationCenterService.h"

namespace kestros::wlx {

std::shared_ptr<const qpc::Interface<WLXSNotificationCenterServiceServerExportedInterface>>
WLXSNotificationCenterServiceInterface() {
    using I = WLXSNotificationCenterServiceServerExportedInterface;
    static const auto i = qpc::makeInterface<I>(
        "WLXSNotificationCenterServiceServerExportedInterface",
        qpc::method<&I::restoreToDefaultQ7StateWithCompletion>("restoreToDefaultQ7StateWithCompletion:"));
    return i;
}

}  // namespace kestros::wlx
