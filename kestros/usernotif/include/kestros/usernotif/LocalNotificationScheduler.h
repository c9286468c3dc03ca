#pragma once

// An application's scheduled local notifications, as the user-notification framework keeps them
// for it (one property list per application under the device's user-notification folder).

#include <optional>
#include <string>

#include "kestros/plist/Value.h"

namespace kestros::usernotif {

class LocalNotificationScheduler {
public:
    explicit LocalNotificationScheduler(std::string bundleIdentifier) : bundleIdentifier_(std::move(bundleIdentifier)) {}
    // Replaces the application's scheduled local notifications (an array). False for a bundle
    // identifier that is not a plain name, a value that is not an array, or a failed write.
    bool setScheduledLocalNotifications(const plist::Value& notifications);
    std::optional<plist::Value> scheduledLocalNotifications() const;

private:
    std::string bundleIdentifier_;
};

}  // namespace kestros::usernotif
