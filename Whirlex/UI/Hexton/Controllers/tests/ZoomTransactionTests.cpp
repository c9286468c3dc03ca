// The launcher zoom transaction on the manual clock: the start and end it chooses, what it hands
// the destination's coordinator, where the views end up, the dark-screen paths, the watchdog
// exemption of a crown-held zoom and the clock-centring step.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/UI/Hexton/Controllers/WLXLauncherZoomTransaction.h"
#include "Whirlex/UI/TileNavigation/WLXClockAssertions.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/ui/Window.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {
namespace {

using namespace std::chrono_literals;
namespace ui = kestros::ui;

// Stands in for the launcher: it answers the zoom transaction's calls by recording them in public
// fields. It is a real view controller, so its view can be placed in containers and it can hold
// the first responder. Tests seed `zoom_` before starting a transaction to choose the level the
// zoom finds.
class FakeLauncher : public ui::ViewController, public WLXLauncherZoomHost {
public:
    ui::ViewPtr view() override { return ui::ViewController::view(); }
    float zoom() const override { return zoom_; }
    // The written level becomes what `zoom()` answers next, while `zooms` keeps the history, so a
    // test can look at the last write as well as the current state.
    void setZoom(float z, bool) override {
        zoom_ = z;
        zooms.push_back(z);
    }
    // The expectation inside runs in every test that reaches this call, so an animated request
    // fails that test without stopping it.
    void setTargetHexForBundleIdentifier(const std::string& b, bool center, bool scroll, bool animated) override {
        target = b;
        centered = center;
        scrolled = scroll;
        EXPECT_FALSE(animated);
    }
    void setUniverseLayoutOverride(std::shared_ptr<WLXHexLayout> l) override { override_ = l; }
    // The applier captures a bare `this`, so the launcher has to outlive it. Each progress value
    // is appended in call order, which lets the centring test check that the values rise.
    std::function<void(float)> createApplierToCenterClockAnimated() override {
        return [this](float p) { centring.push_back(p); };
    }
    // One icon view answers for every identifier, so a test can compare the context's icon view by
    // identity.
    ui::ViewPtr iconViewForBundleIdentifier(const std::string&) override { return icon; }
    void lockTargetHex() override { locked = true; }
    void unlockTargetHex() override { locked = false; }
    void setCrownInputHandler(std::shared_ptr<WLXCrownInputEventHandler> h) override { crown = h; }
    bool canBecomeFirstResponder() const override { return true; }

