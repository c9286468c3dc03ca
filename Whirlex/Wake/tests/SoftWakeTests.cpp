// The soft wake: when a ramp may start, how it climbs, and how every way of ending it puts back
// the brightness the wearer had.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Power/HDRSHLUserIdleMonitor.h"
#include "Whirlex/Backlight/WLXBacklightServicesServer.h"
#include "Whirlex/Wake/WLXSoftWake.h"
#include "Whirlex/Wake/WLXSoftWakeScheduler.h"
#include "kestros/device/DisplayBacklight.h"
#include "kestros/device/DisplayBrightness.h"
#include "kestros/device/ScheduledWake.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXPIDispatchTimer.h"
#include "kestros/wlx/WLXSBacklightAssertion.h"
#include "kestros/wlx/WLXSBacklightServices.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {
namespace {

using namespace kestros;
using namespace std::chrono_literals;

constexpr double kNow = 1700000000.0;

// Docked unless a test says otherwise, because an undocked device refuses to start a ramp.
// Changing the flag tells nobody: a test that wants the scheduler to hear of undocking posts the
// notification itself.
struct Dock : wlx::WLXPIDockProvider {
    bool docked = true;
    bool allowNightstandOffAC() const override { return false; }
    bool isDocked() const override { return docked; }
};
// One flag answers both questions, and a request to turn the display on does not change it. The
// default of false counts as a dark display, which a ramp needs before it may start.
struct Backlight : wlx::WLXPIBacklightProvider {
    bool willBeOn = false;
    bool backlightIsOn() const override { return willBeOn; }
    bool backlightWillScreenBeOn() const override { return willBeOn; }
    void turnBacklightOnForReason(uint32_t) override {}
};

// Runs the scheduler against the shell's backlight service in one process, on a simulated clock.
// Work is queued rather than finished inside the call, so the helpers drain after they act and an
// expectation can follow directly. A test calls start() before schedule() or running(), which use
// scheduler_ without checking it.
class SoftWakeTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kBacklight);
        clock().setWall(int64_t(kNow) * 1000000000);
        HDRSHLUserIdleMonitor::sharedInstance();
        backlight_ = HDRSHLBacklight::sharedInstance();
        // The ramp holds the display through the shell's own backlight service, as a client.
        qpc::testing::useInProcessTransport(true);
        services_ = WLXBacklightServicesServer::sharedInstance();
        qpc::PeerIdentity shell = qpc::testing::selfIdentity();
        // The entitled identity is in place before a scheduler exists, so the connection the ramp
        // opens later is made with it.
        shell.entitlements = plist::Value::dictionary({{wlx::kWLXSBacklightEntitlement, plist::Value(true)}});
        qpc::testing::setNextClientIdentity(shell);
        dock_ = std::make_shared<Dock>();
        light_ = std::make_shared<Backlight>();
        wlx::WLXPIDock::setProvider(dock_);
        wlx::WLXPIBacklight::setProvider(light_);
        // A known starting point: with no initial brightness configured, a ramp begins from this
        // value.
        device::setDisplayBrightness(0.3f);
    }
    void TearDown() override {
        // The scheduler goes first, while the service it holds the display through and the
        // providers it asks are still in place.
        scheduler_.reset();
        // The service hears that the process's connection ended before it goes, so neither side
        // keeps the other.
        wlx::WLXSBacklightAssertion::endServiceConnection();
        // Delivers the end of the connection while services_ still keeps the server alive.
        drain();
        services_.reset();
        wlx::WLXPIDock::setProvider(nullptr);
        wlx::WLXPIBacklight::setProvider(nullptr);
        backlight_.reset();
        DeviceTest::TearDown();
    }
    // Writes and flushes the value but does not tell a scheduler that is already running. For that
    // a test also posts WLXUSR1SignalNotification or the notify name of the key. A value written
    // before start() is read as the scheduler comes up.
    void setPreference(const char* key, plist::Value value) {
        prefs::UserDefaults shell(wlx::kWLXSPreferencesDomain);
        (void)shell.setObject(value, key);
        shell.synchronize();
    }
    std::shared_ptr<WLXSoftWakeScheduler> start() {
        scheduler_ = WLXSoftWakeScheduler::sharedScheduler();
        drain();
        return scheduler_;
    }
    double now() const { return time::wallSeconds(); }
    void post(const char* name) {
        wlx::WLXPIWeakNotificationCenter::defaultCenter().post(name);
        drain();
    }
    void schedule(double secondsAhead) {
        // The scheduler takes an absolute wall time, not a delay.
        scheduler_->scheduleSoftWake(now() + secondsAhead);
        drain();
    }
    // False both with no plan and with a plan still waiting for its timer, so tests that must tell
    // the two apart also look at softwake(). A ramp that has reached its alarm still counts as
    // running until it is cleared.
    bool running() const { return scheduler_->softwake() && scheduler_->softwake()->active(); }
    // A forcing screen-on assertion taken for a client of the backlight service.
    bool holdsDisplay() {
        // The assertion is requested over a connection, so queued messages are delivered first.
        // Reading the reasons at once could show the state before the last change.
        drain();
        for (int64_t reason : backlight_->assertionReasons())
            if (reason >= 11000) return true;
        return false;
    }

    std::shared_ptr<HDRSHLBacklight> backlight_;
    std::shared_ptr<WLXBacklightServicesServer> services_;
    std::shared_ptr<Dock> dock_;
    std::shared_ptr<Backlight> light_;
    std::shared_ptr<WLXSoftWakeScheduler> scheduler_;
};

