// The running shell's alert suppression service as another program sees it.

#include <unistd.h>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Interface.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSSuppressionServices.h"

namespace {

using namespace kestros;

// The client library's side of the service, as a client program links it.
using SuppressionService = wlx::WLXSAlertSuppressionServiceInterface;
std::shared_ptr<const qpc::Interface<SuppressionService>> suppressionInterface() { return wlx::WLXSAlertSuppressionInterface(); }

class AlertSuppressionProcessTest : public whirlextest::ShellProcessTest {
protected:
    // The shell writes its alert lines.
    void logAlerts() {
        setShellLogging(2, {"WLXAlertsLogging"});
    }
};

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

TEST_F(AlertSuppressionProcessTest, AnEntitledClientHoldsAlertsBackForItsOwnProcessOnlyUntilItLetsGo) {
    ASSERT_TRUE(kestros::testing::entitleSelf(plist::Value::dictionary(
        {{"com.quillon.systemservice.client", plist::Value(true)},
         {"com.quillon.whirlex.suppress-alerts", plist::Value(true)}})));
    logAlerts();
    startShell();
    auto c = qpc::ObjectConnection::toService("com.quillon.whirlex.alertsuppression");
    c->setRemoteObjectInterface(suppressionInterface());
    c->resume();
    auto proxy = c->remoteObjectProxy<SuppressionService>();
    const int self = ::getpid();

    proxy.call<&SuppressionService::activateAssertion>(std::string("workout"), self + 1);
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "Requesting pid " + std::to_string(self + 1) + " != connection pid " +
                                                    std::to_string(self) + ")"))
        << "another process's name is refused even with the entitlement\n" << output();
    proxy.call<&SuppressionService::activateAssertion>(std::string("workout"), self);
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "Alert suppression policy added: ")) << output();
    EXPECT_EQ(output().find("Alert suppression policy removed: "), std::string::npos);
    proxy.call<&SuppressionService::deactivateAssertion>(std::string("workout"), self);
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "Alert suppression policy removed: ")) << output();
    EXPECT_EQ(output().find("Alert suppression policy added: ", output().find("Alert suppression policy added: ") + 1),
              std::string::npos)
        << "the refused request registered nothing";
    c->invalidate();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
