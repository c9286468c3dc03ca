// The store demo: settings read once, the events sent to the demo host, the clock face reported
// once when the wearer brought it up, and the demo movie's start running the demo application.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "Whirlex/Launch/WLXStandAloneDemoModeManager.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/Launch/Whirlex.h"
#include "kestros/mach/Port.h"
#include "Whirlex/Notifications/WLXNotificationServices.h"
#include "Whirlex/UITriggers/WLXUIUITriggerController.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/wlx/RetailDemoSupport.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSBacklight.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSConstants.h"

#if WHIRLEX_HAS_SHELL_LAYER
#include "Whirlex/Glances/tests/GlanceTestSupport.h"
#include "HandrosSystemShell/Workspace/HDRSHLShellServices.h"
#include "Whirlex/UI/Hexton/Models/WLXIconPositionsStore.h"
#include "Whirlex/UI/TileNavigation/WLXModalApps.h"
#include "Whirlex/UI/TileNavigation/WLXUIMainViewController.h"
#include "Whirlex/UI/TileNavigation/WLXUITileNavigationController.h"
#endif

namespace whirlex {
namespace {

using namespace kestros;

// Drives the store demo classes inside the test process and listens as the demo host would: an
// observer gathers the shell's events in events_, drain() runs queued work and advance() moves
// time on. The first tests call the shared objects directly, while the two that launch a whole
// shell keep it in app_. A derived fixture adds a count of demo data resets and backlight states
// fed by hand. Settings that the launch reads have to be written before the shell is created.
class StoreDemoTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The demo host hears the shell's events as another process would.
        ASSERT_TRUE(notify::DistributedCenter::defaultCenter().addObserver(
            retaildemo::kRetailDemoShellEventNotification, std::nullopt, nullptr,
            [this](const notify::DistributedNotification& n) {
                // A notification without an event name is recorded as "?", so it still upsets the
                // exact comparisons below instead of going unnoticed.
                auto e = n.userInfo.getString("event").value_or("?");
                // The argument is appended with no separator. The colon in
                // "whirlexShowingAlertWithID:alert-7" is therefore part of what was sent, not
                // something added here.
                if (auto a = n.userInfo.getString("argument")) e += *a;
                events_.push_back(e);
            }));
    }
    void TearDown() override {
        // This reference to the shell is dropped first, while the ports and the device of the base
        // fixture still exist.
        app_.reset();
        mach::resetForTests();
        DeviceTest::TearDown();
    }
    std::vector<std::string> events_;
    std::shared_ptr<Whirlex> app_;
};

TEST_F(StoreDemoTest, ProgramNumbersThatRunADemo) {
    struct Case {
        int64_t program;
        bool demo;
    };
    // The 6 between two demo programs rules out a plain range check from 5 to 7, and the largest
    // signed 32-bit value rules out "anything from 201 up".
    for (auto c : {Case{5, true}, Case{6, false}, Case{7, true}, Case{201, true}, Case{2147483647, false}}) {
        SCOPED_TRACE(c.program);
        prefs::UserDefaults("com.quillon.demo-settings").setInteger(c.program, "FProgramNumber");
        // The support object reads the program number once. Without this reset, the second pass
        // would still give the answer for program 5.
        resetSingletonsForTests();
        EXPECT_EQ(WLXStoreDemoSupport::sharedInstance()->isRunningInDemoMode(), c.demo);
    }
}

TEST_F(StoreDemoTest, IconLayoutResetGoesToTheCurrentPositionStoreOnly) {
    WLXStoreDemoSupport::sharedInstance()->resetIconLayout();  // no store: nothing
    // Counts the layouts that the store announces; the initial sync is of no interest here.
    struct Recorder : WLXIconPositionsStoreDelegate {
        int updates = 0;
        void storeUpdatedIconGraph(WLXIconPositionsStore&, std::shared_ptr<WLXHexAppGraph>) override { ++updates; }
        void storeInitialSyncComplete(WLXIconPositionsStore&, bool) override {}
    };
    auto store = std::make_shared<WLXIconPositionsStore>();
    auto recorder = std::make_shared<Recorder>();
    store->setDelegate(recorder);
    WLXStoreDemoSupport::sharedInstance()->setIconPositionsStore(store);
    WLXStoreDemoSupport::sharedInstance()->resetIconLayout();
    // The recorder was attached before the store was handed over, so a count of one also shows
    // that handing it over announces nothing by itself.
    EXPECT_EQ(recorder->updates, 1);
    EXPECT_TRUE(store->loadPositions());
    // The local pointer is the last owner, so the store ends here. The next reset finds no store
    // and the count stays at 1.
    store.reset();  // held weakly
    WLXStoreDemoSupport::sharedInstance()->resetIconLayout();
    EXPECT_EQ(recorder->updates, 1);
}

