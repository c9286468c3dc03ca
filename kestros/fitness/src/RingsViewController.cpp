/*
 * Draws groups of concentric progress rings, where a percentage of 1.0 is one full lap. Each ring
 * is a pair of arcs: the lap fills up to 1.0 and the overshoot shows what lies beyond it. A
 * RingGroup owns the arcs and their geometry, while the controller puts them into one root view
 * and calls place on each group at layout. Size setters reuse the bounds of the last place call,
 * so a change shows without waiting for another layout.
 */
#include "kestros/fitness/RingsViewController.h"

#include <algorithm>
#include <cmath>

namespace kestros::fitness {

namespace {
// Minus a quarter turn in radians, the angle from which both arcs of a ring are filled.
constexpr double kTop = -1.5707963267948966;
// The finite check comes first because std::clamp would let NaN through. Infinity also becomes 0,
// not the maximum.
double clampPercentage(double p) { return std::isfinite(p) ? std::clamp(p, 0.0, RingGroup::kMaxPercentage) : 0.0; }
}  // namespace

std::shared_ptr<RingGroup> RingGroup::create(int numberOfRings) { return std::make_shared<RingGroup>(numberOfRings); }

RingGroup::RingGroup(int numberOfRings) {
    // A group holds a handful of rings; a nonsense count is bounded.
    rings_.resize(size_t(std::clamp(numberOfRings, 0, 16)));
    for (auto& r : rings_) {
        r.lap = ArcView::create();
        r.overshoot = ArcView::create();
        for (const auto& v : {r.lap, r.overshoot}) {
            v->setStartAngle(kTop);
            v->setUserInteractionEnabled(false);
        }
        // Only the lap arc is given this faint track; the overshoot lies over the lap and shares
        // its path.
        r.lap->setBaseColor(ui::Color{1, 1, 1, 0.15});
        applyColors(r);
    }
}

void RingGroup::applyColors(Ring& r) {
    r.lap->setGradientColors(r.top, r.bottom);
    r.overshoot->setGradientColors(r.top, r.bottom);
}

void RingGroup::setRingDiameter(double d) {
    // Written as a negated comparison so that NaN is refused too; the old diameter then stays.
    if (!(d >= 0) || !std::isfinite(d)) return;
    diameter_ = d;
    place(bounds_);
}

void RingGroup::setRingThickness(double t) {
    if (!(t >= 0) || !std::isfinite(t)) return;
    thickness_ = t;
    place(bounds_);
}

void RingGroup::setTopColor(ui::Color c, int ring) {
    if (ring < 0 || ring >= numberOfRings()) return;
    rings_[size_t(ring)].top = c;
    applyColors(rings_[size_t(ring)]);
}

void RingGroup::setBottomColor(ui::Color c, int ring) {
    if (ring < 0 || ring >= numberOfRings()) return;
    rings_[size_t(ring)].bottom = c;
    applyColors(rings_[size_t(ring)]);
}

ui::Color RingGroup::topColor(int ring) const {
    return ring >= 0 && ring < numberOfRings() ? rings_[size_t(ring)].top : ui::Color::whiteColor();
}

ui::Color RingGroup::bottomColor(int ring) const {
    return ring >= 0 && ring < numberOfRings() ? rings_[size_t(ring)].bottom : ui::Color::whiteColor();
}

double RingGroup::percentage(int ring) const {
    return ring >= 0 && ring < numberOfRings() ? rings_[size_t(ring)].percentage : 0;
}

// The stored percentage changes at once, even when the arcs are still animating towards it. A ring
// index out of range reports false to the completion immediately.
void RingGroup::setPercentage(double p, int ring, bool animated, std::function<void(bool)> completion) {
    if (ring < 0 || ring >= numberOfRings()) {
        if (completion) completion(false);
        return;
    }
    Ring& r = rings_[size_t(ring)];
    r.percentage = clampPercentage(p);
    const double lap = std::min(1.0, r.percentage);
    // The overshoot lap shows the part above the first full lap, modulo further laps.
    double over = r.percentage > 1 ? r.percentage - std::floor(r.percentage) : 0;
    // Exactly two laps leave a remainder of 0, which would empty the overshoot arc; it is shown
    // full instead. For comparison, 1.25 gives a full lap and an overshoot of 0.25.
    if (r.percentage > 1 && over == 0) over = 1;
    if (!animated) {
        r.lap->setPercentageFull(lap);
        r.overshoot->setPercentageFull(over);
        if (completion) completion(true);
        return;
    }
    const double d = kPercentageAnimationDuration;
    // The second test covers shrinking: going from 1.25 to 0.5 must also take the old overshoot
    // back to 0.
    if (over > 0 || r.overshoot->percentageFull() > 0) {
        // Fill the first lap, then the overshoot; the completion follows the last of them.
        std::weak_ptr<ArcView> overshoot = r.overshoot;
        // The weak pointer keeps a pending animation from prolonging the arc's life. If the lap is
        // interrupted, the overshoot is left as it was and the completion gets the lap's result.
        r.lap->setPercentageFull(lap, d / 2, [overshoot, over, d, completion](bool finished) {
            auto o = overshoot.lock();
            if (!finished || !o) {
                if (completion) completion(finished);
                return;
            }
            o->setPercentageFull(over, d / 2, completion);
        });
    } else {
        r.lap->setPercentageFull(lap, d, std::move(completion));
    }
}

std::shared_ptr<ArcView> RingGroup::arcView(int ring) const {
    return ring >= 0 && ring < numberOfRings() ? rings_[size_t(ring)].lap : nullptr;
}

std::shared_ptr<ArcView> RingGroup::overshootArcView(int ring) const {
    return ring >= 0 && ring < numberOfRings() ? rings_[size_t(ring)].overshoot : nullptr;
}

void RingGroup::place(const ui::Rect& bounds) {
    bounds_ = bounds;
    const ui::Point c{bounds.width() / 2, bounds.height() / 2};
    for (size_t i = 0; i < rings_.size(); ++i) {
        // With a diameter of 100 and a thickness of 10, ring 0 has radius 45 and ring 1 has 35
        // less kRingGap. Rings that no longer fit stop at radius 0.
        const double radius = std::max(0.0, diameter_ / 2 - thickness_ / 2 - double(i) * (thickness_ + kRingGap));
        for (const auto& v : {rings_[i].lap, rings_[i].overshoot}) {
            v->setFrame(ui::Rect{0, 0, bounds.width(), bounds.height()});
            v->setArcCenter(c);
            v->setRadius(radius);
            v->setLineWidth(thickness_);
        }
    }
}

std::shared_ptr<RingsViewController> RingsViewController::create(std::vector<std::shared_ptr<RingGroup>> groups,
                                                                  int ringsPerGroup) {
    return ui::makeViewController<RingsViewController>(std::move(groups), ringsPerGroup);
}

RingsViewController::RingsViewController(std::vector<std::shared_ptr<RingGroup>> groups, int ringsPerGroup)
    : groups_(std::move(groups)), ringsPerGroup_(std::max(0, ringsPerGroup)) {
    // loadView and the layout handler dereference the groups unchecked, so null entries must go
    // here.
    std::erase(groups_, nullptr);
}

void RingsViewController::loadView() {
    auto root = ui::View::create();
    root->setUserInteractionEnabled(false);
    for (const auto& g : groups_)
        for (int i = 0; i < std::min(ringsPerGroup_, g->numberOfRings()); ++i) {
            root->addSubview(g->arcView(i));
            // Added after its lap so that it is drawn on top.
            root->addSubview(g->overshootArcView(i));
        }
    // The view stores this handler and the controller holds the view, so a strong pointer would
    // keep both alive for good.
    std::weak_ptr<RingsViewController> weak = std::static_pointer_cast<RingsViewController>(shared());
    root->setLayoutHandler([weak](ui::View& v) {
        if (auto c = weak.lock())
            for (const auto& g : c->groups_) g->place(v.bounds());
    });
    setView(root);
}

}  // namespace kestros::fitness
