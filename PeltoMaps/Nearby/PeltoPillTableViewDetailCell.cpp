/*
 * Builds a list row from two labels and keeps their fonts in step with the content-size
 * notification. create() makes the cell, has build() add the labels and install the constraints
 * once, then subscribes to the notification. Each notification leads to textSizeChanged(), which
 * swaps the fonts and leaves the constraints alone. The observer token ties the subscription to
 * the cell, and the destructor gives it back.
 */
#include "PeltoMaps/Nearby/PeltoPillTableViewDetailCell.h"

#include "PeltoMaps/Lists/PeltoSearchResultsViewController.h"

namespace peltomaps {

using kestros::ui::LayoutAttribute;
using kestros::ui::LayoutRelation;

std::shared_ptr<PeltoPillTableViewDetailCell> PeltoPillTableViewDetailCell::create(std::string reuseIdentifier) {
    auto cell = kestros::ui::makeView<PeltoPillTableViewDetailCell>(std::move(reuseIdentifier));
    cell->build();
    // The observer gets only a weak pointer and its lambda captures nothing, so the subscription
    // does not keep the cell alive.
    std::weak_ptr<PeltoPillTableViewDetailCell> weak = cell;
    cell->textSizeToken_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<PeltoPillTableViewDetailCell>(
        weak, kPeltoContentSizeCategoryDidChangeNotification, nullptr,
        [](PeltoPillTableViewDetailCell& c, const kestros::notify::Notification&) { c.textSizeChanged(); });
    return cell;
}

PeltoPillTableViewDetailCell::~PeltoPillTableViewDetailCell() {
    // The constructor is public, so a cell made without create() has no subscription, and its
    // token is not valid.
    if (textSizeToken_.valid()) kestros::notify::NotificationCenter::defaultCenter().removeObserver(textSizeToken_);
}

void PeltoPillTableViewDetailCell::build() {
    titleFont_ = PeltoTheme::preferredFontForTextStyle(kPeltoTextStyleHeadline);
    detailFont_ = PeltoTheme::preferredFontForTextStyle(kPeltoTextStyleFootnote);

    titleLabel_ = kestros::ui::Label::create();
    titleLabel_->setTextColor(kestros::ui::Color::whiteColor());
    titleLabel_->setBackgroundColor(kestros::ui::Color::clear());
    titleLabel_->setNumberOfLines(1);
    titleLabel_->setFont(titleFont_.font);
    detailLabel_ = kestros::ui::Label::create();
    detailLabel_->setTextColor(PeltoTheme::peltoLightTextColor());
    detailLabel_->setBackgroundColor(kestros::ui::Color::clear());
    detailLabel_->setNumberOfLines(3);
    detailLabel_->setFont(detailFont_.font);
    addSubview(titleLabel_);
    addSubview(detailLabel_);
    kestros::ui::setTranslatesAutoresizingMaskIntoConstraints(titleLabel_, false);
    kestros::ui::setTranslatesAutoresizingMaskIntoConstraints(detailLabel_, false);

    // The cell is its own content view.
    const auto content = shared();
    MapsAutoLayoutContext layout;
    layout.addViewsFromDictionary({{"_titleLabel", titleLabel_}, {"_detailLabel", detailLabel_}});
    layout.addMetricsFromDictionary({{"margin", 8}});
    // At 999 the minimum gives way to a required constraint (1000) instead of conflicting with it.
    auto minimumHeight =
        layout.addConstantConstraintWithItem(content, LayoutAttribute::Height, LayoutRelation::GreaterThanOrEqual, 37.5);
    minimumHeight->setPriority(999);
    layout.addVisualFormat("H:|-(margin@REQ)-[_titleLabel]-(margin@REQ)-|");
    // The detail has no right margin of its own: it takes the title's width. In a row 200 wide
    // both labels start at 8 and are 184 wide.
    layout.addVisualFormat("H:|-(margin@REQ)-[_detailLabel(==_titleLabel@REQ)]");
    layout.addVisualFormat("V:[_detailLabel]-(2@REQ)-|");
    // The title's first baseline 16.5 below the top, the detail's first baseline 16.5 below the
    // title's last one.
    layout.addConstraintWithItem(titleLabel_, LayoutAttribute::FirstBaseline, LayoutRelation::Equal, content,
                                 LayoutAttribute::Top, 1, 16.5);
    // With a one-line title its first and last baselines coincide, so the detail's first baseline
    // lies 16.5 + 16.5 = 33 below the top.
    layout.addConstraintWithItem(detailLabel_, LayoutAttribute::FirstBaseline, LayoutRelation::Equal, titleLabel_,
                                 LayoutAttribute::LastBaseline, 1, 16.5);
    layout.addConstraintsToView(content, nullptr);
}

// The constraints hang on baselines, so new fonts need only another layout pass, not new
// constraints.
void PeltoPillTableViewDetailCell::textSizeChanged() {
    titleFont_ = PeltoTheme::preferredFontForTextStyle(kPeltoTextStyleHeadline);
    detailFont_ = PeltoTheme::preferredFontForTextStyle(kPeltoTextStyleFootnote);
    titleLabel_->setFont(titleFont_.font);
    detailLabel_->setFont(detailFont_.font);
    setNeedsLayout();
}

}  // namespace peltomaps
