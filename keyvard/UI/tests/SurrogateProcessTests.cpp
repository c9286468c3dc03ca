// keyvard under the launcher with a background client that shows no UI: the shell offers the
// settings app, this test plays the system application that opens it, and the scripted client,
// started again with the identifier of the settings URL, checks in as the UI surrogate and gets
// the prompt that waited for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "keyvard/testing/KeyvardProcessFixture.h"
#include "kestros/account/VRLLocalizedStrings.h"
#include "kestros/root/Root.h"
#include "kestros/scene/ApplicationLaunchService.h"
#include "kestros/scene/ProcessManager.h"
#include "kestros/scene/SystemService.h"
#include "kestros/usernotif/Testing.h"

namespace {

using keyvard::testing::kDaemonLabel;
using keyvard::testing::ProgramRun;
using kestros::plist::Value;

constexpr const char* kUser = "teodor.brisk@example.org";
constexpr const char* kPassword = "harbour-Moth-58";
constexpr const char* kSettingsApp = "com.quillon.Preferences";

// The system application's side of the launcher: keeps the URLs the settings app is opened with.
struct SettingsOpener : kestros::scene::SystemServiceDelegate {
    std::mutex m;
    std::vector<std::string> urls;
    void systemServiceOpenApplication(const std::string& id, const Value& options, const kestros::scene::RequestClient&,
                                      const Result& result) override {
        if (id == kSettingsApp) {
            std::lock_guard l(m);
            urls.push_back(options.getString(kestros::scene::kOpenApplicationOptionPayloadURL).value_or(""));
        }
        result(kestros::scene::kOpenApplicationErrorNone);
    }
    std::string firstURL() {
        std::lock_guard l(m);
        return urls.empty() ? std::string() : urls[0];
    }
};

// A thread that is joined when it goes out of scope, also when an assertion returns early.
struct Joined {
    template <class F>
    explicit Joined(F f) : t(std::move(f)) {}
    ~Joined() { join(); }
    void join() {
        if (t.joinable()) t.join();
    }
    std::thread t;
};

class SurrogateUnderLauncherTest : public keyvard::testing::KeyvardProcessTest {
protected:
    void SetUp() override {
        KeyvardProcessTest::SetUp();
        if (HasFatalFailure()) return;
        // The scripted client plays the settings app: it ships the surrogate's entitlement.
        entitle("keyvard-scripted-client", shippedEntitlements("tools/keyvard-scripted-client.entitlements.plist"));
        // The settings app is installed; the launcher opens it in this process's stead.
        const auto app = kestros::root::path("/var/containers/Bundle/Application/7A31/Preferences.app");
        std::filesystem::create_directories(app);
        std::ofstream(app / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                          << "<key>CFBundleIdentifier</key><string>" << kSettingsApp << "</string>"
                                          << "<key>CFBundleExecutable</key><string>Preferences</string></dict></plist>";
        kestros::scene::SystemService::sharedInstance().setDelegate(opener);
        kestros::scene::ProcessManager::sharedInstance().setSimulated(true);
        ASSERT_TRUE(kestros::scene::ApplicationLaunchService::startService().ok());
        shell = kestros::usernotif::testing::TestService::start();
        ASSERT_TRUE(shell);
    }
    void TearDown() override {
        if (shell) shell->stop();
        kestros::scene::ApplicationLaunchService::stopService();
        kestros::scene::SystemService::sharedInstance().setDelegate({});
        KeyvardProcessTest::TearDown();
    }
    std::vector<std::string> identityServerArguments() const override {
        return {"--account", std::string(kUser).append(":").append(kPassword)};
    }
    // Runs this process's queues (the launcher's service answers on the main queue) until the
    // condition holds, bounded by the harness's wait.
    bool settle(const std::function<bool()>& condition) {
        const auto until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until) return false;
            if (drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // The user answers the first alert the shell shows with the button; false when none came.
    bool answerAlert(int64_t button, std::string* header) {
        return settle([&] {
            for (const Value& r : shell->requests()) {
                if (r.getString("kRequest") != "display") continue;
                *header = r["kContents"].getString("AlertHeader").value_or("?");
                return shell->respond(r.getUInt("kIdentifier").value_or(0), button);
            }
            return false;
        });
    }
    static std::string checkinIDOf(const std::string& url) {
        const std::string key = "veriloContextID=";
        const auto at = url.find(key);
        if (at == std::string::npos) return {};
        return url.substr(at + key.size(), url.find('&', at) - at - key.size());
    }

    // The background request waits for the settings app; answers the settings URL it opened.
    std::string bringUpSettings() {
        std::string header, url;
        if (!answerAlert(kestros::usernotif::kAlertDefaultResponse, &header)) return {};
        if (!settle([&] { return !(url = opener->firstURL()).empty(); })) return {};
        if (!harness.waitForOutput(kDaemonLabel, "Waiting for UI surrogate to check in...")) return {};
        return url;
    }

    std::shared_ptr<SettingsOpener> opener = std::make_shared<SettingsOpener>();
    std::shared_ptr<kestros::usernotif::testing::TestService> shell;
};

TEST_F(SurrogateUnderLauncherTest, TheSettingsAppChecksInAndTheWaitingPromptRunsInIt) {
    // A client with no UI of its own asks in the background; it runs until it has its answer.
    ProgramRun background;
    Joined request([&] { background = client({"--username", kUser, "--capability", "1"}); });
    std::string header;
    ASSERT_TRUE(answerAlert(kestros::usernotif::kAlertDefaultResponse, &header)) << daemonOutput();
    EXPECT_EQ(header, kestros::account::vrl_localizedString("PASSWORD_ALERT_TITLE_WITH_USERNAME"));
    std::string url;
    ASSERT_TRUE(settle([&] { return !(url = opener->firstURL()).empty(); })) << daemonOutput();
    EXPECT_TRUE(url.starts_with("prefs:notifyVerilo=true&veriloContextID=")) << url;
    EXPECT_TRUE(url.ends_with("&root=Keepon")) << url;
    EXPECT_TRUE(harness.waitForOutput(kDaemonLabel, "Waiting for UI surrogate to check in...")) << daemonOutput();

    // The settings app, with the identifier the URL carried, checks in; the prompt that waited is
    // shown in it and its answer signs the background client in.
    ProgramRun surrogate = client({"--capability", "3", "--context-id", checkinIDOf(url), "--username", kUser,
                                   "--password", kPassword});
    request.join();

    EXPECT_EQ(background.status, 0) << background.output << daemonOutput();
    EXPECT_TRUE(background.has(std::string("username ") + kUser)) << background.output;
    EXPECT_FALSE(background.has("call presentBasicLoginUIForContext")) << background.output;
    EXPECT_EQ(surrogate.status, 0) << surrogate.output;
    EXPECT_TRUE(surrogate.has("call presentBasicLoginUIForContext:completion:")) << surrogate.output;
    // Its own request carries nothing to sign in: it ends empty once the background one ended.
    EXPECT_FALSE(surrogate.has("results ")) << surrogate.output;

    const std::string log = daemonOutput();
    // Each surrogate line, by the method that logs it and its level ("method:line [level] text").
    struct Line {
        const char* text;
        const char* method;
        int level;
    };
    const Line lines[] = {
        {"The UI Surrogate is finally here!", "authenticateWithContext", 5},
        {"is checking in.", "registerUISurrogateContext", 5},
        {"Nothing to do, since the authenticating context was a UI Surrogate.", "authenticateWithContext", 5},
        {"is checking out.", "unregisterUISurrogateContext", 5},
    };
    for (const Line& l : lines) {
        const size_t at = log.find(l.text);
        ASSERT_NE(at, std::string::npos) << l.text;
        const size_t start = log.rfind('\n', at) + 1;  // npos + 1 is 0: the first line
        const std::string line = log.substr(start, at - start);
        EXPECT_NE(line.find(std::string(" ") + l.method + ":"), std::string::npos) << line << l.text;
        EXPECT_NE(line.find(" [" + std::to_string(l.level) + "] "), std::string::npos) << line << l.text;
    }
    // The settings app's own request waits behind the background sign-in, so the surrogate stays
    // registered for that sign-in's later prompts: the dismissal, which the sign-in waits for,
    // goes to it before it checks out.
    EXPECT_TRUE(surrogate.has("call dismissBasicLoginUIForContext:completion:")) << surrogate.output;
    const size_t dismissed = log.find("already registered.");
    ASSERT_NE(dismissed, std::string::npos) << log;
    EXPECT_GT(log.find("is checking out."), dismissed) << log;
    EXPECT_EQ(log.find("Unable to dismiss UI on client side"), std::string::npos) << log;
    EXPECT_EQ(log.find("Whoa!"), std::string::npos);
    EXPECT_EQ(log.find(kPassword), std::string::npos) << "the typed password reached the log";
}

TEST_F(SurrogateUnderLauncherTest, AnotherInstalledProgramWithTheURLsIdentifierIsRefusedAndChangesNothing) {
    // An app of the device, entitled to sign in, installed under its own name (a copy of the
    // scripted client, so that it can try).
    const std::filesystem::path app = kestros::root::path("/usr/local/bin/keyvard-app-client");
    std::filesystem::create_directories(app.parent_path());
    std::error_code ec;
    std::filesystem::create_hard_link(keyvard::testing::scriptedClientBinary(), app, ec);
    if (ec) std::filesystem::copy_file(keyvard::testing::scriptedClientBinary(), app, ec);
    ASSERT_FALSE(ec) << ec.message();
    entitle("keyvard-app-client", Value::dictionary({{"com.quillon.verilo.client", Value(true)}}));

    ProgramRun background;
    Joined request([&] { background = client({"--username", kUser, "--capability", "1"}); });
    const std::string url = bringUpSettings();
    ASSERT_FALSE(url.empty()) << daemonOutput();
    const std::string checkinID = checkinIDOf(url);

    // The app read the settings URL and checks in with its identifier: refused with the
    // daemon's error, it is shown no prompt and the request keeps waiting for the settings app.
    ProgramRun impostor = keyvard::testing::runToEnd(
        root(), {app.string(), "--capability", "3", "--context-id", checkinID, "--username", kUser, "--password",
                 "guessed-Lantern-1", "--timeout", "30"});
    EXPECT_EQ(impostor.status, 1) << impostor.output << daemonOutput();
    EXPECT_TRUE(impostor.has("error VRLQuillonIDAuthenticationErrorDomain -7026")) << impostor.output;
    EXPECT_FALSE(impostor.has("call ")) << impostor.output;
    EXPECT_TRUE(harness.waitForOutput(
        kDaemonLabel, "checks in as the UI surrogate without the entitlement com.quillon.verilo.uisurrogate: refused."))
        << daemonOutput();
    EXPECT_EQ(daemonOutput().find("is checking in."), std::string::npos) << daemonOutput();

    // The settings app, with the same identifier, still gets the prompt that waited.
    ProgramRun surrogate = client({"--capability", "3", "--context-id", checkinID, "--username", kUser,
                                   "--password", kPassword});
    request.join();
    EXPECT_EQ(background.status, 0) << background.output << daemonOutput();
    EXPECT_TRUE(background.has(std::string("username ") + kUser)) << background.output;
    EXPECT_EQ(surrogate.status, 0) << surrogate.output;
    EXPECT_TRUE(surrogate.has("call presentBasicLoginUIForContext:completion:")) << surrogate.output;
    EXPECT_EQ(daemonOutput().find("guessed-Lantern-1"), std::string::npos);
}

}  // namespace
