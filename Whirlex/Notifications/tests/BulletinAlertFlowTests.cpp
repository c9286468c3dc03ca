// A bulletin on the board through the shell's own pipeline (bulletin manager, bulletin alert
// provider, UI builder with the default factory, alert manager and its transitions): the alert
// view controller it makes animates into the long look with the screen on, lingers once the
// screen goes off and takes itself down; one never seen goes when its wake-to-view time ends.

#include <gtest/gtest.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXBulletinAlertProvider.h"
#include "Whirlex/Notifications/WLXBulletinAlertViewController.h"
#include "Whirlex/Notifications/WLXBulletinManager.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/postrel/Distributor.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {
namespace {

using namespace std::chrono_literals;
using kestros::postrel::PSTBulletin;
using kestros::postrel::PSTBulletinPtr;
using kestros::postrel::PSTObserver;
using kestros::postrel::TidrelClient;

// The shell application's answer about the display, from the shell's backlight.
struct ShellScreen : kestros::wlx::WLXPIBacklightProvider {
    // Each answer is read from the shared HDRSHLBacklight at the moment of the call and nothing is
    // kept here. A test therefore changes what the alert system is told just by calling
    // onForReason or offForReason on the backlight.
    bool backlightIsOn() const override { return HDRSHLBacklight::sharedInstance()->screenOn(); }
    bool backlightWillScreenBeOn() const override { return HDRSHLBacklight::sharedInstance()->willBeOn(); }
    void turnBacklightOnForReason(uint32_t reason) override { HDRSHLBacklight::sharedInstance()->onForReason(reason); }
};

// A list that holds nothing: it ignores what it is told and answers that no bulletin is contained
// or missed. The tests below thus see what the alert side does, with no effect from a stored list.
struct ListModel : WLXBulletinManagerNotificationCenterModel {
    uint64_t observedFeed() const override { return 1; }
    void addBulletin(const PSTBulletinPtr&, uint64_t, bool) override {}
    void modifyBulletin(const PSTBulletinPtr&, uint64_t) override {}
    void removeBulletin(const PSTBulletinPtr&, uint64_t) override {}
    void noteInvalidatedBulletinIDs(const std::set<std::string>&) override {}
    void purgeReferencesToBulletinID(const std::string&) override {}
    void addMissedBulletin(const PSTBulletinPtr&) override {}
    bool isBulletinMissed(const PSTBulletinPtr&) const override { return false; }
    bool containsBulletin(const PSTBulletinPtr&) const override { return false; }
    void bulletinDidBecomeEligibleForNotificationCenterPresentation(const PSTBulletinPtr&) override {}
    void refreshPresentationOfBulletinsWithSectionID(const std::string&) override {}
    // The completion runs before this returns, so a caller that waits for the reset can go on at
    // once.
    void resetWithCompletion(std::function<void()> c) override { c(); }
};

class BulletinAlertFlowTest : public kestros::testing::DeviceTest {
protected:
    // The shared objects (log mask, metrics, client, preferences, backlight) outlive a single
    // test, so they are put into a known state before the bulletin manager is made. Privacy is
    // switched off because a private alert would stop in the quick look, and the backlight is on
    // so that a delivered alert counts as seen unless the test darkens the screen first.
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        kestros::metrics::recorder().clear();
        TidrelClient::shared().reset();
        kestros::prefs::UserDefaults::standard().setBool(false, kWLXNotificationPrivacyKey);
        kestros::wlx::WLXPIBacklight::setProvider(std::make_shared<ShellScreen>());
        HDRSHLBacklight::sharedInstance()->onForReason(1);
        alertManager_ = WLXAlertManager::sharedInstance();
        provider_ = WLXBulletinAlertProvider::sharedInstance();
        WLXBulletinManager::Neighbours n;
        n.bulletinObserver = board_;
        n.alertProvider = provider_;
        n.notificationCenterModel = model_;
        manager_ = WLXBulletinManager::create(std::move(n));
        // The link goes both ways: the manager got the provider among its neighbours, and the
        // provider can be given the manager only once that exists.
        provider_->setBulletinManager(manager_);
    }
    // The manager is released first, while the client and the backlight provider that SetUp
    // prepared are still in place; then the shared state is put back for the next test.
    void TearDown() override {
        manager_.reset();
        TidrelClient::shared().reset();
        kestros::wlx::WLXPIBacklight::resetForTests();
        kestros::wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }
    // Takes one bulletin from the board to a presented alert. The default answer covers questions
    // the client gets during the add, answerNext the one that is waiting, and the attachment fetch
    // is answered with no attachment after a drain has let queued work run. The last second of
    // clock time lets the animation in finish, so a timer started on the way has already used up
    // part of its time when this returns.
    void deliver(const std::string& id) {
        auto b = std::make_shared<PSTBulletin>();
        b->bulletinID = id;
        b->sectionID = "com.example.mail";
        b->publisherMatchID = "m-" + id;
        b->title = "Lunch at noon";
        b->message = "Meet at the corner cafe";
        TidrelClient::shared().setDefaultAnswer(true);
        board_->deliverAdd(b, 12);
        TidrelClient::shared().answerNext(true);
        drain();
        board_->answerAttachmentFetch(b->bulletinID, nullptr);
        drain();
        advance(1s);
        drain();
    }
    // Null both when no alert is active and when the active one is of another class.
    std::shared_ptr<WLXBulletinAlertViewController> active() const {
        return std::dynamic_pointer_cast<WLXBulletinAlertViewController>(provider_->activeController());
    }
    // A key that was not counted reads as 0, so an expectation of 1 fails with a plain number.
    int64_t counter(const std::string& key) {
        auto c = kestros::metrics::recorder().counters();
        auto it = c.find(key);
        return it == c.end() ? 0 : it->second;
    }

