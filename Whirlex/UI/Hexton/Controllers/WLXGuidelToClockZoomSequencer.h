#pragma once

// The timed sequencer of the transition from the setup assistant to the clock: 2.6 s (at speed 1)
// of linear progress in two phases. The first 7/39 move the zoom from -1 to 0 while the setup
// screen gives way to the field; the remaining 32/39 zoom the field into the clock along an
// ease-out curve. The start waits for the next pass of the run loop. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "Whirlex/UI/Hexton/Controllers/WLXLauncherZoomSequencer.h"
#include "kestros/runloop/Timer.h"

namespace whirlex {

class WLXGuidelToClockZoomSequencer;

class WLXGuidelToClockZoomSequencerAnimationDelegate {
public:
    virtual ~WLXGuidelToClockZoomSequencerAnimationDelegate() = default;
    virtual void sequencerWillBegin(WLXGuidelToClockZoomSequencer& sequencer) = 0;
    // Mode 0: from the setup screen to the field; 1: from the field into the clock.
    virtual void sequencerDidChangeProgress(WLXGuidelToClockZoomSequencer& sequencer, float progress, unsigned mode) = 0;
    virtual void sequencerDidCompleteAnimationForMode(WLXGuidelToClockZoomSequencer& sequencer, unsigned mode) = 0;
};

// Linear interpolation between equally spaced samples over progress [0, 1].
float WLXSampledCurveValue(const std::vector<float>& samples, float x);
// The field's scale while it grows out of the setup screen (29 samples).
const std::vector<float>& WLXGuidelFieldScaleCurve();
// The zoom from the field into the clock (128 samples, one per 1/60 s of the second phase).
const std::vector<float>& WLXGuidelFieldToClockCurve();

class WLXGuidelToClockZoomSequencer : public WLXLauncherZoomSequencer,
                                      public std::enable_shared_from_this<WLXGuidelToClockZoomSequencer> {
public:
    static constexpr double kDurationSeconds = 2.6;
    static constexpr float kFirstPhaseFraction = 7.0f / 39.0f;
    static constexpr double kFrameSeconds = 1.0 / 60.0;

    ~WLXGuidelToClockZoomSequencer() override;

    void begin() override;
    void completeWithSnap() override;
    float zoom() const override { return currentZoom_; }
    void setCurrentZoom(float zoom);

    std::shared_ptr<WLXGuidelToClockZoomSequencerAnimationDelegate> animationDelegate() const {
        return animationDelegate_.lock();
    }
    void setAnimationDelegate(std::weak_ptr<WLXGuidelToClockZoomSequencerAnimationDelegate> d) {
        animationDelegate_ = std::move(d);
    }
    float speed() const { return speed_; }
    void setSpeed(float s) { speed_ = s; }
    bool firstAnimationComplete() const { return firstAnimationComplete_; }
    bool complete() const { return complete_; }
    bool isAnimating() const { return bool(animation_); }

    // One frame of the animation at overall progress p.
    void _animationTick(float p);
    void endAnimation(bool finished);
    void _layoutDebugViewForProgress(float) {}

private:
    void startAnimation();
    void stopAnimation();
    void _didCompleteFirstAnimation();

    bool firstAnimationComplete_ = false;
    bool complete_ = false;
    std::weak_ptr<WLXGuidelToClockZoomSequencerAnimationDelegate> animationDelegate_;
    float speed_ = 1;
    float currentZoom_ = -1;
    kestros::runloop::TimerPtr animation_;
    int64_t animationStart_ = 0;
};

}  // namespace whirlex
