/*
 * Turns spring steps and crown turns into one stream of zoom levels for a delegate, which hears
 * that the zoom will begin, then the updates, then the completion. In the standard sequencer the
 * crown does not write the level itself: its offset and velocity go into the animator, whose
 * applier reports back through setZoom(). The spring is picked from the level, so a crown turn
 * past 0.5 or -0.5 changes where the zoom will rest. The crown sequencer is shared by the whole
 * process, so a slowed crown has to be restored before the next zoom.
 */
#include "Whirlex/UI/Hexton/Controllers/WLXLauncherZoomSequencer.h"

#include <cmath>
#include <fmt/format.h>

#include "HandrosSystemShell/Workspace/HDRSHLTransaction.h"
#include "Whirlex/UI/Hexton/Models/WLXLauncherLogging.h"
#include "kestros/runloop/RunLoop.h"

namespace whirlex {

namespace {
// Numbers in audit entries as the shell prints a boxed float.
std::string number(float v) { return fmt::format("{}", v); }
}  // namespace

std::shared_ptr<WLXLauncherZoomSequencer> WLXLauncherZoomSequencer::standardZoomSequencer() {
    return WLXLauncherStandardZoomSequencer::create();
}

// hasBegun_ makes zoom() return the end instead of the start, so it is set before the last two
// callbacks, where the delegate may read zoom(). The zoom is already over when this returns.
void WLXNonAnimatedZoomSequencer::begin() {
    auto d = delegate();
    if (d) d->zoomSequencerWillBegin(*this, true);
    hasBegun_ = true;
    if (d) d->zoomSequencerUpdateZoom(*this, end_);
    if (d) d->zoomSequencerDidComplete(*this, true);
}

std::shared_ptr<kestros::ui::CrownInputSequencer> WLXLauncherStandardZoomSequencer::createSequencer() {
    static const auto shared =
        std::make_shared<kestros::ui::CrownInputSequencer>(-200, 1, kCrownOffsetPerRevolution, true);
    return shared;
}

std::shared_ptr<WLXLauncherStandardZoomSequencer> WLXLauncherStandardZoomSequencer::create() {
    auto s = std::shared_ptr<WLXLauncherStandardZoomSequencer>(new WLXLauncherStandardZoomSequencer());
    s->crownSequencer_ = createSequencer();
    s->crownSequencer_->setDelegate(s);
    s->crownSequencerOffsetDirty_ = true;
    s->animator_ = WLXIconFieldZoomAnimator::create();
    return s;
}

WLXLauncherStandardZoomSequencer::~WLXLauncherStandardZoomSequencer() {
    // A delegate that is still alive gets its final level and its completion even when the
    // sequencer is dropped in mid-zoom.
    if (running_) completeWithSnap();
    // The crown is shared: never leave it slowed for the next zoom.
    if (resistanceTimer_) invalidateResistanceTimer();
    if (animator_) animator_->cleanupAnimator();
}

// Offsets down to -1 pass unchanged. Beyond that the excess is squeezed: offset -2 gives o = 1, p
// = 0.55 and a level of about -1.355, and no offset takes the level past -2.
double WLXLauncherStandardZoomSequencer::zoomForCrownOffset(double offset) {
    if (!(offset < -1.0 - kWLXFloatEpsilon)) return offset;
    const float o = float(-1.0 - offset);
    const float p = kRubberBand * o;
    return -1.0 - (1.0 - 1.0 / (double(p) + 1.0));
}

// The inverse of zoomForCrownOffset(): -1.355 gives r = 0.355 and an offset of about -2. The level
// must stay above -2, where the divisor becomes zero.
double WLXLauncherStandardZoomSequencer::crownOffsetForZoom(double zoom) {
    if (!(zoom < -1.0 - kWLXFloatEpsilon)) return zoom;
    const float r = float(-1.0 - zoom);
    return -1.0 - double(r) / ((1.0 - double(r)) * double(kRubberBand));
}

void WLXLauncherStandardZoomSequencer::addAuditHistory(const std::string& entry) {
    if (!HDRSHLTransaction::auditHistoryEnabled()) return;
    if (auto d = delegate()) d->zoomSequencerAddAuditHistory(*this, entry);
}

void WLXLauncherStandardZoomSequencer::begin() {
    // The delegate sets itself up before the animator can report a first level, and crown events
    // are ignored until running_ is set below.
    if (auto d = delegate()) d->zoomSequencerWillBegin(*this, true);
    prepareToStart();
    running_ = true;
}

void WLXLauncherStandardZoomSequencer::prepareToStart() {
    std::weak_ptr<WLXLauncherStandardZoomSequencer> weak = weak_from_this();
    animator_->setApplier([weak](bool springDriven, float value) {
        if (auto s = weak.lock()) s->setZoom(value, springDriven);
    });
    animator_->setCompletion([weak](bool) {
        if (auto s = weak.lock()) s->animatorReachedTarget();
    });
    WLXLOG(kWLXLauncherArrangementLogCategory, 2, "{}",
           fmt::format("Preparing animator to zoom from {:.2f} to {:.2f} interactive {}", start_, end_,
                       standardInteractive_ ? "YES" : "NO"));
    zoom_ = start_;
    updateCurrentSpringForZoom(end_);
    animator_->setSpringCurrentValue(start_, 0);
    animator_->setupAnimator();
    if (initialSpringDelaySeconds_ > 0) animator_->setInitialSpringDelaySeconds(initialSpringDelaySeconds_);
    animator_->startAnimator();
}

// Exactly 0.5 and -0.5 still belong to the rest spring. Returns false when the spring stays the
// same, so the animator is retargeted only on a change.
bool WLXLauncherStandardZoomSequencer::updateCurrentSpringForZoom(float z) {
    const WLXZoomSpring* row = z > 0.5f ? &kUpSpring : z < -0.5f ? &kDownSpring : &kRestSpring;
    if (row == currentSpring_) return false;
    if (row != &kRestSpring) startResistance_ = true;
    float omega = row->naturalFrequency;
    // Only the first up spring of a zoom that is not interactive is softened; once choseUpSpring_
    // is set, coming back to the up spring uses its own frequency.
    if (row == &kUpSpring && !choseUpSpring_ && !standardInteractive_)
        omega = initialSpringDelaySeconds_ > 0 ? kFirstUpDelayedNaturalFrequency : kFirstUpNaturalFrequency;
    if (row == &kUpSpring) choseUpSpring_ = true;
    animator_->setSpringTargetValue(row->target, omega, row->dampingRatio, row->dampedFrequency);
    // The first choice leaves end_ as the caller set it; later ones move end_ along with the
    // target.
    if (currentSpring_) {
        const float old = currentSpring_->target;
        end_ = row->target;
        addAuditHistory(fmt::format("spring target changed {:f} -> {:f} at zoom:{:f}", old, row->target, z));
    }
    currentSpring_ = row;
    return true;
}

void WLXLauncherStandardZoomSequencer::setZoom(float z, bool updateCrownSequencer) {
    zoom_ = z;
    if (updateCrownSequencer) {
        // The spring has moved the level away from the crown's offset, so the next crown event
        // must first bring the offset into line.
        crownSequencerOffsetDirty_ = true;
        if (standardInteractive_) updateCurrentSpringForZoom(z);
    }
    if (auto d = delegate()) d->zoomSequencerUpdateZoom(*this, z);
}

void WLXLauncherStandardZoomSequencer::handleCrownInputEvent(const kestros::ui::CrownEvent& event) {
    if (!running_) return;
    animator_->tickleIdle();
    // Without this the zoom would jump from the level on screen to wherever the crown was last
    // left.
    if (crownSequencerOffsetDirty_) {
        crownSequencer_->setOffset(crownOffsetForZoom(zoom_));
        crownSequencerOffsetDirty_ = false;
    }
    standardInteractive_ = true;
    auto keep = shared_from_this();
    crownSequencer_->handleEvent(event);
}

void WLXLauncherStandardZoomSequencer::crownInputSequencerOffsetDidChange(kestros::ui::CrownInputSequencer& s) {
    if (!running_) return;
    float z = float(zoomForCrownOffset(s.offset()));
    float v = float(s.velocity());
    // zoom_ is still the last applied level here, so differing signs mean that this turn crosses
    // 0. Level, velocity and crown speed are all cut to an eighth: a level of -0.08 becomes -0.01,
    // and a revolution is worth 0.375 instead of 3 until the timer fires.
    if (startResistance_ && !resistanceTimer_ && ((z < 0) != (zoom_ < 0))) {
        s.setOffsetPerRevolution(kCrownOffsetPerRevolution * kResistanceFactor);
        z = float(z * kResistanceFactor);
        s.setOffset(crownOffsetForZoom(z));
        v = float(v * kResistanceFactor);
        std::weak_ptr<WLXLauncherStandardZoomSequencer> weak = weak_from_this();
        resistanceTimer_ = kestros::runloop::Timer::create(
            std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(kResistanceSeconds)),
            kestros::time::Duration(0), [weak](kestros::runloop::Timer&) {
                if (auto self = weak.lock()) self->invalidateResistanceTimer();
            });
        kestros::runloop::RunLoop::main()->addTimer(resistanceTimer_, kestros::runloop::kCommonModes);
    }
    updateCurrentSpringForZoom(z);
    animator_->setSpringCurrentValue(z, v);
}

