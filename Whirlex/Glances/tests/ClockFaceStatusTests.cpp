// The clock face's status: the seven facts as the aggregator gathers them, the two lists of
// states the status area shows, and the workout fact.

#include <gtest/gtest.h>

#include <filesystem>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"
#include "Whirlex/Alerts/WLXDNDController.h"
#include "Whirlex/Glances/WLXClockFaceStatus.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/Lock/WLXDeviceLockManager.h"
#include "Whirlex/Notifications/WLXNotificationCenterModel.h"
#include "Whirlex/Notifications/WLXUnreadNotificationStore.h"
#include "kestros/device/RadiosPreferences.h"
#include "kestros/health/HealthStore.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/postrel/Bulletin.h"
#include "kestros/root/Root.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/StatusBarServer.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {
namespace {

using namespace kestros;
using Names = std::vector<std::string>;

// Follows the clock face's status from its sources to the screen. A test changes a source or posts
// its notice, drains the queues, and then reads the aggregator's record, the copies the recorder
// kept, or the states the view controller shows. ClockFaceStatusTest supplies the aggregator and
// the recorder, and ClockFaceStatusViewTest adds the pictures and a loaded view controller. The
// start and workout fixtures leave the aggregator uncreated, so that a test can arrange the
// sources first. Much of the work is queued, so a drain usually has to stand between a change and
// the check on it.
struct Recorder : WLXCLockFaceStatusObserver {
    void statusAggregatorDidUpdateStatus(WLXClockFaceStatusAggregator&, const WLXClockFaceStatus& s) override { seen.push_back(s); }
    std::vector<WLXClockFaceStatus> seen;
};

class ClockFaceStatusTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Sets all 64 bits of the mask, because several tests look for a line in the log. TearDown
        // puts the mask back to 0.
        wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        // The view tests built on this fixture count animated transitions, which need the screen
        // to be on.
        HDRSHLBacklight::sharedInstance()->setScreenOn(true);
        aggregator = WLXClockFaceStatusAggregator::sharedStatusAggregator();
        // The recorder is a member passed by plain address, so it has to be taken out again before
        // the fixture is destroyed.
        aggregator->addObserver(&recorder);
        drain();
    }
    // Removes the recorder while the aggregator is still held, then drops the fixture's reference
    // before the base class tears down.
    void TearDown() override {
        aggregator->removeObserver(&recorder);
        aggregator.reset();
        wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }
    // Writes through a temporary preferences object and drains, so the aggregator has dealt with
    // the change by the time this returns.
    void setAirplaneMode(bool on) {
        device::RadiosPreferences radios(nullptr, nullptr);
        radios.setAirplaneMode(on);
        drain();
    }
    // Sets both power facts before posting: the notice carries no values, so the aggregator has to
    // read the battery itself when it hears it.
    void battery(bool charging, bool onAC) {
        auto b = HDRSHLBatteryStatus::sharedInstance();
        b->setIsBatteryCharging(charging);
        b->setIsOnACForUI(onAC);
        notify::NotificationCenter::defaultCenter().post(kHDRSHLBatteryStatusChangedNotification);
        drain();
    }
    // Returns by value, so a record kept by a test does not move with later updates.
    WLXClockFaceStatus now() { return aggregator->currentStatus(); }
    std::shared_ptr<WLXClockFaceStatusAggregator> aggregator;
    Recorder recorder;
};

// Sets one flag at a time on a fresh record. Each flag has its own bit in the hash, so a lone flag
// hashes to exactly that bit: airplane mode alone gives 2, locked alone gives 8.
TEST_F(ClockFaceStatusTest, StatusRecordsCompareAndHashByTheirSevenFlags) {
    struct Case {
        void (WLXClockFaceStatus::*set)(bool);
        unsigned bit;
    } cases[] = {{&WLXClockFaceStatus::setDoNotDisturbEnabled, 1},  {&WLXClockFaceStatus::setAirplaneModeEnabled, 2},
                 {&WLXClockFaceStatus::setUnreadNotificationsAvailable, 4}, {&WLXClockFaceStatus::setLocked, 8},
                 {&WLXClockFaceStatus::setCharging, 16},             {&WLXClockFaceStatus::setDisconnected, 32},
                 {&WLXClockFaceStatus::setWorkoutActive, 64}};
    for (auto& c : cases) {
        WLXClockFaceStatus s;
        EXPECT_FALSE(s.hasStatus());
        (s.*c.set)(true);
        EXPECT_EQ(s.hash(), c.bit);
        EXPECT_TRUE(s.hasStatus());
        // Equality has to look at each flag. If one were left out of the comparison, the record
        // with just that flag set would equal an empty one and fail here.
        EXPECT_FALSE(s == WLXClockFaceStatus());
        WLXClockFaceStatus copy = s;
        EXPECT_TRUE(copy == s);
    }
    // Matches exact text, including the change from semicolons to a comma and the spaces round the
    // equals sign in the locked part, so tidying the format breaks this check. What comes before
    // and after the stretch is left open.
    EXPECT_NE(WLXClockFaceStatus().description().find("; DND=0; airplaneMode=0; unreadNotifications=0, locked = 0"),
              std::string::npos);
}

