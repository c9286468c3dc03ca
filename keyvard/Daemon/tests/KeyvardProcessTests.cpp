// keyvard under the launcher as other programs meet it: the identity server of the simulated
// world runs as its own process, the scripted client as another.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kestros/account/VRLAccountStore.h"
#include "kestros/account/VRLURLBag.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kestros::plist::Value;

constexpr const char* kDaemon = "com.quillon.keyvard";
constexpr const char* kUser = "ann.field@example.org";
constexpr const char* kPassword = "lantern-Ridge-42";

struct ProgramRun {
    int status = -1;
    std::string output;
    bool has(std::string_view s) const { return output.find(s) != std::string::npos; }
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

// Runs a program to its end on the device root and gives its exit status and output.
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

class KeyvardUnderLauncherTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        startIdentityServer();
        // The daemon's own entitlements, as root install puts them.
        entitle("keyvard", kestros::plist::readFile(fs::path(KEYVARD_SOURCE_DIR) / "keyvard.entitlements.plist")
                               .valueOr(Value::dictionary({})));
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
        // A device path: the server writes it under the root it serves.
        const std::string urlDevicePath = "/var/run/identity-server.url";
        const fs::path urlFile = kestros::root::path(urlDevicePath);
        std::vector<std::string> args = {IDENTITY_SERVER_BINARY, "--root", root().string(), "--url-file",
                                         urlDevicePath, "--bag", kestros::account::kVRLURLBagPath, "--account", std::string(kUser) + ":" + kPassword,
                                         "--service", std::string(kUser) + ":com.quillon.gs.fieldnotes:fn-token-1"};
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
    ProgramRun client(std::vector<std::string> args) {
        args.insert(args.begin(), KEYVARD_CLIENT_BINARY);
        args.push_back("--timeout");
        args.push_back("30");
        return runToEnd(root(), std::move(args));
    }
    // The identity accounts the store under the root holds.
    std::vector<kestros::account::VRLAccountStore::FileContents::Entry> storedAccounts() {
        std::ifstream in(kestros::root::path(kestros::account::kVRLAccountStorePath), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto contents = kestros::account::VRLAccountStore::parseStoreFile(bytes);
        if (!contents) return {};
        return contents->accounts;
    }

    kestros::testing::ProcessHarness harness;
    pid_t server_ = 0;
};

TEST_F(KeyvardUnderLauncherTest, UnentitledClientIsRefused) {
    entitle("keyvard-scripted-client", Value::dictionary({{"com.quillon.verilo.client", Value("true")}}));
    auto run = client({"--username", kUser, "--password", kPassword});
    EXPECT_EQ(run.status, 4) << run.output;
    EXPECT_TRUE(run.has("error connection")) << run.output;
    EXPECT_FALSE(run.has("call ")) << run.output;
    EXPECT_TRUE(storedAccounts().empty());
}

TEST_F(KeyvardUnderLauncherTest, EntitledClientSignsInOverSRPAndARestartUsesTheStoredToken) {
    entitle("keyvard-scripted-client", Value::dictionary({{"com.quillon.verilo.client", Value(true)},
                                                          {"com.quillon.verilo.client.private", Value(true)}}));
    // Signed in, the client's service marks the account as in use, so that the start-up clean-up
    // of a new daemon keeps it.
    auto first = client({"--username", kUser, "--password", kPassword, "--capability", "2", "--service",
                         "com.quillon.gs.fieldnotes", "--persist-tokens", "--mark-in-use", "1"});
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_TRUE(first.has("call presentBasicLoginUIForContext:completion:")) << first.output;
    EXPECT_TRUE(first.has(std::string("username ") + kUser)) << first.output;
    EXPECT_TRUE(first.has("marked")) << first.output;
    // The typed password never reaches the daemon's log.
    EXPECT_EQ(harness.output(kDaemon).find(kPassword), std::string::npos);

    auto accounts = storedAccounts();
    bool found = false;
    // The identity account with its tokens; the service tokens sit with the account of the
    // service-token kind.
    for (const auto& a : accounts) {
        if (a.username != kUser || a.type != kestros::account::VRLAccountTypeIdentifierIdentityManagement) continue;
        found = true;
        EXPECT_TRUE(a.hasCredential);
    }
    EXPECT_TRUE(found) << accounts.size() << " accounts stored";
    bool serviceToken = false;
    for (const auto& a : accounts)
        for (const auto& s : a.serviceCredentials)
            if (s == "com.quillon.gs.fieldnotes") serviceToken = true;
    EXPECT_TRUE(serviceToken);

    // A new daemon process: the stored token signs in, nobody is asked for a password.
    ASSERT_GE(harness.stop(kDaemon), 0);
    auto again = client({"--username", kUser, "--fixed-username", "--capability", "2"});
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_FALSE(again.has("call presentBasicLoginUIForContext:completion:")) << again.output;
    EXPECT_TRUE(again.has(std::string("username ") + kUser)) << again.output;
}

TEST_F(KeyvardUnderLauncherTest, ALanguageChangeEndsTheDaemonOnceNothingIsUnderWayAndTheNextClientStartsIt) {
    entitle("keyvard-scripted-client", Value::dictionary({{"com.quillon.verilo.client", Value(true)}}));
    const auto waitFor = [](auto condition) {
        const auto until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };
    ASSERT_TRUE(waitFor([&] { return harness.pid(kDaemon) != 0; })) << "keyvard did not start at load";
    const int before = harness.pid(kDaemon);
    ASSERT_TRUE(kestros::notify::connectToSystemBroker());
    // Posted until the daemon hears it: it observes the name only once it has started.
    ASSERT_TRUE(waitFor([&] {
        kestros::notify::SystemCenter::shared().post("com.quillon.language.changed");
        return harness.output(kDaemon).find("Notified of language change. Will exit when all clear.") != std::string::npos;
    })) << harness.output(kDaemon);
    EXPECT_TRUE(waitFor([&] { return harness.pid(kDaemon) != before; })) << harness.output(kDaemon);
    // A client gets a fresh daemon.
    auto run = client({"--username", kUser, "--password", "wrong-one", "--capability", "2"});
    EXPECT_NE(run.status, 4) << run.output;
    EXPECT_TRUE(run.has("call presentBasicLoginUIForContext:completion:")) << run.output;
}

}  // namespace
