#pragma once
// The real shell under a launcher on the test's device root, started from its own job description.
// Real worker threads: the shell's replies arrive on them. The including test program defines
// WHIRLEX_BINARY.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace whirlextest {

class ShellProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    static constexpr const char* kLabel = "com.quillon.whirlex";

    void SetUp() override {
        kestros::testing::ThreadedDeviceTest::SetUp();
        harness_ = std::make_unique<kestros::testing::ProcessHarness>();
    }
    void TearDown() override {
        harness_.reset();
        kestros::testing::ThreadedDeviceTest::TearDown();
    }
    // Starts the shell and waits until it serves.
    void startShell() {
        auto job = kestros::testing::ProcessHarness::jobFromTemplate("Whirlex/jobs/com.quillon.whirlex.plist",
                                                                     WHIRLEX_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        ASSERT_TRUE(harness_->install(*job));
        auto started = harness_->start();
        ASSERT_TRUE(started) << started.error().description();
        ASSERT_TRUE(harness_->waitForOutput(kLabel, "launch finished; serving")) << output();
    }
    // An app in /Applications of the device, as the shell's application store finds it (its
    // program need not exist).
    static bool installApp(const std::string& folder, const std::string& identifier, const std::string& executable) {
        auto bundle = kestros::root::path("/Applications/" + folder);
        std::filesystem::create_directories(bundle);
        return bool(kestros::plist::writeFile(
            bundle / "Info.plist",
            kestros::plist::Value::dictionary({{"CFBundleIdentifier", kestros::plist::Value(identifier)},
                                               {"CFBundleExecutable", kestros::plist::Value(executable)}}),
            kestros::plist::Format::Xml));
    }
    std::string output() const { return harness_->output(kLabel); }
    int shellPid() const { return harness_->pid(kLabel); }

    std::unique_ptr<kestros::testing::ProcessHarness> harness_;
};

}  // namespace whirlextest
