#pragma once

// The notification components the start-up creates.

#include <functional>
#include <string>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/Notifications/WLXBulletinManager.h"

namespace whirlex {
WLX_STARTUP_COMPONENT(WLXBulletinSystemStateAdapter);
WLX_STARTUP_COMPONENT(WLXClockNotificationBackup);

// The notification-centre service of the store demo. Its restore puts the notification list back
// into the demo's default state: the UI triggers listed in the shell's resource
// "Q7DefaultState.plist" (an array of {"name": trigger, "dictionary": its options}) are fired in
// order with reason 3, then the completion runs. Main queue.
inline constexpr const char* kWLXNotificationCenterDefaultStatePath = "/System/Library/Whirlex/Q7DefaultState.plist";
inline constexpr int64_t kWLXNotificationCenterRestoreTriggerReason = 3;

class WLXNotificationCenterServiceServer : public WLXSharedComponent<WLXNotificationCenterServiceServer> {
public:
    static constexpr const char* kComponentName = "WLXNotificationCenterServiceServer";
    static std::shared_ptr<WLXNotificationCenterServiceServer> sharedNotificationCenterServiceServer() {
        return sharedInstance();
    }
    // Answers how many triggers were fired (entries without a name are skipped and logged).
    size_t restoreToDefaultQ7StateWithCompletion(std::function<void()> completion);

private:
    friend class WLXSharedComponent<WLXNotificationCenterServiceServer>;
    WLXNotificationCenterServiceServer() = default;
};

// Given to the platform's user-notification server and the bulletin distributor client.
class LDUserNotificationSystemStateProvider {};
class WLXBulletinDistributorSystemStateProvider {};
}  // namespace whirlex
