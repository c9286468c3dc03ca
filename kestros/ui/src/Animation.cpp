/*
 * Computes what an animated property shows at a given time. presentedValue is the entry point: it
 * checks the begin time, has valueAt turn the time into a progress from 0 to 1 through repeats,
 * reversal and the timing curve, and then lets the subclass's interpolate turn progress into a
 * value. Additive results are combined with the model value at the end. Times are in seconds, and
 * the calculation keeps no state between calls, so it can be sampled at any time in any order.
 */
#include "kestros/ui/Animation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kestros/time/Clock.h"
#include "kestros/ui/Geometry.h"

namespace kestros::ui {

double mediaTime() { return double(time::clock().uptimeNanoseconds()) / 1e9; }

// Missing components count as 0 and the result has the longer length: lerp({2}, {4, 6}, 0.5) gives
// {3, 3}. u is not clamped, since springs and some curves go past 1.
AnimValue lerp(const AnimValue& a, const AnimValue& b, double u) {
    AnimValue r(std::max(a.size(), b.size()), 0.0);
    for (size_t i = 0; i < r.size(); ++i) {
        double x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        r[i] = x + (y - x) * u;
    }
    return r;
}

TimingFunction::TimingFunction(Curve c) {
    switch (c) {
        case Curve::EaseInOut: *this = TimingFunction(0.42, 0, 0.58, 1); break;
        case Curve::EaseIn: *this = TimingFunction(0.42, 0, 1, 1); break;
        case Curve::EaseOut: *this = TimingFunction(0, 0, 0.58, 1); break;
        case Curve::Linear: *this = TimingFunction(0, 0, 1, 1); break;
    }
}

// The x values are clamped so that x(s) keeps rising, which evaluate relies on. The y values are
// free, so a curve may overshoot.
TimingFunction::TimingFunction(double x1, double y1, double x2, double y2)
    : x1_(std::clamp(x1, 0.0, 1.0)), y1_(y1), x2_(std::clamp(x2, 0.0, 1.0)), y2_(y2) {}

double TimingFunction::evaluate(double t) const {
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    // With both control points on the diagonal the curve is the identity, as for Linear, so the
    // search is skipped.
    if (x1_ == y1_ && x2_ == y2_) return t;
    // A cubic Bezier from 0 to 1 in one coordinate; the term of the start point is 0 and drops
    // out.
    auto bez = [](double p1, double p2, double s) {
        double u = 1 - s;
        return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
    };
    // Bisection on x(s) = t: monotone because both x control points lie in [0, 1].
    double lo = 0, hi = 1, s = t;
    for (int i = 0; i < 60; ++i) {
        s = (lo + hi) / 2;
        if (bez(x1_, x2_, s) < t) lo = s; else hi = s;
    }
    return bez(y1_, y2_, s);
}

// Mass and stiffness must be positive, because value divides by terms built from them; anything
// else becomes 1. Negative damping, which would make the motion grow, becomes 0.
Spring::Spring(double mass, double stiffness, double damping, double initialVelocity)
    : m_(mass > 0 ? mass : 1), k_(stiffness > 0 ? stiffness : 1), c_(std::max(0.0, damping)), v0_(initialVelocity) {}

// Closed form of a damped spring that starts at 0 and rests at 1; x is the distance from rest, so
// it begins at -1. The damping ratio zeta selects the formula, and a narrow band around 1 uses the
// critical one because the other two would divide by almost zero. With mass 1, stiffness 100,
// damping 20 and no velocity, w0 is 10 and zeta is 1, so value(0.1) is 1 - 2/e, about 0.264.
double Spring::value(double t) const {
    if (t <= 0) return 0;
    double w0 = std::sqrt(k_ / m_);
    double zeta = c_ / (2 * std::sqrt(k_ * m_));
    double x;
    if (zeta < 1 - 1e-9) {
        double wd = w0 * std::sqrt(1 - zeta * zeta);
        double a = -1, b = (v0_ + zeta * w0 * a) / wd;
        x = std::exp(-zeta * w0 * t) * (a * std::cos(wd * t) + b * std::sin(wd * t));
    } else if (zeta > 1 + 1e-9) {
        double s = std::sqrt(zeta * zeta - 1);
        double r1 = -w0 * (zeta - s), r2 = -w0 * (zeta + s);
        double c2 = (v0_ + r1) / (r2 - r1), c1 = -1 - c2;
        x = c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
    } else {
        double a = -1, b = v0_ - w0;
        x = (a + b * t) * std::exp(-w0 * t);
    }
    return 1 + x;
}

// Scans the whole minute instead of stopping at the first close value, since a bouncing spring
// passes through 1 and leaves again. The result is one step after the last moment outside epsilon,
// at most 60.
double Spring::settlingDuration(double epsilon) const {
    constexpr double kStep = 0.001, kLimit = 60;
    double last = 0;
    for (double t = 0; t <= kLimit; t += kStep)
        if (std::fabs(value(t) - 1) >= epsilon) last = t;
    return std::min(kLimit, last + kStep);
}

// A repeat count of 0 or less plays once. A duration of 0.5 with autoreverse and a count of 3
// lasts 3 seconds.
double Animation::activeDuration() const {
    if (std::isinf(repeatCount)) return std::numeric_limits<double>::infinity();
    double cycles = repeatCount > 0 ? repeatCount : 1;
    return std::max(0.0, duration) * (autoreverses ? 2 : 1) * cycles;
}

AnimValue Animation::valueAt(double t, const AnimValue& model) const {
    double local = t - beginTime;
    double p;
    if (duration <= 0) {
        p = local < 0 ? 0 : (autoreverses ? 0 : 1);
    } else {
        // A cycle is out and back when reversing. With a duration of 2, local time 3 lies in a
        // cycle of 4, gives p = 1.5 and folds back to 0.5.
        double cycleLen = duration * (autoreverses ? 2 : 1);
        double active = activeDuration();
        double inCycle;
        if (local <= 0) {
            inCycle = 0;
        } else if (local >= active) {
            // Past the end the last position is held. A whole number of cycles must map to the end
            // of a cycle, as fmod would give 0 and jump to the start. A duration of 2 played 1.25
            // times stops at p = 0.25.
            double cycles = active / cycleLen;
            double frac = cycles - std::floor(cycles);
            inCycle = frac == 0 ? cycleLen : frac * cycleLen;
        } else {
            inCycle = std::fmod(local, cycleLen);
        }
        p = inCycle / duration;
        if (p > 1) p = 2 - p;
    }
    p = std::clamp(p, 0.0, 1.0);
    return interpolate(appliesTiming() ? timing.evaluate(p) : p, model);
}

// There is no test for the end: once begun, an animation goes on presenting its final value for as
// long as it is asked.
bool Animation::presentsAt(double t) const {
    return t >= beginTime || fillMode == FillMode::Backwards || fillMode == FillMode::Both;
}

AnimValue Animation::presentedValue(double t, const AnimValue& model) const {
    if (!presentsAt(t)) return model;
    AnimValue v = valueAt(t, model);
    if (!additive) return v;
    // Sixteen components on both sides are taken as matrices and multiplied, because adding
    // matrices element by element would not combine the transforms.
    if (v.size() == 16 && model.size() == 16) {
        Transform3D a, m;
        std::copy(v.begin(), v.end(), a.m.begin());
        std::copy(model.begin(), model.end(), m.m.begin());
        Transform3D r = a.concat(m);
        return AnimValue(r.m.begin(), r.m.end());
    }
    AnimValue r = model;
    for (size_t i = 0; i < r.size() && i < v.size(); ++i) r[i] += v[i];
    return r;
}

// With a frame interval of 0.1 and a begin time of 1, t = 1.27 is sampled as 1.2.
AnimValue KeyframeAnimation::valueAt(double t, const AnimValue& model) const {
    // Sampled on the animation's own frame grid, counted from its begin time.
    if (frameInterval > 0 && t > beginTime) t = beginTime + std::floor((t - beginTime) / frameInterval) * frameInterval;
    AnimValue v = Animation::valueAt(t, model);
    // The angle is interpolated first and made into a matrix afterwards, so a full turn really
    // goes round; its first and last matrices are the same.
    if (valueFunction == ValueFunction::RotateZ) {
        double angle = v.empty() ? 0 : v[0];
        Transform3D r = Transform3D::fromAffine(AffineTransform::rotation(angle));
        return AnimValue(r.m.begin(), r.m.end());
    }
    return v;
}

AnimValue BasicAnimation::interpolate(double u, const AnimValue& model) const {
    return lerp(from.value_or(model), to.value_or(model), u);
}

// The duration comes from the spring, the time it needs to stay within 0.001 of its rest value.
SpringAnimation::SpringAnimation(double mass, double stiffness, double damping, double initialVelocity)
    : spring_(mass, stiffness, damping, initialVelocity) {
    duration = spring_.settlingDuration(0.001);
}

AnimValue SpringAnimation::interpolate(double u, const AnimValue& model) const {
    // The end is set to exactly 1, since the spring itself may still be slightly off there.
    double f = u >= 1 ? 1 : spring_.value(u * duration * timeScale);
    return lerp(from.value_or(model), to.value_or(model), f);
}

AnimValue KeyframeAnimation::interpolate(double u, const AnimValue& model) const {
    if (values.empty()) return model;
    if (values.size() == 1) return values[0];
    std::vector<double> times = keyTimes;
    if (calculationMode == CalculationMode::Discrete) times.resize(values.size(), 1.0);
    // Key times that do not match the values are replaced by even ones: five values fall at 0,
    // 0.25, 0.5, 0.75 and 1. The divisor is at least 1 because a single value has already
    // returned.
    if (times.size() != values.size()) {
        times.clear();
        for (size_t i = 0; i < values.size(); ++i) times.push_back(double(i) / double(values.size() - 1));
    }
    if (calculationMode == CalculationMode::Discrete) {
        // Each value holds from its key time to the next; a key time list one longer than the
        // values closes the last span at its end.
        std::vector<double> starts = keyTimes;
        // Here each value needs a span of its own, so the division is by the count: four values
        // start at 0, 0.25, 0.5 and 0.75.
        if (starts.size() < values.size()) {
            starts.clear();
            for (size_t i = 0; i < values.size(); ++i) starts.push_back(double(i) / double(values.size()));
        }
        size_t at = 0;
        for (size_t i = 0; i < values.size(); ++i)
            if (u >= starts[i]) at = i;
        return values[at];
    }
    if (u <= times.front()) return values.front();
    for (size_t i = 1; i < times.size(); ++i) {
        if (u <= times[i]) {
            double span = times[i] - times[i - 1];
            double f = span > 0 ? (u - times[i - 1]) / span : 1;
            return lerp(values[i - 1], values[i], f);
        }
    }
    return values.back();
}

}  // namespace kestros::ui
