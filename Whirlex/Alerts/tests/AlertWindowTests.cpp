/*
 * Tests how alerts reach the screen on three levels: the root view controller that takes a list of
 * alerts, the transaction that wraps one such change, and the manager that starts changes on a
 * provider's request. The alerts supply animators that log each half to a global list, and two
 * recorders log the root's callbacks, so that most checks compare whole sequences. Changes finish
 * asynchronously: a test drains the queued work, then advances the time past any animation before
 * it looks at the final state. Checks placed between those two steps look at a transition that is
 * still running.
 */
#include <gtest/gtest.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXAlertRootViewController.h"
#include "Whirlex/Alerts/tests/AlertTestSupport.h"
#include "Whirlex/Glances/PKCClockViewController.h"
#include "Whirlex/Launch/Whirlex.h"
#include "Whirlex/UI/Hexton/Views/WLXFrozenTrackingView.h"
#include "Whirlex/UI/TileNavigation/WLXAlertBackgrounds.h"
#include "Whirlex/UI/TileNavigation/WLXClockAssertions.h"
#include "kestros/mach/Port.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {
namespace {

using namespace kestros::ui;
using namespace std::chrono_literals;
using testing::RecordingAlert;

// Every half run by an animator, in order: "<alert> <action> <reason>".
std::vector<std::string> gHalves;

// An alert animator that notes what it was asked and ends after its duration (at once for 0).
class NotingAnimator : public WUISAlertAnimatedTransitioning {
public:
    // A duration of 0 takes the synchronous path below. A duration such as 0.3 leaves the
    // transition open, so a test can look at it or request another change meanwhile.
    NotingAnimator(std::string name, double seconds) : name_(std::move(name)), seconds_(seconds) {}
    double alertTransitionDuration(const WUISAlertAnimatedTransitionContextPtr&) override { return seconds_; }
    void animateAlertTransition(const WUISAlertAnimatedTransitionContextPtr& c) override {
        // The entry is written before the transition completes, so the list shows the order in
        // which halves started. Name "a in" with action 0 and reason 3 gives "a in 0 3".
        gHalves.push_back(name_ + " " + std::to_string(c->action()) + " " + std::to_string(c->reason()));
        // The view is placed only when there is a container and a final frame other than the
        // default one; without them the view hierarchy stays as it is.
        if (c->containerView() && c->finalFrame() != Rect()) {
            c->alertViewController()->view()->setFrame(c->finalFrame());
            c->containerView()->addSubview(c->alertViewController()->view());
        }
        if (seconds_ == 0) {
            // Completing inside the call lets the whole change finish within one drain. The return
            // below keeps the context from being completed a second time by the timed path.
            c->completeTransition(true);
            return;
        }
        // The completion holds the context weakly, so a running animation does not keep a
        // transition alive. If the context is gone when the animation ends, nothing is completed.
        std::weak_ptr<WUISAlertAnimatedTransitionContext> weak = c;
        auto v = c->alertViewController()->view();
        // Starting below the final alpha of 1 gives the animation an actual change to run over its
        // duration.
        v->setAlpha(0.5);
        View::animate(seconds_, [v] { v->setAlpha(1); }, [weak](bool) {
            if (auto s = weak.lock()) s->completeTransition(true);
        });
    }

private:
    std::string name_;
    double seconds_;
};

// An alert whose animators log under its own name plus " in" or " out", so one entry tells both
// the alert and the half. With animators off it returns null for both, and the code under test has
// to find a substitute. Each request gets a new animator, so no state passes from one transition
// to the next.
class AnimatedAlert : public RecordingAlert {
public:
    AnimatedAlert(std::string name, bool animators = true, double seconds = 0)
        : RecordingAlert(name), animators_(animators), seconds_(seconds) {}
    WUISAlertAnimatorPtr animationControllerForPresentation() override {
        return animators_ ? std::make_shared<NotingAnimator>(alertServiceName() + " in", seconds_) : nullptr;
    }
    WUISAlertAnimatorPtr animationControllerForDismissal() override {
        return animators_ ? std::make_shared<NotingAnimator>(alertServiceName() + " out", seconds_) : nullptr;
    }
    bool consumeAllTouches() const override { return consumes; }
    bool occludesBackgroundDuringPresentation() const override { return occludes; }
    // These are public so that a test can change them on an existing alert, even while it is
    // displayed.
    bool consumes = true, occludes = true;

private:
    bool animators_;
    double seconds_;
};

// Logs each navigation callback as one word, so that a sequence can be compared in one check. The
// animator field holds the latest one handed over and is not reset by clearing the log, so it has
// to be read before a further change replaces it.
class NavigationRecorder : public WLXAlertRootViewControllerNavigationDelegate {
public:
    void alertRootViewControllerWillFinishWithoutUpdatingDisplay(WLXAlertRootViewController&) override { heard.push_back("finish"); }
    void alertRootViewControllerWillShowViewController(WLXAlertRootViewController&, const ViewControllerPtr&, bool) override {
        heard.push_back("willShow");
    }
    void alertRootViewControllerDidShowViewController(WLXAlertRootViewController&, const ViewControllerPtr&, bool) override {
        heard.push_back("didShow");
    }
    void alertRootViewControllerWillPerformAnimatedTransition(WLXAlertRootViewController&,
                                                              const WLXAnimatedTransitioningPtr& a) override {
        heard.push_back("animator");
        animator = a;
    }
    void alertRootViewControllerWillDeferSetViewControllers(WLXAlertRootViewController&) override { heard.push_back("defer"); }
    void alertRootViewControllerDidSetViewControllers(WLXAlertRootViewController&) override { heard.push_back("didSet"); }
    std::vector<std::string> heard;
    WLXAnimatedTransitioningPtr animator;
};

// Puts the alert's name into each entry, because a change can involve two alerts and the tests
// need to know which one a callback was about.
class DelegateRecorder : public WLXAlertRootViewControllerDelegate {
public:
    void alertRootViewControllerWillBeginDisplayingAlert(WLXAlertRootViewController&, const WUISAlertViewControllerPtr& a) override {
        heard.push_back("willBeginDisplaying " + a->alertServiceName());
    }
    void alertRootViewControllerDidPresentAlert(WLXAlertRootViewController&, const WUISAlertViewControllerPtr& a) override {
        heard.push_back("didPresent " + a->alertServiceName());
    }
    void alertRootViewControllerWillBeginCustomTransition(WLXAlertRootViewController&, const WUISAlertViewControllerPtr& from,
                                                          const WUISAlertViewControllerPtr& to,
                                                          const WUISAlertToAlertAnimatorPtr&) override {
        heard.push_back("custom " + from->alertServiceName() + " -> " + to->alertServiceName());
    }
    std::vector<std::string> heard;
};

// Builds the root and its window directly, without the manager, so that a test decides on each
// list, reason and animation itself.
class AlertWindowTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The list is a global that outlives a single test; entries left by an earlier one would
        // break the exact comparisons.
        gHalves.clear();
        root = WLXAlertRootViewController::create();
        root->setDelegate(&delegate);
        root->setNavigationDelegate(nav);
        window = WLXAlertWindow::create();
        window->setRootViewController(root);
        // The root also decides the window's hit tests, which is how touches can pass through the
        // empty parts of an alert.
        window->setHitTestDelegate(root);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // The root was given a plain pointer to a member of this fixture, so it is taken back
        // before the fixture is destroyed.
        root->setDelegate(nullptr);
        DeviceTest::TearDown();
    }
    std::shared_ptr<AnimatedAlert> alert(const std::string& name, bool animators = true, double seconds = 0) {
        return std::make_shared<AnimatedAlert>(name, animators, seconds);
    }
    // Sets the list; answers whether the completion ran by the time the queued work is done.
    bool set(std::vector<WUISAlertViewControllerPtr> list, bool animated = true, WLXAlertTransitionContext c = {3, 4, nullptr}) {
        // The flag is shared with the completion because that may run long after this function has
        // returned, for example when a 0.3 second animation ends during a later advance.
        auto done = std::make_shared<bool>(false);
        root->setAlertViewControllers(std::move(list), animated, c, [done] { *done = true; });
        // Draining does not carry a timed animation to its end. A false result therefore means
        // that the change is still under way, not that it failed.
        drain();
        return *done;
    }

    DelegateRecorder delegate;
    std::shared_ptr<NavigationRecorder> nav = std::make_shared<NavigationRecorder>();
    std::shared_ptr<WLXAlertRootViewController> root;
    std::shared_ptr<WLXAlertWindow> window;
};

