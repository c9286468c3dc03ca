#pragma once

// The taller first row of the activity list, which repeats the last workout: the name, a
// key-metric line and the workout's date, both secondary lines fitted to the row's width. Main
// thread only.

#include <memory>
#include <optional>
#include <string>

#include "Stridelo/Setup/SRLActivityListCollectionViewCell.h"

namespace stridelo {

class SRLActivityLastWorkoutCollectionViewCell : public SRLActivityListCollectionViewCell {
public:
    // Baseline of the name below the row's top in the last-workout row: 23.5 or 20.5.
    static double lastWorkoutRowNameBaseline();
    // Baseline-to-baseline step of the secondary lines before the line-spacing factor: 16 or 14.
    static double secondaryLineStep();
    // The line factor when the language needs extended line spacing.
    static constexpr double kExtendedLineSpacingFactor = 1.3;

    // Stores the date and asks for layout, only when it differs from the stored one.
    void setWorkoutDate(std::optional<double> date);
    const std::optional<double>& workoutDate() const { return workoutDate_; }
    // Frame width less the labels' margin.
    double maxLastKeyMetricValueLabelWidth() const;
    // A new text replaces the key-metric line (plain), keeps the range of the metric value inside
    // it and asks for layout; an equal text changes nothing, the range included.
    void setLastKeyMetricValueLabelText(const std::string& text, SRLTextRange centeredColonRange);
    const std::shared_ptr<kestros::ui::Label>& lastKeyMetricValueLabel() const { return lastKeyMetricValueLabel_; }
    const std::shared_ptr<kestros::ui::Label>& workoutDateLabel() const { return workoutDateLabel_; }
    void setWorkoutDateLabel(std::shared_ptr<kestros::ui::Label> label);
    SRLTextRange lastMetricCenteredColonRange() const { return lastMetricCenteredColonRange_; }

    void layoutSubviews() override;
    std::string className() const override { return "SRLActivityLastWorkoutCollectionViewCell"; }

    // The medium-weight face without centred colons at 13 or 12 points.
    static kestros::ui::Font _secondaryLabelsFont();
    // Places label's first baseline yOffset below reference's.
    void _positionBaselineOfLabel(kestros::ui::Label& label, double yOffset, const kestros::ui::Label& reference) const;
    void _resizeSecondaryLabelsIfNeeded();

    explicit SRLActivityLastWorkoutCollectionViewCell(std::string reuseIdentifier);

protected:
    void setUpSubviews() override;

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    SRLTextRange lastMetricCenteredColonRange_;
    std::shared_ptr<kestros::ui::Label> lastKeyMetricValueLabel_;
    std::shared_ptr<kestros::ui::Label> workoutDateLabel_;
    std::optional<double> workoutDate_;
};

}  // namespace stridelo
