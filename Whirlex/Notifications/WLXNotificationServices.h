#pragma once

// The notification components the start-up creates: the system-state adapter of the bulletin
// board, the two system-state providers handed to the distributor client and the user-notification
// server, the alarm notification backup and the retail demo's notification-list service.

#include "Whirlex/Notifications/LDUserNotificationSystemStateProvider.h"
#include "Whirlex/Notifications/WLXBulletinManager.h"
#include "Whirlex/Notifications/WLXBulletinSystemStateAdapter.h"
#include "Whirlex/Notifications/WLXClockNotificationBackup.h"
#include "Whirlex/Notifications/WLXNotificationCenterServiceServer.h"
#include "Whirlex/Notifications/WLXTidrelSystemStateProvider.h"
