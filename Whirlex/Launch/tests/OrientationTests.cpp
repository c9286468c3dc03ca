// Which application receives the device's orientation events: the top application when it is
// entitled and asks, else the shell when it wants them; the display server is told only changes.
// And the screen-type keys and paths of launch images and snapshots.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "Whirlex/Launch/HDRSHLSystem.h"
#include "kestros/device/HIDServices.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/ui/Display.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

#if WHIRLEX_HAS_SHELL_LAYER
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceLog.h"
#endif

namespace whirlex {
namespace {

using namespace kestros;
using plist::Value;

class OrientationTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        HDRSHLSystem::setTopDisplayQuery([this] { return top_; });
        HDRSHLSystem::setSystemAppOrientationAnswersForTests(std::pair<std::string, bool>{"com.quillon.Whirlex", false});
    }
    void shellWants(bool wants) {
        HDRSHLSystem::setSystemAppOrientationAnswersForTests(std::pair<std::string, bool>{"com.quillon.Whirlex", wants});
    }
    std::optional<HDRSHLSystem::TopDisplay> top_;
};

TEST_F(OrientationTest, TheShellOnTopIsToldOnceForTheSameValues) {
    HDRSHLSystem::updateOrientationDetectionSettings();
    HDRSHLSystem::updateOrientationDetectionSettings();
    EXPECT_EQ(HDRSHLSystem::orientationClient(), "com.quillon.Whirlex");
    EXPECT_FALSE(HDRSHLSystem::orientationClientWantsEvents());
    EXPECT_EQ(HDRSHLSystem::orientationClientUpdates(), 1);
    EXPECT_EQ(device::HIDServicesOrientationClientChanges(), 1u) << "the display server is told once";
    EXPECT_EQ(device::HIDServicesOrientationClient().bundleIdentifier, "com.quillon.Whirlex");
}

#if WHIRLEX_HAS_SHELL_LAYER
TEST_F(OrientationTest, OnlyAnEntitledTopApplicationBecomesTheClient) {
    struct Case {
        const char* app;
        Value entitlements;
        bool shellWants;
        std::optional<std::string> client;
    };
    const Case cases[] = {
        {"com.x.entitled", Value::dictionary({{"com.quillon.whirlex.allowsOrientationEvents", true}}), false,
         "com.x.entitled"},
        {"com.x.stringgrant", Value::dictionary({{"com.quillon.whirlex.allowsOrientationEvents", "true"}}), false,
         std::nullopt},
        {"com.x.unentitled", Value::dictionary({}), true, "com.quillon.Whirlex"},
    };
    int32_t pid = 4000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        ++pid;
        HDRSHLWorkspace::setEntitlementsForPIDForTests(pid, c.entitlements);
        top_ = HDRSHLSystem::TopDisplay{c.app, pid, true};
        shellWants(c.shellWants);
        HDRSHLSystem::updateOrientationDetectionSettings();
        EXPECT_EQ(HDRSHLSystem::orientationClient(), c.client);
        auto told = device::HIDServicesOrientationClient();
        EXPECT_EQ(told.bundleIdentifier, c.client) << "the display server's HID services hear the client";
        EXPECT_EQ(told.wantsOrientationEvents, c.client.has_value());
    }
}