TEST_F(SoftWakeTest, AnAlarmWithinTheIntervalStartsAtOnceAndALaterOneArmsTheStartTimer) {
    start();
    // 200 seconds is inside the default interval of 300, so nothing is waited for and the ramp is
    // fitted to the 200 seconds left, which is also the time-out in the log.
    schedule(200);
    ASSERT_TRUE(running());
    EXPECT_TRUE(logs().contains("must be awake in 200 seconds, starting softwake now"));
    EXPECT_TRUE(holdsDisplay());
    EXPECT_TRUE(logs().contains("taken for reason com.quillon.Whirlex.softwake"))
        << "held through the backlight service, undimmed, with the ramp as its time-out";
    EXPECT_TRUE(logs().contains("with timeout 200.0 ("));
    EXPECT_FALSE(device::automaticBrightnessEnabled());
    EXPECT_FLOAT_EQ(device::displayBrightness(), 0.3f) << "the ramp starts from the brightness before";
    advance(20s);
    EXPECT_TRUE(logs().contains("tickled for reason com.quillon.Whirlex.softwake"));

    // The start is due one interval ahead of the alarm: 400 - 300 = 100 seconds from now.
    schedule(400);
    EXPECT_FALSE(running()) << "a new plan cancels the running ramp first";
    EXPECT_FALSE(holdsDisplay());
    ASSERT_TRUE(scheduler_->softwake());
    ASSERT_TRUE(scheduler_->softwakeStartTimer()->isScheduled());
    EXPECT_DOUBLE_EQ(scheduler_->softwakeStartTimer()->fireDate(), now() + 100);
    auto wake = device::scheduledWake(WLXSoftWakeScheduler::kServiceIdentifier);
    ASSERT_TRUE(wake.has_value()) << "the start may wake the device";
    // The scheduled wake counts its seconds from a zero that lies 978307200 seconds after the wall
    // clock's. With the clock at about 1700000020, a start at 1700000120 becomes 721692920.
    EXPECT_DOUBLE_EQ(wake->absoluteTime, now() + 100 - 978307200.0);
    // Stops one second short of the start and then adds that second, so a timer that fires early
    // fails the test as well as one that fires late.
    advance(99s);
    EXPECT_FALSE(running());
    advance(1s);
    EXPECT_TRUE(running());
}

TEST_F(SoftWakeTest, AnAlarmLessThanTenSecondsAwayIsIgnored) {
    start();
    schedule(9);
    // No plan is kept at all, unlike a start that is refused for the moment, which stays pending.
    EXPECT_FALSE(scheduler_->softwake());
}

