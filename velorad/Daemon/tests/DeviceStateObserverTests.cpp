// The motion manager against the simulated motion service. (The call observer's tests are the
// command centre's, against a call services daemon over a real connection.)
#include <gtest/gtest.h>

#include <vector>

#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dwx/DWXCall.h"
#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/motion/MotionActivity.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/vco/VCOConstants.h"
#include "velorad/Daemon/VLDMotionManager.h"

namespace {

using namespace kestros;

// ---- motion -----------------------------------------------------------------------------------------------

class MotionManagerTest : public kestros::testing::DeviceTest {
protected:
    dispatch::QueuePtr queue = dispatch::Queue::createSerial("command centre");
    std::shared_ptr<VLDMotionManager> manager = std::make_shared<VLDMotionManager>();
};

TEST_F(MotionManagerTest, EveryActivityTypeAndConfidenceMapsToItsValueAndOthersToNone) {
    using namespace kestros::vco;
    const std::vector<std::pair<int64_t, std::optional<std::string>>> types = {
        {0, VCOMotionActivityUnknownValue},         {1, VCOMotionActivityFrozenValue},
        {2, VCOMotionActivityStaticValue},          {3, VCOMotionActivityMovingValue},
        {4, VCOMotionActivityWalkingValue},         {5, VCOMotionActivityDrivingValue},
        {6, VCOMotionActivityCyclingValue},         {7, VCOMotionActivitySemiStationaryValue},
        {8, VCOMotionActivityRunningValue},         {9, VCOMotionActivityMovingCoarseValue},
        {10, VCOMotionActivityInVehicleFrozenValue}, {11, VCOMotionActivityInVehicleStaticValue},
        {41, VCOMotionActivityWalkingSlowValue},    {52, VCOMotionActivityVehicularInHandValue},
        {56, VCOMotionActivityDrivingOtherValue},   {12, std::nullopt},
        {20, std::nullopt},                          {-1, std::nullopt},
    };
    for (const auto& [type, value] : types) EXPECT_EQ(VLDMotionManager::motionActivityForType(type), value) << type;
    const std::vector<std::pair<int64_t, std::optional<double>>> levels = {
        {0, 0.25}, {1, 0.5}, {2, 0.75}, {3, std::nullopt}, {-1, std::nullopt}};
    for (const auto& [level, value] : levels) EXPECT_EQ(VLDMotionManager::motionConfidenceForLevel(level), value) << level;
}

TEST_F(MotionManagerTest, RecordsAreStoredOnTheGivenQueueAndTheLastOneStaysAfterStopping) {
    EXPECT_FALSE(manager->motionActivity());
    EXPECT_FALSE(manager->motionConfidence());
    manager->startUpdatingMotionActivityOnQueue(nullptr);
    EXPECT_FALSE(manager->isUpdating()) << "no queue, no updates";
    manager->startUpdatingMotionActivityOnQueue(queue);
    motion::SimulatedMotion::shared().deliverActivity({20, 2});
    drain();
    EXPECT_FALSE(manager->motionActivity()) << "type 20 has no value";
    EXPECT_EQ(manager->motionConfidence(), 0.75) << "its confidence still maps";
    motion::SimulatedMotion::shared().deliverActivity({8, 1});
    drain();
    EXPECT_EQ(manager->motionActivity(), vco::VCOMotionActivityRunningValue);
    manager->stopUpdatingMotionActivity();
    EXPECT_FALSE(manager->isUpdating());
    motion::SimulatedMotion::shared().deliverActivity({5, 0});
    drain();
    EXPECT_EQ(manager->motionActivity(), vco::VCOMotionActivityRunningValue) << "the last record stays";
    EXPECT_EQ(manager->motionConfidence(), 0.5);
}

}  // namespace
