// Images cached from an application's bundle go when the application is updated or removed, and
// the next use reads the new files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/Notifications/WLXNotificationIconGrabber.h"
#include "Whirlex/Testing/WLXImageCacheFlusher.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/postrel/Bulletin.h"
#include "kestros/root/Root.h"
#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Surface.h"

namespace whirlex {
namespace {

using namespace kestros;
namespace fs = std::filesystem;

class ImageCacheFlusherTest : public kestros::testing::DeviceTest {
protected:
    fs::path writeApp(const fs::path& dir, const std::string& id, const std::string& version) {
        fs::create_directories(dir);
        std::ofstream(dir / "Info.plist")
            << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" << id
            << "</string><key>CFBundleVersion</key><string>" << version << "</string></dict></plist>";
        EXPECT_TRUE(ui::writePNG(ui::Surface::make(4, 4, 0xff00ff00), dir / "icon.png"));
        return dir;
    }
};

TEST_F(ImageCacheFlusherTest, UpdatedAndRemovedApplicationsLoseTheirCachedImages) {
    auto system = writeApp(root::path("/Applications/Clock.app"), "com.x.clock", "1");
    auto user = writeApp(root::path("/var/containers/Bundle/Application/U1/Maps.app"), "com.x.maps", "1");
    auto& lib = scene::ApplicationLibrary::sharedInstance();
    ASSERT_EQ(lib.allInstalledApplications().size(), 2u);
    WLXImageCacheFlusher flusher;
    auto& cache = WLXBundleImageCache::shared();
    ASSERT_NE(cache.imageNamed("icon", system), nullptr);
    ASSERT_NE(cache.imageNamed("icon", user), nullptr);
    EXPECT_EQ(cache.imageNamed("missing", user), nullptr);

    writeApp(system, "com.x.clock", "2");
    lib.rescan();
    drain();
    EXPECT_EQ(cache.cachedCount(system), 0u);
    EXPECT_EQ(cache.cachedCount(user), 1u) << "an untouched application keeps its images";

    lib.uninstallApplication("com.x.maps", [](bool) {});
    drain();
    EXPECT_EQ(cache.cachedCount(user), 0u);
}

// An updated application whose own glance is active has that glance reloaded, its images dropped
// first; built-in or inactive glances of the same name are not reloaded.
TEST_F(ImageCacheFlusherTest, AnApplicationsActiveGlanceIsReloadedAfterItsImagesGo) {
    auto maps = writeApp(root::path("/var/containers/Bundle/Application/U1/Maps.app"), "com.x.maps", "1");
    auto clock = writeApp(root::path("/Applications/Clock.app"), "com.x.clock", "1");
    auto& lib = scene::ApplicationLibrary::sharedInstance();
    ASSERT_EQ(lib.allInstalledApplications().size(), 2u);
    auto glances = WLXGlanceManager::sharedInstance();
    drain();
    auto context = [](const char* name) {
        return kestros::plist::Value::dictionary({{WUISGlanceContextViewControllerGlanceNameKey, name}});
    };
    auto mapsOff = WLXGlance::create("com.x.maps.glance", "com.x.maps", "Maps", false, false, false, false, 2, 1, context("off"));
    auto mapsOn = WLXGlance::create("com.x.maps.glance", "com.x.maps", "Maps", true, false, false, false, 2, 1, context("on"));
    auto clockGlance = WLXGlance::create("com.x.clock", "com.x.clock", "Clock", true, false, false, true, 2, 1, std::nullopt);
    glances->setGlances({mapsOff, mapsOn, clockGlance});
    dispatch::Queue::main()->async([&] {
        for (auto& g : glances->glances()) g->setViewController(ui::makeViewController<WUISGlanceServiceViewController>());
    });
    drain();
    WLXImageCacheFlusher flusher;
    auto& cache = WLXBundleImageCache::shared();
    ASSERT_NE(cache.imageNamed("icon", maps), nullptr);
    ASSERT_NE(cache.imageNamed("icon", clock), nullptr);

    writeApp(maps, "com.x.maps", "2");
    writeApp(clock, "com.x.clock", "2");
    lib.rescan();
    drain();
    EXPECT_EQ(cache.cachedCount(maps), 0u);
    EXPECT_EQ(cache.cachedCount(clock), 0u);
    // Only the active app glance was reloaded: its controller went before the reload, and its
    // bundle (none here) gave no new one.
    EXPECT_EQ(mapsOn->viewController(), nullptr);
    EXPECT_NE(mapsOff->viewController(), nullptr);
    EXPECT_NE(clockGlance->viewController(), nullptr);
}

// A bulletin's section icon that names an image of an app's bundle is read once and kept with the
// app's images; after the app is updated the next bulletin shows the new file.
TEST_F(ImageCacheFlusherTest, ASectionIconNamedInAnAppsBundleIsCachedUntilTheAppIsUpdated) {
    auto chat = writeApp(root::path("/Applications/Chat.app"), "com.x.chat", "1");
    ASSERT_TRUE(ui::writePNG(ui::Surface::make(8, 8, 0xff2080f0), chat / "Badge@2x.png").ok());
    auto& lib = scene::ApplicationLibrary::sharedInstance();
    ASSERT_EQ(lib.allInstalledApplications().size(), 1u);
    WLXImageCacheFlusher flusher;
    auto icon = std::make_shared<postrel::PSTSectionIcon>();
    // Named with a trailing slash, as a publisher may write it: still the app's bundle.
    icon->variants.push_back({.format = 12, .imageName = "Badge", .bundlePath = "/Applications/Chat.app/", .isPrecomposed = true});
    auto centre = [&] {
        auto image = WLXNotificationIconGrabber::imageFromSectionIcon(icon, 39);
        if (!image) return 0u;
        return image->surface().at(image->surface().width / 2, image->surface().height / 2);
    };
    EXPECT_EQ(centre(), 0xff2080f0u);
    EXPECT_EQ(WLXBundleImageCache::shared().cachedCount(chat), 1u);

    ASSERT_TRUE(ui::writePNG(ui::Surface::make(8, 8, 0xff30c050), chat / "Badge@2x.png").ok());
    EXPECT_EQ(centre(), 0xff2080f0u) << "read once while the app stays as it is";
    writeApp(chat, "com.x.chat", "2");
    lib.rescan();
    drain();
    EXPECT_EQ(WLXBundleImageCache::shared().cachedCount(chat), 0u);
    EXPECT_EQ(centre(), 0xff30c050u);
}

}  // namespace
}  // namespace whirlex