TEST_F(StoreDemoTest, TheClockIsReportedOnceWhenTheWearerBroughtItUp) {
    auto c = WLXStoreDemoConnection::sharedConnection();
    // Three direct clock reports and a push of the metering clock mode give two clock events in
    // all, not four. The push of the glance mode adds no event either.
    c->whirlexShowingClockInteractively();
    c->whirlexShowingClock();
    c->whirlexShowingClock();
    c->whirlexDidPushUIMode("Glance", "weather", 2);
    c->whirlexDidPushUIMode(wlx::WLXUIUsageMeteringClock, "", 1);
    c->whirlexShowingAlert("alert-7");
    c->whirlexLaunchingAppWithBundleID("com.x.maps");
    // The face library is reported by a local notification instead of a call on the connection,
    // which turns it into "enteringWatchFaceSwitcher".
    notify::NotificationCenter::defaultCenter().post(kWLXFaceLibraryPresentedNotification);
    drain();
    // The whole list is compared, so the order counts and any extra event fails the test.
    EXPECT_EQ(events_, (std::vector<std::string>{"whirlexShowingClock", "whirlexShowingClock",
                                                 "whirlexShowingAlertWithID:alert-7",
                                                 "whirlexLaunchingAppWithBundleID:com.x.maps",
                                                 "enteringWatchFaceSwitcher"}));
}

TEST_F(StoreDemoTest, AnAlertInFrontIsReportedOnlyInADemoProgram) {
    for (bool demo : {false, true}) {
        SCOPED_TRACE(demo);
        // The mode is set on the shared object directly, so no program number or singleton reset
        // is needed between the passes.
        WLXStoreDemoSupport::sharedInstance()->setIsRunningInDemoMode(demo);
        events_.clear();
        // The alert goes through the alert manager, not the demo connection. The identifier given
        // here comes back as the event's argument.
        WLXAlertManager::sharedInstance()->activateAlertItem(std::make_shared<WLXGenericAlertItem>(), "com.x.lowpower", false);
        drain();
        EXPECT_EQ(events_, demo ? std::vector<std::string>{"whirlexShowingAlertWithID:com.x.lowpower"}
                                : std::vector<std::string>{});
    }
}