TEST_F(AlertWindowTest, TheSameListOrAnUnchangedTopCompletesAtOnceWithoutShowCallbacks) {
    auto a = alert("a"), b = alert("b");
    ASSERT_TRUE(set({a}));
    EXPECT_EQ(root->displayingAlert(), a);
    // The first change logged its own callbacks; clearing them leaves those of the repeated list
    // alone.
    nav->heard.clear();
    EXPECT_TRUE(set({a})) << "the same list";
    EXPECT_EQ(nav->heard, (std::vector<std::string>{"didSet", "finish"}));
    nav->heard.clear();
    // Lists run from bottom to top, so b goes under a and the displayed alert stays the same. The
    // root must still take the new list over, which the check of the navigation stack below shows,
    // with the placeholder underneath both alerts.
    EXPECT_TRUE(set({b, a})) << "an alert added below the top";
    EXPECT_EQ(nav->heard, (std::vector<std::string>{"didSet", "finish"}));
    EXPECT_EQ(root->navigationController()->viewControllers(),
              (std::vector<ViewControllerPtr>{root->placeholderViewController(), b, a}));
    EXPECT_FALSE(root->hasPendingCompletionBlock());
}

TEST_F(AlertWindowTest, EachChangeOfTheTopRunsTheTwoHalvesThatItsStyleNames) {
    auto a = alert("a"), b = alert("b"), c = alert("c"), quiet = alert("q", false);
    // Each step starts from the list the previous one left, so the order of the table is part of
    // the test: the reveal step, for instance, needs the stack {a, b} from the step before it.
    struct Step {
        const char* name;
        std::vector<WUISAlertViewControllerPtr> list;
        uint32_t style;
        std::vector<std::string> halves;  // in the order they ran
    };
    // Reasons: appearing 3, disappearing 4 (the test's context).
    const Step steps[] = {
        {"first alert over the placeholder", {a}, kWLXAlertTransitionStylePresentOver, {"a in 0 3"}},
        {"pushed over one that stays", {a, b}, kWLXAlertTransitionStylePresentOver, {"b in 0 3"}},
        {"revealing one already shown", {a}, kWLXAlertTransitionStyleReveal, {"b out 1 4"}},
        {"replaced: the old top leaves the stack", {c}, kWLXAlertTransitionStyleReplace, {"a out 1 4", "c in 0 3"}},
        {"an alert without animators comes in", {quiet}, kWLXAlertTransitionStyleReplace, {"c out 1 4"}},
        {"the last goes", {}, kWLXAlertTransitionStyleReplace, {}},
    };
    for (auto& s : steps) {
        SCOPED_TRACE(s.name);
        gHalves.clear();
        set(s.list);
        // The alert without animators is not finished after a drain, which is why the result of
        // the call above is not checked and the time is moved on for each step.
        advance(1s);
        EXPECT_FALSE(root->hasPendingCompletionBlock());
        auto animator = std::dynamic_pointer_cast<WLXAlertTransitionAnimator>(nav->animator);
        ASSERT_TRUE(animator);
        EXPECT_EQ(animator->transitionStyle(), s.style);
        // From {a} to {c}, a is missing from the new list and is dismissed before c is presented,
        // which gives two entries. From {a, b} to {a}, a was displayed before, so only b's
        // dismissal is logged. The last step logs nothing because q has no noting animators.
        EXPECT_EQ(gHalves, s.halves);
    }
    // Revealing an alert that was never shown: the leaving one's dismissal, then its presentation.
    auto hidden = alert("h");
    // Putting h under a leaves the top unchanged, so h enters the stack without having been
    // displayed. That is what sets it apart from the reveal step in the table.
    ASSERT_TRUE(set({a}));
    ASSERT_TRUE(set({hidden, a}));
    gHalves.clear();
    ASSERT_TRUE(set({hidden}));
    EXPECT_EQ(gHalves, (std::vector<std::string>{"a out 1 4", "h in 0 3"}));
}

