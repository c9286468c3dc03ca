#pragma once

// The name of an interface orientation (1 portrait, 2 upside down, 3 landscape right,
// 4 landscape left) as launch-image tables and orientation settings spell it.

#include <cstdint>

// "Portrait", "PortraitUpsideDown", "LandscapeRight", "LandscapeLeft"; nullptr for other values.
const char* WLXOrientationName(int64_t orientation);
