// What the daemon's process tests share: tapnard started under the launcher from its job
// description on the test's device root, the tools run beside it and read back, and waits for
// answers and lines that arrive on other threads, each bounded by the harness's wait.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/nfc/DriverScenario.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/Heard.h"
#include "kestros/testing/ProcessHarness.h"

// Only the tests built with the daemon's own code see its headers; those that speak to the daemon
// through a library or a tool do without the client below.
#if __has_include("tapnard/HardwareManager/NFHardwareManagerInterface.h")
#include "kestros/qpc/Interface.h"
#include "tapnard/HardwareManager/NFHardwareManagerInterface.h"
#define TAPNARD_PROCESS_TEST_CLIENT 1
#endif

namespace tapnard::process_test {

using kestros::testing::ProcessHarness;

inline constexpr const char* kLabel = "com.quillon.tapnard";
inline constexpr const char* kJobTemplate = "tapnard/jobs/com.quillon.tapnard.plist";
inline constexpr uid_t kDeviceUser = 501;

using kestros::testing::ChildProcess;
using kestros::testing::ToolRun;

// Runs a program to its end with the test's environment, reading its standard output and, when
// asked, its standard error as well.
inline ToolRun runTool(std::vector<std::string> command, bool withErrors) {
    const std::string program = command.front();
    command.erase(command.begin());
    return ChildProcess::run(program, command, {.mergeStandardError = withErrors});
}

#ifdef KESTROSCTL_PROGRAM
// `kestrosctl nfc <args>` for the daemon's simulated controller on the given root: its status
// and everything it printed.
inline ToolRun kestrosctlNfc(const std::string& root, std::vector<std::string> args) {
    args.insert(args.begin(), {KESTROSCTL_PROGRAM, "--root", root, "nfc"});
    return runTool(std::move(args), true);
}
// The same, its standard output alone.
inline std::string kestrosctlNfcOutput(const std::string& root, std::vector<std::string> args) {
    args.insert(args.begin(), {KESTROSCTL_PROGRAM, "--root", root, "nfc"});
    return runTool(std::move(args), false).output;
}
#endif

// A program on the test's root, as the device user when asked, whose standard output and error
// the test reads line by line and whose standard input it may close; stopped when the object goes.
class Program {
public:
    Program(const std::filesystem::path& root, const std::string& program, std::vector<std::string> args,
            bool asDeviceUser) {
        kestros::testing::ChildOptions options{.environment = {{"KESTROS_ROOT", root.string()}},
                                               .mergeStandardError = true};
        if (asDeviceUser) options.user = kDeviceUser;
        child_ = ChildProcess::spawn(program, args, std::move(options));
    }
    void signal(int number) {
        if (child_) child_->signal(number);
    }
    void closeInput() {
        if (child_) child_->closeInput();
    }
    // The next line within the harness's wait; empty when none came.
    std::string readLine() { return child_ ? child_->readLine() : std::string(); }
    // Everything it prints until it ends, and its exit status (-1 when it did not exit by itself).
    int finish(std::string* all) {
        if (!child_) return -1;
        *all += child_->readToEnd();
        const int status = child_->waitForExit();
        return status < 0 || child_->endedBySignal() ? -1 : status;
    }

private:
    std::unique_ptr<ChildProcess> child_;
};

// A program on the root run to its end with its standard input closed.
inline ToolRun runToEnd(const std::filesystem::path& root, const std::string& program, std::vector<std::string> args,
                        bool asDeviceUser) {
    Program p(root, program, std::move(args), asDeviceUser);
    p.closeInput();
    ToolRun r;
    r.status = p.finish(&r.output);
    return r;
}

using kestros::testing::Awaited;
using kestros::testing::Heard;

#ifdef TAPNARD_PROCESS_TEST_CLIENT
// A resumed connection to the hardware manager's service, its callbacks (when given) answered by
// the object; empty when the service could not be looked up.
inline kestros::qpc::ObjectConnection::Ptr connectToHardwareManager(
    std::shared_ptr<tapnard::NFHardwareManagerCallbacks> callbacks = nullptr) {
    auto c = kestros::qpc::ObjectConnection::toService(tapnard::kNFHardwareManagerServiceName);
    if (!c) return c;
    c->setRemoteObjectInterface(tapnard::NFHardwareManagerInterface::interface());
    if (callbacks) {
        c->setExportedInterface(tapnard::NFHardwareManagerCallbacksInterface());
        c->setExportedObject<tapnard::NFHardwareManagerCallbacks>(std::move(callbacks));
    }
    c->resume();
    return c;
}
#endif

// A test with tapnard under the launcher: SetUp lays out the root, then starts the daemon; the
// daemon must stop without a crash report, and its output is shown when the test failed.
class TapnardProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void TearDown() override {
        showOutputOnFailure();
        expectCleanStop();
        ThreadedDeviceTest::TearDown();
    }

    // The daemon from its own job description, running under the launcher.
    void startTapnard() {
        auto job = ProcessHarness::jobFromTemplate(kJobTemplate, TAPNARD_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        ASSERT_TRUE(harness.install(*job));
        ASSERT_TRUE(harness.start());
    }
    void showOutputOnFailure() {
        if (HasFailure()) std::cerr << "--- tapnard ---\n" << harness.output(kLabel) << "\n";
    }
    void expectCleanStop() {
        std::string report = harness.stopAndFindReport(kLabel);
        EXPECT_TRUE(report.empty()) << report;
    }

    // The device user must reach the root's sockets and files to be judged by the daemon rather
    // than refused by the file system.
    void openRootToDeviceUser() { kestros::testing::openPathToOtherUsers(root()); }

    // A program's entitlements, as root install gives them from its own declaration to its copy
    // installed in the root (which the test's jobs and runs of it then start).
    static void installEntitlements(const std::filesystem::path& declaration, const std::string& program) {
        auto declared = kestros::plist::readFile(declaration);
        ASSERT_TRUE(declared) << declared.error().description();
        ASSERT_TRUE(kestros::testing::entitle(program, *declared));
        auto path = kestros::root::path("/System/Library/Kestros/Entitlements/" + program + ".plist");
        ::chmod(path.c_str(), 0644);
    }

    ProcessHarness harness;
};

#if defined(TAPNARD_SOURCE_DIR) && defined(KESTROSCTL_PROGRAM)
// The daemon on the default scenario, its root open to the device user, who runs the tools beside it.
class TapnardToolProcessTest : public TapnardProcessTest {
protected:
    void SetUp() override {
        TapnardProcessTest::SetUp();
        openRootToDeviceUser();
        auto scenario = kestros::nfc::installDefaultDriverScenario();
        ASSERT_TRUE(scenario) << scenario.error().description();
        startTapnard();
    }
    // The tool's entitlement, as root install gives it from the tool's own declaration.
    void entitleTool() {
        installEntitlements(std::filesystem::path(TAPNARD_SOURCE_DIR) / "tools/tapnardctl.entitlements.plist", "tapnardctl");
    }
    // `kestrosctl nfc <args>` run to its end on the test's root.
    ToolRun kestrosctlNfc(std::vector<std::string> args) {
        args.insert(args.begin(), "nfc");
        return runToEnd(root(), KESTROSCTL_PROGRAM, std::move(args), false);
    }
};
#endif

}  // namespace tapnard::process_test
