// The shell's battery model: what it derives from the power-source dictionary, the named
// notifications it keeps for other processes, its in-process posts and their order, the backlight
// and power-down reactions, the usage clocks and its preferences.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"
#include "HandrosSystemShell/Workspace/HDRSHLShellServices.h"
#include "HandrosSystemShell/Workspace/HDRSHLUIApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "kestros/device/PowerSource.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros;
using namespace std::chrono_literals;
using plist::Value;

// The application object as the battery model asks it for feedback and power-down.
struct RecordingApplication : HDRSHLUIApplication {
    // Counters rather than flags, so a test can tell one indication from a repeated one.
    int connectedIndications = 0;
    int criticalPowerDowns = 0;
    void indicateConnectedToPower() override { ++connectedIndications; }
    void powerDownForCriticalBattery() override { ++criticalPowerDowns; }
};

// Keeps one text entry for each announced backlight change, the new state followed by the reason
// number, so "on 27" means the screen is about to light for reason 27.
struct BacklightRecorder : HDRSHLBacklightObserver {
    std::vector<std::string> seen;
    void backlightWillBeOnForReason(HDRSHLBacklight&, bool willBeOn, uint32_t reason) override {
        seen.push_back(fmt::format("{} {}", willBeOn ? "on" : "off", reason));
    }
    // Left empty on purpose: recording this callback as well would put a second entry in seen for
    // one switch-on, and the exact comparisons in the tests would fail.
    void backlightDidTurnOnForReason(HDRSHLBacklight&, bool, uint32_t) override {}
};

// The power-source dictionary as plain fields. The tests fill it by position, so the order of the
// members is part of its use: {891, 1000, true, true} sets current, max, external and charging,
// and leaves full false, chargeCapable true and critical false. A member added in the middle would
// silently shift those lists.
struct Source {
    int64_t current = 50, max = 100;
    bool external = false, charging = false, full = false, chargeCapable = true, critical = false;
    int64_t adapterInfo = 0;
    Value dictionary() const {
        // Every key is written with its proper type, so this path cannot show what happens to
        // missing or mistyped keys; the test for those builds its dictionaries by hand.
        return Value::dictionary({{"CurrentCapacity", Value(current)}, {"MaxCapacity", Value(max)},
                                  {"Voltage", Value(int64_t(3900))}, {"ExternalConnected", Value(external)},
                                  {"IsCharging", Value(charging)}, {"FullyCharged", Value(full)},
                                  {"ExternalChargeCapable", Value(chargeCapable)}, {"AtCriticalLevel", Value(critical)},
                                  {"AdapterInfo", Value(adapterInfo)}});
    }
};
// A charger that behaves consistently: at 99 the source is charging and not full, at 100 or more
// it is full and no longer charging.
Source onCharger(int64_t level) { return {level, 100, true, level < 100, level >= 100, true}; }
// The last value turns off chargeCapable, which is true by default; without external power that
// must not read as a charge-incapable source.
Source onBattery(int64_t level) { return {level, 100, false, false, false, false}; }