TEST_F(SoftWakeTest, AScreenOffFourSecondsAgoPutsTheStartOffBySixSeconds) {
    start();
    post(wlx::WLXPIBacklightDidTurnOff);
    advance(4s);
    // An alarm 200 seconds away would start the ramp at once, but the screen must first have been
    // off for 10 seconds. It went off 4 seconds ago, so the start moves to 10 - 4 = 6 seconds from
    // now.
    schedule(200);
    EXPECT_FALSE(running());
    EXPECT_TRUE(logs().contains("screen hasn't been off long enough additionalScreenOffInterval = 6"));
    EXPECT_DOUBLE_EQ(scheduler_->softwakeStartTimer()->fireDate(), now() + 6);
    advance(6s);
    EXPECT_TRUE(running());
}

TEST_F(SoftWakeTest, TheRampClimbsInEqualStepsToTheAlarmAndKeepsItsLastBrightness) {
    // Both limits are written before start(), so the new scheduler reads them and no reload has to
    // be announced.
    setPreference("WLXSoftwakeMaxBrightness", plist::Value::real(0.8));
    setPreference("WLXInitialBrightness", plist::Value::real(0.2));
    start();
    // Clears the recorded settings, so the 0.3 from SetUp is not counted and the first entry is
    // the ramp's own.
    device::resetDisplayBrightnessForTests();
    schedule(300);
    ASSERT_TRUE(running());
    advance(300s);
    auto settings = device::displayBrightnessSettings();
    // The starting value and 100 equal steps make 101 settings. Over 300 seconds that is a step
    // every 3 seconds, and entry 50 lies halfway: 0.2 + 0.5 * 0.6 = 0.5.
    ASSERT_EQ(settings.size(), 101u);
    EXPECT_FLOAT_EQ(settings.front(), 0.2f);
    EXPECT_FLOAT_EQ(settings[50], 0.2f + 0.5f * (0.8f - 0.2f));
    EXPECT_FLOAT_EQ(settings.back(), 0.8f);
    EXPECT_TRUE(holdsDisplay()) << "held up to the alarm";
    // One more step length, enough for a further setting to show up if the stepping had not ended.
    advance(3s);
    // Past the alarm: the stepping has ended, the display keeps the ramp's brightness.
    EXPECT_EQ(device::displayBrightnessSettings().size(), 101u);
    EXPECT_TRUE(device::automaticBrightnessEnabled());
    EXPECT_FALSE(holdsDisplay());
    EXPECT_TRUE(running()) << "finished, still marked active";
    EXPECT_FLOAT_EQ(device::displayBrightness(), 0.8f);
    // The next docked screen-off puts back the brightness from before.
    const auto restores = device::displayState().brightnessRestores;
    post(wlx::WLXPIBacklightDidTurnOff);
    EXPECT_FALSE(scheduler_->softwake());
    EXPECT_FLOAT_EQ(device::displayBrightness(), scheduler_->brightnessBefore());
    EXPECT_EQ(device::displayState().brightnessRestores, restores + 1);
}

TEST_F(SoftWakeTest, ReadsThePreferencesWithTheirLimits) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, double>> prefs;
        float interval, maximum, initial;
    };
    // An initial of -1 means none is configured. An initial brightness counts when it is zero or
    // more and strictly below the maximum, so 0.4 against a maximum of 0.4 is dropped while 0.0 is
    // kept. A maximum of 1.5 is cut to 1, and an interval of 0 falls back to 300.
    const Case cases[] = {
        {"defaults", {}, 300, 1.0f, -1.0f},
        {"initial above the maximum", {{"WLXInitialBrightness", 0.5}, {"WLXSoftwakeMaxBrightness", 0.4}}, 300, 0.4f, -1.0f},
        {"initial at the maximum", {{"WLXInitialBrightness", 0.4}, {"WLXSoftwakeMaxBrightness", 0.4}}, 300, 0.4f, -1.0f},
        {"initial zero", {{"WLXInitialBrightness", 0.0}}, 300, 1.0f, 0.0f},
        {"negative initial", {{"WLXInitialBrightness", -0.2}}, 300, 1.0f, -1.0f},
        {"maximum above one", {{"WLXSoftwakeMaxBrightness", 1.5}}, 300, 1.0f, -1.0f},
        {"interval", {{"WLXSoftwakeInterval", 120}}, 120, 1.0f, -1.0f},
        {"interval zero", {{"WLXSoftwakeInterval", 0}}, 300, 1.0f, -1.0f},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prefs::UserDefaults shell(wlx::kWLXSPreferencesDomain);
        // All three keys are removed first, since a value left by one row would otherwise decide
        // the next.
        for (const char* key : {"WLXInitialBrightness", "WLXSoftwakeMaxBrightness", "WLXSoftwakeInterval"})
            (void)shell.removeObject(key);
        for (auto& [key, value] : c.prefs) (void)shell.setObject(plist::Value::real(value), key);
        shell.synchronize();
        // One scheduler lives through all the rows, so it has to be told to read the preferences
        // again.
        post("WLXUSR1SignalNotification");
        EXPECT_FLOAT_EQ(scheduler_->softwakeInterval(), c.interval);
        EXPECT_FLOAT_EQ(scheduler_->maxBrightness(), c.maximum);
        EXPECT_FLOAT_EQ(scheduler_->initialBrightness(), c.initial);
    }
}

