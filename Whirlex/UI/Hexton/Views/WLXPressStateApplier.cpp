/*
 * Computes the icons' attributes under a queue of presses, each running forward on a spring and,
 * once released, back. While presses exist, a display link asks the delegate every frame for a new
 * layout. Such a layout pass calls prepareForLayout() first, which fixes the time for all icons,
 * then layoutAttributesForHex(), and cleanupAfterLayout() last, which drops finished presses and
 * stops the link when none are left.
 */
#include "Whirlex/UI/Hexton/Views/WLXPressStateApplier.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "kestros/runloop/RunLoop.h"

namespace whirlex {

namespace ui = kestros::ui;

WLXPressStateApplier::WLXPressStateApplier() : spring_(kSpringMass, kSpringStiffness, kSpringDamping, 0) {
    springDuration_ = spring_.settlingDuration(kSettlingEpsilon);
}

std::shared_ptr<WLXPressStateApplier> WLXPressStateApplier::create() {
    return std::shared_ptr<WLXPressStateApplier>(new WLXPressStateApplier());
}

WLXPressStateApplier::~WLXPressStateApplier() {
    if (displayLink_) displayLink_->invalidate();
}

// The fraction is not clamped: a press held for twice springDuration_ asks for the spring's value
// at twice its settling time.
double WLXPressStateApplier::springProgress(double fraction) const { return spring_.value(fraction * springDuration_); }

WLXHexLayoutAttributes WLXPressStateApplier::originalAttributes(WLX::Hex hex) const {
    if (auto d = delegate_.lock()) return d->originalLayoutAttributesForHex(hex);
    return {};
}

void WLXPressStateApplier::addPressedHexes(WLX::Hex p) {
    pressedHexes_.insert(p);
    // Rings one and two hold 6 + 12 = 18 hexes, the neighbours that targetAttributes() can change.
    WLX::HexSpiralIterator it(p, 18);
    for (auto s = it.next(); s.valid; s = it.next()) pressedHexes_.insert(s.hex);
}

void WLXPressStateApplier::removePressedHexes(WLX::Hex p) {
    auto removeOne = [this](WLX::Hex h) {
        // Erases a single entry; erasing by key would drop all copies and lose a hex that another
        // press still reaches.
        auto it = pressedHexes_.find(h);
        if (it != pressedHexes_.end()) pressedHexes_.erase(it);
    };
    removeOne(p);
    WLX::HexSpiralIterator it(p, 18);
    for (auto s = it.next(); s.valid; s = it.next()) removeOne(s.hex);
}

void WLXPressStateApplier::setPressedHex(WLX::Hex p) {
    double now = ui::mediaTime();
    // Without this, attributes read before the next prepareForLayout() would use a time before the
    // press began.
    updateTime_ = now;
    WLXPressState s;
    s.startTime = now;
    s.hex = p;
    s.pressedHexAttributes = originalAttributes(p);
    // A new press releases the earlier ones.
    for (auto& e : pressStates_)
        if (!e.isReversed) {
            e.isReversed = true;
            e.reverseTime = now;
        }
    // Added after the loop, which would otherwise release the new press as well.
    pressStates_.push_back(s);
    addPressedHexes(p);
    updateDisplayLink();
}

// Only marks the presses. They stay queued, and the display link keeps running, until
// cleanupAfterLayout() finds their way back finished.
void WLXPressStateApplier::clearPressedHex() {
    double now = ui::mediaTime();
    for (auto& e : pressStates_)
        if (!e.isReversed) {
            e.isReversed = true;
            e.reverseTime = now;
        }
}

// The first two components are the position, the third the diameter. A pressed icon of diameter 60
// goes to 53.04. A ring-one icon 100 away from it moves to 96.1 and shrinks to 58.2, and a
// ring-two icon at 200 moves to 198 at full size. Farther icons keep their attributes.
WLXHexLayoutAttributes WLXPressStateApplier::targetAttributes(WLX::Hex h, const WLXPressState& s,
                                                              const WLXHexLayoutAttributes& a) const {
    WLXHexLayoutAttributes t = a;
    const WLXHexLayoutAttributes& p = s.pressedHexAttributes;
    auto pull = [&](float k) {
        t.float3[0] = p.float3[0] + k * (a.float3[0] - p.float3[0]);
        t.float3[1] = p.float3[1] + k * (a.float3[1] - p.float3[1]);
    };
    switch (s.hex.distance(h)) {
        case 0: t.float3[2] = float(double(a.float3[2]) * kPressedDiameterFactor); break;
        case 1:
            pull(kRingOnePull);
            t.float3[2] = float(double(a.float3[2]) * kRingOneDiameterFactor);
            break;
        case 2: pull(kRingTwoPull); break;
        default: break;
    }
    return t;
}

WLXHexLayoutAttributes WLXPressStateApplier::interpolate(const WLXPressState& s, const WLXHexLayoutAttributes& a,
                                                         const WLXHexLayoutAttributes& t) const {
    float largest = 0;
    for (int i = 0; i < 3; ++i) largest = std::max({largest, a.float3[i] - t.float3[i], t.float3[i] - a.float3[i]});
    // Nothing to animate, as for a hex beyond ring two.
    if (largest < FLT_EPSILON) return a;
    auto lerp = [](const WLXHexLayoutAttributes& from, const WLXHexLayoutAttributes& to, float f) {
        WLXHexLayoutAttributes r = to;
        for (int i = 0; i < 3; ++i) r.float3[i] = from.float3[i] + (to.float3[i] - from.float3[i]) * f;
        return r;
    };
    WLXHexLayoutAttributes from = a, to = t;
    double elapsed = updateTime_ - s.startTime;
    if (s.isReversed) {
        // Back from wherever the press had got to when it was released.
        from = lerp(a, t, float(springProgress((s.reverseTime - s.startTime) / springDuration_)));
        to = a;
        // The way back takes a full springDuration_ however short the press was;
        // cleanupAfterLayout() waits for the same span.
        elapsed = updateTime_ - s.reverseTime;
    }
    float f = float(springProgress(elapsed / springDuration_));
    return lerp(from, to, f);
}

WLXHexLayoutAttributes WLXPressStateApplier::layoutAttributesForHex(WLX::Hex h) const {
    WLXHexLayoutAttributes attrs = originalAttributes(h);
    // Presses stack: each starts from what the earlier ones made of the icon.
    for (const auto& s : pressStates_) attrs = interpolate(s, attrs, targetAttributes(h, s, attrs));
    return attrs;
}

void WLXPressStateApplier::prepareForLayout() {
    updateTime_ = ui::mediaTime();
    // Presses follow the layout when the field scrolls or zooms under them.
    for (auto& s : pressStates_) s.pressedHexAttributes = originalAttributes(s.hex);
}

void WLXPressStateApplier::cleanupAfterLayout() {
    // Every new press releases the earlier ones, so release times never decrease from front to
    // back and only the last press can still be held. The first unfinished one therefore ends the
    // search.
    while (!pressStates_.empty()) {
        const WLXPressState& front = pressStates_.front();
        if (!front.isReversed || !(updateTime_ > front.reverseTime + springDuration_)) break;
        // Must precede pop_front(), which destroys the press that front refers to.
        removePressedHexes(front.hex);
        pressStates_.pop_front();
    }
    updateDisplayLink();
}

// Keeps the link in existence exactly while presses are queued, so it must run after each change
// that can fill or empty the queue.
void WLXPressStateApplier::updateDisplayLink() {
    bool needed = needsDisplayLink();
    if (needed && !displayLink_) {
        std::weak_ptr<WLXPressStateApplier> weak = weak_from_this();
        displayLink_ = kestros::runloop::DisplayLink::create([weak](kestros::runloop::DisplayLink&) {
            if (auto self = weak.lock()) self->displayLinkFired();
        });
        displayLink_->addToRunLoop(kestros::runloop::RunLoop::current(), kestros::runloop::kCommonModes);
    } else if (!needed && displayLink_) {
        displayLink_->invalidate();
        displayLink_.reset();
    }
}

void WLXPressStateApplier::displayLinkFired() {
    if (auto d = delegate_.lock()) d->pressStateApplierDidUpdate();
}

}  // namespace whirlex
