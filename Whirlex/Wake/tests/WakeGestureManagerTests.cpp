// The wake-gesture manager between the simulated motion service and the shell: who hears a raised
// or lowered wrist and when, what it counts and posts, the preferences it follows, and the system
// sleep it holds off while a wake is on its way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Power/HDRSHLUserIdleMonitor.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Wake/WLXWakeGestureManager.h"
#include "kestros/device/MotionWakeGesture.h"
#include "kestros/device/Power.h"
#include "kestros/device/PowerAssertion.h"
#include "kestros/device/UserEventTimer.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSWakeGesture.h"

namespace whirlex {
namespace {

using namespace kestros;
using namespace std::chrono_literals;

// Several recorders write into one shared list, which is what makes the order between observers
// visible. The list is not owned and must outlive the calls.
struct Recorder : WLXWakeGestureObserver {
    std::vector<std::string>* seen;
    std::string name;
    Recorder(std::vector<std::string>* s, std::string n) : seen(s), name(std::move(n)) {}
    void handleWakeGesture() override { seen->push_back(name + ":wake"); }
    void handleSleepGesture() override { seen->push_back(name + ":sleep"); }
};

// Drives the manager from both ends: gestures come in through the motion service and display
// changes through the backlight. What goes out is collected in seen_ (observer calls), posted_ and
// postedDates_ (notifications) and the metrics recorder.
class WakeGestureManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kBacklight);
        // A registered default, so sleep is allowed until a test stores a value of its own for the
        // key.
        prefs::UserDefaults(wlx::kWLXSPreferencesDomain)
            .registerDefaults(plist::Value::dictionary({{"kAllowSleepSetting", plist::Value(true)}}));
        HDRSHLUserIdleMonitor::sharedInstance();
        backlight_ = HDRSHLBacklight::sharedInstance();
        // Dark at the start, because a raised wrist counts as a wake only with the display off.
        backlight_->setScreenOn(false);
    }
    void TearDown() override {
        // The handlers capture the fixture, so they are taken away before anything else goes.
        for (auto& t : tokens_) notify::NotificationCenter::defaultCenter().removeObserver(t);
        manager_.reset();
        backlight_.reset();
        DeviceTest::TearDown();
    }
    std::shared_ptr<WLXWakeGestureManager> start() {
        manager_ = WLXWakeGestureManager::sharedInstance();
        // The fixture keeps the recorder alive. The manager does not own its observers and skips
        // those that have been released.
        recorder_ = std::make_shared<Recorder>(&seen_, "root");
        manager_->addObserver(recorder_);
        for (const char* name : {wlx::kWLXSWakeGestureStateWakeRecognized, wlx::kWLXSWakeGestureStateSleepRecognized})
            tokens_.push_back(notify::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const notify::Notification& n) {
                    posted_.push_back(n.name);
                    // A missing date is stored as -1, so it fails the comparison with a real time
                    // instead of passing unnoticed.
                    postedDates_.push_back(n.userInfo.getDouble(wlx::kWLXSWakeGestureDate).value_or(-1));
                }));
        drain();
        // Start-up pushes metrics of its own. They are dropped after the drain, so the tests count
        // from zero.
        metrics::recorder().clear();
        return manager_;
    }
    void report(device::WakeGestureState state) {
        // A failed assertion here ends this helper and not the calling test. Success says that the
        // motion service took the report, which it also does while its updates are stopped, and
        // not that the manager heard it.
        ASSERT_TRUE(device::reportWakeGesture(state));
        drain();
    }
    // The display as the root view controller reports it.
    void setDisplay(bool on) {
        // The state is changed before the notification is posted, so a listener that asks the
        // backlight finds the new value. Both are needed: the manager acts on the notification.
        backlight_->setScreenOn(on);
        wlx::WLXPIWeakNotificationCenter::defaultCenter().post(on ? wlx::WLXPIBacklightDidTurnOn
                                                                  : wlx::WLXPIBacklightDidTurnOff);
        drain();
    }
    std::vector<uint32_t> tracePoints() {
        std::vector<uint32_t> points;
        for (auto& r : metrics::recorder().ofKind(metrics::Kind::TracePoint)) points.push_back(r.metricId);
        return points;
    }
    // A key that was never pushed reads as 0, so a test can state that something was not counted.
    int64_t counter(const std::string& key) {
        auto c = metrics::recorder().counters();
        auto it = c.find(key);
        return it == c.end() ? 0 : it->second;
    }
    std::vector<double> distribution(const std::string& key) {
        auto d = metrics::recorder().distributions();
        auto it = d.find(key);
        return it == d.end() ? std::vector<double>{} : it->second;
    }
    // Matches the type and the name, since the manager can hold two idle-sleep assertions under
    // different names for different reasons.
    size_t heldNoIdleSleep(const std::string& name) {
        size_t n = 0;
        for (auto& a : device::powerAssertions())
            if (a.type == device::kPowerAssertionNoIdleSleep && a.name == name) ++n;
        return n;
    }

    std::shared_ptr<HDRSHLBacklight> backlight_;
    std::shared_ptr<WLXWakeGestureManager> manager_;
    std::shared_ptr<Recorder> recorder_;
    std::vector<std::string> seen_;
    std::vector<std::string> posted_;
    std::vector<double> postedDates_;
    std::vector<notify::ObserverToken> tokens_;
};

