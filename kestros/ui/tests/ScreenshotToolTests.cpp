// kestrosctl screenshot as a second process against the service of this test process, on the
// socket transport. The test thread runs the main run loop (the service draws on the main
// queue) until the tool has finished. Only kestrosctl installed in the device root with the
// screenshot entitlement beside it is served; the same program run from elsewhere is not.

#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "DemoWindow.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/ScreenshotService.h"
#include "kestros/ui/Window.h"

#ifndef KESTROSCTL_PATH
#error "KESTROSCTL_PATH names the kestrosctl binary"
#endif

namespace kestros::ui {
namespace {

class ScreenshotToolTest : public kestros::testing::ThreadedDeviceTest {
protected:
    // Runs the tool (the program at `program`, bounded by a time-out) while the main loop serves
    // the main queue.
    std::pair<int, std::string> run(const std::string& args, const std::string& program = KESTROSCTL_PATH) {
        std::string command = "timeout 30 '" + program + "' --root '" + root().string() + "' " + args + " 2>&1";
        std::pair<int, std::string> result{-1, ""};
        std::atomic<bool> done{false};
        std::thread tool([&] {
            if (FILE* p = ::popen(command.c_str(), "r")) {
                char buf[4096];
                while (size_t n = std::fread(buf, 1, sizeof buf, p)) result.second.append(buf, n);
                int status = ::pclose(p);
                result.first = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            // Wakes the main loop so that it sees the end.
            dispatch::Queue::main()->async([&done] { done = true; });
        });
        auto loop = runloop::RunLoop::main();
        while (!done) loop->runInMode(runloop::kDefaultMode, runloop::kForever, true);
        tool.join();
        return result;
    }
};

TEST_F(ScreenshotToolTest, WritesTheScreenOfTheServingProgram) {
    auto [status, out] = run("screenshot --out '" + (root() / "none.png").string() + "'");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "kestrosctl: screenshot: no program serves com.quillon.kestros.ui.screenshot\n");
    EXPECT_FALSE(std::filesystem::exists(root() / "none.png"));

    // The demo window's home screen: a clock, a card with a title and a two-line detail, a hint.
    auto window = Window::create();
    auto home = makeViewController<demo::HomeController>();
    window->setRootViewController(NavigationController::create(home));
    window->makeKeyAndVisible();
    ASSERT_TRUE(ScreenshotService::start().ok());
    auto file = root() / "shot.png";

    // kestrosctl as the device holds it, with the entitlement beside it; a copy of it outside the
    // root and one put under its name in another folder of the root get the service's refusal and
    // no picture.
    auto installed = kestros::testing::installProgram(KESTROSCTL_PATH);
    ASSERT_TRUE(installed) << installed.error().description();
    auto table = root::path("/System/Library/Kestros/Entitlements");
    std::filesystem::create_directories(table);
    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, plist::Value::dictionary({{kScreenshotEntitlement, plist::Value(true)}})));
    const auto renamed = root::path("/var/mobile/Library/Renamed/kestrosctl");
    const auto outside = root().parent_path() / (root().filename().string() + "-copy") / "kestrosctl";
    for (const auto& copy : {renamed, outside}) {
        std::filesystem::create_directories(copy.parent_path());
        std::filesystem::copy_file(KESTROSCTL_PATH, copy, std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
    }
    for (const std::string& program : {outside.string(), renamed.string()}) {
        std::tie(status, out) = run("screenshot --out '" + file.string() + "'", program);
        EXPECT_EQ(status, 1) << program;
        EXPECT_EQ(out, "kestrosctl: screenshot: not entitled\n") << program;
        EXPECT_FALSE(std::filesystem::exists(file)) << program;
    }
    EXPECT_EQ(ScreenshotService::requestCount(), 0u);
    std::filesystem::remove_all(outside.parent_path());

    std::tie(status, out) = run("screenshot --out '" + file.string() + "'", installed->string());
    EXPECT_EQ(status, 0) << out;
    auto shot = readPNG(file);
    ASSERT_TRUE(shot.ok()) << shot.error().description();
    auto expected = renderScreen();
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(shot->pixels, expected->pixels);
    // The text is in the picture: it matches the golden image of the home screen.
    auto golden = compareWithGolden(*shot, std::filesystem::path(KESTROS_UI_GOLDEN_DIR) / "demo-home.png", 8,
                                    root().parent_path() / (root().filename().string() + "-demo-home.png"), 20);
    EXPECT_TRUE(golden.matched) << golden.message;
    ScreenshotService::stop();
}

}  // namespace
}  // namespace kestros::ui