TEST_F(AlertWindowTest, TheAnimatorsHalvesCarryTheirActionsAndAFadeOrNullAnimatorWhereTheAlertHasNone) {
    auto a = alert("a", false), b = alert("b", true, 0.2);
    ASSERT_FALSE(set({a})) << "a fade runs";
    auto first = std::dynamic_pointer_cast<WLXAlertTransitionAnimator>(nav->animator);
    // The half that brings an alert in is the starting one and the half for what was on top is the
    // ending one. Here these are a and the placeholder.
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::dynamic_pointer_cast<WUISAlertFadeAnimator>(first->startingAnimator()));
    EXPECT_TRUE(std::dynamic_pointer_cast<WLXAlertNullAnimator>(first->endingAnimator())) << "the placeholder stays";
    EXPECT_EQ(first->endingContext()->action(), WUISAlertTransitionActionStay);
    // The two delegate callbacks are split by the running fade: the first has come after the
    // drain, the second only after the time has moved on.
    EXPECT_EQ(delegate.heard, std::vector<std::string>{"willBeginDisplaying a"}) << "told as its half starts";
    advance(1s);
    EXPECT_EQ(delegate.heard, (std::vector<std::string>{"willBeginDisplaying a", "didPresent a"}));
    EXPECT_TRUE(a->hasBeenDisplayed());

    // The 0.2 seconds of b keep this change open, and it has to end before the next one starts, or
    // the next would be deferred.
    ASSERT_FALSE(set({a, b}));
    advance(1s);
    ASSERT_FALSE(set({a}));
    auto reveal = std::dynamic_pointer_cast<WLXAlertTransitionAnimator>(nav->animator);
    ASSERT_TRUE(reveal);
    // The alert a has been displayed already, so its half has nothing to animate. It only has to
    // lie behind b while b goes away.
    auto back = std::dynamic_pointer_cast<WLXAlertNullAnimator>(reveal->startingAnimator());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->sendsContentToBack()) << "the revealed alert goes behind the leaving one";
    EXPECT_EQ(reveal->startingViewController(), a);
    EXPECT_EQ(reveal->endingContext()->action(), WUISAlertTransitionActionDismiss);
    // The null half adds no time, so the whole transition lasts exactly as long as b's dismissal.
    EXPECT_DOUBLE_EQ(reveal->transitionDuration(nullptr), 0.2);
    advance(1s);
    EXPECT_EQ(root->displayingAlert(), a);
}