TEST_F(WakeGestureManagerTest, ARaisedWristWithTheDisplayOffWakesTheObserversAndHoldsOffSleepUntilTheDisplayIsOn) {
    auto manager = start();
    clock().setWall(int64_t(1700000000) * 1000000000);
    report(device::kWakeGestureStateDetected);
    // One raise reaches the observer once, is posted once and is counted once, all before the
    // display has come on.
    EXPECT_EQ(seen_, (std::vector<std::string>{"root:wake"}));
    EXPECT_EQ(posted_, (std::vector<std::string>{wlx::kWLXSWakeGestureStateWakeRecognized}));
    EXPECT_NEAR(postedDates_.front(), 1700000000.0, 0.01);
    EXPECT_EQ(counter("com.quillon.wakegesture.fullwakerecognized"), 1);
    EXPECT_EQ(tracePoints(), (std::vector<uint32_t>{0x2BB80190u, 0x2BB801B8u}));
    EXPECT_TRUE(logs().contains("Wake gesture updated to Detected"));
    // Until the display reports that it is on, the wake is still on its way.
    EXPECT_TRUE(manager->processingWakeGesture());
    EXPECT_TRUE(manager->holdsIdleSleepAssertion());
    // Looks at the device's own list of assertions as well as the manager's flag, so the two
    // cannot drift apart unnoticed.
    EXPECT_EQ(heldNoIdleSleep("com.quillon.Whirlex.WakeGestureManager"), 1u);
    EXPECT_FALSE(manager->canSleep());

    // The end of the wake is the report that the display is on. It releases the assertion and adds
    // the third trace point.
    setDisplay(true);
    EXPECT_FALSE(manager->processingWakeGesture());
    EXPECT_FALSE(manager->holdsIdleSleepAssertion());
    EXPECT_EQ(heldNoIdleSleep("com.quillon.Whirlex.WakeGestureManager"), 0u);
    EXPECT_EQ(tracePoints().back(), 0x2BB801BCu);
    EXPECT_TRUE(manager->canSleep());
}

TEST_F(WakeGestureManagerTest, ARaisedWristWithTheDisplayOnOnlyRearmsTheIdleTurnOff) {
    auto manager = start();
    setDisplay(true);
    // Drops what turning the display on recorded, so the counts below belong to the gesture.
    metrics::recorder().clear();
    report(device::kWakeGestureStateDetected);
    EXPECT_TRUE(seen_.empty());
    EXPECT_TRUE(posted_.empty());
    EXPECT_EQ(counter("com.quillon.wakegesture.fullwakerecognized"), 0);
    // The gesture is not lost: with the display already on it extends the time until the idle
    // turn-off.
    EXPECT_TRUE(logs().contains("tickled backlight for 5 seconds"));
    EXPECT_FALSE(manager->processingWakeGesture());
    EXPECT_FALSE(manager->holdsIdleSleepAssertion());
}