// The top application's entitlement is that of the installed program its process runs, found by
// the pid and the start time the shell took when it launched it (no test entitlements here): a pid
// without it, or with another process's, names nobody.
TEST_F(OrientationTest, TheTopApplicationsEntitlementComesFromItsProcessByItsStartTime) {
    namespace fs = std::filesystem;
    const fs::path tables = root::path("/System/Library/Kestros/Entitlements");
    fs::create_directories(tables);
    ASSERT_TRUE(plist::writeFile(tables / "demo-orienter.plist",
                                 Value::dictionary({{"com.quillon.whirlex.allowsOrientationEvents", true}}),
                                 plist::Format::Xml));
    const auto placed = kestros::testing::startPlacedCopy("/bin/sleep", "demo-orienter", {"60"});
    ASSERT_GT(placed.pid, 0);
    const pid_t pid = placed.pid;
    const uint64_t started = placed.startTime;
    ASSERT_NE(started, 0u);
    struct Case {
        const char* why;
        uint64_t startTime;
        std::optional<std::string> client;
    };
    for (const Case& c : {Case{"the pid alone", 0, std::nullopt}, Case{"another process's start", started + 1, std::nullopt},
                          Case{"its own start", started, "com.x.installed"}}) {
        SCOPED_TRACE(c.why);
        top_ = HDRSHLSystem::TopDisplay{"com.x.installed", pid, true, c.startTime};
        HDRSHLSystem::updateOrientationDetectionSettings();
        EXPECT_EQ(HDRSHLSystem::orientationClient(), c.client);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST_F(OrientationTest, TheClientsExitClearsItSoTheSameValuesApplyAgain) {
    HDRSHLWorkspace::setEntitlementsForPIDForTests(
        4100, Value::dictionary({{"com.quillon.whirlex.allowsOrientationEvents", true}}));
    top_ = HDRSHLSystem::TopDisplay{"com.x.app", 4100, true};
    HDRSHLSystem::updateOrientationDetectionSettings();
    ASSERT_EQ(HDRSHLSystem::orientationClient(), "com.x.app");
    notify::NotificationCenter::defaultCenter().post(
        "kHDRSHLWorkspaceApplicationExitedNotification", nullptr,
        Value::dictionary({{"kHDRSHLWorkspaceApplicationToKey", Value("com.x.app")}}));
    drain();
    EXPECT_EQ(HDRSHLSystem::orientationClient(), std::nullopt);
    HDRSHLSystem::updateOrientationDetectionSettings();
    EXPECT_EQ(HDRSHLSystem::orientationClient(), "com.x.app");
    EXPECT_EQ(HDRSHLSystem::orientationClientUpdates(), 2);
}

TEST_F(OrientationTest, TheClientChangeIsLoggedOnlyByAVerboseSceneServerWorkspaceLog) {
    auto lines = [] {
        std::string all;
        for (auto& l : HDRSHLSceneServerWorkspaceLogRecentLines()) all += l + "\n";
        return all;
    };
    HDRSHLSceneServerWorkspaceLogSetLevel(2);
    shellWants(true);
    HDRSHLSystem::updateOrientationDetectionSettings();
    ASSERT_EQ(HDRSHLSystem::orientationClient(), "com.quillon.Whirlex");
    EXPECT_EQ(lines().find("orientation"), std::string::npos);
    EXPECT_FALSE(logs().contains("orientation entitlement"));
    HDRSHLSceneServerWorkspaceLogSetLevel(3);
    shellWants(false);
    top_ = HDRSHLSystem::TopDisplay{"com.x.plain", 4200, true};
    HDRSHLSystem::updateOrientationDetectionSettings();
    EXPECT_EQ(HDRSHLSystem::orientationClient(), std::nullopt);
    EXPECT_NE(lines().find("orientation entitlement missing; resetting the orientation client"), std::string::npos)
        << lines();
    HDRSHLSceneServerWorkspaceLogSetLevel(3);
}
#endif

TEST(HDRSHLScreenTypesTest, OnlySpecialTypesGetTheirOwnKeysAndPaths) {
    struct Case {
        int64_t type;
        const char* modifier;
        const char* path;
    };
    for (auto c : {Case{1, "", "main"}, Case{2, "-external", "external"}, Case{3, "", "main"}, Case{4, "-screen4", "screen4"},
                   Case{0, "", "main"}}) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(HDRSHLScreenTypes::launchImageInfoPlistKeyModifier(c.type), c.modifier);
        EXPECT_EQ(HDRSHLScreenTypes::snapshotImagePathComponent(c.type), c.path);
    }
    EXPECT_EQ(HDRSHLScreenTypes::screenTypes(), (std::vector<int64_t>{1, 2}));
}

TEST_F(OrientationTest, OnlyTheShellsProcessesMayLinkTheLayerAndNoDelegateGivesPowerLogClientOne) {
    struct Case {
        const char* process;
        bool allowed;
    };
    for (auto c : {Case{"Whirlex", true}, Case{"Whirlexo", true}, Case{"systemprefs", true}, Case{"whirlex", false},
                   Case{"Stridelo", false}}) {
        SCOPED_TRACE(c.process);
        logs().clear();
        EXPECT_EQ(HDRSHLSystem::processMayLinkShellLayer(c.process), c.allowed);
        EXPECT_EQ(logs().contains(std::string(c.process) + " links against the shell layer; this is an error"), !c.allowed);
    }
    EXPECT_EQ(HDRSHLSystem::voltrecClientID(), 1);
}

TEST_F(OrientationTest, ScreensAnswerByTheirOwnDisplay) {
    auto& main = ui::Screen::main();
    EXPECT_TRUE(HDRSHLScreenTypes::isMainScreen(main));
    EXPECT_FALSE(HDRSHLScreenTypes::isCarScreen(main));
    EXPECT_FALSE(HDRSHLScreenTypes::isCloned(main));
    EXPECT_EQ(HDRSHLScreenTypes::launchImageInfoPlistKeyModifier(main), "");
    EXPECT_EQ(HDRSHLScreenTypes::snapshotImagePathComponent(main), "main");
    // The first display with the screen's identifier answers.
    ui::setDisplaysForTests({ui::Display{7, 1, false}, ui::Display{1, 2, true}, ui::Display{1, 1, false}});
    EXPECT_TRUE(HDRSHLScreenTypes::isCloned(main));
    EXPECT_EQ(HDRSHLScreenTypes::launchImageInfoPlistKeyModifier(main), "-external");
    EXPECT_EQ(HDRSHLScreenTypes::snapshotImagePathComponent(main), "external");
    ui::setDisplaysForTests({});
    EXPECT_EQ(HDRSHLScreenTypes::display(main), std::nullopt);
    EXPECT_FALSE(HDRSHLScreenTypes::isCloned(main));
}

}  // namespace
}  // namespace whirlex