// Two sources act on the disconnected flag. In airplane mode status 1 leaves it off; after the
// mode is left it is on; status 1 then keeps it on, and status 2 clears it.
TEST_F(ClockFaceStatusTest, LeavingAirplaneModeShowsDisconnectedUntilTheCompanionConnects) {
    auto link = WLXConnectionStatusManager::sharedInstance();
    setAirplaneMode(true);
    EXPECT_TRUE(now().isAirplaneModeEnabled());
    // The status bar item is looked up by its number and has to come and go with the mode, hence
    // the opposite check once airplane mode is off.
    EXPECT_TRUE(ui::StatusBarServer::shared().isItemAdded(2)) << "the airplane item";
    link->setStatus(1);
    drain();
    EXPECT_FALSE(now().isDisconnected()) << "connection changes are ignored in airplane mode";

    setAirplaneMode(false);
    EXPECT_FALSE(now().isAirplaneModeEnabled());
    EXPECT_TRUE(now().isDisconnected());
    EXPECT_FALSE(ui::StatusBarServer::shared().isItemAdded(2));
    link->setStatus(1);
    drain();
    EXPECT_TRUE(now().isDisconnected());
    link->setStatus(2);
    drain();
    EXPECT_FALSE(now().isDisconnected());
    EXPECT_TRUE(logs().contains("ClockFace status changed:"));
    // Guards the call to back() below, which is undefined on an empty vector.
    ASSERT_FALSE(recorder.seen.empty());
    EXPECT_TRUE(recorder.seen.back() == now()) << "observers hear every update, on main";
}

// Enters demo mode with charging already on, so the next battery notice has to clear the flag
// although the battery still reports power.
TEST_F(ClockFaceStatusTest, ChargingFollowsPowerExceptInStoreDemoMode) {
    battery(true, true);
    EXPECT_TRUE(now().isCharging());
    battery(false, false);
    EXPECT_FALSE(now().isCharging());
    battery(true, true);
    // Charging has to be on here, or the false seen in demo mode would prove nothing.
    ASSERT_TRUE(now().isCharging());
    // The mode is set before the next notice, so the aggregator weighs the battery facts with demo
    // mode already on.
    WLXStoreDemoSupport::sharedInstance()->setIsRunningInDemoMode(true);
    battery(true, true);
    EXPECT_FALSE(now().isCharging()) << "demo mode turns it off";
    // Starts from a flag that is already off while power is still reported, the case in which a
    // plain reading of the battery would turn it back on.
    battery(true, true);
    EXPECT_FALSE(now().isCharging()) << "and never on";
}

// The three facts come in by different routes: lock from the notice's dictionary, do not disturb
// from its controller after a bare notice, and unread from a direct call to the observer method.
TEST_F(ClockFaceStatusTest, LockDoNotDisturbAndUnreadFollowTheirSources) {
    // The test does not touch the lock manager, so the isLocked entry in the notice is what has to
    // set the flag.
    notify::NotificationCenter::defaultCenter().post(kWLXDeviceLockStateDidChangeNotification, nullptr,
                                                     plist::Value::dictionary({{"isLocked", plist::Value(true)}}));
    drain();
    EXPECT_TRUE(now().isLocked());
    notify::NotificationCenter::defaultCenter().post(kWLXDeviceLockStateDidChangeNotification, nullptr,
                                                     plist::Value::dictionary({{"isLocked", plist::Value(false)}}));
    drain();
    EXPECT_FALSE(now().isLocked());

    // The notice below has no payload, so the controller must hold the new value before it is
    // posted.
    WLXDNDController::sharedInstance()->setDoNotDisturbActive(true);
    notify::NotificationCenter::defaultCenter().post("kWLXDNDChangedNotification");
    drain();
    EXPECT_TRUE(now().isDoNotDisturbEnabled());

    auto& model = *WLXNotificationCenterModel::sharedInstance();
    // No bulletin is put in the store, so the flag has to follow the argument of this call.
    aggregator->notificationCenterModelDidChangeUnreadNotificationStatus(model, true);
    drain();
    EXPECT_TRUE(now().areUnreadNotificationsAvailable());
}

