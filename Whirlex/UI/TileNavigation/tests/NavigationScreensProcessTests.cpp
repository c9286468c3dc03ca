// The running shell between its screens, as other programs drive and see it: an entitled program
// sends it to the notification list and back to the clock through its UI triggers, and starts an
// application modally, which the shell shows with the activation view of the plug-in that claims
// it; the screenshot service's picture shows each state.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/qpc/Api.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/ui/Surface.h"

namespace {

using namespace kestros;
namespace fs = std::filesystem;
constexpr const char* kTriggers = "com.quillon.whirlex.uitrigger";
constexpr const char* kModal = "com.quillon.whirlex.modalappservice";
constexpr const char* kAssertions = "com.quillon.whirlex.activatinguiassertion";
// The screenshot service and its entitlement have the same name.
constexpr const char* kScreenshot = "com.quillon.kestros.ui.screenshot";

class NavigationScreensProcessTest : public whirlextest::ShellProcessTest {
protected:
    void installTimerApplication() {
        auto dir = root::path("/Applications/com.example.timer.app");
        fs::create_directories(dir);
        std::ofstream(dir / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                          << "<key>CFBundleIdentifier</key><string>com.example.timer</string>"
                                          << "<key>CFBundleDisplayName</key><string>Timer</string>"
                                          << "<key>CFBundleExecutable</key><string>FakeApp</string></dict></plist>";
        fs::copy_file(KESTROS_FAKEAPP_PATH, dir / "FakeApp", fs::copy_options::overwrite_existing);
        auto plugin = root::path("/System/Library/Whirlex/ActivationViews/Timer.bundle");
        fs::create_directories(plugin);
        std::ofstream(plugin / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                             << "<key>CFBundleIdentifier</key><string>com.example.timer.activation</string>"
                                             << "<key>CFBundleExecutable</key><string>Provider.so</string>"
                                             << "<key>NSPrincipalClass</key><string>WLXTestTimerActivationProvider</string>"
                                             << "</dict></plist>";
        fs::copy_file(WLX_ACTIVATION_PLUGIN_PATH, plugin / "Provider.so", fs::copy_options::overwrite_existing);
    }
    // {"kSuccess": bool, "kError": text}, or nullopt without a dictionary reply.
    std::optional<std::pair<bool, std::string>> trigger(const char* name) {
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, "kRequest", "kRequestUITrigger");
        qpc::qpc_dictionary_set_string(m, "kName", name);
        auto r = send(kTriggers, m);
        if (!r || qpc::qpc_get_type(r) != qpc::QPC_TYPE_DICTIONARY) return std::nullopt;
        const char* error = qpc::qpc_dictionary_get_string(r, "kError");
        return std::make_pair(qpc::qpc_dictionary_get_bool(r, "kSuccess"), std::string(error ? error : ""));
    }
    // The running shell's screen; kept as name.png when WLX_NAVIGATION_PNG_DIR names a folder.
    ui::Surface screen(const std::string& name) {
        auto shot = send(kScreenshot, qpc::qpc_dictionary_create());
        EXPECT_TRUE(shot && qpc::qpc_get_type(shot) == qpc::QPC_TYPE_DICTIONARY) << name;
        if (!shot || qpc::qpc_get_type(shot) != qpc::QPC_TYPE_DICTIONARY) return {};
        size_t length = 0;
        auto* png = static_cast<const uint8_t*>(qpc::qpc_dictionary_get_data(shot, "png", &length));
        EXPECT_TRUE(png && length > 8) << name << "\n" << output();
        if (!png) return {};
        if (const char* dir = std::getenv("WLX_NAVIGATION_PNG_DIR")) {
            fs::create_directories(dir);
            std::ofstream(fs::path(dir) / (name + ".png"), std::ios::binary)
                .write(reinterpret_cast<const char*>(png), std::streamsize(length));
        }
        auto s = ui::decodePNG(std::vector<uint8_t>(png, png + length));
        EXPECT_TRUE(s) << name;
        return s ? *s : ui::Surface();
    }
    // Waits (bounded: the shell is another process) until the screen's pixel is near colour.
    bool waitForPixel(const std::string& name, int x, int y, uint32_t colour, ui::Surface* last) {
        auto near = [](uint32_t a, uint32_t b) {
            for (int c = 0; c < 32; c += 8)
                if (std::abs(int((a >> c) & 0xFF) - int((b >> c) & 0xFF)) > 2) return false;
            return true;
        };
        for (int i = 0; i < 400; ++i) {
            *last = screen(name);
            if (last->width > x && last->height > y && near(last->at(x, y), colour)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    // Waits until some pixel between rows y0 and y1 is near white (text drawn there).
    bool waitForBrightBand(const std::string& name, int y0, int y1, ui::Surface* last) {
        for (int i = 0; i < 400; ++i) {
            *last = screen(name);
            for (int y = y0; y < std::min(y1, last->height); ++y)
                for (int x = 0; x < last->width; ++x)
                    if (((last->at(x, y) >> 8) & 0xFF) > 0xE0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
};

// Colours of the shell's pages, of the test plug-in's activation view and of an application's live
// view (opaque, 0xAARRGGBB).
constexpr uint32_t kClockBlack = 0xFF000000u;
constexpr uint32_t kPluginOrange = 0xFFF28C1Au;
constexpr uint32_t kLiveBlue = 0xFF0D598Cu;

}  // namespace

TEST_F(NavigationScreensProcessTest, AnEntitledProgramMovesTheRunningShellBetweenItsScreens) {
    installTimerApplication();
    startShell();
    EXPECT_FALSE(trigger("com.quillon.whirlex.notificationcenter")) << "refused without the entitlement";
    ASSERT_TRUE(kestros::testing::entitleSelf(
        plist::Value::dictionary({{kTriggers, plist::Value(true)}, {kModal, plist::Value(true)},
                                  {kAssertions, plist::Value(true)}, {kScreenshot, plist::Value(true)}})));

    auto list = trigger("com.quillon.whirlex.notificationcenter");
    ASSERT_TRUE(list) << output();
    EXPECT_TRUE(list->first) << list->second;
    ui::Surface s;
    // The empty list's white title across the middle of the screen, over the blurred clock.
    EXPECT_TRUE(waitForBrightBand("running-shell-notification-list", 170, 220, &s)) << "the list's page after its scroll";
    EXPECT_TRUE(waitForPixel("running-shell-notification-list", 20, 380, kClockBlack, &s))
        << "the list has no background of its own: " << std::hex << (s.width ? s.at(20, 380) : 0);

    auto clock = trigger("com.quillon.whirlex.clock");
    ASSERT_TRUE(clock);
    EXPECT_TRUE(clock->first) << clock->second;
    EXPECT_TRUE(waitForPixel("running-shell-clock-face-again", 20, 20, kClockBlack, &s))
        << std::hex << (s.width ? s.at(20, 20) : 0);
    EXPECT_TRUE(waitForPixel("running-shell-clock-face-again", 20, 380, kClockBlack, &s));

    // A modal application: the shell goes to its clock and then shows the application, with the
    // activation view its plug-in draws while this program holds an activating-UI assertion for it.
    auto assertions = qpc::qpc_connection_create_mach_service(kAssertions, nullptr, 0);
    qpc::qpc_connection_set_event_handler(assertions, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(assertions);
    auto take = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_int64(take, "WLXActivatingUIAssertionMessageType", 0);
    qpc::qpc_dictionary_set_string(take, "WLXSActivatingUIAssertionBundleID", "com.example.timer");
    qpc::qpc_dictionary_set_string(take, "WLXSActivatingUIAssertionUUID", "5A5A0001");
    auto taken = qpc::qpc_connection_send_message_with_reply_sync(assertions, take);
    ASSERT_TRUE(taken && qpc::qpc_get_type(taken) == qpc::QPC_TYPE_DICTIONARY) << output();
    EXPECT_TRUE(qpc::qpc_dictionary_get_bool(taken, "WLXSActivatingUIAssertionBoolResult"));

    auto m = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(m, "WLXSModalAppServiceMessage", "startModalAppWithBundleIdentifier");
    qpc::qpc_dictionary_set_string(m, "bundleIdentifier", "com.example.timer");
    auto modal = qpc::qpc_connection_create_mach_service(kModal, nullptr, 0);
    qpc::qpc_connection_set_event_handler(modal, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(modal);
    qpc::qpc_connection_send_message(modal, m);
    EXPECT_TRUE(waitForPixel("running-shell-application-activating", 20, 20, kPluginOrange, &s))
        << std::hex << (s.width ? s.at(20, 20) : 0) << "\n" << output();

    // Released: the application's own view.
    auto release = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_int64(release, "WLXActivatingUIAssertionMessageType", 1);
    qpc::qpc_dictionary_set_string(release, "WLXSActivatingUIAssertionUUID", "5A5A0001");
    qpc::qpc_connection_send_message(assertions, release);
    EXPECT_TRUE(waitForPixel("running-shell-application", 20, 20, kLiveBlue, &s))
        << std::hex << (s.width ? s.at(20, 20) : 0) << "\n" << output();

    // The triggers answer only while the tile is on top.
    auto refused = trigger("com.quillon.whirlex.clock");
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->first);
    EXPECT_EQ(refused->second, "tileNavigationController not on top");
    qpc::qpc_connection_cancel(modal);
    qpc::qpc_connection_cancel(assertions);
}

// Leaving setup as the running shell plays it: the setup assistant (here a stand-in program) asks
// to be dismissed with a picture of its last screen; the shell grows the icon field out of that
// picture and zooms into the clock, which is what the screen shows at the end.
TEST_F(NavigationScreensProcessTest, LeavingSetupPlaysTheSetupToClockTransitionInTheRunningShell) {
    auto bundle = root::path("/Applications/PeltoGuidel.app");
    fs::create_directories(bundle);
    ASSERT_TRUE(plist::writeFile(bundle / "Info.plist",
                                 plist::Value::dictionary({{"CFBundleIdentifier", plist::Value("com.quillon.PeltoGuidel")},
                                                           {"CFBundleExecutable", plist::Value("FakeApp")}}),
                                 plist::Format::Xml));
    fs::copy_file(KESTROS_FAKEAPP_PATH, bundle / "FakeApp", fs::copy_options::overwrite_existing);
    const auto user = prefs::currentUser();
    ASSERT_TRUE(prefs::setCurrentUser("mobile").ok());
    {
        prefs::UserDefaults setup("com.quillon.peltoguidel");
        setup.setBool(true, "SetupNeedsToRun");
        setup.synchronize();
        // The shell's navigation lines (the zoom's end among them).
        prefs::UserDefaults shell("com.quillon.Whirlex");
        shell.setInteger(2, "WLXGeneralLogging");
        shell.synchronize();
    }
    (void)prefs::setCurrentUser(user);
    startShell();
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "setup must run; launching com.quillon.PeltoGuidel")) << output();

    // The setup screen's last picture: a colour nothing else on the screen has.
    constexpr uint32_t kSetupMagenta = 0xFFC81E96u;
    auto picture = ui::encodePNG(ui::Surface::make(312, 390, kSetupMagenta));
    ASSERT_TRUE(picture);
    ASSERT_TRUE(kestros::testing::entitleSelf(
        plist::Value::dictionary({{"com.quillon.whirlex.guidel", plist::Value(true)}, {kScreenshot, plist::Value(true)}})));
    auto guidel = qpc::qpc_connection_create_mach_service("com.quillon.whirlex.guidel", nullptr, 0);
    qpc::qpc_connection_set_event_handler(guidel, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(guidel);
    auto dismiss = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(dismiss, "kRequest", "requestDismissalWithImageData");
    qpc::qpc_dictionary_set_data(dismiss, "kImageData", picture->data(), picture->size());
    auto answered = qpc::qpc_connection_send_message_with_reply_sync(guidel, dismiss);
    ASSERT_TRUE(answered && qpc::qpc_get_type(answered) == qpc::QPC_TYPE_DICTIONARY) << output();

    ASSERT_TRUE(harness_->waitForOutput(kLabel, "Setup to clock: the field grows out of the setup application's last screen",
                                        std::chrono::seconds(10)))
        << output();
    // The zoom into the clock ran to its end (2.6 s at speed 1).
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "Finished Launcher Zoom Transaction", std::chrono::seconds(15)))
        << output();
    ui::Surface s;
    EXPECT_TRUE(waitForPixel("running-shell-after-setup", 20, 20, kClockBlack, &s))
        << std::hex << (s.width ? s.at(20, 20) : 0) << "\n" << output();
    // The picture is gone once the clock is up.
    bool magenta = false;
    for (int y = 0; y < s.height; y += 13)
        for (int x = 0; x < s.width; x += 13) magenta = magenta || s.at(x, y) == kSetupMagenta;
    EXPECT_FALSE(magenta);
    qpc::qpc_connection_cancel(guidel);
}
