#include "kestros/device/ActivityAlarm.h"

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros::device;

class ActivityAlarmTest : public kestros::testing::DeviceTest {
protected:
    kestros::dispatch::QueuePtr queue = kestros::dispatch::Queue::createSerial("t.motion");
};

TEST_F(ActivityAlarmTest, AnAlarmFiresOnceOnItsQueueAfterItsDuration) {
    std::vector<int32_t> fired;
    auto walking = ActivityAlarm::create(kActivityWalking, 5, queue, [&](const ActivityAlarmPtr& a) { fired.push_back(a->trigger()); });
    auto driving = ActivityAlarm::create(kActivityDriving, 1, queue, [&](const ActivityAlarmPtr& a) { fired.push_back(a->trigger()); });
    ASSERT_TRUE(walking && driving);
    EXPECT_EQ(armedActivityAlarms().size(), 2u);
    // Too short, then another activity: nothing.
    EXPECT_EQ(reportActivity(kActivityWalking, 4), 0u);
    EXPECT_EQ(reportActivity(kActivityRunning, 60), 0u);
    EXPECT_EQ(reportActivity(kActivityWalking, 5), 1u);
    EXPECT_TRUE(fired.empty());  // delivered on the queue, not inline
    drain();
    EXPECT_EQ(fired, std::vector<int32_t>{kActivityWalking});
    EXPECT_FALSE(walking->isValid());
    EXPECT_EQ(reportActivity(kActivityWalking, 50), 0u);
    EXPECT_EQ(armedActivityAlarms(), std::vector<ActivityAlarmPtr>{driving});
}

TEST_F(ActivityAlarmTest, InvalidatingStopsEvenAFiringUnderWay) {
    int fired = 0;
    auto a = ActivityAlarm::create(kActivityStatic, 1, queue, [&](const ActivityAlarmPtr&) { ++fired; });
    auto b = ActivityAlarm::create(kActivityStatic, 1, queue, [&](const ActivityAlarmPtr&) { ++fired; });
    a->invalidate();
    EXPECT_FALSE(a->isValid());
    EXPECT_EQ(reportActivity(kActivityStatic, 1), 1u);
    b->invalidate();
    drain();
    EXPECT_EQ(fired, 0);
    // A released alarm is gone from the armed set.
    auto c = ActivityAlarm::create(kActivityRunning, 1, queue, [&](const ActivityAlarmPtr&) { ++fired; });
    c.reset();
    EXPECT_TRUE(armedActivityAlarms().empty());
}

TEST_F(ActivityAlarmTest, WithoutTheServiceNoAlarmIsMade) {
    setActivityAlarmsAvailable(false);
    EXPECT_FALSE(ActivityAlarm::isAvailable());
    EXPECT_FALSE(ActivityAlarm::create(kActivityStatic, 1, queue, [](const ActivityAlarmPtr&) {}));
    setActivityAlarmsAvailable(true);
    EXPECT_FALSE(ActivityAlarm::create(kActivityStatic, 1, nullptr, [](const ActivityAlarmPtr&) {}));
}

}  // namespace
