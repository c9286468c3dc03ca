/*
 * Builds the summary's button rows and computes their geometry from one margin table. The static
 * row height and the instance layout both read that table, so a row's height can be known before
 * its cell exists and still fit the button placed in it later.
 */
#include "Stridelo/Summary/SRLSummaryButtonTableViewCell.h"

#include "Stridelo/Summary/SRLSummaryLayout.h"
#include "kestros/fitness/Fonts.h"

namespace stridelo {

namespace {

struct Margins {
    double top, bottom;
};

// Kinds without a layout of their own (never used) get no margins.
Margins marginsForType(int64_t type) {
    switch (type) {
    case kSRLSummaryButtonCellTypeSave: return {summary::pick(8, 9.5), 0};
    case kSRLSummaryButtonCellTypeDiscard: return {summary::pick(4, 4.5), summary::pick(25.5, 29.5)};
    case kSRLSummaryButtonCellTypeDone: return {summary::pick(8, 9.5), summary::pick(4, 4.5)};
    default: return {0, 0};
    }
}

}  // namespace

SRLSummaryButtonTableViewCell::SRLSummaryButtonTableViewCell(std::string reuseIdentifier)
    : TableViewCell(std::move(reuseIdentifier)) {}

// The kind is stored before the button is added, because layout takes its margins from it; the
// caller still has to supply the action.
std::shared_ptr<SRLSummaryButtonTableViewCell> SRLSummaryButtonTableViewCell::create(std::string reuseIdentifier,
                                                                                     const std::string& title,
                                                                                     int64_t buttonCellType) {
    auto cell = kestros::ui::makeView<SRLSummaryButtonTableViewCell>(std::move(reuseIdentifier));
    cell->buttonCellType_ = buttonCellType;
    auto button = kestros::ui::ButtonView::create({}, title);
    button->setTitle(title);
    button->setTitleColor(kestros::ui::Color::black());
    button->setFont(kestros::fitness::mediumFont(summary::pick(18, 19)));
    // The title sits slightly high.
    button->setContentEdgeInsets({summary::pick(-3, -1), 0, 0, 0});
    button->setCornerRadius(5);
    button->setClipsToBounds(true);
    cell->addSubview(button);
    // Moved only after addSubview, since the local pointer is empty from here on.
    cell->button_ = std::move(button);
    return cell;
}

double SRLSummaryButtonTableViewCell::buttonHeight() { return summary::pick(37.5, 43); }

// With the first value of each pair, a discard row is 4 + 37.5 + 25.5 = 67 high.
double SRLSummaryButtonTableViewCell::rowHeightForButtonCellType(int64_t buttonCellType) {
    const Margins m = marginsForType(buttonCellType);
    return m.top + buttonHeight() + m.bottom;
}

void SRLSummaryButtonTableViewCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    // The button is null until create() assigns it, and setButton() accepts null too.
    if (!button_) return;
    const Margins m = marginsForType(buttonCellType_);
    // Leaves one point free on each side: a width of 200 gives a button 198 wide.
    button_->setFrame({1, m.top, bounds().width() - 2, buttonHeight()});
}

}  // namespace stridelo
