// keyvard under the launcher: the identity server of the simulated world and the scripted client
// run as processes of their own, and the client's user types wrong passwords for a fixed account.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kestros/account/VRLLocalizedStrings.h"
#include "kestros/account/VRLURLBag.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/ManagedConfiguration.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/usernotif/Testing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kestros::plist::Value;

constexpr const char* kDaemon = "com.quillon.keyvard";
constexpr const char* kUser = "ilse.varga@example.org";
constexpr const char* kPassword = "quarry-Finch-17";

struct ProgramRun {
    int status = -1;
    std::string output;
    bool has(std::string_view s) const { return output.find(s) != std::string::npos; }
    // The presentation calls the client printed, in order.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        size_t at = 0;
        while ((at = output.find("call ", at)) != std::string::npos) {
            const size_t end = output.find_first_of(": \n", at + 5);
            out.push_back(output.substr(at + 5, end - at - 5));
            at = end;
        }
        return out;
    }
};

std::vector<char*> environmentFor(const fs::path& root, std::string& rootVariable) {
    rootVariable = "KESTROS_ROOT=" + root.string();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("KESTROS_ROOT=", 0) != 0) env.push_back(*e);
    env.push_back(rootVariable.data());
    env.push_back(nullptr);
    return env;
}

ProgramRun runToEnd(const fs::path& root, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string rootVariable;
    auto env = environmentFor(root, rootVariable);
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    ProgramRun run;
    char buffer[512];
    ssize_t n;
    while (spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, size_t(n));
    close(out[0]);
    if (spawned != 0) return run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class RecoveryUnderLauncherTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        startIdentityServer();
        entitle("keyvard", kestros::plist::readFile(fs::path(KEYVARD_SOURCE_DIR) / "keyvard.entitlements.plist")
                               .valueOr(Value::dictionary({})));
        entitle("keyvard-scripted-client", Value::dictionary({{"com.quillon.verilo.client", Value(true)}}));
        ASSERT_TRUE(harness.installTemplates({{"keyvard/jobs/com.quillon.keyvard.plist", KEYVARD_BINARY}}));
        ASSERT_TRUE(harness.start());
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- keyvard ---\n" << harness.output(kDaemon) << "\n";
        std::string report = harness.stopAndFindReport(kDaemon);
        EXPECT_TRUE(report.empty()) << report;
        if (server_ > 0) {
            kill(server_, SIGTERM);
            int status = 0;
            waitpid(server_, &status, 0);
        }
        ThreadedDeviceTest::TearDown();
    }
    void startIdentityServer() {
        const std::string urlDevicePath = "/var/run/identity-server.url";
        const fs::path urlFile = kestros::root::path(urlDevicePath);
        std::vector<std::string> args = {IDENTITY_SERVER_BINARY, "--root", root().string(), "--url-file", urlDevicePath,
                                         "--bag", kestros::account::kVRLURLBagPath, "--account",
                                         std::string(kUser) + ":" + kPassword};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string rootVariable;
        auto env = environmentFor(root(), rootVariable);
        ASSERT_EQ(posix_spawn(&server_, argv[0], nullptr, nullptr, argv.data(), env.data()), 0);
        const auto until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
        while (!(fs::exists(urlFile) && fs::file_size(urlFile) > 0)) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the identity server did not start";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    static void entitle(const std::string& program, const Value& entitlements) {
        fs::path file = kestros::root::path("/System/Library/Kestros/Entitlements/" + program + ".plist");
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(kestros::plist::writeFile(file, entitlements, kestros::plist::Format::Xml));
    }
    ProgramRun clientWithScript(const Value& script) {
        const fs::path file = root() / "wrong-passwords.plist";
        EXPECT_TRUE(kestros::plist::writeFile(file, script, kestros::plist::Format::Xml));
        return runToEnd(root(), {KEYVARD_CLIENT_BINARY, "--script", file.string(), "--timeout", "30"});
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

    kestros::testing::ProcessHarness harness;
    pid_t server_ = 0;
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
