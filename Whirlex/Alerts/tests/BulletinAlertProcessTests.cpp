// A bulletin's alert in the running shell as other programs drive and see it: kestrosctl posts to
// the shell's bulletin board as the mobile user would, covers the simulated screen and raises the
// wrist, and the screenshot service shows what the display shows.

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/qpc/Api.h"
#include "kestros/plist/Serialization.h"
#include "kestros/postrel/BoardService.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Surface.h"
#include "kestros/testing/ProcessHarness.h"

#ifndef KESTROSCTL_PATH
#error "KESTROSCTL_PATH names the kestrosctl binary"
#endif

namespace {

using namespace kestros;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class BulletinAlertProcessTest : public whirlextest::ShellProcessTest {
protected:
    void SetUp() override {
        ShellProcessTest::SetUp();
        setShellLogging(7, {"WLXDNDLogging", "WLXBBLogging", "WLXAlertsLogging"});
        // kestrosctl posts to the shell's bulletin board, as an app would, and takes the shell's
        // picture.
        const auto entitlements = root::path("/System/Library/Kestros/Entitlements");
        fs::create_directories(entitlements);
        ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, plist::Value::dictionary({{postrel::kPSTBoardServiceName, plist::Value(true)},
                                                               {"com.quillon.kestros.ui.event-injection", plist::Value(true)},
                                                               {"com.quillon.kestros.ui.screenshot", plist::Value(true)}})));
    }
    // What the screen shows now; kept as name.png when WLX_ALERT_PNG_DIR names a folder.
    ui::Surface screenshot(const std::string& name) {
        const auto file = root() / (name + ".png");
        auto shot = kestrosctl("ui screenshot '" + file.string() + "'");
        EXPECT_EQ(shot.first, 0) << shot.second;
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (const char* dir = std::getenv("WLX_ALERT_PNG_DIR")) {
            fs::create_directories(dir);
            fs::copy_file(file, fs::path(dir) / (name + ".png"), fs::copy_options::overwrite_existing);
        }
        auto s = ui::decodePNG(png);
        return s ? *s : ui::Surface();
    }
    // Pixels that are not black: what the screen draws.
    static size_t litPixels(const ui::Surface& s) {
        size_t lit = 0;
        for (uint32_t p : s.pixels)
            if ((p & 0x00FFFFFFu) > 0x00202020u && ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) > 0x60) ++lit;
        return lit;
    }
    // The runs of rows that hold lit pixels, top to bottom: one for each line of text drawn.
    static std::vector<std::pair<int, int>> litRowBands(const ui::Surface& s) {
        std::vector<std::pair<int, int>> bands;
        for (int y = 0; y < s.height; ++y) {
            bool lit = false;
            for (int x = 0; x < s.width && !lit; ++x) {
                const uint32_t p = s.at(x, y);
                lit = ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) > 3 * 0xC0;
            }
            if (!lit) continue;
            if (!bands.empty() && bands.back().second == y - 1) bands.back().second = y;
            else bands.emplace_back(y, y);
        }
        return bands;
    }
    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
        const auto deadline = Clock::now() + limit;
        while (!condition()) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    static std::string bulletinJSON(const std::string& id, const std::string& section, const std::string& extra = "") {
        return "{\"bulletinID\": \"" + id + "\", \"sectionID\": \"" + section +
               "\", \"title\": \"Ada Okafor\", \"message\": \"Lunch at noon?\", \"date\": " +
               std::to_string(time::wallSeconds()) + extra + "}";
    }
};

// After a palm lay over the screen and went away, a bulletin that arrives with the display off
// waits for it; raising the wrist turns the display on and the alert is what it shows.
TEST_F(BulletinAlertProcessTest, AnAlertThatArrivedAfterTheCoverWentAwayIsOnScreenWhenTheWristIsRaised) {
    startShell();
    ASSERT_EQ(kestrosctl("display wait unblanked --timeout 20").first, 0) << output();
    // The clock face, lit, before anything happens.
    const size_t clockLit = litPixels(screenshot("before-cover"));

    ASSERT_EQ(kestrosctl("cover on").first, 0);
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "Large body contact detected - screen covered")) << output();
    ASSERT_EQ(kestrosctl("display wait blanked --timeout 20").first, 0) << output();
    ASSERT_EQ(kestrosctl("cover off").first, 0);
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "WLXDNDGesture: DND Gesture: screen uncovered.")) << output();

    size_t from = output().size();
    auto posted = kestrosctl("bulletin post '" + bulletinJSON("after-cover-1", "com.example.chat") + "'", true);
    ASSERT_EQ(posted.first, 0) << posted.second;
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "com.example.chat.(null).LightsAndSirensRequestToWLXHandling: ")) << output();
    // The board noted when the bulletin reached it: the time to the answer is a number.
    {
        const auto text = output();
        const auto at = text.find("LightsAndSirensRequestToWLXHandling: ", from);
        ASSERT_NE(at, std::string::npos);
        const std::string value = text.substr(at + 37, text.find('\n', at) - at - 37);
        EXPECT_EQ(value.find("nan"), std::string::npos) << value;
        EXPECT_LT(std::stod(value), 60.0) << value;
    }
    // The alert is taken while the display stays off.
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "Handle alert activation request for view controller")) << output().substr(from);
    EXPECT_NE(kestrosctl("display state").second.find("blanked yes"), std::string::npos);

    from = output().size();
    ASSERT_EQ(kestrosctl("motion raise").first, 0);
    ASSERT_EQ(kestrosctl("display wait unblanked --timeout 20").first, 0) << output().substr(from);
    EXPECT_EQ(kestrosctl("display wait on --timeout 20").first, 0) << kestrosctl("display state").second;
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "is animating in after screen on")) << output().substr(from);
    // The alert's quick look is drawn, not a black screen.
    ui::Surface shown;
    EXPECT_TRUE(waitFor([&] {
        shown = screenshot("alert-after-raise");
        return shown.width > 0 && litPixels(shown) > clockLit / 4 && litPixels(shown) > 500;
    })) << "lit pixels " << litPixels(shown) << " (clock face " << clockLit << ")\n"
        << output().substr(from);
    // The bulletin's title and message, a line each, from the top: not a picture of the clock
    // face (one line of digits in the middle).
    const auto bands = litRowBands(shown);
    ASSERT_GE(bands.size(), 2u) << "lines of text drawn: " << bands.size();
    EXPECT_LT(bands[0].second, bands[1].first);
    EXPECT_LT(bands[1].second, shown.height / 2) << "both in the upper half";
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