    float zoom_ = 0;
    std::vector<float> zooms, centring;
    std::string target;
    bool centered = false, scrolled = false, locked = false;
    std::shared_ptr<WLXHexLayout> override_;
    std::shared_ptr<WLXCrownInputEventHandler> crown;
    ui::ViewPtr icon = ui::View::create();
};

// Plays the destination's side of the zoom and records what the transaction tells it. Levels are
// kept apart from `calls`, so the order of prepare and end can be compared exactly however many
// frames the animation takes.
class Coordinator : public WLXIconZoomCoordination {
public:
    std::string bundleIdentifierForIcon() override { return "com.example.maple"; }
    void prepareToZoomWithContext(const WLXIconZoomCoordinationContextPtr& c, WLXLauncherZoomTransaction&) override {
        calls.push_back("prepare");
        context = c;
        // The hook runs inside the prepare call, after the context is stored, so a test can look
        // at global state while the transaction is still beginning.
        if (onPrepare) onPrepare();
    }
    std::function<void()> onPrepare;
    void zoomLevelDidChange(float z, WLXLauncherZoomTransaction&) override { levels.push_back(z); }
    void endZoomingAtZoomLevel(float z, WLXLauncherZoomTransaction&, bool changed) override {
        calls.push_back("end");
        final = z;
        didChange = changed;
    }
    std::vector<std::string> calls;
    std::vector<float> levels;
    // The initial -5 lies outside the zoom range of 0 to 1, so an end call that never came cannot
    // pass for a real level.
    float final = -5;
    bool didChange = false;
    WLXIconZoomCoordinationContextPtr context;
};

// The destination of the zoom. It hands out its recording coordinator and notes the direction it
// was asked for; `takesFirstResponder` lets a test model a destination that refuses the crown.
class Zoomed : public ui::ViewController, public WLXIconZoomCoordinatorProvider {
public:
    std::shared_ptr<WLXIconZoomCoordination> zoomCoordinatorForZooming(bool up) override {
        zoomingUp = up;
        return coordinator;
    }
    bool canBecomeFirstResponder() const override { return takesFirstResponder; }
    std::shared_ptr<Coordinator> coordinator = std::make_shared<Coordinator>();
    bool zoomingUp = false;
    bool takesFirstResponder = true;
};

// Receives the outcome of the transaction: `destination` is the controller the zoom settled on,
// and `container` is the view in which the launcher and the zoomed view are swapped.
class AnimatorDelegate : public WLXNavigationTransactionAnimatorDelegate {
public:
    void completeAnimationToViewController(const ui::ViewControllerPtr& vc) override {
        destination = vc;
        ++completions;
    }
    ui::ViewPtr containerView() override { return container; }
    ui::ViewPtr container = ui::View::create(ui::Rect({0, 0}, {198, 242}));
    ui::ViewControllerPtr destination;
    int completions = 0;
};

// Gives each test a lit screen, audit history and fresh fakes. A test sets options, calls
// `start()` and then checks the state at once or after `run()` has turned the main run loop.
class ZoomTransactionTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The preference is written before the flag is reloaded, because `audited()` depends on
        // the history being recorded. `TearDown` removes it and reloads again, so the setting does
        // not carry over to later tests.
        kestros::prefs::UserDefaults("com.quillon.Whirlex").setBool(true, "WLXTransactionAuditHistoryEnabled");
        HDRSHLTransaction::reloadAuditHistoryFlag();
        // The screen has to be on before a zoom begins, since a dark screen replaces the animated
        // sequencer with the one-step one.
        HDRSHLBacklight::sharedInstance()->onForReason(1);
        launcher = std::make_shared<FakeLauncher>();
        zoomed = std::make_shared<Zoomed>();
        animator = std::make_shared<AnimatorDelegate>();
        kestros::ui::CrownEvent rest;
        rest.timestamp = -1e9;
        WLXLauncherStandardZoomSequencer::createSequencer()->handleEvent(rest);
    }
    void TearDown() override {
        // The fixture lets go of its transaction first, while the audit setting and the base
        // fixture's environment still stand.
        txn.reset();
        kestros::prefs::UserDefaults("com.quillon.Whirlex").removeObject("WLXTransactionAuditHistoryEnabled");
        HDRSHLTransaction::reloadAuditHistoryFlag();
        DeviceTest::TearDown();
    }
    void run(kestros::time::Duration d) { kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, d); }
    // The delegate is set before `begin()` because a zoom with the non-animated sequencer finishes
    // inside that call, and by then it needs the container and someone to report to. Each call
    // replaces the previous transaction, so tests may call it in a loop.
    void start(WLXLauncherZoomOptionsPtr options) {
        txn = std::make_shared<WLXLauncherZoomTransaction>(launcher, zoomed, options);
        txn->setNavigationTransactionAnimatorDelegate(animator);
        txn->begin();
    }
    // Entries are compared whole, so punctuation and trailing spaces count, as in "Preparing to
    // zoom from 0.25 to 1 ".
    bool audited(const std::string& entry) const {
        const auto& a = txn->auditHistory();
        return std::find(a.begin(), a.end(), entry) != a.end();
    }
    // Looks at direct subviews only and compares by pointer.
    bool contains(const ui::ViewPtr& parent, const ui::ViewPtr& child) const {
        const auto& s = parent->subviews();
        return std::find(s.begin(), s.end(), child) != s.end();
    }

    std::shared_ptr<FakeLauncher> launcher;
    std::shared_ptr<Zoomed> zoomed;
    std::shared_ptr<AnimatorDelegate> animator;
    std::shared_ptr<WLXLauncherZoomTransaction> txn;
};

