/*
 * Drives the shared alert manager the way a provider does, with requests to activate, deactivate,
 * replace and dismiss, and checks the view controllers on display, the window, its scene and the
 * announcements. A request's result comes back at once, but the display may change only when
 * queued work runs, so a test drains or settles before it looks, or leaves that out on purpose to
 * see the state in between. The fixture registers one provider, whose raw pointer identifies it in
 * the requests, and records announcements in the order they are posted.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Alerts/tests/AlertTestSupport.h"
#include "Whirlex/Backlight/WLXDNDGestureManager.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationLog.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/scene/EventFocus.h"
#include "kestros/scene/SceneManager.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Accessibility.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Transaction.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {
namespace {

using namespace kestros::ui;
using testing::RecordingAlert;
using namespace std::chrono_literals;

constexpr const char* kBulletin = "com.quillon.whirlex.bulletin.alert";
constexpr const char* kBattery = "com.quillon.whirlex.battery.alert";

class AlertManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Tests start with the screen lit; those about a dark screen turn it off themselves.
        HDRSHLBacklight::sharedInstance()->onForReason(1);
        manager = WLXAlertManager::sharedInstance();
        provider = std::make_shared<testing::TestProvider>();
        manager->registerAlertProvider(provider);
        // One observer per name, all appending to one list, so a test can check the order across
        // different notifications and not only that they came.
        for (const char* n : {kWLXAlertManagerWillBeginPresentingAlertsNotification,
                              kWLXAlertManagerDidBeginPresentingAlertsNotification,
                              kWLXAlertManagerWillEndPresentingAlertsNotification,
                              kWLXAlertManagerDidEndPresentingAlertsNotification, kWLXAlertPresentedNotification})
            tokens.push_back(kestros::notify::NotificationCenter::defaultCenter().addObserver(
                n, nullptr, [this](const kestros::notify::Notification& note) { posted.push_back(note.name); }));
    }
    void TearDown() override {
        // The observers capture this; one left registered would write into a destroyed fixture on
        // the next post.
        for (auto& t : tokens) kestros::notify::NotificationCenter::defaultCenter().removeObserver(t);
        DeviceTest::TearDown();
    }
    // Makes a new view controller on each call: two alerts with the same name are still different
    // alerts to the manager.
    std::shared_ptr<RecordingAlert> alert(const char* name) { return std::make_shared<RecordingAlert>(name); }
    // Returns the answer given before the queue ran, so it tells where the manager decided to put
    // the alert, not what is on display.
    int activate(const std::shared_ptr<RecordingAlert>& a) {
        int r = manager->alertProviderRequestActivate(provider.get(), a, true);
        settle();
        return r;
    }
    // Runs the queued work and lets the alerts' animations end.
    void settle() {
        drain();
        advance(1s);
    }
    // Bottom first, and read from the view controller and not from the engine, so it can lag
    // behind an accepted request until the queued work has run.
    std::vector<std::string> shown() const {
        std::vector<std::string> v;
        for (auto& vc : manager->alertViewController()->alertViewControllers()) v.push_back(vc->alertServiceName());
        return v;
    }

    std::shared_ptr<WLXAlertManager> manager;
    std::shared_ptr<testing::TestProvider> provider;
    std::vector<kestros::notify::ObserverToken> tokens;
    std::vector<std::string> posted;
};

TEST_F(AlertManagerTest, ActivationsReportWhereTheAlertWentAndAreCountedUnderTheProvider) {
    auto first = alert(kBulletin), battery = alert(kBattery), second = alert(kBulletin);
    EXPECT_EQ(activate(first), WUISAlertActivationResultTopmost);
    EXPECT_EQ(activate(battery), WUISAlertActivationResultTopmost) << "a system alert goes over a notification";
    // It goes above the older notification but below battery, so the order becomes first, second,
    // battery.
    EXPECT_EQ(activate(second), WUISAlertActivationResultPresentable) << "a notification waits under it";
    EXPECT_EQ(activate(second), WUISAlertActivationResultNone) << "re-added";
    EXPECT_EQ(shown(), (std::vector<std::string>{kBulletin, kBulletin, kBattery}));
    EXPECT_EQ(manager->alertViewController()->alertViewControllers()[1], second);
    // All four requests count, the repeated one included, although only three alerts are in the
    // stack.
    EXPECT_EQ(kestros::metrics::recorder().counters()["com.quillon.notificationCount.TestProvider"], 4);
    EXPECT_EQ(first->activations, 1);
    EXPECT_TRUE(first->isActivated());
    EXPECT_EQ(manager->visibleAlertStackCount(), 3u);
    EXPECT_TRUE(manager->isAlertViewControllerTopmost(battery));
    // Passes over second, which lies between the two, and gives first, which was on screen before
    // battery came.
    EXPECT_EQ(manager->visibleAlertUnderAlert(battery), first) << "the one under it was never displayed";
}

TEST_F(AlertManagerTest, NestedChangesCommitOnceAndThePresentationPhasesAreAnnounced) {
    auto a = alert(kBulletin), b = alert(kBattery);
    // activate also runs the queue and the clock, so the empty stack checked below is due to the
    // open batch and not to work still pending.
    manager->beginUpdates();
    EXPECT_EQ(activate(a), WUISAlertActivationResultTopmost);
    EXPECT_EQ(activate(b), WUISAlertActivationResultTopmost);
    // Only the net change is committed: a comes and goes inside the batch, which leaves endUpdates
    // just battery to show.
    manager->alertProviderRequestDeactivate(provider.get(), a, true);
    EXPECT_TRUE(manager->alertViewController()->isStackEmpty()) << "nothing shows before the outermost end";
    EXPECT_TRUE(manager->alertWindow()->isHidden());
    manager->endUpdates();
    settle();
    EXPECT_EQ(shown(), std::vector<std::string>{kBattery});
    EXPECT_EQ(a->activations, 0) << "added and removed inside one batch";
    EXPECT_FALSE(manager->alertWindow()->isHidden());
    EXPECT_TRUE(manager->alertWindowHasBeenShown());
    EXPECT_EQ(kestros::scene::EventFocusManager::sharedInstance().systemAppControlsFocusOnDisplay(kestros::scene::kMainDisplayID),
              true);
    // The transaction ends (did begin) as soon as the alert is shown, before the manager hears
    // that it was presented.
    EXPECT_EQ(posted, (std::vector<std::string>{kWLXAlertManagerWillBeginPresentingAlertsNotification,
                                                kWLXAlertManagerDidBeginPresentingAlertsNotification,
                                                kWLXAlertPresentedNotification}));
    posted.clear();
    manager->alertProviderRequestDeactivate(provider.get(), b, true);
    settle();
    EXPECT_EQ(b->deactivations, 1);
    EXPECT_FALSE(b->isActivated());
    EXPECT_TRUE(manager->alertWindow()->isHidden());
    EXPECT_EQ(kestros::scene::EventFocusManager::sharedInstance().systemAppControlsFocusOnDisplay(kestros::scene::kMainDisplayID),
              false) << "the event focus goes back";
    EXPECT_EQ(posted, (std::vector<std::string>{kWLXAlertManagerWillEndPresentingAlertsNotification,
                                                kWLXAlertManagerDidEndPresentingAlertsNotification}));
}

TEST_F(AlertManagerTest, PreflightPredictsWithoutChangingTheStack) {
    auto a = alert(kBulletin), b = alert(kBattery), c = alert(kBulletin);
    // The preflight gives the answers a real activation would: Topmost for an empty stack, None
    // for an alert already in it, Presentable for one that would wait under battery.
    EXPECT_EQ(manager->alertProviderPreflightActivation(provider.get(), a), WUISAlertActivationResultTopmost);
    EXPECT_TRUE(manager->alertEngine().items().empty());
    activate(a);
    EXPECT_EQ(manager->alertProviderPreflightActivation(provider.get(), a), WUISAlertActivationResultNone);
    activate(b);
    EXPECT_EQ(manager->alertProviderPreflightActivation(provider.get(), c), WUISAlertActivationResultPresentable);
    EXPECT_EQ(manager->alertEngine().items().size(), 2u);
}

TEST_F(AlertManagerTest, CrownPressRemovesTheTopAlertOnlyWhenItAllowsIt) {
    auto a = alert(kBulletin);
    activate(a);
    a->crownDismissible = false;
    // False means that the press was not used and the stack is as before; an empty stack gives the
    // same answer at the end.
    EXPECT_FALSE(manager->handleCrownPressed());
    EXPECT_EQ(shown().size(), 1u);
    a->crownDismissible = true;
    EXPECT_TRUE(manager->handleCrownPressed());
    drain();
    EXPECT_EQ(a->crownDismissals, 1);
    EXPECT_TRUE(shown().empty());
    EXPECT_FALSE(manager->handleCrownPressed()) << "nothing left";
}

TEST_F(AlertManagerTest, ReplacementTargetsOnlyTheTopPresentableAlert) {
    auto a = alert(kBulletin), b = alert(kBattery), c = alert(kBattery);
    auto animator = std::make_shared<WUISAlertToAlertAnimatedTransitioning>();
    activate(a);
    activate(b);
    EXPECT_FALSE(manager->alertProviderRequestReplaceAlert(provider.get(), a, c, animator)) << "not on top";
    // b is on top, so the missing animator alone makes this one fail.
    EXPECT_FALSE(manager->alertProviderRequestReplaceAlert(provider.get(), b, c, nullptr));
    EXPECT_TRUE(manager->alertProviderRequestReplaceAlert(provider.get(), b, c, animator));
    drain();
    EXPECT_EQ(manager->alertViewController()->alertViewControllers().back(), c);
    EXPECT_EQ(b->deactivations, 1);
}

TEST_F(AlertManagerTest, DismissAllKeepsTheLockScreenWhilePasscodeLocked) {
    auto lock = alert(kWLXLockScreenAlertIdentifier), a = alert(kBulletin);
    activate(lock);
    activate(a);
    WLXDeviceLockManager::sharedInstance()->setPasscodeLocked(true);
    int cleared = 0;
    // Not among the names the fixture records, so it gets its own observer. That one writes to a
    // local variable and is removed before the second dismissal, which keeps the count to the
    // first.
    auto t = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kWLXAlertManagerDidClearPendingAlertsNotification, nullptr, [&](const kestros::notify::Notification&) { ++cleared; });
    // With no receiver for the dismissal the manager runs it itself. The lock screen is spared
    // only while the passcode lock is on: the same request removes it below, once unlocked.
    EXPECT_TRUE(manager->dismissAllAlertsAnimated(true, nullptr));
    drain();
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(t);
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(shown(), std::vector<std::string>{kWLXLockScreenAlertIdentifier});
    WLXDeviceLockManager::sharedInstance()->setPasscodeLocked(false);
    manager->dismissAllAlertsAnimated(true, nullptr);
    drain();
    EXPECT_TRUE(shown().empty());
}

TEST_F(AlertManagerTest, AfterTheBacklightWentOffOnlyAlertsSeenWithTheScreenOnThatAllowItAreDismissed) {
    auto seen = alert(kBulletin), stays = alert(kBattery);
    stays->autoDismissible = false;
    activate(seen);
    activate(stays);
    // The two conditions decide, not the position: seen lies under stays and still goes, because
    // it is marked as displayed and allows it, while stays refuses.
    seen->setHasBeenDisplayedWhileBacklightOn(true);
    auto backlight = HDRSHLBacklight::sharedInstance();
    backlight->offForReason(0);
    auto& center = kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter();
    center.post(kestros::wlx::WLXPIBacklightDidTurnOff);
    // A repeated announcement must not lead to a second dismissal: seen is told just once when the
    // timer fires.
    center.post(kestros::wlx::WLXPIBacklightDidTurnOff);
    EXPECT_TRUE(manager->autoDismissTimerScheduled());
    EXPECT_EQ(manager->autoDismissTimerFireInterval(), 14.0);
    EXPECT_EQ(manager->autoDismissTimerLeeway(), 4.0);
    EXPECT_EQ(manager->autoDismissTimer()->leeway(), 4.0);
    EXPECT_EQ(manager->autoDismissTimer()->serviceIdentifier(), kWLXAlertManagerTimerServiceIdentifier);
    EXPECT_TRUE(manager->autoDismissTimer()->isScheduled());
    // 13 s is one short of the 14 s interval, so both alerts remain; the next second reaches it,
    // and the timer fires and is no longer scheduled. On the test's clock the 4 s leeway adds no
    // delay.
    advance(13s);
    EXPECT_EQ(shown().size(), 2u);
    advance(1s);
    EXPECT_FALSE(manager->autoDismissTimerScheduled());
    EXPECT_FALSE(manager->autoDismissTimer()->isScheduled());
    EXPECT_EQ(seen->backlightDismissals, 1);
    EXPECT_EQ(shown(), std::vector<std::string>{kBattery});

    // About to come on again: nothing goes.
    stays->autoDismissible = true;
    backlight->takeScreenOnAssertionReason(7, true, 0, nullptr);
    manager->autoDismissDisplayedAlertsWithReason(0);
    drain();
    EXPECT_EQ(shown(), std::vector<std::string>{kBattery});
}

TEST_F(AlertManagerTest, TheCoverGestureDismissesTheAlertsThatAskForIt) {
    auto a = alert(kBulletin), b = alert(kBattery);
    b->dnd = true;
    activate(a);
    activate(b);
    auto gestures = WLXDNDGestureManager::sharedManager();
    // Ignored, because no recognition has begun. coverGestureMayBegin is what starts one below, so
    // it is more than a query and has to come before coverGestureRecognized.
    gestures->coverGestureRecognized();
    drain();
    EXPECT_EQ(shown().size(), 2u) << "no recognition was running";
    EXPECT_TRUE(gestures->coverGestureMayBegin()) << "the alert on screen can be silenced";
    gestures->coverGestureRecognized();
    drain();
    EXPECT_EQ(shown(), std::vector<std::string>{kBulletin});
    EXPECT_FALSE(gestures->coverGestureMayBegin());

    // Covering the dark screen dismisses what was seen and allows it.
    a->setHasBeenDisplayedWhileBacklightOn(true);
    HDRSHLBacklight::sharedInstance()->offForReason(0);
    // A path of its own: the alert need not ask for the gesture, and it is told of a backlight
    // dismissal, as with the timer.
    gestures->screenCovered();
    drain();
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(a->backlightDismissals, 1);
}

TEST_F(AlertManagerTest, WithNoProviderAnsweringURLsAndTestsAreNotHandled) {
    EXPECT_FALSE(manager->canOpenURL("example://a"));
    EXPECT_FALSE(manager->openURL("example://a"));
    EXPECT_FALSE(manager->runTest("none", kestros::plist::Value()));
    // A null provider is ignored: the list still holds one name.
    manager->registerAlertProvider(nullptr);
    EXPECT_EQ(manager->providerNames(), std::vector<std::string>{"TestProvider"});
}

}  // namespace
}  // namespace whirlex

namespace whirlex {
namespace {

// A view that counts the touches taken from it.
class TouchView : public kestros::ui::View {
public:
    explicit TouchView(const kestros::ui::Rect& f) : View(f) {}
    // Counts calls, not touches: one call adds 1 however many touches it carries.
    void touchesCancelled(const std::vector<kestros::ui::Touch>&) override { ++cancelled; }
    int cancelled = 0;
};

TEST_F(AlertManagerTest, TheAlertWindowsSceneComesForwardWhileAlertsShowAndTouchesUnderneathAreCancelled) {
    auto scene = manager->alertScene();
    ASSERT_TRUE(scene);
    auto bounds = Screen::main().bounds();
    // Doubled braces are literal ones in fmt, so a width W and a height H give "alerts-1{W, H}-";
    // what follows the dash is left unchecked.
    std::string prefix = fmt::format("com.quillon.Whirlex.alerts-1{{{}, {}}}-", bounds.size.width, bounds.size.height);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(scene->identifier().rfind(prefix, 0), 0u) << scene->identifier();
    EXPECT_EQ(kestros::scene::SceneManager::sharedInstance().sceneWithIdentifier(scene->identifier()), scene);
    EXPECT_TRUE(scene->settings().backgrounded);
    EXPECT_EQ(scene->settings().level, manager->alertWindow()->level());
    EXPECT_EQ(scene->settings().level, WindowLevel::kAlert + 1000);
    EXPECT_EQ(scene->clientSettings().occlusions, (std::vector<kestros::scene::SceneRect>{{0, 0, 1, 1}}))
        << "the shell's own client settings";
    EXPECT_TRUE(scene->settings().occlusions.empty()) << "the scene settings occlude nothing";
    EXPECT_TRUE(WLXNavigationLogManager::sharedInstance()->navigationLogForWindow(manager->alertWindow()->window()))
        << "the window's navigation log is there from the start";

    auto below = Window::create(bounds);
    below->makeKeyAndVisible();
    auto view = makeView<TouchView>(bounds);
    below->addSubview(view);
    // Begun and never ended, so the touch is still in progress when the alert window comes over
    // it.
    below->sendTouch(1, TouchPhase::Began, {10, 10});
    auto a = alert(kBulletin);
    activate(a);
    EXPECT_EQ(view->cancelled, 1) << "the touch begun under the coming window";
    EXPECT_FALSE(scene->settings().backgrounded);
    // Hides the fixture's member of the same name: these are accessibility posts, not the recorded
    // notification names.
    auto posted = kestros::ui::postedAccessibilityNotifications();
    EXPECT_EQ(std::count(posted.begin(), posted.end(), std::string(kAccessibilityAlertNotification)), 1);

    // A second touch, begun while the alert is up; it too must be cancelled by the time the alert
    // is gone, which makes 2.
    below->sendTouch(2, TouchPhase::Began, {10, 10});
    manager->alertProviderRequestDeactivate(provider.get(), a, true);
    settle();
    EXPECT_TRUE(manager->alertWindow()->isHidden());
    EXPECT_EQ(view->cancelled, 2);
    EXPECT_TRUE(scene->settings().backgrounded);
}

TEST_F(AlertManagerTest, DeactivationWithALaunchAsksTheNavigationForTheApplicationAndLeavesTheAlertToTheSwitch) {
    // Records each request it is asked about and answers false, so the test sees what was asked
    // without this handler taking on any navigation.
    struct Root : WLXNavigationHandling {
        std::vector<WLXNavigationRequestPtr> asked;
        bool canHandleNavigationRequest(const WLXNavigationRequestPtr& r) override {
            asked.push_back(r);
            return false;
        }
    };
    struct Metering : kestros::wlx::WLXPIUsageMeteringManager {
        std::vector<std::string> activations;
        void pushUILayer(const std::string&, const std::string&, int) override {}
        void popUILayer(int) override {}
        void logGlanceName(const std::string&) override {}
        void logAppActivation(const std::string& b, const std::string& r) override { activations.push_back(b + " " + r); }
    };
    auto root = std::make_shared<Root>();
    auto metering = std::make_shared<Metering>();
    WLXNavigationHandler::sharedInstance()->setRootHandler(root);
    auto a = alert(kBulletin);
    activate(a);
    // After the shell's own meter has come up with the first alert.
    kestros::wlx::WLXPIUsageMetering::setManager(metering);
    manager->alertProviderRequestDeactivateAndLaunchApp(provider.get(), a, "com.example.weather", "example://forecast",
                                                        std::string("from-alert"), true);
    // The same alert again, without URL and annotation and not animated. This works because the
    // first request left the alert in the stack.
    manager->alertProviderRequestDeactivateAndLaunchApp(provider.get(), a, "com.example.notes", std::nullopt, std::nullopt,
                                                        false);
    settle();
    ASSERT_EQ(root->asked.size(), 2u);
    auto& r = root->asked[0];
    EXPECT_TRUE(r->isLocation(WLXNavigationLocationApplication));
    EXPECT_TRUE(r->animated());
    EXPECT_EQ(r->bundleIdentifier(), "com.example.weather");
    EXPECT_EQ(r->userInfoString("launchAppWithURL"), "example://forecast");
    EXPECT_EQ(r->userInfoString("launchAppAnnotation"), "from-alert");
    EXPECT_FALSE(root->asked[1]->animated());
    // Values that were not given are left out of the user info, not stored as empty strings.
    EXPECT_FALSE(root->asked[1]->userInfoValue("launchAppWithURL"));
    EXPECT_FALSE(root->asked[1]->userInfoValue("launchAppAnnotation"));
    EXPECT_EQ(metering->activations, (std::vector<std::string>{"com.example.weather alert", "com.example.notes alert"}));
    EXPECT_EQ(shown(), std::vector<std::string>{kBulletin}) << "the context switch takes the alert down, not the request";
    // The manager is set process-wide, so the local recorder is taken out again before the test
    // ends.
    kestros::wlx::WLXPIUsageMetering::setManager({});
}

// A context switch that takes the alerts' dismissal.
struct RecordingSwitch : WLXAlertDismissalReceiver {
    std::vector<std::pair<kestros::scene::TransactionPtr, bool>> handed;
    bool hasDismissal = false;
    void setAlertDismissalTransaction(kestros::scene::TransactionPtr t, bool simultaneous) override {
        handed.emplace_back(std::move(t), simultaneous);
    }
    bool hasChildTransactionOfClass(const std::string& name) const override {
        return hasDismissal && name == "WLXSetAlertsTransaction";
    }
};

TEST_F(AlertManagerTest, ADismissalForAContextSwitchGoesToTheSwitchOnceAndRunsWithTheLaunchWhenTheAlertAsks) {
    struct Simultaneous : RecordingAlert {
        using RecordingAlert::RecordingAlert;
        bool shouldAnimatedDismissalRunSimultaneouslyWithAppLaunch() const override { return true; }
    };
    auto plain = alert(kBulletin);
    auto together = std::make_shared<Simultaneous>(kBattery);
    RecordingSwitch contextSwitch;
    activate(plain);
    // Given a receiver, the manager does not run the dismissal but hands it over as a transaction.
    EXPECT_TRUE(manager->dismissAllAlertsAnimated(false, &contextSwitch));
    ASSERT_EQ(contextSwitch.handed.size(), 1u);
    auto t = std::dynamic_pointer_cast<WLXSetAlertsTransaction>(contextSwitch.handed[0].first);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->clearsAllAlertsForApplicationLaunch);
    EXPECT_TRUE(t->animated) << "the batch keeps its own animated flag";
    EXPECT_EQ(t->transitionContext.disappearingReason, 2);
    EXPECT_FALSE(contextSwitch.handed[0].second);
    // Plays the switch's part: the handed transaction has to be begun by its receiver, or plain
    // would stay up.
    t->begin();
    settle();

    activate(together);
    manager->dismissAllAlertsAnimated(true, &contextSwitch);
    ASSERT_EQ(contextSwitch.handed.size(), 2u);
    EXPECT_TRUE(contextSwitch.handed[1].second) << "the alert on screen runs its dismissal with the launch";
    contextSwitch.handed[1].first->begin();
    settle();

    // The switch already carries a dismissal: the next one is not run.
    activate(plain);
    contextSwitch.hasDismissal = true;
    manager->dismissAllAlertsAnimated(true, &contextSwitch);
    EXPECT_EQ(contextSwitch.handed.size(), 2u);
}

TEST_F(AlertManagerTest, ASetAlertsTransactionThatNeverSetsItsAlertsFallsUnderTheWatchdog) {
    auto t = std::make_shared<WLXSetAlertsTransaction>();
    // Deferring makes the transaction wait for render commits before it sets the alerts, which
    // leaves a gap in which the watchdog can be asked.
    t->defersAnimation = true;
    t->begin();
    // No render commit has come: the transaction still waits.
    std::string reason;
    // Asking changes the state: the first call declines and fills in the reason, the second
    // agrees, so an extra call in between would break the test.
    EXPECT_FALSE(t->shouldWatchdog(&reason));
    EXPECT_EQ(reason.rfind("Still waiting to set view controllers.", 0), 0u) << reason;
    EXPECT_TRUE(t->shouldWatchdog(&reason)) << "declined once, then it is stuck";
    drain();
    EXPECT_TRUE(t->isComplete()) << "two commits set the alerts and end it";
}

TEST_F(AlertManagerTest, TheFirstAlertWaitsForTwoRenderCommitsLaterOnesGoAtOnce) {
    auto a = alert(kBulletin), b = alert(kBattery);
    // Calls the manager directly, since activate would settle and skip past the moment where the
    // window is visible and no alert is set.
    manager->alertProviderRequestActivate(provider.get(), a, true);
    EXPECT_FALSE(manager->alertWindow()->isHidden()) << "the window shows when the transaction begins";
    EXPECT_TRUE(shown().empty()) << "not before two commits";
    // Taken after the request and before the queue runs, so the difference counts only commits
    // made in drain; there may be more than two.
    auto commits = kestros::ui::Transaction::commitCount();
    drain();
    EXPECT_GE(kestros::ui::Transaction::commitCount(), commits + 2);
    EXPECT_EQ(shown().size(), 1u);
    settle();
    // Not drained on purpose: the alert must be in place when the request returns.
    manager->alertProviderRequestActivate(provider.get(), b, true);
    EXPECT_EQ(shown().size(), 2u) << "the window has been shown: no wait";
}

}  // namespace
}  // namespace whirlex