// A wrist-app-kit app in front gets its own notification from the shell instead of an alert: the
// bulletin's remote notification goes as an action to the app's process, which checked in with
// the process workspace service.
TEST_F(BulletinAlertProcessTest, TheAppInFrontGetsItsNotificationThroughItsProcessWorkspace) {
    constexpr const char* kApp = "com.example.kitapp";
    const auto bundle = root::path("/Applications/KitApp.app");
    fs::create_directories(bundle / "PlugIns/KitAppExtension.appex");
    ASSERT_TRUE(plist::writeFile(bundle / "Info.plist",
                                 plist::Value::dictionary({{"CFBundleIdentifier", plist::Value(kApp)},
                                                           {"CFBundleDisplayName", plist::Value("Kit App")},
                                                           {"CFBundleExecutable", plist::Value("FakeApp")},
                                                           {"VNKVantleKitApp", plist::Value(true)}}),
                                 plist::Format::Xml));
    // Its extension of the second kit generation: the app takes its notifications itself.
    ASSERT_TRUE(plist::writeFile(
        bundle / "PlugIns/KitAppExtension.appex/Info.plist",
        plist::Value::dictionary({{"CFBundleIdentifier", plist::Value("com.example.kitapp.extension")},
                                  {"NSExtension", plist::Value::dictionary({{"NSExtensionPointIdentifier",
                                                                             plist::Value("com.quillon.vantlekit")}})}}),
        plist::Format::Xml));
    fs::copy_file(KESTROS_FAKEAPP_PATH, bundle / "FakeApp", fs::copy_options::overwrite_existing);
    const auto logs = root::path("/tmp/kestros-fakeapp");
    fs::create_directories(logs);
    std::ofstream(logs / (std::string(kApp) + ".args")) << "--qpc-send\ncom.quillon.kestros.scene.workspace\nrequest=checkIn\n";
    auto appLog = [&] {
        std::ifstream in(logs / (std::string(kApp) + ".log"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    startShell();
    ASSERT_EQ(kestrosctl("display wait unblanked --timeout 20").first, 0) << output();
    // The app comes to the front as a modal app and checks in with its workspace.
    ASSERT_TRUE(kestros::testing::entitleSelf(
        plist::Value::dictionary({{"com.quillon.whirlex.modalappservice", plist::Value(true)}})));
    auto modal = qpc::qpc_connection_create_mach_service("com.quillon.whirlex.modalappservice", nullptr, 0);
    qpc::qpc_connection_set_event_handler(modal, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(modal);
    auto open = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(open, "WLXSModalAppServiceMessage", "startModalAppWithBundleIdentifier");
    qpc::qpc_dictionary_set_string(open, "bundleIdentifier", kApp);
    qpc::qpc_connection_send_message(modal, open);
    ASSERT_TRUE(waitFor([&] { return appLog().find("sent to com.quillon.kestros.scene.workspace") != std::string::npos; }))
        << appLog() << "\n" << output();

    // The shell hands the bulletin on while the app is in front; until it is, it alerts.
    const std::string payload = R"(, "remoteNotification": "{\"alert\": \"Tea at 4 in room 555\"}")";
    int n = 0;
    ASSERT_TRUE(waitFor([&] {
        const std::string id = "kit-" + std::to_string(++n);
        auto posted = kestrosctl("bulletin post '" + bulletinJSON(id, kApp, payload) + "'");
        EXPECT_EQ(posted.first, 0) << posted.second;
        return waitFor([&] { return appLog().find("received actions remoteNotification(Tea at 4 in room 555)") != std::string::npos; },
                       2s);
    })) << appLog() << "\n" << output();
    EXPECT_TRUE(harness_->waitForOutput(kLabel, std::string("Sending remote notification action to app: ") + kApp)) << output();
    qpc::qpc_connection_cancel(modal);
}

}  // namespace