TEST_F(AlertWindowTest, AChangeDuringARunningTransitionIsDeferredUntilItEnds) {
    auto a = alert("a", true, 0.3), b = alert("b");
    // The 0.3 second animation is still running when the next list arrives, which is the condition
    // for a deferral.
    bool first = set({a});
    EXPECT_FALSE(first);
    nav->heard.clear();
    auto second = std::make_shared<bool>(false);
    // This goes to the root directly instead of through set(), because the completion flag has to
    // be read again after the time has moved on.
    root->setAlertViewControllers({a, b}, true, {1, 4, nullptr}, [second] { *second = true; });
    drain();
    EXPECT_EQ(nav->heard, std::vector<std::string>{"defer"});
    // The two are the placeholder and a; a third would mean that b had already been passed on.
    EXPECT_EQ(root->navigationController()->viewControllers().size(), 2u) << "not yet handed on";
    advance(1s);
    EXPECT_TRUE(*second);
    EXPECT_EQ(root->displayingAlert(), b);
}

TEST_F(AlertWindowTest, TouchesOnEmptyPartsGoThroughUnlessTheAlertConsumesThem) {
    auto a = alert("a");
    ASSERT_TRUE(set({a}));
    // The control covers 10 to 30 on both axes, so the point (15, 15) falls on it while (100, 150)
    // meets only the alert's own view.
    auto control = makeView<View>(Rect{{10, 10}, {20, 20}});
    a->view()->addSubview(control);
    const Point empty{100, 150}, onControl{15, 15};
    EXPECT_TRUE(window->hitTest(empty)) << "an alert that consumes all touches keeps them";
    // The flag is read at each hit test, so the change takes effect without setting the list
    // again.
    a->consumes = false;
    EXPECT_FALSE(window->hitTest(empty));
    EXPECT_EQ(window->hitTest(onControl), control) << "a control of the alert keeps its touch";
    ASSERT_TRUE(set({}));
    EXPECT_TRUE(root->hitTestOnTopView()) << "no alert shown";
    EXPECT_TRUE(window->accessibilityViewIsModal());
}

TEST_F(AlertWindowTest, AViewControllerPresentedOverTheTopIsDismissedBeforeTheTopChanges) {
    auto a = alert("a"), b = alert("b");
    ASSERT_TRUE(set({a}));
    // Presenting without animation puts the controller in place at once, so the following change
    // of the top is sure to meet it.
    a->presentViewController(ViewController::create(), false);
    ASSERT_TRUE(a->presentedViewController());
    ASSERT_TRUE(set({a, b}, false));
    EXPECT_FALSE(a->presentedViewController());
    EXPECT_TRUE(logs().contains("dismissing visible presented view controller ("));
    // The dismissal does not replace the change that caused it: b is still presented, and that is
    // the last callback.
    EXPECT_EQ(delegate.heard.back(), "didPresent b");
}

TEST_F(AlertWindowTest, HidingTheAlertWindowGivesTheKeyBack) {
    auto main = Window::create();
    // The fixture's window took the key first, then this one, then the other alert window. Hiding
    // the last must return the key to this window, its latest holder, and not to the fixture's.
    main->makeKeyAndVisible();
    auto other = WLXAlertWindow::create();
    other->makeKeyAndVisible();
    EXPECT_TRUE(other->window()->isKeyWindow());
    other->setHidden(true);
    EXPECT_TRUE(main->isKeyWindow());
}

