/*
 * Provides the basic list row: one name label over a white rounded background, with a placement
 * helper that the last-workout row reuses. setUpSubviewsOnce builds the views through the virtual
 * setUpSubviews, so a subclass can add its own after calling the base. Layout sizes the label,
 * picks its y from the font size in use and then sets its frame; before setup there is no label
 * and it stops early.
 */
#include "Stridelo/Setup/SRLActivityListCollectionViewCell.h"

#include <cfloat>
#include <cmath>

#include "kestros/fitness/Fonts.h"
#include "kestros/ui/Screen.h"

namespace stridelo {

using kestros::ui::Label;

namespace {

bool isLargerDevice() { return kestros::ui::Screen::main().variant() == kestros::ui::DeviceVariant::Regular; }

// The font a label draws its text in: the first run's when the text is attributed.
kestros::ui::Font effectiveFont(const Label& label) {
    // Only the first run is consulted; when it has no font, the label's own is used.
    if (const auto& a = label.attributedText(); a && !a->runs().empty() && a->runs().front().attributes.font)
        return *a->runs().front().attributes.font;
    return label.font();
}

double fittedHeight(const Label& label) { return label.sizeThatFits({0, 0}).height; }

}  // namespace

// List row.

SRLActivityListCollectionViewCell::SRLActivityListCollectionViewCell(std::string reuseIdentifier)
    : CollectionViewCell(std::move(reuseIdentifier)) {}

double SRLActivityListCollectionViewCell::activityNameLabelTotalMargin() { return isLargerDevice() ? 19.5 : 17.5; }

kestros::ui::Font SRLActivityListCollectionViewCell::activityNameLabelFont() {
    return kestros::fitness::mediumFont(isLargerDevice() ? 19 : 18);
}

double SRLActivityListCollectionViewCell::listRowNameBaseline() { return isLargerDevice() ? 27.5 : 23.5; }

void SRLActivityListCollectionViewCell::setUpSubviewsOnce() {
    if (setUp_) return;
    // Set before the call, so a nested call returns at once instead of building a second set of
    // views.
    setUp_ = true;
    setUpSubviews();
}

void SRLActivityListCollectionViewCell::setUpSubviews() {
    activityNameLabel_ = Label::create();
    activityNameLabel_->setTextColor(kestros::ui::Color::black());
    activityNameLabel_->setFont(activityNameLabelFont());
    addSubview(activityNameLabel_);

    backgroundImageView_ = kestros::ui::ImageView::create();
    backgroundImageView_->setFrame(frame());
    backgroundImageView_->setBackgroundColor(kestros::ui::Color::whiteColor());
    backgroundImageView_->setCornerRadius(kBackgroundCornerRadius);
    backgroundImageView_->setClipsToBounds(true);
    backgroundImageView_->setAutoresizingMask(kestros::ui::kFlexibleHeight);
    setBackgroundView(backgroundImageView_);
    setBackgroundColor(kestros::ui::Color::black());
    // The row is drawn once into a bitmap and moved as one piece while the list scrolls.
    layer()->setShouldRasterize(true);
    layer()->setRasterizationScale(kestros::fitness::screenScale());
}

double SRLActivityListCollectionViewCell::_activityNameLabelY() const {
    const Label& label = *activityNameLabel_;
    const float labelSize = float(effectiveFont(label).size);
    const float classSize = float(activityNameLabelFont().size);
    // A name in the class font sits on the row's baseline: at 19 points y is 27.5 less the label's
    // own first baseline. Otherwise a height of 20 in a row of 50 gives (50 - 20) x 0.5 = 15.
    if (std::fabs(labelSize - classSize) < float(DBL_EPSILON)) return listRowNameBaseline() - label.firstBaseline();
    // A fitted, smaller name is centred in the row instead.
    return (bounds().height() - fittedHeight(label)) * 0.5;
}

void SRLActivityListCollectionViewCell::placeLabelAtLeft(Label& label, double y) const {
    // Width comes from the row but height from the label, so the label has to be sized before this
    // call. On the larger variant a row 200 wide gives 200 - 19.5 = 180.5.
    label.setFrame({kLabelLeftInset, y, bounds().width() - activityNameLabelTotalMargin(), label.bounds().height()});
}

void SRLActivityListCollectionViewCell::layoutSubviews() {
    CollectionViewCell::layoutSubviews();
    ++layoutCount_;
    if (!activityNameLabel_) return;
    activityNameLabel_->sizeToFit();
    placeLabelAtLeft(*activityNameLabel_, _activityNameLabelY());
}

}  // namespace stridelo
