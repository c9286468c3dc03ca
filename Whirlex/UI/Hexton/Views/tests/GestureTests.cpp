// The field's recognisers and debug views: the one-touch tap with its long press, the pan that
// taps never prevent, the frozen-layer call stacks and the clock-face controls in scroll views.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Whirlex/UI/Hexton/Views/WLXFrozenTrackingView.h"
#include "Whirlex/UI/Hexton/Views/WLXIconTapGestureRecognizer.h"
#include "Whirlex/UI/Hexton/Views/WLXPanGestureRecognizer.h"
#include "Whirlex/UI/Hexton/Views/WLXVerticalScrollView.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {
namespace {

namespace ui = kestros::ui;
using namespace std::chrono_literals;
using ui::GestureState;

// Fixture that feeds touches straight into one tap recogniser, bypassing any window, and records
// what it reports. down() and up() deliver a touch and then let the recogniser reset, the target
// set up in SetUp() appends each reported state to states, and run() passes time on the main run
// loop so that timers can fire. Most checks compare the whole of states, so a missing, extra or
// misplaced report fails. A test with several sequences must clear states between them.
class FieldGestureTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        view = ui::View::create({0, 0, 156, 195});
        tap = ui::makeGesture<WLXIconTapGestureRecognizer>();
        tap->attach(view);
        // The state is copied inside the callback because resetIfDone() may put the recogniser
        // back to possible before a test can look at it. After up(1), for instance, tap->state()
        // is already Possible and only this list still shows Ended.
        tap->addTarget([this](ui::GestureRecognizer& g) { states.push_back(g.state()); });
    }
    void run(kestros::time::Duration d) { kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, d); }
    static ui::Touch touch(uint64_t id, ui::TouchPhase phase, ui::Point p = {40, 50}) {
        ui::Touch t;
        t.id = id;
        t.phase = phase;
        t.location = p;
        return t;
    }
    // As the window delivers them: the recogniser returns to possible once its sequence is over.
    void down(uint64_t id) {
        tap->deliver({touch(id, ui::TouchPhase::Began)});
        // Changes nothing while a finger is still down: after a second down() the state stays
        // Cancelled, which the timer test below relies on.
        tap->resetIfDone();
    }
    void up(uint64_t id) {
        tap->deliver({touch(id, ui::TouchPhase::Ended)});
        tap->resetIfDone();
    }

    ui::ViewPtr view;
    std::shared_ptr<WLXIconTapGestureRecognizer> tap;
    std::vector<GestureState> states;
};

TEST_F(FieldGestureTest, TapFollowsExactlyOneTouch) {
    down(1);
    EXPECT_EQ(states, (std::vector{GestureState::Began})) << "touch down is reported at once";
    EXPECT_EQ(tap->startLocation(), (ui::Point{40, 50}));
    up(1);
    EXPECT_EQ(states, (std::vector{GestureState::Began, GestureState::Ended}));
    EXPECT_EQ(tap->state(), GestureState::Possible) << "reset after the recognition";
    EXPECT_FALSE(tap->isTrackingTouch());

    states.clear();
    down(2);
    down(3);
    EXPECT_EQ(states, (std::vector{GestureState::Began, GestureState::Cancelled})) << "a second finger cancels";
    up(2);
    up(3);

    states.clear();
    // Both touches arrive in one delivery, so the recogniser fails straight from possible and the
    // target hears nothing. In the block above the first finger had already been reported as
    // Began, so the second one had to be reported as Cancelled. deliver() is called directly,
    // without the reset, to keep Failed readable.
    tap->deliver({touch(4, ui::TouchPhase::Began), touch(5, ui::TouchPhase::Began, {60, 60})});
    EXPECT_EQ(tap->state(), GestureState::Failed) << "two fingers at once";
    EXPECT_TRUE(states.empty());
}

