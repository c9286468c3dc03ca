// The running shell's clock face between the lock screen and the tile, as other programs see it:
// a device locked as the shell starts shows the face on the lock screen; once the passcode typed
// there unlocks the device, the tile is on top again and shows the face with its time.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/ui/Surface.h"

namespace {

using namespace kestros;
namespace fs = std::filesystem;
constexpr const char* kTriggers = "com.quillon.whirlex.uitrigger";
// The screenshot service and its entitlement have the same name.
constexpr const char* kScreenshot = "com.quillon.kestros.ui.screenshot";
constexpr const char* kPasscode = "5551";
// The assistant's task service, which answers what is on screen to the assistant's entitlement.
constexpr const char* kAssistantTasks = "com.quillon.whirlex.velora.tasks";
constexpr const char* kAssistantEntitlement = "com.quillon.whirlex.velora.launch";

class ClockLoanProcessTest : public whirlextest::ShellProcessTest {
protected:
    // The shell's answer to a UI trigger: whether it took it, nullopt without an answer.
    static std::optional<bool> trigger(const char* name) {
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, "kRequest", "kRequestUITrigger");
        qpc::qpc_dictionary_set_string(m, "kName", name);
        auto r = send(kTriggers, m);
        if (!r || qpc::qpc_get_type(r) != qpc::QPC_TYPE_DICTIONARY) return std::nullopt;
        return qpc::qpc_dictionary_get_bool(r, "kSuccess");
    }
    // The contexts the shell's assistant task service reports as on screen.
    static std::vector<std::string> assistantContext() {
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, "kVeloraTaskRequestClass", "AFContextRequest");
        auto r = send(kAssistantTasks, m);
        std::vector<std::string> out;
        if (!r || qpc::qpc_get_type(r) != qpc::QPC_TYPE_DICTIONARY) return out;
        auto shown = qpc::qpc_dictionary_get_value(r, "kVeloraTaskContext");
        if (!shown || qpc::qpc_get_type(shown) != qpc::QPC_TYPE_ARRAY) return out;
        for (size_t i = 0; i < qpc::qpc_array_get_count(shown); ++i)
            if (const char* c = qpc::qpc_string_get_string_ptr(qpc::qpc_array_get_value(shown, i))) out.emplace_back(c);
        return out;
    }
    // The running shell's screen; kept as name.png when WLX_NAVIGATION_PNG_DIR names a folder.
    ui::Surface screen(const std::string& name) {
        auto shot = send(kScreenshot, qpc::qpc_dictionary_create());
        if (!shot || qpc::qpc_get_type(shot) != qpc::QPC_TYPE_DICTIONARY) return {};
        size_t length = 0;
        auto* png = static_cast<const uint8_t*>(qpc::qpc_dictionary_get_data(shot, "png", &length));
        if (!png || length <= 8) return {};
        if (const char* dir = std::getenv("WLX_NAVIGATION_PNG_DIR")) {
            fs::create_directories(dir);
            std::ofstream(fs::path(dir) / (name + ".png"), std::ios::binary)
                .write(reinterpret_cast<const char*>(png), std::streamsize(length));
        }
        auto s = ui::decodePNG(std::vector<uint8_t>(png, png + length));
        return s ? *s : ui::Surface();
    }
    // The brightest green channel across the rows of the screen's middle, where the face's time
    // is drawn (white text on black), and the largest step between two pixels side by side there:
    // sharp text has large steps, the lock screen's blurred still of it small ones.
    struct Band {
        uint32_t brightest = 0, largestStep = 0;
    };
    static Band middle(const ui::Surface& s) {
        Band b;
        for (int y = s.height / 2 - 20; y < std::min(s.height / 2 + 20, s.height); ++y)
            for (int x = 0; x < s.width; ++x) {
                const uint32_t v = (s.at(x, y) >> 8) & 0xFF;
                b.brightest = std::max(b.brightest, v);
                if (x > 0) {
                    const uint32_t left = (s.at(x - 1, y) >> 8) & 0xFF;
                    b.largestStep = std::max(b.largestStep, v > left ? v - left : left - v);
                }
            }
        return b;
    }
    // Text reaches into the left quarter of the screen's middle: the list's title does, the time
    // (whose text ends well inside it) does not.
    static bool wideText(const ui::Surface& s) {
        for (int y = s.height / 2 - 20; y < std::min(s.height / 2 + 20, s.height); ++y)
            for (int x = 0; x < s.width / 4; ++x)
                if (((s.at(x, y) >> 8) & 0xFF) > 0xE0) return true;
        return false;
    }
    // Asks for the screen until the condition holds of it (bounded: the shell is another process).
    bool waitForScreen(const std::string& name, const std::function<bool(const ui::Surface&)>& condition, ui::Surface* last) {
        return waitFor([&] {
            *last = screen(name);
            return last->width > 0 && condition(*last);
        });
    }
};

}  // namespace