TEST_F(ZoomTransactionTest, AZoomUpSpringsFromTheCurrentZoomToOneAndLeavesTheZoomedViewInTheContainer) {
    // A quarter is exact in binary, so the equality checks and the audit text below need no
    // tolerance.
    launcher->zoom_ = 0.25f;
    auto options = std::make_shared<WLXLauncherZoomOptions>();
    start(options);
    // From here to the run below no run loop has turned, so all of this must already be in place
    // when `begin()` returns.
    EXPECT_TRUE(zoomed->zoomingUp);
    EXPECT_TRUE(txn->isWaitingForMilestone("SequencerMilestone"));
    EXPECT_TRUE(HDRSHLBacklight::sharedInstance()->hasAssertionForReason(3));
    EXPECT_DOUBLE_EQ(HDRSHLBacklight::sharedInstance()->assertionTimeouts()[3], 30.0);
    EXPECT_TRUE(WLXClockSlowModeManager::defaultSlowModeManager()->holds("LauncherZoomTransaction"));
    EXPECT_FALSE(launcher->view()->isUserInteractionEnabled());
    EXPECT_EQ(launcher->target, "com.example.maple");
    EXPECT_FALSE(launcher->centered);
    EXPECT_TRUE(launcher->locked);
    // The launcher's crown handler is the sequencer itself, so crown input goes straight to the
    // object that drives the zoom.
    EXPECT_EQ(launcher->crown, txn->sequencer());
    EXPECT_TRUE(contains(animator->container, launcher->view()));
    ASSERT_NE(zoomed->coordinator->context, nullptr);
    EXPECT_EQ(zoomed->coordinator->context->initialZoomLevel, 0.25f);
    EXPECT_EQ(zoomed->coordinator->context->iconView, launcher->icon);
    EXPECT_EQ(zoomed->coordinator->context->animationContainerView, animator->container);
    EXPECT_TRUE(audited("Preparing to zoom from 0.25 to 1 "));
    EXPECT_TRUE(audited("Beginning a non-interactive zoom. App launcher zoom start is 0.25"));

    run(2s);
    EXPECT_TRUE(txn->isComplete());
    // Comparing the whole list proves that prepare came first and that each call came exactly
    // once.
    EXPECT_EQ(zoomed->coordinator->calls, (std::vector<std::string>{"prepare", "end"}));
    EXPECT_EQ(zoomed->coordinator->final, 1.0f);
    EXPECT_FALSE(zoomed->coordinator->didChange);  // the target level stays 0
    EXPECT_TRUE(audited("endIconZoomCoordination at icon zoom level: 1"));
    // Whatever the spring does on its way, the levels the coordinator hears must stay within 0 and
    // 1.
    for (float l : zoomed->coordinator->levels) {
        EXPECT_GE(l, 0.0f);
        EXPECT_LE(l, 1.0f);
    }
    EXPECT_EQ(launcher->zoom_, 1.0f);
    // A full zoom swaps the views: the zoomed view stays in the container and the launcher's view
    // leaves it.
    EXPECT_EQ(animator->destination, zoomed);
    EXPECT_TRUE(contains(animator->container, zoomed->view()));
    EXPECT_FALSE(contains(animator->container, launcher->view()));
    // Everything taken at the start is given back: interaction, hex lock, crown handler, backlight
    // assertion and slow clock mode. A missing release would leave the launcher or the screen
    // stuck after the zoom.
    EXPECT_TRUE(launcher->view()->isUserInteractionEnabled());
    EXPECT_FALSE(launcher->locked);
    EXPECT_EQ(launcher->crown, nullptr);
    EXPECT_FALSE(HDRSHLBacklight::sharedInstance()->hasAssertionForReason(3));
    EXPECT_FALSE(WLXClockSlowModeManager::defaultSlowModeManager()->holds("LauncherZoomTransaction"));
}

