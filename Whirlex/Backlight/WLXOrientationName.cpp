#include "Whirlex/Backlight/WLXOrientationName.h"

const char* WLXOrientationName(int64_t orientation) {
    switch (orientation) {
        case 1: return "Portrait";
        case 2: return "PortraitUpsideDown";
        case 3: return "LandscapeRight";
        case 4: return "LandscapeLeft";
        default: return nullptr;
    }
}
