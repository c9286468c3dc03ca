/*
 * Plays touch sequences into a window and checks two records against each other: the states that
 * recognizers report to their actions, and the touch callbacks that the view underneath still
 * receives. Time is moved by advance(), so duration limits can be tested to the millisecond.
 * States are compared as numbers: 1 when a gesture begins, 2 while it follows the finger and 3
 * when it ends. A recognizer that takes a touch shows up in the view's record as "cancelled".
 */
#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Gesture.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {
namespace {

using namespace std::chrono_literals;

// Logs the name of each callback in order, ignoring the touches themselves, so that a whole
// sequence can be compared at once.
class TouchView : public View {
public:
    explicit TouchView(const Rect& f) : View(f) {}
    void touchesBegan(const std::vector<Touch>&) override { events.push_back("began"); }
    void touchesMoved(const std::vector<Touch>&) override { events.push_back("moved"); }
    void touchesEnded(const std::vector<Touch>&) override { events.push_back("ended"); }
    void touchesCancelled(const std::vector<Touch>&) override { events.push_back("cancelled"); }
    std::vector<std::string> events;
};

class GestureTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        window = Window::create();
        window->makeKeyAndVisible();
        // The view covers 20 to 120 on both axes of the window. Touch points are given in window
        // coordinates, so {30, 30} hits it and {5, 5} does not.
        target = makeView<TouchView>(Rect{20, 20, 100, 100});
        window->addSubview(target);
    }
    // Records the states an action sees, as numbers.
    template <class G>
    std::shared_ptr<G> attach(std::vector<int>& states) {
        auto g = makeGesture<G>();
        // The action keeps a reference to the caller's vector, so the vector must outlive the last
        // action of this recognizer.
        g->addTarget([&states](GestureRecognizer& r) { states.push_back(int(r.state())); });
        target->addGestureRecognizer(g);
        return g;
    }
    // Presses at one point and moves in equal steps, letting time pass before each move. From {30,
    // 30} to {70, 30} in 4 steps, x goes 40, 50, 60, 70. The finger is left down: the caller sends
    // the end, or cancels.
    void drag(Point from, Point to, int steps, std::chrono::milliseconds each) {
        window->sendTouch(1, TouchPhase::Began, from);
        for (int i = 1; i <= steps; ++i) {
            advance(each);
            // The division must be in floating point; whole numbers would keep the finger at the
            // start until the last step.
            window->sendTouch(1, TouchPhase::Moved, from + (to - from) * (double(i) / steps));
        }
    }

    WindowPtr window;
    std::shared_ptr<TouchView> target;
};

TEST_F(GestureTest, TouchesReachTheHitViewWithoutRecognisers) {
    window->sendTouch(1, TouchPhase::Began, {30, 30});
    window->sendTouch(1, TouchPhase::Moved, {35, 30});
    window->sendTouch(1, TouchPhase::Ended, {35, 30});
    window->sendTouch(2, TouchPhase::Began, {5, 5});  // misses the view
    window->sendTouch(2, TouchPhase::Ended, {5, 5});
    EXPECT_EQ(target->events, (std::vector<std::string>{"began", "moved", "ended"}));
}

TEST_F(GestureTest, CancellingAllTouchesEndsThoseInProgressAndDropsTheirRest) {
    std::vector<int> states;
    auto pan = attach<PanGestureRecognizer>(states);
    auto other = Window::create();
    other->makeKeyAndVisible();
    auto elsewhere = makeView<TouchView>(Rect{0, 0, 50, 50});
    other->addSubview(elsewhere);
    // The finger stays down after the drag, so the pan is still in progress when everything is
    // cancelled.
    drag({30, 30}, {70, 30}, 4, 16ms);
    ASSERT_FALSE(states.empty());
    // This touch has no recognizer, which shows that plain touches in a second window are
    // cancelled as well.
    other->sendTouch(7, TouchPhase::Began, {10, 10});
    Window::cancelTouchesInAllWindows();
    EXPECT_EQ(states.back(), int(GestureState::Cancelled));
    EXPECT_EQ(elsewhere->events, (std::vector<std::string>{"began", "cancelled"})) << "every window's touches";
    // The remaining events of touches 1 and 7 must leave both this count and the other view's log
    // unchanged.
    auto seen = states.size();
    window->sendTouch(1, TouchPhase::Moved, {80, 30});
    window->sendTouch(1, TouchPhase::Ended, {80, 30});
    other->sendTouch(7, TouchPhase::Ended, {10, 10});
    EXPECT_EQ(states.size(), seen) << "the rest of a cancelled sequence goes nowhere";
    EXPECT_EQ(elsewhere->events.size(), 2u);
    // A new sequence starts afresh.
    window->sendTouch(2, TouchPhase::Began, {30, 30});
    window->sendTouch(2, TouchPhase::Ended, {30, 30});
    // This touch never moves, so the pan does not take it and the view hears its normal end.
    EXPECT_EQ(target->events.back(), "ended");
}

