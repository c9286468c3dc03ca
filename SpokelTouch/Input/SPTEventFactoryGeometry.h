#pragma once

// Where the event factory's parts find an element among the fingers: its frame on the screen.

#include <memory>

#include "SpokelTouch/Core/SPTGeometry.h"
#include "SpokelTouch/Elements/SPTElement.h"

namespace spokeltouch::factorygeometry {

inline bool rectHolds(const SPTRect& r, SPTPoint p) {
    return r.width > 0 && r.height > 0 && p.x >= r.x && p.x < r.maxX() && p.y >= r.y && p.y < r.maxY();
}

// An element's frame moved from its window context to the screen, where the fingers are.
inline SPTRect screenFrameOf(const std::shared_ptr<SPTElement>& element) {
    SPTRect frame = element->frame();
    if (const uint32_t context = element->windowContextId(); context != 0) {
        const SPTPoint origin = SPTElement::systemWideElement()->convertPointFromContextId(SPTPoint{frame.x, frame.y}, context);
        frame.x = origin.x;
        frame.y = origin.y;
    }
    return frame;
}

}  // namespace spokeltouch::factorygeometry
