#pragma once

// Location authorization of bundles that are not apps (a framework's location bundle, found by its
// path), and the note an app sends when it received a location from a notification (the wearer
// opened a location alert): location services then count the app as having used its
// authorization recently.

#include <string>
#include <vector>

#include "kestros/location/LocationManager.h"

namespace kestros::location {

// The status of the bundle at the path: the simulated back end's status of that bundle (authorized
// always unless set; Denied while location services are off).
AuthorizationStatus authorizationStatusForBundlePath(const std::string& bundlePath);
// Simulation: the wearer's choice for the bundle at the path.
void setAuthorizationStatusForBundlePath(const std::string& bundlePath, AuthorizationStatus status);

// The app with the bundle identifier received a location (logged; recorded in order).
void appReceivedLocation(const std::string& bundleIdentifier);
std::vector<std::string> appsThatReceivedLocation();
void resetAppsThatReceivedLocationForTesting();

// The system-wide notification (kestros::notify) that the location service started (again).
inline constexpr char kLocationDaemonStartedNotification[] = "com.quillon.locationd.started";

}  // namespace kestros::location