TEST_F(GestureTest, TapRecognisesOnLiftAndFailsOnMovementOrDuration) {
    std::vector<int> states;
    auto tap = attach<TapGestureRecognizer>(states);
    window->tap({50, 50});
    // A tap reports once, going straight to 3, because there is nothing to follow between press
    // and lift.
    EXPECT_EQ(states, std::vector<int>{3});
    EXPECT_EQ(tap->state(), GestureState::Possible);  // reset for the next sequence
    // The tap claims the touch at the lift, so the view gets a cancellation in place of the end.
    EXPECT_EQ(target->events, (std::vector<std::string>{"began", "cancelled"}));

    // Each case breaks one condition only: 11 points of movement with no delay, or 600 ms with no
    // movement. Neither may report anything, and the recognizer must be ready again for the next
    // sequence.
    struct Case {
        const char* what;
        std::function<void()> gesture;
    } failing[] = {
        {"moved too far", [&] {
             window->sendTouch(1, TouchPhase::Began, {50, 50});
             window->sendTouch(1, TouchPhase::Moved, {50, 61});
             window->sendTouch(1, TouchPhase::Ended, {50, 61});
         }},
        {"held too long", [&] {
             window->sendTouch(1, TouchPhase::Began, {50, 50});
             advance(600ms);
             window->sendTouch(1, TouchPhase::Ended, {50, 50});
         }},
    };
    for (const auto& c : failing) {
        states.clear();
        c.gesture();
        EXPECT_TRUE(states.empty()) << c.what;
        EXPECT_EQ(tap->state(), GestureState::Possible) << c.what;
    }
}

TEST_F(GestureTest, SingleTapWaitsForTheDoubleTapToFail) {
    std::vector<int> single, dbl;
    auto one = attach<TapGestureRecognizer>(single);
    auto two = attach<TapGestureRecognizer>(dbl);
    two->numberOfTapsRequired = 2;
    // The single tap now holds its result back until the double tap has failed, which makes it
    // late but keeps it from firing on the first half of a double tap.
    one->requireGestureRecognizerToFail(two);

    window->tap({50, 50});
    EXPECT_TRUE(single.empty());  // waits: a second tap may follow
    // The double tap gives up 350 ms after the first lift: at 340 ms the single tap is still held,
    // and 10 ms later it is reported although no finger is down.
    advance(340ms);
    EXPECT_TRUE(single.empty());
    advance(10ms);  // the double tap's interval ran out
    EXPECT_EQ(single, std::vector<int>{3});
    EXPECT_TRUE(dbl.empty());

    single.clear();
    window->tap({50, 50});
    // The second tap comes 100 ms later and 2 points away, close enough in both to count. The held
    // single tap is dropped, and the extra second shows that it does not arrive late.
    advance(100ms);
    window->tap({52, 50});
    EXPECT_EQ(dbl, std::vector<int>{3});
    advance(1s);
    EXPECT_TRUE(single.empty());
    EXPECT_EQ(one->state(), GestureState::Possible);
    EXPECT_EQ(two->state(), GestureState::Possible);
}

