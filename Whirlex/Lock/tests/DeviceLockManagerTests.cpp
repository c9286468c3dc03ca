// The device lock manager: counting failures into blocks and the lockout (kept across a restart),
// locking as soon as nothing holds the device unlocked, and unlocks from here or from the phone.
#include <gtest/gtest.h>

#include <unistd.h>

#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Lock/WLXDeviceLockJournal.h"
#include "Whirlex/Lock/WLXDeviceLockManager.h"
#include "kestros/base/Singleton.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/PasscodeServices.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXPITimer.h"

namespace whirlex {
namespace {

using namespace std::chrono_literals;
using kestros::plist::Value;
namespace keybag = kestros::security::keybag;
namespace notify = kestros::notify;

// No wrong guess in these tests may equal this. fail() types 0000, 0001 and so on, and the tables
// use one repeated digit.
constexpr const char* kPasscode = "5551";

// Runs the real manager against a simulated key bag and a test clock, with the calls that would
// reach the phone replaced by recorders. Work is queued, so a test calls drain() before it looks
// at a result and advance() to let a block run out.
class DeviceLockManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Every bit is set because many tests look for log lines, and a masked one would be
        // missing for the wrong reason.
        kestros::wlx::WLXLoggingSetMaskForTests(~0ull);
        // Each attempt derives a key from the passcode, and some tests make ten or more, so the
        // rounds are kept few.
        keybag::setKeyDerivationRounds(100);
        // Comes before any call of sharedInstance(), so that the manager never starts with the
        // standard platform's calls.
        usePlatform();
        observe();
    }
    void TearDown() override {
        // The observers and the platform's lambdas hold this fixture's address, so both go before
        // the fixture does.
        for (auto& t : tokens) notify::NotificationCenter::defaultCenter().removeObserver(t);
        WLXDeviceLockManager::setPlatformForTests(std::nullopt);
        DeviceTest::TearDown();
    }
    void usePlatform() {
        // Starts from the standard platform and replaces three calls; the rest behave as they do
        // outside the tests.
        auto p = WLXDeviceLockPlatform::standard();
        p.pairedDevices = [] { return std::vector<std::string>{"Example Phone"}; };
        p.unpair = [this](std::optional<std::string> device, bool erase,
                          std::function<void(std::optional<kestros::Error>)> done) {
            // Each request is noted as text: a named device with erasing gives "Example Phone
            // erase", and a request without a device gives "(none) erase".
            unpairs.push_back(device.value_or("(none)") + (erase ? " erase" : ""));
            // Every unpair fails, and does so before the call returns. This is what drives the
            // manager to its second request in the erase test.
            if (done) done(kestros::Error("example.registry", 1));
        };
        p.syncPasscodeState = [this] { ++syncs; };
        WLXDeviceLockManager::setPlatformForTests(p);
    }
    void observe() {
        auto& c = notify::NotificationCenter::defaultCenter();
        tokens.push_back(c.addObserver(kWLXDeviceLockStateDidChangeNotification, nullptr, [this](const notify::Notification& n) {
            // One entry for each notification, in order. A notification without the key is
            // recorded as false, the same as an unlock.
            lockChanges.push_back(n.userInfo.getBool("isLocked").value_or(false));
        }));
        tokens.push_back(c.addObserver(kWLXSDeviceBlockedStateDidChangeNotification, nullptr,
                                       [this](const notify::Notification&) { ++blockedPosts; }));
    }
    // A device with a passcode, locked as after a start.
    std::shared_ptr<WLXDeviceLockManager> lockedDevice() {
        // The passcode is set first and the boot simulated after it, since setting a passcode
        // leaves the device unlocked. The manager is made last, so it starts on a device that is
        // already locked.
        EXPECT_TRUE(keybag::setPasscode(kPasscode).ok());
        keybag::simulateBoot();
        auto m = WLXDeviceLockManager::sharedInstance();
        drain();
        EXPECT_TRUE(m->isPasscodeLocked());
        return m;
    }
    // The process ends and the shell starts again on the same device.
    std::shared_ptr<WLXDeviceLockManager> restart() {
        // Pending journal writes must reach the file first; what is still queued when the
        // singletons go would be missing from the state the new manager reads.
        drain();
        kestros::resetSingletonsForTests();
        // The setup is repeated before the new manager is made. The recorded vectors and counts
        // are not emptied, and a pointer the caller still holds refers to the earlier manager, so
        // the caller should take the returned one.
        keybag::setKeyDerivationRounds(100);
        usePlatform();
        observe();
        auto m = WLXDeviceLockManager::sharedInstance();
        drain();
        return m;
    }
    // The passcodes differ within one call because an immediate repeat of a wrong one is not
    // counted again. A new call starts over at 0000: after fail(m, 9) the last one typed was 0008,
    // so fail(m, 1) counts as the tenth, but two calls of fail(m, 1) in a row would count once.
    void fail(const std::shared_ptr<WLXDeviceLockManager>& m, int times) {
        for (int i = 0; i < times; ++i) {
            // A fatal check here ends only this helper; the calling test goes on.
            ASSERT_FALSE(m->attemptUnlockWithPasscode("000" + std::to_string(i)));
            drain();
            // Sit out any block, as the wearer would.
            double left = 0;
            // Rounds up past the end of the block, so 60 seconds left advances the clock by 61. A
            // lockout is not waited for, since no amount of time ends it.
            if (!m->isPermanentlyBlocked(&left) && left > 0) advance(std::chrono::seconds(int64_t(left) + 1));
        }
    }
    // A counter that was never raised has no entry and reads as 0, so a test can also assert that
    // some kind of unlock was not counted.
    int64_t counter(const std::string& key) {
        auto c = kestros::metrics::recorder().counters();
        return c.count(key) ? c[key] : 0;
    }

