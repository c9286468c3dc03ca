// The start countdown: set-up geometry on both displays, the ready -> 3 -> 2 -> 1 timeline with
// its haptic, the hand-over and final shrink, tap to skip, right-to-left placement and the
// dropped background ring.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "DisplayTestSupport.h"
#include "Stridelo/InSession/SRLStartCountdownView.h"
#include "kestros/audio/SystemSound.h"
#include "kestros/fitness/MetricColors.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Settings.h"
#include "kestros/ui/Window.h"

namespace stridelo {
namespace {

using namespace std::chrono_literals;
using kestros::ui::Color;
using kestros::ui::DeviceVariant;
using kestros::ui::Point;
using kestros::ui::Rect;
using kestros::ui::Screen;

// Plays the start countdown on a simulated clock and checks what the view shows, sounds and
// reports at chosen moments. Owner answers the view's questions about offset and unwinding and
// records when the spin begins. The fixture's makeView starts the time count, at() moves to a
// second on that count and tap() sends a touch through the window. Most checks come in pairs, just
// before and just after a step is due. Answers in Owner are set before beginCountdown, and the
// drag coefficient before makeView.
class Owner : public SRLStartCountdownViewDelegate {
public:
    Point countdownViewOffsetForFinalArc(SRLStartCountdownView&) override { return offset; }
    void countdownViewWillBeginSpinWithDuration(SRLStartCountdownView&, double duration) override {
        spins.push_back(duration);
        spinTimes.push_back(kestros::ui::mediaTime());
    }
    bool countdownViewShouldUnwind(SRLStartCountdownView&) override { return unwind; }
    Point offset{0, 0};
    bool unwind = false;
    std::vector<double> spins;
    std::vector<double> spinTimes;
};

// Counts starts of the countdown sound in the record, so a later stop neither adds to nor lowers
// the number.
int countdownPlays() {
    int n = 0;
    for (const auto& e : kestros::audio::recordedSounds()) {
        if (e.id == SRLStartCountdownView::kCountdownSoundID && e.start) ++n;
    }
    return n;
}

// Looks at what is playing at this moment, unlike the count above, which covers the past.
bool countdownSounding() {
    auto playing = kestros::audio::playingSounds();
    return std::find(playing.begin(), playing.end(), SRLStartCountdownView::kCountdownSoundID) != playing.end();
}

class MotionCountdownTest : public testing::DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        // Clears what earlier tests recorded; otherwise the counts and the first entry would
        // belong to them.
        kestros::audio::clearRecordedSounds();
        // Set before a view exists, because the view is created with the screen's bounds and takes
        // its sizes from the display.
        Screen::main().setVariant(DeviceVariant::Compact);
    }
    void TearDown() override {
        // Process-wide: a test that stopped early must not slow every later animation.
        kestros::ui::Settings::setAnimationDragCoefficient(1);
        Screen::main().setVariant(DeviceVariant::Regular);
        DisplayTest::TearDown();
    }
    // Builds window, view and owner anew and restarts the time count, so a test can call it twice.
    // Direction, delegate and colours are set before the view joins the window.
    void makeView(bool rtl = false) {
        window = kestros::ui::Window::create();
        window->makeKeyAndVisible();
        view = SRLStartCountdownView::create(Screen::main().bounds());
        view->setLayoutRightToLeft(rtl);
        owner = std::make_shared<Owner>();
        view->setDelegate(owner);
        view->setColors(kestros::fitness::MetricColors::distanceColors());
        window->addSubview(view);
        // Taken last, so that second 0 is the moment the view is ready for beginCountdown.
        start = kestros::ui::mediaTime();
    }
    // Began and Ended fall on the same point 20 ms apart, so a tap itself moves the clock. Tests
    // that need the moment of the tap read the time after this call.
    void tap() {
        window->sendTouch(1, kestros::ui::TouchPhase::Began, {60, 60});
        advance(20ms);
        window->sendTouch(1, kestros::ui::TouchPhase::Ended, {60, 60});
    }
    // Moves the clock to t seconds after the view was made.
    void at(double t) {
        const double now = kestros::ui::mediaTime() - start;
        // Moves forwards only: a t already passed does nothing. From 0.5, at(1.5) advances by 1 s,
        // rounded to the nearest nanosecond so that a floating point error does not cut one off.
        if (t > now) advance(std::chrono::nanoseconds(std::llround((t - now) * 1e9)));
    }
    double elapsed(double mediaTime) const { return mediaTime - start; }

