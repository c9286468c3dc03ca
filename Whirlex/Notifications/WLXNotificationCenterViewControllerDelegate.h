#pragma once

// Who hears of the notification list: the tile navigation when the list was cleared, and the
// bulletin alert provider that shows a tapped bulletin as an alert.

#include <functional>

#include "kestros/postrel/Bulletin.h"

namespace whirlex {

class WLXNotificationCenterViewController;

class WLXNotificationCenterViewControllerDelegate {
public:
    virtual ~WLXNotificationCenterViewControllerDelegate() = default;
    virtual void notificationCenterWasCleared(WLXNotificationCenterViewController& list) = 0;
};

class WLXNotificationCenterViewControllerAlertDelegate {
public:
    virtual ~WLXNotificationCenterViewControllerAlertDelegate() = default;
    // The delegate calls the completion once, with whether the alert became active.
    virtual void notificationCenterViewControllerActivateAlertForBulletin(WLXNotificationCenterViewController& list,
                                                                         const kestros::postrel::PSTBulletinPtr& bulletin,
                                                                         std::function<void(bool)> completion) = 0;
};

}  // namespace whirlex
