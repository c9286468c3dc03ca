/*
 * Shows one metric as a large value with a short description beside it and a long description at
 * the bottom edge, and animates between that form and a large long description. Layout measures
 * the value first, places the short description against it, and shrinks both fonts together when
 * the pair is too wide. setUp() has to run before anything else, since later methods use the long
 * description view without a null check. Text and layout requests that arrive during a transition
 * only set needsUpdateAfterAnimation_; they are carried out when the count of active animations
 * returns to zero.
 */
#include "Stridelo/InSession/SRLSessionInfoLabelView.h"

#include <unicode/uloc.h>

#include <cmath>

#include "kestros/fitness/Fonts.h"
#include "kestros/fitness/Formatting.h"
#include "kestros/ui/Screen.h"

namespace stridelo {

using kestros::ui::AffineTransform;
using kestros::ui::Color;
using kestros::ui::Font;
using kestros::ui::Rect;
using kestros::ui::Size;
using kestros::ui::Label;
using kestros::ui::Point;
using kestros::ui::View;
using kestros::ui::ViewPtr;
namespace fitness = kestros::fitness;

namespace {

bool isLargerDevice() { return kestros::ui::Screen::main().variant() == kestros::ui::DeviceVariant::Regular; }

// Measures without a label, so a target frame can be computed for a font that no label carries
// yet.
Size textSize(const std::string& text, const Font& font) {
    return kestros::ui::text::measure(kestros::ui::text::breakLines(text, font, 0, 1), font);
}

bool numberingSystemIsLatin() { return fitness::currentNumberingSystemName() == "latn"; }

// The smallest value font that shrinking to fit goes down to.
constexpr double kMinimumShrunkValueFontSize = 29;
// One step of shrinking. A 54 point value goes 48.6, 43.7, 39.4, 35.4, 31.9 and stops there,
// because the next step, 28.7, would fall below the minimum of 29.
constexpr double kShrinkFactor = 0.9;
// The duration of the entry transition when none is given, in single precision as it was kept.
constexpr double kDefaultTransitionDuration = double(0.3f);

}  // namespace

std::shared_ptr<SRLSessionInfoLabelView> SRLSessionInfoLabelView::create(const Rect& frame,
                                                                          fitness::MetricColorsPtr colors) {
    auto view = kestros::ui::makeView<SRLSessionInfoLabelView>(frame, std::move(colors));
    // Called here and not in the constructor because it is virtual: during construction a
    // subclass's override would not be reached.
    view->setUp();
    return view;
}

SRLSessionInfoLabelView::SRLSessionInfoLabelView(const Rect& frame, fitness::MetricColorsPtr colors)
    : View(frame), colors_(std::move(colors)) {
    // From here on colors_ is used without a null check, so a null argument is replaced at once.
    if (!colors_) colors_ = fitness::MetricColors::noMetricColors();
}

void SRLSessionInfoLabelView::setUp() {
    setClipsToBounds(true);
    visibleAlpha_ = 1.0f;
    const bool large = isLargerDevice();
    valueFont_ = fitness::displayFontForNumbersWithCenteredColons(large ? 54 : 47);
    minimizedValueFont_ = fitness::displayFontForNumbersWithCenteredColons(large ? 33 : 29);
    shortDescriptionFont_ = fitness::mediumDisplayFont(large ? 22 : 20);
    longDescriptionSmallFont_ = fitness::mediumTextFont(large ? 17 : 15);
    longDescriptionLargeFont_ = fitness::mediumTextFont(large ? 28.5 : 26);

    auto mainLabel = Label::create(Rect{});
    // descriptionSecondaryLabel() is virtual, so a subclass supplies its second label while this
    // base setUp() is still running.
    longDescriptionLabelView_ = SRLSessionInfoDescriptionLabelView::create(Rect{}, mainLabel, descriptionSecondaryLabel());
    mainLabel->setTextColor(colors_->nonGradientTextColor);
    longDescriptionLabelView_->setBackgroundColor(Color::clear());
    mainLabel->setBackgroundColor(Color::clear());
    addSubview(longDescriptionLabelView_);
}

// Text and descriptions.

void SRLSessionInfoLabelView::setText(const std::string& text) {
    text_ = text;
    // Tells an empty text from one that was never set: the value label starts as "0" only in the
    // second case.
    hasText_ = true;
    // The value's frame is being animated, so the label is left alone. text_ already holds the
    // newest text: if "120" and then "121" arrive during one transition, only "121" is written at
    // its end.
    if (isPerformingAnimation()) {
        needsUpdateAfterAnimation_ = true;
        return;
    }
    updateValueLabelText();
}

// Also the catch-up step after a transition, so the delegate hears once for several deferred
// texts, and also when only a layout was deferred. Without a value label the text waits in text_
// until the label is made.
void SRLSessionInfoLabelView::updateValueLabelText() {
    if (valueLabel_) valueLabel_->setText(text_);
    setNeedsLayout();
    if (auto d = delegate_.lock()) d->infoLabelViewDidUpdate(*this);
}

void SRLSessionInfoLabelView::setLongDescription(const std::string& text) {
    // Kept apart from the label because layoutLargeLongDescription() fits the large font to this
    // text, whichever label is visible. The secondary label's text is not changed here.
    longDescription_ = text;
    if (auto& main = longDescriptionLabelView_->mainLabel()) main->setText(text);
    setNeedsLayout();
}

void SRLSessionInfoLabelView::setShortDescription(const std::string& text) {
    shortDescription_ = text;
    if (shortDescriptionLabel_) shortDescriptionLabel_->setText(text);
    setNeedsLayout();
}

// Lazy labels.

ViewPtr SRLSessionInfoLabelView::valueLabelView() {
    if (!valueLabel_) {
        valueLabel_ = Label::create(Rect{});
        valueLabel_->setFont(minimized_ ? minimizedValueFont_ : valueFont_);
        valueLabel_->setText(hasText_ ? text_ : "0");
        valueLabel_->sizeToFit();
        valueLabel_->setTextColor(colors_->valueDisplayColor);
        valueLabel_->setBackgroundColor(Color::black());
        addSubview(valueLabel_);
        // Placed at the back so that its opaque black background cannot cover the long
        // description.
        sendSubviewToBack(valueLabel_);
        setNeedsLayout();
    }
    return valueLabel_;
}

ViewPtr SRLSessionInfoLabelView::shortDescriptionLabelView() {
    if (!shortDescriptionLabel_) {
        shortDescriptionLabel_ = Label::create(Rect{});
        shortDescriptionLabel_->setFont(shortDescriptionFont_);
        shortDescriptionLabel_->setTextColor(colors_->valueDisplayColor);
        shortDescriptionLabel_->setText(shortDescription_);
        shortDescriptionLabel_->sizeToFit();
        shortDescriptionLabel_->setBackgroundColor(Color::black());
        addSubview(shortDescriptionLabel_);
        sendSubviewToBack(shortDescriptionLabel_);
        setNeedsLayout();
    }
    return shortDescriptionLabel_;
}

// Geometry.

double SRLSessionInfoLabelView::pixelScale() const {
    const double s = kestros::ui::Screen::main().scale();
    // A scale of zero would make the pixel rounding below divide by zero.
    return s > 0 ? s : 1;
}

// At scale 2, 10.8 becomes 10.5 here and 11 in roundToPixel().
double SRLSessionInfoLabelView::floorToPixel(double v) const { return std::floor(v * pixelScale()) / pixelScale(); }

double SRLSessionInfoLabelView::roundToPixel(double v) const { return std::round(v * pixelScale()) / pixelScale(); }

// Grows the rectangle outwards to whole pixels, so rounding does not cut off text. At scale 2, x
// 1.2 with width 3.1 ends at 4.3 and becomes x 1 with width 3.5, ending at 4.5.
Rect SRLSessionInfoLabelView::integralRect(const Rect& r) const {
    const Rect s = r.standardized();
    const double scale = pixelScale();
    const double x0 = std::floor(s.minX() * scale) / scale, y0 = std::floor(s.minY() * scale) / scale;
    const double x1 = std::ceil(s.maxX() * scale) / scale, y1 = std::ceil(s.maxY() * scale) / scale;
    return {x0, y0, x1 - x0, y1 - y0};
}

double SRLSessionInfoLabelView::topForFont(const Font& font) const {
    const auto m = kestros::ui::text::metrics(font);
    // Takes off the empty space between the ascent and the top of the capitals, so that the
    // visible top of the text, not the label's box, sits at the inset. With an inset of 4, an
    // ascent of 50 and a cap height of 36 the result is -10; a negative top is normal.
    return topInsetForPointSize(font.size) - floorToPixel(m.ascent - m.capHeight);
}

bool SRLSessionInfoLabelView::isLayoutRightToLeft() const {
    // A forced direction wins over the locale, which is otherwise looked up on each call.
    if (forcedRightToLeft_) return *forcedRightToLeft_;
    return uloc_isRightToLeft(fitness::currentLocaleIdentifier().c_str()) != 0;
}

double SRLSessionInfoLabelView::leftOffsetForString(const std::string& text, const Font& font) {
    if (minimized_) return 0;
    return floorToPixel(4 - fitness::leftOffsetForText(text, font));
}

double SRLSessionInfoLabelView::leftOffsetForLabel(const Label& label) {
    return leftOffsetForString(label.text(), label.font());
}

// Resizes the value view as a side effect but leaves placing it to the caller. It reads
// valueLabel_ and not the returned view, because a subclass may return some other view from
// valueLabelView(); without a value label the size is zero and valueFont_ sets the top.
Rect SRLSessionInfoLabelView::valueLabelFrame() {
    valueLabelView()->sizeToFit();
    const Size size = valueLabel_ ? valueLabel_->frame().size : Size{};
    const Font font = valueLabel_ ? valueLabel_->font() : valueFont_;
    double x = valueLabel_ ? leftOffsetForLabel(*valueLabel_) : 0;
    // Mirrors the left offset: in bounds 150 wide, a value 60 wide with offset 4 starts at 86.
    if (isLayoutRightToLeft()) x = bounds().width() - x - size.width;
    return {x, topForFont(font), size.width, size.height};
}

Rect SRLSessionInfoLabelView::shortDescriptionFrameWithValueLabelFrame(const Rect& v) {
    shortDescriptionLabelView()->sizeToFit();
    const Size size = shortDescriptionLabel_ ? shortDescriptionLabel_->frame().size : Size{};
    // The short description touches the value on its trailing side. A value from 4 to 64 puts it
    // at 64; right to left, a value starting at 86 puts a text 20 wide at 66.
    const double x = isLayoutRightToLeft() ? v.minX() - size.width : v.maxX();
    double y;
    if (numberingSystemIsLatin()) {
        y = topForFont(shortDescriptionLabel_ ? shortDescriptionLabel_->font() : shortDescriptionFont_);
    } else {
        // Other digits have no capitals to line up with: the unit hangs below the value's top.
        y = v.origin.y + size.height;
    }
    return {x, y, size.width, size.height};
}

// The size comes from the large font, but the offset and top come from the font the label has now,
// so the large font must be applied before this is called.
Rect SRLSessionInfoLabelView::largeLongDescriptionTargetFrame() {
    const LabelPtr& label = longDescriptionLabelView_->visibleLabel();
    if (!label) return {};
    const Size size = textSize(label->text(), longDescriptionLargeFont_);
    double x = leftOffsetForLabel(*label);
    if (isLayoutRightToLeft()) x = bounds().width() - x - size.width;
    return {x, topForFont(label->font()), size.width, size.height};
}

// Not a pure query: it may replace longDescriptionSmallFont_ with a smaller font. It does not
// touch the labels; animateToShortDescription() applies the font to them.
Rect SRLSessionInfoLabelView::smallLongDescriptionTargetFrame() {
    const LabelPtr& label = longDescriptionLabelView_->visibleLabel();
    if (!label) return {};
    const std::string text = label->text();
    // The fitted font is kept: it does not grow back by itself.
    longDescriptionSmallFont_ =
        fitness::fontFittingStrings({text}, longDescriptionSmallFont_, bounds().width(), /*includeLeftOffset=*/true);
    const Size size = textSize(text, longDescriptionSmallFont_);
    // Rests the text on the bottom edge: at scale 2, a height of 80 less a text of 18.3 gives
    // 61.7, rounded to 61.5.
    const double y = roundToPixel(bounds().height() - size.height);
    double x = leftOffsetForString(text, longDescriptionSmallFont_);
    if (isLayoutRightToLeft()) x = bounds().width() - x - size.width;
    return {x, y, size.width, size.height};
}

// Layout.

void SRLSessionInfoLabelView::layoutSubviews() {
    View::layoutSubviews();
    // Setting frames now would disturb the running transition. The flag leads to setNeedsLayout()
    // once it ends.
    if (isPerformingAnimation()) {
        needsUpdateAfterAnimation_ = true;
        return;
    }
    if (minimized_)
        layoutMinimized();
    else
        layoutMainLabels();
}

void SRLSessionInfoLabelView::layoutMainLabels() {
    Rect v = valueLabelFrame();
    Rect s = shortDescriptionFrameWithValueLabelFrame(v);
    const Rect b = bounds();
    const bool overflow = (isLayoutRightToLeft() && s.minX() < b.minX()) || s.maxX() > b.width();
    // The width test matters because shrunk fonts are stored and not enlarged again: laying out
    // before the view has a width would shrink them for nothing. In a width of 120, a value ending
    // at 94 plus a text 30 wide reaches 124 and triggers the shrinking.
    if (!minimized_ && b.width() > 0 && overflow) {
        resizeLabelsToFit();
        v = valueLabelFrame();
        s = shortDescriptionFrameWithValueLabelFrame(v);
    }
    valueLabelView()->setFrame(integralRect(v));
    shortDescriptionLabelView()->setFrame(integralRect(s));
    // In the large form this frame belongs to layoutLargeLongDescription().
    if (!isShowingLargeDescription_) longDescriptionLabelView_->setFrame(integralRect(smallLongDescriptionTargetFrame()));
}

// Shrinks both fonts by the same factor, which keeps their proportion, until the pair fits or the
// value font reaches its limit. At the limit the pair may still be too wide.
void SRLSessionInfoLabelView::resizeLabelsToFit() {
    const Rect b = bounds();
    const bool rtl = isLayoutRightToLeft();
    for (;;) {
        const double p = valueFont_.size, q = shortDescriptionFont_.size;
        // Written so that a size that is no number also ends the loop.
        if (!(p * kShrinkFactor >= kMinimumShrunkValueFontSize)) return;
        valueFont_ = fitness::displayFontForNumbersWithCenteredColons(p * kShrinkFactor);
        shortDescriptionFont_ = fitness::mediumDisplayFont(q * kShrinkFactor);
        // The labels need the new fonts before the next measurement, which sizes the labels
        // themselves.
        didUpdateFonts();
        const Rect v = valueLabelFrame();
        const Rect s = shortDescriptionFrameWithValueLabelFrame(v);
        if (rtl ? !(s.minX() < b.minX()) : !(s.maxX() > b.width())) return;
    }
}

void SRLSessionInfoLabelView::layoutMinimized() {
    Rect v = valueLabelFrame();
    // Right-aligned in both writing directions: a value 40 wide in a width of 100 starts at 60.
    // The short description is not placed, since setMinimized() hides it.
    v.origin.x = bounds().width() - v.width();
    valueLabelView()->setFrame(integralRect(v));
}

void SRLSessionInfoLabelView::didUpdateFonts() {
    if (valueLabel_) valueLabel_->setFont(minimized_ ? minimizedValueFont_ : valueFont_);
    if (shortDescriptionLabel_) shortDescriptionLabel_->setFont(shortDescriptionFont_);
}

void SRLSessionInfoLabelView::sizeToFit() {
    // Lets a pending layout shrink the fonts first; otherwise the size would be taken from fonts
    // about to change.
    layoutIfNeeded();
    const Rect v = valueLabelFrame();
    // Left to right, the width includes the offset before the value: offset 4 plus 60 gives 64,
    // against 60 right to left. Neither description is counted.
    const double width = isLayoutRightToLeft() ? v.width() : v.maxX();
    Rect b = bounds();
    b.size = {width, v.height()};
    setBounds(b);
}

double SRLSessionInfoLabelView::primaryLabelBaselineOffsetFromTop() {
    auto label = std::dynamic_pointer_cast<Label>(valueLabelView());
    // A subclass may return a view that is not a label and so has no baseline; the answer is then
    // 0.
    if (!label) return 0;
    return valueLabelFrame().origin.y + label->firstBaseline() + topInsetForPointSize(label->font().size);
}

// Forms.

void SRLSessionInfoLabelView::setMinimized(bool minimized) {
    // Set first, because didUpdateFonts() and the left offset depend on it.
    minimized_ = minimized;
    longDescriptionLabelView_->setHidden(minimized);
    if (shortDescriptionLabel_) shortDescriptionLabel_->setHidden(minimized);
    if (valueLabel_) {
        valueLabel_->setFont(minimized ? minimizedValueFont_ : valueFont_);
        valueLabel_->sizeToFit();
    }
    didUpdateFonts();
    setNeedsLayout();
}

void SRLSessionInfoLabelView::setDisplayLargeLongDescription(bool large, bool animated) {
    isShowingLargeDescription_ = large;
    if (large) {
        shortDescriptionLabelView()->setHidden(true);
        valueLabelView()->setHidden(true);
        layoutLargeLongDescription();
    } else {
        valueLabelView()->setHidden(false);
        shortDescriptionLabelView()->setHidden(false);
    }
    // Only the way back to the value is animated. The large form has already been laid out above,
    // whatever the flag says.
    if (animated) {
        if (!large) animateToShortDescription(0, true);
    } else {
        setNeedsLayout();
    }
}

void SRLSessionInfoLabelView::layoutLargeLongDescription() {
    // The result is stored and is the starting font of the next fit. It has to be applied before
    // the target frame is computed, which reads the label's font.
    longDescriptionLargeFont_ =
        fitness::fontFittingStrings({longDescription_}, longDescriptionLargeFont_, frame().width() - 4);
    longDescriptionLabelView_->applyFont(longDescriptionLargeFont_);
    longDescriptionLabelView_->setFrame(integralRect(largeLongDescriptionTargetFrame()));
}

// The entry transition.

void SRLSessionInfoLabelView::animateToShortDescription(int64_t direction, bool animateLongDescriptionLabel,
                                                        Completion completion) {
    animateToShortDescription(direction, animateLongDescriptionLabel, 0, kDefaultTransitionDuration,
                              std::move(completion));
}

// With direction 0 the value drops in from above while the long description shrinks into place;
// with 1 the value rises from the superview's bottom edge and the description has its small font
// from the start. End frames are computed first, then start frames are set, then two overlapping
// animations run.
void SRLSessionInfoLabelView::animateToShortDescription(int64_t direction, bool animateLongDescriptionLabel,
                                                        double delay, double duration, Completion completion) {
    auto longView = longDescriptionLabelView_;
    layoutLargeLongDescription();
    const Size l = longView->bounds().size;
    // Must come before the small font is applied, since this call may still reduce that font.
    const Rect t = smallLongDescriptionTargetFrame();
    if (direction == 1) {
        longView->setFrame(integralRect(t));
        longView->applyFont(longDescriptionSmallFont_);
    }
    // From 120 by 34 to 72 by 18 the factors are 0.6 and about 0.53. An empty text has no width to
    // divide by and keeps 1.
    const double sx = l.width != 0 ? t.width() / l.width : 1;
    const double sy = l.height != 0 ? t.height() / l.height : 1;
    const Rect v = valueLabelFrame();
    const Rect s = shortDescriptionFrameWithValueLabelFrame(v);

    double y0;
    if (direction == 0) {
        y0 = -v.height();
    } else {
        auto super = superview();
        // The superview's bottom edge in this view's coordinates: with a superview 200 high and
        // this view at y 120, that is 80.
        y0 = super ? convertPointFrom(Point{0, super->bounds().height()}, super.get()).y : bounds().height();
        // Starts the description directly under the value: a value 60 high starting at 80 puts it
        // at 140.
        if (animateLongDescriptionLabel) longView->setFrame(t.offsetBy(0, v.height() + y0 - t.origin.y));
    }
    auto valueView = valueLabelView();
    auto unitView = shortDescriptionLabelView();
    // Fixes the start positions at once, even if the caller is itself inside an animation.
    View::performWithoutAnimation([&] {
        valueView->setFrame(integralRect({v.origin.x, y0, v.width(), v.height()}));
        unitView->setFrame(integralRect({s.origin.x, y0, s.width(), s.height()}));
        valueView->setAlpha(0);
        unitView->setAlpha(0);
    });
    // From here until the matching stopAnimation(), new texts and layouts are put off.
    startAnimation();

    // The toolkit stretches every duration and delay by its animation drag factor itself.
    const Point tCenter{t.midX(), t.midY()};
    // Virtual, so a subclass can have the value fade in to less than full opacity.
    const double valueAlpha = valueLabelViewAlphaWhenShowing();
    std::weak_ptr<SRLSessionInfoLabelView> weak = std::static_pointer_cast<SRLSessionInfoLabelView>(shared());
    View::animate(
        duration, delay, kestros::ui::AnimationOptions::kCurveEaseInOut,
        [this, direction, longView, tCenter, sx, sy, valueView, v, valueAlpha] {
            if (direction == 0) {
                // Scaling keeps the centre in place, so moving the centre and scaling together
                // bring the large text onto the small frame.
                longView->setCenter(tCenter);
                longView->setTransform(AffineTransform::scale(sx, sy));
            }
            valueView->setFrame(integralRect(v));
            valueView->setAlpha(valueAlpha);
        },
        [weak, t](bool) {
            auto self = weak.lock();
            if (!self) return;
            auto lv = self->longDescriptionLabelView_;
            // Replaces the scaled large text with real small text. The transform is reset before
            // the frame is set, because a frame is not meaningful on a scaled view.
            lv->applyFont(self->longDescriptionSmallFont_);
            lv->setTransform(AffineTransform{});
            lv->setFrame(self->integralRect(t));
            lv->sizeToFit();
        });
    const bool moveLong = direction == 1 && animateLongDescriptionLabel;
    // Starts 0.05 s after the value and lasts as long, so it ends last: with the defaults at 0.35
    // s against 0.3 s. That is why the transition is closed in this completion.
    View::animate(
        duration, delay + 0.05, kestros::ui::AnimationOptions::kCurveEaseInOut,
        [this, moveLong, longView, tCenter, unitView, s] {
            if (moveLong) longView->setCenter(tCenter);
            unitView->setFrame(integralRect(s));
            unitView->setAlpha(1.0);
        },
        [weak, completion = std::move(completion)](bool) {
            // Ends the transition before telling the caller, so deferred text is already written
            // when the completion runs, unless another transition is active. The completion is
            // called even if the view is gone.
            if (auto self = weak.lock()) self->stopAnimation();
            if (completion) completion();
        });
}

void SRLSessionInfoLabelView::startAnimation() {
    setClipsToBounds(true);
    // A count and not a flag, so that overlapping transitions catch up only after the last one.
    // Each start needs exactly one stop, or the count misses zero.
    ++numberOfActiveAnimations_;
}

void SRLSessionInfoLabelView::stopAnimation() {
    --numberOfActiveAnimations_;
    if (numberOfActiveAnimations_ == 0) didCompleteAnimations();
}

void SRLSessionInfoLabelView::didCompleteAnimations() {
    if (needsUpdateAfterAnimation_) {
        // Cleared before the update, because the delegate called there may cause a new deferral
        // that must not be lost.
        needsUpdateAfterAnimation_ = false;
        updateValueLabelText();
    }
    // Clipping lasts from setUp() or the start of a transition until the last one ends; after
    // that, content may extend past the bounds.
    setClipsToBounds(false);
}

}  // namespace stridelo
