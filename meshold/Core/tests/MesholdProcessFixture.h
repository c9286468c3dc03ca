#pragma once

// Fixtures for the tests that show meshold's behaviour between real processes on the test's
// device root. Header-only: each test program brings the paths of the programs it runs as
// compile definitions (MESHOLD_BINARY and MESHOLD_PRIVILEGED_BINARY, or KESTROSCTL_BINARY).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kestros/notify/Broker.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

extern char** environ;

namespace meshold::testing {

inline constexpr const char* kDaemon = "com.quillon.meshold";
inline constexpr const char* kHelper = "com.quillon.meshold_privileged";
inline constexpr const char* kSettingsFile = "/Library/Preferences/com.quillon.meshold.plist";

// Writes a settings file at a device path, making its folder.
inline void writeSettings(const char* devicePath, const kestros::plist::Value& settings) {
    std::filesystem::path file = kestros::root::path(devicePath);
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(kestros::plist::writeFile(file, settings, kestros::plist::Format::Xml));
}

// A notification's state as the broker this process uses holds it; 0 when it has none.
inline uint64_t notifyState(const char* name) {
    namespace notify = kestros::notify;
    int token = notify::NOTIFY_TOKEN_INVALID;
    notify::notify_register_check(name, &token);
    uint64_t s = 0;
    notify::notify_get_state(token, &s);
    notify::notify_cancel(token);
    return s;
}

// A client program as the device holds it: its copy installed in the test's root, which is what
// the daemon identifies (a build file run from outside the root is nobody); empty when it could
// not be placed.
inline std::string installedClient(const std::string& buildFile) {
    auto placed = kestros::testing::installProgram(buildFile);
    return placed ? placed->string() : std::string();
}

// Runs a program (args[0]) on the device root `deviceRoot` and returns what it printed; empty
// when it could not start or did not exit with 0.
inline std::string runOnDeviceRoot(const std::filesystem::path& deviceRoot, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string rootVariable = "KESTROS_ROOT=" + deviceRoot.string();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("KESTROS_ROOT=", 0) != 0) env.push_back(*e);
    env.push_back(rootVariable.data());
    env.push_back(nullptr);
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
    std::string text;
    char buffer[512];
    ssize_t n;
    while (spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    close(out[0]);
    if (spawned != 0) return {};
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
}

#if defined(MESHOLD_BINARY) && defined(MESHOLD_PRIVILEGED_BINARY)
// meshold and its privileged helper under the launcher; the test reads the states the daemon sets
// through the launcher's broker. The daemon starts with `settings` in its settings file.
class MesholdUnderLauncherTest : public kestros::testing::ThreadedDeviceTest {
protected:
    explicit MesholdUnderLauncherTest(kestros::plist::Value settings) : settings_(std::move(settings)) {}

    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        using kestros::plist::Value;
        // Installed in the root, as on a device: the helper serves the daemon's installed copy only.
        ASSERT_TRUE(kestros::testing::entitle(
            MESHOLD_BINARY, Value::dictionary({{"com.quillon.meshold_privileged.client", Value(true)}})));
        writeSettings(kSettingsFile, settings_);
        ASSERT_TRUE(harness.installTemplates({{"meshold/jobs/com.quillon.meshold.plist", MESHOLD_BINARY},
                                              {"kestros/jobs/com.quillon.meshold_privileged.plist",
                                               MESHOLD_PRIVILEGED_BINARY}}));
        ASSERT_TRUE(harness.start());
        ASSERT_TRUE(kestros::notify::connectToSystemBroker());
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- meshold ---\n" << harness.output(kDaemon) << "\n";
        harness.stop(kDaemon);
        harness.stop(kHelper);
        for (const char* label : {kDaemon, kHelper}) {
            std::string out = harness.output(label);
            for (const char* report : {"Sanitizer", "runtime error:"})
                EXPECT_EQ(out.find(report), std::string::npos) << out;
        }
        ThreadedDeviceTest::TearDown();
    }
    static uint64_t state(const char* name) { return notifyState(name); }
    // Waits for another process, bounded by the harness's wait.
    template <class F>
    static bool eventually(F&& f) {
        auto until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
        while (!f()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    kestros::testing::ProcessHarness harness;

private:
    kestros::plist::Value settings_;
};
#endif

#if defined(KESTROSCTL_BINARY)
// The launcher alone, with named notifications of this process going through its broker as the
// daemon's do; kestrosctl runs as its own program on the test's device root.
class MesholdWithKestrosctlTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        harness = std::make_unique<kestros::testing::ProcessHarness>();
        auto started = harness->start();
        ASSERT_TRUE(started) << started.error().description();
        auto broker = kestros::notify::SocketBroker::connect();
        ASSERT_TRUE(broker) << broker.error().description();
        kestros::notify::setBroker(*broker);
    }
    void TearDown() override {
        kestros::notify::setBroker(nullptr);
        harness.reset();
        ThreadedDeviceTest::TearDown();
    }
    // kestrosctl's exit status; -1 when it could not run or did not exit.
    int kestrosctl(std::vector<std::string> args) {
        args.insert(args.begin(), installedClient(KESTROSCTL_BINARY));
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string rootVariable = "KESTROS_ROOT=" + root().string();
        std::vector<char*> env;
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind("KESTROS_ROOT=", 0) != 0) env.push_back(*e);
        env.push_back(rootVariable.data());
        env.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0) return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Runs the main queue (this thread's) until the condition holds, bounded.
    template <class F>
    bool eventually(F condition) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until) return false;
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    std::unique_ptr<kestros::testing::ProcessHarness> harness;
};
#endif

}  // namespace meshold::testing
