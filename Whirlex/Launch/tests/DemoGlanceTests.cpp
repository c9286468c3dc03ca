// Demo programs in the launched shell: which program starts what, the demo movie's start, a demo
// application that fails, and the stand-alone demo's glance limit whichever comes first, the limit
// or the switcher.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/Launch/WLXStandAloneDemoModeManager.h"
#include "Whirlex/Launch/Whirlex.h"
#include "kestros/mach/Port.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/wlx/RetailDemoSupport.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSConstants.h"

#if WHIRLEX_HAS_SHELL_LAYER
#include "Whirlex/Glances/tests/GlanceTestSupport.h"
#include "Whirlex/UI/TileNavigation/WLXModalApps.h"
#include "kestros/scene/WorkspaceEventQueue.h"
#include "Whirlex/UI/TileNavigation/WLXUIMainViewController.h"
#include "Whirlex/UI/TileNavigation/WLXUITileNavigationController.h"
#endif

namespace whirlex {
namespace {

using namespace kestros;

class DemoGlanceTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        app_.reset();
        mach::resetForTests();
        DeviceTest::TearDown();
    }
    void writeDemoGlances() {
        std::filesystem::create_directories(root::path("/System/Library/Whirlex"));
        std::ofstream(root::path("/System/Library/Whirlex/Q63Glances.plist"))
            << "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>com.x.weather</string>"
               "<string>com.quillon.NowPlayingGlance</string></array></plist>";
    }
    void launch() {
        Whirlex::preScenardInitializationHook();
        Whirlex::postScenardInitializationHook();
        app_ = Whirlex::create();
        app_->applicationDidFinishLaunching();
        drain();
    }
    std::shared_ptr<Whirlex> app_;
};

#if WHIRLEX_HAS_SHELL_LAYER
// The bundles of the glances the tile's switcher shows.
std::vector<std::string> switcherGlances(const std::shared_ptr<WLXUITileNavigationController>& tile) {
    std::vector<std::string> ids;
    for (auto& g : tile->glanceViewController()->glances()) ids.push_back(g->bundleID());
    return ids;
}

TEST_F(DemoGlanceTest, TheGlanceSwitcherShowsOnlyTheDemosGlances) {
    prefs::UserDefaults("com.quillon.demo-settings").setInteger(201, "FProgramNumber");
    writeDemoGlances();
    auto factory = std::make_shared<whirlex::testing::TableGlanceFactory>();
    ASSERT_TRUE(whirlex::testing::writeGlanceSettings({"com.x.maps", "com.quillon.NowPlayingGlance"}, factory.get()));
    launch();
    ASSERT_TRUE(app_->mainController() && app_->mainController()->tileNavigationController());
    auto tile = app_->mainController()->tileNavigationController();
    whirlex::testing::loadGlancesWith(factory);
    drain();
    EXPECT_EQ(switcherGlances(tile), std::vector<std::string>{"com.quillon.NowPlayingGlance"});
    // A later list from the glance settings is held to the demo's set too.
    ASSERT_TRUE(whirlex::testing::writeGlanceSettings({"com.x.maps", "com.x.weather"}, factory.get()));
    wlx::GlanceSettingsStore::sharedInstance().loadSettings();
    drain();
    EXPECT_EQ(switcherGlances(tile), std::vector<std::string>{"com.x.weather"});
}

TEST_F(DemoGlanceTest, WithoutTheDemoProgramEveryGlanceStays) {
    writeDemoGlances();
    auto factory = std::make_shared<whirlex::testing::TableGlanceFactory>();
    ASSERT_TRUE(whirlex::testing::writeGlanceSettings({"com.x.maps", "com.x.weather"}, factory.get()));
    launch();
    ASSERT_TRUE(app_->mainController() && app_->mainController()->tileNavigationController());
    auto tile = app_->mainController()->tileNavigationController();
    whirlex::testing::loadGlancesWith(factory);
    drain();
    EXPECT_EQ(switcherGlances(tile), (std::vector<std::string>{"com.x.maps", "com.x.weather"}));
}
TEST_F(DemoGlanceTest, OnlyTheStandAloneProgramStartsItsDemoAndOnlyProgramFiveHearsTheMovie) {
    struct Case {
        int64_t program;
        int demoResets;   // the stand-alone demo resets the demo data when it starts
        bool movieHeard;  // the demo movie's start runs the demo application
    };
    for (auto c : {Case{201, 1, false}, Case{5, 0, true}, Case{2147483647, 0, false}, Case{7, 0, false}}) {
        SCOPED_TRACE(c.program);
        prefs::UserDefaults settings("com.quillon.demo-settings");
        settings.setInteger(c.program, "FProgramNumber");
        settings.setBool(true, "ShouldRunPeltoDemo");
        // Without a demo program a demo loop would hold the launch itself; here only the movie may.
        std::error_code ec;
        std::filesystem::remove(root::path("/var/mobile/Demo.mov"), ec);
        if (c.program == 5 || c.program == 201) {
            std::filesystem::create_directories(root::path("/var/mobile"));
            std::ofstream(root::path("/var/mobile/Demo.mov")) << "movie";
        }
        int resets = 0;
        ASSERT_TRUE(notify::DistributedCenter::defaultCenter().addObserver(
            retaildemo::kRetailDemoResetStoreDemoDataNotification, std::nullopt, nullptr,
            [&](const notify::DistributedNotification&) { ++resets; }));
        launch();
        EXPECT_EQ(resets, c.demoResets);
        notify::notify_post(kWLXStoreDemoStartPlayingMovieNotification);
        drain();
        auto manager = app_->setupManager();
        EXPECT_EQ(manager && manager->bundleID == kWLXDemoBundleIdentifier, c.movieHeard);
        app_.reset();
        mach::resetForTests();
        resetSingletonsForTests();
    }
}

