// keyvard under the launcher: the identity server of the simulated world and the scripted client
// run as processes of their own, and the client's user types wrong passwords for a fixed account.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "keyvard/testing/KeyvardProcessFixture.h"
#include "kestros/account/VRLLocalizedStrings.h"
#include "kestros/prefs/ManagedConfiguration.h"
#include "kestros/usernotif/Testing.h"

namespace {

using keyvard::testing::kDaemonLabel;
using kestros::plist::Value;

constexpr const char* kDaemon = kDaemonLabel;
constexpr const char* kUser = "ilse.varga@example.org";
constexpr const char* kPassword = "quarry-Finch-17";

class RecoveryUnderLauncherTest : public keyvard::testing::KeyvardProcessTest {
protected:
    void SetUp() override {
        KeyvardProcessTest::SetUp();
        entitle("keyvard-scripted-client", Value::dictionary({{"com.quillon.verilo.client", Value(true)}}));
    }
    std::vector<std::string> identityServerArguments() const override {
        return {"--account", std::string(kUser).append(":").append(kPassword)};
    }
    static Value typed(const char* password) {
        return Value::dictionary({{"username", Value(kUser)}, {"password", Value(password)}});
    }
    static Value wrongPasswordsScript(int64_t capability) {
        return Value::dictionary({
            {"context", Value::dictionary({{"username", Value(kUser)},
                                           {"capability", Value(capability)},
                                           {"isUsernameEditable", Value(false)},
                                           {"maximumLoginAttempts", Value(int64_t(3))}})},
            {"basicLogin", Value::array({typed("wrong-one")})},
            {"loginAlert", Value::array({typed("wrong-two"), typed("wrong-three"), typed("wrong-four")})},
        });
    }
};

TEST_F(RecoveryUnderLauncherTest, ThreeWrongPasswordsOnAFixedAccountWithALimitOfThreeLeadToRecovery) {
    // A client without UI of its own, on a device whose account settings are locked by device
    // management: its prompts run directly instead of in the settings app. The recovery page needs
    // the full UI, so the shell offers the settings app for it; the user declines.
    ASSERT_TRUE(kestros::prefs::mdm::setEffectiveBoolValue(kestros::prefs::mdm::kAllowAccountModification,
                                                            kestros::prefs::mdm::kBoolNo));
    auto shell = kestros::usernotif::testing::TestService::start();
    ASSERT_TRUE(shell);
    std::atomic<bool> stop{false};
    std::string offered;
    std::thread user([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stop && std::chrono::steady_clock::now() < until) {
            for (const Value& r : shell->requests()) {
                if (r.getString("kRequest") != "display") continue;
                offered = r["kContents"].getString("AlertHeader").value_or("?");
                shell->respond(r.getUInt("kIdentifier").value_or(0), 0);  // the default button: cancel
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    auto run = clientWithScript(wrongPasswordsScript(1));
    stop = true;
    user.join();
    shell->stop();

    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.has("error VRLQuillonIDAuthenticationErrorDomain -7003")) << run.output;
    std::vector<std::string> shown;
    for (const auto& c : run.calls())
        if (c != "shouldContinueWithAuthenticationResults") shown.push_back(c);
    EXPECT_EQ(shown, (std::vector<std::string>{"presentBasicLoginUIForContext", "presentLoginAlertForContext",
                                               "presentLoginAlertForContext", "dismissBasicLoginUIForContext"}))
        << run.output;
    const std::string log = harness.output(kDaemon);
    EXPECT_NE(log.find("Maximum password auth attempts have been reached."), std::string::npos);
    EXPECT_NE(log.find("Starting Recallo flow..."), std::string::npos);
    EXPECT_NE(log.find("User canceled Settings redirect."), std::string::npos);
    // The settings app is offered for resetting the password.
    EXPECT_EQ(offered, kestros::account::vrl_localizedString("FORGOT_PASSWORD_ALERT_TITLE"));
    for (const char* typedPassword : {"wrong-one", "wrong-two", "wrong-three"})
        EXPECT_EQ(log.find(typedPassword), std::string::npos) << "a typed password reached the log";
}

TEST_F(RecoveryUnderLauncherTest, AClientWithItsOwnUIGetsTheLimitAlertInstead) {
    auto run = clientWithScript(wrongPasswordsScript(2));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_FALSE(run.has("call presentServerProvidedUIForContext")) << run.output;
    // Three wrong passwords, the limit alert, the fourth password, the limit alert again.
    size_t alerts = 0;
    for (const auto& c : run.calls()) alerts += c == "presentLoginAlertForContext";
    EXPECT_EQ(alerts, 4u) << run.output;
}

}  // namespace
