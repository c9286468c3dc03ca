// The simulated motion wake-gesture service: reports reach the delegate only while updates run,
// in order and on the service's queue; taps count only in night-stand mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestros/device/MotionWakeGesture.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::device {
namespace {

class MotionWakeGestureTest : public testing::DeviceTest {
protected:
    struct Recorder : WakeGestureDelegate {
        std::vector<std::string> seen;
        bool onServiceQueue = true;
        void wakeGestureManagerDidUpdateWakeGesture(WakeGestureManager& m, int64_t state) override {
            onServiceQueue = onServiceQueue && dispatch::Queue::current() == m.queue();
            seen.push_back(std::to_string(state));
        }
        void wakeGestureManagerDidReceiveExternalTap(WakeGestureManager&) override { seen.push_back("tap"); }
    };
    void report(uint32_t event) {
        ASSERT_TRUE(reportMotionEvent(event));
        drain();
    }
};

TEST_F(MotionWakeGestureTest, TheDelegateHearsGesturesOnlyWhileUpdatesRun) {
    auto manager = WakeGestureManager::sharedManager();
    auto recorder = std::make_shared<Recorder>();
    manager->setDelegate(recorder);
    report(kWakeGestureStateDetected);
    EXPECT_TRUE(recorder->seen.empty()) << "no updates were asked for";

    manager->startWakeGestureUpdates();
    manager->startWakeGestureUpdates();  // a second start does not double the reports
    EXPECT_TRUE(manager->isUpdating());
    report(kWakeGestureStateDetected);
    report(kWakeGestureStateDetected);
    report(kWakeGestureStateCancelled);
    report(kWakeGestureStateUnknown);
    EXPECT_EQ(recorder->seen, (std::vector<std::string>{"1", "1", "2", "0"}));
    EXPECT_TRUE(recorder->onServiceQueue);

    manager->stopWakeGestureUpdates();
    EXPECT_FALSE(manager->isUpdating());
    report(kWakeGestureStateDetected);
    EXPECT_EQ(recorder->seen.size(), 4u) << "a stopped service tells nothing";
    manager->startWakeGestureUpdates();
    report(kWakeGestureStateCancelled);
    EXPECT_EQ(recorder->seen.back(), "2");
}

TEST_F(MotionWakeGestureTest, TapsOnTheCaseCountOnlyInNightStandMode) {
    auto manager = WakeGestureManager::sharedManager();
    auto recorder = std::make_shared<Recorder>();
    manager->setDelegate(recorder);
    manager->startWakeGestureUpdates();
    report(kMotionEventExternalTap);
    EXPECT_TRUE(recorder->seen.empty());
    manager->setNightStandModeEnabled(true);
    report(kMotionEventExternalTap);
    EXPECT_EQ(recorder->seen, (std::vector<std::string>{"tap"}));
    EXPECT_TRUE(manager->nightStandModeEnabled());
}

TEST_F(MotionWakeGestureTest, AReleasedDelegateIsNotCalled) {
    auto manager = WakeGestureManager::sharedManager();
    auto recorder = std::make_shared<Recorder>();
    manager->setDelegate(recorder);
    manager->startWakeGestureUpdates();
    recorder.reset();
    report(kWakeGestureStateDetected);  // must not crash
    SUCCEED();
}

TEST_F(MotionWakeGestureTest, KeepsTheOrientationSettings) {
    auto manager = WakeGestureManager::sharedManager();
    EXPECT_TRUE(manager->crownOrientationRight());
    EXPECT_FALSE(manager->wristOrientationRight());
    manager->setCrownOrientationRight(false);
    manager->setWristOrientationRight(true);
    EXPECT_FALSE(manager->crownOrientationRight());
    EXPECT_TRUE(manager->wristOrientationRight());
}

TEST_F(MotionWakeGestureTest, ReadsTheReportAnotherProgramLeftAndRefusesUnknownEvents) {
    EXPECT_FALSE(lastMotionReport().has_value());
    EXPECT_FALSE(reportMotionEvent(4));
    EXPECT_FALSE(lastMotionReport().has_value());
    ASSERT_TRUE(reportWakeGesture(kWakeGestureStateCancelled));
    ASSERT_TRUE(lastMotionReport().has_value());
    EXPECT_EQ(lastMotionReport()->event, uint32_t(kWakeGestureStateCancelled));

    struct Case {
        uint64_t state;
        bool hasEvent;
        uint32_t event;
    };
    for (const Case& c : {Case{0, false, 0}, Case{1, true, 0}, Case{3, true, 1}, Case{5, true, 2}, Case{7, true, 3},
                          Case{6, false, 0}, Case{(9ull << 3) | 3, true, 1}, Case{UINT64_MAX, true, 3}}) {
        SCOPED_TRACE(c.state);
        auto r = MotionReport::fromState(c.state);
        EXPECT_EQ(r.hasEvent, c.hasEvent);
        EXPECT_EQ(r.event, c.event);
        if (c.hasEvent) {
            EXPECT_EQ(MotionReport::fromState(r.state()).event, c.event);
        }
    }
    // A report after the highest serial is still a change another program hears.
    int token = notify::NOTIFY_TOKEN_INVALID;
    ASSERT_EQ(notify::notify_register_check(kMotionWakeGestureNotification, &token), notify::NOTIFY_STATUS_OK);
    notify::notify_set_state(token, UINT64_MAX);
    notify::notify_cancel(token);
    ASSERT_TRUE(reportWakeGesture(kWakeGestureStateDetected));
    EXPECT_EQ(lastMotionReport()->event, uint32_t(kWakeGestureStateDetected));
}

}  // namespace
}  // namespace kestros::device
