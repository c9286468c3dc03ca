// The app delegate: its archive folder, the button monitor by app state, and termination.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "PeltoDiagnostics/TestScreens/DAButtonViewController.h"
#include "PeltoDiagnostics/TestScreens/DADigitalCrownViewController.h"
#include "PeltoDiagnostics/TestScreens/DADisplayViewController.h"
#include "PeltoDiagnostics/TestScreens/DAForceTouchViewController.h"
#include "PeltoDiagnostics/TestScreens/DATouchAccuracyViewController.h"
#include "PeltoDiagnostics/TestScreens/DATouchResponseViewController.h"
#include "PeltoDiagnostics/TestScreens/DAUnexpectedTouchViewController.h"
#include "PeltoDiagnostics/App/PLGAppDelegate.h"
#include "PeltoDiagnostics/App/PLGViewController.h"
#include "PeltoDiagnostics/Session/DADeviceManager.h"
#include "PeltoDiagnostics/Support/DAAssetManager.h"
#include "PeltoDiagnostics/Support/DAFileUtilities.h"
#include "PeltoDiagnostics/Support/DALocalizedString.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/TestFramework/DATestViewOperation.h"
#include "kestros/device/HIDKeyboardEvents.h"
#include "kestros/scene/Application.h"
#include "kestros/scene/ProcessAssertion.h"
#include "kestros/telephony/CallSource.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Window.h"

namespace diagnostics {
namespace {

using kestros::plist::Value;
namespace fs = std::filesystem;

class AppDelegateTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        DASetAppBundlePathForTesting(fs::path(PELTODIAGNOSTICS_RESOURCES_DIR));
        screen_ = PLGViewController::create();
        screen_->setStringsDownloader([this] { ++downloads_; });
        screen_->setFreeSpaceReader([this] { return enoughSpace_; });
        screen_->setDeviceManager(&manager_);
        screen_->view();
        drain();
    }
    void TearDown() override {
        screen_.reset();
        DASetAppBundlePathForTesting(std::nullopt);
        DeviceTest::TearDown();
    }
    PLGViewControllerPtr screen_;
    DADeviceManager manager_;
    int downloads_ = 0;
    bool enoughSpace_ = true;
};

TEST_F(AppDelegateTest, TemporaryLogPathIsMadeAfreshPrivateAndLinksAreNotFollowed) {
    // Someone else's folder and a link planted inside the old one.
    const fs::path outside = root() / "elsewhere";
    fs::create_directories(outside);
    std::ofstream(outside / "keep").put('x');
    fs::create_directories(DADevicePath("/tmp/VQT2"));
    fs::create_directory_symlink(outside, DADevicePath("/tmp/VQT2/link"));
    std::ofstream(DADevicePath("/tmp/VQT2/old")).put('x');

    ASSERT_TRUE(PLGAppDelegate::createTemporaryLogPath());
    const fs::path made = DADevicePath("/tmp/VQT2");
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_TRUE(fs::is_empty(made));
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(outside / "keep"));
}

TEST_F(AppDelegateTest, ButtonMonitorRunsWhileTheAppIsActiveOnly) {
    auto app = std::make_shared<kestros::scene::Application>();
    auto delegate = std::make_shared<PLGAppDelegate>();
    auto monitor = DAHIDButtonEventMonitor::sharedInstance();
    int closes = 0;
    screen_->setCloseHandler([&] { ++closes; });
    namespace device = kestros::device;
    ASSERT_TRUE(monitor->isMonitoring());
    delegate->applicationDidEnterBackground(*app);
    EXPECT_FALSE(monitor->isMonitoring());
    // In the background the buttons reach the system.
    EXPECT_FALSE(device::injectButtonEvent(device::kHIDPageConsumer, device::kHIDUsageSideButton, false));
    delegate->applicationDidBecomeActive(*app);
    EXPECT_TRUE(monitor->isMonitoring());
    EXPECT_TRUE(device::injectButtonEvent(device::kHIDPageConsumer, device::kHIDUsageSideButton, false));
    drain();
    EXPECT_EQ(closes, 1);
}

TEST_F(AppDelegateTest, TerminatingRemovesTheStringsTableAndTheAssets) {
    const fs::path strings = DAApplicationSupportBundleFolder() / "Localization.bundle/Base.lproj/Localizable.strings";
    fs::create_directories(strings.parent_path());
    std::ofstream(strings) << "\"DONE\" = \"Fertig\";";
    const fs::path asset = DADevicePath(kDAAssetFolder) / "grid.png";
    ASSERT_TRUE(DAMakePrivateFolder(kDAAssetFolder));
    std::ofstream(asset).put('x');
    auto app = std::make_shared<kestros::scene::Application>();
    auto delegate = std::make_shared<PLGAppDelegate>();
    delegate->applicationWillTerminate(*app);
    drain();
    EXPECT_TRUE(delegate->devicesUnenrolled());
    EXPECT_FALSE(fs::exists(DAApplicationSupportBundleFolder()));
    EXPECT_FALSE(fs::exists(asset));
}

}  // namespace
}  // namespace diagnostics