TEST_F(StoreDemoTest, EveryReportSendsItsEventAndLogsOnlyWithTheGeneralLoggingBit) {
    struct Case {
        // Gets the connection to call. The entries that ignore it post a local notification, which
        // the connection has to pick up itself.
        std::function<void(WLXStoreDemoConnection&)> report;
        // Compared letter for letter with what the host receives, so the spelling must stay the
        // sender's.
        std::string event;
        // Kept apart from the event because the two can differ: "whirlexShowingClock" is logged as
        // "gadrelDisplayingWhirlexClock".
        std::string logText;
    };
    const std::vector<Case> cases = {
        {[](auto& c) { c.whirlexShowingGlance("g-4"); }, "whirlexShowingGlanceWithID:g-4",
         "WLXStoreDemoConnection will send message gadrelDisplayingGlanceWithGlanceID g-4"},
        {[](auto& c) { c.whirlexShowingAppLauncher(); }, "whirlexShowingAppLauncher",
         "WLXStoreDemoConnection will send message gadrelDisplayingWhirlexAppLauncher"},
        {[](auto& c) { c.whirlexShowingNotificationCenter(); }, "whirlexShowingNotificationCenter",
         "WLXStoreDemoConnection will send message gadrelDisplayingWhirlexNotificationCenter"},
        {[](auto&) { notify::NotificationCenter::defaultCenter().post(kWLXFaceLibraryDismissedNotification); },
         "leavingWachFaceSwitcher", "WLXStoreDemoConnection will send message leavingWachFaceSwitcher"},
        {[](auto&) { notify::NotificationCenter::defaultCenter().post(kWLXFaceEditingBeganNotification); },
         "enteringWatchFaceCustomization", "WLXStoreDemoConnection will send message enteringWatchFaceCustomization"},
        {[](auto&) { notify::NotificationCenter::defaultCenter().post(kWLXFaceEditingEndedNotification); },
         "leavingWatchFaceCustomization", "WLXStoreDemoConnection will send message leavingWatchFaceCustomization"},
        {[](auto& c) { c.whirlexShowingClock(); }, "whirlexShowingClock",
         "WLXStoreDemoConnection will send message gadrelDisplayingWhirlexClock"},
    };
    auto c = WLXStoreDemoConnection::sharedConnection();
    // The mask outlives a single case, so it is saved here and put back at the end. The checks in
    // the loop are EXPECTs, which do not return early, so the last line is reached.
    const uint64_t mask = wlx::WLXLoggingMask();
    for (bool logging : {false, true}) {
        for (auto& k : cases) {
            SCOPED_TRACE(k.event + (logging ? " logging" : " quiet"));
            // Zero switches every category off; the other pass sets the general bit alone, which
            // shows that this bit is enough.
            wlx::WLXLoggingSetMaskForTests(logging ? wlx::WLXLogCategory::kGeneral : 0);
            events_.clear();
            // Old lines would satisfy contains() for a later case, so the log is emptied before
            // each report.
            logs().clear();
            k.report(*c);
            drain();
            EXPECT_EQ(events_, std::vector<std::string>{k.event});
            // Comparing with the flag checks both directions: the line must be there with logging
            // and must be absent without it. The event is expected either way.
            EXPECT_EQ(logs().contains(k.logText), logging);
        }
    }
    wlx::WLXLoggingSetMaskForTests(mask);
}