    std::vector<notify::ObserverToken> tokens;
    std::vector<bool> lockChanges;
    // Failures and blocks raise this too, so a test either compares it with an earlier reading or
    // sets it to 0 just before the step it checks.
    int blockedPosts = 0;
    std::vector<std::string> unpairs;
    int syncs = 0;
};

TEST_F(DeviceLockManagerTest, TenFailuresLockOutForGoodAcrossARestartUntilTheRightPasscode) {
    auto m = lockedDevice();
    // The helper also sits out the ninth block, so the next attempt is really checked and becomes
    // the tenth failure.
    fail(m, 9);
    EXPECT_FALSE(m->isBlocked()) << "the ninth block was sat out";
    EXPECT_EQ(m->journal().failedAttempts(), 9);
    fail(m, 1);
    EXPECT_TRUE(m->isPermanentlyBlocked(nullptr));
    drain();
    auto file = kestros::plist::readFile(WLXDeviceLockJournal::path());
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file->getInt("WLXDeviceLockFailedAttempts"), 10);
    EXPECT_EQ(file->getBool("WLXDeviceLockInLockout"), true);
    EXPECT_TRUE(unpairs.empty()) << "erasing is off";

    m = restart();
    EXPECT_TRUE(m->isBlocked());
    EXPECT_TRUE(m->isPermanentlyBlocked(nullptr));
    // The right passcode is refused as well, so typing cannot end a lockout. Later tests end it
    // with an unlock from the phone or with the paired-unlock service's notice.
    EXPECT_FALSE(m->attemptUnlockWithPasscode(kPasscode)) << "nothing is checked in lockout";
    EXPECT_TRUE(m->isPasscodeLocked());
    // Two hours is longer than the one hour a stored block is cut to, so any timed block would be
    // over by now.
    advance(2h);
    EXPECT_TRUE(m->isBlocked()) << "a lockout has no end by time";
}

TEST_F(DeviceLockManagerTest, TheTenthFailureErasesWhenTheWearerChoseIt) {
    // Set before the manager exists, so the choice is in place however early it is read.
    kestros::prefs::UserDefaults("com.quillon.peltosystemsettings").setBool(true, "erase-data-enabled");
    auto m = lockedDevice();
    fail(m, 10);
    // The request for the named device fails, so one without a device follows. That fails too and
    // is not followed by a third.
    EXPECT_EQ(unpairs, (std::vector<std::string>{"Example Phone erase", "(none) erase"}))
        << "a failed unpair of the first device is asked again for every device";
    // With erasing on, the tenth failure takes the erase path in place of the lockout.
    EXPECT_FALSE(m->isPermanentlyBlocked(nullptr));
}

