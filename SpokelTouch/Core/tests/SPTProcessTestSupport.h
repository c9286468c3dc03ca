#pragma once

// What the screen reader's process tests share: the device root in the environment of the
// programs they start, a launcher harness whose job output is shown when a test fails (and whose
// sanitizer reports fail it), the root's installed kestrosctl run as another program, the job
// labels, the entitlements the programs are given, and the jobs and start-up they share.
//
// A test says which programs it starts before it includes this header, and the header checks
// that its build named them:
//   SPT_PROCESS_TEST_WITH_SERVER: the screen reader, kestrosctl and the accessibility server
//     (SPOKELTOUCH_BINARY, KESTROSCTL_PATH, AXSERVER_PATH);
//   SPT_PROCESS_TEST_WITH_FIXTURE_APP: also a fixture application (AXAPP_PATH).

#if defined(SPT_PROCESS_TEST_WITH_SERVER) || defined(SPT_PROCESS_TEST_WITH_FIXTURE_APP)
#ifndef SPOKELTOUCH_BINARY
#error "SPOKELTOUCH_BINARY names the screen reader's binary"
#endif
#ifndef KESTROSCTL_PATH
#error "KESTROSCTL_PATH names the kestrosctl binary"
#endif
#ifndef AXSERVER_PATH
#error "AXSERVER_PATH names the kestros-axserver binary"
#endif
#endif
#if defined(SPT_PROCESS_TEST_WITH_FIXTURE_APP) && !defined(AXAPP_PATH)
#error "AXAPP_PATH names the kestros-axapp binary"
#endif

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/accessibility/AXConstants.h"
#include "kestros/notify/Broker.h"
#include "kestros/plist/Value.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#if defined(SPT_PROCESS_TEST_WITH_SERVER) || defined(SPT_PROCESS_TEST_WITH_FIXTURE_APP)
#include "kestros/accessibility/AXPreferences.h"
#include "kestros/device/ScreenReader.h"
#include "kestros/notify/SocketBroker.h"
#endif

namespace spttest {

inline constexpr const char* kSPTJobLabel = "com.quillon.SpokelTouch";
// The job of the fixture application that kestros-axapp serves.
inline constexpr const char* kSPTDemoAppJobLabel = "com.quillon.accessibility.AXDemoApp";

// What the screen reader binary is entitled to: tapping records, being stamped with its sender
// identifier, and (withAccessibilityAPI) reading other applications' elements.
inline kestros::Status entitleScreenReader(const char* binary, bool withAccessibilityAPI) {
    namespace ax = kestros::accessibility;
    using kestros::plist::Value;
    std::vector<kestros::plist::Entry> entitlements = {
        {ax::kAXEventTapEntitlement, Value(true)},
        {ax::kAXSenderIDEntitlement, Value(static_cast<int64_t>(ax::kAXScreenReaderSenderID))}};
    if (withAccessibilityAPI) entitlements.push_back({ax::kAXAPIEntitlement, Value(true)});
    return kestros::testing::entitle(binary, Value::dictionary(std::move(entitlements)));
}

// kestrosctl drives and reads the screen reader as an automation client does.
inline kestros::Status entitleAutomationClient(const char* kestrosctl) {
    return kestros::testing::entitle(
        kestrosctl, kestros::plist::Value::dictionary({{kestros::accessibility::kAXAPIEntitlement, kestros::plist::Value(true)}}));
}

// The device root's copy of the kestrosctl built at `program`, run with `args` (60 s at most):
// its exit status (-1 when it did not exit) and its output and errors.
inline std::pair<int, std::string> runKestrosctl(const char* program, const std::filesystem::path& root,
                                                 const std::string& args) {
    const std::string installed = kestros::testing::installedProgram(program, root);
    const std::string command = "timeout 60 " + installed + " --root '" + root.string() + "' " + args + " 2>&1";
    std::pair<int, std::string> result{-1, ""};
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) result.second.append(buf, n);
        const int status = ::pclose(p);
        result.first = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return result;
}

class SPTLauncherTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void beforeThreads() override { setEnvironment("KESTROS_ROOT", root().string()); }
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- SpokelTouch ---\n" << harness.output(kSPTJobLabel) << "\n";
        std::string report = harness.stopAndFindReport(kSPTJobLabel);
        EXPECT_TRUE(report.empty()) << report;
        kestros::notify::setBroker(nullptr);
        ThreadedDeviceTest::TearDown();
    }
