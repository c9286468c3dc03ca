#include <gtest/gtest.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Alerts/tests/AlertTestSupport.h"
#include "Whirlex/Backlight/WLXDNDGestureManager.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/scene/EventFocus.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Transaction.h"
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
        HDRSHLBacklight::sharedInstance()->onForReason(1);
        manager = WLXAlertManager::sharedInstance();
        provider = std::make_shared<testing::TestProvider>();
        manager->registerAlertProvider(provider);
        for (const char* n : {kWLXAlertManagerWillBeginPresentingAlertsNotification,
                              kWLXAlertManagerDidBeginPresentingAlertsNotification,
                              kWLXAlertManagerWillEndPresentingAlertsNotification,
                              kWLXAlertManagerDidEndPresentingAlertsNotification, kWLXAlertPresentedNotification})
            tokens.push_back(kestros::notify::NotificationCenter::defaultCenter().addObserver(
                n, nullptr, [this](const kestros::notify::Notification& note) { posted.push_back(note.name); }));
    }
    void TearDown() override {
        for (auto& t : tokens) kestros::notify::NotificationCenter::defaultCenter().removeObserver(t);
        DeviceTest::TearDown();
    }
    std::shared_ptr<RecordingAlert> alert(const char* name) { return std::make_shared<RecordingAlert>(name); }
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
    EXPECT_EQ(activate(second), WUISAlertActivationResultPresentable) << "a notification waits under it";
    EXPECT_EQ(activate(second), WUISAlertActivationResultNone) << "re-added";
    EXPECT_EQ(shown(), (std::vector<std::string>{kBulletin, kBulletin, kBattery}));
    EXPECT_EQ(manager->alertViewController()->alertViewControllers()[1], second);
    EXPECT_EQ(kestros::metrics::recorder().counters()["com.quillon.notificationCount.TestProvider"], 4);
    EXPECT_EQ(first->activations, 1);
    EXPECT_TRUE(first->isActivated());
    EXPECT_EQ(manager->visibleAlertStackCount(), 3u);
    EXPECT_TRUE(manager->isAlertViewControllerTopmost(battery));
    EXPECT_EQ(manager->visibleAlertUnderAlert(battery), first) << "the one under it was never displayed";
}

TEST_F(AlertManagerTest, NestedChangesCommitOnceAndThePresentationPhasesAreAnnounced) {
    auto a = alert(kBulletin), b = alert(kBattery);
    manager->beginUpdates();
    EXPECT_EQ(activate(a), WUISAlertActivationResultTopmost);
    EXPECT_EQ(activate(b), WUISAlertActivationResultTopmost);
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
    auto t = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kWLXAlertManagerDidClearPendingAlertsNotification, nullptr, [&](const kestros::notify::Notification&) { ++cleared; });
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
    seen->setHasBeenDisplayedWhileBacklightOn(true);
    auto backlight = HDRSHLBacklight::sharedInstance();
    backlight->offForReason(0);
    auto& center = kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter();
    center.post(kestros::wlx::WLXPIBacklightDidTurnOff);
    center.post(kestros::wlx::WLXPIBacklightDidTurnOff);
    EXPECT_TRUE(manager->autoDismissTimerScheduled());
    EXPECT_EQ(manager->autoDismissTimerFireInterval(), 14.0);
    EXPECT_EQ(manager->autoDismissTimerLeeway(), 4.0);
    advance(13s);
    EXPECT_EQ(shown().size(), 2u);
    advance(1s);
    EXPECT_FALSE(manager->autoDismissTimerScheduled());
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
    gestures->screenCovered();
    drain();
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(a->backlightDismissals, 1);
}

TEST_F(AlertManagerTest, WithNoProviderAnsweringURLsAndTestsAreNotHandled) {
    EXPECT_FALSE(manager->canOpenURL("example://a"));
    EXPECT_FALSE(manager->openURL("example://a"));
    EXPECT_FALSE(manager->runTest("none", kestros::plist::Value()));
    manager->registerAlertProvider(nullptr);
    EXPECT_EQ(manager->providerNames(), std::vector<std::string>{"TestProvider"});
}

}  // namespace
}  // namespace whirlex

namespace whirlex {
namespace {

TEST_F(AlertManagerTest, ASetAlertsTransactionThatNeverSetsItsAlertsFallsUnderTheWatchdog) {
    auto t = std::make_shared<WLXSetAlertsTransaction>();
    t->defersAnimation = true;
    t->begin();
    // No render commit has come: the transaction still waits.
    std::string reason;
    EXPECT_FALSE(t->shouldWatchdog(&reason));
    EXPECT_EQ(reason.rfind("Still waiting to set view controllers.", 0), 0u) << reason;
    EXPECT_TRUE(t->shouldWatchdog(&reason)) << "declined once, then it is stuck";
    drain();
    EXPECT_TRUE(t->isComplete()) << "two commits set the alerts and end it";
}

TEST_F(AlertManagerTest, TheFirstAlertWaitsForTwoRenderCommitsLaterOnesGoAtOnce) {
    auto a = alert(kBulletin), b = alert(kBattery);
    manager->alertProviderRequestActivate(provider.get(), a, true);
    EXPECT_FALSE(manager->alertWindow()->isHidden()) << "the window shows when the transaction begins";
    EXPECT_TRUE(shown().empty()) << "not before two commits";
    auto commits = kestros::ui::Transaction::commitCount();
    drain();
    EXPECT_GE(kestros::ui::Transaction::commitCount(), commits + 2);
    EXPECT_EQ(shown().size(), 1u);
    settle();
    manager->alertProviderRequestActivate(provider.get(), b, true);
    EXPECT_EQ(shown().size(), 2u) << "the window has been shown: no wait";
}

}  // namespace
}  // namespace whirlex