TEST_F(DeviceLockManagerTest, BlocksGrowWithFailuresAndTheSameWrongPasscodeCountsOnce) {
    auto m = lockedDevice();
    // Each row gives the count and the block after that attempt. The second 1111 leaves the count
    // at 1, the failures up to the fifth block nothing, and the sixth blocks for 60 seconds.
    struct Case {
        const char* passcode;
        int64_t failures;
        double blockedSeconds;
    } cases[] = {{"1111", 1, 0}, {"1111", 1, 0}, {"2222", 2, 0}, {"3333", 3, 0}, {"4444", 4, 0},
                 {"5555", 5, 0}, {"6666", 6, 60}};
    for (auto& c : cases) {
        EXPECT_FALSE(m->attemptUnlockWithPasscode(c.passcode));
        drain();
        // Starts at -1 so that the 0 expected for "no block" must have been written by the call.
        double left = -1;
        EXPECT_FALSE(m->isPermanentlyBlocked(&left));
        EXPECT_EQ(m->journal().failedAttempts(), c.failures) << c.passcode;
        EXPECT_EQ(left, c.blockedSeconds) << c.passcode;
    }
    EXPECT_TRUE(logs().contains("Starting unblock timer with duration 60s"));
    EXPECT_GE(blockedPosts, 1);
    ASSERT_TRUE(m->unblockTimer());
    EXPECT_EQ(m->unblockTimer()->serviceIdentifier(), "WLXDeviceLockManager");
    EXPECT_EQ(m->unblockTimer()->leeway(), 5);
    // An attempt made during a block is not counted either: the count is still 6 when it is
    // checked further down.
    EXPECT_FALSE(m->attemptUnlockWithPasscode(kPasscode)) << "blocked: not even the right passcode is checked";
    EXPECT_TRUE(m->isPasscodeLocked());
    int before = blockedPosts;
    // One second past the 60-second block, so the timer is due.
    advance(61s);
    EXPECT_TRUE(logs().contains("Unblock timer fired. Now unblocking."));
    EXPECT_TRUE(logs().contains("Posting blocked notification"));
    EXPECT_TRUE(logs().contains("Canceling existing unblock timer"));
    EXPECT_FALSE(m->isBlocked());
    EXPECT_GT(blockedPosts, before);
    // The end of a block forgives nothing. Another wrong passcode now would be the seventh
    // failure, not the first.
    EXPECT_EQ(m->journal().failedAttempts(), 6) << "the count stays until an unlock";
    EXPECT_TRUE(m->attemptUnlockWithPasscode(kPasscode));
    drain();
    EXPECT_EQ(m->journal().failedAttempts(), 0);
}

// The manager remembers the last wrong passcode and does not count it twice. Here that same string
// becomes the right passcode, and if the memory outlived the change the attempt could be turned
// away as a repeat.
TEST_F(DeviceLockManagerTest, APasscodeChangeForgetsTheLastFailureSoTheNewPasscodeIsChecked) {
    auto m = lockedDevice();
    EXPECT_FALSE(m->attemptUnlockWithPasscode("2580"));
    drain();
    ASSERT_TRUE(keybag::setPasscode("2580").ok());
    // Changing the passcode leaves the device unlocked, so it has to be locked again for the last
    // attempt to mean anything.
    keybag::lockDeviceImmediately();
    drain();
    // Only the second setPasscode() counts: the one in lockedDevice() ran before the manager
    // existed.
    EXPECT_EQ(syncs, 1) << "the phone hears of the change";
    EXPECT_TRUE(m->attemptUnlockWithPasscode("2580"));
}

TEST_F(DeviceLockManagerTest, AskingWhileALockIsRequestedHoldsTheDeviceForOneTurn) {
    ASSERT_TRUE(keybag::setPasscode(kPasscode).ok());
    auto m = WLXDeviceLockManager::sharedInstance();
    drain();
    ASSERT_FALSE(m->isPasscodeLocked());
    // No drain follows until the end of the checks, because the state between the request and the
    // key bag's confirmation is the one being tested.
    m->passcodeLockNow();
    EXPECT_TRUE(logs().contains("Locking device IMMEDIATELY"));
    ASSERT_EQ(m->lockState(), WLXDeviceLockManager::kLockStateLockRequested) << "until the key bag confirms";
    // Both counts are taken before the first question, since asking is what adds the assertion.
    // The manager's own count and the key bag's must rise and fall together.
    const int before = m->deviceLockDisableAssertions();
    const int keyBagBefore = keybag::lockAssertionsHeld();
    (void)m->isPasscodeLocked();
    (void)m->isPasscodeLocked();
    EXPECT_EQ(m->deviceLockDisableAssertions(), before + 1) << "one transient assertion, however often it is asked";
    EXPECT_EQ(keybag::lockAssertionsHeld(), keyBagBefore + 1);
    drain();
    EXPECT_EQ(m->deviceLockDisableAssertions(), before) << "released on the next turn";
    EXPECT_EQ(keybag::lockAssertionsHeld(), keyBagBefore);
    // The transient assertion only delays the lock for a turn; it does not cancel the request.
    EXPECT_EQ(m->lockState(), WLXDeviceLockManager::kLockStateLocked);
}