TEST_F(AlertWindowTest, FreezingTheRootLayerIsAProgrammingErrorUnlessSuppressed) {
    std::vector<std::string> failures;
    // The handler collects the message in place of the usual failure, so the test can carry on
    // after provoking it.
    WLXAlertRootViewController::setFrozenLayerFailureHandlerForTests([&](const std::string& m) { failures.push_back(m); });
    auto layer = std::dynamic_pointer_cast<WLXFrozenTrackingView>(root->view())->trackingLayer();
    ASSERT_TRUE(layer);
    layer->setFrozen(true);
    ASSERT_EQ(failures.size(), 1u);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix check.
    EXPECT_EQ(failures[0].rfind("WLXAlertRootViewController's layer was unexpectedly frozen.  ", 0), 0u);
    EXPECT_NE(failures[0].find("\"Call stack symbols\""), std::string::npos);
    EXPECT_TRUE(logs().contains("Layer was set to frozen: "));
    // The layer is thawed so that freezing it again counts as a new change.
    layer->setFrozen(false);
    kestros::prefs::UserDefaults d(kestros::wlx::kWLXSPreferencesDomain);
    d.setBool(true, "suppressExceptionForFrozenLayer");
    // The preference has to be in place before the layer is frozen again, since that is when it
    // makes a difference.
    d.synchronize();
    layer->setFrozen(true);
    EXPECT_EQ(failures.size(), 1u) << "only logged";
    // Another view's layer is none of the alerts' concern.
    d.setBool(false, "suppressExceptionForFrozenLayer");
    d.synchronize();
    // With suppression switched off again, an unchanged count shows that the layer's owner made
    // the difference and not the preference.
    WLXFrozenTrackingView::create()->trackingLayer()->setFrozen(true);
    EXPECT_EQ(failures.size(), 1u);
    // The handler refers to a local vector of this test, so it must not stay installed after the
    // test returns.
    WLXAlertRootViewController::setFrozenLayerFailureHandlerForTests(nullptr);
}

// --- the set-alerts transaction

class SetAlertsTransactionTest : public AlertWindowTest {
protected:
    // Fills in the fields but starts nothing. Until begin() is called, a test can still change the
    // list or the flags, or let another transaction cancel this one.
    std::shared_ptr<WLXSetAlertsTransaction> transaction(std::vector<WUISAlertViewControllerPtr> list) {
        auto t = std::make_shared<WLXSetAlertsTransaction>();
        t->rootViewController = root;
        t->window = window;
        t->viewControllers = std::move(list);
        t->transitionContext = {1, 4, nullptr};
        t->willBeginHandler = [this] { handlers.push_back("willBegin"); };
        t->didEndHandler = [this] { handlers.push_back("didEnd"); };
        return t;
    }
    std::vector<std::string> handlers;
};

TEST_F(SetAlertsTransactionTest, ItCompletesOnceTheAlertsAreSetAndTheRootCalledBack) {
    root->setNavigationDelegate({});
    // The 0.3 seconds hold the transaction between its two ends, so the state checked before the
    // advance is that of a running one.
    auto a = alert("a", true, 0.3);
    auto t = transaction({a});
    t->begin();
    EXPECT_EQ(handlers, std::vector<std::string>{"willBegin"});
    // Both setting milestones are reached within begin(), without a drain. Only the root's
    // completion is outstanding, and it waits for the animation.
    EXPECT_FALSE(t->isWaitingForMilestone(WLXSetAlertsTransaction::kWillSetViewControllersMilestone));
    EXPECT_FALSE(t->isWaitingForMilestone(WLXSetAlertsTransaction::kDidSetViewControllersMilestone));
    EXPECT_TRUE(t->isWaitingForMilestone(WLXSetAlertsTransaction::kCompletionBlockCalledMilestone));
    std::string reason;
    EXPECT_TRUE(t->shouldWatchdog(&reason)) << "the view controllers are set: the base rule";
    EXPECT_EQ(t->_customizedDescriptionProperties().at("Has Pending Completion Block"), "YES");
    advance(1s);
    EXPECT_TRUE(t->isComplete());
    EXPECT_EQ(handlers, (std::vector<std::string>{"willBegin", "didEnd"}));
    EXPECT_FALSE(root->navigationDelegate()) << "cleared when it completed";
    // An occluding alert over an empty stack is the case that pauses the clock, so the history of
    // this transaction mentions the assertion.
    auto history = t->auditHistory();
    EXPECT_NE(std::find(history.begin(), history.end(), "Created pause assertion"), history.end());
}

