#pragma once

// Sizes and rects as the screen reader passes them between its parts (the point is the event's,
// SPTPoint of SPTEvent.h). Screen coordinates are points (not pixels), origin top left, 32-bit.

#include <string>

#include "SpokelTouch/Input/SPTEvent.h"

namespace spokeltouch {

struct SPTSize {
    float width = 0;
    float height = 0;
    bool operator==(const SPTSize&) const = default;
};

struct SPTRect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    bool operator==(const SPTRect&) const = default;
    float maxX() const { return x + width; }
    float maxY() const { return y + height; }
    float midX() const { return x + width * 0.5f; }
    float midY() const { return y + height * 0.5f; }
    bool isZero() const { return x == 0 && y == 0 && width == 0 && height == 0; }
};

// "{{x, y}, {w, h}}": the text form the interface server reads.
std::string SPTStringFromRect(const SPTRect& rect);

}  // namespace spokeltouch