TEST_F(GestureTest, LongPressBeginsAfterItsDurationAndFollowsTheTouch) {
    std::vector<int> states;
    auto press = attach<LongPressGestureRecognizer>(states);
    window->sendTouch(1, TouchPhase::Began, {50, 50});
    // The press begins at exactly 500 ms, from its timer and without a further touch event, so the
    // check 1 ms earlier must still find nothing.
    advance(499ms);
    EXPECT_TRUE(states.empty());
    advance(1ms);
    EXPECT_EQ(states, std::vector<int>{1});
    // Once it has begun, a move of 30 points is followed and does not make it fail.
    window->sendTouch(1, TouchPhase::Moved, {80, 50});
    window->sendTouch(1, TouchPhase::Ended, {80, 50});
    EXPECT_EQ(states, (std::vector<int>{1, 2, 3}));

    states.clear();
    window->sendTouch(1, TouchPhase::Began, {50, 50});
    // Before it has begun, 20 points of movement rule it out, however long the finger then rests.
    window->sendTouch(1, TouchPhase::Moved, {50, 70});  // moved before it began
    advance(1s);
    window->sendTouch(1, TouchPhase::Ended, {50, 70});
    EXPECT_TRUE(states.empty());
    states.clear();
    press->setEnabled(false);
    window->sendTouch(1, TouchPhase::Began, {50, 50});
    advance(1s);
    window->sendTouch(1, TouchPhase::Ended, {50, 50});
    EXPECT_TRUE(states.empty());
}

