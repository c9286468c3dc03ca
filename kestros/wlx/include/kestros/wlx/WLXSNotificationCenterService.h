#pragma once

// The shell's notification-list service of the retail demo, as its clients reach it: one request
// puts the notification list back into the demo's default content and answers when the list has
// been replayed. A client needs the entitlement named like the service, with a true number.

#include <functional>
#include <memory>

#include "kestros/qpc/Interface.h"

namespace kestros::wlx {

inline constexpr const char* kWLXSNotificationCenterServiceName = "com.quillon.whirlex.notificationcenter";

struct WLXSNotificationCenterServiceServerExportedInterface {
    virtual ~WLXSNotificationCenterServiceServerExportedInterface() = default;
    virtual void restoreToDefaultQ7StateWithCompletion(std::function<void()> completion) = 0;
};
std::shared_ptr<const qpc::Interface<WLXSNotificationCenterServiceServerExportedInterface>>
WLXSNotificationCenterServiceInterface();

}  // namespace kestros::wlx
