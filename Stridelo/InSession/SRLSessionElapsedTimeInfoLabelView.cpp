/*
 * Shows a running time as a main label of whole seconds plus a smaller container with the
 * separator and hundredths. Each new duration passes through setDuration, which rewrites the main
 * text when the whole second changes, refreshes the hundredths, and drops them from 90 minutes on.
 * The hundredths are two digit strips or, where the locale writes other digits, one text label.
 * Sizes are measured when fonts or text length change and reused by the layout, which keeps
 * frequent updates cheap. While the view is in no window, durations are only remembered.
 */
#include "Stridelo/InSession/SRLSessionElapsedTimeInfoLabelView.h"

#include <unicode/unum.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>

#include "kestros/base/Strings.h"
#include "kestros/fitness/Fonts.h"
#include "kestros/fitness/Formatting.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"

namespace stridelo {

using kestros::ui::Color;
using kestros::ui::Font;
using kestros::ui::Size;
using kestros::ui::Label;
using kestros::ui::View;

namespace {

// From 90 minutes on the sub-seconds are hidden and the main text shows hours.
constexpr double kHideSubSecsMinutes = 90;

// Decimal style, rounding down, no fraction digits, at least two integer digits: shared by every
// view. It follows the current locale, so it is made again only when the locale changed.
class TwoDigitFormatter {
public:
    static TwoDigitFormatter& shared() {
        static TwoDigitFormatter formatter;
        return formatter;
    }
    std::string format(double value) {
        // The formatter is shared, and a call may close and reopen it for a new locale, so the
        // lock covers the check and the formatting together.
        std::lock_guard lock(mutex_);
        std::string locale = kestros::fitness::currentLocaleIdentifier();
        if (!formatter_ || locale != locale_) open(locale);
        // The formatter could not be opened. locale_ was not updated and formatter_ is null, so
        // the next call tries again.
        if (!formatter_) return {};
        UChar buffer[32];
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = unum_formatDouble(formatter_, value, buffer, 32, nullptr, &status);
        // A text too long for the buffer is reported by ICU as a failed status, so it too ends in
        // an empty string rather than a cut one.
        if (U_FAILURE(status) || length < 0 || length > 32) return {};
        return kestros::strings::fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), size_t(length)));
    }

private:
    ~TwoDigitFormatter() {
        if (formatter_) unum_close(formatter_);
    }
    void open(const std::string& locale) {
        if (formatter_) unum_close(formatter_);
        UErrorCode status = U_ZERO_ERROR;
        formatter_ = unum_open(UNUM_DECIMAL, nullptr, 0, locale.c_str(), nullptr, &status);
        if (U_FAILURE(status)) {
            // Cleared so that neither format nor the destructor uses or closes a formatter that
            // was not opened.
            formatter_ = nullptr;
            return;
        }
        locale_ = locale;
        // With these settings 7 becomes "07" and 42 stays "42" in a locale with plain digits.
        unum_setAttribute(formatter_, UNUM_ROUNDING_MODE, UNUM_ROUND_DOWN);
        unum_setAttribute(formatter_, UNUM_MAX_FRACTION_DIGITS, 0);
        unum_setAttribute(formatter_, UNUM_MIN_INTEGER_DIGITS, 2);
    }
    std::mutex mutex_;
    UNumberFormat* formatter_ = nullptr;
    std::string locale_;
};

// Works on its own copy of the font. Digits of equal width keep the text from shifting as it
// counts, and let a measured size be reused.
Font monospacedDigits(Font f) {
    f.monospacedDigits = true;
    return f;
}

// Formats a sample and compares it: a locale with its own numerals gives another string, and so
// does a failed formatter, which leads to the text label.
bool localeWritesPlainDigits() { return TwoDigitFormatter::shared().format(123) == "123"; }

}  // namespace

std::string SRLSessionElapsedTimeInfoLabelView::_twoDigitText(uint32_t value) {
    return TwoDigitFormatter::shared().format(double(value));
}

