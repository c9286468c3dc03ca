#pragma once

// The summary's top row: one large ring filled to the fraction of the goal reached, in the goal
// metric's gradient, animated once by the summary. Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "kestros/fitness/MetricColors.h"
#include "kestros/fitness/RingsViewController.h"
#include "kestros/ui/TableView.h"

namespace stridelo {

class SRLSummaryCompletionRingTableViewCell : public kestros::ui::TableViewCell {
public:
    // initWithStyle:reuseIdentifier:colors:
    static std::shared_ptr<SRLSummaryCompletionRingTableViewCell> create(std::string reuseIdentifier,
                                                                         kestros::fitness::MetricColorsPtr colors);

    const std::shared_ptr<kestros::fitness::RingsViewController>& ringsVC() const { return ringsVC_; }
    const std::shared_ptr<kestros::fitness::RingGroup>& ringGroup() const { return ringGroup_; }
    // Ring 0 to the fraction; completion runs once the ring shows it (after the animation).
    void setPercentageFull(float fraction, bool animated, std::function<void()> completion);

    // Top margin + diameter + bottom margin: 100.5 / 116.0.
    static double rowHeight();
    static double ringDiameter();

    void layoutSubviews() override;
    std::string className() const override { return "SRLSummaryCompletionRingTableViewCell"; }

    explicit SRLSummaryCompletionRingTableViewCell(std::string reuseIdentifier);

private:
    void _setupUIWithColors(const kestros::fitness::MetricColorsPtr& colors);

    std::shared_ptr<kestros::fitness::RingGroup> ringGroup_;
    std::shared_ptr<kestros::fitness::RingsViewController> ringsVC_;
};

}  // namespace stridelo
