/*
 * Builds the colour sets used to draw workout figures and picks one for a metric or a goal type.
 * Each set is derived by makeSet from three colours, made on the first call of its accessor and
 * then shared as an immutable object. Function-local statics make that first call thread-safe, and
 * callers of the same accessor receive the same pointer.
 */
#include "kestros/fitness/MetricColors.h"

namespace kestros::fitness {

namespace {

using ui::Color;

// Linear blend: t of 0 gives a and 1 gives b. Alpha is taken from a alone, so the order of the
// arguments matters.
Color mix(Color a, Color b, double t) {
    return {a.red + (b.red - a.red) * t, a.green + (b.green - a.green) * t, a.blue + (b.blue - a.blue) * t, a.alpha};
}

// One set from the metric's base colour and its gradient ends.
std::shared_ptr<const MetricColors> makeSet(Color base, Color light, Color dark) {
    auto set = std::make_shared<MetricColors>();
    set->nonGradientTextColor = base;
    set->buttonTextColor = Color::black();
    set->buttonDisabledTextColor = Color::white(0, 0.4);
    set->gradientLightColor = light;
    set->gradientDarkColor = dark;
    // Three tenths of the way from black to the base: a base red of 0.64 becomes 0.192.
    set->adjustmentButtonBackgroundColor = mix(Color::black(), base, 0.3);
    // A third of the way from the base to white: a red of 0.64 becomes 0.64 + 0.36 / 3 = 0.76. A
    // white base stays white.
    set->lightenedNonGradientColor = mix(base, Color::whiteColor(), 1.0 / 3);
    set->valueDisplayColor = base;
    return set;
}

}  // namespace

std::shared_ptr<const MetricColors> MetricColors::keyMetricColors() {
    static auto set = makeSet(Color::rgb(0.64, 0.98, 0.18), Color::rgb(0.78, 1.0, 0.35), Color::rgb(0.42, 0.80, 0.05));
    return set;
}

std::shared_ptr<const MetricColors> MetricColors::distanceColors() {
    static auto set = makeSet(Color::rgb(0.35, 0.84, 1.0), Color::rgb(0.55, 0.92, 1.0), Color::rgb(0.12, 0.60, 0.93));
    return set;
}

std::shared_ptr<const MetricColors> MetricColors::elapsedTimeColors() {
    static auto set = makeSet(Color::rgb(1.0, 0.90, 0.0), Color::rgb(1.0, 0.95, 0.35), Color::rgb(0.98, 0.72, 0.0));
    return set;
}

std::shared_ptr<const MetricColors> MetricColors::energyColors() {
    static auto set = makeSet(Color::rgb(0.98, 0.07, 0.31), Color::rgb(1.0, 0.35, 0.50), Color::rgb(0.80, 0.0, 0.22));
    return set;
}

std::shared_ptr<const MetricColors> MetricColors::paceColors() {
    static auto set = makeSet(Color::rgb(0.26, 0.93, 0.75), Color::rgb(0.50, 1.0, 0.85), Color::rgb(0.05, 0.72, 0.56));
    return set;
}

std::shared_ptr<const MetricColors> MetricColors::heartRateColors() {
    static auto set = makeSet(Color::rgb(1.0, 0.23, 0.19), Color::rgb(1.0, 0.45, 0.40), Color::rgb(0.82, 0.10, 0.08));
    return set;
}

std::shared_ptr<const MetricColors> MetricColors::clockColors() {
    static auto set = makeSet(Color::whiteColor(), Color::whiteColor(), Color::white(0.75));
    return set;
}

std::shared_ptr<const MetricColors> MetricColors::noMetricColors() {
    static auto set = makeSet(Color::white(0.56), Color::white(0.70), Color::white(0.40));
    return set;
}

// keyMetricColors is not reachable from here or from colorsForGoalType; callers ask for it by
// name.
std::shared_ptr<const MetricColors> MetricColors::colorsForMetric(WorkoutMetric metric) {
    switch (metric) {
    case WorkoutMetric::Distance:
        return distanceColors();
    case WorkoutMetric::ActiveEnergy:
    case WorkoutMetric::TotalEnergy:
        return energyColors();
    case WorkoutMetric::ElapsedTime:
        return elapsedTimeColors();
    case WorkoutMetric::CurrentPace:
    case WorkoutMetric::AveragePace:
        return paceColors();
    case WorkoutMetric::HeartRate:
        return heartRateColors();
    case WorkoutMetric::Clock:
        return clockColors();
    // None leaves the switch and shares the neutral set with values outside the enumeration. There
    // is no default label, so a compiler can warn when a new metric is not handled.
    case WorkoutMetric::None:
        break;
    }
    return noMetricColors();
}

// Takes the raw number rather than the enumeration, so an unknown goal type is valid input and
// gets the neutral set.
std::shared_ptr<const MetricColors> MetricColors::colorsForGoalType(uint32_t goalType) {
    switch (goalType) {
    case uint32_t(GoalType::Distance):
        return distanceColors();
    case uint32_t(GoalType::Time):
        return elapsedTimeColors();
    case uint32_t(GoalType::Energy):
        return energyColors();
    default:
        return noMetricColors();
    }
}

// Same grey as the base colour of noMetricColors; change both together if they are to match.
ui::Color systemGrayColor() { return Color::white(0.56); }

}  // namespace kestros::fitness