// Sends the same true value twice for each fact. The first has to take effect; the second must add
// neither a record to the recorder nor a change line to the log.
TEST_F(ClockFaceStatusTest, RepeatingTheSameLockOrWorkoutValueTellsObserversNothing) {
    struct Case {
        const char* name;
        std::function<void()> notice;  // tells the aggregator the fact is true
        bool (WLXClockFaceStatus::*get)() const;
    };
    const Case cases[] = {
        {"lock",
         [] {
             notify::NotificationCenter::defaultCenter().post(kWLXDeviceLockStateDidChangeNotification, nullptr,
                                                              plist::Value::dictionary({{"isLocked", plist::Value(true)}}));
         },
         &WLXClockFaceStatus::isLocked},
        {"workout",
         [] {
             // The manager posts only on a change; a second notice with the same answer is what
             // any other poster of the name would send.
             health::setWorkoutActive(true);
             notify::NotificationCenter::defaultCenter().post(kWLXWorkoutManagerActiveWorkoutDidChangeNotification);
         },
         &WLXClockFaceStatus::isWorkoutActive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.notice();
        drain();
        ASSERT_TRUE((now().*c.get)());
        // Counted after the first notice has settled, so updates from before it do not matter.
        const size_t told = recorder.seen.size();
        // The first notice was a real change and logs one, so the log is emptied before the second
        // is checked for silence.
        logs().clear();
        c.notice();
        drain();
        EXPECT_EQ(recorder.seen.size(), told) << "the same value is no change";
        EXPECT_FALSE(logs().contains("ClockFace status changed:"));
    }
}

TEST_F(ClockFaceStatusTest, AConnectionNoticeIsCheckedAndAppliedInOneStep) {
    // Two notices back to back: the second must see what the first did, not the record before it.
    aggregator->connectionStatusDidChange(1, 0);
    // The record starts connected. Weighed against that old record, status 2 would look like no
    // change and be dropped, and the flag would end on because of the first notice alone.
    aggregator->connectionStatusDidChange(2, 0);
    drain();
    EXPECT_FALSE(now().isDisconnected()) << "connected last";
    aggregator->connectionStatusDidChange(2, 0);
    aggregator->connectionStatusDidChange(1, 0);
    drain();
    EXPECT_TRUE(now().isDisconnected()) << "disconnected last";
}

// The disconnection is not drained before airplane mode is turned on, so the mode has to clear a
// flag raised only just before it, whatever is still queued.
TEST_F(ClockFaceStatusTest, AirplaneModeTurnedOnRightAfterADisconnectionEndsWithoutIt) {
    aggregator->connectionStatusDidChange(1, 0);
    device::RadiosPreferences(nullptr, nullptr).setAirplaneMode(true);
    // The radio preferences call back on the main queue; the aggregator's work waits behind it.
    dispatch::mainqueue::drain();
    drain();
    EXPECT_TRUE(now().isAirplaneModeEnabled());
    EXPECT_FALSE(now().isDisconnected()) << "airplane mode clears it and ignores the connection";
}

// Queues two battery readings before either is applied. They have to be applied in the order of
// their notices, so that the last one decides.
TEST_F(ClockFaceStatusTest, PowerOnThenOffQuicklyEndsOffPower) {
    auto b = HDRSHLBatteryStatus::sharedInstance();
    auto notice = [&](bool onAC) {
        b->setIsBatteryCharging(onAC);
        b->setIsOnACForUI(onAC);
        notify::NotificationCenter::defaultCenter().post(kHDRSHLBatteryStatusChangedNotification);
        // Only the main queue: the aggregator reads the battery there and queues its work, which
        // waits behind the next notice.
        dispatch::mainqueue::drain();
    };
    notice(true);
    // The reading of on is still waiting here. If off were compared with the record from before
    // it, the two would be equal, off would be skipped and the flag would end on.
    notice(false);
    drain();
    EXPECT_FALSE(now().isCharging());
    // A single notice after the quick pair shows that a later change to on still gets through.
    notice(true);
    drain();
    EXPECT_TRUE(now().isCharging());
}

// The notice's name does not decide the value. The aggregator reads the battery on this notice
// too, so with power on it has to turn the flag on, and with power off it has to turn it off.
TEST_F(ClockFaceStatusTest, TheNotChargingNoticeAlsoUpdatesCharging) {
    auto b = HDRSHLBatteryStatus::sharedInstance();
    // True comes first, so that the second pass has a raised flag to clear.
    for (bool onAC : {true, false}) {
        SCOPED_TRACE(onAC);
        b->setIsBatteryCharging(onAC);
        b->setIsOnACForUI(onAC);
        notify::NotificationCenter::defaultCenter().post(kHDRSHLBatteryNotChargingStatusChangedNotification);
        drain();
        EXPECT_EQ(now().isCharging(), onAC);
    }
}

// Built on the plain device fixture because ClockFaceStatusTest creates the aggregator in SetUp
// and keeps a reference. These tests need to set the sources before it exists, or to be sure that
// the test itself does not own it.
class ClockFaceStartTest : public kestros::testing::DeviceTest {};

// The sources are set before the aggregator is created, so its flags have to come from asking them
// and not from hearing a notice.
TEST_F(ClockFaceStartTest, TheAggregatorStartsFromWhatItsSourcesSayAlready) {
    WLXDeviceLockManager::sharedInstance()->setPasscodeLocked(true);
    auto b = HDRSHLBatteryStatus::sharedInstance();
    b->setIsBatteryCharging(true);
    b->setIsOnACForUI(true);
    postrel::PSTBulletin unread;
    unread.bulletinID = "start-1";
    unread.sectionID = "com.example.mail";
    // Uses a real bulletin in the store, because at its start the aggregator has to learn the
    // unread state from the model.
    WLXNotificationCenterModel::sharedInstance()->unreadNotificationStore()->addUnreadBulletin(unread);
    drain();
    ASSERT_TRUE(WLXNotificationCenterModel::sharedInstance()->hasUnreadNotifications());
    device::RadiosPreferences(nullptr, nullptr).setAirplaneMode(true);
    drain();
    // Together with the next check this fixes the starting point: the set-up has not created the
    // aggregator, so the airplane item found at the end comes from its creation.
    ASSERT_FALSE(WLXClockFaceStatusAggregator::exists());
    ASSERT_FALSE(ui::StatusBarServer::shared().isItemAdded(2));
    // Set once the controller has heard its source, which would otherwise overwrite it.
    WLXDNDController::sharedInstance()->setDoNotDisturbActive(true);

    // There is no drain after creation, so the record has to be complete as soon as the shared
    // aggregator is returned.
    auto status = WLXClockFaceStatusAggregator::sharedStatusAggregator()->currentStatus();
    EXPECT_TRUE(status.isDoNotDisturbEnabled());
    EXPECT_TRUE(status.isLocked());
    EXPECT_TRUE(status.isCharging());
    EXPECT_TRUE(status.areUnreadNotificationsAvailable());
    EXPECT_TRUE(status.isAirplaneModeEnabled());
    EXPECT_FALSE(status.isDisconnected()) << "starts connected";
    EXPECT_TRUE(ui::StatusBarServer::shared().isItemAdded(2)) << "the airplane item at start-up";
}

TEST_F(ClockFaceStartTest, TheAggregatorGoesWhenItsLastOwnerLetsGo) {
    // Holding the model keeps it alive through the singleton reset, so that it can still call its
    // observers afterwards.
    auto model = WLXNotificationCenterModel::sharedInstance();
    // Keeps only a weak reference. A shared one would make the test an owner, and the expiry check
    // could not pass.
    std::weak_ptr<WLXClockFaceStatusAggregator> weak = WLXClockFaceStatusAggregator::sharedStatusAggregator();
    drain();
    kestros::resetSingletonsForTests();
    drain();
    EXPECT_TRUE(weak.expired()) << "the notification-list model must not keep it";
    // The model, still alive, tells its observers; the aggregator took itself out.
    model->unreadNotificationStoreDidChangeStatus(*model->unreadNotificationStore());
    drain();
}

// Uses the plain device fixture so that the post counter or the health setting is in place before
// the workout manager is first asked for.
class WorkoutTest : public kestros::testing::DeviceTest {};

// Follows a change from the health service through the manager's notice to the aggregator's
// record. One post belongs to each real change, so the counter goes from 0 to 1 at the start and
// to 2 at the stop.
TEST_F(WorkoutTest, TheWorkoutFactFollowsTheHealthServiceAndReachesTheFace) {
    int posts = 0;
    // Subscribes before the manager is created, so a post made during its creation would be
    // counted too.
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        kWLXWorkoutManagerActiveWorkoutDidChangeNotification, nullptr, [&](const notify::Notification&) { ++posts; });
    auto workouts = WLXWorkoutActiveManager::sharedInstance();
    EXPECT_TRUE(workouts->isRegistered());
    auto aggregator = WLXClockFaceStatusAggregator::sharedStatusAggregator();
    drain();
    EXPECT_FALSE(workouts->workoutActive());
    EXPECT_EQ(posts, 0) << "no change, no notice";
    // The health service starts a workout, as kestrosctl workout start does from another program.
    ASSERT_TRUE(health::setWorkoutActive(true));
    drain();
    EXPECT_TRUE(workouts->workoutActive());
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(aggregator->currentStatus().isWorkoutActive());
    ASSERT_TRUE(health::setWorkoutActive(false));
    drain();
    EXPECT_FALSE(workouts->workoutActive());
    EXPECT_EQ(posts, 2);
    EXPECT_FALSE(aggregator->currentStatus().isWorkoutActive());
    // The block refers to the local counter, so it has to be removed before that counter goes out
    // of scope.
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

// A workout is set active in the service, yet the manager has to stay unregistered and report
// none. Both settings are made before the manager exists, since it registers at creation.
TEST_F(WorkoutTest, WithoutHealthDataTheWorkoutStaysInactiveAndNothingIsWatched) {
    health::setHealthDataAvailableForTests(false);
    ASSERT_TRUE(health::setWorkoutActive(true));
    auto workouts = WLXWorkoutActiveManager::sharedInstance();
    drain();
    EXPECT_FALSE(workouts->isRegistered());
    EXPECT_FALSE(workouts->workoutActive());
}

// ---- the status area ----

// The shell's pictures in its folder of the installation, as the root install places them.
void installShellPictures() {
    const auto folder = root::path("/System/Library/Whirlex");
    std::filesystem::create_directories(folder);
    // Installs both sizes because one test switches between the variants. Without
    // overwrite_existing the copy would throw when a picture is already in the folder.
    for (const char* name : {"status-state-clockFace-workout-compact@2x.png", "status-state-clockFace-workout-regular@2x.png"})
        std::filesystem::copy_file(std::filesystem::path(WLX_GLANCES_RESOURCES_DIR) / name, folder / name,
                                   std::filesystem::copy_options::overwrite_existing);
}

class ClockFaceStatusViewTest : public ClockFaceStatusTest {
protected:
    void SetUp() override {
        ClockFaceStatusTest::SetUp();
        // The pictures have to be there before the controller is created; without them its lists
        // have no workout state.
        installShellPictures();
        // With this setting off, unread notifications would not show. TearDown sets it on again
        // because some tests turn it off.
        PKCStatusBarSettings::setCanDisplayNotificationsIndicator(true);
        // Counts the notices that the status bar is about to change. Tests compare with a count
        // taken just before a step, not with 0, because earlier steps may have posted some.
        willChange = notify::NotificationCenter::defaultCenter().addObserver(
            kPKCStatusBarWillChangeNotification, nullptr, [this](const notify::Notification&) { ++willChanges; });
        vc = WLXClockFaceStatusViewController::create();
        vc->view();
        drain();
    }
    void TearDown() override {
        // The block captures the fixture, so it is removed while the fixture stands. The
        // controller then goes before the base class lets go of the aggregator.
        notify::NotificationCenter::defaultCenter().removeObserver(willChange);
        vc.reset();
        PKCStatusBarSettings::setCanDisplayNotificationsIndicator(true);
        ClockFaceStatusTest::TearDown();
    }
    // Calls each listed setter with true and leaves the other flags false. A list holding only the
    // charging setter gives a record that hashes to 16.
    WLXClockFaceStatus status(std::initializer_list<void (WLXClockFaceStatus::*)(bool)> flags) {
        WLXClockFaceStatus s;
        for (auto f : flags) (s.*f)(true);
        return s;
    }
    std::shared_ptr<WLXClockFaceStatusViewController> vc;
    notify::ObserverToken willChange;
    int willChanges = 0;
};

TEST_F(ClockFaceStatusViewTest, TheLockedAndUnlockedListsShowTheirOwnStatesInOrder) {
    // Six flags are set and locked is left out, which selects the unlocked list of six states.
    // Setting locked selects a list of four, where charging moves from first to last and do not
    // disturb, airplane mode and disconnected drop out although their flags are still set.
    const auto all = status({&WLXClockFaceStatus::setDoNotDisturbEnabled, &WLXClockFaceStatus::setAirplaneModeEnabled,
                             &WLXClockFaceStatus::setUnreadNotificationsAvailable, &WLXClockFaceStatus::setCharging,
                             &WLXClockFaceStatus::setDisconnected, &WLXClockFaceStatus::setWorkoutActive});
    vc->setStatus(all);
    EXPECT_EQ(vc->currentStateNames(), (Names{"charging", "unreadNotifications", "_WLXClockFaceStatusWorkoutState",
                                              "doNotDisturb", "airplaneMode", "disconnected"}));
    EXPECT_EQ(vc->statusView()->shownStateNames(), vc->currentStateNames()) << "all active, all shown";
    auto locked = all;
    locked.setLocked(true);
    vc->setStatus(locked);
    EXPECT_EQ(vc->currentStateNames(),
              (Names{"unreadNotifications", "locked", "_WLXClockFaceStatusWorkoutState", "charging"}));
    EXPECT_EQ(vc->statusView()->shownStateNames(), vc->currentStateNames()) << "do not disturb and airplane only unlocked";
    EXPECT_TRUE(vc->isDisplayingStatus());
}

TEST_F(ClockFaceStatusViewTest, TheWorkoutStateDrawsItsVariantsPictureInTheBriskColour) {
    struct Case {
        ui::DeviceVariant variant;
        ui::Size size;  // the picture in points: the variant's status view
    };
    const Case cases[] = {{ui::DeviceVariant::Compact, {13, 12}}, {ui::DeviceVariant::Regular, {15, 14}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.variant));
        ui::Screen::main().setVariant(c.variant);
        // The fixture's controller was built before the variant changed, so each case makes its
        // own.
        auto face = WLXClockFaceStatusViewController::create();
        face->view();
        face->setStatus(status({&WLXClockFaceStatus::setWorkoutActive}));
        ASSERT_EQ(face->statusView()->shownStateNames(), Names{"_WLXClockFaceStatusWorkoutState"});
        ASSERT_EQ(face->statusView()->subviews().size(), 1u);
        // The cast gives null for any other kind of view, and the assertion below then ends the
        // test before the picture is used.
        auto picture = std::dynamic_pointer_cast<ui::ImageView>(face->statusView()->subviews()[0]);
        ASSERT_TRUE(picture && picture->image()) << "a picture, not a glyph";
        EXPECT_EQ(picture->image()->size().width, c.size.width);
        EXPECT_EQ(picture->image()->size().height, c.size.height);
        // Wholly covered pixels are the tint itself, the rest stays clear.
        int tinted = 0, clear = 0;
        // A partly covered pixel matches neither value and is left out of both counts. Only a
        // presence of each kind is asked for, so the check does not depend on the exact outline.
        for (uint32_t p : picture->image()->surface().pixels) {
            if (p == 0xFFBFFF00u) ++tinted;
            if (p == 0) ++clear;
        }
        EXPECT_GT(tinted, 0);
        EXPECT_GT(clear, 0);
    }
    // The main screen is shared, so its variant is put back for the tests that follow.
    ui::Screen::main().setVariant(ui::DeviceVariant::Regular);
}

