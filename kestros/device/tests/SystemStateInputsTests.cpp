// The system-state inputs a daemon reads to decide whether the wearer is using the device: the
// battery saver state through its notification, power assertions held to stay awake, and the
// time of the last user input.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "kestros/device/BatterySaver.h"
#include "kestros/device/LastUserInput.h"
#include "kestros/device/Power.h"
#include "kestros/device/PowerAssertion.h"
#include "kestros/device/UserEventTimer.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Value.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::device {
namespace {

class SystemStateInputsTest : public kestros::testing::DeviceTest {};

TEST_F(SystemStateInputsTest, BatterySaverHandlerReadsTheStateThatWasPosted) {
    std::vector<uint64_t> read;
    int token = notify::NOTIFY_TOKEN_INVALID;
    ASSERT_EQ(notify::notify_register_dispatch(kBatterySaverModeNotification, &token, dispatch::Queue::main(),
                                               [&](int t) {
                                                   uint64_t state = 99;
                                                   if (notify::notify_get_state(t, &state) == notify::NOTIFY_STATUS_OK)
                                                       read.push_back(state);
                                               }),
              notify::NOTIFY_STATUS_OK);
    // Another program switching the mode: it sets the state and posts.
    int poster = notify::NOTIFY_TOKEN_INVALID;
    ASSERT_EQ(notify::notify_register_check(kBatterySaverModeNotification, &poster), notify::NOTIFY_STATUS_OK);
    ASSERT_EQ(notify::notify_set_state(poster, 1), notify::NOTIFY_STATUS_OK);
    ASSERT_EQ(notify::notify_post(kBatterySaverModeNotification), notify::NOTIFY_STATUS_OK);
    drain();
    ASSERT_EQ(read, std::vector<uint64_t>{1});
    EXPECT_TRUE(isBatterySaverModeEnabled());
    ASSERT_TRUE(setBatterySaverModeEnabled(false).ok());
    drain();
    EXPECT_EQ(read, (std::vector<uint64_t>{1, 0}));
    notify::notify_cancel(token);
    notify::notify_cancel(poster);
}

TEST_F(SystemStateInputsTest, StayAwakeAssertionIsListedUntilReleased) {
    resetPowerAssertionsForTests();
    auto properties = plist::Value::dictionary({
        {"FrameworkBundleID", plist::Value(std::string("com.quillon.trailmand"))},
        {kPowerAssertTypeKey, plist::Value(std::string(kPowerAssertionPreventUserIdleSystemSleep))},
        {kPowerAssertNameKey, plist::Value(std::string("Relavo"))},
    });
    auto id = createPowerAssertionWithProperties(properties);
    ASSERT_TRUE(id.ok());
    ASSERT_NE(*id, 0u);
    auto listed = powerAssertions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, *id);
    EXPECT_EQ(listed[0].type, "PreventUserIdleSystemSleep");
    EXPECT_EQ(listed[0].name, "Relavo");
    // Without a level it is on: the system stays awake while it lives.
    EXPECT_EQ(listed[0].level, kPowerAssertionLevelOn);
    EXPECT_TRUE(isPowerAssertionHeld(kPowerAssertionPreventUserIdleSystemSleep));
    advance(std::chrono::seconds(30));
    EXPECT_EQ(powerAssertions().size(), 1u);  // no timeout: held until released
    EXPECT_TRUE(isPowerAssertionHeld(kPowerAssertionPreventUserIdleSystemSleep));
    ASSERT_TRUE(releasePowerAssertion(*id).ok());
    EXPECT_FALSE(isPowerAssertionHeld(kPowerAssertionPreventUserIdleSystemSleep));
    EXPECT_TRUE(powerAssertions().empty());
    EXPECT_FALSE(releasePowerAssertion(*id).ok());
}

TEST_F(SystemStateInputsTest, LastUserInputFollowsTheHIDSystemOnTheMonotonicClock) {
    EXPECT_EQ(lastUserInputSeconds(), 0.0);  // none since boot
    int posts = 0;
    int token = notify::NOTIFY_TOKEN_INVALID;
    ASSERT_EQ(notify::notify_register_dispatch(kLastUserInputNotification, &token, dispatch::Queue::main(),
                                               [&](int) { ++posts; }),
              notify::NOTIFY_STATUS_OK);
    advance(std::chrono::seconds(3));
    HIDNoteUserEvent();
    const double at = monotonicSeconds();
    EXPECT_DOUBLE_EQ(lastUserInputSeconds(), at);
    advance(std::chrono::seconds(7));
    EXPECT_DOUBLE_EQ(monotonicSeconds() - lastUserInputSeconds(), 7.0);
    setLastUserInputNanoseconds(-5);  // nonsense from a simulator reads as none
    EXPECT_EQ(lastUserInputSeconds(), 0.0);
    drain();
    EXPECT_EQ(posts, 2);
    notify::notify_cancel(token);
}

TEST_F(SystemStateInputsTest, UserActivityIsPostedWhenInputEndsAnIdleAndWhenTheSystemGoesIdle) {
    std::vector<uint64_t> read;
    int token = notify::NOTIFY_TOKEN_INVALID;
    ASSERT_EQ(notify::notify_register_dispatch(kPowerUserActivityNotification, &token, dispatch::Queue::main(),
                                               [&](int t) {
                                                   uint64_t state = 99;
                                                   if (notify::notify_get_state(t, &state) == notify::NOTIFY_STATUS_OK)
                                                       read.push_back(state);
                                               }),
              notify::NOTIFY_STATUS_OK);
    EXPECT_FALSE(isUserActive());
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<uint64_t> expected;  // everything read so far
    };
    const Step steps[] = {
        {"idle before any input", [] { PowerController::shared().simulateIdleSleep(); }, {0}},
        {"first input", [] { HIDNoteUserEvent(); }, {0, 1}},
        {"more input", [] { HIDNoteUserEvent(); noteUserInput(); }, {0, 1}},  // no post per input
        {"idle sleep", [] { PowerController::shared().simulateIdleSleep(); }, {0, 1, 0}},
        {"idle again", [] { PowerController::shared().simulateIdleSleep(); }, {0, 1, 0}},
        {"back", [] { HIDNoteUserEvent(); }, {0, 1, 0, 1}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        drain();
        EXPECT_EQ(read, step.expected);
        EXPECT_EQ(isUserActive(), step.expected.back() != 0);
    }
    notify::notify_cancel(token);
}

TEST_F(SystemStateInputsTest, UnreadableLastInputReadsAsNone) {
    noteUserInput();
    notify::failNextGetStateForTests(kLastUserInputNotification, notify::NOTIFY_STATUS_FAILED);
    EXPECT_EQ(lastUserInputSeconds(), 0.0);
    EXPECT_GT(lastUserInputSeconds(), 0.0);
}

}  // namespace
}  // namespace kestros::device
