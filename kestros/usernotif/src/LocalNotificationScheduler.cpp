#include "kestros/usernotif/LocalNotificationScheduler.h"

#include <filesystem>

#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace kestros::usernotif {
namespace {
bool plainName(const std::string& s) {
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
}
std::filesystem::path pathFor(const std::string& bundleIdentifier) {
    return root::path("/var/mobile/Library/UserNotifications/" + bundleIdentifier + "/ScheduledLocalNotifications.plist");
}
}  // namespace

bool LocalNotificationScheduler::setScheduledLocalNotifications(const plist::Value& notifications) {
    if (!plainName(bundleIdentifier_) || !notifications.isArray()) return false;
    auto path = pathFor(bundleIdentifier_);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    return bool(plist::writeFile(path, notifications, plist::Format::Binary));
}

std::optional<plist::Value> LocalNotificationScheduler::scheduledLocalNotifications() const {
    if (!plainName(bundleIdentifier_)) return std::nullopt;
    auto v = plist::readFile(pathFor(bundleIdentifier_));
    if (!v || !v->isArray()) return std::nullopt;
    return *v;
}

}  // namespace kestros::usernotif