#if WHIRLEX_HAS_SHELL_LAYER && WHIRLEX_HAS_POWER
// Takes one launched shell through four resets, with resets as the running count: 1 after launch,
// 2 when the battery state becomes 2, 3 after the display has stayed off for 15 s, and 4 through
// the power source's report.
TEST_F(StoreDemoTest, TheStandAloneDemoResetsOnTheChargerAndFifteenSecondsAfterTheDisplayWentOff) {
    prefs::UserDefaults("com.quillon.demo-settings").setInteger(201, "FProgramNumber");
    // Must be stored before the launch: the display's going off leads to a reset only while the
    // stand-alone mode is secured.
    prefs::UserDefaults(wlx::kWLXSPreferencesDomain).setBool(true, "StandaloneIsSecured");
    int resets = 0;
    // The demo daemon hears the reset of its data as another process would.
    ASSERT_TRUE(notify::DistributedCenter::defaultCenter().addObserver(
        retaildemo::kRetailDemoResetStoreDemoDataNotification, std::nullopt, nullptr,
        [&](const notify::DistributedNotification&) { ++resets; }));
    std::filesystem::create_directories(root::path("/System/Library/Whirlex"));
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the shell reads it. This list is the demo's set of glances.
    std::ofstream(root::path("/System/Library/Whirlex/Q63Glances.plist"))
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>com.x.weather</string>"
           "<string>com.quillon.NowPlayingGlance</string></array></plist>";
    // Gives each app a pair of numbers. The pair 0, 1 of com.x.weather is read back below as
    // Hex(0, 1).
    std::ofstream(root::path("/System/Library/Whirlex/DefaultIconPositions.plist"))
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>com.quillon.whirlex.clock</key>"
           "<array><integer>0</integer><integer>0</integer></array><key>com.x.weather</key>"
           "<array><integer>0</integer><integer>1</integer></array></dict></plist>";
    // The glance settings name a glance of the demo's set and one outside it.
    auto glanceFactory = std::make_shared<whirlex::testing::TableGlanceFactory>();
    // Only com.quillon.NowPlayingGlance is both in these settings and in the demo's set, so it is
    // the one glance expected in the switcher.
    ASSERT_TRUE(whirlex::testing::writeGlanceSettings({"com.x.maps", "com.quillon.NowPlayingGlance"}, glanceFactory.get()));
    // Both hooks run before the shell is created, and the launch is finished only after that. The
    // drain() then lets queued start-up work end before anything is checked.
    Whirlex::preScenardInitializationHook();
    Whirlex::postScenardInitializationHook();
    app_ = Whirlex::create();
    app_->applicationDidFinishLaunching();
    drain();
    auto demo = WLXStandAloneDemoModeManager::sharedInstance();
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(demo->isStandaloneSecured());
    EXPECT_TRUE(demo->containsGlanceWithBundleIdentifier("com.x.weather"));
    EXPECT_FALSE(demo->containsGlanceWithBundleIdentifier("com.x.maps"));
    // Identifiers are matched with regard to case.
    EXPECT_FALSE(demo->containsGlanceWithBundleIdentifier("COM.X.WEATHER"));
    // The icon field went back to its default layout; the launcher shows it without the app that
    // is not installed and keeps that app's default hex in its target arrangement.
    auto positions = WLXIconPositionsStore().loadPositions();
    ASSERT_TRUE(positions);
    EXPECT_FALSE(positions->nodeWithBundleIdentifier("com.x.weather"));
    auto target = WLXIconPositionsStore().loadTargetPositions();
    ASSERT_TRUE(target && target->nodeWithBundleIdentifier("com.x.weather"));
    EXPECT_EQ(target->nodeWithBundleIdentifier("com.x.weather")->hex(), WLX::Hex(0, 1));
    // The glance switcher shows only the demo's glances.
    ASSERT_TRUE(app_->mainController() && app_->mainController()->tileNavigationController());
    whirlex::testing::loadGlancesWith(glanceFactory);
    drain();
    std::vector<std::string> shown;
    for (auto& g : app_->mainController()->tileNavigationController()->glanceViewController()->glances())
        shown.push_back(g->bundleID());
    EXPECT_EQ(shown, std::vector<std::string>{"com.quillon.NowPlayingGlance"});

    notify::NotificationCenter::defaultCenter().post(kWLXBatteryStateDidChangeNotification, nullptr,
                                                     plist::Value::dictionary({{"state", plist::Value(int64_t(1))}}));
    drain();
    EXPECT_EQ(resets, 1) << "unplugged: nothing";
    notify::NotificationCenter::defaultCenter().post(kWLXBatteryStateDidChangeNotification, nullptr,
                                                     plist::Value::dictionary({{"state", plist::Value(int64_t(2))}}));
    drain();
    EXPECT_EQ(resets, 2);

    // The display goes off by itself; back on within 15 s cancels the reset, off for 15 s runs it.
    WLXShellBacklight::onForReason(29);
    advance(std::chrono::seconds(21));  // the 5 s start-up hold, then 15 s without input
    ASSERT_FALSE(WLXShellBacklight::isOn());
    advance(std::chrono::seconds(5));
    WLXShellBacklight::onForReason(29);
    // About 15 s have now passed since the display went off (1 + 5 + 9). A first timer that was
    // not cancelled by the relighting would have run out, yet the count stays at 2.
    advance(std::chrono::seconds(9));
    EXPECT_EQ(resets, 2);
    advance(std::chrono::seconds(2));  // off now (idle), the timer runs from here
    // One second more than the timer's 15, so the count goes from 2 to 3.
    advance(std::chrono::seconds(16));
    EXPECT_EQ(resets, 3);

    // The power source's report reaches the demo through the shell layer's battery status.
    HDRSHLShellServices::shared().updateBatteryState(plist::Value::dictionary(
        {{"ExternalConnected", true}, {"IsCharging", true}, {"CurrentCapacity", int64_t(50)}}));
    drain();
    EXPECT_EQ(resets, 4);
}
#endif

