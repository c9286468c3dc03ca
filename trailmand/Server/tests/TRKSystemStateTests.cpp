// Resume and suspend with the system-state registrations, their handlers, the Bluetooth watch and
// the power assertion of a grace period.

#include <gtest/gtest.h>

#include <chrono>

#include "kestros/bt/BluetoothManager.h"
#include "kestros/activity/ContinuationSetting.h"
#include "kestros/device/BatterySaver.h"
#include "kestros/device/DisplayBacklight.h"
#include "kestros/device/LastUserInput.h"
#include "kestros/device/Power.h"
#include "kestros/device/UserEventTimer.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/device/PowerAssertion.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/ManagedConfiguration.h"
#include "kestros/scene/ShellEventObserver.h"
#include "kestros/security/PasscodeStore.h"
#include "trailmand/Server/tests/TRKAdvertisingTestSupport.h"

namespace trailmand::testing {
namespace {

// The state is stored before the post, so a handler woken by the notification can already read the
// new value. The registration made here serves only to set it, and the tests rely on the value
// outliving the cancel. A failed ASSERT leaves this helper alone: the calling test carries on with
// the failure recorded.
void postState(const char* name, uint64_t state) {
    int token = kestros::notify::NOTIFY_TOKEN_INVALID;
    ASSERT_EQ(kestros::notify::notify_register_check(name, &token), kestros::notify::NOTIFY_STATUS_OK);
    kestros::notify::notify_set_state(token, state);
    kestros::notify::notify_cancel(token);
    kestros::notify::notify_post(name);
}

// A snapshot of how often the four passes have run. The defaulted comparison lets one EXPECT_EQ
// check all four at once: equal snapshots mean that no pass ran in between.
struct Spins {
    uint64_t picks, adverts, idles, bestApps;
    bool operator==(const Spins&) const = default;
};

class SystemStateTest : public AdvertisingFixture {
public:
    // Snapshots are taken after this returns, so the passes that the resume itself starts are
    // already counted and don't blur what a test triggers later.
    void resumed() {
        manager->resume();
        drain();
        // Every pass has run and armed what it waits for; nothing is due for a while.
        step(0.1);
    }
    // The values fill the struct by position, so their order has to match that of its fields.
    Spins spins() {
        return {manager->pickAdvertisementThreadSpinCount(), manager->changeAdvertisementThreadSpinCount(),
                manager->updateSystemIdleThreadSpinCount(), manager->checkForBestAppChangedThreadSpinCount()};
    }
    // What a trigger of all four passes must leave behind: one more run each, so a pass that runs
    // twice for one event fails the comparison just as a missing one does.
    static Spins plusOne(Spins s) { return {s.picks + 1, s.adverts + 1, s.idles + 1, s.bestApps + 1}; }
};

TEST_F(SystemStateTest, ResumeRegistersOnceAndSuspendCancelsAllButBacklightAndBatterySaver) {
    EXPECT_TRUE(manager->suspended());
    resumed();
    EXPECT_FALSE(manager->suspended());
    EXPECT_TRUE(manager->isBluetoothEnabled());
    EXPECT_TRUE(manager->listeningForBluetooth());
    // The checks below pick tokens by index: 0 is the lock status, 1 the backlight, 2 the battery
    // saver and 5 the system preference. Reordering this list would silently compare the wrong
    // registrations.
    const int tokens[] = {manager->uiLockStatusToken(), manager->backlightLevelToken(), manager->batterySaverModeToken(),
                          manager->systemIdleActivityNotificationToken(),
                          manager->managedSettingsChangedNotificationToken(), manager->systemPreferenceChangedToken()};
    // Zero stands for "not registered" in the manager's token getters, as the checks after the
    // suspend show.
    for (int t : tokens) EXPECT_GT(t, 0);
    // A second resume does nothing.
    manager->resume();
    // Unchanged token numbers show that the second resume kept the existing registrations instead
    // of making new ones and losing the old.
    EXPECT_EQ(manager->backlightLevelToken(), tokens[1]);
    EXPECT_EQ(manager->uiLockStatusToken(), tokens[0]);

    manager->suspend();
    EXPECT_TRUE(manager->suspended());
    // The lock, idle and managed-settings registrations go back to zero and have to be made anew
    // by the next resume. The backlight and battery saver ones keep their numbers and go on
    // listening.
    EXPECT_EQ(manager->uiLockStatusToken(), 0);
    EXPECT_EQ(manager->systemIdleActivityNotificationToken(), 0);
    EXPECT_EQ(manager->managedSettingsChangedNotificationToken(), 0);
    EXPECT_EQ(manager->systemPreferenceChangedToken(), tokens[5]) << "suspended, not cancelled";
    EXPECT_EQ(manager->backlightLevelToken(), tokens[1]);
    EXPECT_EQ(manager->batterySaverModeToken(), tokens[2]);
    EXPECT_FALSE(manager->listeningForBluetooth());
    EXPECT_FALSE(manager->nextUpdateAdvertisementTime());
    EXPECT_TRUE(logs().contains("-- Cancelling the managed settings changed notification registration"));
    // Twice: still suspended, nothing left to cancel.
    manager->suspend();
    EXPECT_TRUE(manager->suspended());

    // The continuation switch is held while suspended and heard after the next resume.
    postState(kTRKActivityContinuationChangedNotification, 1);
    step(1);
    // Taken after the post and a second of clock time, so a pass wrongly run while suspended would
    // already be in the snapshot.
    const Spins before = spins();
    manager->resume();
    drain();
    step(0.05);
    EXPECT_GT(spins().adverts, before.adverts);
}

// Turning the mode on must run each pass exactly once, while turning it off only updates the
// manager's flag. The second snapshot follows a full second, so that work still due from the first
// switch is counted before it.
TEST_F(SystemStateTest, BatterySaverOnRunsAllFourPassesOffRunsNone) {
    resumed();
    Spins before = spins();
    ASSERT_TRUE(kestros::device::setBatterySaverModeEnabled(true).ok());
    drain();
    EXPECT_TRUE(manager->isBatterySaverModeEnabled());
    step(0.05);
    EXPECT_EQ(spins(), plusOne(before));
    step(1);
    before = spins();
    ASSERT_TRUE(kestros::device::setBatterySaverModeEnabled(false).ok());
    drain();
    step(0.05);
    EXPECT_FALSE(manager->isBatterySaverModeEnabled());
    EXPECT_EQ(spins(), before);
}

TEST_F(SystemStateTest, TheAllowedSwitchesTakeTheBatterySaverFromTheManagersReading) {
    // With this preference off, the battery saver forbids both advertising and receiving, which
    // makes the mode visible through the two settings checked below.
    ASSERT_TRUE(manager->userDefaults().setBool(false, "EnableRelavoInPowerSaverMode").ok());
    ASSERT_TRUE(kestros::device::setBatterySaverModeEnabled(true).ok());
    drain();
    // Not yet registered: the manager has not heard the mode.
    EXPECT_TRUE(manager->settings().activityAdvertisingAllowed());
    resumed();
    EXPECT_FALSE(manager->settings().activityAdvertisingAllowed());
    EXPECT_FALSE(manager->settings().activityReceivingAllowed());
    ASSERT_TRUE(kestros::device::setBatterySaverModeEnabled(false).ok());
    drain();
    EXPECT_TRUE(manager->settings().activityAdvertisingAllowed());
    // The registration outlives a suspend, and so does the reading.
    manager->suspend();
    // The manager is suspended here, yet the change must still reach it, because the settings
    // answer from the manager's last reading. Cancelling the battery saver registration in suspend
    // would leave this answer at "allowed".
    ASSERT_TRUE(kestros::device::setBatterySaverModeEnabled(true).ok());
    drain();
    EXPECT_FALSE(manager->settings().activityAdvertisingAllowed());
}

// Follows one item through a power cycle. The item's app stays frontmost throughout, so the
// advertisement can return without the test picking the item again.
TEST_F(SystemStateTest, BluetoothOffWithdrawsTheAdvertisementAndOnBringsItBack) {
    auto note = item("com.fieldnotes.note");
    clients->makeFrontmost(note);
    resumed();
    step(1);
    ASSERT_TRUE(onAirIs(note));
    Spins before = spins();
    ASSERT_TRUE(kestros::bt::setBluetoothPowerSwitch(false).ok());
    drain();
    EXPECT_FALSE(manager->isBluetoothEnabled());
    step(0.05);
    EXPECT_FALSE(onAir());
    // A lower bound and not an exact count: the test requires the pick and best-app passes to have
    // run, but leaves room for follow-up runs while the advertisement is withdrawn.
    EXPECT_GE(spins().picks, before.picks + 1);
    EXPECT_GE(spins().bestApps, before.bestApps + 1);
    // The same reading again triggers nothing.
    step(1);
    before = spins();
    // Posts the power notification without touching the switch. The handler has to compare the new
    // reading with the one it holds, otherwise each repeat would run the passes.
    kestros::notify::notify_post(kestros::bt::kBluetoothPowerChangedNotification);
    drain();
    step(0.05);
    EXPECT_EQ(spins(), before);
    ASSERT_TRUE(kestros::bt::setBluetoothPowerSwitch(true).ok());
    drain();
    EXPECT_TRUE(manager->isBluetoothEnabled());
    step(1);
    EXPECT_TRUE(onAirIs(note));
}

// Two requests share one assertion, and the nearer end wins whichever comes first. Requests of
// zero or less hold nothing, and neither do positive ones while advertising is not allowed.
TEST_F(SystemStateTest, APowerHoldEndsAtTheEarlierOfTwoRequests) {
    struct Case {
        const char* what;
        double first, second;
        double endsAfterStart;  // < 0: nothing held
        bool allowed = true;
    };
    const Case cases[] = {
        {"30 then 10", 30, 10, 10},
        {"10 then 30", 10, 30, 10},
        {"zero", 0, 0, -1},
        {"negative", -3, -1, -1},
        {"advertising not allowed", 10, 10, -1, false},
    };
    const char* type = kestros::device::kPowerAssertionPreventUserIdleSystemSleep;
    for (const auto& c : cases) {
        setBool("ActivityAdvertisingAllowed", c.allowed);
        // Read anew for each case, because the held cases move the clock on by 10.5 seconds.
        const double start = TRKPivantaManager::now();
        manager->preventSystemSleepFor(c.first);
        manager->preventSystemSleepFor(c.second);
        if (c.endsAfterStart < 0) {
            EXPECT_FALSE(kestros::device::isPowerAssertionHeld(type)) << c.what;
            EXPECT_FALSE(manager->holdPowerAssertionUntil()) << c.what;
            continue;
        }
        EXPECT_NEAR(manager->holdPowerAssertionUntil().value_or(0), start + c.endsAfterStart, 0.01) << c.what;
        ASSERT_EQ(kestros::device::powerAssertions().size(), 1u) << c.what << ": one assertion at a time";
        // Brackets the end from both sides: for an end at 10 the clock goes to 9.5, where the
        // assertion must still be held, and then to 10.5, where it must be gone along with its id
        // and end time.
        step(c.endsAfterStart - 0.5);
        EXPECT_TRUE(kestros::device::isPowerAssertionHeld(type)) << c.what;
        step(1);
        EXPECT_FALSE(kestros::device::isPowerAssertionHeld(type)) << c.what;
        EXPECT_EQ(manager->holdPowerAssertion(), 0u) << c.what;
        EXPECT_FALSE(manager->holdPowerAssertionUntil()) << c.what;
    }
    // A hold longer than the clock can count (a grace period set absurdly long) is held, not
    // wrapped round to an early end.
    setBool("ActivityAdvertisingAllowed", true);
    // 1e300 seconds fits no integer tick count, so the end must be capped and not merely
    // converted. An hour later the hold has to be there still.
    manager->preventSystemSleepFor(1e300);
    step(3600);
    EXPECT_TRUE(kestros::device::isPowerAssertionHeld(type));
    // A shorter request also cuts the huge hold down, to one second from now. That leaves nothing
    // held when the refusal below is tried.
    manager->preventSystemSleepFor(1);
    step(2);
    ASSERT_FALSE(kestros::device::isPowerAssertionHeld(type));
    // A refused assertion stores nothing; the next request tries again.
    setBool("ActivityAdvertisingAllowed", true);
    // Makes just the next creation fail. Had the manager kept an end time or id from the failed
    // attempt, the second request could take the hold as already in place and never create it.
    kestros::device::failPowerAssertionCreationsForTests(1);
    manager->preventSystemSleepFor(5);
    EXPECT_EQ(manager->holdPowerAssertion(), 0u);
    manager->preventSystemSleepFor(5);
    EXPECT_NE(manager->holdPowerAssertion(), 0u);
}

TEST_F(SystemStateTest, BacklightOffPinsTheItemOnceAndOnReleasesIt) {
    auto note = item("com.fieldnotes.note");
    // The item is on air before the backlight goes off, so there is something to pin and a grace
    // period worth starting.
    pickAndAdvertise(note);
    resumed();
    postState(kTRKBacklightChangedNotification, 0);
    drain();
    EXPECT_FALSE(manager->backlightOn());
    EXPECT_TRUE(manager->screenDimmed());
    EXPECT_EQ(manager->pinnedAdvertisableItem(), note);
    // Kept to compare with later: a repeated "off" must not push the end of the grace period back,
    // or a stream of them would keep the advertisement up for good.
    const auto dimUntil = manager->screenDimDeferredTime();
    ASSERT_TRUE(dimUntil);
    step(1);
    const Spins before = spins();
    postState(kTRKBacklightChangedNotification, 0);
    drain();
    EXPECT_EQ(manager->screenDimDeferredTime(), dimUntil) << "a second off does not move it";
    EXPECT_EQ(spins().idles, before.idles);

    postState(kTRKBacklightChangedNotification, 1);
    drain();
    EXPECT_TRUE(manager->backlightOn());
    EXPECT_FALSE(manager->screenDimmed());
    EXPECT_FALSE(manager->screenDimDeferredTime());
    EXPECT_FALSE(manager->pinnedAdvertisableItem());
    step(0.05);
    // Measured from the snapshot taken before the second "off". The single extra run of each pass
    // therefore comes from the "on", and the repeated "off" has added none.
    EXPECT_EQ(spins(), plusOne(before));
    // On again with nothing pinned and nothing suspended: nothing.
    step(1);
    const Spins after = spins();
    postState(kTRKBacklightChangedNotification, 1);
    drain();
    step(0.05);
    EXPECT_EQ(spins(), after);
}

// Goes through the backlight service and the power controller instead of posting the notifications
// by hand, so it also covers the link between them and the handlers. A factor above zero (0.6,
// 0.3) reads as lit and 0.0 as off.
TEST_F(SystemStateTest, TheBacklightServiceAndThePowerControllerReachTheHandlers) {
    pickAndAdvertise(item("com.fieldnotes.note"));  // something to keep on air while dimmed
    resumed();
    EXPECT_FALSE(manager->backlightOn()) << "nothing lit it yet";
    kestros::device::HIDSetBacklightFactor(0.6f, 0, true);
    drain();
    EXPECT_TRUE(manager->backlightOn());
    kestros::device::HIDSetBacklightFactor(0.0f, 0.1f, true);
    drain();
    EXPECT_FALSE(manager->backlightOn());
    EXPECT_TRUE(manager->screenDimmed());
    ASSERT_TRUE(manager->screenDimDeferredTime());
    kestros::device::HIDSetBacklightFactor(0.3f, 0, true);
    drain();
    EXPECT_FALSE(manager->screenDimmed());
    EXPECT_FALSE(manager->screenDimDeferredTime());

    // Idle sleep sets the idle flag, and the next user event has to clear it again without a
    // resume.
    kestros::device::PowerController::shared().simulateIdleSleep();
    drain();
    EXPECT_TRUE(manager->systemIsIdle());
    kestros::device::HIDNoteUserEvent();
    drain();
    EXPECT_FALSE(manager->systemIsIdle());
}

TEST_F(SystemStateTest, ContinuationSwitchedOffElsewhereIsReadAgainAndRunsAllFourPasses) {
    resumed();
    // Besides checking the start value, this reads the setting once before the file changes, so
    // the later "false" can only come from reading it again.
    ASSERT_TRUE(manager->settings().activityAdvertisingAllowed());
    // Another process (the settings) writes the daemon's domain: this process's copy is stale.
    auto path = kestros::prefs::domainPath(kTRKPreferenceDomain, "mobile", kestros::prefs::kAnyHost);
    ASSERT_TRUE(path);
    std::filesystem::create_directories(path->parent_path());
    // Writes the file directly and so goes round this process's preference calls. Nothing tells
    // the manager until the notification below is posted.
    ASSERT_TRUE(kestros::plist::writeFile(*path,
                                          kestros::plist::Value::dictionary(
                                              {{kestros::activity::kActivityAdvertisingAllowedKey, kestros::plist::Value(false)},
                                               {kestros::activity::kActivityReceivingAllowedKey, kestros::plist::Value(false)}}),
                                          kestros::plist::Format::Binary));
    step(1);
    const Spins before = spins();
    kestros::activity::postActivityContinuationChanged();
    drain();
    step(0.05);
    EXPECT_EQ(spins(), plusOne(before));
    EXPECT_FALSE(manager->settings().activityAdvertisingAllowed());
    EXPECT_FALSE(manager->settings().activityReceivingAllowed());

    // Switched on again through the settings' own call.
    step(1);
    const Spins off = spins();
    // No separate post is needed here: the passes expected below show that this call announces the
    // change as well as storing it.
    ASSERT_TRUE(kestros::activity::setActivityContinuationEnabled(true).ok());
    drain();
    step(0.05);
    EXPECT_EQ(spins(), plusOne(off));
    EXPECT_TRUE(manager->settings().activityAdvertisingAllowed());
}

TEST_F(SystemStateTest, ShellDimEventsSetTheGracePeriod) {
    // With nothing to advertise the idle pass drops the grace period at once.
    pickAndAdvertise(item("com.fieldnotes.note"));
    resumed();
    // Read after the resume, which moves the clock. The clock then stands still until the event is
    // handled, so the end of the grace period can be compared as exactly this time plus 10.
    const double at = TRKPivantaManager::now();
    ASSERT_TRUE(kestros::scene::postScreenDimmed(true).ok());
    drain();
    EXPECT_TRUE(manager->screenDimmed());
    EXPECT_DOUBLE_EQ(manager->screenDimDeferredTime().value_or(0), at + 10);
    EXPECT_TRUE(logs().contains("-- Screen dimmed, so removing the advertisement in 10 seconds unless it is undimmed."));
    ASSERT_TRUE(kestros::scene::postScreenDimmed(false).ok());
    drain();
    EXPECT_FALSE(manager->screenDimmed());
    EXPECT_FALSE(manager->screenDimDeferredTime());
}

TEST_F(SystemStateTest, ALockChangeAsksTheAdvertisedItemsAppForFreshInformationBothWays) {
    auto note = item("com.fieldnotes.note");
    pickAndAdvertise(note);
    // The app replies to a request straight away, so no round is left waiting for an answer when
    // the next state is posted.
    app->answersAtOnce = true;
    resumed();
    // First locks, then unlocks. The logs are cleared in each round, since the message is the same
    // both ways and the one from locking would otherwise satisfy the check for unlocking.
    for (uint64_t state : {1u, 0u}) {
        const int asked = app->updateRequests;
        logs().clear();
        postState(kTRKUILockStateNotification, state);
        drain();
        EXPECT_EQ(manager->deviceUILocked(), state != 0);
        EXPECT_GT(app->updateRequests.load(), asked) << state;
        EXPECT_TRUE(logs().contains("UPDATEADVERTISMENT: -- Requesting payload for item " + note->uuid().string() +
                                    " from client, because it is (was) the active item and we're about to deviceLock so "
                                    "want the activity."))
            << state;
    }
}

TEST_F(SystemStateTest, ManagedSettingsChangesTriggerAll) {
    resumed();
    const Spins before = spins();
    kestros::notify::notify_post(kestros::prefs::mdm::kEffectiveSettingsChangedNotification);
    drain();
    EXPECT_TRUE(logs().contains("-- Managed settings changed, so signalling all threads to check what is allowed now."));
    step(0.05);
    // The notification carries no detail of what changed, so each pass has to run once and check
    // for itself.
    EXPECT_EQ(spins(), plusOne(before));
}

TEST_F(SystemStateTest, SuspendedBeforeTheFirstUnlockWakesTheIdlePassOnceAtTheUnlock) {
    // This is a static call, so what it resets is shared by the whole process. It is made at both
    // ends of the test to keep an unlock seen in one test from being remembered in another.
    TRKPivantaSettings::resetUnlockedSinceBootForTests();
    deviceState->unlockedSinceBoot = false;
    resumed();
    manager->suspend();
    step(200);
    // Taken after 200 seconds of clock time, so that passes due by the clock come before it. There
    // is no step between the post and the check: the one extra run has to come from the
    // notification.
    uint64_t idles = manager->updateSystemIdleThreadSpinCount();
    kestros::notify::notify_post(kestros::security::keybag::kLockStatusNotification);
    drain();
    EXPECT_EQ(manager->updateSystemIdleThreadSpinCount(), idles + 1);
    // The registration cancelled itself.
    step(200);
    idles = manager->updateSystemIdleThreadSpinCount();
    kestros::notify::notify_post(kestros::security::keybag::kLockStatusNotification);
    drain();
    EXPECT_EQ(manager->updateSystemIdleThreadSpinCount(), idles);
    TRKPivantaSettings::resetUnlockedSinceBootForTests();
}

TEST_F(SystemStateTest, TerminateEndsTheProcessWithStatusZero) {
    // The statement runs in a child process, so the manager of this process lives on for the
    // teardown. The empty pattern accepts whatever is written to the error stream.
    EXPECT_EXIT(manager->terminate(), ::testing::ExitedWithCode(0), "");
}

// The handlers run on the global and main queues while the passes run on the manager's: flags,
// timers and the power assertion stay consistent, and suspend waits for the passes.
class ThreadedSystemStateTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(ThreadedSystemStateTest, HandlersAndPassesRunTogetherAndTheLastStateWins) {
    TRKPivantaManagerEnvironment env;
    env.systemStateInputs = std::make_shared<OpenDeviceState>();
    env.deviceLockState = [] { return 0; };
    auto manager = TRKPivantaManager::pivantaManager(std::move(env));
    manager->resume();
    // Even rounds lock, dim, save power, cut Bluetooth and go idle; odd rounds undo all of it.
    // Round 19 is the last and is odd, which is why the wait below expects the open state. An odd
    // number of rounds would end in the opposite one.
    for (int round = 0; round < 20; ++round) {
        const bool on = round % 2 == 0;
        postState(kTRKUILockStateNotification, on ? 1 : 0);
        postState(kTRKBacklightChangedNotification, on ? 0 : 1);
        ASSERT_TRUE(kestros::device::setBatterySaverModeEnabled(on).ok());
        ASSERT_TRUE(kestros::bt::setBluetoothPowerSwitch(!on).ok());
        postState(kTRKSystemUserActivityNotification, on ? 0 : 1);
        manager->preventSystemSleepFor(on ? 3 : 1);
        // Moving the clock by 0.7 seconds a round lets timers fall due amid later rounds: the 1
        // second hold asked for in round 1 would end between rounds 2 and 3.
        clock().advance(std::chrono::milliseconds(700));
    }
    // The last round left everything open: unlocked, lit, Bluetooth on, the user active.
    // The backlight and battery-saver handlers run on the main queue, which this thread serves.
    auto settled = [&] {
        return !manager->deviceUILocked() && manager->backlightOn() && manager->isBluetoothEnabled() &&
               !manager->systemIsIdle();
    };
    // Bounded in real time: the manual clock does not move while this waits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The wait ends on success or at the deadline, whichever comes first, so a lost update shows
    // up as a failed check with the four flags printed and not as a hang.
    kestros::dispatch::runMainQueueUntil([&] { return settled() || std::chrono::steady_clock::now() > deadline; });
    EXPECT_TRUE(settled()) << manager->deviceUILocked() << manager->backlightOn() << manager->isBluetoothEnabled()
                           << manager->systemIsIdle();
    manager->suspend();
    EXPECT_TRUE(manager->suspended());
}

}  // namespace
}  // namespace trailmand::testing
