// The running shell reads its texts from the bundle its job names, laid into the device root as
// the root install lays it: the power-down screen's sliders carry their labels (without the
// bundle the tracks are blank).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/ui/Surface.h"

namespace {

using namespace kestros;

constexpr const char* kInjection = "com.quillon.kestros.ui.event-injection";

class ShellBundleProcessTest : public whirlextest::ShellProcessTest {
protected:
    ui::Surface screenshot(const std::string& name) {
        (void)kestros::testing::entitle(KESTROSCTL_PATH,
                                        plist::Value::dictionary({{kInjection, plist::Value(true)},
                                                                  {"com.quillon.kestros.ui.screenshot", plist::Value(true)}}));
        const auto file = root() / (name + ".png");
        if (kestrosctl("ui screenshot '" + file.string() + "'").first != 0) return {};
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto s = ui::decodePNG(png);
        return s ? *s : ui::Surface();
    }
    // What the power-down screen draws in text: the white pixels above the sliders' tracks (the
    // grey bands across the screen: the cancel button's title) and the red ones on them (the
    // sliders' labels in the power-off tint). Empty while no track is on screen.
    struct Texts {
        int whiteAbove = 0, redOnTracks = 0;
    };
    static std::optional<Texts> texts(const ui::Surface& s) {
        std::optional<Texts> out;
        int whiteSoFar = 0;
        for (int y = 0; y < s.height; ++y) {
            int grey = 0, white = 0, red = 0;
            for (int x = 0; x < s.width; ++x) {
                const uint32_t p = s.at(x, y);
                const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
                if (std::min({r, g, b}) >= 0x30 && std::max({r, g, b}) <= 0x48) ++grey;
                if (std::min({r, g, b}) > 0xB0) ++white;
                if (r > 0xB0 && g < 0x90 && b < 0x90) ++red;
            }
            whiteSoFar += white;
            if (grey < s.width / 2) continue;
            if (!out) out = Texts{whiteSoFar, 0};
            out->redOnTracks += red;
        }
        return out;
    }
};

TEST_F(ShellBundleProcessTest, ThePowerDownScreenOfTheRunningShellShowsTheTextsOfItsInstalledBundle) {
    installShellBundle();
    auto installed = bundle::Bundle::open(root::path("/System/Library/CoreServices/Whirlex.app"));
    ASSERT_TRUE(installed) << installed.error().description();
    ASSERT_NE((*installed)->localizedString("POWER_OFF_LABEL_TWO_LINE", "", "General", "en"), "POWER_OFF_LABEL_TWO_LINE");
    setShellLogging(2, {"WLXButtonsLogging"});
    startShell();
    EXPECT_EQ(output().find("KESTROS_BUNDLE_PATH"), std::string::npos) << "the bundle was found\n" << output();
    ASSERT_TRUE(kestros::testing::entitleSelf(plist::Value::dictionary({{kInjection, plist::Value(true)}})));

    // The shell drops buttons until its launch work is done: hold the side button until it takes one.
    ASSERT_TRUE(waitFor(
        [&] {
            EXPECT_EQ(press(0x10000, 6), "");
            return harness_->waitForOutput(kLabel, "WLXShutdownAlertProvider Showing shutdown alert",
                                           std::chrono::milliseconds(300));
        },
        std::chrono::seconds(10)))
        << output();
    // Once the sliders have come in, the cancel button and the sliders carry the bundle's texts
    // (without it the screen shows the bare tracks).
    std::optional<Texts> shown;
    EXPECT_TRUE(waitFor(
        [&] {
            shown = texts(screenshot("power-down"));
            return shown && shown->whiteAbove > 0 && shown->redOnTracks > 0;
        },
        std::chrono::seconds(10)))
        << "tracks " << bool(shown) << ", cancel title pixels " << (shown ? shown->whiteAbove : 0)
        << ", slider label pixels " << (shown ? shown->redOnTracks : 0) << "\n"
        << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
