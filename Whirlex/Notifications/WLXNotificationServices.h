#pragma once

// The notification components the start-up creates.

#include "Whirlex/Launch/WLXSharedComponent.h"

namespace whirlex {
WLX_STARTUP_COMPONENT(WLXBulletinManager);
WLX_STARTUP_COMPONENT(WLXBulletinSystemStateAdapter);
WLX_STARTUP_COMPONENT(WLXClockNotificationBackup);
WLX_STARTUP_COMPONENT(WLXNotificationCenterServiceServer);

// Given to the platform's user-notification server and the bulletin distributor client.
class LDUserNotificationSystemStateProvider {};
class WLXBulletinDistributorSystemStateProvider {};
}  // namespace whirlex
