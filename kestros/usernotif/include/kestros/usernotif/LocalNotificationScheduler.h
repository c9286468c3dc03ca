#pragma once

// An application's scheduled local notifications, as the user-notification framework keeps them
// for it (one property list per application under the device's user-notification folder). A
// change is announced system-wide, so a scheduler with a delegate in another process hears it.

#include <memory>
#include <optional>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::usernotif {

class LocalNotificationScheduler;

class LocalNotificationSchedulerDelegate {
public:
    virtual ~LocalNotificationSchedulerDelegate() = default;
    // The full list after the change (an array; empty when the application has none).
    virtual void notificationSchedulerDidChangeScheduledLocalNotifications(LocalNotificationScheduler& scheduler,
                                                                           const plist::Value& notifications) = 0;
};

// The system-wide name posted after an application's list was replaced.
std::string scheduledLocalNotificationsChangedNotificationName(const std::string& bundleIdentifier);

class LocalNotificationScheduler {
public:
    explicit LocalNotificationScheduler(std::string bundleIdentifier);
    ~LocalNotificationScheduler();
    LocalNotificationScheduler(const LocalNotificationScheduler&) = delete;
    LocalNotificationScheduler& operator=(const LocalNotificationScheduler&) = delete;

    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    // Replaces the application's scheduled local notifications (an array). False for a bundle
    // identifier that is not a plain name, a value that is not an array, or a failed write; and,
    // in the process that runs the user-notification server, for an application its system-state
    // provider does not know as installed.
    bool setScheduledLocalNotifications(const plist::Value& notifications);
    std::optional<plist::Value> scheduledLocalNotifications() const;

    // The delegate (held weakly) hears every change of the application's list, from any process,
    // on the queue (the main queue when none). Nothing for a name that is not plain.
    void setDelegate(std::weak_ptr<LocalNotificationSchedulerDelegate> delegate, dispatch::QueuePtr queue = nullptr);

private:
    struct Watch;
    std::string bundleIdentifier_;
    std::shared_ptr<Watch> watch_;
};

}  // namespace kestros::usernotif
