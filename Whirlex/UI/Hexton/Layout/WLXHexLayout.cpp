/*
 * Converts between hexes and points of the unit hex plane, and formats the descriptions that
 * layouts share.
 */
#include "Whirlex/UI/Hexton/Layout/WLXHexLayout.h"

#include <cstdio>

namespace whirlex {

WLXPoint WLXUnitPlanePointForHex(WLX::Hex h) {
    return {WLX::kSqrt3 * (float(h.q) + float(h.r) / 2.0f), 1.5f * float(h.r)};
}

WLX::Hex WLXHexForUnitPlanePoint(WLXPoint p) {
    // Inverts the mapping above: hex (1, 2) lies at (3.46, 3), which gives q = (6 - 3) / 3 = 1 and
    // r = 2.
    float q = (WLX::kSqrt3 * p.x - p.y) / 3.0f;
    float r = p.y * 0.6666667f;
    return WLX::hexFromCube(q, -q - r, r);
}

std::string WLXHexLayout::standardDescription() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, ": %p>", static_cast<const void*>(this));
    return "<" + className() + buf;
}

std::string WLXHexLayout::description() const {
    char buf[96];
    std::snprintf(buf, sizeof buf, " %.2f%% offset:{%.2f,%.2f}>", double(percentComplete_), double(contentOffset_.x),
                  double(contentOffset_.y));
    return "<" + standardDescription() + buf;
}

}  // namespace whirlex