TEST_F(FieldGestureTest, LongPressFiresAfterItsDurationOnlyWhileTheTouchIsDown) {
    struct Case {
        const char* name;
        bool enabled;
        double duration;
        kestros::time::Duration held;
        bool longPress;
    };
    // Each duration is tried 10 ms on either side: 760 and 740 ms around 0.75 s, 410 and 390 ms
    // around 0.4 s. The last row holds for 2 s, far past its duration, to show that the enabled
    // flag alone decides.
    const Case cases[] = {
        {"field: 0.75 s", true, 0.75, 760ms, true},
        {"field: lifted at 0.74 s", true, 0.75, 740ms, false},
        {"edit mode: 0.4 s", true, 0.4, 410ms, true},
        {"edit mode: lifted at 0.39 s", true, 0.4, 390ms, false},
        {"long press off: a held touch is a plain tap", false, 0.75, 2s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        states.clear();
        // Both settings go in before down(), because the timer already exists as soon as the touch
        // has been delivered.
        tap->setLongPressEnabled(c.enabled);
        tap->setLongPressDuration(c.duration);
        down(1);
        EXPECT_EQ(tap->hasLongPressTimer(), c.enabled);
        run(c.held);
        EXPECT_EQ(tap->isLongPress(), c.longPress);
        up(1);
        std::vector<GestureState> expected{GestureState::Began};
        // The long press shows up as Changed between the two ends of the same touch. Held for 760
        // ms the list is Began, Changed, Ended; lifted at 740 ms it is Began, Ended.
        if (c.longPress) expected.push_back(GestureState::Changed);
        expected.push_back(GestureState::Ended);
        EXPECT_EQ(states, expected);
        EXPECT_FALSE(tap->hasLongPressTimer()) << "reset drops the timer";
        EXPECT_FALSE(tap->isLongPress()) << "reset clears the flag";
        // Longer than either duration, so a timer that outlived the reset would fire here and
        // append a state.
        run(2s);
        EXPECT_EQ(states, expected) << "nothing fires once the touch lifted";
    }
    // The defaults are read from fresh recognisers, since the loop has changed the fixture's own.
    EXPECT_DOUBLE_EQ(ui::makeGesture<WLXIconTapGestureRecognizer>()->longPressDuration(), 0.75);
    EXPECT_FALSE(ui::makeGesture<WLXIconTapGestureRecognizer>()->longPressEnabled());
}

TEST_F(FieldGestureTest, ALongPressTimerAfterASecondFingerChangesNothing) {
    tap->setLongPressEnabled(true);
    down(1);
    down(2);
    ASSERT_EQ(tap->state(), GestureState::Cancelled);
    // The duration is still the default 0.75 s, so one second carries the test past the moment at
    // which the first touch would have become a long press.
    run(1s);
    EXPECT_FALSE(tap->isLongPress());
    EXPECT_EQ(states, (std::vector{GestureState::Began, GestureState::Cancelled}));
}

TEST_F(FieldGestureTest, PanIsNeverPreventedByTheIconTap) {
    auto window = ui::Window::create(ui::Rect{0, 0, 156, 195});
    window->makeKeyAndVisible();
    auto field = ui::View::create({0, 20, 156, 175});
    window->addSubview(field);
    // A separate tap is needed here, as the fixture's own is attached to a view outside this
    // window.
    auto fieldTap = ui::makeGesture<WLXIconTapGestureRecognizer>();
    auto pan = ui::makeGesture<WLXPanGestureRecognizer>();
    field->addGestureRecognizer(fieldTap);
    field->addGestureRecognizer(pan);
    window->sendTouch(1, ui::TouchPhase::Began, {50, 80});
    EXPECT_EQ(fieldTap->state(), GestureState::Began);
    EXPECT_NE(pan->state(), GestureState::Failed) << "the tap began first, and still the pan may follow";
    EXPECT_EQ(pan->touchPoint(), (ui::Point{50, 80})) << "window coordinates";
    // The field starts 20 points below the window's top edge, so window y 80 is 60 inside it.
    EXPECT_EQ(pan->touchPointInView(*field), (ui::Point{50, 60}));
    // A 30 point move with the same finger starts the pan although the tap has already begun on
    // that touch.
    window->sendTouch(1, ui::TouchPhase::Moved, {80, 80});
    EXPECT_EQ(pan->state(), GestureState::Began);
    window->sendTouch(1, ui::TouchPhase::Ended, {80, 80});

    // The exemption covers the icon tap only; a long press recogniser can still prevent the pan.
    EXPECT_FALSE(pan->canBePreventedByGestureRecognizer(*fieldTap));
    EXPECT_TRUE(pan->canBePreventedByGestureRecognizer(*ui::makeGesture<ui::LongPressGestureRecognizer>()));
    window->setHidden(true);
}

TEST_F(FieldGestureTest, FrozenLayerRecordsTheCallStackAndAnnouncesOnlyFreezing) {
    auto v = WLXFrozenTrackingView::create({0, 0, 10, 10});
    std::vector<const void*> posted;
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kWLXLayerFrozenNotification, nullptr, [&](const kestros::notify::Notification& n) { posted.push_back(n.object); });

    // The mask has one bit per category, so this switches on category 4 alone, the one that logs
    // the frozen state.
    kestros::wlx::WLXLoggingSetMaskForTests(uint64_t(1) << 4);
    v->layer()->setFrozen(true);
    EXPECT_TRUE(v->layer()->isFrozen());
    EXPECT_FALSE(v->frozenCallStackSymbols().empty());
    EXPECT_EQ(posted, (std::vector<const void*>{v->layer().get()}));
    EXPECT_TRUE(logs().contains("WLXFrozenTrackingLayer setFrozen: YES\n"));

    kestros::wlx::WLXLoggingSetMaskForTests(0);
    // Emptied first, so that symbols found after unfreezing can only come from that call and not
    // from the freeze above. With the mask at 0 this also shows that recording does not depend on
    // logging.
    v->trackingLayer()->setFrozenCallStackSymbols({});
    v->layer()->setFrozen(false);
    EXPECT_FALSE(v->frozenCallStackSymbols().empty()) << "unfreezing records the stack too";
    EXPECT_EQ(posted.size(), 1u) << "but posts nothing";
    EXPECT_FALSE(logs().contains("setFrozen: NO")) << "category 4 is off";
    // The observer writes into posted by reference, so it has to go before that vector does.
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
}

// A view that is also a PKCControl and gives the answer fixed at construction, so both answers can
// be put to the scroll view.
class FaceControl : public ui::View, public PKCControl {
public:
    explicit FaceControl(bool cancel) : View({0, 0, 20, 20}), cancel_(cancel) {}
    bool shouldCancelTouchesInScrollview() const override { return cancel_; }

private:
    bool cancel_;
};

// A plain view loses its touches to scrolling, while a PKCControl is asked. The control answering
// true gets the same result as the plain view, so it is the one answering false that proves the
// question was put.
TEST_F(FieldGestureTest, FaceControlsDecideWhetherScrollingCancelsTheirTouches) {
    auto scroll = WLXVerticalScrollView::create({0, 0, 156, 195});
    EXPECT_TRUE(scroll->touchesShouldCancelInContentView(*ui::View::create()));
    EXPECT_FALSE(scroll->touchesShouldCancelInContentView(*ui::makeView<FaceControl>(false)));
    EXPECT_TRUE(scroll->touchesShouldCancelInContentView(*ui::makeView<FaceControl>(true)));
}

}  // namespace
}  // namespace whirlex
