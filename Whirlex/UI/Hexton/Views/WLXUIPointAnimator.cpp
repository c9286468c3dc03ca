/*
 * Moves a point along a spring curve by turning elapsed media time into a progress factor and
 * interpolating both coordinates with it. A display link on the current run loop drives the
 * frames, each handing the applier a new point until the spring's settling time has passed. The
 * natural end and a cancel share one clean-up, which lets go of the link and then runs the
 * completion.
 */
#include "Whirlex/UI/Hexton/Views/WLXUIPointAnimator.h"

#include <algorithm>

#include "kestros/runloop/RunLoop.h"

namespace whirlex {

namespace ui = kestros::ui;

WLXUIPointAnimator::WLXUIPointAnimator(ui::Point begin, ui::Point end)
    : beginPoint_{float(begin.x), float(begin.y)},
      endPoint_{float(end.x), float(end.y)},
      startTime_(ui::mediaTime()),
      spring_(kSpringMass, kSpringStiffness, kSpringDamping, 0) {
    springDuration_ = spring_.settlingDuration(kSettlingEpsilon);
}

WLXUIPointAnimator::~WLXUIPointAnimator() {
    if (displayLink_) displayLink_->invalidate();
}

std::shared_ptr<WLXUIPointAnimator> WLXUIPointAnimator::animateFromPoint(ui::Point begin, ui::Point end,
                                                                         Applier applier, Completion completion) {
    auto a = std::shared_ptr<WLXUIPointAnimator>(new WLXUIPointAnimator(begin, end));
    a->applier_ = std::move(applier);
    a->completion_ = std::move(completion);
    // The link holds the animator until it is invalidated, so a caller need not keep it.
    a->displayLink_ = kestros::runloop::DisplayLink::create(
        [a](kestros::runloop::DisplayLink&) { a->displayLinkFired(); });
    a->displayLink_->addToRunLoop(kestros::runloop::RunLoop::current(), kestros::runloop::kCommonModes);
    return a;
}

double WLXUIPointAnimator::springProgress(double fraction) const {
    return std::min(1.0, spring_.value(fraction * springDuration_));
}

void WLXUIPointAnimator::displayLinkFired() {
    if (!applier_) return;
    double elapsed = ui::mediaTime() - startTime_;
    // By now the spring is merely within its epsilon of 1, so the exact end point is handed over
    // instead of a sampled one.
    if (elapsed > springDuration_) {
        applier_(endPoint_);
        cleanup();
        return;
    }
    float f = float(springProgress(elapsed / springDuration_));
    float bx = float(beginPoint_.x), by = float(beginPoint_.y), ex = float(endPoint_.x), ey = float(endPoint_.y);
    applier_({bx + (ex - bx) * f, by + (ey - by) * f});
}

void WLXUIPointAnimator::cancel() { cleanup(); }

void WLXUIPointAnimator::cleanup() {
    // The link holds this animator: keep it alive until the end of the clean-up.
    auto self = shared_from_this();
    // Emptied before the completion runs, so animating() already reads false inside it; the
    // completion is moved out likewise, so a cancel() from within it cannot run it twice.
    auto link = std::move(displayLink_);
    if (link) link->invalidate();
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) completion();
    applier_ = nullptr;
    completion_ = nullptr;
}

}  // namespace whirlex
