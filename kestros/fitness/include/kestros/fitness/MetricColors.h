#pragma once

// The colour set of one workout metric: every view of that metric (its page, goal set-up page,
// summary row, buttons) takes its colours from it. A set is shared by the views that use it; a
// caller that wants one colour changed copies the set first (copy()).

#include <memory>

#include "kestros/fitness/FitnessTypes.h"
#include "kestros/ui/Color.h"

namespace kestros::fitness {

struct MetricColors {
    // Text that is drawn flat, not through a gradient (names, units).
    ui::Color nonGradientTextColor;
    ui::Color buttonTextColor;
    ui::Color buttonDisabledTextColor;
    // The two ends of the metric's vertical gradient, top (light) and bottom (dark).
    ui::Color gradientLightColor;
    ui::Color gradientDarkColor;
    ui::Color adjustmentButtonBackgroundColor;
    // The non-gradient colour mixed a third of the way towards white.
    ui::Color lightenedNonGradientColor;
    // Numbers of the metric on the in-session pages.
    ui::Color valueDisplayColor;

    std::shared_ptr<MetricColors> copy() const { return std::make_shared<MetricColors>(*this); }
    bool operator==(const MetricColors&) const = default;

    // One shared set per metric (the same object on every call).
    static std::shared_ptr<const MetricColors> keyMetricColors();
    static std::shared_ptr<const MetricColors> distanceColors();
    static std::shared_ptr<const MetricColors> elapsedTimeColors();
    static std::shared_ptr<const MetricColors> energyColors();
    static std::shared_ptr<const MetricColors> paceColors();
    static std::shared_ptr<const MetricColors> heartRateColors();
    static std::shared_ptr<const MetricColors> clockColors();
    // The open goal and views of no metric: greys.
    static std::shared_ptr<const MetricColors> noMetricColors();
    // By metric: distance, both energies, elapsed time, both paces, heart rate, clock; None and
    // unknown numbers give noMetricColors.
    static std::shared_ptr<const MetricColors> colorsForMetric(WorkoutMetric metric);
    // By goal type: distance, elapsed time, energy; open and unknown give noMetricColors.
    static std::shared_ptr<const MetricColors> colorsForGoalType(uint32_t goalType);
};
using MetricColorsPtr = std::shared_ptr<const MetricColors>;

// The framework's neutral grey (secondary texts, disabled controls).
ui::Color systemGrayColor();

}  // namespace kestros::fitness
