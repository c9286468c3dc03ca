// The running shell's power-down screen as another program sees it: an entitled program holds the
// side button through the platform's event injection, the shell puts the screen up, and only a
// new press (down, then press) of a button takes it away again.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/ui/Surface.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/wlx/WLXSConstants.h"

namespace {

using namespace kestros;
using Clock = std::chrono::steady_clock;

constexpr const char* kInjection = "com.quillon.kestros.ui.event-injection";

class ShutdownAlertProcessTest : public whirlextest::ShellProcessTest {
protected:
    static void logButtons() {
        setShellLogging(2, {"WLXButtonsLogging"});
    }
    // Polls (bounded: the shell is another process).
    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = Clock::now() + limit;
        while (!condition()) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return true;
    }
    bool waitForLine(const std::string& text, size_t from, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return waitFor([&] { return output().find(text, from) != std::string::npos; }, limit);
    }
    // kestrosctl on the test's device root, entitled to touch the shell and take its picture.
    int kestrosctl(const std::string& args) {
        (void)kestros::testing::entitle(KESTROSCTL_PATH,
                                        plist::Value::dictionary({{kInjection, plist::Value(true)},
                                                                  {"com.quillon.kestros.ui.screenshot", plist::Value(true)}}));
        const std::string command = "timeout 60 " + std::string(KESTROSCTL_PATH) + " --root '" + root().string() + "' " +
                                    args + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ui::Surface screenshot(const std::string& name) {
        const auto file = root() / (name + ".png");
        if (kestrosctl("ui screenshot '" + file.string() + "'") != 0) return {};
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (const char* dir = std::getenv("WLX_ALERT_PNG_DIR")) {
            std::filesystem::create_directories(dir);
            std::filesystem::copy_file(file, std::filesystem::path(dir) / (name + ".png"),
                                       std::filesystem::copy_options::overwrite_existing);
        }
        auto s = ui::decodePNG(png);
        return s ? *s : ui::Surface();
    }
    // The width of what is drawn brighter than the given sum of the three channels; 0 for
    // nothing.
    static int widthAbove(const ui::Surface& s, uint32_t sum) {
        int left = s.width, right = -1;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const uint32_t p = s.at(x, y);
                if (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) > sum) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        return right < left ? 0 : right - left + 1;
    }
    // The sliders' tracks over the black backdrop.
    static int drawnWidth(const ui::Surface& s) { return widthAbove(s, 0x60); }
    // The white knobs at the tracks' start.
    static int brightWidth(const ui::Surface& s) { return widthAbove(s, 3 * 0xE0); }
};

TEST_F(ShutdownAlertProcessTest, HoldingTheSideButtonShowsThePowerDownScreenAndANewPressTakesItAway) {
    logButtons();
    startShell();
    ASSERT_TRUE(kestros::testing::entitleSelf(plist::Value::dictionary({{kInjection, plist::Value(true)}})));
    // The shell drops buttons until its launch work is done: hold until it takes one.
    size_t from = output().size();
    ASSERT_TRUE(waitFor([&] {
        EXPECT_EQ(press(0x10000, 6), "");
        return waitForLine("WLXShutdownAlertProvider Showing shutdown alert", from, std::chrono::milliseconds(300));
    })) << output().substr(from);

    // Once the screen is up it has the buttons: a press of the crown (its down, then the press
    // once the double-press window is over) closes it.
    from = output().size();
    ASSERT_TRUE(waitFor([&] {
        EXPECT_EQ(press(1, 2), "");
        return waitForLine("WLXShutdownSliderBasedAlertViewController deactivated for Crown SinglePress", from,
                           std::chrono::milliseconds(1000));
    })) << output().substr(from);

    // Closed (once its slide-out is over the screen no longer has the buttons), the hold brings it
    // back, not ignored as still requested.
    from = output().size();
    ASSERT_TRUE(waitFor([&] {
        EXPECT_EQ(press(0x10000, 6), "");
        return waitForLine("WLXShutdownAlertProvider Showing shutdown alert", from, std::chrono::milliseconds(300));
    })) << output().substr(from);
    EXPECT_EQ(output().find("(ignored - already requested)", from), std::string::npos) << output().substr(from);
}

// Pressing into the power-down screen shrinks what it shows as the force grows, and lifting the
// finger brings it back to its size; the device is not locked, so nothing else happens.
TEST_F(ShutdownAlertProcessTest, PressingIntoThePowerDownScreenShrinksItUntilTheFingerLifts) {
    logButtons();
    startShell();
    ASSERT_TRUE(kestros::testing::entitleSelf(plist::Value::dictionary({{kInjection, plist::Value(true)}})));
    size_t from = output().size();
    ASSERT_TRUE(waitFor([&] {
        EXPECT_EQ(press(0x10000, 6), "");
        return waitForLine("WLXShutdownAlertProvider Showing shutdown alert", from, std::chrono::milliseconds(300));
    })) << output().substr(from);
    // Once the sliders have come in (they span the screen), two pictures in a row agree: a picture
    // taken while they still slide in may agree with the one before it.
    ui::Surface before;
    int width = 0;
    ASSERT_TRUE(waitFor([&] {
        before = screenshot("power-down");
        const int w = drawnWidth(before);
        const bool settled = w > before.width * 9 / 10 && w == width;
        width = w;
        return settled;
    })) << "drawn width " << width << " of " << before.width << " (the sliders span the screen)\n"
        << output().substr(from);
    // Each knob sits at the start of its track, a knob's width (40 points, at scale 2) wide.
    const int knobs = brightWidth(before);
    EXPECT_GT(knobs, 60) << "the knobs are drawn";
    EXPECT_LT(knobs, before.width / 2) << "the tracks themselves are not white";
    const int pointsHigh = before.height / 2;  // the pictures are at the screen's scale, 2

    // Pressed in over 8 s: after 6 s the force is 3/4, the scale about 1 - 0.15 x 0.87.
    // Below the sliders, where no control takes the finger.
    std::thread finger([&] { EXPECT_EQ(kestrosctl("ui forcepress " + std::to_string(before.width / 4) + " " + std::to_string(pointsHigh - 12) + " 1 8"), 0); });
    std::this_thread::sleep_for(std::chrono::seconds(6));
    const int pressed = drawnWidth(screenshot("power-down-pressed"));
    finger.join();
    EXPECT_LT(pressed, width * 97 / 100) << "shrunk while pressed: " << pressed << " of " << width;
    EXPECT_GT(pressed, width * 80 / 100) << "never below 0.85 of its size: " << pressed << " of " << width;
    // Lifted: back to its size, and the screen is still up (no erase screen on an unlocked device).
    int after = 0;
    EXPECT_TRUE(waitFor([&] { return (after = drawnWidth(screenshot("power-down-lifted"))) == width; }))
        << after << " of " << width;
    EXPECT_EQ(output().find("Obliteration", from), std::string::npos) << output().substr(from);
}

}  // namespace
