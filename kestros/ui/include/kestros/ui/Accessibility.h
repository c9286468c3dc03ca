#pragma once

// What the screen reader gets from an application: the notifications it posts (an alert came up,
// the screen changed), recorded here in the order posted for tests to read, and the elements it
// can read out (the views' accessibility properties, View.h).

#include <memory>
#include <string>
#include <vector>

namespace kestros::ui {

class View;

inline constexpr const char* kAccessibilityAlertNotification = "alert";
inline constexpr const char* kAccessibilityScreenChangedNotification = "screenChanged";

void postAccessibilityNotification(const std::string& name);
// Every notification posted since start (or the last singleton reset), oldest first.
std::vector<std::string> postedAccessibilityNotifications();

// What a reader finds on the screen: the accessible elements of the visible windows, the frontmost
// window's first. Main thread only.
std::vector<std::shared_ptr<View>> accessibleElementsOnScreen();

}  // namespace kestros::ui