    kestros::ui::WindowPtr window;
    std::shared_ptr<SRLStartCountdownView> view;
    std::shared_ptr<Owner> owner;
    double start = 0;
};

TEST_F(MotionCountdownTest, SetUpOnTheSmallerDisplay) {
    makeView();
    // The lowest point of the ring: its centre at 91 plus the radius 59.5 is 150.5. The radius on
    // the next line is half the line width of 10.
    EXPECT_EQ(SRLStartCountdownView::centerForStartPoint(), (Point{68.0, 150.5}));
    EXPECT_EQ(SRLStartCountdownView::radiusForStartPoint(), 5.0);
    EXPECT_EQ(view->backgroundColor(), Color::black());

    // Back to front.
    const std::vector<kestros::ui::ViewPtr> order{view->backgroundArcView(), view->countdownArcView(),
                                                  view->readyArcView(),      view->unwindArcView(),
                                                  view->readyLabel(),        view->oneLabel(),
                                                  view->twoLabel(),          view->threeLabel()};
    EXPECT_EQ(view->subviews(), order);

    struct Arc {
        std::shared_ptr<kestros::fitness::ArcView> arc;
        double startAngle;
        Color base;
        double fill, alpha;
    };
    // The start angles are compared as stored numbers, so 3 pi / 2 and -pi / 2 count as different
    // although they point the same way.
    constexpr double pi = std::numbers::pi;
    for (const Arc& a : {Arc{view->readyArcView(), pi / 2, Color::black(), 0, 1},
                         Arc{view->countdownArcView(), -pi / 2, Color::clear(), 1, 0},
                         Arc{view->backgroundArcView(), 3 * pi / 2, Color::black(), 1, 0},
                         Arc{view->unwindArcView(), -pi / 2, Color::clear(), 1, 0}}) {
        EXPECT_DOUBLE_EQ(a.arc->startAngle(), a.startAngle);
        EXPECT_EQ(a.arc->baseColor(), a.base);
        EXPECT_EQ(a.arc->percentageFull(), a.fill);
        EXPECT_EQ(a.arc->alpha(), a.alpha);
        EXPECT_EQ(a.arc->radius(), 59.5);
        EXPECT_EQ(a.arc->lineWidth(), 10.0);
        EXPECT_EQ(a.arc->arcCenter(), (Point{68.0, 91.0}));
        EXPECT_FALSE(a.arc->showsIcon());
        EXPECT_EQ(a.arc->frame(), view->frame());
    }
    const auto colors = kestros::fitness::MetricColors::distanceColors();
    EXPECT_EQ(view->readyArcView()->gradientStartColor(), colors->gradientDarkColor);
    EXPECT_EQ(view->backgroundArcView()->gradientStartColor(), colors->gradientLightColor);

    EXPECT_EQ(view->readyLabel()->text(), "Ready");
    EXPECT_EQ(view->readyLabel()->alpha(), 0);
    EXPECT_EQ(view->readyLabel()->textColor(), colors->nonGradientTextColor);
    // Within the chord of the ring's inner edge, below the centre by the starting drop.
    const double h = view->readyLabel()->bounds().height();
    // The inner edge has radius 59.5 - 5 = 54.5, and the label's corners must stay inside it. A
    // height of 30 allows 2 * sqrt(2970.25 - 225), about 104.8; the extra 0.5 leaves room for
    // pixel rounding.
    EXPECT_LE(view->readyLabel()->bounds().width(), 2 * std::sqrt(54.5 * 54.5 - h * h / 4) + 0.5);
    EXPECT_GE(view->readyLabel()->bounds().width(),
              kestros::ui::text::advance("Ready", view->readyLabel()->font()) - 1e-9) << "not cut";
    EXPECT_NEAR(view->readyLabel()->center().x, 68.0, 0.5);
    // Starts 20 points low and rises to the centre at 91 during the ready phase.
    EXPECT_NEAR(view->readyLabel()->center().y, 91.0 + 20, 0.5);
    for (const auto& numeral : {view->oneLabel(), view->twoLabel(), view->threeLabel()}) {
        EXPECT_EQ(numeral->alpha(), 0);
        EXPECT_EQ(numeral->transform(), kestros::ui::AffineTransform::scale(0, 0));
        // An anchor in the middle would be 0.5; a larger value lies nearer the bottom.
        EXPECT_GT(numeral->layer()->anchorPoint().y, 0.5) << "grows about its baseline";
    }
    EXPECT_EQ(view->oneLabel()->text(), "1");
    EXPECT_EQ(view->threeLabel()->text(), "3");
}