TEST_F(WakeGestureManagerTest, ALoweredWristSleepsOnlyWithTheDisplayOnGesturesAllowedAndTheWearerIdle) {
    struct Case {
        const char* name;
        bool displayOn;
        bool disabled;
        bool idle;
        bool sleeps;
        const char* line;
        const char* counterKey;
    };
    // The first three rows each break one of the three conditions and keep the other two, so the
    // expected log line shows which check stopped the gesture. The last row meets them all.
    const Case cases[] = {
        {"display off", false, false, true, false, "backlight off, not sending sleep", nullptr},
        {"gestures disabled", true, true, true, false, "sleep gestures disabled, not sleeping",
         "com.quillon.Whirlex.wakeGesture.sleepBlockedCount.count"},
        {"recent activity", true, false, false, false, "ignoring sleep gesture, recent user activity", nullptr},
        {"sleeps", true, false, true, true, "called handleSleepGesture on", "com.quillon.wakegesture.sleeprecognized"},
    };
    auto manager = start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One manager serves all the rows, so each row sets the display, the gesture switch and
        // the idle state again.
        setDisplay(c.displayOn);
        if (c.disabled) manager->disableSleepGesture();
        else manager->enableSleepGesture();
        drain();
        // Set after the display change has been drained, so the row's value is the last one the
        // test writes before the gesture.
        manager->setUserIdle(c.idle);
        metrics::recorder().clear();
        logs().clear();
        seen_.clear();
        posted_.clear();
        report(device::kWakeGestureStateCancelled);
        EXPECT_EQ(seen_, c.sleeps ? std::vector<std::string>{"root:sleep"} : std::vector<std::string>{});
        EXPECT_EQ(posted_, c.sleeps ? std::vector<std::string>{wlx::kWLXSWakeGestureStateSleepRecognized}
                                    : std::vector<std::string>{});
        EXPECT_TRUE(logs().contains(c.line));
        if (c.counterKey) {
            // The blocked gesture has a counter of its own, so this looks for one push under the
            // key that the row names.
            EXPECT_EQ(counter(c.counterKey), 1);
        }
        if (!c.sleeps) {
            EXPECT_EQ(counter("com.quillon.wakegesture.sleeprecognized"), 0);
        }
    }
}

TEST_F(WakeGestureManagerTest, TheWakeToOffIntervalIsPushedOnceAndSurvivesALongUptime) {
    // The second start is past the 32-bit range of milliseconds (about 24.9 days).
    auto manager = start();
    // The second round adds 30 days, which is 2592000000 milliseconds and more than the 2147483647
    // that a signed 32-bit integer holds.
    for (auto uptime : {time::Duration(0), time::Duration(std::chrono::hours(24 * 30))}) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::hours>(uptime).count());
        clock().advance(uptime);
        drain();
        // The distribution collects samples, so it is emptied here for the check on a single value
        // to hold in both rounds.
        metrics::recorder().clear();
        report(device::kWakeGestureStateDetected);
        const int64_t first = manager->wakeGestureTimeMS();
        EXPECT_GT(first, 0);
        // The second detection comes 2 seconds after the first and the display goes off 1 second
        // after that. Measured from the first the interval is 2 + 1 = 3 seconds. Had the second
        // replaced it, the result would be 1.
        clock().advance(2s);
        report(device::kWakeGestureStateDetected);
        EXPECT_EQ(manager->wakeGestureTimeMS(), first) << "a second detection keeps the first wake time";
        setDisplay(true);
        clock().advance(1s);
        setDisplay(false);
        EXPECT_EQ(distribution("com.quillon.Whirlex.wakeGesture.wakeSleepTimeoutCount"), (std::vector<double>{3.0}));
        EXPECT_EQ(counter("com.quillon.Whirlex.wakeGesture.wakeSleepTimeoutCount.count"), 1);
        // Zero stands for no recorded wake, which is why the following turn-off adds no second
        // sample.
        EXPECT_EQ(manager->wakeGestureTimeMS(), 0);
        // With no wake recorded, the next turn-off pushes nothing.
        setDisplay(true);
        clock().advance(1s);
        setDisplay(false);
        EXPECT_EQ(distribution("com.quillon.Whirlex.wakeGesture.wakeSleepTimeoutCount").size(), 1u);
    }
}

TEST_F(WakeGestureManagerTest, ASleepAfterAWakePushesTheWakeToSleepIntervalAndTheSleepDate) {
    auto manager = start();
    clock().setWall(int64_t(1700000000) * 1000000000);
    report(device::kWakeGestureStateDetected);
    setDisplay(true);
    clock().advance(4s);
    // A lowered wrist is ignored after recent activity, so the wearer is made idle first. The
    // display is already on, which is the other condition.
    manager->setUserIdle(true);
    report(device::kWakeGestureStateCancelled);
    EXPECT_EQ(distribution("com.quillon.Whirlex.wakeGesture.wakeSleepGestureCount"), (std::vector<double>{4.0}));
    // The first date belongs to the wake and the second to the sleep, 4 seconds later.
    ASSERT_EQ(postedDates_.size(), 2u);
    EXPECT_NEAR(postedDates_[1], 1700000004.0, 0.01);
    EXPECT_EQ(manager->sleepGestureTimeMS(), 0) << "the sleep time is cleared once its date is taken";
}