std::shared_ptr<SRLSessionElapsedTimeInfoLabelView> SRLSessionElapsedTimeInfoLabelView::create(
    const Rect& frame, kestros::fitness::MetricColorsPtr colors) {
    auto view = kestros::ui::makeView<SRLSessionElapsedTimeInfoLabelView>(frame, std::move(colors));
    view->setUp();
    return view;
}

// Both views are made together, so the main label stands for both in the check. Methods that need
// them call this first, because the base class can ask for them before setUp here has got that
// far.
void SRLSessionElapsedTimeInfoLabelView::makeLabelsIfNeeded() {
    if (mainTimeLabel_) return;
    mainTimeLabel_ = Label::create();
    mainTimeLabel_->setTextAlignment(kestros::ui::TextAlignment::Right);
    mainTimeLabel_->setLineBreakMode(kestros::ui::LineBreakMode::Clip);
    mainTimeLabel_->setBackgroundColor(Color::black());
    addSubview(mainTimeLabel_);
    subSecContainerView_ = View::create();
    addSubview(subSecContainerView_);
}

void SRLSessionElapsedTimeInfoLabelView::setUp() {
    SRLSessionInfoLabelView::setUp();
    const bool larger = kestros::ui::Screen::main().variant() == kestros::ui::DeviceVariant::Regular;
    minimizedSubSecFont_ = kestros::fitness::mediumDisplayFont(larger ? 21 : 19);

    makeLabelsIfNeeded();
    const Color valueColor = colors()->valueDisplayColor;
    subSecSeparatorLabel_ = Label::create();
    subSecSeparatorLabel_->setFont(shortDescriptionFont());
    subSecSeparatorLabel_->setTextColor(valueColor);
    subSecSeparatorLabel_->setText(kestros::fitness::decimalSeparatorText());
    subSecSeparatorLabel_->setBackgroundColor(Color::black());
    subSecSeparatorLabel_->sizeToFit();
    subSecContainerView_->addSubview(subSecSeparatorLabel_);

    // Gives the main label a text before the fonts are set, so the measuring at the end of
    // _setMainLabelFont has something to measure.
    _updateMainLabelWithDuration(0, false);
    _updateSubSecLabelsWithDuration(0);

    // Digit strips only where the locale writes the digits 0-9 as they are; elsewhere the two
    // sub-second digits are a text.
    if (localeWritesPlainDigits()) {
        tenthsView_ = SRLSessionFastDigitView::create({});
        hundredsView_ = SRLSessionFastDigitView::create({});
        subSecContainerView_->addSubview(tenthsView_);
        subSecContainerView_->addSubview(hundredsView_);
    } else {
        subSecTwoDigitLabel_ = Label::create();
        subSecTwoDigitLabel_->setBackgroundColor(Color::black());
        subSecContainerView_->addSubview(subSecTwoDigitLabel_);
    }

    // Has to follow the creation of the strips or the text label: it gives them their font and
    // colour and records the sizes the layout relies on.
    _setMainLabelFont(valueFont(), shortDescriptionFont());
    mainTimeLabel_->setTextColor(valueColor);
    // The subviews added above would otherwise lie over the long description.
    if (auto description = longDescriptionLabelView()) bringSubviewToFront(description);
}

void SRLSessionElapsedTimeInfoLabelView::_setMainLabelFont(const Font& mainFont, const Font& subSecFont) {
    makeLabelsIfNeeded();
    mainTimeLabel_->setFont(monospacedDigits(mainFont));
    subSecFont_ = monospacedDigits(subSecFont);
    const Color valueColor = colors()->valueDisplayColor;
    if (isTwoDigitMode()) {
        subSecTwoDigitLabel_->setFont(subSecFont_);
        subSecTwoDigitLabel_->setTextColor(valueColor);
        Size largest;
        double height = kestros::ui::text::lineHeight(subSecFont_);
        // Takes the widest of all hundred texts, "00" to "99" in the locale's digits, so the label
        // keeps one width while the hundredths run.
        for (uint32_t i = 0; i < 100; ++i) {
            largest.width = std::max(largest.width, kestros::ui::text::advance(_twoDigitText(i), subSecFont_));
            largest.height = std::max(largest.height, height);
        }
        subSecTwoDigitLabelSize_ = largest;
    } else if (tenthsView_ && hundredsView_) {
        kestros::ui::TextAttributes attributes;
        attributes.font = subSecFont_;
        attributes.color = valueColor;
        for (auto* digit : {&tenthsView_, &hundredsView_}) {
            (*digit)->setTextAttributes(attributes);
            (*digit)->sizeToFit();
        }
    }
    // The separator may not exist yet when a font update arrives before setUp has made it.
    if (subSecSeparatorLabel_) {
        subSecSeparatorLabel_->setFont(subSecFont);
        subSecSeparatorLabel_->sizeToFit();
    }
    measureMainTimeLabel();
}