#ifdef KESTROSCTL_PATH
    // kestrosctl of the device root, run as another program.
    std::pair<int, std::string> ctl(const std::string& args) { return runKestrosctl(KESTROSCTL_PATH, root(), args); }
#endif
#if defined(SPT_PROCESS_TEST_WITH_SERVER) || defined(SPT_PROCESS_TEST_WITH_FIXTURE_APP)
    // The screen reader entitled (withAccessibilityAPI: to read other applications' elements),
    // kestrosctl entitled to drive and read it as an automation client does, and the screen
    // reader switched on in the preferences, its use confirmed.
    ::testing::AssertionResult enableScreenReader(bool withAccessibilityAPI) {
        if (auto entitled = entitleScreenReader(SPOKELTOUCH_BINARY, withAccessibilityAPI); !entitled)
            return ::testing::AssertionFailure() << "the screen reader's entitlements: " << entitled.error().description();
        if (auto entitled = entitleAutomationClient(KESTROSCTL_PATH); !entitled)
            return ::testing::AssertionFailure() << "kestrosctl's entitlements: " << entitled.error().description();
        kestros::accessibility::AXPreferences::setAccessibilityEnabled(true);
        kestros::accessibility::AXPreferences::setScreenReaderUsageConfirmed(true);
        kestros::device::setScreenReaderEnabled(true);
        return ::testing::AssertionSuccess();
    }
    // Installs the job of the template at templatePath (below the source tree) running program;
    // adjust, when given, changes the job first.
    ::testing::AssertionResult installJob(const char* templatePath, const char* program,
                                          const std::function<void(kestros::launch::JobDescription&)>& adjust = {}) {
        auto job = kestros::testing::ProcessHarness::jobFromTemplate(templatePath, program);
        if (!job) return ::testing::AssertionFailure() << templatePath << ": " << job.error().description();
        if (adjust) adjust(*job);
        if (auto installed = harness.install(*job); !installed)
            return ::testing::AssertionFailure() << templatePath << ": " << installed.error().description();
        return ::testing::AssertionSuccess();
    }
    // The system-wide accessibility server's job.
    ::testing::AssertionResult installAccessibilityServer() {
        return installJob("kestros/jobs/com.quillon.accessibility.AXServer.plist", AXSERVER_PATH);
    }
    // The screen reader's job, its template's arguments followed by extraArguments.
    ::testing::AssertionResult installScreenReader(const std::vector<std::string>& extraArguments = {}) {
        return installJob("SpokelTouch/jobs/com.quillon.SpokelTouch.plist", SPOKELTOUCH_BINARY,
                          [&](kestros::launch::JobDescription& job) {
                              job.arguments.insert(job.arguments.end(), extraArguments.begin(), extraArguments.end());
                          });
    }
    // Starts the launcher with the installed jobs, connects this process to the system broker and
    // waits until the screen reader observes the system-wide notifications.
    ::testing::AssertionResult startObservingScreenReader() {
        if (auto started = harness.start(); !started)
            return ::testing::AssertionFailure() << "the launcher: " << started.error().description();
        if (!kestros::notify::connectToSystemBroker()) return ::testing::AssertionFailure() << "no system broker";
        if (!harness.waitForOutput(kSPTJobLabel, "observing 50 system-wide notifications"))
            return ::testing::AssertionFailure() << "the screen reader never observed the system-wide notifications";
        return ::testing::AssertionSuccess();
    }
#endif
#ifdef SPT_PROCESS_TEST_WITH_FIXTURE_APP
    // The demo application's job (kestros-axapp), with arguments in place of its template's when
    // given.
    ::testing::AssertionResult installDemoApplication(const std::optional<std::vector<std::string>>& arguments = std::nullopt) {
        return installJob("kestros/jobs/com.quillon.accessibility.AXDemoApp.plist", AXAPP_PATH,
                          [&](kestros::launch::JobDescription& job) {
                              if (arguments) job.arguments = *arguments;
                          });
    }
#endif
    kestros::testing::ProcessHarness harness;
};

}  // namespace spttest
