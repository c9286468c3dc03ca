// The running shell's glances as the wearer sees them: two glance bundles in the shell's glance
// folder, both turned on in the glance settings; a swipe up from the clock brings the first glance,
// a swipe to the left the next one, and a tap on a glance opens its app; each is seen in the
// shell's screenshot; the rests on glances reach the usage-prediction service's store.

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/ui/Surface.h"
#include "kestros/wlx/GlanceSettingsStore.h"
#include "kestros/wlx/WLXPIBriselSession.h"

namespace {

using namespace kestros;
namespace fs = std::filesystem;

class GlanceSwitcherProcessTest : public whirlextest::ShellProcessTest {
protected:
    void installGlance(const std::string& folder, const std::string& identifier, const std::string& principal) {
        auto dir = root::path(std::string("/System/Library/Whirlex/Glances/") + folder + ".bundle");
        fs::create_directories(dir);
        fs::permissions(root::path("/System/Library/Whirlex/Glances"), fs::perms::owner_all | fs::perms::group_read |
                                                                           fs::perms::group_exec | fs::perms::others_read |
                                                                           fs::perms::others_exec);
        ASSERT_TRUE(plist::writeFile(dir / "Info.plist",
                                     plist::Value::dictionary({{"CFBundleIdentifier", plist::Value(identifier)},
                                                               {"CFBundleExecutable", plist::Value("Glance.so")},
                                                               {"NSPrincipalClass", plist::Value(principal)}}),
                                     plist::Format::Xml));
        fs::copy_file(WLX_TEST_GLANCE_PLUGIN, dir / "Glance.so", fs::copy_options::overwrite_existing);
    }
    void writeGlanceSettings(const std::vector<std::string>& identifiers) {
        std::vector<wlx::GlanceDefinition> defs;
        for (auto& id : identifiers) {
            wlx::GlanceDefinition d;
            d.glanceIdentifier = id;
            d.glanceBundleIdentifier = id;
            d.name = id;
            d.active = true;
            d.isSystemGlance = true;
            defs.push_back(d);
        }
        auto path = root::path(wlx::kGlanceSettingsPath);
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(plist::writeFile(path, wlx::GlanceSettings{defs, ""}.toValue(), plist::Format::Xml));
    }
    // The switcher's own log lines, in the shell's output.
    static void enableSwitcherLogging() {
        setShellLogging(5, {"WLXApplicationInstallLogging"});
    }
    // kestrosctl on the test's device root, as any other program would run it.
    std::string kestrosctl(const std::string& args) {
        std::string command = "timeout 60 " + std::string(KESTROSCTL_BINARY) + " --root '" + root::path("/").string() +
                              "' " + args + " 2>&1";
        std::string out;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buf[4096];
            while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
            int status = ::pclose(p);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "\n(exit " + std::to_string(status) + ")";
        }
        return out;
    }
    // The screen through kestrosctl; kept as name.png when WLX_GLANCE_PNG_DIR names a folder.
    ui::Surface screen(const std::string& name) {
        auto file = root::path("/tmp/" + name + ".png");
        fs::create_directories(file.parent_path());
        auto out = kestrosctl("ui screenshot '" + file.string() + "'");
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (const char* dir = std::getenv("WLX_GLANCE_PNG_DIR"); dir && !png.empty()) {
            fs::create_directories(dir);
            fs::copy_file(file, fs::path(dir) / (name + ".png"), fs::copy_options::overwrite_existing);
        }
        auto s = png.empty() ? std::nullopt : std::optional(ui::decodePNG(png));
        if (!s || !*s) {
            ADD_FAILURE() << name << ": " << out;
            return {};
        }
        return **s;
    }
    // The screen straight from the shell's screenshot service, for waiting.
    ui::Surface quickScreen() {
        auto c = qpc::qpc_connection_create_mach_service("com.quillon.kestros.ui.screenshot", nullptr, 0);
        qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(c);
        auto reply = qpc::qpc_connection_send_message_with_reply_sync(c, qpc::qpc_dictionary_create());
        qpc::qpc_connection_cancel(c);
        size_t length = 0;
        auto* png = reply && qpc::qpc_get_type(reply) == qpc::QPC_TYPE_DICTIONARY
                        ? static_cast<const uint8_t*>(qpc::qpc_dictionary_get_data(reply, "png", &length))
                        : nullptr;
        if (!png) return {};
        auto s = ui::decodePNG(std::vector<uint8_t>(png, png + length));
        return s ? *s : ui::Surface();
    }
    // Waits (bounded: the shell is another process) until the pixel has the glance's colour, then
    // takes the picture with kestrosctl, which must show it too.
    bool waitForColour(const std::string& name, int x, int y, bool (*colour)(uint32_t), int dot, ui::Surface* last) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (std::chrono::steady_clock::now() < deadline) {
            *last = quickScreen();
            // The page at rest: the glance's colour from the screen's corner to the sample point.
            if (atRest(*last, x, y, colour, dot)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        *last = screen(name);
        return atRest(*last, x, y, colour, dot);
    }
    // The glance fills the screen (its colour at the corner and at the sample point) and the page
    // dots light the glance's dot (0 the left one, 1 the right one) in white.
    static bool atRest(const ui::Surface& s, int x, int y, bool (*colour)(uint32_t), int dot) {
        if (s.width <= x || s.height <= y || !colour(s.at(x, y)) || !colour(s.at(2, 2))) return false;
        auto white = [](uint32_t p) { return ((p >> 16) & 0xFF) > 0xE0 && ((p >> 8) & 0xFF) > 0xE0 && (p & 0xFF) > 0xE0; };
        auto lit = [&](int x0, int x1) {
            for (int yy = std::max(0, s.height - 20); yy < s.height; ++yy)
                for (int xx = x0; xx < x1 && xx < s.width; ++xx)
                    if (white(s.at(xx, yy))) return true;
            return false;
        };
        const int mid = s.width / 2;
        return dot == 0 ? lit(mid - 24, mid) && !lit(mid, mid + 24) : lit(mid, mid + 24) && !lit(mid - 24, mid);
    }
};

// The glances' colours (0xAARRGGBB): the lunch glance red, the tides glance green.
bool lunchRed(uint32_t p) { return ((p >> 16) & 0xFF) > 0xB0 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60; }
// An application's live view.
bool liveBlue(uint32_t p) {
    auto near = [](int a, int b) { return std::abs(a - b) <= 3; };
    return near((p >> 16) & 0xFF, 0x0D) && near((p >> 8) & 0xFF, 0x59) && near(p & 0xFF, 0x8C);
}
bool tidesGreen(uint32_t p) { return ((p >> 8) & 0xFF) > 0x80 && ((p >> 16) & 0xFF) < 0x50 && (p & 0xFF) < 0x70; }

TEST_F(GlanceSwitcherProcessTest, TheWearerSwipesFromTheClockToTheGlancesAndThroughThem) {
    installGlance("Lunch", "com.example.glance.lunch", "WLXTestLunchGlance");
    installGlance("Tides", "com.example.glance.tides", "WLXTestTidesGlance");
    installGlance("Nothing", "com.example.glance.nothing", "WLXTestNotAGlance");
    // The lunch glance's app, which a tap on the glance opens.
    ASSERT_TRUE(installApp("Lunch.app", "com.example.lunch", "FakeApp"));
    fs::copy_file(KESTROS_FAKEAPP_PATH, root::path("/Applications/Lunch.app/FakeApp"), fs::copy_options::overwrite_existing);
    writeGlanceSettings({"com.example.glance.lunch", "com.example.glance.nothing", "com.example.glance.tides"});
    // kestrosctl may touch the shell's screen and take its picture; this test may take it too.
    auto entitlements = root::path("/System/Library/Kestros/Entitlements");
    fs::create_directories(entitlements);
    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, plist::Value::dictionary({{"com.quillon.kestros.ui.event-injection", plist::Value(true)},
                                                           {"com.quillon.kestros.ui.screenshot", plist::Value(true)}})));
    ASSERT_TRUE(kestros::testing::entitleSelf(
        plist::Value::dictionary({{"com.quillon.kestros.ui.screenshot", plist::Value(true)}})));
    enableSwitcherLogging();
    startShell();

    ui::Surface s;
    // The clock first; a swipe up brings the glances, the first one showing.
    const int x = 40, y = 120;  // pixels, clear of the glance's name and the page dots
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        EXPECT_EQ(kestrosctl("ui swipe 78 170 78 25 0.3"), "");
        shown = waitForColour("running-shell-first-glance", x, y, lunchRed, 0, &s);
    }
    ASSERT_TRUE(shown) << std::hex << (s.width ? s.at(x, y) : 0) << "\n" << output();
    // The screen shows the glance while the tile still eases its last points onto it; the tile's
    // scroll view takes touches again, and the switcher has appeared, only once it is there.
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "Glance switcher viewDidAppear")) << output();

    // A swipe to the left: the next glance (the bundle that makes no glance is no page).
    EXPECT_EQ(kestrosctl("ui swipe 140 100 16 100 0.3"), "");
    EXPECT_TRUE(waitForColour("running-shell-next-glance", x, y, tidesGreen, 1, &s))
        << std::hex << (s.width ? s.at(x, y) : 0) << "\n" << output();
    // And back.
    EXPECT_EQ(kestrosctl("ui swipe 16 100 140 100 0.3"), "");
    EXPECT_TRUE(waitForColour("running-shell-first-glance-again", x, y, lunchRed, 0, &s))
        << std::hex << (s.width ? s.at(x, y) : 0) << "\n" << output();

    // A tap on the glance opens the glance's app: its program runs and shows its own view.
    EXPECT_EQ(kestrosctl("ui tap 78 97"), "");
    bool live = false;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !live && std::chrono::steady_clock::now() < deadline;) {
        s = quickScreen();
        live = s.width > 40 && s.height > 40 && liveBlue(s.at(40, 40));
        if (!live) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    s = screen("running-shell-glance-app");
    EXPECT_TRUE(s.width > 40 && s.height > 40 && liveBlue(s.at(40, 40)))
        << std::hex << (s.width ? s.at(40, 40) : 0) << "\n" << output();

    // The glances went away with the app in front: the rests on them reached the usage-prediction
    // service's store, where any other program reads them.
    auto restedOnLunch = [] {
        auto events = wlx::readBriselGlanceDwellEvents();
        return events && std::any_of(events->begin(), events->end(), [](auto& e) {
                   return e.bundle == "com.example.glance.lunch" && e.endDate && *e.endDate >= e.startDate;
               });
    };
    bool recorded = false;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !(recorded = restedOnLunch()) && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(recorded) << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