// Uses the fixture without the view controller because the other one installs the very pictures
// that have to be absent here.
TEST_F(ClockFaceStatusTest, WithoutItsPictureThereIsNoWorkoutState) {
    auto face = WLXClockFaceStatusViewController::create();
    face->view();
    WLXClockFaceStatus workout;
    workout.setWorkoutActive(true);
    face->setStatus(workout);
    EXPECT_EQ(face->stateNamed("_WLXClockFaceStatusWorkoutState"), nullptr);
    EXPECT_EQ(face->currentStateNames(),
              (Names{"charging", "unreadNotifications", "doNotDisturb", "airplaneMode", "disconnected"}));
    EXPECT_TRUE(face->statusView()->shownStateNames().empty());
    EXPECT_TRUE(logs().contains("No workout status image status-state-clockFace-workout-regular in the shell's resources"));
}

TEST_F(ClockFaceStatusViewTest, OnlyAChangeAnimatesAndOnlyWhileTheScreenIsOn) {
    const auto charging = status({&WLXClockFaceStatus::setCharging});
    vc->setStatus(charging);
    // Both counts are taken after the first change, and the later checks compare with them, so
    // earlier transitions and notices do not matter.
    const int animated = vc->statusView()->animatedTransitions();
    const int posts = willChanges;
    EXPECT_GT(animated, 0);
    vc->setStatus(charging);
    EXPECT_EQ(vc->statusView()->animatedTransitions(), animated) << "the same status, the same list: nothing";
    EXPECT_EQ(willChanges, posts);

    auto lockedCharging = charging;
    // Charging is in both lists and stays active, so what changes here is the list and not the
    // state on show.
    lockedCharging.setLocked(true);
    vc->setStatus(lockedCharging);
    EXPECT_GT(vc->statusView()->animatedTransitions(), animated) << "a change of list always animates";

    // The effect is checked without a drain, so the controller has to reset its row within this
    // post.
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(wlx::WLXPIBacklightDidTurnOff);
    EXPECT_TRUE(vc->statusView()->shownStateNames().empty()) << "reset to no state when the screen goes off";
    const int dark = vc->statusView()->animatedTransitions();
    // This record also goes back from the locked list to the unlocked one. Even that change, which
    // animates with the screen on, must not animate now.
    vc->setStatus(charging);
    EXPECT_EQ(vc->statusView()->animatedTransitions(), dark) << "no animation in the dark";
    EXPECT_TRUE(vc->stateNamed("charging")->isActive()) << "but the states are up to date";
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(wlx::WLXPIBacklightDidTurnOn);
    EXPECT_GT(vc->statusView()->animatedTransitions(), dark);
    EXPECT_EQ(vc->statusView()->shownStateNames(), Names{"charging"});
}