class BatteryStatusTest : public kestros::testing::DeviceTest {
protected:
    // The order matters. The application delegate, the backlight recorder and the observers are in
    // place before the battery model is fetched, so nothing it does from then on goes unseen. The
    // creation itself must leave posted_ empty, because the test of the post order compares it
    // without clearing it first.
    void SetUp() override {
        DeviceTest::SetUp();
        app_ = std::make_shared<RecordingApplication>();
        HDRSHLSetCurrentUIDelegate(app_);
        backlight_ = HDRSHLBacklight::sharedInstance();
        recorder_ = std::make_shared<BacklightRecorder>();
        backlight_->addObserver(recorder_);
        // The names are appended to posted_ as they are delivered, which is what lets the tests
        // compare order. The callback captures this, so the tokens have to be removed before the
        // fixture goes away.
        for (const char* name : {kHDRSHLBatteryStatusChangedNotification, kHDRSHLACStatusChangedNotification,
                                 kHDRSHLBatteryNotChargingStatusChangedNotification,
                                 kHDRSHLUnsupportedChargingAccessoryStatusChangedNotification})
            tokens_.push_back(notify::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const notify::Notification& n) { posted_.push_back(n.name); }));
        // The order of this list decides the indexes kFull, kPlugged and kCurved; change both
        // together.
        for (const char* name : {kHDRSHLFullyChargedNotifyName, kHDRSHLPluggedInNotifyName,
                                 kHDRSHLCurvedBatteryCapacityNotifyName}) {
            int token = -1;
            ASSERT_EQ(notify::notify_register_check(name, &token), notify::NOTIFY_STATUS_OK);
            int check = 0;
            // The result of this first check is thrown away, so that postedNamed() reports only
            // what is posted after the registration.
            notify::notify_check(token, &check);
            named_.push_back(token);
        }
        battery_ = HDRSHLBatteryStatus::sharedInstance();
        drain();
    }
    // Observers go first because their callbacks write into this fixture. The shared objects are
    // released before the base class takes its environment down.
    void TearDown() override {
        for (auto& t : tokens_) notify::NotificationCenter::defaultCenter().removeObserver(t);
        for (int t : named_) notify::notify_cancel(t);
        battery_.reset();
        backlight_.reset();
        app_.reset();
        DeviceTest::TearDown();
    }
    // Hands the dictionary straight to the model, without a power source in between, then drains
    // the queued work so that posts and feedback have arrived when the test looks at them.
    void update(const Source& s) {
        battery_->updateBatteryState(s.dictionary());
        drain();
    }
    // State of a named notification, and whether it was posted since the last look.
    uint64_t state(size_t which) {
        // Stays 0 if the state cannot be read, so a test that expects 0 does not tell the two
        // apart.
        uint64_t v = 0;
        notify::notify_get_state(named_[which], &v);
        return v;
    }
    bool postedNamed(size_t which) {
        // A look uses up the news: after one post the first call returns true and the next false.
        // Several posts between two looks count as one.
        int check = 0;
        notify::notify_check(named_[which], &check);
        return check != 0;
    }
    // Positions in named_, following the order of registration in SetUp().
    static constexpr size_t kFull = 0, kPlugged = 1, kCurved = 2;

    std::shared_ptr<RecordingApplication> app_;
    std::shared_ptr<HDRSHLBacklight> backlight_;
    std::shared_ptr<BacklightRecorder> recorder_;
    std::shared_ptr<HDRSHLBatteryStatus> battery_;
    std::vector<notify::ObserverToken> tokens_;
    std::vector<int> named_;
    std::vector<std::string> posted_;
};

// One model goes through all the rows, so the flags of one row are the starting point of the next.
// Each row therefore sets both the hide switch and a complete dictionary.
TEST_F(BatteryStatusTest, FlagsAndCapacityFollowTheDictionary) {
    struct Case {
        const char* what;
        Source source;
        bool hide;
        // onAC is the bare fact of external power, while onACForUI and charging also respect the
        // hide switch. Only the hidden row separates them: true, false, false. chargeIncapable
        // needs external power and a source that cannot charge; on battery it is false although
        // the capability is false too.
        bool onAC, onACForUI, charging, chargeIncapable;
        float capacity;  // NaN: not known
        // Rounded up: 891 of 1000 is 89.1 %, which gives 90. 130 of 100 is held at 100, and a
        // maximum of 0 gives 0 while the capacity itself counts as not known.
        int64_t percent;
    } cases[] = {
        {"charging at half", onCharger(50), false, true, true, true, false, 0.5f, 50},
        {"full reads as not charging even when told so", {1000, 1000, true, true, false, true}, false, true, true, false,
         false, 1.0f, 100},
        {"the percentage is the ceiling", {891, 1000, false, false, false, false}, false, false, false, false, false,
         0.891f, 90},
        {"fully charged stops charging", {95, 100, true, true, true, true}, false, true, true, false, false, 0.95f, 95},
        {"hidden external power", onCharger(40), true, true, false, false, false, 0.4f, 40},
        {"a source that cannot charge", {40, 100, true, false, false, false}, false, true, true, false, true, 0.4f, 40},
        {"over the maximum is full", {130, 100, false, false, false, false}, false, false, false, false, false, 1.0f, 100},
        {"no maximum: not known", {40, 0, false, false, false, false}, false, false, false, false, false, NAN, 0},
    };
    for (const auto& c : cases) {
        // Set before the update, because the switch is applied while an update is worked out and
        // not when a flag is read.
        battery_->setHideACPower(c.hide);
        update(c.source);
        EXPECT_EQ(battery_->isOnAC(), c.onAC) << c.what;
        EXPECT_EQ(battery_->isOnACForUI(), c.onACForUI) << c.what;
        EXPECT_EQ(battery_->isBatteryCharging(), c.charging) << c.what;
        EXPECT_EQ(battery_->isConnectedToChargeIncapablePowerSource(), c.chargeIncapable) << c.what;
        // NaN never compares equal, not even to itself, so an unknown capacity is checked through
        // the flag and not by value.
        if (std::isnan(c.capacity)) EXPECT_FALSE(battery_->isBatteryCapacityKnown()) << c.what;
        else EXPECT_FLOAT_EQ(battery_->batteryCapacity(), c.capacity) << c.what;
        EXPECT_EQ(battery_->batteryCapacityAsPercentage(), c.percent) << c.what;
    }
}

