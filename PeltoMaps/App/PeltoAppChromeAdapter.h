#pragma once

// The root chrome as the application delegate uses it: the app's PeltoAppChromeViewController,
// its mode coordinator for the launch handler's and the voice assistant's requests, and the
// browse manager's pre-cache. Main thread only.

#include "kestros/maps/Geometry.h"

namespace peltomaps {

// The centre and span the map shows for a region given by its edges (degrees); a west edge east of
// the east edge crosses the date line.
kestros::maps::CoordinateRegion coordinateRegionForMapRegion(const kestros::maps::MapRegion& region);

// Makes the delegate build the app's root chrome at launch.
void installPeltoAppChrome();

}  // namespace peltomaps