// Clearing startResistance_ means that a further crossing is not slowed until an up or down spring
// has been chosen again.
void WLXLauncherStandardZoomSequencer::invalidateResistanceTimer() {
    crownSequencer_->setOffsetPerRevolution(kCrownOffsetPerRevolution);
    startResistance_ = false;
    if (resistanceTimer_) resistanceTimer_->invalidate();
    resistanceTimer_.reset();
}

void WLXLauncherStandardZoomSequencer::completeWithSnap() {
    if (!running_) return;
    // The spring's target can differ from end_: an interactive zoom that starts and ends at 0.3
    // uses the rest spring and snaps to 0.
    zoom_ = currentSpring_ ? currentSpring_->target : end_;
    if (auto d = delegate()) d->zoomSequencerUpdateZoom(*this, zoom_);
    complete();
}

void WLXLauncherStandardZoomSequencer::animatorReachedTarget() {
    addAuditHistory(fmt::format("animation complete {}({}) == {}", number(zoom_), number(animator_->currentValue()),
                                number(end_)));
    complete();
}

void WLXLauncherStandardZoomSequencer::complete() {
    // Cleared before the delegate is told, so that a completeWithSnap() made from its callback
    // returns at once instead of completing twice.
    running_ = false;
    animator_->cleanupAnimator();
    if (auto d = delegate()) d->zoomSequencerDidComplete(*this, true);
}

}  // namespace whirlex