TEST_F(MotionCountdownTest, TheLargerDisplayTakesTheLargerSizes) {
    Screen::main().setVariant(DeviceVariant::Regular);
    makeView();
    // Same relation as on the smaller display: 104.5 + 68.25 = 172.75, and 11.5 / 2 = 5.75.
    EXPECT_EQ(SRLStartCountdownView::centerForStartPoint(), (Point{78.0, 172.75}));
    EXPECT_EQ(SRLStartCountdownView::radiusForStartPoint(), 5.75);
    EXPECT_EQ(view->readyArcView()->radius(), 68.25);
    EXPECT_EQ(view->readyArcView()->lineWidth(), 11.5);
    EXPECT_EQ(view->readyArcView()->arcCenter(), (Point{78.0, 104.5}));
    EXPECT_EQ(view->oneLabel()->font().size, 34);
    EXPECT_NEAR(view->readyLabel()->center().y, 104.5 + 28, 0.5);
    const auto g = SRLStartCountdownGeometry::forLargerDisplay(true);
    EXPECT_NEAR(g.finalOneScale(), 0.304029, 1e-6);
    // The small arc's radius over the ring's: 17.75 / 59.5 = 0.298319.
    EXPECT_NEAR(SRLStartCountdownGeometry::forLargerDisplay(false).finalOneScale(), 0.298319, 1e-6);
}