TEST_F(BatteryStatusTest, MissingBatteryDataIsUnknownNotFull) {
    EXPECT_FALSE(battery_->isBatteryCapacityKnown()) << "nothing reported yet";
    // Gives the model a known charge of 30 first, so that the checks below can tell a kept value
    // from one that was never set.
    update(onBattery(30));
    ASSERT_TRUE(postedNamed(kFull));
    // Keys missing altogether read as 0 or false; the charge is not known and is not full.
    battery_->updateBatteryState(Value::dictionary({{"ExternalConnected", true}}));
    drain();
    // With both capacities missing there is nothing to divide, and the result is NaN, not 0.
    // Comparisons with NaN are false, so a full-power check phrased as "not below the limit" would
    // wrongly pass; the next checks guard against that.
    EXPECT_TRUE(std::isnan(battery_->batteryCapacity()));
    EXPECT_FALSE(battery_->isBatteryCapacityKnown());
    EXPECT_EQ(state(kFull), 0u) << "an unknown charge is not full power";
    // The percentage of an unknown charge is 0, so writing it through here would tell other
    // processes that the battery is empty.
    EXPECT_EQ(state(kCurved), 30u) << "readers keep the last known charge";
    EXPECT_FALSE(battery_->isBatteryCharging());
    // Values of the wrong type count as missing.
    battery_->updateBatteryState(Value::dictionary({{"CurrentCapacity", "full"}, {"MaxCapacity", int64_t(100)},
                                                    {"ExternalConnected", "yes"}}));
    drain();
    // The maximum is valid here and only the current capacity is mistyped. Read as 0 it would give
    // a known charge of 0 %; it has to make the charge unknown instead.
    EXPECT_FALSE(battery_->isBatteryCapacityKnown());
    EXPECT_FALSE(battery_->isOnAC());
}

TEST_F(BatteryStatusTest, NamedNotificationsKeepFullPowerPluggedInAndTheCurvedCapacity) {
    update(onBattery(50));
    EXPECT_EQ(state(kCurved), 50u);
    EXPECT_EQ(state(kFull), 0u);
    EXPECT_EQ(state(kPlugged), 0u);
    // The full-power name is posted although its state was 0 before and is 0 now. Unlike the
    // plugged-in name, it goes out without a change.
    EXPECT_TRUE(postedNamed(kFull));
    EXPECT_FALSE(postedNamed(kPlugged)) << "plugged in did not change";
    EXPECT_FALSE(postedNamed(kCurved)) << "the curved capacity is kept current without a post";

    // The same percentage again: no new curved state, full power posted all the same.
    notify::notify_set_state(named_[kCurved], 7);
    update(onBattery(50));
    // The 7 is a marker written over the model's own value. It survives only if an update with an
    // unchanged percentage leaves the state alone; a model that wrote each time would put 50 back.
    EXPECT_EQ(state(kCurved), 7u);
    EXPECT_TRUE(postedNamed(kFull));

    update(onCharger(50));
    EXPECT_EQ(state(kPlugged), 1u);
    EXPECT_TRUE(postedNamed(kPlugged));
    // One percent below the limit, still on the charger: full power stays 0, and the plugged-in
    // name is not posted because nothing changed there.
    update(onCharger(89));
    EXPECT_EQ(state(kFull), 0u);
    EXPECT_FALSE(postedNamed(kPlugged));
    // 891 of 1000 is 0.891, below 0.9 as a fraction, but it rounds up to 90 %. Full power is thus
    // decided on the rounded percentage, the same number that the curved state publishes.
    update({891, 1000, true, true});
    EXPECT_EQ(state(kFull), 1u) << "90 % counts as full power";
    EXPECT_EQ(state(kCurved), 90u);

    // Unplugging while charging.
    update(onBattery(50));
    EXPECT_EQ(state(kPlugged), 0u);
    EXPECT_TRUE(postedNamed(kPlugged));
}

