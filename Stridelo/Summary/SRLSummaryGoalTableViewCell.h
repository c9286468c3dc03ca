#pragma once

// The summary's goal row: the workout's goal description and, when wanted, a line saying how much
// of the goal was completed, then the divider line. Its row height comes from the same constants
// as its layout, so the list can size the row before the cell exists. Main thread only.

#include <memory>
#include <string>

#include "kestros/fitness/MetricColors.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/TableView.h"

namespace stridelo {

class SRLSummaryGoalTableViewCell : public kestros::ui::TableViewCell {
public:
    // initWithStyle:reuseIdentifier:colors: (the colours give the goal text its colour only).
    static std::shared_ptr<SRLSummaryGoalTableViewCell> create(std::string reuseIdentifier,
                                                               const kestros::fitness::MetricColorsPtr& colors);

    // The goal text and, with the flag, the "SUMMARY_PERCENT_COMPLETE" line of the factor.
    void setWorkoutDescription(const std::string& description, double completionFactor, bool showCompletionString);
    void _setGoalString(const std::string& text);

    static double rowHeightWithWorkoutDescription(const std::string& description, const kestros::ui::Rect& bounds,
                                                  double completionFactor, bool showsCompletionFactor);
    // The completion line's text for a factor.
    static std::string completionText(double completionFactor);

    const std::shared_ptr<kestros::ui::Label>& goalLabel() const { return goalLabel_; }
    const std::shared_ptr<kestros::ui::Label>& percentageLabel() const { return percentageLabel_; }
    const kestros::ui::ViewPtr& lineView() const { return lineView_; }
    bool showCompletionString() const { return showCompletionString_; }

    void layoutSubviews() override;
    std::string className() const override { return "SRLSummaryGoalTableViewCell"; }

    explicit SRLSummaryGoalTableViewCell(std::string reuseIdentifier);

private:
    std::shared_ptr<kestros::ui::Label> goalLabel_;
    std::shared_ptr<kestros::ui::Label> percentageLabel_;
    kestros::ui::ViewPtr lineView_;
    bool showCompletionString_ = false;
};

}  // namespace stridelo