TEST_F(ZoomTransactionTest, StartAndEndFollowTheOperationTheOptionsAndTheCrown) {
    // An empty optional leaves that end of the zoom for the transaction to choose.
    struct Case {
        uint32_t operation;
        bool interactive;
        std::optional<float> start, end;
        float wantStart, wantEnd;
    };
    // Operation 0 zooms up from the launcher's current 0.5 to 1 and operation 1 zooms down from 1
    // to 0. An interactive zoom gets its start as its end, 0.5 to 0.5 or 1 to 1. In the last row
    // the explicit 0.2 and 0.7 win over both defaults.
    for (const Case& c : std::vector<Case>{{0, false, {}, {}, 0.5f, 1},
                                           {1, false, {}, {}, 1, 0},
                                           {0, true, {}, {}, 0.5f, 0.5f},
                                           {1, true, {}, {}, 1, 1},
                                           {0, false, 0.2f, 0.7f, 0.2f, 0.7f}}) {
        // Set anew in each round, because the zoom of the round before writes the launcher's
        // level.
        launcher->zoom_ = 0.5f;
        auto options = std::make_shared<WLXLauncherZoomOptions>();
        options->operation = c.operation;
        options->shouldBeginAsInteractive = c.interactive;
        options->startZoom = c.start;
        options->endZoom = c.end;
        // This sequencer exposes the chosen start and end and completes inside `begin()`, so no
        // run loop is needed.
        auto seq = std::make_shared<WLXNonAnimatedZoomSequencer>();
        options->zoomSequencer = seq;
        start(options);
        // A failure prints the operation and the interactive flag as two digits: "10" is a zoom
        // down that is not interactive.
        EXPECT_EQ(seq->start(), c.wantStart) << c.operation << c.interactive;
        EXPECT_EQ(seq->end(), c.wantEnd) << c.operation << c.interactive;
        // Only a zoom down asks the launcher to centre and scroll to the target hex; a zoom up
        // leaves the field where it is.
        EXPECT_EQ(launcher->centered, c.operation == 1);
        EXPECT_EQ(launcher->scrolled, c.operation == 1);
        EXPECT_EQ(seq->interactive(), c.interactive);
        EXPECT_TRUE(txn->isComplete());
        EXPECT_EQ(zoomed->zoomingUp, c.operation == 0);
        if (c.start) {
            // Levels are written as the single-precision numbers they are.
            EXPECT_TRUE(audited("Preparing to zoom from 0.2 to 0.7 "));
            EXPECT_TRUE(audited("Beginning a non-interactive zoom. App launcher zoom start is 0.2"));
        }
    }
}

// Touches that began before the zoom end as it begins; what the coordinator changes of the clock's
// assertions while it prepares is weighed once, after it.
TEST_F(ZoomTransactionTest, TheZoomCancelsTouchesAndBracketsTheClockChangesOfItsCoordinator) {
    class Touched : public ui::View {
    public:
        explicit Touched(const ui::Rect& f) : ui::View(f) {}
        void touchesBegan(const std::vector<ui::Touch>&) override { events.push_back("began"); }
        void touchesCancelled(const std::vector<ui::Touch>&) override { events.push_back("cancelled"); }
        std::vector<std::string> events;
    };
    auto window = ui::Window::create();
    window->makeKeyAndVisible();
    // The face in the shell's main window, with the screen on: the clock runs before the zoom.
    auto clockManager = WLXClockManagerState::sharedInstance();
    clockManager->clockWindowManager()->setMainWindow(window);
    window->addSubview(PKCClockViewController::sharedClockViewController()->view());
    clockManager->screenAssertion()->setAssertionType(kWLXClockAssertionRun);
    clockManager->screenAssertion()->setEnabled(true);
    auto touched = ui::makeView<Touched>(ui::Rect(0, 0, 50, 50));
    window->addSubview(touched);
    // The touch at (10, 10) falls inside the 50 by 50 view and has to begin before the zoom, or
    // there would be nothing to cancel.
    window->sendTouch(1, ui::TouchPhase::Began, {10, 10});

    // Declared outside the callback so that the assertion is still alive after prepare returns,
    // when the clock's state is weighed.
    std::shared_ptr<WLXClockAssertion> pause;
    // Optionals stay empty if the callback never runs, and an empty optional equals neither true
    // nor false, so the checks below would fail.
    std::optional<bool> updating, pausedWhilePreparing;
    zoomed->coordinator->onPrepare = [&] {
        auto state = WLXClockManagerState::sharedInstance();
        updating = state->isUpdating();
        pause = WLXClockAssertion::create("covered by the zoom", kWLXClockAssertionPause, "obscured",
                                          state->mainWindowAssertion(), true);
        // Read right after the pause assertion is created: inside the bracket it must not have
        // taken effect yet.
        pausedWhilePreparing = state->isPaused();
    };
    auto options = std::make_shared<WLXLauncherZoomOptions>();
    options->zoomSequencer = std::make_shared<WLXNonAnimatedZoomSequencer>();
    start(options);
    EXPECT_EQ(touched->events, (std::vector<std::string>{"began", "cancelled"}));
    EXPECT_EQ(updating, true);
    EXPECT_EQ(pausedWhilePreparing, false);
    // After `start()` the bracket is closed, so the pause now counts and its reason, "obscured",
    // is the only one listed.
    EXPECT_FALSE(WLXClockManagerState::sharedInstance()->isUpdating());
    EXPECT_TRUE(WLXClockManagerState::sharedInstance()->isPaused()) << "weighed at the end of the bracket";
    EXPECT_EQ(WLXClockManagerState::sharedInstance()->pauseReasons(), std::set<std::string>{"obscured"});
    window->setHidden(true);
}

