/*
 * Shows a single progress ring, centred across the row. create builds the ring group and its view
 * controller, setPercentageFull passes progress to the group, and layoutSubviews sets the frame
 * and the diameter. The row height and the layout share ringDiameter(), so the row grows with the
 * ring.
 */
#include "Stridelo/Summary/SRLSummaryCompletionRingTableViewCell.h"

#include "Stridelo/Summary/SRLSummaryLayout.h"
#include "kestros/ui/PixelGeometry.h"
#include "kestros/ui/Screen.h"

namespace stridelo {

SRLSummaryCompletionRingTableViewCell::SRLSummaryCompletionRingTableViewCell(std::string reuseIdentifier)
    : TableViewCell(std::move(reuseIdentifier)) {}

std::shared_ptr<SRLSummaryCompletionRingTableViewCell> SRLSummaryCompletionRingTableViewCell::create(
    std::string reuseIdentifier, kestros::fitness::MetricColorsPtr colors) {
    auto cell = kestros::ui::makeView<SRLSummaryCompletionRingTableViewCell>(std::move(reuseIdentifier));
    // _setupUIWithColors reads the colours without a check, so null is replaced here.
    cell->_setupUIWithColors(colors ? colors : kestros::fitness::MetricColors::noMetricColors());
    return cell;
}

double SRLSummaryCompletionRingTableViewCell::ringDiameter() { return summary::pick(85.0, 97.0); }

double SRLSummaryCompletionRingTableViewCell::rowHeight() {
    return summary::pick(7.0, 9.5) + ringDiameter() + summary::pick(8.5, 9.5);
}

void SRLSummaryCompletionRingTableViewCell::_setupUIWithColors(const kestros::fitness::MetricColorsPtr& colors) {
    // The group has one ring, which is why index 0 is used for its colours and its percentage.
    ringGroup_ = kestros::fitness::RingGroup::create(1);
    ringGroup_->setRingThickness(summary::pick(12.0, 14.0));
    ringGroup_->setTopColor(colors->gradientDarkColor, 0);
    ringGroup_->setBottomColor(colors->gradientLightColor, 0);
    ringsVC_ = kestros::fitness::RingsViewController::create({ringGroup_}, 1);
    addSubview(ringsVC_->view());
}

void SRLSummaryCompletionRingTableViewCell::setPercentageFull(float fraction, bool animated,
                                                              std::function<void()> completion) {
    ringGroup_->setPercentage(double(fraction), 0, animated, [completion = std::move(completion)](bool) {
        // The wrapper drops the group's bool argument. The test is needed because calling an empty
        // std::function throws.
        if (completion) completion();
    });
}

void SRLSummaryCompletionRingTableViewCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const double d = ringDiameter();
    // The square is one point larger than the ring, half a point on each side. A ring in its
    // middle starts at 6.5 + 0.5 = 7, the top margin in rowHeight(); on the larger display at 9 +
    // 0.5 = 9.5.
    const double side = d + 1.0;
    const kestros::ui::Rect square{0, summary::pick(6.5, 9.0), side, side};
    ringsVC_->view()->setFrame(
        kestros::ui::rectCenteredXInRect(square, bounds(), kestros::ui::Screen::main().scale()));
    ringGroup_->setRingDiameter(d);
}

}  // namespace stridelo
