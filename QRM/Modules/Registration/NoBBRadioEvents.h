#pragma once
// The events the radio module without a baseband fires in the baseband's place.
#include "Telvane/Source/Events/EventLogger.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"

namespace event::global {

// A data bearer over the given data mode came or went.
inline EventLogger<bool, DataMode> bearerAvailable{"bearerAvailable"};
// True while the radio counts as off: airplane mode with no Wi-Fi.
inline EventLogger<bool> WiFiOffInAirplaneMode{"WiFiOffInAirplaneMode"};

}  // namespace event::global