void SRLSessionElapsedTimeInfoLabelView::measureMainTimeLabel() {
    mainTimeLabel_->sizeToFit();
    // Size and text length are stored as a pair: _updateMainLabelWithDuration compares the length
    // to tell whether the size still holds.
    mainTimeLabelSize_ = mainTimeLabel_->frame().size;
    mainTimeTextLength_ = mainTimeLabel_->text().size();
    setNeedsLayout();
}

void SRLSessionElapsedTimeInfoLabelView::didUpdateFonts() {
    SRLSessionInfoLabelView::didUpdateFonts();
    // Chooses the pair of fonts for the present mode; _setMainLabelFont then measures everything
    // again, so no size of the old font stays in use.
    if (isMinimized())
        _setMainLabelFont(minimizedValueFont(), minimizedSubSecFont_);
    else
        _setMainLabelFont(valueFont(), shortDescriptionFont());
    setNeedsLayout();
}

void SRLSessionElapsedTimeInfoLabelView::elapsedTimeSourceUpdatedDuration(SRLSessionElapsedTimeSource&,
                                                                          double duration) {
    setDuration(duration);
}

void SRLSessionElapsedTimeInfoLabelView::setDuration(double d) {
    // Kept even when nothing is shown, so that didMoveToWindow can bring the labels up to date.
    lastDuration_ = d;
    if (!isVisible_) return;
    // Whole minutes decide: 5399.99 s gives 89 and keeps the hundredths, 5400 s gives 90 and hides
    // them.
    const double minutes = std::floor(d / 60);
    // Durations are non-negative and bounded by a workout's length; clamp so that the
    // conversion stays defined for anything else.
    const double whole = std::clamp(std::floor(d), double(INT32_MIN), double(INT32_MAX));
    // NaN passes through the clamp unchanged, and converting it to an integer is undefined, so it
    // counts as 0.
    const auto seconds = int32_t(std::isnan(whole) ? 0 : whole);
    const bool hide = minutes >= kHideSubSecsMinutes;
    // Calls within the same second skip the main label, and with it the text formatting and the
    // delegate call. Crossing 90 minutes also changes the second, so the label switches its format
    // in the same call.
    if (seconds != lastSeconds_) {
        lastSeconds_ = seconds;
        _updateMainLabelWithDuration(d, hide);
    }
    // Runs before the views are shown again, so they reappear with the current digits rather than
    // those from when they were hidden.
    if (!hide) _updateSubSecLabelsWithDuration(d);
    if (hide != isHidingSubSecs_) {
        _setSubSecsHidden(hide);
        // Set before the font update, because _subSecDigitSize and _subSecLabelPadding read it:
        // sizes asked for during the update already match the new state.
        isHidingSubSecs_ = hide;
        setNeedsLayout();
        didUpdateFonts();
    }
}

void SRLSessionElapsedTimeInfoLabelView::_updateMainLabelWithDuration(double d, bool hidingSubSecs) {
    makeLabelsIfNeeded();
    mainTimeLabel_->setText(kestros::fitness::timeText(
        d, hidingSubSecs ? kestros::fitness::TimeFormatType::HoursMinutesSeconds
                         : kestros::fitness::TimeFormatType::MinutesSeconds));
    // The digits are monospaced, so the measured size holds until the text gets longer or
    // shorter (ten hours): only then is it measured again.
    if (mainTimeLabel_->text().size() != mainTimeTextLength_) measureMainTimeLabel();
    // Comes after the measuring, so a delegate that asks for the frame gets the size of the new
    // text.
    if (auto delegate = this->delegate().lock()) delegate->infoLabelViewDidUpdate(*this);
}

