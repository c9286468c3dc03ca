#pragma once

// The accessibility notifications an application posts for the screen reader (an alert came up,
// the screen changed). The device's screen reader listens to them; here they are recorded in the
// order posted, for tests to read.

#include <string>
#include <vector>

namespace kestros::ui {

inline constexpr const char* kAccessibilityAlertNotification = "alert";
inline constexpr const char* kAccessibilityScreenChangedNotification = "screenChanged";

void postAccessibilityNotification(const std::string& name);
// Every notification posted since start (or the last singleton reset), oldest first.
std::vector<std::string> postedAccessibilityNotifications();

}  // namespace kestros::ui
