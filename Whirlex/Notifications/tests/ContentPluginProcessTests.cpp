// The running shell takes the content plug-ins of bulletin alerts from its read-only system
// folder when it starts, as the plug-in itself sees it: its principal class is made.

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/mach/Port.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/wlx/WLXSMachClient.h"

namespace {

using namespace kestros;

class ContentPluginProcessTest : public whirlextest::ShellProcessTest {
protected:
    // The harness is dropped first, before this process clears its own cached ports and mach
    // state, and the base fixture's teardown comes last.
    void TearDown() override {
        harness_.reset();
        wlx::WLXSResetPortCacheForTests();
        mach::resetForTests();
        ShellProcessTest::TearDown();
    }
};

TEST_F(ContentPluginProcessTest, TheShellLoadsTheContentPluginsOfItsSystemFolderAtStartUp) {
    auto bundle = root::path("/System/Library/Whirlex/BulletinContents/Marker.bundle");
    std::filesystem::create_directories(bundle);
    std::filesystem::create_directories(root::path("/tmp"));
    // The copy's file name has to equal CFBundleExecutable in the property list below. The whole
    // bundle is laid down before startShell, because the plug-in is looked for at start-up.
    std::filesystem::copy_file(WHIRLEX_MARKER_PLUGIN, bundle / "Marker");
    ASSERT_TRUE(plist::writeFile(bundle / "Info.plist",
                                 plist::Value::dictionary({{"CFBundleIdentifier", plist::Value("com.example.content.marker")},
                                                           {"CFBundleExecutable", plist::Value("Marker")},
                                                           {"NSPrincipalClass", plist::Value("WLXTestMarkerPlugin")},
                                                           {"WUISBulletinSectionID", plist::Value("com.example.chat")}}),
                                 plist::Format::Xml));
    // The shell is another process, so the test watches for this file as the sign that the
    // plug-in's class was made. Its folder is created above, ahead of the start.
    const auto marker = root::path("/tmp/plugin-loaded");
    startShell();
    // Polls every 20 ms for up to 20 seconds. On a timeout the loop just ends, and the check after
    // it fails with the shell's output attached.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(std::filesystem::exists(marker)) << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
