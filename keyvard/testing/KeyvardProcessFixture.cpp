#include "keyvard/testing/KeyvardProcessFixture.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "kestros/account/VRLURLBag.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

extern char** environ;

namespace keyvard::testing {

namespace fs = std::filesystem;
using kestros::plist::Value;

const char* keyvardBinary() { return KEYVARD_BINARY; }
const char* scriptedClientBinary() { return KEYVARD_CLIENT_BINARY; }
const char* identityServerBinary() { return IDENTITY_SERVER_BINARY; }
const char* kestrosctlBinary() { return KESTROSCTL_BINARY; }

namespace {

// This process's environment with KESTROS_ROOT set to the root.
std::vector<char*> environmentFor(const fs::path& root, std::string& rootVariable) {
    rootVariable = "KESTROS_ROOT=" + root.string();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("KESTROS_ROOT=", 0) != 0) env.push_back(*e);
    env.push_back(rootVariable.data());
    env.push_back(nullptr);
    return env;
}

}  // namespace

std::vector<std::string> ProgramRun::calls() const {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = output.find("call ", at)) != std::string::npos) {
        const size_t end = output.find_first_of(": \n", at + 5);
        out.push_back(output.substr(at + 5, end - at - 5));
        at = end;
    }
    return out;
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

void KeyvardProcessTest::SetUp() {
    ThreadedDeviceTest::SetUp();
    startIdentityServer();
    if (HasFatalFailure()) return;
    entitle("keyvard", kestros::plist::readFile(fs::path(KEYVARD_SOURCE_DIR) / "keyvard.entitlements.plist")
                           .valueOr(Value::dictionary({})));
    ASSERT_TRUE(harness.installTemplates({{"keyvard/jobs/com.quillon.keyvard.plist", KEYVARD_BINARY}}));
    ASSERT_TRUE(harness.start());
}

void KeyvardProcessTest::TearDown() {
    if (HasFailure()) std::cerr << "--- keyvard ---\n" << harness.output(kDaemonLabel) << "\n";
    const std::string report = harness.stopAndFindReport(kDaemonLabel);
    EXPECT_TRUE(report.empty()) << report;
    if (server_ > 0) {
        kill(server_, SIGTERM);
        int status = 0;
        waitpid(server_, &status, 0);
        server_ = 0;
    }
    ThreadedDeviceTest::TearDown();
}

void KeyvardProcessTest::startIdentityServer() {
    // A device path: the server writes it under the root it serves.
    const std::string urlDevicePath = "/var/run/identity-server.url";
    const fs::path urlFile = kestros::root::path(urlDevicePath);
    std::vector<std::string> args = {IDENTITY_SERVER_BINARY, "--root", root().string(), "--url-file", urlDevicePath,
                                     "--bag", kestros::account::kVRLURLBagPath};
    for (auto& a : identityServerArguments()) args.push_back(std::move(a));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string rootVariable;
    auto env = environmentFor(root(), rootVariable);
    ASSERT_EQ(posix_spawn(&server_, argv[0], nullptr, nullptr, argv.data(), env.data()), 0);
    const auto until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
    std::error_code ec;
    while (!(fs::exists(urlFile, ec) && fs::file_size(urlFile, ec) > 0)) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the identity server did not start";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void KeyvardProcessTest::entitle(const std::string& program, const Value& entitlements) {
    fs::path file = kestros::root::path("/System/Library/Kestros/Entitlements/" + program + ".plist");
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(kestros::plist::writeFile(file, entitlements, kestros::plist::Format::Xml));
}

ProgramRun KeyvardProcessTest::client(std::vector<std::string> args) {
    args.insert(args.begin(), KEYVARD_CLIENT_BINARY);
    args.push_back("--timeout");
    args.push_back("30");
    return runToEnd(root(), std::move(args));
}

ProgramRun KeyvardProcessTest::clientWithScript(const Value& script) {
    const fs::path file = root() / "client-script.plist";
    EXPECT_TRUE(kestros::plist::writeFile(file, script, kestros::plist::Format::Xml));
    return runToEnd(root(), {KEYVARD_CLIENT_BINARY, "--script", file.string(), "--timeout", "30"});
}

ProgramRun KeyvardProcessTest::kestrosctl(std::vector<std::string> args) {
    args.insert(args.begin(), {KESTROSCTL_BINARY, "--root", kestros::root::path("/").string()});
    return runToEnd(root(), std::move(args));
}

bool KeyvardProcessTest::waitFor(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace keyvard::testing
