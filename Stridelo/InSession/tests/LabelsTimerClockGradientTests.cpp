// The session's activity timer (runs once, ticks on the run loop), the clock label (its value
// frame and its reports of a changed time) and the gradient renderer.

#include <gtest/gtest.h>

#include <cmath>

#include "kestros/fitness/MetricColors.h"
#include "Stridelo/InSession/SRLSessionClockInfoLabelView.h"
#include "Stridelo/InSession/SRLSessionGradientRenderer.h"
#include "Stridelo/InSession/tests/LabelsTestSupport.h"
#include "Stridelo/Session/SRLSessionActivityTimer.h"

namespace stridelo {
namespace {

using kestros::fitness::MetricColors;
using kestros::ui::Color;
using kestros::ui::Size;

// Runs the activity timer, the clock label and the gradient renderer against a simulated clock.
// The timer and label tests install a counting or an empty delegate, move time on with runFor and
// compare the counts with the simulated time passed. The fixture's now() reads the same clock, so
// exact equality with a start date works. The gradient test needs no time: it reads raw pixels
// from the returned surface.
struct TickCounter : SRLSessionActivityTimerDelegate {
    int ticks = 0;
    void activityTimerFired(SRLSessionActivityTimer&) override { ++ticks; }
};
// A delegate that does not take the ticks.
struct Deaf : SRLSessionActivityTimerDelegate {};

struct CountingDelegate : SRLSessionInfoLabelViewDelegate {
    int updates = 0;
    void infoLabelViewDidUpdate(SRLSessionInfoLabelView&) override { ++updates; }
};

class LabelsTimerTest : public labelstest::LabelsTest {
protected:
    double now() { return kestros::time::absoluteTime(); }
};

TEST_F(LabelsTimerTest, RunsOnceTicksEveryIntervalAndStopsForGood) {
    auto counter = std::make_shared<TickCounter>();
    auto timer = SRLSessionActivityTimer::create(1.0);
    timer->setDelegate(counter);
    EXPECT_EQ(timer->elapsedTime(), 0) << "before the start";
    timer->stop();
    // endDate() is tested as empty, so it must not be dereferenced until a started timer has been
    // stopped.
    EXPECT_FALSE(timer->endDate()) << "a stop before the start does nothing";
    EXPECT_EQ(timer->elapsedTime(), 0);

    // Read directly before start(), with no runFor between, so the start date can be compared
    // exactly.
    const double start = now();
    timer->start();
    runFor(2.5);
    timer->start();
    EXPECT_EQ(*timer->startDate(), start) << "a second start keeps the first date";
    // With an interval of 1 s, 2.5 s holds the ticks at 1 s and 2 s; the third would come at 3 s.
    EXPECT_EQ(counter->ticks, 2);
    EXPECT_NEAR(timer->elapsedTime(), 2.5, 1e-3);

    timer->stop();
    EXPECT_EQ(timer->timer(), nullptr);
    const double elapsed = timer->elapsedTime();
    // Long enough for three more ticks if the stop had left the run loop timer scheduled.
    runFor(3);
    EXPECT_EQ(timer->elapsedTime(), elapsed) << "no longer grows";
    EXPECT_EQ(counter->ticks, 2) << "no tick after the stop";
    timer->start();
    EXPECT_EQ(timer->timer(), nullptr) << "a stopped timer cannot start again";
    EXPECT_EQ(timer->elapsedTime(), elapsed);
}

TEST_F(LabelsTimerTest, ADelegateWithoutTheTickGetsNoneAndTheTimerRunsOn) {
    auto deaf = std::make_shared<Deaf>();
    auto timer = SRLSessionActivityTimer::create(1.0);
    timer->setDelegate(deaf);
    timer->start();
    runFor(3);
    ASSERT_TRUE(timer->timer());
    EXPECT_TRUE(timer->timer()->isValid());
    EXPECT_NEAR(timer->elapsedTime(), 3, 1e-3);

    // Nor does a delegate that has gone.
    deaf.reset();
    runFor(1);
    EXPECT_NEAR(timer->elapsedTime(), 4, 1e-3);
}

TEST_F(LabelsTimerTest, ClockLabelPlacesTheTimeAndReportsEachChange) {
    auto clock = SRLSessionClockInfoLabelView::create({0, 0, 156, 90}, MetricColors::clockColors());
    auto delegate = std::make_shared<CountingDelegate>();
    clock->setDelegate(delegate);
    auto time = std::dynamic_pointer_cast<kestros::ui::VFKDigitalTimeLabel>(clock->valueLabelView());
    // The cast gives null for another label class, so the test must stop here before using it.
    ASSERT_TRUE(time);
    EXPECT_EQ(time, clock->timeLabel());
    EXPECT_EQ(time->textColor(), MetricColors::clockColors()->valueDisplayColor);
    EXPECT_EQ(time->font(), clock->valueFont());

    // y = 1 + 3.5 (p - 12) / 54 less the font's ascender over its capitals, on the pixel grid.
    for (double size : {12.0, 66.0}) {
        clock->setValueFont(clock->valueFont().withSize(size));
        clock->setMinimized(false);
        const auto m = kestros::ui::text::metrics(time->font());
        // Rounds down to half points, one pixel at 2 pixels per point: 7.8 becomes floor(15.6) / 2
        // = 7.5.
        const double k = std::floor((m.ascent - m.capHeight) * 2) / 2;
        const auto frame = clock->valueLabelFrame();
        // The formula gives 1 + 0 = 1 at 12 points and 1 + 3.5 * 54 / 54 = 4.5 at 66.
        EXPECT_DOUBLE_EQ(frame.origin.y, (size == 12 ? 1.0 : 4.5) - k);
        EXPECT_EQ(frame.origin.x, 0);
    }
    clock->setMinimized(true);
    EXPECT_EQ(time->font(), clock->minimizedValueFont());

    // The next minute changes the text: the delegate hears of it once.
    const std::string before = time->text();
    const double wall = kestros::time::wallSeconds();
    // Lands 0.1 s past the next minute, so one boundary is crossed: at 20 s past the minute it
    // runs 40.1 s.
    runFor(60 - std::fmod(wall, 60.0) + 0.1);
    EXPECT_NE(time->text(), before);
    EXPECT_EQ(delegate->updates, 1);
}

TEST_F(LabelsTimerTest, GradientRunsTopToBottomAndEmptySizesGiveNothing) {
    const Color top{1, 0, 0, 1}, bottom{0, 0, 1, 1};
    // One side of zero or less is enough to give no image.
    for (Size empty : {Size{0, 10}, Size{10, 0}, Size{0, 0}, Size{-1, 10}})
        EXPECT_EQ(SRLSessionGradientRenderer::gradientImageWithSize(empty, top, bottom), nullptr);

    auto image = SRLSessionGradientRenderer::gradientImageWithSize({1, 40}, top, bottom);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), (Size{1, 40}));
    const auto& s = image->surface();
    // Two pixels per point: 1 x 40 points become 2 x 80 pixels.
    ASSERT_EQ(s.width, 2);
    ASSERT_EQ(s.height, 80);
    // Pixels are packed with alpha in the top byte, then red, green and blue.
    auto red = [](uint32_t p) { return int(p >> 16 & 0xFF); };
    auto blue = [](uint32_t p) { return int(p & 0xFF); };
    EXPECT_EQ(s.at(0, 0) >> 24, 0xFFu) << "opaque";
    // Red falls by about 255 / 80 = 3.2 a row, so row 2 still holds about 247.
    EXPECT_GT(red(s.at(0, 2)), 240);
    EXPECT_LT(blue(s.at(0, 2)), 15);
    EXPECT_LT(red(s.at(0, 79)), 15);
    EXPECT_GT(blue(s.at(0, 79)), 240);
    EXPECT_NEAR(red(s.at(0, 40)), 128, 6) << "half way at half height";
    for (int y = 1; y < 80; ++y) EXPECT_LE(red(s.at(0, y)), red(s.at(0, y - 1))) << y;

    // The axis leans from (2.5, 0) to (0, height): on a wide image the top-right corner lies
    // before its start and stays black, while the top-left corner takes the top colour.
    auto wide = SRLSessionGradientRenderer::gradientImageWithSize({10, 20}, top, bottom);
    ASSERT_TRUE(wide);
    // Pixel (19, 0) is centred on (9.75, 0.25). Relative to the start that is (7.25, 0.25), and
    // its product with the axis (-2.5, 20) is -18.1 + 5, below zero.
    EXPECT_EQ(wide->surface().at(19, 0), 0xFF000000u);
    EXPECT_GT(red(wide->surface().at(0, 0)), 240);

    EXPECT_EQ(srlsession_imageNamed("NoSuchImage"), nullptr) << "an image the bundle lacks is nothing";
}

}  // namespace
}  // namespace stridelo
