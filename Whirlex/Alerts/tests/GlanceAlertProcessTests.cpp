// A glance shown as an alert by the running shell, as test automation in another program asks for
// it through the UI-trigger service: the glance comes up over the clock (seen in the shell's
// screenshot), a glance that does not exist is refused with the reason, and the glance leaves
// again when its wrist-app kit identifier is dismissed.

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Whirlex/Glances/tests/ShellScreenCapture.h"
#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"
#include "kestros/root/Root.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/wlx/GlanceSettingsStore.h"
#include "kestros/wlx/WLXSConstants.h"

namespace {

using namespace kestros;
namespace fs = std::filesystem;
using plist::Value;

class GlanceAlertProcessTest : public whirlextest::ShellProcessTest {
protected:
    // The test glance bundle whose glance fills the screen in red, turned on in the settings under
    // the kit identifier "lunchGlance".
    void installLunchGlance() {
        auto folder = root::path("/System/Library/Whirlex/Glances");
        auto dir = folder / "Lunch.bundle";
        fs::create_directories(dir);
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        ASSERT_TRUE(plist::writeFile(dir / "Info.plist",
                                     Value::dictionary({{"CFBundleIdentifier", Value("com.example.glance.lunch")},
                                                        {"CFBundleExecutable", Value("Glance.so")},
                                                        {"NSPrincipalClass", Value("WLXTestLunchGlance")}}),
                                     plist::Format::Xml));
        fs::copy_file(WLX_TEST_GLANCE_PLUGIN, dir / "Glance.so", fs::copy_options::overwrite_existing);
        wlx::GlanceDefinition d;
        d.glanceIdentifier = "com.example.glance.lunch|lunchGlance";
        d.glanceBundleIdentifier = "com.example.glance.lunch";
        d.appGlanceIdentifier = "lunchGlance";
        d.name = "Lunch";
        d.active = true;
        d.isSystemGlance = true;
        auto path = root::path(wlx::kGlanceSettingsPath);
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(plist::writeFile(path, wlx::GlanceSettings{{d}, ""}.toValue(), plist::Format::Xml));
    }
    // This program may ask for UI triggers and look at the screen; the shell may use its own
    // glance service.
    void entitle() {
        ASSERT_TRUE(kestros::testing::entitleSelf(Value::dictionary({{"com.quillon.systemservice.client", Value(true)},
                                                            {wlx::WLXSUITriggerEntitlement, Value(true)},
                                                            {"com.quillon.kestros.ui.screenshot", Value(true)}})));
        ASSERT_TRUE(plist::writeFile(root::path("/System/Library/Kestros/Entitlements/Whirlex.plist"),
                                     Value::dictionary({{"com.quillon.whirlex.glanceservice", Value(true)}}),
                                     plist::Format::Xml));
    }
    struct Reply {
        bool success = false;
        std::string error;
    };
    std::optional<Reply> trigger(const char* name, const Value& dictionary) {
        auto c = qpc::qpc_connection_create_mach_service(wlx::WLXSUITriggerMachServiceName, nullptr, 0);
        qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(c);
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, "kRequest", "kRequestUITrigger");
        qpc::qpc_dictionary_set_string(m, "kName", name);
        qpc::qpc_dictionary_set_value(m, "kDictionary", qpc::fromPlist(dictionary));
        auto reply = qpc::qpc_connection_send_message_with_reply_sync(c, m);
        qpc::qpc_connection_cancel(c);
        if (!reply || qpc::qpc_get_type(reply) != qpc::QPC_TYPE_DICTIONARY) return std::nullopt;
        const char* error = qpc::qpc_dictionary_get_string(reply, "kError");
        return Reply{qpc::qpc_dictionary_get_bool(reply, "kSuccess"), error ? error : ""};
    }
};

// The test glance's red (0xAARRGGBB).
bool lunchRed(uint32_t p) { return ((p >> 16) & 0xFF) > 0xB0 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60; }

TEST_F(GlanceAlertProcessTest, AutomationShowsAGlanceAsAnAlertAndDismissesItByItsKitIdentifier) {
    installLunchGlance();
    entitle();
    startShell();

    auto refused = trigger("com.quillon.whirlex.glance", Value::dictionary({{"glanceID", Value("com.example.glance.none")}}));
    ASSERT_TRUE(refused) << output();
    EXPECT_FALSE(refused->success);
    EXPECT_EQ(refused->error, "The glance com.example.glance.none couldn't be loaded");

    auto shown = trigger("com.quillon.whirlex.glance", Value::dictionary({{"glanceID", Value("com.example.glance.lunch|lunchGlance")}}));
    ASSERT_TRUE(shown) << output();
    EXPECT_TRUE(shown->success) << shown->error << "\n" << output();
    const int x = 40, y = 120;
    EXPECT_TRUE(whirlextest::waitForScreen("running-shell-glance-alert", [&](const ui::Surface& s) {
        return s.width > x && s.height > y && lunchRed(s.at(x, y)) && lunchRed(s.at(2, 2));
    })) << output();

    auto dismissed = trigger("com.quillon.whirlex.dismissGlance", Value::dictionary({{"vantleKitID", Value("lunchGlance")}}));
    ASSERT_TRUE(dismissed) << output();
    EXPECT_TRUE(dismissed->success) << dismissed->error;
    EXPECT_TRUE(whirlextest::waitForScreen("running-shell-glance-alert-dismissed", [&](const ui::Surface& s) {
        // Faded out completely: the clock's dark face, not a darkened red.
        return s.width > x && s.height > y && ((s.at(x, y) >> 16) & 0xFF) < 0x30;
    })) << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