TEST_F(WakeGestureManagerTest, TheWakeGesturePreferenceStopsAndStartsTheMotionUpdates) {
    auto manager = start();
    auto motion = device::WakeGestureManager::sharedManager();
    EXPECT_TRUE(motion->isUpdating());
    EXPECT_TRUE(manager->wakeGestureEnabled());
    prefs::UserDefaults shell(wlx::kWLXSPreferencesDomain);
    struct Step {
        bool disallow;
        bool updating;
        int64_t reported;
        const char* line;
    };
    // The same value is announced twice to show that the repeat changes nothing. The metrics are
    // not cleared between the steps, so the expected count is the total so far: 0, 0, and then 1
    // once updates are enabled again.
    for (const Step& s : {Step{true, false, 0, "Wake gesture disabled due to default"},
                          Step{true, false, 0, "Wake gesture already disabled, unchanged"},
                          Step{false, true, 1, "Wake gesture enabled (no default)"}}) {
        SCOPED_TRACE(s.line);
        (void)shell.setBool(s.disallow, "kDisallowWakeGestureSetting");
        // Flushed before the post, because the manager reads the stored value when the
        // notification arrives.
        shell.synchronize();
        notify::notify_post("com.quillon.Whirlex.kDisallowWakeGestureSetting");
        drain();
        EXPECT_EQ(motion->isUpdating(), s.updating);
        EXPECT_EQ(counter("com.quillon.Whirlex.wakeGesture.gestureEnabled"), s.reported);
        EXPECT_TRUE(logs().contains(s.line));
    }
    // A raise while the updates were stopped never reached the shell.
    (void)shell.setBool(true, "kDisallowWakeGestureSetting");
    shell.synchronize();
    notify::notify_post("com.quillon.Whirlex.kDisallowWakeGestureSetting");
    drain();
    // The helper still expects the motion service to take the report. The empty list then shows
    // that it stopped there.
    report(device::kWakeGestureStateDetected);
    EXPECT_TRUE(seen_.empty());
}

TEST_F(WakeGestureManagerTest, TheIdleSleepPreferenceHoldsOneAssertionAndVetoesSleep) {
    auto manager = start();
    const std::string name = "com.quillon.systemapp.kynetrawakegesture";
    EXPECT_EQ(heldNoIdleSleep(name), 0u);
    prefs::UserDefaults shell(wlx::kWLXSPreferencesDomain);
    (void)shell.setBool(false, "kAllowSleepSetting");
    shell.synchronize();
    // The same setting is announced twice. Taking an assertion on each load would leave two held,
    // and a single release later would not let the device sleep.
    for (int i = 0; i < 2; ++i) {
        notify::notify_post("com.quillon.Whirlex.kAllowSleepSettingChanged");
        drain();
    }
    EXPECT_EQ(heldNoIdleSleep(name), 1u) << "repeated loads take no second assertion";
    EXPECT_FALSE(manager->sleepIsAllowed());

    // Empty until the callback runs, so a missing answer is not mistaken for a sleep that was
    // allowed.
    std::optional<device::PowerChangeResult> result;
    device::PowerController::shared().simulateIdleSleep([&](device::PowerChangeResult r) { result = r; });
    drain();
    ASSERT_TRUE(result.has_value());
    // The setting works in two ways: it holds the assertion, and the manager also refuses when
    // asked directly.
    EXPECT_TRUE(result->vetoed);
    EXPECT_TRUE(logs().contains("Device can sleep returning NO"));

    (void)shell.setBool(true, "kAllowSleepSetting");
    shell.synchronize();
    notify::notify_post("com.quillon.Whirlex.kAllowSleepSettingChanged");
    drain();
    EXPECT_EQ(heldNoIdleSleep(name), 0u);
    // Without this the earlier answer would still satisfy the check that a result came.
    result.reset();
    device::PowerController::shared().simulateIdleSleep([&](device::PowerChangeResult r) { result = r; });
    drain();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->vetoed);
    EXPECT_TRUE(logs().contains("Device can sleep returning YES"));
}

