// The running screen reader started with -c, beside the system-wide accessibility server: it says
// it enters command help, and a two-finger tap scripted with kestrosctl is described aloud (the
// synthesizer's record of what it said) instead of pausing speech.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXPreferences.h"
#include "kestros/audio/TTSSynthesizer.h"
#include "kestros/device/ScreenReader.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#define SPT_PROCESS_TEST_WITH_SERVER
#include "SpokelTouch/Core/tests/SPTProcessTestSupport.h"

#ifndef SPT_RESOURCES_DIR
#error "SPT_RESOURCES_DIR names the screen reader's bundle folder"
#endif

namespace {

namespace ax = kestros::accessibility;
using kestros::plist::Value;
using kestros::testing::ProcessHarness;

constexpr const char* kLabel = spttest::kSPTJobLabel;

class SPTCommandHelpProcessTest : public spttest::SPTLauncherTest {};

TEST_F(SPTCommandHelpProcessTest, StartedWithCATwoFingerTapSpeaksItsHelpText) {
    // The bundle where the job looks for it, as the system install puts it.
    std::filesystem::path bundle = kestros::root::path("/System/Library/Basilane/SpokelTouch.bundle");
    std::filesystem::create_directories(bundle);
    std::filesystem::copy(SPT_RESOURCES_DIR, bundle, std::filesystem::copy_options::recursive);
    ASSERT_TRUE(spttest::entitleScreenReader(SPOKELTOUCH_BINARY, false));
    ax::AXPreferences::setAccessibilityEnabled(true);
    ax::AXPreferences::setScreenReaderUsageConfirmed(true);
    kestros::device::setScreenReaderEnabled(true);

    auto server = ProcessHarness::jobFromTemplate("kestros/jobs/com.quillon.accessibility.AXServer.plist", AXSERVER_PATH);
    ASSERT_TRUE(server) << server.error().description();
    ASSERT_TRUE(harness.install(*server));
    auto job = ProcessHarness::jobFromTemplate("SpokelTouch/jobs/com.quillon.SpokelTouch.plist", SPOKELTOUCH_BINARY);
    ASSERT_TRUE(job) << job.error().description();
    job->arguments.push_back("-c");
    ASSERT_TRUE(harness.install(*job));
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(harness.waitForOutput(kLabel, "******** Entering command help only ************"));
    ASSERT_TRUE(harness.waitForOutput(kLabel, "event tap SpokelTouch handling records"));

    auto [status, out] = ctl("ax touch down:60,100+140,100 up:60,100+140,100@0.06");
    ASSERT_EQ(status, 0) << out;

    // The gesture's text, then what it does: "Two finger single tap", "Pauses or continues speech".
    const std::filesystem::path log = kestros::root::path(kestros::audio::kTTSUtteranceLog);
    EXPECT_TRUE(kestros::testing::waitForFileText(log, "Two finger single tap")) << kestros::testing::readTextFile(log);
    EXPECT_TRUE(kestros::testing::waitForFileText(log, "Pauses or continues speech")) << kestros::testing::readTextFile(log);
}

}  // namespace
