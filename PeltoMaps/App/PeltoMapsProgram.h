#pragma once

// What the PeltoMaps program sets up around the application main: the class names the main
// creates, the app's preference domain and bundle, the root chrome's factory, and, once the launch
// finished, the services through which another program sees and touches the app's screen.

#include <functional>
#include <string>

#include "kestros/scene/Application.h"

namespace peltomaps {

inline constexpr char kPeltoMapsBundleIdentifier[] = "com.quillon.PeltoMaps";

// The identifier the app runs under: the one the shell launched it as, else its own.
std::string PeltoMapsBundleIdentifier();

// Before the application main: registers the classes, names the preference domain and finds the
// bundle around the executable when the environment names none.
void PeltoMapsProgramSetUp();

// The application main's options: after the launch the app serves its screen
// ("<bundle identifier>.screenshot") and takes events ("<bundle identifier>.event-injection"), or
// the names in PELTOMAPS_SCREENSHOT_SERVICE and PELTOMAPS_EVENT_INJECTION_SERVICE.
kestros::scene::ApplicationMainOptions PeltoMapsProgramOptions();

// What the app does with each event it takes before the window sees it: true when the app keeps
// it (a touch the input lock drops, a touch of the status bar's strip), false to pass it on.
std::function<bool(const kestros::plist::Value& event)> PeltoMapsEventIntake();

}  // namespace peltomaps
