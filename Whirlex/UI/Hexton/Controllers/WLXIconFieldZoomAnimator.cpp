#include "Whirlex/UI/Hexton/Controllers/WLXIconFieldZoomAnimator.h"

#include <cmath>

#include "kestros/base/Assert.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/time/Clock.h"

namespace whirlex {

std::shared_ptr<WLXIconFieldZoomAnimator> WLXIconFieldZoomAnimator::create() {
    return std::shared_ptr<WLXIconFieldZoomAnimator>(new WLXIconFieldZoomAnimator());
}

WLXIconFieldZoomAnimator::~WLXIconFieldZoomAnimator() { cleanupAnimator(); }

void WLXIconFieldZoomAnimator::setupAnimator() {
    cleanupAnimator();
    std::weak_ptr<WLXIconFieldZoomAnimator> weak = weak_from_this();
    displayLink_ = kestros::runloop::DisplayLink::create([weak](kestros::runloop::DisplayLink& link) {
        if (auto self = weak.lock()) self->displayLinkFired(link.timestamp());
    });
    displayLink_->setPaused(true);
    displayLink_->addToRunLoop(kestros::runloop::RunLoop::main(), kestros::runloop::kCommonModes);
    // Already at rest on the target: give a crown turn a moment before the spring pulls back.
    if (std::fabs(currentValue_ - targetValue_) < kSettleDistance && std::fabs(currentVelocity_) < kSettleSpeed)
        deltaTimeToActivateSpring_ = 0.09f;
    resetTimeToActivateSpring();
}

void WLXIconFieldZoomAnimator::cleanupAnimator() {
    if (displayLink_) displayLink_->invalidate();
    displayLink_.reset();
}

void WLXIconFieldZoomAnimator::startAnimator() {
    animating_ = true;
    lastValue_ = currentValue_;
    if (initialSpringDelaySeconds_ > 0)
        timeToActivateSpring_ = kestros::time::absoluteTime() + initialSpringDelaySeconds_;
    if (displayLink_) displayLink_->setPaused(false);
}

void WLXIconFieldZoomAnimator::stopAnimator() {
    if (displayLink_) displayLink_->setPaused(true);
    animating_ = false;
}

void WLXIconFieldZoomAnimator::finishAnimating() {
    stopAnimator();
    if (completion_) completion_(true);
}

void WLXIconFieldZoomAnimator::setSpringCurrentValue(float value, float velocity) {
    interactiveTargetValue_ = value;
    if (!animating_) currentValue_ = value;
    currentVelocity_ = velocity;
    if (animating_) {
        if (velocity > 0.2f)
            deltaTimeToActivateSpring_ = 0.04f;
        else if (velocity < 0.1f)
            deltaTimeToActivateSpring_ = 0.175f;
        else
            deltaTimeToActivateSpring_ = 0.09f;
        resetTimeToActivateSpring();
    }
    springActive_ = false;
}

void WLXIconFieldZoomAnimator::setSpringTargetValue(float target, float naturalFrequency, float dampingRatio,
                                                    float dampedFrequency) {
    if (!(dampingRatio >= 0.0f - kWLXFloatEpsilon && dampingRatio <= 1.0f + kWLXFloatEpsilon))
        kestros::assertionFailed(
            "Assertion failure: ( fgreaterequal(dampingRatio, 0.0) && flessequal(dampingRatio, 1.0) ), in file "
            "WLXIconFieldZoomAnimator");
    if (dampingRatio > 1.0f) dampingRatio = 1.0f;
    criticallyDamped_ = std::fabs(dampingRatio - 1.0f) <= kWLXFloatEpsilon;
    targetValue_ = target;
    naturalFrequency_ = naturalFrequency;
    dampingRatio_ = dampingRatio;
    dampedFrequency_ = dampedFrequency;
    if (std::fabs(dampedFrequency) <= kWLXFloatEpsilon && !criticallyDamped_)
        dampedFrequency_ = naturalFrequency * std::sqrt(1.0f - dampingRatio * dampingRatio);
    springActive_ = false;
}

void WLXIconFieldZoomAnimator::resetTimeToActivateSpring() {
    timeToActivateSpring_ = kestros::time::absoluteTime() + deltaTimeToActivateSpring_;
}

void WLXIconFieldZoomAnimator::tickleIdle() {
    if (deltaTimeToActivateSpring_ != 0) resetTimeToActivateSpring();
}

void WLXIconFieldZoomAnimator::calculateSpringAnBForTime(double t0) {
    springTimeZero_ = t0;
    springA_ = currentValue_ - targetValue_;
    float v = currentVelocity_;
    if (criticallyDamped_)
        springB_ = v + springA_ * naturalFrequency_;
    else
        springB_ = (springA_ * dampingRatio_ * naturalFrequency_ + v) / dampedFrequency_;
}

void WLXIconFieldZoomAnimator::applySpringForTime(double t) {
    const float x = float(t - springTimeZero_);
    const float w = naturalFrequency_, A = springA_, B = springB_;
    float position, velocity;
    if (criticallyDamped_) {
        const float e = std::exp(-w * x);
        position = e * (A + B * x);
        velocity = -e * (w * (A + B * x) - B);
    } else {
        const float z = dampingRatio_, wd = dampedFrequency_;
        const float e = std::exp(-z * w * x);
        const float c = std::cos(wd * x), s = std::sin(wd * x);
        position = e * (A * c + B * s);
        velocity = e * (c * (wd * B - z * w * A) - s * (wd * A + z * w * B));
    }
    currentValue_ = targetValue_ + position;
    currentVelocity_ = velocity;
}

void WLXIconFieldZoomAnimator::displayLinkFired(double frameTimestamp) {
    auto keep = shared_from_this();
    const double now = kestros::time::absoluteTime();
    float value = currentValue_;
    bool springDriven = false, finished = false;
    if (!springActive_) {
        if (now < timeToActivateSpring_) {
            const float d = interactiveTargetValue_ - lastValue_;
            if (std::fabs(d) <= kMaxCrownStepPerFrame)
                value = interactiveTargetValue_;
            else
                value = lastValue_ + (d > 0 ? kMaxCrownStepPerFrame : -kMaxCrownStepPerFrame);
            // The spring, once it takes over, continues from where the crown left the value.
            currentValue_ = value;
        } else {
            springActive_ = true;
            deltaTimeToActivateSpring_ = 0;
            calculateSpringAnBForTime(frameTimestamp);
        }
    }
    if (springActive_) {
        applySpringForTime(frameTimestamp);
        value = currentValue_;
        springDriven = true;
        if (std::fabs(lastValue_ - value) < kSettleDistance && std::fabs(targetValue_ - value) < kSettleDistance &&
            std::fabs(currentVelocity_) < kSettleSpeed) {
            finished = true;
            value = targetValue_;
            currentValue_ = targetValue_;
            currentVelocity_ = 0;
        }
    }
    if (applier_) applier_(springDriven, value);
    if (finished) finishAnimating();
    lastValue_ = value;
}

}  // namespace whirlex
