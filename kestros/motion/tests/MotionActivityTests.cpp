/*
 * Checks that an activity record reaches a manager only while its handler is set, and that it
 * carries the time of delivery.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kestros/motion/MotionActivity.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace kestros::motion {
namespace {

using MotionTest = testing::DeviceTest;

TEST_F(MotionTest, RecordsReachHandlersStampedWithThePlatformClockUntilTheHandlerIsCleared) {
    auto manager = MotionActivityManager::create();
    std::vector<MotionActivity> seen;
    SimulatedMotion::shared().deliverActivity({4, 2});
    drain();
    EXPECT_TRUE(seen.empty()) << "no handler, nothing delivered";
    manager->setActivityHandler([&](const MotionActivity& a) { seen.push_back(a); });
    EXPECT_EQ(SimulatedMotion::shared().managersWithHandlers(), 1u);
    SimulatedMotion::shared().deliverActivity({5, 1});
    drain();
    // Exactly one record: the one delivered before the handler was set is not replayed afterwards.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 5);
    EXPECT_EQ(seen[0].confidence, 1);
    // Holds only because the clock does not move between the delivery and this check.
    EXPECT_DOUBLE_EQ(seen[0].timestamp, time::absoluteTime());
    manager->setActivityHandler(nullptr);
    SimulatedMotion::shared().deliverActivity({2, 0});
    drain();
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(SimulatedMotion::shared().managersWithHandlers(), 0u);
}

}  // namespace
}  // namespace kestros::motion