// The state needs both the record's flag and the setting. The flag stays set throughout while the
// setting goes off, on and off again, and each change has to show without a drain.
TEST_F(ClockFaceStatusViewTest, TheNotificationsIndicatorSettingGatesUnreadNotifications) {
    PKCStatusBarSettings::setCanDisplayNotificationsIndicator(false);
    vc->setStatus(status({&WLXClockFaceStatus::setUnreadNotificationsAvailable}));
    EXPECT_FALSE(vc->stateNamed("unreadNotifications")->isActive());
    PKCStatusBarSettings::setCanDisplayNotificationsIndicator(true);
    EXPECT_TRUE(vc->stateNamed("unreadNotifications")->isActive()) << "at once when unread notifications exist";
    EXPECT_EQ(vc->statusView()->shownStateNames(), Names{"unreadNotifications"});
    PKCStatusBarSettings::setCanDisplayNotificationsIndicator(false);
    EXPECT_FALSE(vc->stateNamed("unreadNotifications")->isActive());
}

TEST_F(ClockFaceStatusViewTest, TheIndicatorSettingSyncedFromThePhoneReachesTheStatusArea) {
    vc->setStatus(status({&WLXClockFaceStatus::setUnreadNotificationsAvailable}));
    ASSERT_TRUE(vc->stateNamed("unreadNotifications")->isActive());
    // The paired synchronisation writes the kit's domain as any other program would.
    auto write = [&](std::optional<prefs::Value> v) {
        // An empty optional removes the key instead of storing a value, which the last step uses
        // to bring back the default.
        ASSERT_TRUE(prefs::setValue(kPKCNotificationsIndicatorEnabledKey, std::move(v), kPKCStatusBarSettingsDomain,
                                    prefs::kCurrentUser, prefs::kAnyHost)
                        .ok());
        drain();
    };
    write(prefs::Value(false));
    EXPECT_FALSE(PKCStatusBarSettings::canDisplayNotificationsIndicator());
    EXPECT_FALSE(vc->stateNamed("unreadNotifications")->isActive()) << "the written setting turns it off";
    const int before = willChanges;
    write(prefs::Value(false));
    EXPECT_EQ(willChanges, before) << "the same value again is no change";
    write(std::nullopt);
    EXPECT_TRUE(vc->stateNamed("unreadNotifications")->isActive()) << "a removed setting is the default: allowed";
}

