/*
 * Reports scroll displacements to a delegate, first straight from the finger and then from a
 * display link that runs while the content is still away from its targets. A drag records
 * velocity; its end turns that into a raw target, asks the delegate for the client target and
 * starts the link. The link exists only while needsDisplayLink() holds, so the other methods
 * change the state first and then call updateDisplayLink() to start or stop it.
 */
#include "Whirlex/UI/Hexton/Views/WLXUIInertialUpdater.h"

#include <cmath>
#include <limits>

#include "kestros/runloop/RunLoop.h"
#include "kestros/ui/Animation.h"
#include "kestros/ui/Screen.h"

namespace whirlex {

namespace ui = kestros::ui;

namespace {

constexpr float kUnset = std::numeric_limits<float>::quiet_NaN();

// NaN compares unequal even to itself, so a plain == against kUnset would not work.
bool isUnset(float x, float y) { return std::isnan(x) || std::isnan(y); }

double screenScale() {
    static const double scale = ui::Screen::main().scale();
    return scale;
}

}  // namespace

float WLXUIInertialUpdater::roundToPixels(double v) {
    double s = screenScale();
    return float(std::round(v * s) / s);
}

std::shared_ptr<WLXUIInertialUpdater> WLXUIInertialUpdater::create() {
    auto u = std::shared_ptr<WLXUIInertialUpdater>(new WLXUIInertialUpdater());
    // Unset targets keep needsDisplayLink() false until a release supplies real ones.
    u->target_ = {kUnset, kUnset};
    u->clientTarget_ = {kUnset, kUnset};
    u->lastDecelerationUpdate_ = std::numeric_limits<double>::quiet_NaN();
    return u;
}

WLXUIInertialUpdater::~WLXUIInertialUpdater() {
    if (displayLink_) displayLink_->invalidate();
}

void WLXUIInertialUpdater::addDragDelta(ui::Point delta) {
    if (!dragging_) {
        // Must be set before updateDisplayLink(), which drops a running link because a drag is on.
        dragging_ = true;
        velocity_ = lastVelocity_ = clientTarget_ = offset_ = {kUnset, kUnset};
        lastInteractionTime_ = ui::mediaTime();
        lastDecelerationUpdate_ = std::numeric_limits<double>::quiet_NaN();
        // No link while the finger drives: a running deceleration stops here, unreported.
        updateDisplayLink();
    }
    applyDragDelta({float(delta.x), float(delta.y)});
}

void WLXUIInertialUpdater::applyDragDelta(PointF d) {
    double now = ui::mediaTime();
    double dt = now - lastInteractionTime_;
    // The first delta of a drag comes almost no time after the clock was set above, and dividing
    // by that would give a huge velocity. One frame is assumed instead: 10 points count as 600
    // points per second.
    if (dt < 0.001) dt = 1.0 / 60.0;
    lastVelocity_ = velocity_;
    velocity_ = {float(double(d.x) / dt), float(double(d.y) / dt)};
    lastInteractionTime_ = now;
    // The first sample has no predecessor, so it stands in for its own and the smoothing at
    // release leaves it unchanged.
    if (isUnset(lastVelocity_.x, lastVelocity_.y)) lastVelocity_ = velocity_;
    if (auto d2 = delegate_.lock()) d2->inertialUpdaterScrolledWithDelta(*this, {d.x, d.y});
}

void WLXUIInertialUpdater::endDragging() {
    dragging_ = false;
    // Displacement is counted from the release, so the deceleration starts at zero.
    offset_ = {0, 0};
    if (isUnset(velocity_.x, velocity_.y)) {
        velocity_ = {0, 0};
    } else {
        // The release velocity is smoothed with the sample before it.
        velocity_ = {float(0.75 * double(velocity_.x) + 0.25 * double(lastVelocity_.x)),
                     float(0.75 * double(velocity_.y) + 0.25 * double(lastVelocity_.y))};
    }
    // With samples of 400 and then 600 the smoothed velocity is 550, and the raw target 91.12,
    // which is 91 on a screen of scale 2.
    target_ = {roundToPixels(double(velocity_.x) * kFlingFactor), roundToPixels(double(velocity_.y) * kFlingFactor)};
    ui::Point client{target_.x, target_.y};
    if (auto d = delegate_.lock()) client = d->inertialUpdaterWillDecelerateWithTarget(*this, client);
    clientTarget_ = {float(client.x), float(client.y)};
    // A client target behind the fling, or beyond it, replaces the raw one; one short of it keeps
    // the raw target so that the motion overshoots and is pulled back.
    auto adjust = [](float& raw, float c) {
        // For a raw target of 100, a client target of 120 or -10 replaces it, while 60 leaves it
        // at 100.
        bool otherSide = (raw >= 0) != (c >= 0);
        if (otherSide || std::fabs(c) > std::fabs(raw)) raw = c;
    };
    adjust(target_.x, clientTarget_.x);
    adjust(target_.y, clientTarget_.y);
    updateDisplayLink();
    // Already within half a point of both targets: no frame will come to report the end, so it is
    // reported here.
    if (!displayLink_)
        if (auto d = delegate_.lock()) d->inertialUpdaterFinishedScrolling(*this);
}

bool WLXUIInertialUpdater::needsDisplayLink() const {
    if (dragging_ || isUnset(target_.x, target_.y)) return false;
    auto far = [](float a, float b) { return std::fabs(a - b) >= 0.5f; };
    // Both targets count: near the client target alone, the raw target could still carry the
    // motion past it.
    return far(offset_.x, target_.x) || far(offset_.y, target_.y) || far(offset_.x, clientTarget_.x) ||
           far(offset_.y, clientTarget_.y);
}

void WLXUIInertialUpdater::updateDisplayLink() {
    bool needed = needsDisplayLink();
    if (needed && !displayLink_) {
        // The updater owns the link, so a strong capture here would form a cycle and keep both
        // alive.
        std::weak_ptr<WLXUIInertialUpdater> weak = weak_from_this();
        displayLink_ = kestros::runloop::DisplayLink::create([weak](kestros::runloop::DisplayLink& link) {
            if (auto self = weak.lock()) self->displayLinkFired(link.timestamp());
        });
        displayLink_->addToRunLoop(kestros::runloop::RunLoop::current(), kestros::runloop::kCommonModes);
    } else if (!needed && displayLink_) {
        displayLink_->invalidate();
        displayLink_.reset();
    }
}

void WLXUIInertialUpdater::displayLinkFired(double ts) {
    if (std::isnan(lastDecelerationUpdate_)) {
        // The first frame only starts the clock.
        lastDecelerationUpdate_ = ts;
        return;
    }
    double dt = ts - lastDecelerationUpdate_;
    lastDecelerationUpdate_ = ts;
    decelerate(dt);
    updateDisplayLink();
    // The link was just dropped because the motion has settled; the remainder goes out before the
    // delegate hears of the end.
    if (!displayLink_) {
        finalizeOffset();
        if (auto d = delegate_.lock()) d->inertialUpdaterFinishedScrolling(*this);
    }
}

WLXUIInertialUpdater::PointF WLXUIInertialUpdater::constrainedOffset(PointF p) const {
    auto axis = [](float v, float c, float r) {
        // True when the offset has passed the client target and the raw target still lies further
        // on. With a client target of 60 and a raw one of 100, an offset of 70 gives 60, but 50
        // stays 50.
        if ((v > c && r >= v) || (v < c && r <= v)) return c;
        return v;
    };
    return {axis(p.x, clientTarget_.x, target_.x), axis(p.y, clientTarget_.y, target_.y)};
}

void WLXUIInertialUpdater::decelerate(double dt) {
    // The decay factors are per millisecond, so the curve hardly depends on the frame rate. A
    // frame of 1/60 s gives a = 0.905: the offset covers about 9.5% of the way to the raw target.
    float k = float(dt * 1000);
    PointF before = offset_;
    float a = powf(0.994f, k);
    offset_.x = offset_.x * a + (1 - a) * target_.x;
    offset_.y = offset_.y * a + (1 - a) * target_.y;
    PointF c = constrainedOffset(offset_);
    float g = powf(0.985f, k);
    // Past the client target both the offset and the raw target are drawn back to it.
    if (std::fabs(c.x - offset_.x) > 0.001f) {
        // Both shrink toward the client target by the same factor, about 0.78 for such a frame, so
        // the raw target stays beyond the offset and the pull continues until they meet at the
        // client target.
        offset_.x = c.x * (1 - g) + g * offset_.x;
        target_.x = c.x * (1 - g) + g * target_.x;
    }
    if (std::fabs(c.y - offset_.y) > 0.001f) {
        offset_.y = c.y * (1 - g) + g * offset_.y;
        target_.y = c.y * (1 - g) + g * target_.y;
    }
    if (auto d = delegate_.lock()) d->inertialUpdaterScrolledWithDelta(*this, {offset_.x - before.x, offset_.y - before.y});
}

void WLXUIInertialUpdater::finalizeOffset() {
    // The last step to the client target, to the pixel.
    PointF r{roundToPixels(double(clientTarget_.x) - double(offset_.x)),
             roundToPixels(double(clientTarget_.y) - double(offset_.y))};
    // On a screen of scale 2, a remaining 0.3 is reported as 0.5, and a remaining 0.2 not at all.
    if (r.x != 0 || r.y != 0) applyDragDelta(r);
}

void WLXUIInertialUpdater::endUpdating() {
    // Without a deceleration there is nothing to stop, and a drag in progress goes on untouched.
    if (!displayLink_) return;
    dragging_ = false;
    // An unset target makes needsDisplayLink() false, so the link goes at once and the content
    // stays where it is, without the final step to the client target.
    target_ = {kUnset, kUnset};
    updateDisplayLink();
    if (auto d = delegate_.lock()) d->inertialUpdaterFinishedScrolling(*this);
}

}  // namespace whirlex
