// The device-information answers on the charger follow the simulated power source.
#include <gtest/gtest.h>

#include "kestros/device/DeviceInfo.h"
#include "kestros/device/PowerSource.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::device {
namespace {

class DeviceInfoPowerAnswersTest : public testing::DeviceTest {};

TEST_F(DeviceInfoPowerAnswersTest, TheChargerAnswersFollowThePowerSource) {
    // Asked first, before anything built the registry (whose tree reads answers itself).
    EXPECT_EQ(copyAnswer("ExternalPowerSourceConnected"), plist::Value(false));
    EXPECT_EQ(copyAnswer("BatteryIsCharging"), plist::Value(false));
    ASSERT_TRUE(writeSimulatedPowerSource(plugCharger(SimulatedPowerSource{})).ok());
    applySimulatedPowerSource();
    EXPECT_EQ(copyAnswer("ExternalPowerSourceConnected"), plist::Value(true));
    EXPECT_EQ(copyAnswer("BatteryIsCharging"), plist::Value(true));
    const auto both = copyMultipleAnswers({"ExternalPowerSourceConnected", "ProductType"});
    EXPECT_EQ(both["ExternalPowerSourceConnected"], plist::Value(true));
    EXPECT_EQ(both["ProductType"], plist::Value("Watch2,4"));
    // An override still wins.
    setAnswerForTests("BatteryIsCharging", plist::Value(false));
    EXPECT_EQ(copyAnswer("BatteryIsCharging"), plist::Value(false));
    EXPECT_EQ(copyAnswer("DiskUsage")->getInt("TotalSystemAvailable"), int64_t(2147483648));
}

}  // namespace
}  // namespace kestros::device