void SRLSessionElapsedTimeInfoLabelView::_updateSubSecLabelsWithDuration(double d) {
    // For 12.75 s this gives 75, so the strips show 7 and 5. The digits are cut off, not rounded:
    // 12.999 s shows 99 and does not run ahead of the main label.
    double fraction = (d - std::floor(d)) * 100;
    // Written as a negation so that NaN, for which every comparison is false, also becomes 0.
    if (!(fraction >= 0)) fraction = 0;
    // The subtraction can round up to a full 1, as for a tiny negative duration; the limit keeps
    // the result at two digits.
    const auto hundredths = std::min(uint32_t(fraction), 99u);
    if (isTwoDigitMode()) {
        subSecTwoDigitLabel_->setText(_twoDigitText(hundredths));
        return;
    }
    // A strip is touched only when its digit changes; the tenths mostly stay put while the
    // hundredths run.
    if (tenthsView_ && tenthsView_->currentDigit() != hundredths / 10) tenthsView_->setCurrentDigit(hundredths / 10);
    if (hundredsView_ && hundredsView_->currentDigit() != hundredths % 10)
        hundredsView_->setCurrentDigit(hundredths % 10);
}

// Hides the parts one by one, the container itself stays. The checks are needed because a view has
// either the strips or the text label, not both.
void SRLSessionElapsedTimeInfoLabelView::_setSubSecsHidden(bool hidden) {
    if (subSecSeparatorLabel_) subSecSeparatorLabel_->setHidden(hidden);
    if (tenthsView_) tenthsView_->setHidden(hidden);
    if (hundredsView_) hundredsView_->setHidden(hidden);
    if (subSecTwoDigitLabel_) subSecTwoDigitLabel_->setHidden(hidden);
}

Size SRLSessionElapsedTimeInfoLabelView::_subSecDigitSize() const {
    // Also empty in two-digit mode, which has no strips; callers there use
    // subSecTwoDigitLabelSize_ for the width.
    if (isHidingSubSecs_ || !tenthsView_) return {};
    // The fitted size, not the laid-out bounds: layout rounds the frames outward, and reading
    // them back would widen the digits by a pixel on every pass.
    return tenthsView_->sizeThatFits({});
}

double SRLSessionElapsedTimeInfoLabelView::_subSecLabelPadding() const {
    if (isHidingSubSecs_) return 0;
    double scale = kestros::ui::Screen::main().scale();
    // A fifth of the capital height, rounded to whole pixels: a height of 14 at scale 2 gives 2.8,
    // then 5.6 pixels, rounded to 6, so 3 points.
    return std::round(kestros::ui::text::metrics(subSecFont_).capHeight / 5 * scale) / scale;
}

void SRLSessionElapsedTimeInfoLabelView::didMoveToWindow() {
    SRLSessionInfoLabelView::didMoveToWindow();
    if (window()) {
        // Set before setDuration, which returns early while the view counts as invisible.
        isVisible_ = true;
        setDuration(lastDuration_);
    } else {
        isVisible_ = false;
    }
}

kestros::ui::ViewPtr SRLSessionElapsedTimeInfoLabelView::valueLabelView() {
    makeLabelsIfNeeded();
    return mainTimeLabel_;
}

// Hands the sub-second container to the base class in the place of the short description, so the
// base layout positions separator and digits as one block.
kestros::ui::ViewPtr SRLSessionElapsedTimeInfoLabelView::shortDescriptionLabelView() {
    makeLabelsIfNeeded();
    return subSecContainerView_;
}

double SRLSessionElapsedTimeInfoLabelView::topForLabelFont(const Font& font) const {
    auto m = kestros::ui::text::metrics(font);
    // Takes off the blank above the capitals, so that main and sub-second digits sit with their
    // tops at the inset for their own size.
    return topInsetForPointSize(font.size) - floorToPixel(m.ascent - m.capHeight);
}

