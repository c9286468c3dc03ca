// The running screen reader under the launcher, beside the system-wide accessibility server and
// fixture applications served by kestros-axapp, as another program sees it: when it registers it
// puts its cursor on the front application's first element and says it; a double tap performs
// that element's activate action (the application's action log shows it); a second application
// coming to the front is announced and its first element focused. What was spoken is read back
// through the inspection service (request 7002), as another program would.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXFixtureApplication.h"
#include "kestros/accessibility/AXPreferences.h"
#include "kestros/device/ScreenReader.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "SpokelTouch/Core/tests/SPTProcessTestSupport.h"

#ifndef SPOKELTOUCH_BINARY
#error "SPOKELTOUCH_BINARY names the screen reader's binary"
#endif
#ifndef KESTROSCTL_PATH
#error "KESTROSCTL_PATH names the kestrosctl binary"
#endif
#ifndef AXSERVER_PATH
#error "AXSERVER_PATH names the kestros-axserver binary"
#endif
#ifndef AXAPP_PATH
#error "AXAPP_PATH names the kestros-axapp binary"
#endif
#ifndef AX_FIXTURES_DIR
#error "AX_FIXTURES_DIR names the fixture folder"
#endif

namespace {

namespace ax = kestros::accessibility;
namespace fs = std::filesystem;
using kestros::plist::Value;
using kestros::testing::ChildProcess;
using kestros::testing::ProcessHarness;
using namespace std::chrono_literals;

constexpr const char* kLabel = "com.quillon.SpokelTouch";
constexpr const char* kDemoLabel = "com.quillon.accessibility.AXDemoApp";

class SPTApplicationProcessTest : public spttest::SPTLauncherTest {
protected:
    std::pair<int, std::string> ctl(const std::string& args) {
        return spttest::runKestrosctl(KESTROSCTL_PATH, root(), args);
    }
    // What the screen reader said lately (its inspection answer, as text).
    std::string spoken() { return ctl("ax inspect 7002").second; }
    // Polls the other processes (bounded): they answer in their own time.
    bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return condition();
    }
    static std::string readFile(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The screen reader, the accessibility server and the demo application, started.
    void startAll() {
        ASSERT_TRUE(kestros::testing::entitle(
            SPOKELTOUCH_BINARY,
            Value::dictionary({{ax::kAXEventTapEntitlement, Value(true)},
                               {ax::kAXAPIEntitlement, Value(true)},
                               {ax::kAXSenderIDEntitlement, Value(static_cast<int64_t>(ax::kAXScreenReaderSenderID))}})));
        // kestrosctl reads the spoken phrases as an accessibility client.
        ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, Value::dictionary({{ax::kAXAPIEntitlement, Value(true)}})));
        ax::AXPreferences::setAccessibilityEnabled(true);
        ax::AXPreferences::setScreenReaderUsageConfirmed(true);
        kestros::device::setScreenReaderEnabled(true);
        const fs::path folder = kestros::root::path("/System/Library/Accessibility/Fixtures");
        fs::create_directories(folder);
        for (const char* name : {"demo.json", "notes.json"})
            fs::copy_file(fs::path(AX_FIXTURES_DIR) / name, folder / name, fs::copy_options::overwrite_existing);

        auto server = ProcessHarness::jobFromTemplate("kestros/jobs/com.quillon.accessibility.AXServer.plist", AXSERVER_PATH);
        ASSERT_TRUE(server) << server.error().description();
        ASSERT_TRUE(harness.install(*server));
        auto demo = ProcessHarness::jobFromTemplate("kestros/jobs/com.quillon.accessibility.AXDemoApp.plist", AXAPP_PATH);
        ASSERT_TRUE(demo) << demo.error().description();
        ASSERT_TRUE(harness.install(*demo));
        auto job = ProcessHarness::jobFromTemplate("SpokelTouch/jobs/com.quillon.SpokelTouch.plist", SPOKELTOUCH_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        ASSERT_TRUE(harness.install(*job));
        ASSERT_TRUE(harness.start());
        ASSERT_TRUE(harness.waitForOutput(kDemoLabel, "kestros-axapp: serving com.kestros.axdemo"));
    }
};

TEST_F(SPTApplicationProcessTest, ADoubleTapActivatesAndASecondApplicationIsAnnouncedAndFocused) {
    startAll();
    if (HasFatalFailure()) return;

    // Registered with the system: the cursor is on the front application's first element.
    ASSERT_TRUE(waitFor([&] { return spoken().find("Demo") != std::string::npos; })) << spoken();

    // A double tap anywhere activates the current element, in the application's own process.
    auto [status, out] = ctl("ax touch down:78,100 up:78,100@0.05 down:78,100@0.15 up:78,100@0.2");
    ASSERT_EQ(status, 0) << out;
    const fs::path log = ax::AXFixtureApplication::actionLogPath("com.kestros.axdemo");
    EXPECT_TRUE(waitFor([&] { return readFile(log).find("action 2010 element 1") != std::string::npos; }))
        << readFile(log) << harness.output(kLabel);

    // A second application comes to the front: it is announced and its first element focused.
    auto notes = ChildProcess::spawn(AXAPP_PATH, {"--fixture", "/System/Library/Accessibility/Fixtures/notes.json", "--front"},
                                     {.environment = {{"KESTROS_ROOT", root().string()}}});
    ASSERT_TRUE(notes);
    ASSERT_TRUE(notes->lineContaining("serving com.kestros.axnotes"));
    EXPECT_TRUE(waitFor([&] { return spoken().find("Notes") != std::string::npos; })) << spoken();
    // The cursor is on that application's first element, in its own process (request 7001).
    const std::regex pid("\"AXElementPid\"\\s*:\\s*" + std::to_string(notes->pid()) + "\\b");
    const std::regex first("\"AXElementID\"\\s*:\\s*1\\b");
    EXPECT_TRUE(waitFor([&] {
        const std::string focused = ctl("ax inspect 7001").second;
        return std::regex_search(focused, pid) && std::regex_search(focused, first);
    })) << ctl("ax inspect 7001").second;
}

}  // namespace