TEST_F(BatteryStatusTest, PostsGoOutInOrderAndTheChargerLightsTheScreen) {
    // The screen is dark (past the start-up hold), so lighting it for the charger is seen.
    advance(6s);
    // Lighting a screen that is already lit would leave nothing to record, so it is turned off
    // first; the entry for turning it off is cleared below.
    backlight_->offForReason(20);
    advance(1s);
    recorder_->seen.clear();
    update(onCharger(50));
    // The general status post goes out before the AC post, so an observer of the first may not
    // assume that the second has already been delivered.
    EXPECT_EQ(posted_, (std::vector<std::string>{kHDRSHLBatteryStatusChangedNotification, kHDRSHLACStatusChangedNotification}));
    EXPECT_EQ(app_->connectedIndications, 1);
    EXPECT_EQ(recorder_->seen, std::vector<std::string>{"on 27"});

    posted_.clear();
    update(onCharger(51));
    EXPECT_EQ(posted_, std::vector<std::string>{kHDRSHLBatteryStatusChangedNotification}) << "AC did not change";
    EXPECT_EQ(app_->connectedIndications, 1);

    // A source that cannot charge, then unplugging: the not-charging post comes first.
    posted_.clear();
    // External power stays, only the ability to charge is lost. AC has not changed, so there is no
    // AC post, but the not-charging post appears.
    update({51, 100, true, false, false, false});
    EXPECT_EQ(posted_, (std::vector<std::string>{kHDRSHLBatteryNotChargingStatusChangedNotification,
                                                  kHDRSHLBatteryStatusChangedNotification}));
    posted_.clear();
    backlight_->offForReason(20);
    recorder_->seen.clear();
    // Unplugging ends two conditions at once, the charge-incapable source and AC, so all three
    // posts go out in their fixed order.
    update(onBattery(51));
    EXPECT_EQ(posted_, (std::vector<std::string>{kHDRSHLBatteryNotChargingStatusChangedNotification,
                                                  kHDRSHLBatteryStatusChangedNotification,
                                                  kHDRSHLACStatusChangedNotification}));
    EXPECT_EQ(recorder_->seen, std::vector<std::string>{"on 27"}) << "taken off the charger: on for reason 27";
    EXPECT_EQ(app_->connectedIndications, 1) << "only connecting is indicated";
}

TEST_F(BatteryStatusTest, ALanguageRestartPlaysNoConnectedFeedbackAndTheDockedDemoTurnsTheScreenOff) {
    prefs::UserDefaults shell("com.quillon.Whirlex");
    ASSERT_TRUE(shell.setBool(true, "HDRSHLLanguageRestartForSetup"));
    // Preferences are cached, so the model is told directly to read them again; the route through
    // the announcement has a test of its own.
    battery_->_loadPreferences();
    update(onCharger(50));
    EXPECT_EQ(app_->connectedIndications, 0);
    // Back to battery, so that the next onCharger() is a new connection and not a repeat without
    // feedback.
    update(onBattery(50));

    ASSERT_TRUE(shell.setBool(false, "HDRSHLLanguageRestartForSetup"));
    battery_->_loadPreferences();
    // No _loadPreferences() follows this write, so the model has to pick the number up by itself
    // when the charger is connected.
    ASSERT_TRUE(prefs::UserDefaults("com.quillon.demo-settings").setObject(Value(int64_t(201)), "FProgramNumber"));
    // The screen must be lit for the switch-off to show up in the recorder.
    backlight_->onForReason(29);
    recorder_->seen.clear();
    update(onCharger(50));
    // One in total: the connection during the language restart was not counted, this one is.
    EXPECT_EQ(app_->connectedIndications, 1);
    EXPECT_EQ(recorder_->seen, std::vector<std::string>{"off 52"}) << "the docked store demo";
    recorder_->seen.clear();
    update(onBattery(50));
    // The demo setting still stands, but it only changes what connecting does; unplugging lights
    // the screen as usual.
    EXPECT_EQ(recorder_->seen, std::vector<std::string>{"on 27"});
}

