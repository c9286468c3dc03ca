// A device root laid out by the real installer, as scripts/run lays it out, for tests that start
// the device's programs under the launcher and run clients as the device's users.

#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "kestros/root/Layout.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::security {

class InstalledRootTest : public testing::ThreadedDeviceTest {
protected:
    void beforeThreads() override { setEnvironment("KESTROS_ROOT", root().string()); }
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "starting programs as the device's users needs root";
        ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
        if (root::closedFolderAboveRoot()) GTEST_SKIP() << "the temporary root lies under a folder the device's users cannot pass";
    }

    // kestrosctl root install over the test's root, from this build and its sources.
    void rootInstall() {
        testing::ChildOptions options;
        options.mergeStandardError = true;
        const auto run = testing::ChildProcess::run(
            KESTROS_CTL,
            {"--root", root().string(), "root", "install", "--build", KESTROS_BUILD_DIR, "--source", KESTROS_SOURCE_DIR},
            options, std::chrono::minutes(2));
        ASSERT_EQ(run.status, 0) << run.output;
    }
};

}  // namespace kestros::security