TEST_F(DeviceLockManagerTest, AStoredUnblockTimeIsCutToOneHourAtStart) {
    ASSERT_TRUE(keybag::setPasscode(kPasscode).ok());
    {
        // This journal plays the part of an earlier run. It must be written and drained before
        // sharedInstance() is first called, because the manager takes up the stored state when it
        // starts.
        WLXDeviceLockJournal journal;
        journal.setUnblockTime(kestros::time::absoluteTime() + 7200);
        journal.setFailedAttempts(9);
        journal.write();
        drain();
    }
    auto m = WLXDeviceLockManager::sharedInstance();
    EXPECT_TRUE(logs().contains("Starting unblock timer with duration 3600s"));
    double left = 0;
    EXPECT_FALSE(m->isPermanentlyBlocked(&left));
    // The stored time lies 7200 seconds ahead and is cut to 3600.
    EXPECT_EQ(left, 3600);
    // One second past the cut block. Under the stored time the device would still be blocked for
    // another 3599 seconds.
    advance(3601s);
    EXPECT_FALSE(m->isBlocked());
    EXPECT_EQ(m->journal().failedAttempts(), 9) << "the count goes on where it stopped";
}

TEST_F(DeviceLockManagerTest, TheScreenGoingDarkLocksUnlessSomethingHoldsTheDeviceUnlocked) {
    ASSERT_TRUE(keybag::setPasscode(kPasscode).ok());
    auto m = WLXDeviceLockManager::sharedInstance();
    auto& c = notify::NotificationCenter::defaultCenter();
    // A type of -1 means that no assertion is taken in that round. The "screen on" assertion is
    // there in every round and goes when the screen turns off, so the device locks at that moment
    // only if nothing else is held.
    struct Case {
        const char* name;
        int32_t type;
        const char* identifier;
        bool locks;
    } cases[] = {{"nothing held", -1, "", true},
                 {"worn on the wrist", 1, "wrist", false},
                 {"setup running", 0, "Guidel", false}};
    for (auto& k : cases) {
        // The rounds share one manager, so each must end unlocked for the next to start properly.
        // That is why both branches below type the passcode.
        ASSERT_FALSE(m->isPasscodeLocked()) << k.name;
        c.post("WLXPIBacklightWillTurnOn");
        c.post(kestros::wlx::WLXPIBacklightDidTurnOn);
        // Two notifications announce one turning on, and the count must still be 1. A second
        // assertion would outlive the screen turning off and keep the device from locking.
        EXPECT_EQ(m->deviceLockDisableAssertions(), 1) << k.name << ": \"screen on\" once";
        std::unique_ptr<WLXDeviceLockDisableAssertion> held;
        if (k.type >= 0) held = WLXDeviceLockDisableAssertion::create(k.type, k.identifier);
        c.post(kestros::wlx::WLXPIBacklightDidTurnOff);
        drain();
        EXPECT_EQ(m->isPasscodeLocked(), k.locks) << k.name;
        if (k.locks) {
            EXPECT_GT(m->lastLockDate(), 0);
            EXPECT_TRUE(m->attemptUnlockWithPasscode(kPasscode));
            drain();
        }
        // Does nothing in the first round, where no assertion was taken. In the others it releases
        // the last one, and that alone locks the device.
        held.reset();
        drain();
        if (!k.locks) {
            EXPECT_TRUE(m->isPasscodeLocked()) << k.name << ": locks once the last assertion goes";
            EXPECT_TRUE(m->attemptUnlockWithPasscode(kPasscode));
            drain();
        }
    }
}