// The manager alone, with the client library's backlight driven by hand.
class StandAloneDemoTest : public StoreDemoTest {
protected:
    // The base SetUp() comes first and brings the event recorder; the second observer counts the
    // resets as the demo daemon would hear them.
    void SetUp() override {
        StoreDemoTest::SetUp();
        ASSERT_TRUE(notify::DistributedCenter::defaultCenter().addObserver(
            retaildemo::kRetailDemoResetStoreDemoDataNotification, std::nullopt, nullptr,
            [this](const notify::DistributedNotification&) { ++resets; }));
    }
    // The value is stored before the change is posted, so whoever reads it on the notification
    // finds the new one. The drain() lets the manager start or stop observing before the caller
    // checks.
    void secured(bool on) {
        prefs::UserDefaults(wlx::kWLXSPreferencesDomain).setBool(on, "StandaloneIsSecured");
        notify::notify_post(kWLXStandaloneModeChangedNotification);
        drain();
    }
    // Feeds a state in as if the backlight service had reported it. The manager handles changes on
    // the main queue, hence the drain().
    void display(int64_t state) {
        wlx::WLXSBacklight::sharedBacklight().serviceReportedState(state);
        drain();
    }
    // Counts from SetUp() on, so it includes the reset that startDemoMode() causes.
    int resets = 0;
};

TEST_F(StandAloneDemoTest, FollowsTheBacklightOnlyWhileSecuredAndStartsAfreshEachTime) {
    auto demo = WLXStandAloneDemoModeManager::sharedInstance();
    demo->startDemoMode();
    drain();
    ASSERT_EQ(resets, 1) << "demo mode starts with the demo data reset";
    EXPECT_FALSE(demo->isObservingBacklight());
    display(wlx::kWLXSBacklightStateOff);
    advance(std::chrono::seconds(16));
    EXPECT_EQ(resets, 1) << "not secured: the display going off resets nothing";
    // With no observer registered, the manager is not told of the change at all, rather than told
    // and ignoring it.
    EXPECT_EQ(wlx::WLXSBacklight::sharedBacklight().observerCount(), 0u);

    // The display is put back on before securing, so that the "off" below is a real change.
    display(wlx::kWLXSBacklightStateOn);
    secured(true);
    EXPECT_TRUE(demo->isObservingBacklight());
    EXPECT_EQ(wlx::WLXSBacklight::sharedBacklight().observerCount(), 1u);
    display(wlx::kWLXSBacklightStateOff);
    display(wlx::kWLXSBacklightStateOn);
    advance(std::chrono::seconds(16));
    EXPECT_EQ(resets, 1) << "back on within 15 s: no reset";
    display(wlx::kWLXSBacklightStateOff);
    // Ends the observing but leaves the running timer alone, so the reset still comes after 15 s
    // and the count becomes 2.
    secured(false);
    EXPECT_FALSE(demo->isObservingBacklight());
    EXPECT_EQ(wlx::WLXSBacklight::sharedBacklight().observerCount(), 0u);
    advance(std::chrono::seconds(16));  // the timer started while secured still runs out
    ASSERT_EQ(resets, 2);
    // Secured again with the display last seen off: the status starts unknown, so the next
    // "off" the demo hears still starts the timer.
    secured(true);
    EXPECT_EQ(demo->backLightStatus(), 0);
    // Calls the manager directly because the shared backlight's last reported state is already
    // "off".
    demo->backlightDidChange(wlx::WLXSBacklight::sharedBacklight(), 3, wlx::kWLXSBacklightStateOff);
    EXPECT_FALSE(demo->resetTimerPending()) << "handled on the main queue, not in place";
    drain();
    EXPECT_TRUE(demo->resetTimerPending());
    const int before = resets;
    // Exactly 15 s, not 16: the timer is due at the 15 s mark itself.
    advance(std::chrono::seconds(15));
    EXPECT_EQ(resets, before + 1);
}