TEST_F(MotionCountdownTest, TimelineReadyThreeTwoOneThenTheShrink) {
    makeView();
    view->beginCountdown();
    ASSERT_TRUE(view->tapToSkipRecognizer());
    at(0.5);
    EXPECT_EQ(view->readyLabel()->alpha(), 1);
    EXPECT_NEAR(view->readyLabel()->center().y, 91.0, 0.5);
    EXPECT_EQ(countdownPlays(), 0);
    // The numeral 3 is due at 1 s, so this moment and 1.1 s enclose its arrival.
    at(0.95);
    EXPECT_EQ(view->threeLabel()->alpha(), 0);

    at(1.1);
    EXPECT_EQ(view->threeLabel()->alpha(), 1);
    EXPECT_EQ(view->readyLabel()->alpha(), 0);
    EXPECT_EQ(view->countdownArcView()->alpha(), 1);
    EXPECT_EQ(view->readyArcView()->alpha(), 0);
    EXPECT_EQ(view->backgroundArcView()->alpha(), 0.5);
    EXPECT_EQ(countdownPlays(), 1);
    // front() on an empty list is undefined, so the test must stop here if nothing was recorded.
    ASSERT_FALSE(kestros::audio::recordedSounds().empty());
    EXPECT_NEAR(elapsed(kestros::audio::recordedSounds().front().monotonicNanoseconds / 1e9), 1.0, 0.1);

    at(1.95);
    EXPECT_EQ(view->twoLabel()->alpha(), 0);
    // One count of three has run, so about a third of the ring has emptied.
    EXPECT_NEAR(view->countdownArcView()->percentageFull(), 0.67, 0.02);
    at(2.15);
    EXPECT_EQ(view->twoLabel()->alpha(), 1);
    EXPECT_EQ(view->threeLabel()->alpha(), 0);

    at(3.15);
    EXPECT_EQ(view->oneLabel()->alpha(), 1);
    EXPECT_EQ(view->twoLabel()->alpha(), 0);
    EXPECT_EQ(countdownPlays(), 1) << "one haptic pattern for the three counts";

    // The hand-over: the tap recogniser goes, the unwind ring comes.
    at(3.7);
    EXPECT_FALSE(view->gestureRecognizers().empty());
    at(3.85);
    EXPECT_TRUE(view->gestureRecognizers().empty());
    EXPECT_EQ(view->unwindArcView()->alpha(), 1);
    EXPECT_TRUE(owner->spins.empty());

    at(4.2);
    // Stops the test before spins[0] is read from an empty vector.
    ASSERT_EQ(owner->spins.size(), 1u);
    EXPECT_EQ(owner->spins[0], 0.5);
    // The hand-over at 3.75 s plus 0.25 s.
    EXPECT_NEAR(elapsed(owner->spinTimes[0]), 4.0, 0.1);
    EXPECT_EQ(view->countdownArcView()->alpha(), 0);

    at(5.0);
    EXPECT_EQ(view->backgroundColor(), Color::clear());
    EXPECT_EQ(view->backgroundArcView()->alpha(), 0.15);
    EXPECT_EQ(view->backgroundArcView()->superview(), view);
    // The radius 17.75 plus half the line width, 3, gives 20.75, so the small ring just touches
    // the top and left edges.
    EXPECT_EQ(view->unwindArcView()->arcCenter(), (Point{20.75, 20.75}));
    EXPECT_EQ(view->unwindArcView()->radius(), 17.75);
    EXPECT_EQ(view->unwindArcView()->lineWidth(), 6);
    EXPECT_EQ(view->unwindArcView()->unfullPercentage(), 100);
    EXPECT_EQ(view->backgroundArcView()->arcCenter(), (Point{20.75, 20.75}));
    EXPECT_EQ(view->oneLabel()->alpha(), 0);
    EXPECT_NEAR(view->oneLabel()->transform().a, 17.75 / 59.5, 1e-9);
    {
        // The numeral grows and shrinks about its baseline; its centre makes up for the raised
        // anchor, at rest on the ring centre and at the end on the small arc's centre (21 on the
        // pixel grid for 20.75), both pixel-rounded.
        const auto& one = view->oneLabel();
        const double h = one->bounds().height();
        const double anchor = one->layer()->anchorPoint().y;
        // The anchor is the baseline as a share of the label's height.
        EXPECT_DOUBLE_EQ(anchor, one->firstBaseline() / h);
        const double k = 17.75 / 59.5;
        // Rounds to half points: 20.75 gives round(41.5) / 2 = 21, since halves round away from
        // zero.
        auto px = [](double v) { return std::round(v * 2) / 2; };
        // An anchor off the middle moves the centre by (anchor - 0.5) * h, reduced by the same
        // scale as the numeral. With h = 40 and an anchor of 0.8 that is 12, scaled to 3.58 and
        // rounded to 3.5.
        EXPECT_EQ(one->center(), (Point{21.0, 21.0 + px(k * (anchor - 0.5) * h)}));
        const auto& two = view->twoLabel();
        // At rest the numeral has full size, so the shift is not scaled by k.
        EXPECT_EQ(two->center(), (Point{68.0, 91.0 + px((two->layer()->anchorPoint().y - 0.5) * two->bounds().height())}));
    }

    // A tap after the hand-over changes nothing.
    tap();
    at(6.0);
    EXPECT_EQ(owner->spins.size(), 1u);
    EXPECT_FALSE(view->isSkipping());
}

// Slowed animations (drag coefficient 2) stretch the ring fills and the view animations, not the
// fixed delays, nor the arc's move and emptying in the final shrink.
TEST_F(MotionCountdownTest, TheDragCoefficientStretchesTheScaledStepsOnly) {
    // Set before the countdown begins, because the first ring fill is already to be stretched.
    kestros::ui::Settings::setAnimationDragCoefficient(2);
    makeView();
    view->beginCountdown();
    // The ready ring fills over 2 x 0.67 s, then 0.33 s: the numeral 3 and the haptic at 1.67 s.
    at(1.6);
    EXPECT_EQ(view->threeLabel()->alpha(), 0);
    EXPECT_EQ(countdownPlays(), 0);
    at(1.75);
    EXPECT_EQ(view->threeLabel()->alpha(), 1);
    ASSERT_EQ(countdownPlays(), 1);
    EXPECT_NEAR(elapsed(kestros::audio::recordedSounds().front().monotonicNanoseconds / 1e9), 1.67, 0.05);
    // Each count 2 s: 2 at 3.67 s, 1 at 5.67 s.
    at(3.6);
    EXPECT_EQ(view->twoLabel()->alpha(), 0);
    at(3.75);
    EXPECT_EQ(view->twoLabel()->alpha(), 1);
    at(5.6);
    EXPECT_EQ(view->oneLabel()->alpha(), 0);
    at(5.75);
    EXPECT_EQ(view->oneLabel()->alpha(), 1);
    // 0.75 s later (a delay, not stretched) the hand-over, then 2 x 0.25 s to the spin: 6.92 s.
    at(6.85);
    EXPECT_TRUE(owner->spins.empty());
    at(7.0);
    ASSERT_EQ(owner->spins.size(), 1u);
    const double spin = elapsed(owner->spinTimes[0]);
    EXPECT_NEAR(spin, 6.92, 0.05);
    // The owner is told the plain 0.5 s, which matches the arc's move, since that is not stretched
    // either.
    EXPECT_EQ(owner->spins[0], 0.5);
    // The unwind ring reaches the corner 0.5 s after the spin began, not 1 s.
    at(spin + 0.3);
    EXPECT_NE(view->unwindArcView()->arcCenter(), (Point{20.75, 20.75}));
    EXPECT_GT(view->unwindArcView()->unfullPercentage(), 0);
    // Just past 0.5 s. A stretched move would be little more than half way here.
    at(spin + 0.56);
    EXPECT_EQ(view->unwindArcView()->arcCenter(), (Point{20.75, 20.75}));
    EXPECT_EQ(view->unwindArcView()->unfullPercentage(), 100);
    EXPECT_EQ(view->backgroundArcView()->arcCenter(), (Point{20.75, 20.75}));
}

