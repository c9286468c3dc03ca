// The screen reader under the launcher from its own job description, as another program sees it:
// started with accessibility off it says so and ends at once; started with it on it greets; the
// screen-reader switch going off ends it with status 0; a system language change ends it with
// status 1, and its next start greets again.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "kestros/accessibility/AXPreferences.h"
#include "kestros/accessibility/AccessibilityDomain.h"
#include "kestros/audio/TTSSynthesizer.h"
#include "kestros/device/ScreenReader.h"
#include "kestros/root/Root.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/notify/Notify.h"
#include "kestros/accessibility/SRThread.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/plist/Value.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "SpokelTouch/Core/tests/SPTProcessTestSupport.h"

#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/Output/SPTOutputManager.h"

namespace {

namespace ax = kestros::accessibility;
using kestros::testing::ProcessHarness;
using namespace std::chrono_literals;

constexpr const char* kLabel = "com.quillon.SpokelTouch";
constexpr const char* kJobTemplate = "SpokelTouch/jobs/com.quillon.SpokelTouch.plist";
constexpr const char* kGreeting = "SpokelTouch greeting: welcome.message";

class SPTUnderLauncherTest : public spttest::SPTLauncherTest {
protected:
    void startLauncher() {
        auto job = ProcessHarness::jobFromTemplate(kJobTemplate, SPOKELTOUCH_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        ASSERT_TRUE(harness.install(*job));
        ASSERT_TRUE(harness.start());
        // Posts and the switch's announcements of this process reach the job through the launcher.
        ASSERT_TRUE(kestros::notify::connectToSystemBroker());
    }
    // Waits until the job has ended the given number of times; its last exit status.
    int waitForExit(unsigned starts) {
        harness.launcher().waitUntil(
            [&] {
                auto s = harness.launcher().job(kLabel);
                return s && s->starts >= starts && s->state != kestros::launch::JobState::Running && !s->lastExit.empty();
            },
            ProcessHarness::kWait);
        auto s = harness.launcher().job(kLabel);
        return s && s->state != kestros::launch::JobState::Running ? s->lastExitCode : -1;
    }
    unsigned starts() {
        auto s = harness.launcher().job(kLabel);
        return s ? s->starts : 0;
    }
    // Waits (bounded, real time: the job is another process) until the job's output holds the
    // greeting `count` times.
    bool waitForGreetings(size_t count) {
        const auto end = std::chrono::steady_clock::now() + ProcessHarness::kWait;
        while (true) {
            const std::string out = harness.output(kLabel);
            size_t seen = 0;
            for (size_t at = out.find(kGreeting); at != std::string::npos; at = out.find(kGreeting, at + 1)) ++seen;
            if (seen >= count) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
    }
    // Waits (bounded, real time) for a sound file of the synthesizer under the device root.
    static bool waitForSoundFile() {
        const auto end = std::chrono::steady_clock::now() + ProcessHarness::kWait;
        while (std::chrono::steady_clock::now() < end) {
            std::error_code ec;
            for (const auto& f :
                 std::filesystem::directory_iterator(kestros::root::path(kestros::audio::kTTSUtteranceFolder), ec)) {
                if (f.path().extension() == ".wav" && f.file_size(ec) > 44) return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    static bool runningKeyPresent() { return ax::copyAccessibilityValue("SPTIsRunningKey").has_value(); }

};

TEST_F(SPTUnderLauncherTest, WithAccessibilityOffItSaysSoAndEndsWithoutCheckingIn) {
    kestros::device::setScreenReaderEnabled(true);
    startLauncher();
    ASSERT_TRUE(harness.waitForOutput(kLabel, "SpokelTouch exiting because accessibility is not enabled. To enable do "
                                              "this: 'defaults write com.quillon.Accessibility AccessibilityEnabled true'"));
    EXPECT_EQ(waitForExit(1), 0);
    EXPECT_EQ(harness.output(kLabel).find("checked in as"), std::string::npos);
    EXPECT_EQ(harness.output(kLabel).find(kGreeting), std::string::npos);
}

TEST_F(SPTUnderLauncherTest, SwitchingOnStartsItAndItGreetsThenSwitchingOffEndsItWithStatusZero) {
    ax::AXPreferences::setAccessibilityEnabled(true);
    ax::AXPreferences::setScreenReaderUsageConfirmed(true);
    startLauncher();
    // Started at load with the switch off, it turns itself off at once.
    EXPECT_EQ(waitForExit(1), 0);
    EXPECT_EQ(harness.output(kLabel).find(kGreeting), std::string::npos);
    kestros::device::setScreenReaderEnabled(true);
    ASSERT_TRUE(harness.waitForOutput(kLabel, kGreeting));
    EXPECT_TRUE(harness.waitForOutput(kLabel, "checked in as: com.quillon.SpokelTouch"));
    EXPECT_TRUE(runningKeyPresent());
    // The greeting is spoken: the synthesizer's record of what it said and its sound file.
    EXPECT_TRUE(kestros::testing::waitForFileText(kestros::root::path(kestros::audio::kTTSUtteranceLog), "welcome"))
        << kestros::testing::readTextFile(kestros::root::path(kestros::audio::kTTSUtteranceLog));
    EXPECT_TRUE(waitForSoundFile());
    const auto off = std::chrono::steady_clock::now();
    kestros::device::setScreenReaderEnabled(false);
    EXPECT_TRUE(harness.waitForOutput(kLabel, "*** SpokelTouch received status pref change"));
    EXPECT_TRUE(harness.waitForOutput(kLabel, "spokel.off"));
    EXPECT_EQ(waitForExit(2), 0);
    // The launcher's start message was the first thing on the service port (a missing one is
    // logged a second after the check-in, long before the end).
    EXPECT_EQ(harness.output(kLabel).find("error consuming start message"), std::string::npos) << harness.output(kLabel);
    // "spokel.off" was spoken before the end (the key stands for its text in a root without the
    // bundle).
    EXPECT_NE(kestros::testing::readTextFile(kestros::root::path(kestros::audio::kTTSUtteranceLog)).find("spokel"),
              std::string::npos)
        << kestros::testing::readTextFile(kestros::root::path(kestros::audio::kTTSUtteranceLog));
    // The announcement's end, or its 5 s fall-back, ends the process (real time: a busy machine
    // adds start-up and scheduling delays, never a second fall-back).
    EXPECT_LT(std::chrono::steady_clock::now() - off, 15s);
    EXPECT_FALSE(runningKeyPresent());
}

TEST_F(SPTUnderLauncherTest, SIGTERMEndsItWithStatusZeroAndTheNextStartGreets) {
    ax::AXPreferences::setAccessibilityEnabled(true);
    ax::AXPreferences::setScreenReaderUsageConfirmed(true);
    kestros::device::setScreenReaderEnabled(true);
    startLauncher();
    ASSERT_TRUE(harness.waitForOutput(kLabel, kGreeting));
    EXPECT_TRUE(runningKeyPresent());
    EXPECT_EQ(harness.stop(kLabel), 0);
    EXPECT_TRUE(harness.waitForOutput(kLabel, "SpokelTouch received SIGTERM"));
    EXPECT_EQ(harness.output(kLabel).find("spokel.off"), std::string::npos);
    EXPECT_FALSE(runningKeyPresent());
    ASSERT_TRUE(harness.launcher().startJob(kLabel));
    EXPECT_TRUE(waitForGreetings(2));
}

TEST_F(SPTUnderLauncherTest, ALanguageChangeEndsItWithStatusOneAndTheNextStartGreets) {
    ax::AXPreferences::setAccessibilityEnabled(true);
    ax::AXPreferences::setScreenReaderUsageConfirmed(true);
    kestros::device::setScreenReaderEnabled(true);
    startLauncher();
    ASSERT_TRUE(harness.waitForOutput(kLabel, kGreeting));
    ASSERT_EQ(kestros::notify::notify_post("com.quillon.language.changed"), kestros::notify::NOTIFY_STATUS_OK);
    EXPECT_EQ(waitForExit(1), 1);
    EXPECT_FALSE(runningKeyPresent());
    // The next start (the switch announced again) greets in the new language.
    ASSERT_EQ(kestros::notify::notify_post(kestros::device::kScreenReaderChangedNotification),
              kestros::notify::NOTIFY_STATUS_OK);
    harness.launcher().waitUntil([&] { return starts() >= 2; }, ProcessHarness::kWait);
    ASSERT_GE(starts(), 2u);
    EXPECT_TRUE(waitForGreetings(2));
}

// The side button's self-destruct restarts the shell through the launcher: the launcher's job of
// that label is started again, and a host process of the same name is never signalled.
TEST_F(SPTUnderLauncherTest, TheSelfDestructRestartsOnlyTheLaunchersJobs) {
    kestros::launch::JobDescription shell;
    shell.label = "com.quillon.whirlex";
    shell.program = "/usr/bin/sleep";
    shell.arguments = {"sleep", "300"};
    shell.runAtLoad = true;
    ASSERT_TRUE(harness.install(shell));
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(harness.launcher().waitUntil(
        [&] {
            auto s = harness.launcher().job("com.quillon.whirlex");
            return s && s->state == kestros::launch::JobState::Running;
        },
        ProcessHarness::kWait));
    const int firstPid = harness.pid("com.quillon.whirlex");
    // A host process that has nothing to do with the launcher.
    auto outsider = kestros::testing::ChildProcess::spawn("/usr/bin/sleep", {"300"});
    ASSERT_NE(outsider, nullptr);

    ax::AXPreferences::setAccessibilityEnabled(true);
    ax::AXPreferences::setScreenReaderUsageConfirmed(true);
    kestros::device::setScreenReaderEnabled(true);
    auto workspace = spokeltouch::SPTWorkspace::create();
    ASSERT_NE(workspace, nullptr);
    workspace->setInUnitTestMode(true);
    workspace->enableRunLoop();
    workspace->initialize();
    for (int i = 0; i < 5; ++i) workspace->handleLockButtonPress(kestros::accessibility::AXEventRecord::button(
        kestros::accessibility::AXEventType(1000)));
    // The run loop stops (and the process would end) only once the shell was started again: at
    // that moment the launcher already holds the new start.
    const auto end = std::chrono::steady_clock::now() + ProcessHarness::kWait;
    while (workspace->isRunLoopEnabled() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(workspace->isRunLoopEnabled());
    {
        auto s = harness.launcher().job("com.quillon.whirlex");
        ASSERT_TRUE(s);
        EXPECT_GE(s->starts, 2u);
    }
    EXPECT_TRUE(harness.launcher().waitUntil(
        [&] {
            auto s = harness.launcher().job("com.quillon.whirlex");
            return s && s->starts >= 2 && s->state == kestros::launch::JobState::Running;
        },
        ProcessHarness::kWait));
    EXPECT_NE(harness.pid("com.quillon.whirlex"), firstPid);
    EXPECT_EQ(outsider->waitForExit(std::chrono::milliseconds(100)), -1);
    workspace.reset();
    kestros::accessibility::SRThreadKeys::settleForTests();
    spokeltouch::SPTOutputManager::resetForTests();
    harness.stop("com.quillon.whirlex");
}

}  // namespace
