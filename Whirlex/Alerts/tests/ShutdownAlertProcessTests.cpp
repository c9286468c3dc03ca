// The running shell's power-down screen as another program sees it: an entitled program holds the
// side button through the platform's event injection, the shell puts the screen up, and only a
// new press (down, then press) of a button takes it away again.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/qpc/Api.h"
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
    // The injection service's error text; empty when the event was delivered.
    std::string press(int64_t buttons, int64_t type) {
        auto c = qpc::qpc_connection_create_mach_service(kInjection, nullptr, 0);
        qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(c);
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, "kind", "button");
        qpc::qpc_dictionary_set_int64(m, "buttons", buttons);
        qpc::qpc_dictionary_set_int64(m, "type", type);
        auto r = qpc::qpc_connection_send_message_with_reply_sync(c, m);
        qpc::qpc_connection_cancel(c);
        if (!r || qpc::qpc_get_type(r) != qpc::QPC_TYPE_DICTIONARY) return "no reply";
        const char* e = qpc::qpc_dictionary_get_string(r, "error");
        return e ? e : "";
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

}  // namespace