// The first "off" comes at 0 s, the second at 10 s. At 15 s the count is 2, one of them from
// startDemoMode(); a restarted timer would still show 1. At 30 s it is still 2; a second timer
// begun at 10 s would have made it 3 at 25 s.
TEST_F(StandAloneDemoTest, ReportingTheSameStateTwiceStartsTheTimerOnce) {
    prefs::UserDefaults(wlx::kWLXSPreferencesDomain).setBool(true, "StandaloneIsSecured");
    auto demo = WLXStandAloneDemoModeManager::sharedInstance();
    demo->startDemoMode();
    drain();
    auto& b = wlx::WLXSBacklight::sharedBacklight();
    demo->backlightDidChange(b, 3, wlx::kWLXSBacklightStateOff);
    drain();
    advance(std::chrono::seconds(10));
    demo->backlightDidChange(b, 3, wlx::kWLXSBacklightStateOff);  // the same state again: the timer runs on
    drain();
    advance(std::chrono::seconds(5));
    EXPECT_EQ(resets, 2);
    advance(std::chrono::seconds(15));
    EXPECT_EQ(resets, 2);
}

#if WHIRLEX_HAS_SHELL_LAYER
// Every navigation the demo asks for, as the root handler sees it.
struct NavigationRecorder : WLXNavigationHandling {
    std::vector<std::string> seen;
    // Accepts every request, so none is turned away before it is recorded.
    bool canHandleNavigationRequest(const WLXNavigationRequestPtr&) override { return true; }
    scene::TransactionPtr transactionForHandlingNavigationRequest(const WLXNavigationRequestPtr& r) override {
        // Writes a request as location, then ":" and the bundle identifier if there is one. A
        // request that does not say whether it is interactive counts as interactive, so only an
        // explicit false adds the suffix.
        seen.push_back(r->navigationLocation().value_or("?") + (r->bundleIdentifier() ? ":" + *r->bundleIdentifier() : "") +
                       (r->userInfoBool("interactive").value_or(true) ? "" : " not interactive"));
        // The empty block lets the navigation complete without bringing anything up.
        return WLXNavigationHandlerTransaction::transactionWithBlock([] {});
    }
};

TEST_F(StandAloneDemoTest, TheDemoApplicationIsBroughtBackUnlessBothNoMovieAndSecured) {
    auto recorder = std::make_shared<NavigationRecorder>();
    WLXNavigationHandler::sharedInstance()->setRootHandler(recorder);
    // One return to the demo is two requests, and the order matters: the clock face first, then
    // the application.
    const std::vector<std::string> both = {"clockFace", "application:com.quillon.PeltoDemo not interactive"};
    struct Case {
        bool showNoMovie, secured;
        std::vector<std::string> expected;
    };
    // Covers all four combinations; either setting alone still brings the application back.
    for (auto c : {Case{false, false, both}, Case{true, false, both}, Case{false, true, both}, Case{true, true, {}}}) {
        SCOPED_TRACE(std::to_string(c.showNoMovie) + std::to_string(c.secured));
        prefs::UserDefaults d(wlx::kWLXSPreferencesDomain);
        d.setBool(c.showNoMovie, "ShowNoMovie");
        d.setBool(c.secured, "StandaloneIsSecured");
        recorder->seen.clear();
        // The shared manager is kept between the passes, so the changed settings must take effect
        // without a singleton reset.
        WLXStandAloneDemoModeManager::sharedInstance()->navigateToDemoApplication();
        drain();
        EXPECT_EQ(recorder->seen, c.expected);
    }
}

TEST_F(StandAloneDemoTest, TheDemoApplicationComesBackWhenItEndsAfterRunning) {
    auto recorder = std::make_shared<NavigationRecorder>();
    WLXNavigationHandler::sharedInstance()->setRootHandler(recorder);
    auto demo = WLXStandAloneDemoModeManager::sharedInstance();
    struct Case {
        std::vector<int64_t> states;
        size_t navigations;
    };
    // Two navigations are one return: clock face and application. The pair 8, 1 gives one and 2, 1
    // gives none, so state 2 does not count as having run. In 8, 0, 1 the 0 between does not lose
    // the earlier run, and in 3, 1, 1 the repeated 1 brings no second return.
    for (auto c : {Case{{8, 1}, 2}, Case{{2, 1}, 0}, Case{{8, 0, 1}, 2}, Case{{3, 1, 1}, 2}}) {
        demo->applicationStateChanged(1);  // from a known start
        recorder->seen.clear();
        for (auto st : c.states) demo->applicationStateChanged(st);
        drain();
        EXPECT_EQ(recorder->seen.size(), c.navigations) << c.states.front() << " then " << c.states.back();
    }
}
#endif

