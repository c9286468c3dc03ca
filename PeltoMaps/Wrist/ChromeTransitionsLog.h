#pragma once

// The "PeltoChromeTransitions" facility of the map framework's logging: the wrist chrome's
// transition steps at the informational level, each line led by the facility's name. A message is
// made only when that level is enabled for the facility.

#include <string>
#include <utility>

#include "kestros/log/Log.h"
#include "kestros/maps/GeoLog.h"

namespace peltomaps {

// Registers the facility (once per process; later calls answer the same facility).
kestros::maps::GeoLogFacility& registerChromeTransitionsLog();
bool isChromeTransitionsLogRegistered();

template <class Make>
void chromeTransitionsLog(Make&& make) {
    registerChromeTransitionsLog().log(kestros::log::kInfo, std::forward<Make>(make));
}

}  // namespace peltomaps
