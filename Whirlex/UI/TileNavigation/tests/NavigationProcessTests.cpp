// The running shell as another program sees it: the tile navigation service answers an entitled
// process, freezes and thaws the tile and sends the shell to its clock face through its own
// workspace, and refuses a process without the entitlement.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kestros/qpc/Api.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "Whirlex/Launch/tests/ShellProcessTest.h"

namespace {

using namespace kestros;
// Starts the shell as a separate process and talks to its tile navigation service, with a new
// connection for each request. The same string names the service and the entitlement that opens
// it. The test must ask once before it entitles itself, since nothing here takes the entitlement
// away again; after that it sends disable, enable and navigateToClock in that order and fetches a
// screenshot from a second service.
constexpr const char* kService = "com.quillon.whirlex.tilenavigation";

class NavigationProcessTest : public whirlextest::ShellProcessTest {
protected:
    // Grants both names in one call, as the test later needs the screenshot service as well.
    void entitleSelf() {
        ASSERT_TRUE(kestros::testing::entitleSelf(plist::Value::dictionary(
            {{kService, plist::Value(true)}, {"com.quillon.kestros.ui.screenshot", plist::Value(true)}})));
    }
    // Sends one request and blocks for the answer, so the event handler can stay empty. The result
    // may be null or something other than a dictionary; callers check both before reading it.
    qpc::qpc_object_t ask(const char* request) {
        auto c = qpc::qpc_connection_create_mach_service(kService, nullptr, 0);
        qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(c);
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, "WLXSTileNavigationRequest", request);
        qpc::qpc_dictionary_set_bool(m, "animated", false);
        auto reply = qpc::qpc_connection_send_message_with_reply_sync(c, m);
        qpc::qpc_connection_cancel(c);
        return reply;
    }
};

}  // namespace

TEST_F(NavigationProcessTest, AnEntitledProcessSendsTheRunningShellToItsClockFace) {
    startShell();
    auto refused = ask("disable");
    // Either form of refusal passes: no reply at all, or a reply that is not a dictionary.
    EXPECT_TRUE(!refused || qpc::qpc_get_type(refused) != qpc::QPC_TYPE_DICTIONARY);
    entitleSelf();
    auto frozen = ask("disable");
    ASSERT_TRUE(frozen && qpc::qpc_get_type(frozen) == qpc::QPC_TYPE_DICTIONARY) << output();
    auto thawed = ask("enable");
    ASSERT_TRUE(thawed && qpc::qpc_get_type(thawed) == qpc::QPC_TYPE_DICTIONARY) << output();
    auto clock = ask("navigateToClock");
    ASSERT_TRUE(clock && qpc::qpc_get_type(clock) == qpc::QPC_TYPE_DICTIONARY) << output();
    // A dictionary shows only that the service answered; this flag tells whether the navigation
    // worked.
    EXPECT_TRUE(qpc::qpc_dictionary_get_bool(clock, "success")) << output();

    // What the screen of the running shell shows now.
    auto c = qpc::qpc_connection_create_mach_service("com.quillon.kestros.ui.screenshot", nullptr, 0);
    qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(c);
    auto shot = qpc::qpc_connection_send_message_with_reply_sync(c, qpc::qpc_dictionary_create());
    qpc::qpc_connection_cancel(c);
    ASSERT_TRUE(shot && qpc::qpc_get_type(shot) == qpc::QPC_TYPE_DICTIONARY);
    size_t length = 0;
    const void* png = qpc::qpc_dictionary_get_data(shot, "png", &length);
    ASSERT_TRUE(png && length > 8) << output();
    // Keeps the picture for a person to look at when the variable names a folder; no check depends
    // on it.
    if (const char* dir = std::getenv("WLX_NAVIGATION_PNG_DIR")) {
        std::filesystem::create_directories(dir);
        std::ofstream(std::filesystem::path(dir) / "running-shell-clock-face.png", std::ios::binary)
            .write(static_cast<const char*>(png), std::streamsize(length));
    }
}
