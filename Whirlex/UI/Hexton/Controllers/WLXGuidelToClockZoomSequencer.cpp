#include "Whirlex/UI/Hexton/Controllers/WLXGuidelToClockZoomSequencer.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "HandrosSystemShell/Workspace/HDRSHLTransaction.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Transaction.h"

namespace whirlex {

float WLXSampledCurveValue(const std::vector<float>& v, float x) {
    if (v.empty()) return 0;
    const float b = float(v.size() - 1);
    const float bx = b * x;
    const size_t lo = bx > 0 ? size_t(std::floor(bx)) : 0;
    const size_t hi = size_t(std::min(std::max(std::ceil(bx), 0.0f), b));
    if (lo >= hi) return v[std::min(lo, v.size() - 1)];
    const float t = (x - float(lo) / b) / (float(hi) / b - float(lo) / b);
    return v[lo] + t * (v[hi] - v[lo]);
}

const std::vector<float>& WLXGuidelFieldScaleCurve() {
    static const std::vector<float> curve = [] {
        std::vector<float> c;
        for (int n = 0; n <= 21; ++n) c.push_back(float(n) / 36.0f);
        for (int n : {23, 26, 28, 30, 32, 34, 36}) c.push_back(float(n) / 36.0f);
        return c;
    }();
    return curve;
}

const std::vector<float>& WLXGuidelFieldToClockCurve() {
    static const std::vector<float> curve = [] {
        std::vector<float> c;
        for (int i = 0; i < 127; ++i) c.push_back(float(1.938546 * (1 - std::pow(0.9943, i))));
        c.push_back(1.0f);
        return c;
    }();
    return curve;
}

WLXGuidelToClockZoomSequencer::~WLXGuidelToClockZoomSequencer() { stopAnimation(); }

void WLXGuidelToClockZoomSequencer::setCurrentZoom(float z) {
    currentZoom_ = z;
    if (auto d = delegate()) d->zoomSequencerUpdateZoom(*this, z);
}

void WLXGuidelToClockZoomSequencer::begin() {
    if (auto d = delegate()) d->zoomSequencerWillBegin(*this, true);
    if (auto a = animationDelegate()) a->sequencerWillBegin(*this);
    std::weak_ptr<WLXGuidelToClockZoomSequencer> weak = weak_from_this();
    kestros::runloop::RunLoop::current()->performBlock({kestros::runloop::kCommonModes}, [weak] {
        auto self = weak.lock();
        if (!self || self->complete_) return;
        kestros::ui::Transaction::flush();
        self->startAnimation();
    });
}

// The linear animation: a frame timer that reads the process clock for its progress.
void WLXGuidelToClockZoomSequencer::startAnimation() {
    animationStart_ = kestros::time::clock().monotonicNanoseconds();
    const double duration = kDurationSeconds / std::max(speed_, 1e-3f);
    std::weak_ptr<WLXGuidelToClockZoomSequencer> weak = weak_from_this();
    const auto frame = std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(kFrameSeconds));
    animation_ = kestros::runloop::Timer::create(frame, frame, [weak, duration](kestros::runloop::Timer&) {
        auto self = weak.lock();
        if (!self || !self->animation_) return;
        const double elapsed = double(kestros::time::clock().monotonicNanoseconds() - self->animationStart_) / 1e9;
        const float p = float(std::min(1.0, elapsed / duration));
        self->_animationTick(p);
        if (p >= 1) {
            self->stopAnimation();
            self->endAnimation(true);
        }
    });
    kestros::runloop::RunLoop::main()->addTimer(animation_, kestros::runloop::kCommonModes);
}

void WLXGuidelToClockZoomSequencer::stopAnimation() {
    if (animation_) animation_->invalidate();
    animation_.reset();
}

void WLXGuidelToClockZoomSequencer::_animationTick(float p) {
    if (p < kFirstPhaseFraction) {
        const float q = p / kFirstPhaseFraction;
        setCurrentZoom(q - 1);
        if (auto a = animationDelegate()) a->sequencerDidChangeProgress(*this, q, 0);
        return;
    }
    if (!firstAnimationComplete_) _didCompleteFirstAnimation();
    const float q = (p - kFirstPhaseFraction) / (1 - kFirstPhaseFraction);
    setCurrentZoom(WLXSampledCurveValue(WLXGuidelFieldToClockCurve(), q));
    if (auto a = animationDelegate()) a->sequencerDidChangeProgress(*this, q, 1);
}

void WLXGuidelToClockZoomSequencer::_didCompleteFirstAnimation() {
    firstAnimationComplete_ = true;
    setCurrentZoom(0);
    if (auto a = animationDelegate()) a->sequencerDidChangeProgress(*this, 1, 0);
    if (HDRSHLTransaction::auditHistoryEnabled())
        if (auto d = delegate()) d->zoomSequencerAddAuditHistory(*this, "Completed first half of animation.");
    if (auto a = animationDelegate()) a->sequencerDidCompleteAnimationForMode(*this, 0);
}

void WLXGuidelToClockZoomSequencer::endAnimation(bool finished) {
    if (!firstAnimationComplete_) _didCompleteFirstAnimation();
    if (!finished) setCurrentZoom(1);
    if (auto d = delegate()) d->zoomSequencerDidComplete(*this, true);
    if (auto a = animationDelegate()) a->sequencerDidCompleteAnimationForMode(*this, 1);
    complete_ = true;
}

void WLXGuidelToClockZoomSequencer::completeWithSnap() {
    if (complete_) return;
    stopAnimation();
    complete_ = true;
    // The stopped animation reports its end as not finished: the sequence ends at the clock. One
    // whose start is still waiting for the run loop ends there too, or the zoom waiting for the
    // sequence would never complete.
    endAnimation(false);
}

}  // namespace whirlex
