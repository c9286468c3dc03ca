// The elapsed-time display: the digit strips, the main text per whole second, the switch at 90
// minutes, the out-of-window path and the two-digit form of locales with other digits.

#include <gtest/gtest.h>

#include "DisplayTestSupport.h"
#include "Stridelo/InSession/SRLSessionAlternativeMetricView.h"
#include "Stridelo/InSession/SRLSessionElapsedTimeInfoLabelView.h"
#include "Stridelo/InSession/SRLSessionFastDigitView.h"
#include "kestros/fitness/MetricColors.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/ui/Window.h"

namespace stridelo {
namespace {

using kestros::ui::Rect;

// Counts font passes and value-change reports.
class CountingElapsedTimeView : public SRLSessionElapsedTimeInfoLabelView {
public:
    CountingElapsedTimeView(const Rect& frame, kestros::fitness::MetricColorsPtr colors)
        : SRLSessionElapsedTimeInfoLabelView(frame, std::move(colors)) {}
    using SRLSessionElapsedTimeInfoLabelView::setUp;
    // Counts the pass, then forwards to the base so that the fonts are still applied as usual.
    void didUpdateFonts() override {
        ++fontPasses;
        SRLSessionElapsedTimeInfoLabelView::didUpdateFonts();
    }
    int fontPasses = 0;
};

// Counts the reports without looking at the view, so a test can tell one update from two even when
// the text ends up the same.
class Reports : public SRLSessionInfoLabelViewDelegate {
public:
    void infoLabelViewDidUpdate(SRLSessionInfoLabelView&) override { ++count; }
    int count = 0;
};

class DisplayElapsedTimeTest : public testing::DisplayTest {
protected:
    // setUp runs once the object is complete. A virtual call made from the base constructor would
    // not reach the didUpdateFonts override above. The view is returned outside any window,
    // because being in one changes what setDuration does.
    std::shared_ptr<CountingElapsedTimeView> makeView() {
        auto v = kestros::ui::makeView<CountingElapsedTimeView>(Rect{0, 0, 156, 70},
                                                                kestros::fitness::MetricColors::elapsedTimeColors());
        v->setUp();
        return v;
    }
    std::shared_ptr<kestros::ui::Window> window = kestros::ui::Window::create();
};

TEST_F(DisplayElapsedTimeTest, DigitStripEndsTheDigitAtTheRightEdge) {
    kestros::ui::TextAttributes a;
    a.font = kestros::ui::Font::monospacedDigitSystem(20);
    auto digit = SRLSessionFastDigitView::create({0, 0, 20, 30}, a);
    EXPECT_TRUE(digit->clipsToBounds());
    EXPECT_EQ(digit->digitsLabel()->text(), "0123456789");
    // The first, a middle and the last digit of the strip.
    for (uint32_t d : {0u, 7u, 9u}) {
        digit->setCurrentDigit(d);
        const Rect& g = digit->digitFrames()[d];
        // The strip is shifted so that the chosen digit ends at the view's right edge, x = 20. A
        // digit at x = 60 with width 12 would put the strip at 20 - 12 - 60 = -52, and the digit
        // would then cover 8 to 20.
        EXPECT_DOUBLE_EQ(digit->digitsLabel()->frame().origin.x, 20 - g.size.width - g.origin.x);
    }
    double x = digit->digitsLabel()->frame().origin.x;
    // A value past 9 has no frame in the strip. It is ignored: the digit stays 9 and the strip
    // does not move.
    digit->setCurrentDigit(10);
    EXPECT_EQ(digit->currentDigit(), 9u);
    EXPECT_EQ(digit->digitsLabel()->frame().origin.x, x);
    // Frames are on whole pixels and lie side by side; the widest sets the fitted width.
    for (size_t i = 1; i < 10; ++i) {
        // A pixel is half a point here, so twice the origin has to be a whole number.
        EXPECT_EQ(digit->digitFrames()[i].origin.x * 2, std::round(digit->digitFrames()[i].origin.x * 2));
        EXPECT_GE(digit->digitFrames()[i].origin.x, digit->digitFrames()[i - 1].origin.x);
    }
    digit->sizeToFit();
    EXPECT_EQ(digit->bounds().size.width, digit->largestWidth());
    EXPECT_EQ(digit->bounds().size.height, digit->digitsLabel()->bounds().size.height);
}

TEST_F(DisplayElapsedTimeTest, SubSecondDigitsAndTheMainTextPerWholeSecond) {
    auto view = makeView();
    ASSERT_TRUE(view->tenthsView());
    EXPECT_FALSE(view->subSecTwoDigitLabel());
    EXPECT_EQ(view->mainTimeLabel()->text(), "00:00");
    window->addSubview(view);
    auto reports = std::make_shared<Reports>();
    // Set after the view has entered the window, so the count covers only the setDuration calls
    // below.
    view->setDelegate(reports);

    // 59.75 is exact in binary, so the fraction splits into 7 and 5 with no rounding in doubt.
    view->setDuration(59.75);
    EXPECT_EQ(view->mainTimeLabel()->text(), "00:59");
    EXPECT_EQ(view->tenthsView()->currentDigit(), 7u);
    EXPECT_EQ(view->hundredsView()->currentDigit(), 5u);
    EXPECT_EQ(reports->count, 1);
    view->setDuration(59.99);
    EXPECT_EQ(reports->count, 1);  // same second: the main text is left alone
    view->setDuration(60.0);
    EXPECT_EQ(view->mainTimeLabel()->text(), "01:00");
    EXPECT_EQ(view->tenthsView()->currentDigit(), 0u);
    EXPECT_EQ(view->hundredsView()->currentDigit(), 0u);
    EXPECT_EQ(reports->count, 2);
    EXPECT_EQ(view->subSecSeparatorLabel()->text(), ".");
}

TEST_F(DisplayElapsedTimeTest, FromNinetyMinutesTheSubSecondsHideOnce) {
    auto view = makeView();
    window->addSubview(view);
    view->setDuration(89 * 60 + 59.9);
    EXPECT_FALSE(view->isHidingSubSecs());
    EXPECT_EQ(view->mainTimeLabel()->text(), "89:59");
    EXPECT_FALSE(view->tenthsView()->isHidden());
    EXPECT_EQ(view->tenthsView()->currentDigit(), 8u);  // 0.9 is 0.8999... in binary: truncated
    // Setting up the view may already have run font passes, so the test compares with this count
    // and not with zero.
    int passes = view->fontPasses;
    Rect before = view->shortDescriptionFrameWithValueLabelFrame(view->valueLabelFrame());

    // The limit is inclusive: exactly 5400 seconds already hides the sub-seconds.
    view->setDuration(90 * 60);
    EXPECT_TRUE(view->isHidingSubSecs());
    EXPECT_EQ(view->mainTimeLabel()->text(), "1:30:00");
    EXPECT_TRUE(view->tenthsView()->isHidden());
    EXPECT_TRUE(view->hundredsView()->isHidden());
    EXPECT_TRUE(view->subSecSeparatorLabel()->isHidden());
    EXPECT_EQ(view->fontPasses, passes + 1);
    // The hours make the text longer, so the stored size has to be measured again at the switch. A
    // size left from "89:59" would be too narrow for "1:30:00".
    EXPECT_EQ(view->mainTimeLabelSize(), view->mainTimeLabel()->sizeThatFits({}));
    EXPECT_EQ(view->_subSecDigitSize(), (kestros::ui::Size{}));
    EXPECT_EQ(view->_subSecLabelPadding(), 0);
    EXPECT_LT(view->shortDescriptionFrameWithValueLabelFrame(view->valueLabelFrame()).size.width, before.size.width);
    // Past the limit the main text goes on changing each second, but the fonts are not set again:
    // the pass belongs to the switch, not to each update.
    view->setDuration(90 * 60 + 1.5);
    EXPECT_EQ(view->fontPasses, passes + 1);
    EXPECT_EQ(view->mainTimeLabel()->text(), "1:30:01");
}

TEST_F(DisplayElapsedTimeTest, OutOfWindowOnlyRecordsAndShowsOnEntering) {
    auto view = makeView();
    // 125.5 seconds is 2:05.50. Outside a window only lastDuration takes the value, and the labels
    // keep their initial text until addSubview brings them up to date.
    view->setDuration(125.5);
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(view->lastDuration(), 125.5);
    EXPECT_EQ(view->mainTimeLabel()->text(), "00:00");
    window->addSubview(view);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->mainTimeLabel()->text(), "02:05");
    EXPECT_EQ(view->tenthsView()->currentDigit(), 5u);
    EXPECT_EQ(view->hundredsView()->currentDigit(), 0u);
    view->removeFromSuperview();
    EXPECT_FALSE(view->isVisible());
    // 130 seconds would read "02:10", so the unchanged text shows that a removed view has gone
    // back to recording only.
    view->setDuration(130);
    EXPECT_EQ(view->mainTimeLabel()->text(), "02:05");
}

TEST_F(DisplayElapsedTimeTest, GeometryPlacesTheSubSecondsAfterTheMainText) {
    auto view = makeView();
    window->addSubview(view);
    view->setDuration(754.25);
    view->layoutIfNeeded();
    Rect v = view->valueLabelFrame();
    Rect s = view->shortDescriptionFrameWithValueLabelFrame(v);
    EXPECT_EQ(v.size, view->mainTimeLabelSize());
    EXPECT_EQ(s.origin.x, v.maxX());
    auto digit = view->_subSecDigitSize();
    EXPECT_GT(digit.width, 0);
    // The sub-second area is exactly the separator followed by two digits of equal width.
    EXPECT_DOUBLE_EQ(s.size.width, 2 * digit.width + view->subSecSeparatorLabel()->frame().size.width);
    EXPECT_EQ(s.size.height, digit.height);
    Rect tenths = view->tenthsView()->frame(), hundreds = view->hundredsView()->frame();
    // Frames are aligned to half-point pixels while the measured widths are not, hence the
    // tolerance of 0.5.
    EXPECT_NEAR(tenths.origin.x, view->subSecSeparatorLabel()->frame().maxX(), 0.5);
    EXPECT_NEAR(hundreds.origin.x, tenths.origin.x + digit.width, 0.5);
    EXPECT_EQ(view->mainTimeLabel()->frame().origin.x, std::round(v.origin.x * 2) / 2);

    view->sizeToFit();
    EXPECT_NEAR(view->bounds().size.width, v.maxX() + s.size.width, 1e-9);
    EXPECT_EQ(view->bounds().size.height, v.size.height);
    auto intrinsic = view->intrinsicContentSize();
    // The intrinsic width adds the padding to the two digits, where the laid-out width above uses
    // the separator's frame.
    EXPECT_NEAR(intrinsic.width,
                view->mainTimeLabel()->sizeThatFits({}).width + 2 * digit.width + view->_subSecLabelPadding(), 1e-9);
}

TEST_F(DisplayElapsedTimeTest, MinimizedViewIsRightAligned) {
    auto view = makeView();
    window->addSubview(view);
    view->setMinimized(true);
    EXPECT_EQ(view->mainTimeLabel()->font().size, view->minimizedValueFont().size);
    EXPECT_EQ(view->subSecFont().size, view->minimizedSubSecFont().size);
    EXPECT_TRUE(view->mainTimeLabel()->font().monospacedDigits);
    view->layoutIfNeeded();
    Rect container = view->subSecContainerView()->frame();
    // The chain is anchored on the right: the sub-second container ends at the view's edge and the
    // main text ends where the container begins.
    EXPECT_NEAR(container.maxX(), view->bounds().width(), 0.5);
    EXPECT_NEAR(view->mainTimeLabel()->frame().maxX(), container.minX(), 0.5);
}

// Each layout pass must place the digits from their fitted size, not from the frames the previous
// pass gave them: otherwise rounding outward widens them a pixel per pass.
TEST_F(DisplayElapsedTimeTest, RepeatedLayoutKeepsTheFramesAndTheFont) {
    auto view = makeView();
    window->addSubview(view);
    view->setDuration(59.75);
    struct Snapshot {
        Rect tenths, hundreds, container;
        double font;
    };
    // Layout has to be requested each time, because layoutIfNeeded does nothing when no layout is
    // pending and the loop would then compare one pass with itself.
    auto pass = [&] {
        view->setNeedsLayout();
        view->layoutIfNeeded();
        return Snapshot{view->tenthsView()->frame(), view->hundredsView()->frame(),
                        view->subSecContainerView()->frame(), view->valueFont().size};
    };
    // The first pass already gives the steady frames (the goldens are drawn after one pass).
    const Snapshot first = pass();
    // Comparing each pass with the first, not with the one before, also catches a slow drift. The
    // trace names the pass that failed.
    for (int i = 2; i <= 10; ++i) {
        SCOPED_TRACE(i);
        const Snapshot next = pass();
        EXPECT_EQ(next.tenths, first.tenths);
        EXPECT_EQ(next.hundreds, first.hundreds);
        EXPECT_EQ(next.container, first.container);
        EXPECT_EQ(next.font, first.font);
    }
    const Snapshot last = pass();
    // Still pixel-aligned, the hundredths one digit to the right of the tenths.
    EXPECT_EQ(last.tenths.origin.x * 2, std::round(last.tenths.origin.x * 2));
    EXPECT_EQ(last.tenths.size.width * 2, std::round(last.tenths.size.width * 2));
    EXPECT_NEAR(last.hundreds.origin.x, last.tenths.origin.x + view->_subSecDigitSize().width, 0.5);
}

// The minimized view in an alternative metric slot is laid out again on every whole second.
TEST_F(DisplayElapsedTimeTest, MinimizedViewInAnAlternativeSlotKeepsItsWidth) {
    auto slot = SRLSessionAlternativeMetricView::create({0, 0, 156, 40});
    window->addSubview(slot);
    auto view = makeView();
    view->setMinimized(true);
    slot->setInfoView(view, false);
    view->setDuration(100);
    slot->layoutIfNeeded();
    const double width = view->bounds().size.width;
    const Rect tenths = view->tenthsView()->frame();
    // Forty half-second steps lead from 100 to 120 seconds, from "01:40" to "02:00". Every second
    // step changes the whole second, and those between change only the sub-seconds.
    for (int tick = 1; tick <= 40; ++tick) {
        view->setDuration(100 + tick * 0.5);
        slot->layoutIfNeeded();
    }
    EXPECT_EQ(view->bounds().size.width, width);
    EXPECT_EQ(view->tenthsView()->frame().size, tenths.size);
    EXPECT_EQ(view->mainTimeLabel()->text(), "02:00");
}

// From ten hours the main text is a character longer than the one measured at 90 minutes.
TEST_F(DisplayElapsedTimeTest, TenHoursIsNotCutOff) {
    auto view = makeView();
    window->addSubview(view);
    // One second short of ten hours. The layout settles on the seven-character text first, so the
    // eighth character arrives long after the switch at 90 minutes and has to cause a new
    // measurement by itself.
    view->setDuration(35999);
    view->layoutIfNeeded();
    EXPECT_EQ(view->mainTimeLabel()->text(), "9:59:59");
    view->setDuration(36000);
    view->layoutIfNeeded();
    EXPECT_EQ(view->mainTimeLabel()->text(), "10:00:00");
    // The label must be wide enough for its text and still end inside the view, give or take one
    // pixel.
    EXPECT_GE(view->mainTimeLabel()->frame().size.width, view->mainTimeLabel()->sizeThatFits({}).width);
    EXPECT_LE(view->mainTimeLabel()->frame().maxX(), view->bounds().width() + 0.5);
}

TEST_F(DisplayElapsedTimeTest, LocaleWithOtherDigitsUsesTheTwoDigitLabel) {
    // The locale has to be set before makeView, because the view already has its two-digit label,
    // and no digit strips, when makeView returns.
    ASSERT_TRUE(kestros::prefs::setAppValue("QuillonLocale", kestros::plist::Value("ar_EG"),
                                            kestros::prefs::kAnyApplication));
    // Stops the test if the locale did not take effect, since the checks below would then run on
    // the ordinary digits.
    ASSERT_NE(SRLSessionElapsedTimeInfoLabelView::_twoDigitText(7), "07");
    auto view = makeView();
    EXPECT_FALSE(view->tenthsView());
    ASSERT_TRUE(view->subSecTwoDigitLabel());
    double widest = 0;
    // The reserved width is that of the widest of all hundred texts, so the label need not change
    // size as the value runs.
    for (uint32_t i = 0; i < 100; ++i)
        widest = std::max(widest, kestros::ui::text::advance(SRLSessionElapsedTimeInfoLabelView::_twoDigitText(i),
                                                             view->subSecFont()));
    EXPECT_EQ(view->subSecTwoDigitLabelSize().width, widest);
    window->addSubview(view);
    view->setDuration(12.25);
    // The fraction of 12.25 is shown as one text for 25, not as two separate digits.
    EXPECT_EQ(view->subSecTwoDigitLabel()->text(), SRLSessionElapsedTimeInfoLabelView::_twoDigitText(25));
    // The intrinsic size holds the two-digit text too.
    auto intrinsic = view->intrinsicContentSize();
    auto main = view->mainTimeLabel()->sizeThatFits({});
    EXPECT_NEAR(intrinsic.width, main.width + view->subSecTwoDigitLabelSize().width + view->_subSecLabelPadding(),
                1e-9);
    // The two fonts can differ in height, so the taller text decides.
    EXPECT_EQ(intrinsic.height, std::max(main.height, view->subSecTwoDigitLabelSize().height));
    ASSERT_TRUE(kestros::prefs::setAppValue("QuillonLocale", kestros::plist::Value("en_US"),
                                            kestros::prefs::kAnyApplication));
    // The same call now gives Latin digits within the same process, so the text follows the
    // current locale and is not kept from the earlier one.
    EXPECT_EQ(SRLSessionElapsedTimeInfoLabelView::_twoDigitText(7), "07");
}

}  // namespace
}  // namespace stridelo