TEST_F(ZoomTransactionTest, OnlyAnIconLevelWithinEpsilonOfOneIsAFullZoom) {
    // As a float, 0.9999999 is stored as 1 - 2^-23, about 1.19e-7 below 1, and still counts as
    // full. 0.999 is a thousandth short and does not.
    for (auto [end, full] : std::vector<std::pair<float, bool>>{{0.9999999f, true}, {0.999f, false}, {0.0f, false}}) {
        // A new delegate brings an empty container and no destination, so nothing from the round
        // before can satisfy the checks.
        animator = std::make_shared<AnimatorDelegate>();
        auto options = std::make_shared<WLXLauncherZoomOptions>();
        options->endZoom = end;
        options->zoomSequencer = std::make_shared<WLXNonAnimatedZoomSequencer>();
        start(options);
        ASSERT_TRUE(txn->isComplete());
        // Both branches are cast to the base pointer type because the conditional operator needs a
        // common type. Anything short of a full zoom settles on the launcher.
        EXPECT_EQ(animator->destination, full ? ui::ViewControllerPtr(zoomed) : ui::ViewControllerPtr(launcher)) << end;
        EXPECT_EQ(contains(animator->container, zoomed->view()), full) << end;
    }
}

// The navigation shows the other end, which takes the first responder, before the zoom runs; the
// crown must still reach the launcher until the zoom is over.
TEST_F(ZoomTransactionTest, TheLauncherHoldsTheFirstResponderWhileItZoomsAndAFullZoomHandsItOn) {
    struct Case {
        float end;
        bool zoomedTakesIt;
        const char* holder;  // "zoomed", "launcher" or "none" once the zoom is over
    };
    // A full zoom hands the first responder to the destination, or leaves nobody holding it when
    // the destination refuses. An end at 0 keeps it with the launcher.
    const Case cases[] = {{1, true, "zoomed"}, {1, false, "none"}, {0, true, "launcher"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.holder);
        auto window = ui::Window::create();
        window->makeKeyAndVisible();
        launcher = std::make_shared<FakeLauncher>();
        zoomed = std::make_shared<Zoomed>();
        zoomed->takesFirstResponder = c.zoomedTakesIt;
        animator = std::make_shared<AnimatorDelegate>();
        window->addSubview(animator->container);
        animator->container->addSubview(launcher->view());
        ASSERT_TRUE(launcher->becomeFirstResponder());
        // Recreates the state a navigation leaves behind: the launcher had the first responder,
        // then the destination appeared and, if willing, took it. The zoom must take it back as it
        // begins.
        animator->container->addSubview(zoomed->view());
        if (c.zoomedTakesIt) {
            ASSERT_TRUE(zoomed->becomeFirstResponder());
        }
        auto options = std::make_shared<WLXLauncherZoomOptions>();
        options->endZoom = c.end;
        start(options);
        EXPECT_EQ(window->firstResponder(), launcher) << "the zoom's crown goes to the launcher";
        run(2s);
        ASSERT_TRUE(txn->isComplete());
        // Turning the holder into a word makes a failure readable, and "other" keeps an unexpected
        // responder apart from none at all.
        const std::string holder = window->firstResponder() == launcher  ? "launcher"
                                   : window->firstResponder() == zoomed ? "zoomed"
                                   : window->firstResponder()           ? "other"
                                                                        : "none";
        EXPECT_EQ(holder, c.holder);
        window->setHidden(true);
    }
}