TEST_F(DeviceLockManagerTest, AForceNoLockAssertionMakesLockNowOnlyLog) {
    ASSERT_TRUE(keybag::setPasscode(kPasscode).ok());
    auto m = WLXDeviceLockManager::sharedInstance();
    // Type 0 is the kind that forbids locking, as the next check shows.
    auto setup = std::make_unique<WLXDeviceLockDisableAssertion>(0, "Guidel");
    EXPECT_TRUE(m->hasActiveForceNoLockAssertion());
    m->passcodeLockNow();
    drain();
    EXPECT_FALSE(m->isPasscodeLocked());
    EXPECT_TRUE(logs().contains("Not locking immediately since there’s a force-no-passcode-lock assertion active."));
    setup.reset();
    drain();
    EXPECT_TRUE(m->isPasscodeLocked()) << "the last assertion gone, the device locks";
}

TEST_F(DeviceLockManagerTest, AnUnlockFromThePhoneCountsAsRemoteAndUnlocksTheUI) {
    auto m = lockedDevice();
    auto ui = WLXUILockManager::sharedInstance();
    ui->lockUIWithOptions(Value::dictionary({}));
    // Starting the manager on a locked device may already have posted changes, so the list is
    // emptied to leave just those that follow.
    lockChanges.clear();
    fail(m, 2);
    keybag::unlockFromPairedDevice();
    drain();
    // The two failures post no change of the lock state; the phone's unlock posts a single one.
    EXPECT_EQ(lockChanges, std::vector<bool>{false});
    EXPECT_EQ(counter("com.quillon.whirlex.unlock.remote"), 1);
    EXPECT_EQ(counter("com.quillon.whirlex.unlock.passcode"), 0);
    EXPECT_FALSE(ui->isUILocked());
    EXPECT_EQ(ui->lastUnlockReason(), 48);
    EXPECT_EQ(m->journal().failedAttempts(), 0) << "any unlock resets the count";

    // Typed here: counted as a passcode unlock, with no unlock request of its own (reason 48).
    ui->unlockUIWithOptions(Value::dictionary({{"WLXUIBacklightReason", Value(int64_t(5))}}));
    m->passcodeLockNow();
    drain();
    EXPECT_TRUE(m->attemptUnlockWithPasscode(kPasscode));
    drain();
    EXPECT_EQ(counter("com.quillon.whirlex.unlock.passcode"), 1);
    EXPECT_EQ(counter("com.quillon.whirlex.unlock.remote"), 1);
    // Still the 5 given by hand above. Had the typed unlock made a request of its own, this would
    // read 48 again.
    EXPECT_EQ(ui->lastUnlockReason(), 5);
}

TEST_F(DeviceLockManagerTest, TheLockoutRemovalOfThePairedUnlockServiceLiftsTheLockoutOfALockedDevice) {
    auto m = lockedDevice();
    fail(m, 10);
    ASSERT_TRUE(m->isPermanentlyBlocked(nullptr));
    // The ten failures have posted as well, so the count starts again to show that the removal
    // itself posts.
    blockedPosts = 0;
    // Posted here, by a process whose program holds the service's entitlement.
    HDRSHLWorkspace::setEntitlementsForPIDForTests(int32_t(::getpid()),
                                                   Value::dictionary({{kWLXPairedUnlockServiceEntitlement, Value(true)}}));
    // The sender is judged by its process id. The test posts from its own process, which is why
    // the entitlement was given to that id.
    notify::notify_post(kWLXPairedUnlockDidRemoveLockoutNotification);
    drain();
    EXPECT_FALSE(m->isBlocked()) << "the phone lifts the lockout";
    EXPECT_TRUE(m->isPasscodeLocked()) << "the device stays locked: the wearer types the passcode again";
    EXPECT_GT(blockedPosts, 0);
    // Left at 10, the count would still stand at the number that brings the lockout.
    EXPECT_EQ(m->journal().failedAttempts(), 0) << "the count starts afresh";
    auto file = kestros::plist::readFile(WLXDeviceLockJournal::path());
    ASSERT_TRUE(file.ok());
    // A missing key and a stored false both count as no lockout.
    EXPECT_FALSE(file->getBool("WLXDeviceLockInLockout").value_or(false));
    EXPECT_FALSE(restart()->isBlocked()) << "and stays lifted after a restart";
}

