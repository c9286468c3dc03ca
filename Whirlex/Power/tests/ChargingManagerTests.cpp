// The charging manager between the battery status's AC notification and its observers: the
// off-charger hysteresis, the wait for the first orientation report, the orientation debounce,
// the charging sound, and orientation sensing only while it is needed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"
#include "Whirlex/Alerts/WLXChargingAlertProvider.h"
#include "Whirlex/Launch/Whirlex.h"
#include "Whirlex/Power/WLXChargingManager.h"
#include "kestros/audio/SystemSound.h"
#include "kestros/device/Orientation.h"
#include "kestros/device/SimulatedOrientation.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Value.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSConstants.h"

namespace {

using namespace whirlex;
using namespace std::chrono_literals;
using kestros::plist::Value;
namespace device = kestros::device;

// An observer that writes each call it gets into a shared log as its name and the event, so one
// vector shows both who was called and in what order. With specific set it also claims the two
// orientation methods, which makes it an orientation observer to the manager; otherwise it is an
// agnostic one.
struct Observer : WLXChargingChangeObserver {
    explicit Observer(std::string name, bool specific = false) : name(std::move(name)), specific(specific) {}
    std::string name;
    bool specific;
    bool answers = true;  // reacts to a placement
    std::vector<int64_t> alertingOrientations;
    // Points at the fixture's log_, set by observe(); while it is null the calls are not recorded.
    std::vector<std::string>* log = nullptr;
    void note(const std::string& s) {
        if (log) log->push_back(name + " " + s);
    }
    void offCharger() override { note("off"); }
    void offChargerWithHysteresis(bool h) override { note(fmt::format("off hysteresis {}", h)); }
    bool onChargerWillAlert() override {
        note("on");
        return answers;
    }
    bool onChargerWillAlertWithOrientation(int64_t o) override {
        note(fmt::format("on {}", o));
        return answers;
    }
    // Answers from the test's list and writes no log entry, so the manager may ask it any number
    // of times without disturbing the expected logs.
    bool alertsForOrientation(int64_t o) override {
        return std::find(alertingOrientations.begin(), alertingOrientations.end(), o) != alertingOrientations.end();
    }
    bool respondsToOffCharger() const override { return true; }
    bool respondsToOffChargerWithHysteresis() const override { return true; }
    bool respondsToOnChargerWillAlert() const override { return true; }
    bool respondsToOnChargerWillAlertWithOrientation() const override { return specific; }
    bool respondsToAlertsForOrientation() const override { return specific; }
};

class ChargingManagerTest : public kestros::testing::DeviceTest {
protected:
    // The base class sets up the device first, then the shared objects are fetched. Sounds
    // recorded earlier are cleared and queued work is run, so a test starts with nothing pending.
    void SetUp() override {
        DeviceTest::SetUp();
        battery_ = HDRSHLBatteryStatus::sharedInstance();
        manager_ = WLXChargingManager::sharedInstance();
        kestros::audio::clearRecordedSounds();
        drain();
    }
    // The fixture lets go of its shared objects before the base class takes the device down.
    void TearDown() override {
        manager_.reset();
        battery_.reset();
        app_.reset();
        DeviceTest::TearDown();
    }
    // Sends a whole battery state in which only the charger values vary; the level stays at 50 of
    // 100. Draining delivers the notification to the manager but does not move the clock, so
    // delayed calls still need advance().
    void setOnAC(bool on) {
        battery_->updateBatteryState(Value::dictionary({{"ExternalConnected", Value(on)}, {"IsCharging", Value(on)},
                                                        {"ExternalChargeCapable", Value(on)},
                                                        {"CurrentCapacity", Value(int64_t(50))},
                                                        {"MaxCapacity", Value(int64_t(100))}}));
        drain();
    }
    // The caller has to keep the returned pointer: the manager does not keep its observers alive,
    // and one that is let go is skipped.
    std::shared_ptr<Observer> observe(std::string name, bool specific = false) {
        auto o = std::make_shared<Observer>(std::move(name), specific);
        o->log = &log_;
        manager_->addObserver(o);
        drain();
        return o;
    }
    static size_t chargingSounds() {
        size_t n = 0;
        for (auto& e : kestros::audio::recordedSounds())
            if (e.start && e.id == kWLXChargingSoundID) ++n;
        return n;
    }
    std::shared_ptr<HDRSHLBatteryStatus> battery_;
    std::shared_ptr<WLXChargingManager> manager_;
    std::shared_ptr<Whirlex> app_;
    std::vector<std::string> log_;
};

TEST_F(ChargingManagerTest, APlacementWithOnlyAgnosticObserversCallsThemInTurnUntilOneReacts) {
    auto a = observe("a");
    auto b = observe("b");
    a->answers = false;
    manager_->setAllowOrientationChanges(true);
    setOnAC(true);
    // Observers are asked in the order they were added. The first answers false, so the walk goes
    // on to the second.
    EXPECT_EQ(log_, (std::vector<std::string>{"a on", "b on"}));
    EXPECT_TRUE(manager_->isOnAC());
    EXPECT_FALSE(manager_->areOrientationChangesEnabled()) << "no orientation observer: no sensing";
    EXPECT_FALSE(device::isGeneratingDeviceOrientationNotifications());
    EXPECT_EQ(chargingSounds(), 0u) << "the shell has not finished launching";

    // The first that reacts ends the walk.
    setOnAC(false);
    // Lets the 0.5 second hysteresis run out, so that the next plug counts as a new placement and
    // not as a quick replug.
    advance(1s);
    log_.clear();
    a->answers = true;
    setOnAC(true);
    EXPECT_EQ(log_, std::vector<std::string>{"a on"});
}

TEST_F(ChargingManagerTest, UnpluggingTellsAtOnceAndAfterTheHysteresisAndAQuickReplugIsNoPlacement) {
    auto a = observe("a");
    setOnAC(true);
    log_.clear();
    setOnAC(false);
    // Unplugging makes two calls at once, the hysteresis form with false and then the plain one.
    // The form with true follows only when the timer fires.
    EXPECT_EQ(log_, (std::vector<std::string>{"a off hysteresis false", "a off"}));
    EXPECT_TRUE(manager_->hasPendingOffChargeTimer());
    advance(300ms);
    // At 300 ms the timer is still pending. Plugging in cancels it, and because the device never
    // counted as off the charger, no observer is asked to alert again.
    setOnAC(true);
    EXPECT_FALSE(manager_->hasPendingOffChargeTimer());
    advance(1s);
    EXPECT_EQ(log_, (std::vector<std::string>{"a off hysteresis false", "a off"})) << "no delayed call, no alert";

    log_.clear();
    setOnAC(false);
    // 499 ms leaves only the two immediate calls; the next millisecond completes the 0.5 seconds
    // and adds the third.
    advance(499ms);
    EXPECT_EQ(log_.size(), 2u);
    advance(1ms);
    EXPECT_EQ(log_, (std::vector<std::string>{"a off hysteresis false", "a off", "a off hysteresis true"}));
    EXPECT_FALSE(manager_->hasPendingOffChargeTimer());
}

TEST_F(ChargingManagerTest, WithAnOrientationObserverThePlacementWaitsForTheFirstReport) {
    auto dock = observe("dock", true);
    auto alert = observe("alert");
    // The wait depends on having an orientation observer, not on sensing: orientation changes are
    // not yet allowed here, and the placement is still held back from both observers.
    setOnAC(true);
    EXPECT_TRUE(manager_->isWaitingForOrientationChanges());
    EXPECT_TRUE(log_.empty());
    EXPECT_FALSE(manager_->areOrientationChangesEnabled()) << "orientation changes are not allowed";

    // Unplugging ends the wait. The held placement is dropped rather than delivered late.
    setOnAC(false);
    advance(1s);
    EXPECT_FALSE(manager_->isWaitingForOrientationChanges());
    log_.clear();

    struct Case {
        bool dockReacts;
        std::vector<std::string> calls;
    } cases[] = {
        {true, {"dock on 3"}},
        {false, {"dock on 3", "alert on"}},
    };
    manager_->setAllowOrientationChanges(true);
    for (const auto& c : cases) {
        dock->answers = c.dockReacts;
        // Starts each round from portrait, set before plugging in, so that the turn to landscape
        // left below is a change and serves as the first report.
        device::setDeviceOrientation(device::kDeviceOrientationPortrait);
        setOnAC(true);
        EXPECT_TRUE(manager_->areOrientationChangesEnabled());
        EXPECT_TRUE(device::isGeneratingDeviceOrientationNotifications());
        device::setDeviceOrientation(device::kDeviceOrientationLandscapeLeft);
        drain();
        EXPECT_EQ(log_, c.calls);
        EXPECT_FALSE(manager_->isWaitingForOrientationChanges());
        setOnAC(false);
        // Sensing stops as soon as the device is unplugged, without waiting for the hysteresis.
        EXPECT_FALSE(manager_->areOrientationChangesEnabled());
        EXPECT_FALSE(device::isGeneratingDeviceOrientationNotifications());
        // Without this pause the next round's plug would fall within the hysteresis and bring no
        // placement.
        advance(1s);
        log_.clear();
    }
}

TEST_F(ChargingManagerTest, LaterTurnsOnTheChargerAreDebouncedWhenAnObserverWouldReact) {
    auto dock = observe("dock", true);
    dock->alertingOrientations = {device::kDeviceOrientationLandscapeLeft, device::kDeviceOrientationLandscapeRight};
    manager_->setAllowOrientationChanges(true);
    setOnAC(true);
    // Face up is the first report and settles the placement, so the turns below count as later
    // ones. The log is cleared of that call.
    device::setDeviceOrientation(device::kDeviceOrientationFaceUp);
    drain();
    log_.clear();

    // Two alerting turns 0.3 s apart: one call, 0.5 s after the second.
    device::setDeviceOrientation(device::kDeviceOrientationLandscapeLeft);
    drain();
    advance(300ms);
    device::setDeviceOrientation(device::kDeviceOrientationLandscapeRight);
    drain();
    // This is 799 ms after the first turn and still nothing was called, so the second turn
    // restarted the timer instead of sharing the first one's.
    advance(499ms);
    EXPECT_TRUE(log_.empty());
    advance(1ms);
    EXPECT_EQ(log_, std::vector<std::string>{"dock on 4"});

    // A turn nobody would react to is passed on at once.
    log_.clear();
    // Face up is not among the dock's alerting orientations, so the call comes without any advance
    // of the clock.
    device::setDeviceOrientation(device::kDeviceOrientationFaceUp);
    drain();
    EXPECT_EQ(log_, std::vector<std::string>{"dock on 5"});

    // Taken off the charger before the timer fires: no call.
    log_.clear();
    device::setDeviceOrientation(device::kDeviceOrientationLandscapeLeft);
    drain();
    setOnAC(false);
    advance(1s);
    // Only the three unplugging calls appear: the pending turn to landscape left was dropped with
    // the charger.
    EXPECT_EQ(log_, (std::vector<std::string>{"dock off hysteresis false", "dock off", "dock off hysteresis true"}));
    EXPECT_EQ(chargingSounds(), 0u) << "turns play no sound";
}

TEST_F(ChargingManagerTest, AnOrientationObserverAddedOnTheChargerStartsSensingAndDisallowingStopsIt) {
    manager_->setAllowOrientationChanges(true);
    auto alert = observe("alert");
    setOnAC(true);
    EXPECT_FALSE(manager_->areOrientationChangesEnabled());
    // Adding an orientation observer while already on the charger starts sensing at once, with no
    // replug. Sensing needs all three: the charger, permission and such an observer.
    auto dock = observe("dock", true);
    EXPECT_TRUE(manager_->areOrientationChangesEnabled());
    manager_->setAllowOrientationChanges(false);
    EXPECT_FALSE(manager_->areOrientationChangesEnabled());
    EXPECT_FALSE(device::isGeneratingDeviceOrientationNotifications());
    manager_->setAllowOrientationChanges(true);
    EXPECT_TRUE(manager_->areOrientationChangesEnabled());
}

TEST_F(ChargingManagerTest, AnObserverThatWentAwayIsSkippedAndRemovedOnesAreNotCalled) {
    auto gone = observe("gone");
    auto kept = observe("kept");
    auto removed = observe("removed");
    // This drops the last strong reference, which shows that the manager holds its observers
    // weakly. The removed one below stays alive, so its silence can only come from
    // removeObserver().
    gone.reset();
    manager_->removeObserver(removed.get());
    // The kept observer has to decline; if it reacted, the walk would end there and the log would
    // not show whether the removed one was still listed.
    kept->answers = false;
    setOnAC(true);
    EXPECT_EQ(log_, std::vector<std::string>{"kept on"});
}

TEST_F(ChargingManagerTest, TheLaunchedShellPlaysTheChargingSoundWhenAnObserverReacted) {
    Whirlex::preScenardInitializationHook();
    Whirlex::postScenardInitializationHook();
    app_ = Whirlex::create();
    app_->applicationDidFinishLaunching();
    drain();
    app_->performDeferredLaunchWork();
    // The charging sound depends on a finished launch, so without this check the zero count below
    // could pass for the wrong reason.
    ASSERT_TRUE(app_->launchCompleted());
    manager_ = WLXChargingManager::sharedInstance();
    // The shell's own charging alert would react too; it stays listening, so that the shell does
    // not give its own connected-to-power sound.
    manager_->removeObserver(WLXChargingAlertProvider::sharedInstance().get());
    kestros::audio::clearRecordedSounds();
    // The shell's dock provider waits for the orientation: the sensor reports the device face up.
    ASSERT_TRUE(device::setSimulatedOrientation(device::kDeviceOrientationFaceUp));
    auto a = observe("a");
    a->answers = false;
    setOnAC(true);
    EXPECT_EQ(chargingSounds(), 0u) << "nobody reacted";
    setOnAC(false);
    // Past the hysteresis, so that the second plug is a new placement and asks the observer again,
    // now with a reaction.
    advance(1s);
    a->answers = true;
    setOnAC(true);
    EXPECT_EQ(chargingSounds(), 1u);
}

TEST_F(ChargingManagerTest, TheShellsLaunchTellsAWaitingManagerWhatTheSensorSays) {
    auto dock = observe("dock", true);
    manager_->setAllowOrientationChanges(true);
    device::setDeviceOrientation(device::kDeviceOrientationPortrait);
    setOnAC(true);
    ASSERT_TRUE(manager_->isWaitingForOrientationChanges());
    // The sensor now says landscape right, but the placement is still waiting. The launch
    // notification makes the manager take up that reading, which both updates the device
    // orientation and serves as the first report.
    device::setSensorOrientation(device::kDeviceOrientationLandscapeRight, true);
    kestros::notify::notify_post(kestros::wlx::WLXSWhirlexDidLaunchNotification);
    drain();
    EXPECT_EQ(device::deviceOrientation(), device::kDeviceOrientationLandscapeRight);
    EXPECT_EQ(log_, std::vector<std::string>{"dock on 4"});
    // Observed once only.
    device::setSensorOrientation(device::kDeviceOrientationFaceDown);
    setOnAC(false);
    advance(1s);
    setOnAC(true);
    kestros::notify::notify_post(kestros::wlx::WLXSWhirlexDidLaunchNotification);
    drain();
    // Face down was the sensor's reading when the notification came again, yet the orientation
    // stays as it was.
    EXPECT_EQ(device::deviceOrientation(), device::kDeviceOrientationLandscapeRight);
}

}  // namespace
