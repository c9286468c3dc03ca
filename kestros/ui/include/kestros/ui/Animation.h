#pragma once

// Layer animations on the platform clock. An animation changes only what a layer presents: the
// model value is whatever was set, the presentation value is computed from the clock whenever it
// is asked for. Times are media time: uptime seconds of the process clock.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestros::ui {

// Seconds of uptime on the process clock (the manual clock in tests).
double mediaTime();

// An animatable value as its components: 1 (number), 2 (point), 4 (rect, colour), 16 (transform).
using AnimValue = std::vector<double>;

enum class Curve { EaseInOut, EaseIn, EaseOut, Linear };

// A cubic Bezier timing function from (0,0) to (1,1).
class TimingFunction {
public:
    TimingFunction() : TimingFunction(Curve::Linear) {}
    explicit TimingFunction(Curve c);
    TimingFunction(double x1, double y1, double x2, double y2);
    // Progress for a time fraction in [0, 1].
    double evaluate(double t) const;

private:
    double x1_, y1_, x2_, y2_;
};

// A damped spring moving from 0 to 1: value(t) = 1 + x(t) with x(0) = -1 and x'(0) = the
// initial velocity (units per second).
class Spring {
public:
    Spring(double mass, double stiffness, double damping, double initialVelocity = 0);
    double value(double t) const;
    // The time after which the curve stays within epsilon of 1 (searched at 1 ms steps, at most
    // 60 s).
    double settlingDuration(double epsilon = 0.001) const;

    double mass() const { return m_; }
    double stiffness() const { return k_; }
    double damping() const { return c_; }
    double initialVelocity() const { return v0_; }

private:
    double m_, k_, c_, v0_;
};

class Animation {
public:
    virtual ~Animation() = default;

    std::string keyPath;
    // Media time at which the animation starts; 0 = when it is added. The delay of a view
    // animation becomes a begin time in the future; before it the from value is presented.
    double beginTime = 0;
    double duration = 0.25;
    TimingFunction timing{Curve::Linear};
    // Total cycles; 0 means one. Infinity repeats for ever (the animation never finishes).
    double repeatCount = 0;
    bool autoreverses = false;
    // The presented value is added to the model value (for transforms: applied before it), so
    // that an animation can tremble a layer around wherever it is put.
    bool additive = false;
    // Called once when the animation stops: true when it ran to its end, false when it was
    // removed or replaced first.
    std::function<void(bool finished)> onStop;
    // How the animation presents before its begin time: Backwards and Both present the first
    // value, Removed and Forwards present nothing (the layer shows its model value, or what the
    // animations before this one present). After its end the animation is removed from its layer
    // in any mode, so the last value stays only as the model value. Backwards by default, so a
    // delayed animation holds its start until it begins.
    enum class FillMode { Removed, Forwards, Backwards, Both };
    FillMode fillMode = FillMode::Backwards;
    // Values stored on the animation by name (a sequence's title).
    std::map<std::string, std::string> userInfo;

    // Seconds from begin to end, with repeats and reversal.
    double activeDuration() const;
    // The animation's value at media time t, given the layer's model value for the key (before
    // an additive animation adds it to the model: see presentedValue).
    virtual AnimValue valueAt(double t, const AnimValue& model) const;
    // Whether the animation presents anything at t (false before its begin time unless it fills
    // backwards).
    bool presentsAt(double t) const;
    // What the layer presents for the key at t: valueAt, added to the model when additive; the
    // model itself when the animation presents nothing at t.
    AnimValue presentedValue(double t, const AnimValue& model) const;

protected:
    // Value at a local progress u in [0, 1] after timing.
    virtual AnimValue interpolate(double u, const AnimValue& model) const = 0;
    virtual bool appliesTiming() const { return true; }
};

// from -> to; a missing end takes the model value.
class BasicAnimation : public Animation {
public:
    std::optional<AnimValue> from;
    std::optional<AnimValue> to;

protected:
    AnimValue interpolate(double u, const AnimValue& model) const override;
};

// A basic animation whose progress follows a spring rather than a timing function. Its duration
// is the spring's settling duration unless set otherwise. At the end the value snaps to the end.
class SpringAnimation : public BasicAnimation {
public:
    SpringAnimation(double mass, double stiffness, double damping, double initialVelocity = 0);
    const Spring& spring() const { return spring_; }
    // The spring's value at elapsed seconds is taken at elapsed * timeScale (the duration-based
    // springs of view animations fit a unit spring into their duration).
    double timeScale = 1;

protected:
    AnimValue interpolate(double u, const AnimValue& model) const override;
    bool appliesTiming() const override { return false; }

private:
    Spring spring_;
};

// Values at key times (fractions 0-1, non-decreasing; evenly spaced when empty), interpolated
// linearly between neighbours.
class KeyframeAnimation : public Animation {
public:
    enum class ValueFunction { None, RotateZ };
    std::vector<AnimValue> values;
    std::vector<double> keyTimes;
    // RotateZ: each value is one angle in radians, presented as a rotation about the z axis.
    ValueFunction valueFunction = ValueFunction::None;
    // Discrete: each value is held from its key time until the next one (values.size() key
    // times, the first 0; a trailing key time 1 is the end), no interpolation: sprite frames.
    enum class CalculationMode { Linear, Discrete };
    CalculationMode calculationMode = CalculationMode::Linear;
    // Seconds between the samples taken of the animation (0: continuous): the presented value
    // stays at the last sample until the next.
    double frameInterval = 0;

    AnimValue valueAt(double t, const AnimValue& model) const override;

protected:
    AnimValue interpolate(double u, const AnimValue& model) const override;
};

using AnimationPtr = std::shared_ptr<Animation>;

AnimValue lerp(const AnimValue& a, const AnimValue& b, double u);

}  // namespace kestros::ui
