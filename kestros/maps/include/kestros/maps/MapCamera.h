#pragma once

// The map view's camera: where it looks from. The pitch is a float, as the map view keeps it.

#include "kestros/maps/Geometry.h"

namespace kestros::maps {

struct MapCamera {
    Coordinate centerCoordinate;
    double heading = 0;   // degrees clockwise from north
    float pitch = 0;      // degrees from looking straight down
    double altitude = 0;  // metres above the ground
};

}  // namespace kestros::maps