TEST_F(ZoomTransactionTest, ADarkScreenZoomsInOneStep) {
    // Dark at the start: the one-step sequencer even though the options name another.
    HDRSHLBacklight::sharedInstance()->offForReason(1);
    auto options = std::make_shared<WLXLauncherZoomOptions>();
    // A sequencer is named on purpose, so the inequality below proves that it was replaced.
    options->zoomSequencer = WLXLauncherZoomSequencer::standardZoomSequencer();
    start(options);
    EXPECT_NE(txn->sequencer(), options->zoomSequencer);
    EXPECT_NE(std::dynamic_pointer_cast<WLXNonAnimatedZoomSequencer>(txn->sequencer()), nullptr);
    EXPECT_TRUE(audited("Using non-animated sequencer because screen is off."));
    EXPECT_TRUE(txn->isComplete());
    EXPECT_EQ(launcher->zooms.back(), 1.0f);
    // Exactly one level is reported: the jump to 1 with no steps between.
    EXPECT_EQ(zoomed->coordinator->levels, std::vector<float>{1.0f});

    // Dark during the zoom: it completes at once at the spring's target.
    HDRSHLBacklight::sharedInstance()->onForReason(1);
    // A fresh destination, so its coordinator holds only what the second zoom reports.
    zoomed = std::make_shared<Zoomed>();
    start(std::make_shared<WLXLauncherZoomOptions>());
    // 50 milliseconds leaves the spring under way. The assertion guards the rest, since a finished
    // zoom would prove nothing about the notification.
    run(50ms);
    ASSERT_FALSE(txn->isComplete());
    // The notification is posted by hand while the backlight stays on, and the checks follow
    // without a run loop turn, so the zoom has to complete inside the post.
    kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kestros::wlx::WLXPIBacklightDidTurnOff);
    EXPECT_TRUE(audited("Completing immediately for screen off notification."));
    EXPECT_TRUE(txn->isComplete());
    EXPECT_EQ(zoomed->coordinator->final, 1.0f);
}

TEST_F(ZoomTransactionTest, ACrownHeldZoomIsExemptFromTheWatchdogWhileItKeepsChanging) {
    auto options = std::make_shared<WLXLauncherZoomOptions>();
    options->shouldBeginAsInteractive = true;
    start(options);
    run(100ms);
    // Moves the clock without running the loop, so ten seconds pass with no change to the zoom;
    // that is still well inside the timeout of 60.
    clock().advance(10s);
    std::string reason;
    EXPECT_FALSE(txn->shouldWatchdog(&reason));
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The number of seconds between the two fragments is left unchecked.
    EXPECT_EQ(reason.rfind("WLXLauncherZoomTransaction is performing interactive sequencing and was last changed ", 0), 0u)
        << reason;
    EXPECT_NE(reason.find(" seconds ago, and the current watchdog timeout is 60."), std::string::npos) << reason;

    // Not interactive: the base transaction decides.
    auto plain = std::make_shared<WLXLauncherZoomTransaction>(launcher, zoomed, std::make_shared<WLXLauncherZoomOptions>());
    std::string none;
    // The qualified call bypasses the override and asks the base class about the same object, so
    // the two answers are comparable.
    EXPECT_EQ(plain->shouldWatchdog(&none), plain->HDRSHLTransaction::shouldWatchdog(&none));
    // Nobody turns the crown in this test, so the held zoom is completed by hand before teardown.
    txn->sequencer()->completeWithSnap();
}

TEST_F(ZoomTransactionTest, TheDescriptionTellsADarkScreenAndTheFace) {
    // Null options and no `begin()`: the description has to work for a transaction in that state
    // too.
    txn = std::make_shared<WLXLauncherZoomTransaction>(launcher, zoomed, nullptr);
    // With the screen on and no face described, both parts are left out rather than printed with
    // empty values.
    EXPECT_EQ(txn->description().find("Screen = Off"), std::string::npos);
    EXPECT_EQ(txn->description().find("Current Clock Face"), std::string::npos);
    HDRSHLBacklight::sharedInstance()->offForReason(1);
    PKCClockViewController::sharedInstance()->setCurrentFaceDescription("Meridian (blue)");
    EXPECT_NE(txn->description().find("Screen = Off"), std::string::npos) << txn->description();
    EXPECT_NE(txn->description().find("Current Clock Face = Meridian (blue)"), std::string::npos) << txn->description();
}