// The ready ring's completion and the step 0.33 s later reach the view weakly: a view let go in
// between goes quietly.
TEST_F(MotionCountdownTest, AViewLetGoDuringReadyDoesNothingMore) {
    makeView();
    view->beginCountdown();
    // Between the ready ring's completion at 0.67 s and the step at 1 s, so one callback has run
    // and the next is pending.
    at(0.8);
    std::weak_ptr<SRLStartCountdownView> weak = view;
    // The window holds the view as a subview and the fixture holds it too; both must let go before
    // it can be destroyed.
    view->removeFromSuperview();
    view.reset();
    at(6.0);
    // Also shows that no pending step held a strong pointer to the view.
    EXPECT_EQ(weak.lock(), nullptr);
    EXPECT_EQ(countdownPlays(), 0);
    EXPECT_TRUE(owner->spins.empty());
}

TEST_F(MotionCountdownTest, TapDuringReadySkipsToTheShrink) {
    makeView();
    view->beginCountdown();
    at(0.4);
    tap();
    // Includes the 20 ms the tap took, so the times below count from the lifted finger.
    const double tapped = kestros::ui::mediaTime() - start;
    EXPECT_TRUE(view->isSkipping());
    EXPECT_EQ(view->readyLabel()->alpha(), 0);
    EXPECT_EQ(view->unwindArcView()->alpha(), 1);
    EXPECT_EQ(view->backgroundArcView()->alpha(), 0.2);
    // The spin is due 0.25 s after the tap, so the checks at 0.2 s and 0.3 s enclose it.
    at(tapped + 0.2);
    EXPECT_TRUE(owner->spins.empty());
    at(tapped + 0.3);
    ASSERT_EQ(owner->spins.size(), 1u);
    EXPECT_NEAR(elapsed(owner->spinTimes[0]), tapped + 0.25, 0.05);
    EXPECT_EQ(view->readyArcView()->alpha(), 0);

    // A second tap, and the steps already scheduled, change nothing.
    tap();
    // Past 1, 2 and 3 s, when the numerals would have come, and past 4 s, when an unskipped
    // countdown would have begun a second spin.
    at(6.0);
    EXPECT_EQ(owner->spins.size(), 1u);
    EXPECT_EQ(view->threeLabel()->alpha(), 0) << "the numeral 3 is never shown";
    EXPECT_EQ(countdownPlays(), 0) << "no haptic";
    EXPECT_EQ(view->backgroundColor(), Color::clear());
}

TEST_F(MotionCountdownTest, TapWhileTwoShowsHidesTheRingAndStopsTheHaptic) {
    makeView();
    view->beginCountdown();
    // The numeral 2 is on screen from 2 s to 3 s.
    at(2.3);
    ASSERT_EQ(view->twoLabel()->alpha(), 1);
    // Without this, the check for silence after the tap would also pass if nothing had been
    // playing.
    ASSERT_TRUE(countdownSounding());
    tap();
    const double tapped = kestros::ui::mediaTime() - start;
    EXPECT_FALSE(countdownSounding());
    EXPECT_EQ(view->twoLabel()->alpha(), 0);
    at(tapped + 0.3);
    EXPECT_EQ(view->countdownArcView()->alpha(), 0);
    ASSERT_EQ(owner->spins.size(), 1u);
    at(6.0);
    EXPECT_EQ(view->oneLabel()->alpha(), 0) << "the numeral 1 never appears";
    EXPECT_EQ(owner->spins.size(), 1u);
}