// Does not call setStatus. The battery notice reaches the aggregator, and the controller has to
// take the new record from there.
TEST_F(ClockFaceStatusViewTest, TheAggregatorsUpdatesReachTheStatusArea) {
    battery(true, true);
    EXPECT_TRUE(vc->status().isCharging());
    EXPECT_EQ(vc->statusView()->shownStateNames(), Names{"charging"});
    vc->hideAnimated(false);
    EXPECT_EQ(vc->statusView()->alpha(), 0);
    vc->showAnimated(false);
    EXPECT_EQ(vc->statusView()->alpha(), 1);
    EXPECT_TRUE(logs().contains("WLXClockFaceStatusViewController showAnimated:NO"));
}

TEST_F(ClockFaceStatusViewTest, TheStatusAreaCoversTheScreenAndCentresItsRowBelowThePadding) {
    auto v = vc->view();
    const auto screen = ui::Screen::main().bounds();
    EXPECT_EQ(v->bounds().size.width, screen.size.width);
    EXPECT_EQ(v->bounds().size.height, screen.size.height);
    EXPECT_EQ(v->backgroundColor(), ui::Color::clear());
    EXPECT_FALSE(v->isUserInteractionEnabled());
    EXPECT_EQ(v->autoresizingMask(), uint32_t(ui::kFlexibleWidth | ui::kFlexibleHeight));
    auto row = vc->statusView()->frame();
    // The row has the regular variant's size of 15 by 14 points even with no state on show.
    EXPECT_EQ(row.size.width, 15);
    EXPECT_EQ(row.size.height, 14);
    EXPECT_EQ(row.origin.x + row.size.width / 2, screen.size.width / 2);
    // Half the height of 14 is 7, so a padding of 4.5 puts the centre at 11.5 and the top edge at
    // 4.5.
    EXPECT_EQ(row.origin.y + row.size.height / 2, 4.5 + 7) << "centre at the padding plus half the height";
    EXPECT_EQ(vc->statusView()->alpha(), 0) << "hidden until shown";
    // The row has to move at once. A padding of 10 takes the centre down to 17, while its
    // horizontal place stays the same.
    vc->setVerticalPadding(10);
    row = vc->statusView()->frame();
    EXPECT_EQ(row.origin.y + row.size.height / 2, 10 + 7);
    EXPECT_EQ(row.origin.x + row.size.width / 2, screen.size.width / 2);
}

