// The running shell's alert suppression service as another program sees it.

#include <unistd.h>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"
#include "kestros/testing/ProcessHarness.h"

namespace {

using namespace kestros;

class AlertSuppressionProcessTest : public whirlextest::ShellProcessTest {};

TEST_F(AlertSuppressionProcessTest, TheShellRefusesASuppressionClientWithoutTheEntitlement) {
    ASSERT_TRUE(kestros::testing::entitleSelf(
        plist::Value::dictionary({{"com.quillon.systemservice.client", plist::Value(true)}})));
    startShell();
    auto c = qpc::qpc_connection_create_mach_service("com.quillon.whirlex.alertsuppression", nullptr, 0);
    qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
    qpc::qpc_connection_resume(c);
    auto m = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(m, "selector", "activateAssertion:forProcess:");
    qpc::qpc_connection_send_message(c, m);
    ASSERT_TRUE(harness_->waitForOutput(kLabel,
                                        "Entitlement \"com.quillon.whirlex.suppress-alerts\" required to request alert "
                                        "suppression. (pid = " + std::to_string(::getpid()) + ")"))
        << output();
    qpc::qpc_connection_cancel(c);
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
