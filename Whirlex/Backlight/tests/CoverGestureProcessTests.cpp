// The running shell's cover gesture as another program drives and sees it: kestrosctl lays a palm
// over the simulated screen-cover sensor, the shell's HID handling reports it, and the gesture
// turns the display off; with an alert on screen, a 3 s hold mutes the ringer.

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/postrel/BoardService.h"
#include "kestros/root/Root.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/time/Clock.h"
#include "kestros/testing/ProcessHarness.h"

#ifndef KESTROSCTL_PATH
#error "KESTROSCTL_PATH names the kestrosctl binary"
#endif

namespace {

using namespace kestros;
using namespace std::chrono_literals;

class CoverGestureProcessTest : public whirlextest::ShellProcessTest {
protected:
    void SetUp() override {
        ShellProcessTest::SetUp();
        // The gesture's lines, the HID handling's and do not disturb's, in the shell's output.
        setShellLogging(7, {"WLXSeriousErrorLogging", "WLXDNDLogging", "WLXButtonsLogging", "WLXBBLogging", "WLXAlertsLogging"});
    }
};

TEST_F(CoverGestureProcessTest, APalmOverTheScreenTurnsTheDisplayOffAndLiftingItResetsTheGesture) {
    startShell();
    auto lit = kestrosctl("display wait unblanked --timeout 20");
    ASSERT_EQ(lit.first, 0) << lit.second << output();
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "Registered a service for large body contact.")) << output();

    auto covered = kestrosctl("cover on");
    ASSERT_EQ(covered, (std::pair<int, std::string>{0, "cover on\n"}));
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "Large body contact detected - screen covered")) << output();
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "WLXDNDGesture: DND Gesture: screen covered.  Attempting recognition"))
        << output();
    // Nothing rings: the gesture fails, but the display still goes off.
    EXPECT_TRUE(harness_->waitForOutput(
        kLabel, "WLXDNDGesture: Attempted to recognize but failing because no source wanted recognition"))
        << output();
    auto dark = kestrosctl("display wait blanked --timeout 20");
    EXPECT_EQ(dark.first, 0) << dark.second << output();

    EXPECT_EQ(kestrosctl("cover off").first, 0);
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "Large body contact detected - screen uncovered")) << output();
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "WLXDNDGesture: Resetting DND gesture state")) << output();
    EXPECT_EQ(output().find("DND Gesture recognized!"), std::string::npos);
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

TEST_F(CoverGestureProcessTest, HoldingThePalmOverAnAlertMutesTheRinger) {
    // kestrosctl posts to the shell's bulletin board, as an app would.
    const auto entitlements = root::path("/System/Library/Kestros/Entitlements");
    std::filesystem::create_directories(entitlements);
    ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, plist::Value::dictionary({{postrel::kPSTBoardServiceName, plist::Value(true)}})));
    startShell();
    ASSERT_EQ(kestrosctl("display wait unblanked --timeout 20").first, 0) << output();
    // The ringer is on; the shell's mute reaches this program through the launcher's broker.
    ASSERT_TRUE(notify::connectToSystemBroker());
    int ringer = -1;
    ASSERT_EQ(notify::notify_register_check("com.quillon.leapdeck.ringerstate", &ringer), notify::NOTIFY_STATUS_OK);
    ASSERT_EQ(notify::notify_set_state(ringer, 1), notify::NOTIFY_STATUS_OK);
    const std::string bulletin = "{\"bulletinID\": \"cover-1\", \"sectionID\": \"com.example.chat\", \"title\": "
                                 "\"Ada Okafor\", \"message\": \"Lunch at noon?\", \"date\": " +
                                 std::to_string(time::absoluteTime()) + "}";
    auto posted = kestrosctl("bulletin post '" + bulletin + "'");
    ASSERT_EQ(posted.first, 0) << posted.second;
    // The bulletin's alert is on screen: the alert manager wants the gesture.
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "No app to prewarm for")) << output();
    ASSERT_EQ(kestrosctl("cover on").first, 0);
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "wants gesture recognition.")) << output();
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "WLXDNDGesture: Starting gesture recognition with timeout 3")) << output();
    // Held for 3 s: recognised once, and do not disturb mutes the ringer.
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "WLXDNDGesture: DND Gesture recognized!")) << output();
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "Cover gesture detected. Muting audio.")) << output();
    uint64_t state = 1;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline &&
           (notify::notify_get_state(ringer, &state) != notify::NOTIFY_STATUS_OK || state != 0))
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(state, 0u) << "the ringer is muted for other programs";
    auto dark = kestrosctl("display wait blanked --timeout 20");
    EXPECT_EQ(dark.first, 0) << dark.second;
    ASSERT_EQ(kestrosctl("cover off").first, 0);
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "WLXDNDGesture: DND Gesture: screen uncovered.")) << output();
    const auto text = output();
    size_t recognitions = 0;
    for (size_t at = text.find("DND Gesture recognized!"); at != std::string::npos; at = text.find("DND Gesture recognized!", at + 1))
        ++recognitions;
    EXPECT_EQ(recognitions, 1u);
    notify::notify_cancel(ringer);
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