TEST_F(ClockFaceStatusViewTest, TheChargingStateFollowsTheBatteryLevelAndItsPercentageSetting) {
    auto b = HDRSHLBatteryStatus::sharedInstance();
    b->setBatteryCapacity(0.25f);
    // The fixture's controller was made before the capacity was set, so a new one is needed to see
    // the level read at creation.
    auto face = WLXClockFaceStatusViewController::create();
    face->view();
    auto charging = face->stateNamed("charging");
    ASSERT_TRUE(charging);
    EXPECT_FLOAT_EQ(charging->chargedLevel(), 0.25) << "the level at creation";
    // The capacity is set before the notice, which carries no level, so the state has to read it
    // from the battery.
    b->setBatteryCapacity(0.8f);
    notify::NotificationCenter::defaultCenter().post(kHDRSHLBatteryStatusChangedNotification);
    drain();
    EXPECT_FLOAT_EQ(charging->chargedLevel(), 0.8) << "and on each battery change";
    EXPECT_FALSE(face->isChargingStatusShowingPercentage());
    face->setChargingStatusShowsPercentage(true);
    EXPECT_TRUE(face->isChargingStatusShowingPercentage());
    EXPECT_TRUE(charging->showsPercentage());
    face->setChargingStatusShowsPercentage(false);
    EXPECT_FALSE(face->isChargingStatusShowingPercentage());
}

