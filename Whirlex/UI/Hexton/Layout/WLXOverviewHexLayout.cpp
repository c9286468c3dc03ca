/*
 * Places icons for three special views of the field and finds the hex under a point for two of
 * them. The overview and the full-screen layout each ask a private uniform grid for a hex's
 * position and rescale it: the overview by a factor worked out lazily after its inputs change, the
 * full-screen one by a fixed zoom around the target hex. The third reshapes the answers of a
 * reference layout it shares with its creator, and passes offset and target on to it.
 */
#include "Whirlex/UI/Hexton/Layout/WLXOverviewHexLayout.h"

#include <algorithm>
#include <cmath>

#include "kestros/ui/Screen.h"

namespace whirlex {

WLXOverviewHexLayout::WLXOverviewHexLayout(float d)
    : WLXHexLayout(d), uniformLayout_(std::make_shared<WLXUniformHexLayout>(d)) {}

// Only a real change marks the constants dirty, so repeated calls with the same bounds cost
// nothing; the scale itself waits for updateConstants.
void WLXOverviewHexLayout::updateWithBounds(const kestros::ui::Rect& bounds) {
    WLXSize q{float(bounds.size.width / 2), float(bounds.size.height / 2)};
    if (!(q == quadrantSize_)) {
        quadrantSize_ = q;
        constantsDirty_ = true;
    }
}

void WLXOverviewHexLayout::updateWithNormalizedGraphQuadrantSize(WLXSize size) {
    if (!(size == normalizedGraphQuadrantSize_)) {
        normalizedGraphQuadrantSize_ = size;
        constantsDirty_ = true;
    }
}

void WLXOverviewHexLayout::updateConstants() {
    if (!constantsDirty_) return;
    scale_ = maxScale_;
    if (fitsToQuadrantSize_) {
        // The + 1 leaves one hex side of room for icons centred on the field's edge. With side
        // 27.5, a field of 5 x 4 and a quadrant of 78 x 97.5, the needs are 165 x 137.5, so the
        // scale is min(0.47, 0.71) = 0.47.
        float s = uniformLayout_->hexSideSize();
        float needW = s * (normalizedGraphQuadrantSize_.width + 1);
        float needH = s * (normalizedGraphQuadrantSize_.height + 1);
        if (needW > quadrantSize_.width || needH > quadrantSize_.height)
            scale_ = std::min(quadrantSize_.width / needW, quadrantSize_.height / needH);
    }
    // A fitted scale can still exceed a maximum below 1: fit 0.8 with maximum 0.5 gives 0.5.
    scale_ = std::min(scale_, maxScale_);
    constantsDirty_ = false;
}

WLXHexLayoutAttributes WLXOverviewHexLayout::layoutAttributesForItemAtHex(WLX::Hex h) {
    updateConstants();
    auto a = uniformLayout_->layoutAttributesForItemAtHex(h);
    // Position and diameter shrink together; diameterScale_ then changes the size alone. The
    // offset is applied after scaling, so it is not shrunk.
    for (float& v : a.float3) v *= scale_;
    a.float3[2] *= diameterScale_;
    a.setCenter(scrolledPointFromContentPoint(a.center()));
    float f = falloffPercentage_;
    // The factor is 1 at the centre and f at the middle of an edge, and goes on falling outside: f
    // = 0.5 gives 0.29 in a corner. An f of 0 or 1 turns the fall-off off.
    if (f > 0 && f < 1) {
        float x = a.float3[0], y = a.float3[1];
        // A quadrant with no extent on an axis adds no distance there, which avoids dividing by
        // zero.
        float nx = quadrantSize_.width > kWLXFloatEpsilon ? std::fabs(x) / quadrantSize_.width : 0;
        float ny = quadrantSize_.height > kWLXFloatEpsilon ? std::fabs(y) / quadrantSize_.height : 0;
        float dist = std::sqrt(nx * nx + ny * ny);
        a.float3[2] = float(double(a.float3[2]) * (double(f) + (1.0 - double(f)) * (1.0 - double(dist))));
    }
    return a;
}

WLX::Hex WLXOverviewHexLayout::hexAtPoint(WLXPoint p) {
    return uniformLayout_->hexAtPoint(contentPointFromScrolledPoint({p.x / scale_, p.y / scale_}));
}

WLXFullScreenIconHexLayout::WLXFullScreenIconHexLayout(float d)
    : WLXHexLayout(d), uniformLayout_(std::make_shared<WLXUniformHexLayout>(d)) {
    auto b = kestros::ui::Screen::main().bounds();
    // One factor serves both axes: a 136 x 170 screen has a diagonal of 217.7, so d = 40 gives
    // 5.44. d must not be 0.
    double D = std::sqrt(b.size.width * b.size.width + b.size.height * b.size.height);
    diameter_ = float(D);
    width_ = float(b.size.width);
    diameterScale_ = {float(D / d), float(D / d)};
    attributesCache_.max_load_factor(1.0f);
}

void WLXFullScreenIconHexLayout::setTargetHex(WLX::Hex h) {
    WLXHexLayout::setTargetHex(h);
    targetPoint_ = uniformLayout_->layoutAttributesForItemAtHex(h).center();
    // Cached centres are relative to the old target, so they must go whenever it changes.
    attributesCache_.clear();
}

WLXHexLayoutAttributes WLXFullScreenIconHexLayout::layoutAttributesForItemAtHex(WLX::Hex h) {
    if (auto it = attributesCache_.find(h); it != attributesCache_.end()) return it->second;
    auto a = uniformLayout_->layoutAttributesForItemAtHex(h);
    WLXHexLayoutAttributes out;
    // The target lands on (0, 0). At factor 5.44 its neighbour, 47.6 away in the grid, lands 259
    // away, clear of the 217.7 diameter.
    out.float3[0] = (a.float3[0] - targetPoint_.x) * diameterScale_.x;
    out.float3[1] = (a.float3[1] - targetPoint_.y) * diameterScale_.y;
    out.float3[2] = diameter_;
    out.percentComplete = a.percentComplete;
    attributesCache_.emplace(h, out);
    return out;
}

// Exact reverse of the placement: undo the zoom, then add the target's grid position back.
WLX::Hex WLXFullScreenIconHexLayout::hexAtPoint(WLXPoint p) {
    return uniformLayout_->hexAtPoint({p.x / diameterScale_.x + targetPoint_.x, p.y / diameterScale_.y + targetPoint_.y});
}

// The base class is initialised before the members, so reference is still intact when its diameter
// is read and is moved only afterwards.
WLXGuidelTransitionIconLayout::WLXGuidelTransitionIconLayout(WLXHexLayoutPtr reference)
    : WLXHexLayout(reference ? reference->defaultPixelDiameter() : 40.0f), referenceLayout_(std::move(reference)) {}

WLXHexLayoutAttributes WLXGuidelTransitionIconLayout::layoutAttributesForItemAtHex(WLX::Hex h) {
    auto a = attributesOf(referenceLayout_, h);
    double W = kestros::ui::Screen::main().bounds().size.width;
    double theta = std::atan2(double(a.float3[1]), double(a.float3[0]));
    double r = std::hypot(double(a.float3[0]), double(a.float3[1]));
    // The pull grows with the square of the distance: for W = 136, r = 68 becomes 51, while r =
    // 13.6 only drops to 12.9. Angle and diameter stay as they were.
    double r2 = r * (1.0 - 0.5 * r / W);
    a.float3[0] = float(r2 * std::cos(theta));
    a.float3[1] = float(r2 * std::sin(theta));
    return a;
}

void WLXGuidelTransitionIconLayout::setContentOffset(WLXPoint p) {
    WLXHexLayout::setContentOffset(p);
    // The reference places the icons, so it needs the same offset; anyone else holding that layout
    // sees the change too.
    if (referenceLayout_) referenceLayout_->setContentOffset(p);
}

void WLXGuidelTransitionIconLayout::setTargetHex(WLX::Hex h) {
    if (referenceLayout_) referenceLayout_->setTargetHex(h);
    WLXHexLayout::setTargetHex(h);
}

}  // namespace whirlex