TEST_F(GestureTest, PanReportsTranslationAndVelocity) {
    std::vector<int> states;
    auto pan = attach<PanGestureRecognizer>(states);
    std::vector<Point> translations;
    // A second action on the same recognizer samples the translation each time the first one
    // records a state, so both lists grow together.
    pan->addTarget([&](GestureRecognizer&) { translations.push_back(pan->translationIn(target.get())); });
    window->sendTouch(1, TouchPhase::Began, {50, 50});
    window->sendTouch(1, TouchPhase::Moved, {55, 50});  // below the hysteresis
    EXPECT_TRUE(states.empty());
    advance(10ms);
    // At 10 points from the press the pan begins. Translation is counted from this point and not
    // from the press, which is why the next move to (70, 55) reads (10, 5).
    window->sendTouch(1, TouchPhase::Moved, {60, 50});
    advance(10ms);
    window->sendTouch(1, TouchPhase::Moved, {70, 55});
    // Velocity is in points per second: 10 points across and 5 down in 10 ms make 1000 and 500. It
    // is read while the finger is still down.
    Point v = pan->velocityIn(target.get());
    EXPECT_NEAR(v.x, 1000, 1e-6);
    EXPECT_NEAR(v.y, 500, 1e-6);
    window->sendTouch(1, TouchPhase::Ended, {70, 55});
    EXPECT_EQ(states, (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(translations.size(), 3u);
    EXPECT_EQ(translations[0], (Point{0, 0}));  // counted from where it began
    EXPECT_EQ(translations[1], (Point{10, 5}));
    EXPECT_EQ(translations[2], (Point{10, 5}));
    EXPECT_EQ(target->events, (std::vector<std::string>{"began", "moved", "cancelled"}));  // taken when it began
}

TEST_F(GestureTest, APanWithALargerHysteresisWaitsForItBeforeItBegins) {
    std::vector<int> states;
    auto pan = attach<PanGestureRecognizer>(states);
    // The distance is measured from the press: 65 - 50 = 15 stays below 20, while 72 - 50 = 22
    // passes it.
    pan->hysteresis = 20;
    window->sendTouch(1, TouchPhase::Began, {50, 50});
    window->sendTouch(1, TouchPhase::Moved, {50, 65});
    EXPECT_TRUE(states.empty()) << "15 points is below it";
    window->sendTouch(1, TouchPhase::Moved, {50, 72});
    EXPECT_EQ(states, std::vector<int>{1});
    window->sendTouch(1, TouchPhase::Ended, {50, 72});
}

// All drags start at {60, 60} and take 4 steps. The accepted swipe to the right covers 50 points
// in 80 ms, and the same path in 800 ms is too slow. Going 40 points down with 50 across is too
// diagonal, and 40 points straight down is too short. Directions are bits and can be combined, as
// in the case that allows left and right.
TEST_F(GestureTest, SwipeNeedsDistanceDirectionAndSpeed) {
    struct Case {
        const char* what;
        uint32_t direction;
        Point to;
        std::chrono::milliseconds step;
        bool recognised;
    } cases[] = {
        {"right", kSwipeRight, {110, 60}, 20ms, true},
        {"left not allowed", kSwipeRight, {0, 60}, 20ms, false},
        {"left allowed", kSwipeLeft | kSwipeRight, {0, 60}, 20ms, true},
        {"too diagonal", kSwipeRight, {110, 100}, 20ms, false},
        {"too slow", kSwipeRight, {110, 60}, 200ms, false},
        {"too short", kSwipeDown, {60, 100}, 20ms, false},
    };
    for (const auto& c : cases) {
        std::vector<int> states;
        auto swipe = attach<SwipeGestureRecognizer>(states);
        swipe->direction = c.direction;
        drag({60, 60}, c.to, 4, c.step);
        window->sendTouch(1, TouchPhase::Ended, c.to);
        EXPECT_EQ(!states.empty(), c.recognised) << c.what;
        // Without this the recognizer would stay on the view during the next case and write to a
        // vector that is gone.
        target->removeGestureRecognizer(swipe);
    }
}

TEST_F(GestureTest, FirstRecogniserToBeginExcludesTheOthers) {
    std::vector<int> panStates, pressStates;
    attach<PanGestureRecognizer>(panStates);
    attach<LongPressGestureRecognizer>(pressStates);
    drag({50, 50}, {90, 50}, 4, 10ms);
    // The drag takes only 40 ms, so the pan begins well before the press could. The extra second
    // lets the press timer pass, to show that it has nothing left to report.
    advance(1s);
    window->sendTouch(1, TouchPhase::Ended, {90, 50});
    EXPECT_EQ(panStates.front(), 1);
    EXPECT_EQ(panStates.back(), 3);
    EXPECT_TRUE(pressStates.empty());
}

TEST_F(GestureTest, APressTakingAStillTouchFromItsTimerExcludesTheOthersAtOnce) {
    // A shorter press on the view and a longer one on its superview, the finger held still:
    // no touch event comes between their timers, so the first to begin must end the other.
    struct Case {
        const char* name;
        bool innerRefuses;
    } cases[] = {{"the inner press takes it", false}, {"the inner press refuses", true}};
    // Each case uses its own touch id, so one sequence cannot be taken for a continuation of the
    // previous one.
    uint64_t id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> inner, outer;
        auto short_ = attach<LongPressGestureRecognizer>(inner);
        short_->minimumPressDuration = 0.5;
        // A refusal at this moment must count as a failure, so that the touch stays available to
        // the outer press.
        short_->setShouldBegin([&c](GestureRecognizer&) { return !c.innerRefuses; });
        auto long_ = makeGesture<LongPressGestureRecognizer>();
        long_->minimumPressDuration = 1.0;
        long_->addTarget([&outer](GestureRecognizer& r) { outer.push_back(int(r.state())); });
        // The window contains the view, so this press sees the same touch from further up the
        // hierarchy.
        window->addGestureRecognizer(long_);
        target->events.clear();
        window->sendTouch(id, TouchPhase::Began, {50, 50});
        // This passes both timers, at 0.5 s and 1.0 s, in one go with no touch event between them.
        advance(1500ms);
        // The state has to be read before the finger lifts, because recognizers go back to
        // Possible after a sequence.
        EXPECT_EQ(long_->state(), c.innerRefuses ? GestureState::Began : GestureState::Failed);
        window->sendTouch(id, TouchPhase::Moved, {52, 50});
        window->sendTouch(id, TouchPhase::Ended, {52, 50});
        ++id;
        if (c.innerRefuses) {
            EXPECT_TRUE(inner.empty());
            EXPECT_EQ(outer, (std::vector<int>{1, 2, 3}));
        } else {
            EXPECT_EQ(inner, (std::vector<int>{1, 2, 3}));
            EXPECT_TRUE(outer.empty());
        }
        // The view hears the touch begin, then lose it to the press.
        EXPECT_EQ(target->events, (std::vector<std::string>{"began", "cancelled"}));
        // Both are removed so that the next case starts with its own pair, and because their
        // actions refer to vectors of this iteration.
        target->removeGestureRecognizer(short_);
        window->removeGestureRecognizer(long_);
    }
}

TEST_F(GestureTest, ShouldBeginCanRefuse) {
    std::vector<int> states;
    auto tap = attach<TapGestureRecognizer>(states);
    tap->setShouldBegin([](GestureRecognizer&) { return false; });
    window->tap({50, 50});
    EXPECT_TRUE(states.empty());
    // A refused tap does not take the touch, so the view hears a normal end where a recognised tap
    // would have cancelled it.
    EXPECT_EQ(target->events, (std::vector<std::string>{"began", "ended"}));
}

}  // namespace
}  // namespace kestros::ui