TEST_F(BatteryStatusTest, AnUnsupportedAccessoryIsPostedAndLightsTheScreenOnlyOnceBooted) {
    // External power is false and the source cannot charge; only the last value, the adapter
    // information, tells this from onBattery(50).
    Source accessory{50, 100, false, false, false, false, false, 0xE00002C7};
    struct Case {
        bool booted;
        std::vector<std::string> backlight;
    } cases[] = {{false, {}}, {true, {"on 28"}}};
    for (const auto& c : cases) {
        HDRSHLWorkspace::setFinishedBoot(c.booted);
        // Turned off in each round, so that the booted case has a dark screen to light; the clear
        // below removes the entry this makes.
        backlight_->offForReason(20);
        recorder_->seen.clear();
        posted_.clear();
        update(accessory);
        EXPECT_TRUE(battery_->isConnectedToUnsupportedChargingAccessory());
        // Only the first post is checked: the accessory post has to come ahead of the general
        // status post.
        EXPECT_EQ(posted_.front(), kHDRSHLUnsupportedChargingAccessoryStatusChangedNotification);
        EXPECT_EQ(recorder_->seen, c.backlight) << "booted " << c.booted;
        posted_.clear();
        update(accessory);
        EXPECT_EQ(posted_, std::vector<std::string>{kHDRSHLBatteryStatusChangedNotification}) << "no change, no post";
        update(onBattery(50));
        EXPECT_FALSE(battery_->isConnectedToUnsupportedChargingAccessory());
        // posted_ was not cleared after the repeated update, so the three are its status post plus
        // two from the accessory going away.
        EXPECT_EQ(posted_.size(), 3u) << "going away is posted too";
    }
    // An accessory that reports being able to charge is not an unsupported one.
    update({50, 100, false, false, false, true, false, 0xE00002C7});
    EXPECT_FALSE(battery_->isConnectedToUnsupportedChargingAccessory());
}

TEST_F(BatteryStatusTest, TheCriticalLevelShutsDownOnlyOffTheCharger) {
    Source critical = onCharger(2);
    // The helpers leave the critical flag false, so it is set by hand; the low percentage alone is
    // not what this test relies on.
    critical.critical = true;
    update(critical);
    EXPECT_EQ(app_->criticalPowerDowns, 0);
    // The log line proves that the critical level was noticed and the power-down declined. The
    // zero count alone would also hold if the flag had been ignored.
    EXPECT_TRUE(logs().contains("NOT restarting immediately due to kIOPMPSAtCriticalLevelKey battery notification"));
    critical = onBattery(1);
    critical.critical = true;
    update(critical);
    EXPECT_EQ(app_->criticalPowerDowns, 1);
    EXPECT_TRUE(logs().contains("Shutting down immediately due to kIOPMPSAtCriticalLevelKey battery notification"));
}

TEST_F(BatteryStatusTest, UsageClocksFollowChargeAndPower) {
    // Below 90 %, plugged in from unplugged: a partial charge.
    HDRSHLWorkspace::setHavePartiallyCharged(false);
    // Establishes a known unplugged state, since a partial charge is recognised by the change from
    // unplugged to plugged in.
    update(onBattery(40));
    EXPECT_FALSE(HDRSHLWorkspace::haveChargedPartially());
    update(onCharger(40));
    EXPECT_TRUE(HDRSHLWorkspace::haveChargedPartially());
    // Charged to 90 % on the charger: the usage times start again.
    advance(100s);
    // 95 is past the 90 % limit while on the charger, which ends the partial charge and sets the
    // usage time back to 0.
    update(onCharger(95));
    EXPECT_FALSE(HDRSHLWorkspace::haveChargedPartially());
    EXPECT_EQ(HDRSHLWorkspace::getBatteryUsageTimeInSeconds(), 0);
    // Taken off full: reset and started, so usage counts from here.
    update(onBattery(95));
    advance(60s);
    EXPECT_GT(HDRSHLWorkspace::getBatteryUsageTimeInSeconds(), 0);
    // Still full and unplugged: the clocks keep running.
    update(onBattery(94));
    // No time has passed since the last look, so a reset during this update would read as 0 here.
    EXPECT_GT(HDRSHLWorkspace::getBatteryUsageTimeInSeconds(), 0);
}

