/*
 * Builds one layout out of two. The interpolated layout mixes the answers of both by the percent
 * complete, while the two-phase layout picks one per query and sets that child's progress first,
 * so even a lookup changes the child. Bounds and target hex go to both children, the content
 * offset only to those not marked invariant. Either child may be null and then answers with zeros.
 */
#include "Whirlex/UI/Hexton/Layout/WLXInterpolatedHexLayout.h"

namespace whirlex {

WLXInterpolatedHexLayout::WLXInterpolatedHexLayout(WLXHexLayoutPtr start, WLXHexLayoutPtr end)
    : WLXHexLayout(start ? start->defaultPixelDiameter() : 0.0f), startLayout_(std::move(start)), endLayout_(std::move(end)) {}

WLXHexLayoutAttributes WLXInterpolatedHexLayout::layoutAttributesForItemAtHex(WLX::Hex h) {
    float t = percentComplete_;
    // At or beyond either end one layout answers alone and the percent is stamped as exactly 0 or
    // 1, so progress outside that range never extrapolates.
    if (t <= 0) {
        auto a = attributesOf(startLayout_, h);
        a.percentComplete = 0;
        return a;
    }
    if (t >= 1) {
        auto a = attributesOf(endLayout_, h);
        a.percentComplete = 1;
        return a;
    }
    auto s = attributesOf(startLayout_, h), e = attributesOf(endLayout_, h);
    WLXHexLayoutAttributes out;
    // Centre and diameter move together: a diameter going from 40 to 80 is 50 at t = 0.25.
    for (int i = 0; i < 3; ++i) out.float3[i] = s.float3[i] + (e.float3[i] - s.float3[i]) * t;
    out.percentComplete = t;
    return out;
}

WLX::Hex WLXInterpolatedHexLayout::hexAtPoint(WLXPoint p) {
    float t = percentComplete_;
    if (t <= 0) return hexOf(startLayout_, p);
    if (t >= 1) return hexOf(endLayout_, p);
    // Hexes are discrete, so both answers are mixed as unit-plane points and turned back into a
    // hex. This does not search the mixed icon positions.
    WLXPoint hs = WLXUnitPlanePointForHex(hexOf(startLayout_, p));
    WLXPoint he = WLXUnitPlanePointForHex(hexOf(endLayout_, p));
    return WLXHexForUnitPlanePoint(WLXInterpolatePoint(hs, he, t));
}

void WLXInterpolatedHexLayout::updateWithBounds(const kestros::ui::Rect& bounds) {
    if (startLayout_) startLayout_->updateWithBounds(bounds);
    if (endLayout_) endLayout_->updateWithBounds(bounds);
}

void WLXInterpolatedHexLayout::setContentOffset(WLXPoint p) {
    WLXHexLayout::setContentOffset(p);
    if (startLayout_ && !startInvariant_) startLayout_->setContentOffset(p);
    if (endLayout_ && !endInvariant_) endLayout_->setContentOffset(p);
}

void WLXInterpolatedHexLayout::setTargetHex(WLX::Hex h) {
    WLXHexLayout::setTargetHex(h);
    if (startLayout_) startLayout_->setTargetHex(h);
    if (endLayout_) endLayout_->setTargetHex(h);
}

namespace {
std::string pairDescription(const WLXHexLayout& self, const WLXHexLayoutPtr& a, const WLXHexLayoutPtr& b) {
    return "<" + self.standardDescription() + " { " + (a ? a->description() : "(null)") + " -> " +
           (b ? b->description() : "(null)") + " }>";
}
}  // namespace

std::string WLXInterpolatedHexLayout::description() const { return pairDescription(*this, startLayout_, endLayout_); }

WLXTwoPhaseHexLayout::WLXTwoPhaseHexLayout(WLXHexLayoutPtr start, WLXHexLayoutPtr end)
    : WLXHexLayout(40.0f), startLayout_(std::move(start)), endLayout_(std::move(end)) {}

WLXHexLayout* WLXTwoPhaseHexLayout::phase() {
    float p = percentComplete_, s = transitionPercentage_;
    // With the transition at 0.5, progress 0.25 runs the start layout at 0.5 and progress 0.75
    // runs the end layout at 0.5. Progress equal to the transition, or within epsilon below it,
    // already belongs to the end layout.
    if (p - s < -kWLXFloatEpsilon) {
        if (startLayout_) startLayout_->setPercentComplete(p / s);
        return startLayout_.get();
    }
    if (endLayout_) endLayout_->setPercentComplete(float((double(p) - double(s)) / (1.0 - double(s))));
    return endLayout_.get();
}

WLXHexLayoutAttributes WLXTwoPhaseHexLayout::layoutAttributesForItemAtHex(WLX::Hex h) {
    auto* chosen = phase();
    auto a = chosen ? chosen->layoutAttributesForItemAtHex(h) : WLXHexLayoutAttributes{};
    // Replaces the child's own progress, so callers see the progress of the whole transition.
    a.percentComplete = percentComplete_;
    return a;
}

WLX::Hex WLXTwoPhaseHexLayout::hexAtPoint(WLXPoint p) {
    auto* chosen = phase();
    return chosen ? chosen->hexAtPoint(p) : WLX::Hex();
}

void WLXTwoPhaseHexLayout::updateWithBounds(const kestros::ui::Rect& bounds) {
    if (startLayout_) startLayout_->updateWithBounds(bounds);
    if (endLayout_) endLayout_->updateWithBounds(bounds);
}

void WLXTwoPhaseHexLayout::setContentOffset(WLXPoint p) {
    WLXHexLayout::setContentOffset(p);
    if (startLayout_ && !startInvariant_) startLayout_->setContentOffset(p);
    if (endLayout_ && !endInvariant_) endLayout_->setContentOffset(p);
}

void WLXTwoPhaseHexLayout::setTargetHex(WLX::Hex h) {
    if (startLayout_) startLayout_->setTargetHex(h);
    if (endLayout_) endLayout_->setTargetHex(h);
    WLXHexLayout::setTargetHex(h);
}

std::string WLXTwoPhaseHexLayout::description() const { return pairDescription(*this, startLayout_, endLayout_); }

}  // namespace whirlex