TEST_F(ZoomTransactionTest, CentringTheClockFirstRisesAlongTheEaseInOverHalfASecond) {
    auto options = std::make_shared<WLXLauncherZoomOptions>();
    options->shouldCenterClockThenZoom = true;
    start(options);
    // The spring waits 0.4 seconds, which gives the centring a head start over the zoom.
    EXPECT_FLOAT_EQ(txn->sequencer()->initialSpringDelaySeconds(), 0.4f);
    EXPECT_TRUE(audited("Beginning a non-interactive zoom. App launcher zoom start is 0 (centeringClockFirst)"));
    // The applier exists as soon as `begin()` returns and is dropped once centring is done, as
    // checked after the run.
    ASSERT_TRUE(txn->hasCenterClockApplier());
    run(2s);
    // Stops the test when there are too few samples: the loop would prove little, and `back()` on
    // an empty vector is undefined.
    ASSERT_GE(launcher->centring.size(), 5u);
    // Strictly greater also rules out repeats, so the closing 1 is applied just once.
    for (size_t i = 1; i < launcher->centring.size(); ++i) EXPECT_GT(launcher->centring[i], launcher->centring[i - 1]);
    EXPECT_EQ(launcher->centring.back(), 1.0f);
    EXPECT_FALSE(txn->hasCenterClockApplier());
    // Ease-in: slow first; a quarter of the way through time it is well under a quarter.
    const WLXTimingFunction easeIn(ui::Curve::EaseIn);
    EXPECT_LT(easeIn.valueForPercentComplete(0.25f), 0.15f);
    // An input of 1.5 comes back unchanged, neither clamped to 1 nor bent by the curve.
    EXPECT_EQ(easeIn.valueForPercentComplete(1.5f), 1.5f);
    EXPECT_FLOAT_EQ(WLXTimingFunction::linear().valueForPercentComplete(0.3f), 0.3f);
    // A default-constructed timing function is a spring with a duration of its own; near the end
    // of that duration it must have settled to within 0.01 of 1.
    const WLXTimingFunction spring;
    ASSERT_TRUE(spring.springDuration());
    EXPECT_NEAR(spring.valueForPercentComplete(0.999f), 1.0f, 0.01f);
    EXPECT_LE(spring.valueForPercentComplete(0.5f), 1.0f);
    EXPECT_TRUE(txn->isComplete());
}

TEST_F(ZoomTransactionTest, TheReducedMotionCrossfadeOnlySetsTheEndZoom) {
    // Both expected levels differ from the 0.3 set below, so a transaction that left the zoom
    // alone would fail. Without an end zoom the level becomes 0.
    for (auto [end, want] : std::vector<std::pair<std::optional<float>, float>>{{0.6f, 0.6f}, {std::nullopt, 0.0f}}) {
        launcher->zoom_ = 0.3f;
        auto options = std::make_shared<WLXLauncherZoomOptions>();
        options->endZoom = end;
        auto t = std::make_shared<WLXLauncherCrossfadeTransaction>(launcher, launcher, zoomed, options);
        EXPECT_EQ(t->fromViewController(), launcher);
        EXPECT_EQ(t->toViewController(), zoomed);
        t->begin();
        // Checked straight after `begin()`, so the level is set at once and not animated.
        EXPECT_EQ(launcher->zoom_, want);
    }
    // Operation 1 swaps the two ends: the same constructor arguments now lead from the zoomed
    // controller to the launcher.
    auto down = std::make_shared<WLXLauncherZoomOptions>();
    down->operation = 1;
    WLXLauncherCrossfadeTransaction t(launcher, launcher, zoomed, down);
    EXPECT_EQ(t.fromViewController(), zoomed);
    EXPECT_EQ(t.toViewController(), launcher);
}

}  // namespace
}  // namespace whirlex
