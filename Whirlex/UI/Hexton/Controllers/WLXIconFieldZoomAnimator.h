#pragma once

// The launcher zoom's spring: a display-refresh driven damped spring that follows the crown while
// the crown moves and takes over once the crown has been idle for a short delay. Values are
// 32-bit floats like the rest of the zoom. Main thread only.

#include <functional>
#include <memory>

#include "Whirlex/UI/Hexton/Layout/WLXHexLayout.h"
#include "kestros/runloop/DisplayLink.h"

namespace whirlex {

class WLXIconFieldZoomAnimator : public std::enable_shared_from_this<WLXIconFieldZoomAnimator> {
public:
    using Applier = std::function<void(bool springDriven, float value)>;
    using Completion = std::function<void(bool finished)>;

    // A crown step larger than this per frame is followed at this rate.
    static constexpr float kMaxCrownStepPerFrame = 0.13f;
    static constexpr float kSettleDistance = 0.0005f;
    static constexpr float kSettleSpeed = 0.08f;

    static std::shared_ptr<WLXIconFieldZoomAnimator> create();
    ~WLXIconFieldZoomAnimator();

    void setApplier(Applier a) { applier_ = std::move(a); }
    void setCompletion(Completion c) { completion_ = std::move(c); }

    // The display link, paused, on the main run loop in the common modes.
    void setupAnimator();
    void cleanupAnimator();
    void startAnimator();
    void stopAnimator();
    void finishAnimating();

    void setSpringCurrentValue(float value, float velocity);
    void setSpringTargetValue(float target, float naturalFrequency, float dampingRatio, float dampedFrequency);
    void resetTimeToActivateSpring();
    void tickleIdle();

    void setInitialSpringDelaySeconds(float s) { initialSpringDelaySeconds_ = s; }
    float initialSpringDelaySeconds() const { return initialSpringDelaySeconds_; }

    float currentValue() const { return currentValue_; }
    float currentVelocity() const { return currentVelocity_; }
    float targetValue() const { return targetValue_; }
    float naturalFrequency() const { return naturalFrequency_; }
    float dampingRatio() const { return dampingRatio_; }
    float dampedFrequency() const { return dampedFrequency_; }
    bool criticallyDamped() const { return criticallyDamped_; }
    bool isAnimating() const { return animating_; }
    bool springActive() const { return springActive_; }
    float deltaTimeToActivateSpring() const { return deltaTimeToActivateSpring_; }
    double timeToActivateSpring() const { return timeToActivateSpring_; }
    float interactiveTargetValue() const { return interactiveTargetValue_; }
    const std::shared_ptr<kestros::runloop::DisplayLink>& displayLink() const { return displayLink_; }

    // One frame at the frame's timestamp (seconds on the display link's clock).
    void displayLinkFired(double frameTimestamp);

private:
    WLXIconFieldZoomAnimator() = default;
    void calculateSpringAnBForTime(double t0);
    void applySpringForTime(double t);

    std::shared_ptr<kestros::runloop::DisplayLink> displayLink_;
    double springTimeZero_ = 0;
    float springA_ = 0, springB_ = 0;
    float lastValue_ = 0;
    double timeToActivateSpring_ = 0;
    float deltaTimeToActivateSpring_ = 0;
    bool animating_ = false;
    bool springActive_ = false;
    bool criticallyDamped_ = false;
    float initialSpringDelaySeconds_ = 0;
    float currentValue_ = 0, currentVelocity_ = 0;
    float targetValue_ = 0;
    float naturalFrequency_ = 0;
    float dampingRatio_ = 0;
    float dampedFrequency_ = 0;
    Applier applier_;
    Completion completion_;
    float interactiveTargetValue_ = 0;
};

}  // namespace whirlex