TEST_F(SetAlertsTransactionTest, TheClockPausesOnlyWhileAnOccludingFirstAlertComesIn) {
    auto clock = WLXClockManagerState::sharedInstance();
    // The face in the shell's main window, with the screen on.
    auto mainWindow = kestros::ui::Window::create(kestros::ui::Screen::main().bounds());
    clock->clockWindowManager()->setMainWindow(mainWindow);
    mainWindow->addSubview(PKCClockViewController::sharedClockViewController()->view());
    // The clock must be running before the cases start; otherwise a pause seen later could not be
    // put down to the transaction.
    clock->screenAssertion()->setAssertionType(kWLXClockAssertionRun);
    clock->screenAssertion()->setEnabled(true);
    ASSERT_FALSE(clock->isPaused());
    struct Case {
        const char* name;
        bool occludes;
        bool stackEmpty;
        bool pauses;
    };
    // A pause needs both conditions, an occluding alert and an empty stack. The second and third
    // rows each take one of them away.
    const Case cases[] = {
        {"first alert, occluding", true, true, true},
        {"first alert, see-through", false, true, false},
        {"an alert over another", true, false, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        set({});
        // The alert of the previous case takes 0.3 seconds to leave, and the next case may begin
        // only once it is gone and the clock runs again.
        advance(1s);
        std::vector<WUISAlertViewControllerPtr> list;
        if (!c.stackEmpty) {
            auto under = alert("under");
            ASSERT_TRUE(set({under}));
            list.push_back(under);
        }
        // The duration keeps the pause up long enough to be seen; with 0 the transition could be
        // over before the checks.
        auto a = alert("a", true, 0.3);
        // This has to be set before begin(), which decides on the pause.
        a->occludes = c.occludes;
        list.push_back(a);
        auto t = transaction(list);
        t->begin();
        EXPECT_EQ(static_cast<bool>(t->transitionPauseAssertion()), c.pauses);
        EXPECT_EQ(clock->isPaused(), c.pauses) << "enabled once the root is about to show the alert";
        advance(1s);
        ASSERT_TRUE(t->isComplete());
        EXPECT_FALSE(t->transitionPauseAssertion());
        EXPECT_FALSE(clock->isPaused()) << "removed when the transaction completed";
    }
}

TEST_F(SetAlertsTransactionTest, AnAppLaunchTransactionCancelsTheOthersThatHaveNotCompleted) {
    // This one is not begun before the launch. Having been created and not completed is enough for
    // it to be cancelled.
    auto waiting = transaction({alert("w")});
    auto otherLaunch = transaction({});
    otherLaunch->clearsAllAlertsForApplicationLaunch = true;
    auto launch = transaction({});
    launch->clearsAllAlertsForApplicationLaunch = true;
    // The flag is set on both launch transactions before this call, because it is what protects
    // the other one from being cancelled here.
    launch->begin();
    drain();
    EXPECT_TRUE(waiting->isCancelled());
    EXPECT_FALSE(otherLaunch->isCancelled()) << "one for an application launch is not cancellable";
    EXPECT_FALSE(launch->isCancelled());
    EXPECT_EQ(waiting->_customizedDescriptionProperties().at("Cancelled"), "YES");
    // The launch has logged its own handlers by now; they are dropped so that any entry left would
    // come from the cancelled transaction.
    handlers.clear();
    waiting->begin();
    drain();
    EXPECT_TRUE(waiting->isComplete()) << "no milestones to wait for";
    EXPECT_TRUE(handlers.empty()) << "neither handler runs";
    EXPECT_TRUE(root->isStackEmpty()) << "and nothing changes";
}

TEST_F(SetAlertsTransactionTest, TheDescriptionNamesItsAlerts) {
    auto a = alert("com.example.one"), b = alert("com.example.two");
    // The list is described in three ways: a fixed text when empty, the bare description for a
    // single alert, and an array form opening with a parenthesis for several.
    auto t = transaction({});
    EXPECT_EQ(t->_customizedDescriptionProperties().at("Alert View Controllers"), "<Empty>");
    // This property is left out altogether while it is false, whereas the app launch one is
    // written as NO.
    EXPECT_EQ(t->_customizedDescriptionProperties().count("Defers Animation"), 0u);
    t->viewControllers = {a};
    t->defersAnimation = true;
    auto props = t->_customizedDescriptionProperties();
    // The alert was given to the transaction but not to the root, so it is neither activated nor
    // displayed, while its touch setting comes from the class default.
    EXPECT_EQ(props.at("Alert View Controllers"),
              "{alertServiceName = com.example.one; consumesAllTouches = YES; isActivated = NO; hasBeenDisplayed = NO}");
    EXPECT_EQ(props.at("Defers Animation"), "YES");
    EXPECT_EQ(props.at("Animated"), "YES");
    EXPECT_EQ(props.at("Clears Alerts for App Launch"), "NO");
    t->viewControllers = {a, b};
    EXPECT_EQ(t->_customizedDescriptionProperties().at("Alert View Controllers").front(), '(');
}

// --- through the alert manager

class AlertWindowManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The backlight is put on first because its state decides which kind of background a
        // coming alert gets.
        HDRSHLBacklight::sharedInstance()->onForReason(1);
        // The manager brings its own root and window, so this fixture builds none. It does not
        // clear the global list of halves either; a test that reads the list does so itself.
        manager = WLXAlertManager::sharedInstance();
        manager->registerAlertProvider(provider);
    }
    // Draining carries out what a request has queued, and the advance then ends the animations
    // this started. One without the other would leave a change half done.
    void settle() {
        drain();
        advance(1s);
    }
    std::shared_ptr<WLXAlertManager> manager;
    std::shared_ptr<testing::TestProvider> provider = std::make_shared<testing::TestProvider>();
};