TEST_F(WakeGestureManagerTest, TheCrownAndWristSidesReachTheMotionService) {
    // The orientation service the start-up brings up.
    WLXUIUserSpecifiedOrientation::sharedInstance();
    auto manager = start();
    auto motion = device::WakeGestureManager::sharedManager();
    EXPECT_TRUE(motion->crownOrientationRight());
    EXPECT_FALSE(motion->wristOrientationRight());
    // The crown starts on the right, and inverting the device moves it to the left. The stored
    // value is followed by a post, which is what the manager hears.
    wlx::WLXSDeviceOrientation::sharedDeviceOrientation().setInverted(true);
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post("WLXUIUserSpecifiedOrientationInvertedUIChangedNotification");
    drain();
    EXPECT_FALSE(motion->crownOrientationRight());
    EXPECT_TRUE(logs().contains("Setting wake gesture crown orientation to Crown on Left"));
    WLXUIUserSpecifiedOrientation::sharedInstance()->_setWornOnRightArm(true, false);
    drain();
    EXPECT_TRUE(motion->wristOrientationRight());
    EXPECT_TRUE(logs().contains("Setting wake gesture wrist orientation to Right Wrist"));
    // The orientation object is shared, so the change is put back for whoever uses it next.
    wlx::WLXSDeviceOrientation::sharedDeviceOrientation().setInverted(false);
}

TEST_F(WakeGestureManagerTest, ActivityAfterAWakeIsPostedOncePerDisplayOn) {
    auto manager = start();
    int token = notify::NOTIFY_TOKEN_INVALID;
    ASSERT_EQ(notify::notify_register_check(wlx::kWLXSDedoZeduzedeAfterWake, &token), notify::NOTIFY_STATUS_OK);
    int check = 0;
    // The first check after registering may report a change although nothing was posted, so its
    // result is thrown away.
    notify::notify_check(token, &check);
    // Each check reports what came since the one before, so asking also resets the answer. Two
    // calls in a row give true for one post and then false.
    auto posted = [&] {
        drain();
        int c = 0;
        notify::notify_check(token, &c);
        return c != 0;
    };

    // The wearer is still busy when the watch ends (the idle time made longer than the watch):
    // posted when the watch ends.
    HDRSHLUserIdleMonitor::sharedInstance()->setIdleSeconds(10, "WLXWakeGestureManager_UserIdleReason",
                                                            "WLXWakeGestureManager_UserIdleAction");
    setDisplay(true);
    EXPECT_TRUE(manager->unidleTimerScheduled());
    advance(300ms);
    EXPECT_FALSE(posted());
    advance(50ms);
    EXPECT_FALSE(manager->isUserIdle());
    EXPECT_TRUE(posted());
    EXPECT_TRUE(manager->didNotifySinceScreenOn());
    EXPECT_FALSE(manager->unidleTimerScheduled());
    // Not again until the next off-to-on edge.
    manager->setShouldNotifyNextUnidle(false);
    device::HIDNoteUserEvent();
    EXPECT_FALSE(posted());

    // With 5 milliseconds the wearer counts as idle long before the watch ends, so the test takes
    // the other path.
    HDRSHLUserIdleMonitor::sharedInstance()->setIdleSeconds(0.005, "WLXWakeGestureManager_UserIdleReason",
                                                            "WLXWakeGestureManager_UserIdleAction");
    // Off and then on gives a new edge, which clears the record that activity was already posted.
    setDisplay(false);
    setDisplay(true);
    EXPECT_FALSE(manager->didNotifySinceScreenOn());
    // The wearer idle: nothing until the next touch.
    advance(400ms);
    EXPECT_TRUE(manager->isUserIdle());
    EXPECT_FALSE(posted());
    // The first touch after the watch ended with an idle wearer is what posts the notification.
    device::HIDNoteUserEvent();
    EXPECT_TRUE(posted());
    notify::notify_cancel(token);
}

TEST_F(WakeGestureManagerTest, ObserversAreToldInOrderAndReleasedOnesAreSkipped) {
    auto manager = start();
    auto second = std::make_shared<Recorder>(&seen_, "second");
    auto gone = std::make_shared<Recorder>(&seen_, "gone");
    manager->addObserver(second);
    manager->addObserver(gone);
    // Added a second time on purpose: the list keeps duplicates, and this observer is then told
    // twice for one gesture.
    manager->addObserver(second);
    // Drops the last owner while the manager still has the entry. The entry must be passed over
    // without disturbing the ones around it.
    gone.reset();
    // Calls the manager directly, so the list is tested without the motion service in between.
    manager->wakeGestureDetected();
    drain();
    EXPECT_EQ(seen_, (std::vector<std::string>{"root:wake", "second:wake", "second:wake"}));
    seen_.clear();
    manager->removeObserver(second.get());
    // The address of seen_ belongs to no observer, so this removal finds no entry and leaves the
    // list as it was.
    manager->removeObserver(reinterpret_cast<const WLXWakeGestureObserver*>(&seen_));
    manager->wakeGestureDetected();
    drain();
    EXPECT_EQ(seen_, (std::vector<std::string>{"root:wake", "second:wake"})) << "only the first entry goes";
}

}  // namespace
}  // namespace whirlex
