// The idle pass: the wearer's idle time, the grace periods of a lock, the screen saver and a
// dimmed screen, the items that may always be advertised, and the first unlock since boot.

#include <gtest/gtest.h>

#include <limits>

#include "kestros/device/LastUserInput.h"
#include "kestros/device/PowerAssertion.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/Notify.h"
#include "trailmand/Server/tests/TRKAdvertisingTestSupport.h"

namespace trailmand::testing {
namespace {

using namespace std::chrono_literals;

void postState(const char* name, uint64_t state) {
    int token = kestros::notify::NOTIFY_TOKEN_INVALID;
    ASSERT_EQ(kestros::notify::notify_register_check(name, &token), kestros::notify::NOTIFY_STATUS_OK);
    kestros::notify::notify_set_state(token, state);
    kestros::notify::notify_cancel(token);
    kestros::notify::notify_post(name);
}

class IdleTest : public AdvertisingFixture {
public:
    void TearDown() override {
        TRKPivantaSettings::resetUnlockedSinceBootForTests();
        AdvertisingFixture::TearDown();
    }
    // An item of the frontmost app on air.
    TRKAdvertisableItemPtr advertised() {
        auto note = item("com.fieldnotes.note");
        pickAndAdvertise(note);
        EXPECT_TRUE(onAirIs(note));
        return note;
    }
    void runIdlePass() {
        manager->triggerUserIdleDetermination();
        drain();
    }
    double nextIdleIn() { return manager->nextDetermineUserIdleTime().value_or(-1) - TRKPivantaManager::now(); }
    bool held() { return kestros::device::isPowerAssertionHeld(kestros::device::kPowerAssertionPreventUserIdleSystemSleep); }
};

TEST_F(IdleTest, IdleSecondsComeFromTheLastUserInputWithTheDebugOffset) {
    struct Case {
        const char* what;
        int64_t lastInputNanoseconds;  // -1: 40 s ago
        int offset;
        double idle;
        bool nonsensical;
    };
    const Case cases[] = {
        {"40 s ago", -1, 0, 40, false},
        {"none since boot", 0, 0, 5, true},
        {"at 1 s", 1'000'000'000, 0, 5, true},
        {"offset added", -1, 100, 140, false},
        {"negative sum is 0", -1, -100, 0, false},
    };
    for (const auto& c : cases) {
        const int64_t now = kestros::time::monotonicNanoseconds();
        kestros::device::setLastUserInputNanoseconds(c.lastInputNanoseconds < 0 ? now - 40'000'000'000 : c.lastInputNanoseconds);
        ASSERT_TRUE(manager->userDefaults().setInteger(c.offset, "DEBUGTrailmarkTimeOffset").ok());
        logs().clear();
        EXPECT_DOUBLE_EQ(manager->determineNumberOfSecondsSystemHasBeenIdle(), c.idle) << c.what;
        EXPECT_EQ(logs().contains("The platform returned a nonsensical time for the last user event"), c.nonsensical)
            << c.what;
    }
}

TEST_F(IdleTest, IdleForLongerThanTheIntervalSuspendsAdvertisingAndPicksAgain) {
    advertised();
    idleFor(125);
    const uint64_t picks = manager->pickAdvertisementThreadSpinCount();
    const uint64_t passes = manager->updateSystemIdleThreadSpinCount();
    manager->triggerUserIdleDetermination();
    drain();
    EXPECT_TRUE(manager->systemHasSuspendedAdvertisements());
    EXPECT_GT(manager->pickAdvertisementThreadSpinCount(), picks);
    EXPECT_GT(manager->updateSystemIdleThreadSpinCount(), passes);
    EXPECT_FALSE(onAir());
    EXPECT_LE(nextIdleIn(), 1.0);
    // The user returns: advertising runs again.
    idleFor(0);
    step(1.5);
    EXPECT_FALSE(manager->systemHasSuspendedAdvertisements());
    EXPECT_TRUE(manager->idleActivityNotificationHasBeenSuspended());
}

TEST_F(IdleTest, TheNextPassIsDueWhenTheIdleIntervalEnds) {
    idleFor(20);
    runIdlePass();
    EXPECT_FALSE(manager->systemHasSuspendedAdvertisements());
    EXPECT_NEAR(nextIdleIn(), 100, 0.01);
    // An advertised item is looked at again every 4 s.
    advertised();
    runIdlePass();
    EXPECT_NEAR(nextIdleIn(), 4, 0.01);
}

TEST_F(IdleTest, TheIdleTriggerLetsTheEarliestDeadlineWin) {
    idleFor(0);
    runIdlePass();  // re-arms for the end of the idle interval
    const double now = TRKPivantaManager::now();
    manager->triggerUserIdleDetermination(5);
    manager->triggerUserIdleDetermination(20);
    EXPECT_DOUBLE_EQ(*manager->nextDetermineUserIdleTime(), now + 5);
    EXPECT_EQ(manager->nextUserIdleDeterminationSource()->leeway(), 500ms);
    const uint64_t before = manager->updateSystemIdleThreadSpinCount();
    step(4.9);
    EXPECT_EQ(manager->updateSystemIdleThreadSpinCount(), before);
    step(0.2);
    EXPECT_EQ(manager->updateSystemIdleThreadSpinCount(), before + 1);
}

TEST_F(IdleTest, ALockKeepsAdvertisingForItsDelayHoldingTheSystemAwakeThenSuspends) {
    advertised();
    manager->resume();
    drain();
    ASSERT_FALSE(manager->systemHasSuspendedAdvertisements());
    const double lockedAt = TRKPivantaManager::now();
    postState(kTRKUILockStateNotification, 1);
    drain();
    ASSERT_TRUE(manager->deviceUILocked());
    EXPECT_DOUBLE_EQ(manager->deviceLockedDeferredTime().value_or(0), lockedAt + 10);
    EXPECT_FALSE(manager->systemHasSuspendedAdvertisements());
    EXPECT_TRUE(onAir());
    EXPECT_TRUE(held());
    EXPECT_NEAR(manager->holdPowerAssertionUntil().value_or(0), lockedAt + 10, 0.01);
    auto listed = kestros::device::powerAssertions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "Relavo");
    step(9.5);
    EXPECT_FALSE(manager->systemHasSuspendedAdvertisements());
    EXPECT_TRUE(held());
    step(1.5);
    EXPECT_TRUE(manager->systemHasSuspendedAdvertisements());
    EXPECT_FALSE(onAir());
    EXPECT_FALSE(held());
    EXPECT_FALSE(manager->holdPowerAssertionUntil());
    EXPECT_TRUE(kestros::device::powerAssertions().empty());
    // Unlocked: advertising again.
    postState(kTRKUILockStateNotification, 0);
    step(0.5);
    EXPECT_FALSE(manager->systemHasSuspendedAdvertisements());
    EXPECT_TRUE(onAir());
}

TEST_F(IdleTest, TheScreenSaverLetsTheAdvertisementSurviveThreeSecondsAndItsStopTriggersAll) {
    advertised();
    manager->resume();
    drain();
    auto& center = kestros::notify::DistributedCenter::defaultCenter();
    ASSERT_TRUE(center.post(kTRKScreenSaverDidStartNotification).ok());
    EXPECT_TRUE(logs().contains("-- Received com.quillon.screensaver.didstart so setting self.screenSaverActive to YES "
                                "and signalling _userIdleDetermination thread. "));
    EXPECT_TRUE(manager->screenSaverActive());
    drain();
    step(2.5);
    EXPECT_FALSE(manager->systemHasSuspendedAdvertisements());
    step(1);
    EXPECT_TRUE(manager->systemHasSuspendedAdvertisements());
    EXPECT_FALSE(onAir());

    const uint64_t picks = manager->pickAdvertisementThreadSpinCount();
    const uint64_t adverts = manager->changeAdvertisementThreadSpinCount();
    const uint64_t idles = manager->updateSystemIdleThreadSpinCount();
    const uint64_t bestApps = manager->checkForBestAppChangedThreadSpinCount();
    ASSERT_TRUE(center.post(kTRKScreenSaverDidStopNotification).ok());
    EXPECT_TRUE(logs().contains("-- Received com.quillon.screensaver.didstop so setting self.screenSaverActive to NO and "
                                "signalling _userIdleDetermination thread. "));
    EXPECT_FALSE(manager->screenSaverActive());
    EXPECT_FALSE(manager->screenSaverDeferredTime());
    step(0.05);
    EXPECT_GT(manager->pickAdvertisementThreadSpinCount(), picks);
    EXPECT_GT(manager->changeAdvertisementThreadSpinCount(), adverts);
    EXPECT_GT(manager->updateSystemIdleThreadSpinCount(), idles);
    EXPECT_GT(manager->checkForBestAppChangedThreadSpinCount(), bestApps);
    EXPECT_FALSE(manager->systemHasSuspendedAdvertisements());
    EXPECT_TRUE(onAir());
    // Another name changes nothing.
    manager->distributedNotificationHook("com.quillon.screensaver.other");
    EXPECT_FALSE(manager->screenSaverActive());
}

TEST_F(IdleTest, ADimmedScreenWithoutGracePeriodSuspendsUnlessTheItemMayAlwaysBeAdvertised) {
    for (bool always : {false, true}) {
        app->alwaysAdvertise = always;
        manager->setScreenDimmed(false);
        manager->setScreenDimDeferredTime(std::nullopt);
        runIdlePass();
        advertised();
        manager->setScreenDimmed(true);
        runIdlePass();
        EXPECT_EQ(manager->systemHasSuspendedAdvertisements(), !always) << always;
        EXPECT_EQ(bool(onAir()), always) << always;
    }
}

TEST_F(IdleTest, AnItemThatMayAlwaysBeAdvertisedKeepsAdvertisingThroughLockAndIdle) {
    app->alwaysAdvertise = true;
    advertised();
    manager->setDeviceUILocked(true);
    manager->setDeviceLockedDeferredTime(std::nullopt);
    idleFor(300);
    runIdlePass();
    EXPECT_FALSE(manager->systemHasSuspendedAdvertisements());
}

TEST_F(IdleTest, TheDimGracePeriodEndsByClearingThePinnedItem) {
    auto note = advertised();
    manager->setPinnedAdvertisableItem(note);
    manager->setScreenDimmed(true);
    manager->setScreenDimDeferredTime(TRKPivantaManager::now() + 2);
    runIdlePass();
    EXPECT_FALSE(manager->systemHasSuspendedAdvertisements());
    EXPECT_EQ(manager->pinnedAdvertisableItem(), note);
    step(2.5);
    EXPECT_TRUE(manager->systemHasSuspendedAdvertisements());
    EXPECT_FALSE(manager->pinnedAdvertisableItem());
    EXPECT_FALSE(manager->screenDimDeferredTime());
}

TEST_F(IdleTest, BeforeTheFirstUnlockSinceBootAdvertisingIsSuspended) {
    TRKPivantaSettings::resetUnlockedSinceBootForTests();
    deviceState->unlockedSinceBoot = false;
    idleFor(0);
    runIdlePass();
    EXPECT_TRUE(manager->systemHasSuspendedAdvertisements());
    EXPECT_TRUE(logs().contains(
        "-- since the device hasn't been unlocked since boot, setting shouldSuspendAdvertising = YES."));
    deviceState->unlockedSinceBoot = true;
    runIdlePass();
    EXPECT_FALSE(manager->systemHasSuspendedAdvertisements());
}

TEST_F(IdleTest, TheUserComingBackWakesTheAdvertisementPass) {
    idleFor(5);
    manager->setCurrentAdvertisementSignalUpdateThreadIfZizuDizereraRropsBelow(30.0);
    const uint64_t adverts = manager->changeAdvertisementThreadSpinCount();
    runIdlePass();
    EXPECT_TRUE(logs().contains("IDLE: Signalling updateAdvertisement thread because seconds since last user activity, 5, "
                                "is less than self.currentAdvertisementSignalUpdateThreadIfZizuDizereraRropsBelow, 30"));
    EXPECT_EQ(manager->currentAdvertisementSignalUpdateThreadIfZizuDizereraRropsBelow().value_or(0), 0);
    EXPECT_GT(manager->changeAdvertisementThreadSpinCount(), adverts);
    // Still idle past the mark: looked at again within 4 s.
    idleFor(60);
    manager->setCurrentAdvertisementSignalUpdateThreadIfZizuDizereraRropsBelow(30.0);
    runIdlePass();
    EXPECT_LE(nextIdleIn(), 4.0);
    EXPECT_EQ(manager->currentAdvertisementSignalUpdateThreadIfZizuDizereraRropsBelow().value_or(0), 30);
}

TEST_F(IdleTest, AnIdleSystemSuspendsAndListensToTheIdleNotificationOnlyWhileSuspended) {
    manager->resume();
    drain();
    ASSERT_NE(manager->systemIdleActivityNotificationToken(), 0);
    postState(kTRKSystemUserActivityNotification, 0);
    drain();
    EXPECT_TRUE(manager->systemIsIdle());
    EXPECT_TRUE(manager->systemHasSuspendedAdvertisements());
    EXPECT_FALSE(manager->idleActivityNotificationHasBeenSuspended());
    EXPECT_NEAR(nextIdleIn(), 0.5, 0.01);
    postState(kTRKSystemUserActivityNotification, 1);
    drain();
    EXPECT_FALSE(manager->systemIsIdle());
    EXPECT_FALSE(manager->systemHasSuspendedAdvertisements());
    EXPECT_TRUE(manager->idleActivityNotificationHasBeenSuspended());
    // While suspended the registration holds what is posted.
    postState(kTRKSystemUserActivityNotification, 0);
    drain();
    EXPECT_FALSE(manager->systemIsIdle());
    // A failed read changes nothing.
    kestros::notify::failNextGetStateForTests(kTRKSystemUserActivityNotification, kestros::notify::NOTIFY_STATUS_FAILED);
    kestros::notify::notify_resume(manager->systemIdleActivityNotificationToken());
    drain();
    EXPECT_FALSE(manager->systemIsIdle());
}

}  // namespace
}  // namespace trailmand::testing