TEST_F(AlertWindowManagerTest, TheCrownGoesToTheManagerOnlyWhenNothingIsPresentedOverTheTopAlert) {
    auto a = std::make_shared<AnimatedAlert>("com.example.crown");
    manager->alertProviderRequestActivate(provider.get(), a, true);
    settle();
    auto root = manager->alertViewController();
    ASSERT_EQ(root->displayingAlert(), a);
    EXPECT_TRUE(manager->alertWindow()->window()->rootViewController() == root);
    // The first argument is the button and the second the event. Button 1 is the crown; its events
    // 2 and 3 count as taps, 4 does not.
    EXPECT_FALSE(root->handleButton(2, 2)) << "not the crown";
    EXPECT_FALSE(root->handleButton(1, 4)) << "not a tap";
    // While something is presented over the alert, the same press is declined and the alert hears
    // nothing of it.
    a->presentViewController(ViewController::create(), false);
    EXPECT_FALSE(root->handleButton(1, 2));
    EXPECT_EQ(a->crownDismissals, 0);
    // Dismissing without animation clears the way before the next press, which then reaches the
    // manager.
    a->dismissViewController(false);
    EXPECT_TRUE(root->handleButton(1, 3));
    EXPECT_EQ(a->crownDismissals, 1);
    settle();
    EXPECT_EQ(root->displayingAlert(), nullptr);
}

TEST_F(AlertWindowManagerTest, TheShellsButtonHandlingGivesTheCrownToTheAlertWindowWhileItShows) {
    auto app = Whirlex::create();
    auto a = std::make_shared<AnimatedAlert>("com.example.crown");
    (void)app->handleButton(1, 2, 0, 0);
    // Only the alert's counter matters at this point, so the result of the press is discarded.
    EXPECT_EQ(a->crownDismissals, 0) << "no alert shown";
    manager->alertProviderRequestActivate(provider.get(), a, true);
    settle();
    EXPECT_TRUE(app->handleButton(1, 2, 0, 0));
    EXPECT_EQ(a->crownDismissals, 1);
    settle();
    EXPECT_TRUE(manager->alertWindow()->isHidden()) << "the last alert went";
    // The shell object is released first, so that it is no longer alive when the port state is
    // reset.
    app.reset();
    kestros::mach::resetForTests();
}