TEST_F(ClockFaceStatusViewTest, HidingAndTheScreensTurnsAreLogged) {
    vc->hideAnimated(true);
    EXPECT_TRUE(logs().contains("WLXClockFaceStatusViewController hideAnimated:YES"));
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(wlx::WLXPIBacklightDidTurnOff);
    EXPECT_TRUE(logs().contains("WLXClockFaceStatusViewController prepareToAnimate"));
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(wlx::WLXPIBacklightDidTurnOn);
    // The line for prepareToAnimate does not contain this text, so the earlier notice cannot
    // satisfy the check by itself.
    EXPECT_TRUE(logs().contains("WLXClockFaceStatusViewController animate"));
}

// Keeps each status together with its date, so that a test can compare the whole sequence of calls
// and not just the last one.
struct LinkRecorder : wlx::WLXSConnectionStatusObserver {
    std::vector<std::pair<uint32_t, double>> seen;
    void connectionStatusDidChange(uint32_t status, double lastConnection) override { seen.emplace_back(status, lastConnection); }
};

TEST_F(ClockFaceStatusTest, TheConnectionStatusReachesLiveObserversAndNearbyIsPostedWithoutADate) {
    auto manager = WLXConnectionStatusManager::sharedInstance();
    int connected = 0;
    int token = -1;
    // The block runs on the main queue, so the counter is read only after the drain.
    notify::notify_register_dispatch(wlx::WLXSConnectionStatusConnectedNotification, &token, dispatch::Queue::main(),
                                     [&](int) { ++connected; });
    auto kept = std::make_shared<LinkRecorder>();
    auto dropped = std::make_shared<LinkRecorder>();
    manager->addObserver(kept);
    manager->addObserver(dropped);
    manager->setStatus(3, 700000000.0);
    // The test gives up this observer between two changes. The later ones still have to reach the
    // other observer.
    dropped.reset();
    manager->setStatus(2, 700000100.0);
    // The date is later but the status is the same, and only the status counts as a change, so no
    // entry is added.
    manager->setStatus(2, 700000200.0);
    manager->setStatus(1, 700000300.0);
    drain();
    // A new observer first hears the status worked out at start (no phone, the network up).
    EXPECT_EQ(kept->seen, (std::vector<std::pair<uint32_t, double>>{
                              {5, 0}, {3, 700000000.0}, {2, 0}, {1, 700000300.0}}))
        << "nearby carries no date; an unchanged status tells nobody";
    EXPECT_EQ(connected, 1) << "only the change to nearby is posted";
    // The test still holds this recorder, so its silence afterwards comes from the removal and not
    // from its having expired.
    manager->removeObserver(kept.get());
    manager->setStatus(5);
    drain();
    EXPECT_EQ(kept->seen.size(), 4u);
    // The block refers to a local counter, so the registration is cancelled before the test
    // returns.
    notify::notify_cancel(token);
}

}  // namespace
}  // namespace whirlex