TEST_F(SoftWakeTest, TurningTheDisplayOffDuringTheRampCancelsItAndRestoresTheBrightness) {
    start();
    device::setDisplayBrightness(0.6f);
    // The brightness to put back is noted as the display is about to go dark, here 0.6.
    post("WLXPIBacklightWillTurnOff");
    EXPECT_FLOAT_EQ(scheduler_->brightnessBefore(), 0.6f);
    // A start far below 0.6 keeps the ramp clear of the old brightness. After 30 of 200 seconds it
    // has reached about 0.1 + 0.15 * 0.9 = 0.235.
    setPreference("WLXInitialBrightness", plist::Value::real(0.1));
    post("WLXUSR1SignalNotification");
    schedule(200);
    ASSERT_TRUE(running());
    advance(30s);
    EXPECT_NE(device::displayBrightness(), 0.6f);
    // The same notification comes again, now with the ramp's level on the display. Noting that
    // level would lose the wearer's 0.6.
    post("WLXPIBacklightWillTurnOff");
    EXPECT_FLOAT_EQ(scheduler_->brightnessBefore(), 0.6f) << "a running ramp's brightness is not what a cancel restores";
    post(wlx::WLXPIBacklightDidTurnOff);
    EXPECT_FALSE(scheduler_->softwake());
    EXPECT_TRUE(logs().contains("user turned screen off during softwake, cancelling softwake"));
    EXPECT_FLOAT_EQ(device::displayBrightness(), 0.6f);
    EXPECT_FALSE(holdsDisplay());
    EXPECT_TRUE(device::automaticBrightnessEnabled());
}

TEST_F(SoftWakeTest, UndockingCancelsARunningRampButLeavesAPlan) {
    start();
    schedule(400);
    // Only the notification is sent and the dock still answers docked, so the start 100 seconds
    // later is not refused.
    post(kestros::wlx::WLXPIDockDidUndockNotification);
    EXPECT_TRUE(scheduler_->softwake());
    EXPECT_TRUE(scheduler_->softwakeStartTimer()->isScheduled());
    advance(100s);
    ASSERT_TRUE(running());
    post(kestros::wlx::WLXPIDockDidUndockNotification);
    EXPECT_FALSE(scheduler_->softwake());
    EXPECT_TRUE(logs().contains("undocked, cancelling wake"));
    EXPECT_FALSE(holdsDisplay());
}

