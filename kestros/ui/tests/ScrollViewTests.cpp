/*
 * Drives a scroll view with synthetic touches and a manually advanced clock, and checks offsets,
 * delegate calls and indicators at exact moments. The fixture puts one scroll view in a window;
 * dragBy feeds touches to that window, and a recording delegate keeps the calls and flags that the
 * tests compare. Time is simulated, so the order of touches and clock advances decides the
 * velocity: a lift right after the last move is a fling, a lift after a pause is not. One longer
 * test combines navigation, scrolling, a spring and a tap, and writes the rendered screen to a
 * PNG.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/NavigationController.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/ScrollView.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {
namespace {

using namespace std::chrono_literals;

// Records what the scroll view reports, in order. Scroll calls are only counted, because one drag
// produces many of them and they would upset the exact comparison of the event list.
class RecordingDelegate : public ScrollViewDelegate {
public:
    void scrollViewDidScroll(ScrollView&) override { ++scrolls; }
    void scrollViewWillBeginDragging(ScrollView& s) override { events.push_back("willBeginDragging"); }
    void scrollViewWillEndDragging(ScrollView& s, Point v, Point& target) override {
        events.push_back("willEndDragging");
        trackingWhenEnding = s.isTracking();
        velocity = v;
        // target is an in-out argument: leaving it alone keeps the scroll view's own choice of
        // resting point, and writing it redirects the lifted drag.
        if (overrideTarget) target = *overrideTarget;
    }
    void scrollViewDidEndDragging(ScrollView& s, bool decelerate) override {
        events.push_back(decelerate ? "didEndDragging(decelerate)" : "didEndDragging");
        trackingWhenEnded = s.isTracking();
    }
    void scrollViewDidEndDecelerating(ScrollView&) override { events.push_back("didEndDecelerating"); }
    void scrollViewDidEndScrollingAnimation(ScrollView&) override { events.push_back("didEndScrollingAnimation"); }
    int scrolls = 0;
    std::vector<std::string> events;
    Point velocity;
    std::optional<Point> overrideTarget;
    // Empty until the matching callback runs, so a test can tell a callback that never came from
    // one that saw isTracking() as false.
    std::optional<bool> trackingWhenEnding, trackingWhenEnded;
};

class ScrollViewTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        window = Window::create();
        window->makeKeyAndVisible();
        // The 195-point view over 1000 points of content gives vertical offsets from 0 to 805; the
        // widths are equal, so there is nothing to scroll sideways.
        scroll = ScrollView::create({0, 0, 156, 195});
        scroll->setContentSize({156, 1000});
        delegate = std::make_shared<RecordingDelegate>();
        scroll->setDelegate(delegate);
        window->addSubview(scroll);
    }
    // A vertical drag by dy in 10 ms steps of 10 points (plus 10 points of hysteresis first).
    void dragBy(double dy, bool lift = true, double x = 78, double y0 = 150) {
        window->sendTouch(1, TouchPhase::Began, {x, y0});
        double y = y0;
        double dir = dy < 0 ? -1 : 1;
        // One extra step pays for the hysteresis: dy = -60 makes 7 moves, from y 150 to 80, and
        // scrolls 60. The division truncates, so -65 drags only as far as -60.
        for (int i = 0; i < 1 + int(std::fabs(dy) / 10); ++i) {
            advance(10ms);
            y += dir * 10;
            window->sendTouch(1, TouchPhase::Moved, {x, y});
        }
        // Lifting at the last position with no time in between keeps the drag's velocity, which
        // makes it a fling. With lift false the finger stays down and the caller has to send the
        // Ended itself.
        if (lift) window->sendTouch(1, TouchPhase::Ended, {x, y});
    }

    WindowPtr window;
    std::shared_ptr<ScrollView> scroll;
    std::shared_ptr<RecordingDelegate> delegate;
};

TEST_F(ScrollViewTest, DragMovesTheContentWithTheFinger) {
    dragBy(-60, false);
    EXPECT_TRUE(scroll->isTracking());
    EXPECT_TRUE(scroll->isDragging());
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 60}));
    // Seven moves were sent, but the first only used up the hysteresis and scrolled nothing.
    EXPECT_EQ(delegate->scrolls, 6);
    // Holding still before lifting: no fling.
    advance(100ms);
    window->sendTouch(1, TouchPhase::Ended, {78, 80});
    EXPECT_FALSE(scroll->isDragging());
    EXPECT_FALSE(scroll->isDecelerating());
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"willBeginDragging", "willEndDragging", "didEndDragging"}));
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 60}));
}

TEST_F(ScrollViewTest, FlingDeceleratesOnTheClockToTheNaturalTarget) {
    dragBy(-60);
    // The finger moved 10 points per 10 ms: content velocity 1000 pt/s downwards.
    EXPECT_NEAR(delegate->velocity.y, 1000, 1e-6);
    EXPECT_TRUE(scroll->isDecelerating());
    // The start offset plus the glide: velocity in points per millisecond times 0.998 / (1 -
    // 0.998), so 1 * 499 on top of 60.
    double target = 60 + 1000 * 0.998 / 0.002 / 1000;  // 559
    advance(100ms);
    double y = scroll->contentOffset().y;
    EXPECT_GT(y, 60);
    EXPECT_LT(y, target);
    // Frames at 60 Hz: after 6 frames (100 ms) the remaining share is 0.998^100.
    EXPECT_NEAR(y, target + (60 - target) * std::pow(0.998, 100), 1e-4);
    advance(10s);
    EXPECT_FALSE(scroll->isDecelerating());
    EXPECT_NEAR(scroll->contentOffset().y, target, 1e-6);
    EXPECT_EQ(delegate->events.back(), "didEndDecelerating");
}

TEST_F(ScrollViewTest, DecelerationStopsAtTheEdgeAndATouchCatchesIt) {
    scroll->setContentSize({156, 300});  // max offset 105
    dragBy(-60);
    // The natural target would be 559 as before, beyond the limit, so the motion has to come to
    // rest exactly on 300 - 195 = 105.
    advance(10s);
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 105}));

    scroll->setContentSize({156, 1000});
    dragBy(-60);
    advance(50ms);
    double caught = scroll->contentOffset().y;
    // A new touch stops the motion on Began alone, before it moves; a full second later the offset
    // is still the caught one.
    window->sendTouch(2, TouchPhase::Began, {78, 100});
    EXPECT_FALSE(scroll->isDecelerating());
    EXPECT_TRUE(scroll->isTracking());
    advance(1s);
    EXPECT_EQ(scroll->contentOffset().y, caught);
    window->sendTouch(2, TouchPhase::Ended, {78, 100});
    EXPECT_FALSE(scroll->isTracking());
}

// A delegate deciding where a lifted drag goes still sees the touch as tracked; the end of the
// drag no longer does.
TEST_F(ScrollViewTest, TheTouchIsTrackedUntilTheTargetIsChosen) {
    dragBy(-30);
    EXPECT_EQ(delegate->trackingWhenEnding, std::optional(true));
    EXPECT_EQ(delegate->trackingWhenEnded, std::optional(false));
    EXPECT_FALSE(scroll->isTracking());
}

TEST_F(ScrollViewTest, DraggingPastTheEdgeRubberBandsAndSpringsBack) {
    dragBy(40, false);  // pulls down at the top
    // Of the 50 points moved, 10 go to the hysteresis and the other 40 count half past the edge.
    EXPECT_EQ(scroll->contentOffset(), (Point{0, -20}));
    advance(100ms);
    window->sendTouch(1, TouchPhase::Ended, {78, 200});  // lifted where it rested: no fling
    // The spring back to the edge also reports itself as decelerating, even though the finger had
    // no velocity.
    EXPECT_TRUE(scroll->isDecelerating());
    advance(5s);
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
    scroll->setBounces(false);
    dragBy(40, false);
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
    window->sendTouch(1, TouchPhase::Ended, {78, 200});
}

TEST_F(ScrollViewTest, PagingSettlesOnAPage) {
    scroll->setPagingEnabled(true);
    // The fling's natural target, 559, is nearest to the page offset 585, yet paging goes only one
    // page on, to 195.
    dragBy(-60);  // a fling: the next page
    advance(5s);
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 195}));
    delegate->overrideTarget = Point{0, 390};  // the delegate may move the target
    dragBy(-30);
    advance(5s);
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 390}));
}

TEST_F(ScrollViewTest, InsetsWidenTheRangeAndAnimatedOffsetsEase) {
    scroll->setContentInset({20, 0, 30, 0});
    EXPECT_EQ(scroll->minimumContentOffset(), (Point{0, -20}));
    EXPECT_EQ(scroll->maximumContentOffset(), (Point{0, 835}));
    scroll->setContentOffset({0, 100}, true);
    // An animated change leaves the offset where it was and moves it as the clock runs: 50 after
    // 150 ms, 100 after 300 ms.
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
    advance(150ms);
    EXPECT_NEAR(scroll->contentOffset().y, 50, 1e-6);  // ease in-out midpoint
    advance(150ms);
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 100}));
    EXPECT_EQ(delegate->events, std::vector<std::string>{"didEndScrollingAnimation"});
}

TEST_F(ScrollViewTest, DisabledScrollingLetsTouchesThrough) {
    scroll->setScrollEnabled(false);
    dragBy(-60);
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
    EXPECT_TRUE(delegate->events.empty());
}

// The demo the toolkit exists for: a navigation controller pushes a scrolling list, a spring
// moves a badge, a tap gesture reacts, and the whole screen renders.
TEST_F(ScrollViewTest, DemoWindowDrivenOnTheManualClock) {
    auto demo = Window::create();
    demo->setLevel(WindowLevel::kStatusBar);
    auto home = ViewController::create();
    home->view()->setBackgroundColor(Color{0.1, 0.1, 0.2, 1});
    auto nav = NavigationController::create(home);
    demo->setRootViewController(nav);
    demo->makeKeyAndVisible();

    auto list = ViewController::create();
    auto listScroll = ScrollView::create(Screen::main().bounds());
    listScroll->setBackgroundColor(Color::black());
    for (int i = 0; i < 20; ++i) {
        // Rows are 36 high on a 40-point pitch; the last ends at 4 + 760 + 36 = 800, and a margin
        // of 4 makes the content height 804.
        auto row = View::create({4, 4 + i * 40.0, 148, 36});
        row->setBackgroundColor(Color{0.2, 0.3 + i * 0.03, 0.8, 1});
        row->setCornerRadius(8);
        listScroll->addSubview(row);
    }
    listScroll->setContentSize({156, 804});
    list->setView(listScroll);
    nav->pushViewController(list, true);
    advance(175ms);
    // Half of the 350 ms push: the list has slid in to half the 156-point width. The presentation
    // layer is read because it holds the value shown during an animation.
    EXPECT_NEAR(listScroll->layer()->presentation().frame().origin.x, 78, 1e-6);
    advance(175ms);
    EXPECT_EQ(nav->topViewController(), list);
    EXPECT_EQ(list->appearanceState(), AppearanceState::Appeared);

    // Scroll the list by a drag.
    demo->sendTouch(1, TouchPhase::Began, {78, 150});
    for (int i = 1; i <= 6; ++i) {
        advance(10ms);
        demo->sendTouch(1, TouchPhase::Moved, {78, 150 - 10.0 * i});
    }
    advance(100ms);
    demo->sendTouch(1, TouchPhase::Ended, {78, 90});
    EXPECT_EQ(listScroll->contentOffset(), (Point{0, 50}));

    // A badge springs in; a tap on it counts.
    auto badge = View::create({-40, 10, 30, 30});
    badge->setBackgroundColor(Color{1, 0.5, 0, 1});
    badge->setCornerRadius(15);
    demo->addSubview(badge);
    View::animateWithSpringParameters(3, 500, 500, 0, 0.005, 0, [&] { badge->setFrame({116, 10, 30, 30}); });
    int taps = 0;
    auto tap = makeGesture<TapGestureRecognizer>();
    tap->addTarget([&](GestureRecognizer&) { ++taps; });
    badge->addGestureRecognizer(tap);
    // Aimed inside the frame the spring is heading for, x 116 to 146, although the test has not
    // yet advanced the clock for the spring.
    demo->tap({130, 25});
    EXPECT_EQ(taps, 1);
    advance(10s);
    EXPECT_EQ(badge->layer()->presentation().frame(), Rect(116, 10, 30, 30));

    auto screen = renderScreen();
    ASSERT_TRUE(screen.ok());
    auto out = root().parent_path() / (root().filename().string() + "-demo.png");
    ASSERT_TRUE(writePNG(*screen, out).ok());
    // 156 points at two pixels per point. EXPECT lets the test go on after a mismatch, so the
    // removal below still runs.
    EXPECT_EQ(screen->width, 312);
    if (!std::getenv("KESTROS_KEEP_DEMO")) std::filesystem::remove(out);
}

TEST_F(ScrollViewTest, IndicatorsShowWhileTheContentMovesAndFadeAfter) {
    auto alphaOf = [](const ViewPtr& v) { return v->layer()->presentation().opacity; };
    scroll->setContentOffset({0, 100});
    EXPECT_EQ(scroll->verticalScrollIndicator(), nullptr) << "off until asked for";

    scroll->setShowsVerticalScrollIndicator(true);
    scroll->setShowsHorizontalScrollIndicator(true);
    // The bar's length is the visible share (195 of 1000) of a track of 195 - 2 x 2 points.
    struct Case {
        double y;
        Rect bar;  // in content coordinates
    } cases[] = {{0, {151, 2, 3, 191 * 0.195}},
                 {805, {151, 805 + 195 - 2 - 191 * 0.195, 3, 191 * 0.195}},
                 {-40, {151, -40 + 2, 3, 191 * 0.195}}};  // past the top: it stays at the end
    // The bar is a subview in content coordinates, so its frame has to move with the offset to
    // stay put on screen: at 805 its top is 805 + 195 - 2 - 37.245 = 960.755. Its x is 156 - 2 - 3
    // = 151.
    for (const auto& c : cases) {
        scroll->setContentOffset({0, c.y});
        auto bar = scroll->verticalScrollIndicator();
        ASSERT_TRUE(bar) << c.y;
        EXPECT_EQ(bar->superview(), scroll);
        EXPECT_EQ(scroll->subviews().back(), bar);
        const Rect f = bar->frame();
        EXPECT_NEAR(f.origin.x, c.bar.origin.x, 1e-9) << c.y;
        EXPECT_NEAR(f.origin.y, c.bar.origin.y, 1e-9) << c.y;
        EXPECT_NEAR(f.size.width, c.bar.size.width, 1e-9) << c.y;
        EXPECT_NEAR(f.size.height, c.bar.size.height, 1e-9) << c.y;
        EXPECT_FALSE(bar->isUserInteractionEnabled());
    }
    EXPECT_EQ(scroll->horizontalScrollIndicator(), nullptr) << "the content does not scroll sideways";

    // At rest the bar waits, then fades out and leaves.
    advance(450ms);
    ASSERT_TRUE(scroll->verticalScrollIndicator());
    EXPECT_EQ(alphaOf(scroll->verticalScrollIndicator()), 1);
    // At 650 ms the fade has begun; at 950 ms the bar is gone from the view and the accessor
    // returns null.
    advance(200ms);
    ASSERT_TRUE(scroll->verticalScrollIndicator());
    EXPECT_LT(alphaOf(scroll->verticalScrollIndicator()), 1);
    advance(300ms);
    EXPECT_EQ(scroll->verticalScrollIndicator(), nullptr);

    // A drag keeps it as long as the finger and the deceleration last.
    scroll->setContentOffset({0, 0});
    dragBy(-60, false);
    advance(1s);
    ASSERT_TRUE(scroll->verticalScrollIndicator()) << "still held";
    EXPECT_EQ(alphaOf(scroll->verticalScrollIndicator()), 1);
    window->sendTouch(1, TouchPhase::Ended, {78, 80});
    ASSERT_FALSE(scroll->isDecelerating()) << "held still: no fling";
    advance(450ms);
    EXPECT_TRUE(scroll->verticalScrollIndicator());
    advance(500ms);
    EXPECT_EQ(scroll->verticalScrollIndicator(), nullptr) << "faded after the lift";

    dragBy(-60);
    ASSERT_TRUE(scroll->isDecelerating());
    while (scroll->isDecelerating()) {
        advance(100ms);
        if (scroll->isDecelerating()) {
            ASSERT_TRUE(scroll->verticalScrollIndicator());
            EXPECT_EQ(alphaOf(scroll->verticalScrollIndicator()), 1);
        }
    }
    // The deceleration may have ended up to 100 ms before the loop noticed, so this looks at the
    // bar 400 to 500 ms after the end, and the next check 900 to 1000 ms after it.
    advance(400ms);
    EXPECT_TRUE(scroll->verticalScrollIndicator());
    advance(500ms);
    EXPECT_EQ(scroll->verticalScrollIndicator(), nullptr) << "faded after the deceleration";

    // Wide content gets the bottom bar; turning a bar off takes it away at once.
    scroll->setContentSize({600, 1000});
    scroll->flashScrollIndicators();
    auto bottom = scroll->horizontalScrollIndicator();
    ASSERT_TRUE(bottom);
    EXPECT_NEAR(bottom->frame().origin.y, scroll->contentOffset().y + 195 - 2 - 3, 1e-9);
    EXPECT_NEAR(bottom->frame().size.width, 152 * 156 / 600.0, 1e-9);
    scroll->setShowsHorizontalScrollIndicator(false);
    EXPECT_EQ(scroll->horizontalScrollIndicator(), nullptr);
    EXPECT_TRUE(scroll->verticalScrollIndicator());
}

}  // namespace
}  // namespace kestros::ui
