#pragma once

// The arrow the status bar shows after an app has used the wearer's location. Location services
// show it for a bundle when they act for that app (a region the app watches was entered, for
// instance); it stays for kLocationUseIndicatorDuration seconds of the platform clock after the
// last use, and every change is posted as a named notification for whoever draws the bar.

#include <string>
#include <string_view>
#include <vector>

namespace kestros::location {

inline constexpr const char* kLocationUseIndicatorDidChangeNotification = "com.quillon.location.useIndicatorDidChange";
inline constexpr double kLocationUseIndicatorDuration = 10;

// False (nothing shown) for a name that is not a bundle identifier (letters, digits, '.', '-',
// '_'; at most 255 bytes).
bool showLocationUseIndicator(std::string_view bundleIdentifier);
bool isLocationUseIndicatorShown(std::string_view bundleIdentifier);
// The bundles the arrow stands for now, sorted.
std::vector<std::string> bundlesShowingLocationUse();
void resetLocationUseIndicatorForTests();

}  // namespace kestros::location
