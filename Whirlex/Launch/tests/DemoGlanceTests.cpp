// The stand-alone demo program in the launched shell: the glance switcher keeps to the demo's
// glances whichever comes first, the limit or the switcher.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/Launch/WLXStandAloneDemoModeManager.h"
#include "Whirlex/Launch/Whirlex.h"
#include "kestros/mach/Port.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXSConstants.h"

#if WHIRLEX_HAS_SHELL_LAYER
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
TEST_F(DemoGlanceTest, TheGlanceSwitcherShowsOnlyTheDemosGlances) {
    prefs::UserDefaults("com.quillon.demo-settings").setInteger(201, "FProgramNumber");
    writeDemoGlances();
    launch();
    ASSERT_TRUE(app_->mainController() && app_->mainController()->tileNavigationController());
    auto tile = app_->mainController()->tileNavigationController();
    EXPECT_EQ(tile->glanceViewController()->glanceBundleIdentifiers,
              std::vector<std::string>{"com.quillon.NowPlayingGlance"});
    // A later list from the glance settings is held to the demo's set too.
    tile->glanceViewController()->setGlanceBundleIdentifiers({"com.x.maps", "com.x.weather"});
    EXPECT_EQ(tile->glanceViewController()->glanceBundleIdentifiers, std::vector<std::string>{"com.x.weather"});
}

TEST_F(DemoGlanceTest, WithoutTheDemoProgramEveryGlanceStays) {
    writeDemoGlances();
    launch();
    ASSERT_TRUE(app_->mainController() && app_->mainController()->tileNavigationController());
    auto tile = app_->mainController()->tileNavigationController();
    tile->glanceViewController()->setGlanceBundleIdentifiers({"com.x.maps", "com.x.weather"});
    EXPECT_EQ(tile->glanceViewController()->glanceBundleIdentifiers,
              (std::vector<std::string>{"com.x.maps", "com.x.weather"}));
}
#endif

}  // namespace
}  // namespace whirlex
