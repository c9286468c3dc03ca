/*
 * Places hexes on a regular grid scaled by one side length, and finds a point's hex by dividing
 * that length out again.
 */
#include "Whirlex/UI/Hexton/Layout/WLXUniformHexLayout.h"

namespace whirlex {

WLXUniformHexLayout::WLXUniformHexLayout(float d)
    : WLXHexLayout(d), diameter_(d), hexSideSize_(hexSideSizeWithCenterDiameter(d)) {}

WLXHexLayoutAttributes WLXUniformHexLayout::layoutAttributesForItemAtHex(WLX::Hex h) {
    WLXHexLayoutAttributes a;
    float s = hexSideSize_;
    // With side 27.5, hex (1, 0) lies at (47.6, 0) and hex (0, 1) at (23.8, 41.25).
    a.float3[0] = WLX::kSqrt3 * (float(h.q) + float(h.r) / 2.0f) * s;
    a.float3[1] = 1.5f * float(h.r) * s;
    a.float3[2] = diameter_;
    return a;
}

WLX::Hex WLXUniformHexLayout::hexAtPoint(WLXPoint p) {
    float s = hexSideSize_;
    return WLXHexForUnitPlanePoint({p.x / s, p.y / s});
}

}  // namespace whirlex
