// The running screen reader under the launcher, beside the system-wide accessibility server: a
// two-finger tap scripted with kestrosctl is taken by the screen reader's event tap (no
// application gets it) and reaches its event factory on the main thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <vector>

#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXEventRecord.h"
#include "kestros/accessibility/AXPreferences.h"
#include "kestros/device/ScreenReader.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#define SPT_PROCESS_TEST_WITH_SERVER
#include "SpokelTouch/Core/tests/SPTProcessTestSupport.h"


namespace {

namespace ax = kestros::accessibility;
using kestros::plist::Value;
using kestros::testing::ProcessHarness;
using namespace std::chrono_literals;

constexpr const char* kLabel = spttest::kSPTJobLabel;

class SPTEventTapProcessTest : public spttest::SPTLauncherTest {};

TEST_F(SPTEventTapProcessTest, ScriptedTwoFingerTapIsTakenByTheTapAndReachesTheFactory) {
    // The screen reader's own entitlements: it may tap records and is stamped with its sender.
    ASSERT_TRUE(spttest::entitleScreenReader(SPOKELTOUCH_BINARY, false));
    ax::AXPreferences::setAccessibilityEnabled(true);
    ax::AXPreferences::setScreenReaderUsageConfirmed(true);
    kestros::device::setScreenReaderEnabled(true);

    auto server = ProcessHarness::jobFromTemplate("kestros/jobs/com.quillon.accessibility.AXServer.plist", AXSERVER_PATH);
    ASSERT_TRUE(server) << server.error().description();
    ASSERT_TRUE(harness.install(*server));
    auto job = ProcessHarness::jobFromTemplate("SpokelTouch/jobs/com.quillon.SpokelTouch.plist", SPOKELTOUCH_BINARY);
    ASSERT_TRUE(job) << job.error().description();
    job->arguments.push_back("-l");
    job->arguments.push_back("events");
    ASSERT_TRUE(harness.install(*job));
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(kestros::notify::connectToSystemBroker());

    // Registration at start-up (retried until the server answers) starts the tap.
    ASSERT_TRUE(harness.waitForOutput(kLabel, "event tap SpokelTouch handling records"));
    ASSERT_TRUE(harness.waitForOutput(kLabel, "observing 50 system-wide notifications"));

    auto [status, out] = ctl("ax touch down:60,100+140,100 up:60,100+140,100@0.06");
    ASSERT_EQ(status, 0) << out;

    // On the screen reader's main thread: the down with both fingers, then the lift.
    EXPECT_TRUE(harness.waitForOutput(kLabel, "hand record 1 with 2 fingers"));
    EXPECT_TRUE(harness.waitForOutput(kLabel, "hand record 6 with 0 fingers"));

    // The event server's record: the tap "SpokelTouch" consumed both, so no application saw them.
    auto [eventsStatus, events] = ctl("ax events");
    ASSERT_EQ(eventsStatus, 0) << events;
    auto decoded = kestros::plist::decodeJson(events);
    ASSERT_TRUE(decoded) << events;
    std::vector<std::pair<int64_t, std::string>> handEvents;  // (hand event type, taken by)
    for (size_t i = 0; const Value* entry = decoded->get(i); ++i) {
        const Value* record = entry->get("record");
        if (!record || record->getInt("type").value_or(0) != ax::kAXEventTypeHand) continue;
        // The reader cancels any touch an application was following as it comes up; that
        // record may land among the tap's, and is not one of them.
        if (record->getInt("handEventType").value_or(-1) == ax::kAXHandEventCancel) continue;
        handEvents.emplace_back(record->getInt("handEventType").value_or(-1),
                                entry->getBool("consumed").value_or(false) ? entry->getString("consumedBy").value_or("?") : "");
    }
    EXPECT_EQ(handEvents, (std::vector<std::pair<int64_t, std::string>>{{1, "SpokelTouch"}, {6, "SpokelTouch"}})) << events;
}

}  // namespace
