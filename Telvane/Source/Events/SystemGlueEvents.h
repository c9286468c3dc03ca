#pragma once
// Events of the observers of platform state: screen, lock, network availability, the device
// language and location.
#include <string>

#include "Telvane/Source/Events/EventLogger.h"

namespace event::global {

// True when the display is on.
inline EventLogger<bool> statusBarVisible{"statusBarVisible"};
inline EventLogger<bool> displayLocked{"displayLocked"};
inline EventLogger<bool> wifiAvailable{"wifiAvailable"};
inline EventLogger<bool> internetAvailable{"internetAvailable"};

// The device's primary language subtag ("en").
inline EventLogger<std::string> languageAvailable{"languageAvailable"};
inline EventLogger<std::string> languageChanged{"languageChanged"};

// Latitude and longitude in degrees.
inline EventLogger<double, double> wifiLocationAvailable{"wifiLocationAvailable"};
inline EventLogger<> countryOfOriginationAvailable{"countryOfOriginationAvailable"};
inline EventLogger<> civicStateAvailable{"civicStateAvailable"};
inline EventLogger<double, double> locationUpdated{"locationUpdated"};
// A client error name ("kFNKErrorTimeout").
inline EventLogger<std::string> locationError{"locationError"};
inline EventLogger<> locationAuthorizationChanged{"locationAuthorizationChanged"};

}  // namespace event::global
