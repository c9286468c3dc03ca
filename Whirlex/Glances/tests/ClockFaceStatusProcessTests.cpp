// The running shell's clock face with its status row, as the screenshot service shows it to
// another program (kestrosctl): airplane mode set before the start shows its indicator; another program
// leaving airplane mode swaps it for the no-connection indicator; a workout that another program
// starts shows its indicator until it ends.

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/device/RadiosPreferences.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/ui/Surface.h"
#include "kestros/testing/ProcessHarness.h"

namespace {

using namespace kestros;
namespace fs = std::filesystem;

class ClockFaceStatusProcessTest : public whirlextest::ShellProcessTest {
protected:
    void SetUp() override {
        ShellProcessTest::SetUp();
        // kestrosctl may take the shell's picture.
        const auto entitlements = root::path("/System/Library/Kestros/Entitlements");
        fs::create_directories(entitlements);
        ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, plist::Value::dictionary({{"com.quillon.kestros.ui.screenshot", plist::Value(true)}})));
    }
    // The running shell's screen through kestrosctl; kept as name.png when WLX_NAVIGATION_PNG_DIR
    // names a folder.
    ui::Surface screen(const std::string& name) {
        const auto file = root::path("/tmp/" + name + ".png");
        fs::create_directories(file.parent_path());
        if (kestrosctl("screenshot --out '" + file.string() + "'").first != 0) return {};
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (const char* dir = std::getenv("WLX_NAVIGATION_PNG_DIR")) {
            fs::create_directories(dir);
            fs::copy_file(file, fs::path(dir) / (name + ".png"), fs::copy_options::overwrite_existing);
        }
        auto s = ui::decodePNG(png);
        return s ? *s : ui::Surface();
    }
    // Whether the status row (the top of the screen) holds a pixel of the colour (0xRRGGBB, within
    // a few steps).
    static bool rowHas(const ui::Surface& s, uint32_t rgb) {
        auto near = [](uint32_t a, uint32_t b) {
            for (int c = 0; c < 24; c += 8)
                if (std::abs(int((a >> c) & 0xFF) - int((b >> c) & 0xFF)) > 6) return false;
            return true;
        };
        for (int y = 0; y < std::min(30, s.height); ++y)
            for (int x = 0; x < s.width; ++x)
                if (near(s.at(x, y), rgb)) return true;
        return false;
    }
    // Bounded: the shell is another process.
    bool waitForScreen(const std::string& name, const std::function<bool(const ui::Surface&)>& ok) {
        for (int i = 0; i < 400; ++i) {
            if (auto s = screen(name); s.width > 0 && ok(s)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
};

// The indicator colours of the face's status row.
constexpr uint32_t kAirplaneOrange = 0xFF9919u;
constexpr uint32_t kDisconnectedRed = 0xFF3333u;
constexpr uint32_t kWorkoutGreen = 0xBFFF00u;

TEST_F(ClockFaceStatusProcessTest, TheWearerSeesTheFaceStatusFollowAirplaneMode) {
    auto radios = root::path(device::kRadiosPreferencesPath);
    fs::create_directories(radios.parent_path());
    ASSERT_TRUE(plist::writeFile(radios, plist::Value::dictionary({{device::kAirplaneModeKey, plist::Value(true)}}), plist::Format::Xml));
    startShell();
    EXPECT_TRUE(waitForScreen("clock-face-status-airplane", [](const ui::Surface& s) {
        return rowHas(s, kAirplaneOrange) && !rowHas(s, kDisconnectedRed);
    })) << output();

    // Another program turns airplane mode off: no connection shows until the phone is reached.
    auto off = kestrosctl("airplane off");
    ASSERT_EQ(off.first, 0) << off.second;
    EXPECT_TRUE(waitForScreen("clock-face-status-disconnected", [](const ui::Surface& s) {
        return rowHas(s, kDisconnectedRed) && !rowHas(s, kAirplaneOrange);
    })) << output();
}

// The shell's pictures, placed in its folder of the installation as the root install does.
TEST_F(ClockFaceStatusProcessTest, AWorkoutStartedElsewhereShowsItsIndicatorUntilItEnds) {
    const auto folder = root::path("/System/Library/Whirlex");
    fs::create_directories(folder);
    for (const char* name : {"status-state-clockFace-workout-compact@2x.png", "status-state-clockFace-workout-regular@2x.png"})
        fs::copy_file(fs::path(WLX_GLANCES_RESOURCES_DIR) / name, folder / name, fs::copy_options::overwrite_existing);
    startShell();
    ASSERT_TRUE(waitForScreen("clock-face-status-before-workout", [](const ui::Surface& s) { return s.width > 0; })) << output();
    EXPECT_FALSE(rowHas(screen("clock-face-status-before-workout"), kWorkoutGreen)) << "no workout yet";

    auto start = kestrosctl("workout start");
    ASSERT_EQ(start.first, 0) << start.second;
    EXPECT_TRUE(waitForScreen("clock-face-status-workout", [](const ui::Surface& s) { return rowHas(s, kWorkoutGreen); }))
        << output();

    auto end = kestrosctl("workout end");
    ASSERT_EQ(end.first, 0) << end.second;
    EXPECT_TRUE(waitForScreen("clock-face-status-workout-ended", [](const ui::Surface& s) { return !rowHas(s, kWorkoutGreen); }))
        << output();
}

}  // namespace