TEST_F(DemoGlanceTest, TheDemoMovieRunsTheDemoOnlyWithALoopAndTheWish) {
    struct Case {
        bool loop, wish;
    };
    for (auto c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(::testing::Message() << c.loop << c.wish);
        prefs::UserDefaults settings("com.quillon.demo-settings");
        settings.setInteger(5, "FProgramNumber");
        settings.setBool(c.wish, "ShouldRunPeltoDemo");
        std::error_code ec;
        std::filesystem::remove(root::path("/var/mobile/Demo.mov"), ec);
        if (c.loop) {
            std::filesystem::create_directories(root::path("/var/mobile"));
            std::ofstream(root::path("/var/mobile/Demo.mov")) << "movie";
        }
        launch();
        notify::notify_post(kWLXStoreDemoStartPlayingMovieNotification);
        drain();
        EXPECT_EQ(app_->setupManager() != nullptr, c.loop && c.wish);
        EXPECT_TRUE(app_->launchCompleted()) << "program 5 never holds the normal shell back";
        app_.reset();
        mach::resetForTests();
        resetSingletonsForTests();
    }
}

TEST_F(DemoGlanceTest, ADemoApplicationThatFailsGivesWayToTheNormalShell) {
    prefs::UserDefaults settings("com.quillon.demo-settings");
    settings.setInteger(5, "FProgramNumber");
    settings.setBool(true, "ShouldRunPeltoDemo");
    std::filesystem::create_directories(root::path("/var/mobile"));
    std::ofstream(root::path("/var/mobile/Demo.mov")) << "movie";
    launch();
    notify::notify_post(kWLXStoreDemoStartPlayingMovieNotification);
    drain();
    auto demo = app_->setupManager();
    ASSERT_NE(demo, nullptr);
    ASSERT_EQ(demo->bundleID, kWLXDemoBundleIdentifier);
    demo->failedBlock();
    EXPECT_NE(WLXUILogoManager::sharedInstance()->logoWindow(), nullptr) << "the logo while it is tried again";
    advance(std::chrono::seconds(1));
    EXPECT_EQ(app_->setupManager(), nullptr) << "no setup needed: the normal shell, not the demo again";
    EXPECT_EQ(WLXUILogoManager::sharedInstance()->logoWindow(), nullptr);
    EXPECT_TRUE(app_->launchCompleted());
}
TEST_F(DemoGlanceTest, SecuredModeSetByTheDemoApplicationsProcessIsFollowed) {
    prefs::UserDefaults("com.quillon.demo-settings").setInteger(201, "FProgramNumber");
    launch();
    auto demo = WLXStandAloneDemoModeManager::sharedInstance();
    EXPECT_FALSE(demo->isStandaloneSecured());
    // The demo application writes the shell's preference file from its own process, then tells.
    auto file = root::path("/var/mobile/Library/Preferences/com.quillon.Whirlex.plist");
    auto current = plist::readFile(file);
    std::vector<plist::Entry> entries;
    if (current && current->isDictionary()) entries.assign(current->entries().begin(), current->entries().end());
    entries.emplace_back("StandaloneIsSecured", plist::Value(true));
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(plist::writeFile(file.string() + ".new", plist::Value::dictionary(std::move(entries)), plist::Format::Xml));
    std::filesystem::rename(file.string() + ".new", file);
    notify::notify_post(kWLXStandaloneModeChangedNotification);
    drain();
    EXPECT_TRUE(demo->isStandaloneSecured());
    EXPECT_TRUE(demo->isObservingBacklight());
}
TEST_F(DemoGlanceTest, TheDemoApplicationEndingOnProgramFiveTellsTheHostAndGoesBackToTheClock) {
    prefs::UserDefaults settings("com.quillon.demo-settings");
    settings.setInteger(5, "FProgramNumber");
    settings.setBool(true, "ShouldRunPeltoDemo");
    std::filesystem::create_directories(root::path("/var/mobile"));
    std::ofstream(root::path("/var/mobile/Demo.mov")) << "movie";
    std::vector<std::string> events;
    ASSERT_TRUE(notify::DistributedCenter::defaultCenter().addObserver(
        retaildemo::kRetailDemoShellEventNotification, std::nullopt, nullptr,
        [&](const notify::DistributedNotification& n) { events.push_back(n.userInfo.getString("event").value_or("?")); }));
    launch();
    notify::notify_post(kWLXStoreDemoStartPlayingMovieNotification);
    drain();
    auto demo = app_->setupManager();
    ASSERT_NE(demo, nullptr);
    demo->activatedBlock();
    events.clear();
    demo->exitedBlock();
    drain();
    EXPECT_NE(std::find(events.begin(), events.end(), "screenSaverWasDismissed"), events.end());
    auto names = scene::WorkspaceEventQueue::sharedInstance().executedEventNames();
    EXPECT_NE(std::find_if(names.begin(), names.end(),
                           [](const std::string& n) { return n.rfind("demoToClock - dismissal", 0) == 0; }),
              names.end());
    EXPECT_EQ(app_->setupManager(), nullptr) << "no setup needed: the demo run is over";
}
#endif

}  // namespace
}  // namespace whirlex