TEST_F(ClockLoanProcessTest, TheLockScreenBorrowsTheFaceAndTheTileShowsItAgainAfterTheUnlock) {
    security::keybag::setKeyDerivationRounds(1000);
    ASSERT_TRUE(security::keybag::setPasscode(kPasscode).ok());
    security::keybag::lockDeviceImmediately();
    ASSERT_TRUE(kestros::testing::entitleSelf(plist::Value::dictionary(
        {{kEventInjectionService, plist::Value(true)}, {kTriggers, plist::Value(true)}, {kScreenshot, plist::Value(true)},
         {kAssistantEntitlement, plist::Value(true)}})));
    // The face reports its pauses and their reasons.
    setShellLogging(5, {"WLXGeneralLogging"});
    startShell();

    // The lock screen in front shows the live face as it is: its time, sharp, on black.
    ui::Surface s;
    EXPECT_TRUE(waitForScreen(
        "clock-loan-lock-screen",
        [](const ui::Surface& f) { return middle(f).brightest > 0xE0 && middle(f).largestStep > 0x80; }, &s))
        << output();
    // A touch fades in the keypad, and the lock screen's own clock node pauses the face: the
    // face is the lock screen's, in the alert window.
    const size_t beforeTouch = output().size();
    touchLockScreen();
    EXPECT_TRUE(waitFor([&] {
        return output().find("paused clockface with reasons: {(lock screen)}", beforeTouch) != std::string::npos;
    })) << output().substr(beforeTouch);
    std::string error;
    EXPECT_TRUE(waitFor([&] { return (error = type(kPasscode)) != "no passcode entry"; })) << output();
    EXPECT_EQ(error, "");
    EXPECT_TRUE(waitFor([&] { return security::keybag::deviceLockState() == security::keybag::kDeviceLockStateUnlocked; }))
        << output();

    // Given back, the face has appeared at home: the assistant hears that it is on screen, with
    // nothing else having moved the tile.
    std::vector<std::string> context;
    EXPECT_TRUE(waitFor([&] {
        context = assistantContext();
        return std::find(context.begin(), context.end(), "clockFace") != context.end();
    })) << context.size() << "\n" << output();

    // The lock screen gone, the tile in front: its empty list scrolls in, its white title across
    // the middle.
    EXPECT_TRUE(waitFor([&] { return trigger("com.quillon.whirlex.notificationcenter").value_or(false); })) << output();
    EXPECT_TRUE(waitForScreen("clock-loan-tile-list", wideText, &s)) << output();
    // Back on the clock's page, once the list has scrolled away, the face given back into the
    // tile shows its time, sharp.
    EXPECT_TRUE(trigger("com.quillon.whirlex.clock").value_or(false)) << output();
    EXPECT_TRUE(waitForScreen(
        "clock-loan-tile-clock",
        [](const ui::Surface& f) {
            auto b = middle(f);
            return !wideText(f) && b.brightest > 0xE0 && b.largestStep > 0x80;
        },
        &s))
        << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}
