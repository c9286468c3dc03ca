// The assistant's launch service of the running shell, as the assistant's process uses it: a
// launch the shell cannot do is answered with 2, and a process without the entitlement gets none.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/qpc/Api.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSVeloraLaunchOptions.h"

namespace {

using namespace kestros;

class VeloraLaunchProcessTest : public whirlextest::ShellProcessTest {
protected:
    // One launch message; options none sends bytes that are no archive.
    qpc::qpc_object_t launch(const std::optional<wlx::WLXSVeloraLaunchOptions>& options, const char* task) {
        auto c = qpc::qpc_connection_create_mach_service(wlx::WLXSVeloraMachServiceName, nullptr, 0);
        qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(c);
        auto m = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(m, wlx::kWLXSVeloraMessageTypeKey, wlx::kWLXSVeloraLaunchAppMessageType);
        plist::Bytes bytes{0x01, 0x02, 0x03};
        if (options) {
            auto archived = options->archived();
            EXPECT_TRUE(archived);
            if (archived) bytes = *archived;
        }
        qpc::qpc_dictionary_set_data(m, wlx::kWLXSVeloraLaunchOptionsKey, bytes.data(), bytes.size());
        if (task) qpc::qpc_dictionary_set_string(m, wlx::kWLXSVeloraTaskKey, task);
        auto reply = qpc::qpc_connection_send_message_with_reply_sync(c, m);
        qpc::qpc_connection_cancel(c);
        return reply;
    }
};

TEST_F(VeloraLaunchProcessTest, LaunchesTheShellCannotDoAreAnsweredWithTwo) {
    startShell();
    wlx::WLXSVeloraLaunchOptions unknown;
    unknown.bundleIdentifier = "com.example.nowhere";
    unknown.makeFrontmost = true;
    auto refused = launch(unknown, "AFOpenApplicationRequest");
    EXPECT_TRUE(!refused || qpc::qpc_get_type(refused) != qpc::QPC_TYPE_DICTIONARY) << "no entitlement, no answer";

    ASSERT_TRUE(kestros::testing::entitleSelf(
        plist::Value::dictionary({{wlx::WLXSVeloraLaunchEntitlement, plist::Value(true)}})));
    struct Case {
        const char* what;
        std::optional<wlx::WLXSVeloraLaunchOptions> options;
        const char* task;
    };
    wlx::WLXSVeloraLaunchOptions background = unknown;
    background.makeFrontmost = false;
    for (const auto& c : {Case{"an unknown application in front", unknown, "AFOpenApplicationRequest"},
                          Case{"an unknown application behind", background, "AFOpenApplicationRequest"},
                          Case{"options that do not decode", std::nullopt, "AFOpenApplicationRequest"},
                          Case{"no task", unknown, nullptr}}) {
        auto reply = launch(c.options, c.task);
        ASSERT_TRUE(reply && qpc::qpc_get_type(reply) == qpc::QPC_TYPE_DICTIONARY) << c.what << "\n" << output();
        EXPECT_FALSE(qpc::qpc_dictionary_get_bool(reply, wlx::kWLXSVeloraLaunchAppSuccessKey)) << c.what;
        EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, wlx::kWLXSVeloraLaunchAppErrorCodeKey), 2) << c.what;
    }
    EXPECT_NE(output().find("Got launch message with task: AFOpenApplicationRequest, bundleID: com.example.nowhere, "
                            "makeFrontmost=YES"),
              std::string::npos)
        << output();
}

}  // namespace
