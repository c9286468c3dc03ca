// The accessibility domain as other processes see and change it: kestrosctl, run as its own
// program on the test's device root, reads what the settings wrote and writes what a listener
// here must hear; the launcher's notification broker carries the change.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kestros/accessibility/AXPreferences.h"
#include "kestros/accessibility/AXSettings.h"
#include "kestros/accessibility/AccessibilityDomain.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

extern char** environ;

namespace kestros::accessibility {
namespace {

class AXSettingsProcessTest : public testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        harness_ = std::make_unique<testing::ProcessHarness>();
        auto started = harness_->start();
        ASSERT_TRUE(started) << started.error().description();
        auto broker = notify::SocketBroker::connect();
        ASSERT_TRUE(broker) << broker.error().description();
        notify::setBroker(*broker);
    }
    void TearDown() override {
        notify::setBroker(nullptr);
        harness_.reset();
        ThreadedDeviceTest::TearDown();
    }

    // kestrosctl on this device root: its exit status and what it printed.
    testing::ToolRun kestrosctl(const std::vector<std::string>& args) {
        auto program = testing::installProgram(KESTROSCTL_BINARY);
        if (!program) return {};
        testing::ChildOptions options;
        options.environment["KESTROS_ROOT"] = root().string();
        return testing::ChildProcess::run(program->string(), args, options);
    }

    // Serves the main queue (this thread's) until the condition holds, bounded.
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

    std::unique_ptr<testing::ProcessHarness> harness_;
};

TEST_F(AXSettingsProcessTest, AnotherProcessReadsWhatTheSettingsWrote) {
    AXSettings::shared().setHardwareTypingFeedback(3);
    AXPreferences::setAccessibilityEnabled(true);
    auto read = kestrosctl({"defaults", "read", kAccessibilityDomain, AXSettingKey(AXSetting::HardwareTypingFeedback)});
    EXPECT_EQ(read.status, 0) << read.output;
    EXPECT_EQ(read.output, "3\n");
    read = kestrosctl({"defaults", "read", kAccessibilityDomain, kAccessibilityEnabledKey});
    EXPECT_EQ(read.status, 0) << read.output;
    EXPECT_EQ(read.output, "true\n");
}

TEST_F(AXSettingsProcessTest, AListenerHearsAnotherProcesssWrite) {
    int calls = 0;  // the listener runs on the main queue, served by this thread
    AXSettings::shared().registerListener(AXSetting::PhoneticsFeedback, nullptr, [&] { ++calls; });
    bool enabledHeard = false;
    AXSettings::shared().registerListener(AXSetting::CompactVoiceEnabled, nullptr, [&] { enabledHeard = true; });
    auto wrote = kestrosctl({"defaults", "write", kAccessibilityDomain, AXSettingKey(AXSetting::PhoneticsFeedback),
                             "-int", "2"});
    ASSERT_EQ(wrote.status, 0) << wrote.output;
    EXPECT_TRUE(eventually([&] { return calls == 1; }));
    EXPECT_EQ(AXSettings::shared().phoneticsFeedback(), 2);
    // Text, as `defaults write DOMAIN KEY true` stores it, reads as a boolean.
    wrote = kestrosctl({"defaults", "write", kAccessibilityDomain, AXSettingKey(AXSetting::CompactVoiceEnabled), "true"});
    ASSERT_EQ(wrote.status, 0) << wrote.output;
    EXPECT_TRUE(eventually([&] { return enabledHeard; }));
    EXPECT_TRUE(AXSettings::shared().compactVoiceEnabled());
    EXPECT_EQ(calls, 1);
}

TEST_F(AXSettingsProcessTest, AccessibilityEnabledIsWhatDefaultsWrites) {
    EXPECT_FALSE(AXPreferences::accessibilityEnabled());
    auto wrote = kestrosctl({"defaults", "write", kAccessibilityDomain, kAccessibilityEnabledKey, "true"});
    ASSERT_EQ(wrote.status, 0) << wrote.output;
    EXPECT_TRUE(AXPreferences::accessibilityEnabled());
}

}  // namespace
}  // namespace kestros::accessibility
