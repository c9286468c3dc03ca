#pragma once

// What the screen reader's process tests share: the device root in the environment of the
// programs they start, a launcher harness whose job output is shown when a test fails (and whose
// sanitizer reports fail it), and the root's installed kestrosctl run as another program.

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "kestros/notify/Broker.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace spttest {

inline constexpr const char* kSPTJobLabel = "com.quillon.SpokelTouch";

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
    kestros::testing::ProcessHarness harness;
};

}  // namespace spttest