TEST_F(MotionCountdownTest, RightToLeftPutsTheSmallArcTopRightOffsetLeftwards) {
    makeView(/*rtl=*/true);
    // The view asks for the offset itself, so it must be in place before the tap leads to the
    // shrink.
    owner->offset = {4, 2};
    view->beginCountdown();
    tap();
    at(1.5);
    const double width = view->bounds().width();
    // The x offset is mirrored with the layout, the y offset is not. A width of 136 gives x = 136
    // - 20.75 - 4 = 111.25 and y = 22.75.
    EXPECT_EQ(view->unwindArcView()->arcCenter(), (Point{width - 20.75 - 4, 20.75 + 2}));

    // Left to right the offset moves it rightwards.
    makeView(false);
    owner->offset = {4, 2};
    view->beginCountdown();
    tap();
    at(1.5);
    EXPECT_EQ(view->unwindArcView()->arcCenter(), (Point{20.75 + 4, 20.75 + 2}));
}

TEST_F(MotionCountdownTest, UnwindDropsTheBackgroundRing) {
    makeView();
    owner->unwind = true;
    view->beginCountdown();
    // Just after the spin at 4 s, the moment at which the ring has to be gone.
    at(4.1);
    ASSERT_EQ(owner->spins.size(), 1u);
    EXPECT_EQ(view->backgroundArcView()->superview(), nullptr);
    at(5.0);
    EXPECT_EQ(view->unwindArcView()->arcCenter(), (Point{20.75, 20.75}));
    // The view still hands out the ring after removing it from its subviews; it stays at the large
    // ring's centre.
    EXPECT_EQ(view->backgroundArcView()->arcCenter(), (Point{68.0, 91.0})) << "it does not follow";
}

// The drawn countdown: the filled ring on black during the ready phase; at the end a transparent
// view with only the small dimmed ring in the top leading corner.
TEST_F(MotionCountdownTest, DrawnRingThenTheSmallArc) {
    makeView();
    view->beginCountdown();
    // Turns points into pixels at two per point: (127.5, 91) becomes (255, 182).
    auto pixel = [](const kestros::ui::Surface& s, double x, double y) { return s.at(int(x * 2), int(y * 2)); };
    auto alphaOf = [](uint32_t p) { return int(p >> 24); };
    auto brightness = [](uint32_t p) { return int((p >> 16) & 0xff) + int((p >> 8) & 0xff) + int(p & 0xff); };

    // The ready ring is full from 0.67 s and gives way to the countdown ring at 1 s, so it is
    // drawn complete here.
    at(0.9);
    auto ready = kestros::ui::renderView(*view);
    ASSERT_TRUE(ready.ok());
    ASSERT_TRUE(kestros::ui::renderViewToPNG(*view, root() / "countdown-ready.png").ok());
    EXPECT_GT(brightness(pixel(*ready, 68.0 + 59.5, 91.0)), 60) << "the ring, right of the centre";
    // 45 points above the centre lies inside the inner edge at 54.5 and clear of the word in the
    // middle.
    EXPECT_EQ(brightness(pixel(*ready, 68.0, 91.0 - 45)), 0) << "black inside the ring";
    // The corner is opaque because the view still has its black background.
    EXPECT_EQ(alphaOf(pixel(*ready, 2, 2)), 255);

    at(5.0);
    auto done = kestros::ui::renderView(*view);
    ASSERT_TRUE(done.ok());
    ASSERT_TRUE(kestros::ui::renderViewToPNG(*view, root() / "countdown-done.png").ok());
    EXPECT_EQ(alphaOf(pixel(*done, 68.0 + 59.5, 91.0)), 0) << "the big ring has gone; the page shows through";
    // The bottom of the large ring, where its line ran before the shrink.
    EXPECT_EQ(alphaOf(pixel(*done, 68.0, 150.0)), 0);
    // On the middle of the small ring's line. The ring is dimmed to 0.15, so the test asks for
    // some alpha and not for a full 255.
    EXPECT_GT(alphaOf(pixel(*done, 20.75 + 17.75, 20.75)), 0) << "the small background ring";
}

}  // namespace
}  // namespace stridelo