SRLSessionInfoLabelView::Rect SRLSessionElapsedTimeInfoLabelView::valueLabelFrame() {
    makeLabelsIfNeeded();
    // Uses the stored size rather than fitting the label again on each layout pass.
    return {leftOffsetForLabel(*mainTimeLabel_), topForLabelFont(mainTimeLabel_->font()), mainTimeLabelSize_.width,
            mainTimeLabelSize_.height};
}

SRLSessionInfoLabelView::Rect SRLSessionElapsedTimeInfoLabelView::shortDescriptionFrameWithValueLabelFrame(
    const Rect& v) {
    Size digit = _subSecDigitSize();
    double width = isTwoDigitMode() ? subSecTwoDigitLabelSize_.width : 2 * digit.width;
    if (subSecSeparatorLabel_) width += subSecSeparatorLabel_->frame().size.width;
    // Starts at the right edge of the main label, so the separator follows the last digit
    // directly.
    return {v.maxX(), topForLabelFont(subSecFont_), width, digit.height};
}

void SRLSessionElapsedTimeInfoLabelView::layoutSubviews() {
    makeLabelsIfNeeded();
    // The base layout may shrink the fonts to fit the width: the sub-second views are placed
    // after it, with the separator as it ends up.
    SRLSessionInfoLabelView::layoutSubviews();
    // The digits start where the separator ends, in the container's own coordinates.
    const double x0 = subSecSeparatorLabel_ ? subSecSeparatorLabel_->frame().maxX() : 0;
    if (isTwoDigitMode()) {
        subSecTwoDigitLabel_->setFrame(integralRect({x0, 0, subSecTwoDigitLabelSize_.width,
                                                     subSecTwoDigitLabelSize_.height}));
    } else if (tenthsView_ && hundredsView_) {
        Size digit = _subSecDigitSize();
        tenthsView_->setFrame(integralRect({x0, 0, digit.width, digit.height}));
        hundredsView_->setFrame(integralRect({x0 + digit.width, 0, digit.width, digit.height}));
    }
}

void SRLSessionElapsedTimeInfoLabelView::layoutMinimized() {
    makeLabelsIfNeeded();
    Rect v = valueLabelFrame();
    Rect s = shortDescriptionFrameWithValueLabelFrame(v);
    // Packs both parts against the right edge: in a width of 150, a container 40 wide goes to x
    // 110 and a main label 90 wide to x 20. The x values computed before are replaced; the widths
    // and tops stay.
    s.origin.x = bounds().width() - s.width();
    v.origin.x = s.origin.x - v.width();
    subSecContainerView_->setFrame(integralRect(s));
    mainTimeLabel_->setFrame(integralRect(v));
}

SRLSessionInfoLabelView::Size SRLSessionElapsedTimeInfoLabelView::intrinsicContentSize() const {
    // A const method cannot make the labels, so a missing main label counts as empty.
    Size main = mainTimeLabel_ ? mainTimeLabel_->sizeThatFits({}) : Size{};
    // Two-digit mode has no digit views: its label stands for both digits.
    Size subSecs = _subSecDigitSize();
    // Both strips share one font and size, so the tenths strip's width stands for the two.
    subSecs.width *= 2;
    if (isTwoDigitMode() && !isHidingSubSecs_) subSecs = subSecTwoDigitLabelSize_;
    return {main.width + subSecs.width + _subSecLabelPadding(), std::max(main.height, subSecs.height)};
}

void SRLSessionElapsedTimeInfoLabelView::sizeToFit() {
    makeLabelsIfNeeded();
    Rect v = valueLabelFrame();
    // Only the width of this frame is used, so it does not matter that the main label's present
    // frame is passed in.
    Rect s = shortDescriptionFrameWithValueLabelFrame(mainTimeLabel_->frame());
    Rect b = bounds();
    // The height is the main label's alone, and the origin of the bounds is kept.
    b.size = {v.maxX() + s.width(), v.height()};
    setBounds(b);
}

}  // namespace stridelo