TEST_F(DeviceLockManagerTest, ALockoutRemovalFromAnyOtherProcessIsRefused) {
    auto m = lockedDevice();
    fail(m, 10);
    ASSERT_TRUE(m->isBlocked());
    // This process holds no such entitlement.
    notify::notify_post(kWLXPairedUnlockDidRemoveLockoutNotification);
    drain();
    EXPECT_TRUE(m->isPermanentlyBlocked(nullptr)) << "a notice anyone can post does not end the lockout";
    EXPECT_EQ(m->journal().failedAttempts(), 10);
    EXPECT_TRUE(logs().contains("refusing a lockout removal from pid " + std::to_string(::getpid())));
    // Entitled as a string rather than a grant: refused too.
    HDRSHLWorkspace::setEntitlementsForPIDForTests(int32_t(::getpid()),
                                                   Value::dictionary({{kWLXPairedUnlockServiceEntitlement, Value("true")}}));
    // The entitlement is present this time but holds the string "true", and only the boolean is
    // accepted.
    notify::notify_post(kWLXPairedUnlockDidRemoveLockoutNotification);
    drain();
    EXPECT_TRUE(m->isPermanentlyBlocked(nullptr));

    // Nor does it clear the count of failures since the phone last unlocked the device.
    keybag::unlockFromPairedDevice();
    drain();
    EXPECT_FALSE(m->isBlocked()) << "the phone's unlock ends the lockout";
    // The phone's unlock has ended the lockout and reset the count, so the device is locked again
    // to collect two new failures.
    m->passcodeLockNow();
    drain();
    fail(m, 2);
    // The entitlement is still the string, so this notice is refused too. A refusal must leave the
    // count alone even when there is no lockout to lift.
    notify::notify_post(kWLXPairedUnlockDidRemoveLockoutNotification);
    drain();
    EXPECT_EQ(m->journal().failedAttempts(), 2);
}

TEST_F(DeviceLockManagerTest, AFloodOfRefusedLockoutRemovalsLogsOneLineAnIntervalWithTheCountOfTheRest) {
    auto m = lockedDevice();
    fail(m, 10);
    ASSERT_TRUE(m->isPermanentlyBlocked(nullptr));
    logs().clear();
    const std::string refusal = "refusing a lockout removal from pid " + std::to_string(::getpid());
    // The first of the 20 is logged and 19 are held back. The one posted 4 seconds later is held
    // back too, so the line logged at 5 seconds reports 20.
    for (int i = 0; i < 20; ++i) notify::notify_post(kWLXPairedUnlockDidRemoveLockoutNotification);
    drain();
    EXPECT_TRUE(m->isPermanentlyBlocked(nullptr));
    EXPECT_EQ(logs().count(refusal), 1u) << "the burst gives one line";
    advance(4s);
    notify::notify_post(kWLXPairedUnlockDidRemoveLockoutNotification);
    drain();
    EXPECT_EQ(logs().count(refusal), 1u) << "still within the interval";
    advance(1s);
    notify::notify_post(kWLXPairedUnlockDidRemoveLockoutNotification);
    drain();
    EXPECT_EQ(logs().count(refusal), 2u);
    EXPECT_TRUE(logs().contains(refusal + ": not the paired-unlock service (20 more refused and not logged"))
        << "the next line counts the ones left out";
    // Nothing was refused in silence during this interval, so the third line comes without a count
    // and the phrase still appears once in the whole log.
    advance(5s);
    notify::notify_post(kWLXPairedUnlockDidRemoveLockoutNotification);
    drain();
    EXPECT_EQ(logs().count(refusal), 3u);
    EXPECT_EQ(logs().count("more refused and not logged"), 1u) << "nothing was left out since";
    EXPECT_EQ(m->journal().failedAttempts(), 10);
}