TEST_F(BatteryStatusTest, UsageTimesAreSavedAtTheLowBatteryLevelOnlyOnBattery) {
    HDRSHLWorkspace::resetBatteryUsageTimes();
    update(onBattery(30));
    // Builds up usage time on battery, so there is something worth saving later.
    advance(120s);
    prefs::UserDefaults shell("com.quillon.Whirlex");
    ASSERT_TRUE(shell.setInteger(20, "LDLowBatteryLevel"));
    battery_->_loadPreferences();
    EXPECT_EQ(battery_->lowBatteryLevel(), 20);
    // Opens the usage domain afresh and synchronizes on each call, so it sees what has been
    // written and not an older copy. It tests only that the key exists, which stays true after the
    // first save; that is why the negative checks have to come before the positive one.
    auto saved = [] {
        prefs::UserDefaults usage("com.quillon.leapdeck.usage");
        usage.synchronize();
        return usage.objectForKey("LDBatteryUsageTime").has_value();
    };
    update(onCharger(20));
    EXPECT_FALSE(saved()) << "on the charger";
    // One above the level of 20: not low yet.
    update(onBattery(21));
    EXPECT_FALSE(saved());
    advance(60s);
    // Exactly at the level counts as low, and off the charger the usage times are written.
    update(onBattery(20));
    EXPECT_TRUE(saved());
}

TEST_F(BatteryStatusTest, ChangedPreferencesAreReadAgainWhenAnnouncedAndHideTheChargerFromTheNextUpdate) {
    update(onCharger(50));
    EXPECT_TRUE(battery_->isOnACForUI());
    prefs::UserDefaults shell("com.quillon.Whirlex");
    ASSERT_TRUE(shell.setBool(true, "LDHideACPower"));
    // Writing the preference changes nothing in the model until the change is announced.
    EXPECT_FALSE(battery_->hideACPower());
    notify::notify_post(kHDRSHLSystemPrefsChangedNotification);
    drain();
    EXPECT_TRUE(battery_->hideACPower());
    EXPECT_TRUE(battery_->isOnACForUI()) << "takes effect at the next update";
    update(onCharger(50));
    // Hiding affects what is shown, not what is known: external power is still reported, while the
    // UI flag and charging turn false.
    EXPECT_TRUE(battery_->isOnAC());
    EXPECT_FALSE(battery_->isOnACForUI());
    EXPECT_FALSE(battery_->isBatteryCharging());

    ASSERT_TRUE(shell.setBool(false, "LDHideACPower"));
    // The same name sent through the distributed center instead of notify_post(); the model has to
    // listen on both routes.
    ASSERT_TRUE(notify::DistributedCenter::defaultCenter().post(kHDRSHLSystemPrefsChangedNotification));
    drain();
    EXPECT_FALSE(battery_->hideACPower());
}

TEST_F(BatteryStatusTest, TheSimulatedChargerReachesTheModelThroughThePowerSource) {
    // From here the model gets its readings from the simulated power source itself, where the
    // other tests pass dictionaries to updateBatteryState().
    ASSERT_TRUE(battery_->startWatchingPowerSource());
    drain();
    EXPECT_FALSE(battery_->isOnAC());
    auto state = device::readSimulatedPowerSource();
    ASSERT_TRUE(state);
    // The state is read, changed and written back as a whole, so the level of 64 and the charger
    // arrive together in one reading.
    ASSERT_TRUE(device::writeSimulatedPowerSource(device::plugCharger(device::withBatteryLevel(*state, 64))));
    drain();
    EXPECT_TRUE(battery_->isOnAC());
    EXPECT_TRUE(battery_->isBatteryCharging());
    EXPECT_EQ(battery_->batteryCapacityAsPercentage(), 64);
    EXPECT_EQ(app_->connectedIndications, 1);
    EXPECT_TRUE(device::isBatteryMonitoringEnabled()) << "switched on at creation";
    EXPECT_EQ(device::batteryState(), device::kDeviceBatteryStateCharging);
}

}  // namespace