TEST_F(SoftWakeTest, ARefusedStartWaitsForTheNextDockedScreenOff) {
    struct Case {
        const char* name;
        bool docked;
        bool willBeOn;
        double ahead;  // seconds to the alarm when the screen goes off
        bool rescheduled;
    };
    // In the first row only the dock stands in the way, in the other two only the display. The
    // last two differ in the time left: waiting 10 seconds uses up half of the 20, and that plan
    // is dropped.
    for (const Case& c : {Case{"undocked", false, false, 200, true}, Case{"display on", true, true, 200, true},
                          Case{"too close", true, true, 20, false}}) {
        SCOPED_TRACE(c.name);
        start();
        dock_->docked = c.docked;
        light_->willBeOn = c.willBeOn;
        // The rows expect similar log lines, so those of the row before must not satisfy this one.
        logs().clear();
        schedule(c.ahead);
        EXPECT_FALSE(running());
        EXPECT_TRUE(scheduler_->pending());
        EXPECT_TRUE(logs().contains(std::string("cannot start softwake yet, isDocked = ") + (c.docked ? "YES" : "NO")));
        // Both obstacles are removed before the screen-off is posted, because the scheduler
        // reconsiders the pending start when it hears that notification.
        dock_->docked = true;
        light_->willBeOn = false;
        post(wlx::WLXPIBacklightDidTurnOff);
        if (c.rescheduled) {
            EXPECT_TRUE(logs().contains("rescheduling softwake in 10 seconds (pending = YES"));
            ASSERT_TRUE(scheduler_->softwakeStartTimer()->isScheduled());
            EXPECT_DOUBLE_EQ(scheduler_->softwakeStartTimer()->fireDate(), now() + 10);
            advance(10s);
            EXPECT_TRUE(running());
        } else {
            EXPECT_TRUE(logs().contains("not sufficient time to reschedule, cancelling softwake (pending = YES"));
            EXPECT_FALSE(scheduler_->softwake());
        }
        // Ends the round with no plan and the screen announced as on, so the next row's screen-off
        // is a new one.
        scheduler_->cancelSoftWake();
        drain();
        post(wlx::WLXPIBacklightDidTurnOn);
    }
}

TEST_F(SoftWakeTest, AStartTimerThatFiresEarlyIsRearmed) {
    start();
    schedule(400);
    // The timer was armed for 400 - 300 = 100 seconds. An interval of 200 moves the proper start
    // to 200 seconds, but the reload leaves the timer as it is.
    setPreference("WLXSoftwakeInterval", plist::Value::real(200));
    notify::notify_post("com.quillon.Whirlex.WLXSoftwakeInterval");
    drain();
    EXPECT_TRUE(logs().contains("received com.quillon.Whirlex.WLXSoftwakeInterval, reloading preferences"));
    advance(100s);
    EXPECT_FALSE(running());
    EXPECT_TRUE(logs().contains("timer fired too early, rescheduling..."));
    // When the timer fires, the alarm is still 300 seconds away, so it is armed again for 300 -
    // 200 = 100 seconds.
    EXPECT_DOUBLE_EQ(scheduler_->softwakeStartTimer()->fireDate(), now() + 100);
    advance(100s);
    EXPECT_TRUE(running());
}

TEST_F(SoftWakeTest, DisablingSoftWakeCancelsARunningRampAndRefusesLaterStarts) {
    start();
    // Different from the 0.3 of SetUp, so the check after the cancel shows that the noted
    // brightness came back and not merely the first one.
    device::setDisplayBrightness(0.45f);
    post("WLXPIBacklightWillTurnOff");
    schedule(200);
    ASSERT_TRUE(running());
    setPreference("WLXDisableSoftwake", plist::Value(true));
    notify::notify_post("com.quillon.Whirlex.WLXDisableSoftwake");
    drain();
    EXPECT_FALSE(scheduler_->softwake());
    EXPECT_FLOAT_EQ(device::displayBrightness(), 0.45f);
    // The preference stays in force: a new request inside the interval is refused as well.
    schedule(200);
    EXPECT_FALSE(running());
    EXPECT_TRUE(logs().contains("softwake disabled, will not start"));
}

TEST_F(SoftWakeTest, TheShellIsThePlugInLibrarysSoftWakeScheduler) {
    start();
    wlx::WLXPISoftWakeScheduler::setProvider(scheduler_);
    wlx::WLXPISoftWakeScheduler::provider()->scheduleSoftWake(now() + 200);
    drain();
    EXPECT_TRUE(running());
    wlx::WLXPISoftWakeScheduler::provider()->cancelSoftWake();
    drain();
    EXPECT_FALSE(scheduler_->softwake());
    EXPECT_TRUE(logs().contains("cancelling softwake"));
    // Cleared so that later tests do not find this scheduler as the provider.
    wlx::WLXPISoftWakeScheduler::setProvider(nullptr);
}

}  // namespace
}  // namespace whirlex
