// The simulated panel and the HID service's user-event timer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestros/device/DisplayBacklight.h"
#include "kestros/device/UserEventTimer.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros;
using namespace std::chrono_literals;

class UserEventTimerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        for (const char* name : {device::kHIDUserEventPresentNotification, device::kHIDUserEventPresenceExpiredNotification,
                                 device::kHIDUserEventIdledNotification, device::kHIDUserEventUnidledNotification})
            tokens_.push_back(notify::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const notify::Notification& n) { seen_.push_back(n.name); }));
    }
    void TearDown() override {
        for (auto& t : tokens_) notify::NotificationCenter::defaultCenter().removeObserver(t);
        DeviceTest::TearDown();
    }
    std::vector<std::string> seen_;
    std::vector<notify::ObserverToken> tokens_;
};

TEST_F(UserEventTimerTest, IdleModeCountsFromTheLastUserEventAndTheNextEventUnidles) {
    device::HIDResetUserEventTimer(device::kHIDUserEventTimerIdle, 10);
    advance(6s);
    device::HIDNoteUserEvent();  // restarts the count
    advance(9s);
    EXPECT_TRUE(seen_.empty());
    advance(1s);
    EXPECT_EQ(seen_, (std::vector<std::string>{device::kHIDUserEventIdledNotification}));
    advance(60s);
    EXPECT_EQ(seen_.size(), 1u) << "idled is posted once";
    device::HIDNoteUserEvent();
    EXPECT_EQ(seen_.back(), device::kHIDUserEventUnidledNotification);
}

TEST_F(UserEventTimerTest, KeepingTheCountMovesTheDeadlineWithoutRestartingIt) {
    device::HIDResetUserEventTimer(device::kHIDUserEventTimerIdle, 15);
    advance(5s);
    device::HIDResetUserEventTimer(device::kHIDUserEventTimerIdleKeepingCount, 8);
    advance(2999ms);
    EXPECT_TRUE(seen_.empty());
    advance(1ms);
    EXPECT_EQ(seen_, (std::vector<std::string>{device::kHIDUserEventIdledNotification}));

    // A deadline already past when it is moved fires at once.
    device::HIDResetUserEventTimer(device::kHIDUserEventTimerIdle, 15);
    advance(10s);
    device::HIDResetUserEventTimer(device::kHIDUserEventTimerIdleKeepingCount, 4);
    drain();
    EXPECT_EQ(seen_.size(), 2u);
}

TEST_F(UserEventTimerTest, PresenceModeExpiresOnceAndReportsEveryUserEvent) {
    device::HIDResetUserEventTimer(device::kHIDUserEventTimerPresence, 2);
    device::HIDNoteUserEvent();
    EXPECT_EQ(seen_, (std::vector<std::string>{device::kHIDUserEventPresentNotification}));
    advance(2s);
    EXPECT_EQ(seen_.back(), device::kHIDUserEventPresenceExpiredNotification);
    // "Never" does not overflow the clock.
    device::HIDResetUserEventTimer(device::kHIDUserEventTimerPresence, 10145709239.6f);
    advance(1000h);
    EXPECT_EQ(seen_.size(), 2u);
}

TEST_F(UserEventTimerTest, ModeZeroAndResetsCancelThePendingDeadline) {
    device::HIDResetUserEventTimer(device::kHIDUserEventTimerIdle, 1);
    device::HIDResetUserEventTimer(device::kHIDUserEventTimerOff, 0);
    device::HIDNoteUserEvent();
    advance(10s);
    EXPECT_TRUE(seen_.empty());
    EXPECT_EQ(device::HIDUserEventTimerCurrentMode(), device::kHIDUserEventTimerOff);
}

using DisplayBacklightTest = kestros::testing::DeviceTest;

TEST_F(DisplayBacklightTest, TheStateFollowsTheRequestsAndIsPublishedForOtherPrograms) {
    EXPECT_TRUE(device::displayState().blanked) << "the panel starts blanked";
    device::DisplayWillUnblank();
    device::HIDSetBacklightFactor(1.0f, 0, true);
    device::DisplaySetBlanked(false);
    device::HIDSetMinimumBrightness(50, 1.0f);
    device::HIDSetProximityDetectionMode(4);
    auto published = device::readPublishedDisplayState();
    ASSERT_TRUE(published) << published.error().description();
    EXPECT_FLOAT_EQ(published->backlightFactor, 1.0f);
    EXPECT_FALSE(published->blanked);
    EXPECT_FLOAT_EQ(published->minimumNits, 50);
    EXPECT_EQ(published->proximityDetectionMode, 4);

    device::HIDSetBacklightFactor(0.0f, 0.1f, true);
    device::DisplaySetBlanked(true);
    device::DisplayRestoreSystemBrightness();
    published = device::readPublishedDisplayState();
    ASSERT_TRUE(published);
    EXPECT_FLOAT_EQ(published->backlightFactor, 0);
    EXPECT_TRUE(published->blanked);
    EXPECT_EQ(published->brightnessRestores, 1u);
    auto requests = device::displayRequests();
    ASSERT_EQ(requests.size(), 8u);
    EXPECT_EQ(requests[0].kind, device::DisplayRequest::Kind::WillUnblank);
    EXPECT_DOUBLE_EQ(requests[5].fadeSeconds, double(0.1f));
}

TEST_F(DisplayBacklightTest, EachChangeOfTheBlankingIsPostedWithItsState) {
    int token = -1, posts = 0;
    ASSERT_EQ(notify::notify_register_dispatch(device::kDisplayBlankedNotification, &token, dispatch::Queue::main(),
                                               [&](int) { ++posts; }),
              notify::NOTIFY_STATUS_OK);
    auto state = [&] {
        uint64_t s = 99;
        notify::notify_get_state(token, &s);
        return s;
    };
    device::DisplaySetBlanked(false);
    drain();
    EXPECT_EQ(state(), 0u);
    EXPECT_EQ(posts, 1);
    device::DisplaySetBlanked(false);  // no change: no post
    device::DisplaySetBlanked(true);
    drain();
    EXPECT_EQ(state(), 1u);
    EXPECT_EQ(posts, 2);
    notify::notify_cancel(token);
}

TEST_F(DisplayBacklightTest, EachNewBacklightLevelIsPostedWithItsStateNonZeroWhileLit) {
    std::vector<uint64_t> read;
    int token = -1;
    ASSERT_EQ(notify::notify_register_dispatch(device::kBacklightChangedNotification, &token, dispatch::Queue::main(),
                                               [&](int t) {
                                                   uint64_t s = 99;
                                                   if (notify::notify_get_state(t, &s) == notify::NOTIFY_STATUS_OK)
                                                       read.push_back(s);
                                               }),
              notify::NOTIFY_STATUS_OK);
    struct Step {
        float factor;
        std::vector<uint64_t> expected;  // everything read so far
    };
    const Step steps[] = {
        {0.0f, {}},                          // already off: nothing to tell
        {0.5f, {500}},                       // on
        {0.5f, {500}},                       // the same level again: no post
        {0.0001f, {500, 1}},                 // barely lit still reads as on
        {1.0f, {500, 1, 1000}},
        {0.0f, {500, 1, 1000, 0}},           // off
        {-1.0f, {500, 1, 1000, 0}},          // a nonsense factor is off too
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.factor);
        device::HIDSetBacklightFactor(step.factor, 0, true);
        drain();
        EXPECT_EQ(read, step.expected);
    }
    notify::notify_cancel(token);
}

TEST_F(DisplayBacklightTest, NoPublishedStateIsAnError) { EXPECT_FALSE(device::readPublishedDisplayState()); }

}  // namespace