TEST_F(StandAloneDemoTest, CleaningUpTheNotificationListFiresTheDefaultStateTriggers) {
    std::filesystem::create_directories(root::path("/var/mobile/Library/Whirlex"));
    // Four entries: one complete, one without a name, one that is not a dictionary, and one with a
    // name but no dictionary of its own.
    std::ofstream(root::path(kWLXNotificationCenterQ7NotificationsPath))
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>"
           "<dict><key>name</key><string>com.example.demoBulletin</string>"
           "<key>dictionary</key><dict><key>title</key><string>Lunch at Ferro</string></dict></dict>"
           "<dict><key>dictionary</key><dict/></dict>"
           "<string>not an entry</string>"
           "<dict><key>name</key><string>com.example.demoBulletin</string></dict>"
           "</array></plist>";
    std::vector<std::string> fired;
    WLXUIUITriggerController::sharedInstance()->addUIProvider(
        std::make_shared<WLXBlockUIProvider>([&](const std::optional<plist::Value>& d, int64_t reason, auto done) {
            // Keeps the reason and the title, or "none" when the trigger came without data, so the
            // two usable entries can be told apart.
            fired.push_back(std::to_string(reason) + ":" + (d ? d->getString("title").value_or("") : std::string("none")));
            done(true, std::nullopt);
        }),
        "com.example.demoBulletin", std::nullopt);
    WLXStandAloneDemoModeManager::sharedInstance()->reloadData();
    drain();
    EXPECT_TRUE(fired.empty()) << "the emptied list settles first";
    advance(std::chrono::seconds(2));
    // The first entry gives "3:Lunch at Ferro" and the fourth "3:none". The two between have no
    // name to fire and are passed over without stopping the rest.
    EXPECT_EQ(fired, (std::vector<std::string>{"3:Lunch at Ferro", "3:none"}));

    bool completed = false;
    fired.clear();
    // With the file gone, the second round can only fire from the list already loaded, and it must
    // again give two triggers.
    std::filesystem::remove(root::path(kWLXNotificationCenterQ7NotificationsPath));
    WLXNotificationCenterServiceServer::sharedNotificationCenterServiceServer()->restoreToDefaultQ7StateWithCompletion(
        [&] { completed = true; });
    advance(std::chrono::seconds(2));
    EXPECT_EQ(fired.size(), 2u) << "the demo list is kept after its first load";
    EXPECT_TRUE(completed);
}

#if WHIRLEX_HAS_SHELL_LAYER
TEST_F(StoreDemoTest, TheDemoMovieStartsTheDemoApplicationOnStoreProgramFive) {
    // Both settings and the movie file are in place before the shell is created, as the launch is
    // what looks at the demo setup.
    prefs::UserDefaults("com.quillon.demo-settings").setInteger(5, "FProgramNumber");
    prefs::UserDefaults("com.quillon.demo-settings").setBool(true, "ShouldRunPeltoDemo");
    std::filesystem::create_directories(root::path("/var/mobile"));
    std::ofstream(root::path("/var/mobile/Demo.mov")) << "movie";
    Whirlex::preScenardInitializationHook();
    Whirlex::postScenardInitializationHook();
    app_ = Whirlex::create();
    app_->applicationDidFinishLaunching();
    drain();
    // Program 5: the normal shell comes up; the demo waits for the movie.
    EXPECT_TRUE(app_->launchCompleted());
    // No setup manager exists until the movie starts, so the one found further down must come from
    // the notification.
    EXPECT_EQ(app_->setupManager(), nullptr);
    // Searches the list instead of comparing all of it, so other events sent during the launch do
    // not matter.
    EXPECT_NE(std::find(events_.begin(), events_.end(), "whirlexShowingClock"), events_.end())
        << "the demo host hears the tile's clock face";
    notify::notify_post(kWLXStoreDemoStartPlayingMovieNotification);
    drain();
    // Must be an ASSERT, since the next line reads through the pointer.
    ASSERT_NE(app_->setupManager(), nullptr);
    EXPECT_EQ(app_->setupManager()->bundleID, kWLXDemoBundleIdentifier);
}
#endif

}  // namespace
}  // namespace whirlex
