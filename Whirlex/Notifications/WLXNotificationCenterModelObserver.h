#pragma once

// What the notification-list model tells the list (through its update manager) and the clock
// face's status: rows added, removed and modified, the has-unread flag, and sections whose rows
// need redrawing. Always on the main queue.

#include <string>

#include "Whirlex/Notifications/WLXNotificationCenterItem.h"

namespace whirlex {

class WLXNotificationCenterModel;

class WLXNotificationCenterModelObserver {
public:
    virtual ~WLXNotificationCenterModelObserver() = default;
    virtual void notificationCenterModelAddedNotificationCenterItem(WLXNotificationCenterModel& model,
                                                                    const WLXNotificationCenterItemPtr& item) = 0;
    virtual void notificationCenterModelRemovedNotificationCenterItem(WLXNotificationCenterModel& model,
                                                                      const WLXNotificationCenterItemPtr& item) = 0;
    virtual void notificationCenterModelModifiedNotificationCenterItem(WLXNotificationCenterModel& model,
                                                                       const WLXNotificationCenterItemPtr& item) = 0;
    // Optional: only observers that override these are told.
    virtual void notificationCenterModelDidChangeUnreadNotificationStatus(WLXNotificationCenterModel&,
                                                                          bool /*hasUnreadNotifications*/) {}
    virtual void notificationCenterModelRequestedPresentationRefreshOfItemsWithSectionID(WLXNotificationCenterModel&,
                                                                                         const std::string& /*sectionID*/) {}
};

}  // namespace whirlex