TEST_F(DeviceLockManagerTest, EachBlockingFailureJournalsItsUnblockTime) {
    auto m = lockedDevice();
    // Stops at nine because the tenth failure is a lockout, which has no unblock time to store.
    for (int attempts = 1; attempts <= 9; ++attempts) {
        ASSERT_FALSE(m->attemptUnlockWithPasscode("000" + std::to_string(attempts)));
        drain();
        // The expected length comes from the passcode screen's own function, so the test checks
        // that the manager and the screen agree without a second copy of the numbers.
        const int64_t minutes = kestros::ui::WUISPasscodeViewController::minutesToBlockForFailedPasscodeAttempts(attempts);
        auto file = kestros::plist::readFile(WLXDeviceLockJournal::path());
        ASSERT_TRUE(file.ok());
        EXPECT_EQ(file->getInt("WLXDeviceLockFailedAttempts"), attempts);
        // Points into the file value read above, so it is valid only within this round. It is null
        // when the key is missing, which is what a failure without a block must leave.
        const auto* stored = file->get("WLXDeviceLockUnblockTime");
        if (minutes < 1) {
            EXPECT_FALSE(stored) << "attempt " << attempts << " blocks nothing";
            continue;
        }
        ASSERT_TRUE(stored && stored->isDate()) << "attempt " << attempts;
        EXPECT_NEAR(stored->dateValue(), kestros::time::absoluteTime() + double(minutes) * 60, 1) << "attempt " << attempts;
        // Goes one second past the block; otherwise the next attempt would be refused unchecked
        // and the count would stay behind.
        advance(std::chrono::minutes(minutes) + 1s);
        drain();
    }
}

TEST_F(DeviceLockManagerTest, TheStartMakesThePreferenceSyncManager) {
    EXPECT_TRUE(WLXDeviceLockManager::sharedInstance()->hasPreferenceSyncManager());
}

TEST_F(DeviceLockManagerTest, LosingThePasscodeWorksTheComplianceAnswerOutAgain) {
    keybag::setAlphanumericPasscodeRequired(true);
    auto m = WLXDeviceLockManager::sharedInstance();
    drain();
    auto compliance = WLXPasscodeComplianceManager::sharedInstance();
    // The cached answer starts as true although the policy is already unmet, so the false below
    // can only come from a fresh evaluation.
    ASSERT_TRUE(compliance->cachedIsCompliant()) << "the answer before anything worked it out";
    // The last lock-disable assertion going (here the setup assistant's) finds no passcode.
    auto setup = WLXDeviceLockDisableAssertion::create(kWLXDeviceLockDisableAssertionForceNoLock, "Guidel");
    ASSERT_TRUE(setup);
    // Releasing the last assertion would normally lock the device. With no passcode there is
    // nothing to lock with, and this is the moment the compliance answer is worked out again.
    setup.reset();
    drain();
    EXPECT_FALSE(compliance->cachedIsCompliant()) << "the policy wants an alphanumeric passcode and there is none";
    EXPECT_EQ(m->lockState(), WLXDeviceLockManager::kLockStateUnlocked);
}

// Tries both ways to lock, the screen turning off and a direct request; neither may leave the
// manager in a requested or locked state.
TEST_F(DeviceLockManagerTest, WithoutAPasscodeEveryAttemptSucceedsAndNothingLocks) {
    auto m = WLXDeviceLockManager::sharedInstance();
    EXPECT_FALSE(m->deviceHasPasscodeSet());
    EXPECT_TRUE(m->attemptUnlockWithPasscode("anything"));
    auto& c = notify::NotificationCenter::defaultCenter();
    c.post(kestros::wlx::WLXPIBacklightDidTurnOn);
    c.post(kestros::wlx::WLXPIBacklightDidTurnOff);
    m->passcodeLockNow();
    drain();
    EXPECT_FALSE(m->isPasscodeLocked());
    EXPECT_EQ(m->lockState(), WLXDeviceLockManager::kLockStateUnlocked);
}

// The observer unlocks from inside the notification about the lock, while the manager is still
// handling it. If the manager set its locked state after posting, it would overwrite the unlock
// and end up locked over an open key bag.
TEST_F(DeviceLockManagerTest, AnUnlockByAnObserverOfTheLockIsNotUndoneByIt) {
    ASSERT_TRUE(keybag::setPasscode(kPasscode).ok());
    auto m = WLXDeviceLockManager::sharedInstance();
    // Whoever hears of the lock types the passcode at once, as the lock screen's tests do.
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        kWLXDeviceLockStateDidChangeNotification, nullptr, [&](const notify::Notification& n) {
            // Acts on a lock only. The unlock it causes posts the same notification with false,
            // which must not start another attempt.
            if (n.userInfo.getBool("isLocked").value_or(false)) m->attemptUnlockWithPasscode(kPasscode);
        });
    m->passcodeLockNow();
    drain();
    // The lambda refers to the local m, so the observer is removed before the test returns.
    notify::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_FALSE(m->isPasscodeLocked());
    EXPECT_EQ(m->lockState(), WLXDeviceLockManager::kLockStateUnlocked);
}

}  // namespace
}  // namespace whirlex
