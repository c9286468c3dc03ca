/*
 * Builds a row of three stacked lines at the left: the name the base class owns, then a key metric
 * and a date in a smaller, half-transparent font. The setters store a value and ask for layout;
 * the measuring happens in layoutSubviews. There the base class lays out first, the name moves to
 * this row's baseline, and each later line is placed from the frame of the line above, so the
 * order matters. A last step looks for one font and kerning with which both lower lines fit the
 * row.
 */
#include "Stridelo/Setup/SRLActivityLastWorkoutCollectionViewCell.h"

#include "Stridelo/Setup/SRLActivityListTextSupport.h"
#include "kestros/fitness/Fonts.h"
#include "kestros/fitness/TextFitting.h"
#include "kestros/ui/Screen.h"

namespace stridelo {

using kestros::ui::AttributedString;
using kestros::ui::Label;

namespace {

bool isLargerDevice() { return kestros::ui::Screen::main().variant() == kestros::ui::DeviceVariant::Regular; }

// Attributed text wins when there is one. Its attributes are left out, so a line that has been
// fitted still compares equal to the same plain text.
std::string labelString(const Label& label) {
    return label.attributedText() ? label.attributedText()->string() : label.text();
}

}  // namespace

SRLActivityLastWorkoutCollectionViewCell::SRLActivityLastWorkoutCollectionViewCell(std::string reuseIdentifier)
    : SRLActivityListCollectionViewCell(std::move(reuseIdentifier)) {}

double SRLActivityLastWorkoutCollectionViewCell::lastWorkoutRowNameBaseline() { return isLargerDevice() ? 23.5 : 20.5; }

double SRLActivityLastWorkoutCollectionViewCell::secondaryLineStep() { return isLargerDevice() ? 16 : 14; }

kestros::ui::Font SRLActivityLastWorkoutCollectionViewCell::_secondaryLabelsFont() {
    return kestros::fitness::mediumFont(isLargerDevice() ? 13 : 12).withCenteredColons(false);
}

void SRLActivityLastWorkoutCollectionViewCell::setUpSubviews() {
    SRLActivityListCollectionViewCell::setUpSubviews();
    for (auto* slot : {&lastKeyMetricValueLabel_, &workoutDateLabel_}) {
        *slot = Label::create();
        (*slot)->setTextColor(kestros::ui::Color::black());
        (*slot)->setFont(_secondaryLabelsFont());
        (*slot)->setAlpha(0.5);
        addSubview(*slot);
    }
}

void SRLActivityLastWorkoutCollectionViewCell::setWorkoutDate(std::optional<double> date) {
    if (date == workoutDate_) return;
    workoutDate_ = date;
    setNeedsLayout();
}

double SRLActivityLastWorkoutCollectionViewCell::maxLastKeyMetricValueLabelWidth() const {
    return frame().width() - activityNameLabelTotalMargin();
}

void SRLActivityLastWorkoutCollectionViewCell::setLastKeyMetricValueLabelText(const std::string& text,
                                                                              SRLTextRange centeredColonRange) {
    // Before setUpSubviews has made the label, a text passed here is dropped and not kept for
    // later.
    if (!lastKeyMetricValueLabel_ || text == labelString(*lastKeyMetricValueLabel_)) return;
    lastKeyMetricValueLabel_->setAttributedText(AttributedString(text));
    // The range indexes into this very text, so the two change together;
    // _resizeSecondaryLabelsIfNeeded reads it at the next layout.
    lastMetricCenteredColonRange_ = centeredColonRange;
    setNeedsLayout();
}

void SRLActivityLastWorkoutCollectionViewCell::setWorkoutDateLabel(std::shared_ptr<Label> label) {
    if (label == workoutDateLabel_) return;
    if (workoutDateLabel_) workoutDateLabel_->removeFromSuperview();
    workoutDateLabel_ = std::move(label);
    if (workoutDateLabel_) addSubview(workoutDateLabel_);
    setNeedsLayout();
}

void SRLActivityLastWorkoutCollectionViewCell::_positionBaselineOfLabel(Label& label, double yOffset,
                                                                        const Label& reference) const {
    label.sizeToFit();
    // With the reference at y 10 and its baseline 15 down, an offset of 16 and a label baseline of
    // 11 give y = 10 + 15 + 16 - 11 = 30. The label's baseline then lies at 41, which is 16 below
    // 25. Sizing comes first because placeLabelAtLeft keeps the label's height.
    const double y = reference.frame().minY() + reference.firstBaseline() + yOffset - label.firstBaseline();
    placeLabelAtLeft(label, y);
}

void SRLActivityLastWorkoutCollectionViewCell::layoutSubviews() {
    SRLActivityListCollectionViewCell::layoutSubviews();
    const auto& name = activityNameLabel();
    if (!name || !lastKeyMetricValueLabel_ || !workoutDateLabel_) return;

    // The name keeps its x, width and height; its first baseline moves to the row's own.
    auto frame = name->frame();
    frame.origin.y = lastWorkoutRowNameBaseline() - name->firstBaseline();
    name->setFrame(frame);

    const double factor = kestros::fitness::languageNeedsExtendedLineSpacing() ? kExtendedLineSpacingFactor : 1.0;
    // On the larger variant this is 16, or 1.3 x 16 = 20.8 with extended spacing.
    const double step = factor * secondaryLineStep();
    _positionBaselineOfLabel(*lastKeyMetricValueLabel_, step, *name);

    const double width = bounds().width() - activityNameLabelTotalMargin();
    const std::string date = workoutDate_ ? kestros::fitness::longestFittingDateString(*workoutDate_, _secondaryLabelsFont(), width) : "";
    // The text goes in before the label is placed, because placing sizes the label to its text.
    workoutDateLabel_->setAttributedText(AttributedString(date));
    _positionBaselineOfLabel(*workoutDateLabel_, step, *lastKeyMetricValueLabel_);

    _resizeSecondaryLabelsIfNeeded();
}

void SRLActivityLastWorkoutCollectionViewCell::_resizeSecondaryLabelsIfNeeded() {
    if (!lastKeyMetricValueLabel_ || !workoutDateLabel_) return;
    const std::string date = labelString(*workoutDateLabel_);
    const std::string metric = labelString(*lastKeyMetricValueLabel_);
    const auto fitted = kestros::fitness::singleLineFittingAttributes({date, metric}, _secondaryLabelsFont(),
                                                       bounds().width() - activityNameLabelTotalMargin());
    if (!fitted) return;
    kestros::ui::TextAttributes attributes;
    attributes.font = fitted->font;
    attributes.kern = fitted->kerning;
    workoutDateLabel_->setAttributedText(AttributedString(date, attributes));
    kestros::ui::TextAttributes colons;
    // Built from the fitted font and not the row's standard one, so the metric's range follows the
    // size chosen for the line.
    colons.font = kestros::fitness::fontWithCenteredColons(fitted->font);
    lastKeyMetricValueLabel_->setAttributedText(
        SRLAttributedStringWithRange(metric, attributes, lastMetricCenteredColonRange_, colons));
}

}  // namespace stridelo