    std::shared_ptr<PSTObserver> board_ = std::make_shared<PSTObserver>();
    std::shared_ptr<ListModel> model_ = std::make_shared<ListModel>();
    std::shared_ptr<WLXBulletinManager> manager_;
    std::shared_ptr<WLXAlertManager> alertManager_;
    std::shared_ptr<WLXBulletinAlertProvider> provider_;
};

TEST_F(BulletinAlertFlowTest, SeenWithTheScreenOnItReachesTheLongLookThenLingersAndGoes) {
    deliver("b-1");
    auto vc = active();
    ASSERT_TRUE(vc) << "the shell's UI builder made the bulletin alert view controller";
    EXPECT_EQ(vc->state(), kWLXBulletinAlertStateLongLook);
    EXPECT_TRUE(vc->hasBeenDisplayedWhileBacklightOn());
    EXPECT_EQ(TidrelClient::shared().shownBulletinUIs(), (std::vector<std::string>{"b-1"}));
    // Two steps are needed: the first changes what the backlight answers, the post is what the
    // alert observes. The state moves to the screen-off long look on the notification.
    HDRSHLBacklight::sharedInstance()->offForReason(0);
    kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kestros::wlx::WLXPIBacklightDidTurnOff);
    EXPECT_EQ(vc->state(), kWLXBulletinAlertStateLongLookScreenOff);
    advance(30s);
    drain();
    EXPECT_FALSE(provider_->activeController());
    EXPECT_EQ(counter("com.quillon.whirlex.bulletinAlert.autoDismissDisplayed"), 1);
}

// vc keeps the controller alive after the provider has let go of it, which is why its dismiss
// reason can still be read at the end. The three seconds leave room for the animation out; the
// counter of 1 shows that the end of that animation did not deactivate the alert a second time.
TEST_F(BulletinAlertFlowTest, ACrownPressTakesItDownOnceWithItsReason) {
    deliver("b-3");
    auto vc = active();
    ASSERT_TRUE(vc);
    EXPECT_TRUE(alertManager_->handleCrownPressed());
    advance(3s);
    drain();
    EXPECT_FALSE(provider_->activeController());
    EXPECT_EQ(vc->dismissReason(), kWLXBulletinDismissReasonCrownPress);
    EXPECT_EQ(counter("com.quillon.whirlex.bulletinAlert.otherDismiss"), 1) << "deactivated once";
    EXPECT_TRUE(alertManager_->alertViewController()->alertViewControllers().empty());
}

TEST_F(BulletinAlertFlowTest, NeverSeenItGoesWhenItsWakeToViewTimeEnds) {
    // The screen has to be dark before the delivery, since the alert decides while it is being
    // presented whether to animate in or to wait for the screen.
    HDRSHLBacklight::sharedInstance()->offForReason(1);
    HDRSHLBacklight::sharedInstance()->offForReason(0);
    deliver("b-2");
    auto vc = active();
    ASSERT_TRUE(vc);
    EXPECT_EQ(vc->state(), kWLXBulletinAlertStateAwaitingScreen);
    // The wait lasts 20 s from activation and deliver has already used one of them, so this ends
    // about 21 s after the start, past the limit.
    advance(20s);
    drain();
    EXPECT_FALSE(provider_->activeController());
    EXPECT_EQ(counter("com.quillon.whirlex.bulletinAlert.autoDismissNotDisplayed"), 1);
}

}  // namespace
}  // namespace whirlex