TEST_F(AlertWindowManagerTest, AComingAlertsBackgroundIsTheScreenWhileItIsOnElseTheWindowsBehindIt) {
    // Reduces the background provider to one number: -1 for the screen, -2 for an unexpected kind,
    // otherwise the number of contexts it holds. The negative values cannot be confused with a
    // count of 0.
    auto count = [](const std::shared_ptr<RecordingAlert>& a) -> int {
        auto p = std::static_pointer_cast<WLXAlertBackgroundProvider>(a->background()->backgroundProvider());
        if (std::dynamic_pointer_cast<WLXScreenBackgroundProvider>(p)) return -1;
        auto c = std::dynamic_pointer_cast<WLXContextsBackgroundProvider>(p);
        return c ? int(c->count()) : -2;
    };
    // A system alert goes over a notification, which stays under it.
    auto first = std::make_shared<AnimatedAlert>("com.quillon.whirlex.bulletin.alert");
    auto dark = std::make_shared<AnimatedAlert>("com.quillon.whirlex.battery.alert"), alone = std::make_shared<AnimatedAlert>("com.example.alone");
    manager->alertProviderRequestActivate(provider.get(), first, true);
    settle();
    EXPECT_EQ(count(first), -1) << "the screen is on";
    auto firstProvider = std::static_pointer_cast<WLXAlertBackgroundProvider>(first->background()->backgroundProvider());
    EXPECT_EQ(firstProvider->background(), first->background()) << "the provider serves the alert's background";
    // From here on the backlight stays off, so the two following alerts get their backgrounds from
    // window contexts.
    HDRSHLBacklight::sharedInstance()->offForReason(0);
    manager->alertProviderRequestActivate(provider.get(), dark, true);
    settle();
    EXPECT_EQ(count(dark), 1) << "the alert window, with the first alert under the coming one";
    // Emptying the stack takes away the one context counted above. The next alert gets the same
    // kind of provider, but with nothing in it, hence 0 and not -1.
    manager->dismissAllAlerts();
    settle();
    manager->alertProviderRequestActivate(provider.get(), alone, true);
    settle();
    EXPECT_EQ(count(alone), 0) << "no other alert remains (and no main window in this test)";
}

// The background is the screen as it was before the alert came over it, not the alert itself.
TEST_F(AlertWindowManagerTest, TheScreenIsCapturedBeforeTheAlertCoversIt) {
    auto behind = Window::create();
    // Red lies behind and blue is the alert, so the centre pixel tells which was captured. Pixels
    // are compared as alpha, red, green, blue: blue reads 0xFF0000FF and red 0xFFFF0000.
    behind->setBackgroundColor(Color::rgb(1, 0, 0));
    behind->makeKeyAndVisible();
    auto a = std::make_shared<AnimatedAlert>("com.example.covering");
    a->view()->setBackgroundColor(Color::rgb(0, 0, 1));
    manager->alertProviderRequestActivate(provider.get(), a, true);
    settle();
    ASSERT_EQ(manager->alertViewController()->displayingAlert(), a);
    // Without proof that the alert really covers the centre, a red pixel in the captured image
    // would say nothing about the time of the capture.
    auto screen = renderScreen();
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->at(screen->width / 2, screen->height / 2), 0xFF0000FFu) << "the alert is up and covers the screen";
    auto p = std::static_pointer_cast<WLXAlertBackgroundProvider>(a->background()->backgroundProvider());
    ASSERT_TRUE(p);
    // The image is requested only now, with the alert up, and it must still show the earlier
    // screen.
    auto image = p->image();
    ASSERT_TRUE(image);
    const auto& s = image->surface();
    EXPECT_EQ(s.at(s.width / 2, s.height / 2), 0xFFFF0000u) << "what lay behind";
    manager->dismissAllAlerts();
    settle();
}

TEST_F(AlertWindowManagerTest, AReplacementsAnimatorRunsInsteadOfTheTwoHalvesAndTakesTheBackground) {
    // It implements both interfaces: the first lets it be passed in with a replacement request,
    // the second lets it run the whole transition as a navigation animator.
    class Custom : public WUISAlertToAlertAnimatedTransitioning, public WLXAnimatedTransitioning {
    public:
        double transitionDuration(const WLXTransitionContextPtr&) override { return 0; }
        void animateTransition(const WLXTransitionContextPtr& c) override {
            ++runs;
            c->completeTransition(true);
        }
        int runs = 0;
    };
    auto old = std::make_shared<AnimatedAlert>("com.example.old"), replacement = std::make_shared<AnimatedAlert>("com.example.new");
    manager->alertProviderRequestActivate(provider.get(), old, true);
    settle();
    auto custom = std::make_shared<Custom>();
    // Presenting the old alert logged its own half; once that is dropped, any entry must come from
    // the replacement.
    gHalves.clear();
    ASSERT_TRUE(manager->alertProviderRequestReplaceAlert(provider.get(), old, replacement, custom));
    settle();
    EXPECT_EQ(custom->runs, 1);
    EXPECT_TRUE(gHalves.empty()) << "the alerts' own animators are not asked";
    EXPECT_EQ(manager->alertViewController()->displayingAlert(), replacement);
    // The two pointers are compared, so the replacement has to take over the very provider of the
    // old alert and not make one of its own.
    EXPECT_EQ(replacement->background()->backgroundProvider(), old->background()->backgroundProvider());
}

}  // namespace
}  // namespace whirlex
