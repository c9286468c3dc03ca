// The simulated motion sensor: a reading reported through the broker reaches a program that
// generates orientation notifications, and wrong readings are refused.

#include <gtest/gtest.h>

#include "kestros/device/SimulatedOrientation.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::device {
namespace {

class SimulatedOrientationTest : public testing::DeviceTest {};

TEST_F(SimulatedOrientationTest, AReportedReadingBecomesTheDeviceOrientationWhileNotificationsAreGenerated) {
    EXPECT_EQ(simulatedOrientation(), std::nullopt);
    ASSERT_TRUE(setSimulatedOrientation(kDeviceOrientationLandscapeLeft));
    EXPECT_EQ(simulatedOrientation(), kDeviceOrientationLandscapeLeft);
    int posts = 0;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        kDeviceOrientationDidChangeNotification, nullptr, [&](const notify::Notification&) { ++posts; });
    beginGeneratingDeviceOrientationNotifications();
    EXPECT_EQ(deviceOrientation(), kDeviceOrientationLandscapeLeft) << "the reading before the start applies at once";
    EXPECT_EQ(posts, 1);
    ASSERT_TRUE(setSimulatedOrientation(kDeviceOrientationFaceUp));
    drain();
    EXPECT_EQ(deviceOrientation(), kDeviceOrientationFaceUp);
    EXPECT_EQ(currentSensorOrientation(false), kDeviceOrientationFaceUp);
    endGeneratingDeviceOrientationNotifications();
    ASSERT_TRUE(setSimulatedOrientation(kDeviceOrientationPortrait));
    drain();
    EXPECT_EQ(deviceOrientation(), kDeviceOrientationFaceUp) << "no device orientation change while nobody asks";
    EXPECT_EQ(currentSensorOrientation(false), kDeviceOrientationPortrait);
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(SimulatedOrientationTest, AStartingSensorReportsOnlyAReadingTheSimulatorGave) {
    setSensorOrientation(kDeviceOrientationPortraitUpsideDown);
    beginGeneratingDeviceOrientationNotifications();
    EXPECT_EQ(deviceOrientation(), kDeviceOrientationUnknown) << "this process's own reading is not reported";
    endGeneratingDeviceOrientationNotifications();
    ASSERT_TRUE(setSimulatedOrientation(kDeviceOrientationLandscapeRight));
    drain();
    int posts = 0;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        kDeviceOrientationDidChangeNotification, nullptr, [&](const notify::Notification&) { ++posts; });
    beginGeneratingDeviceOrientationNotifications();
    EXPECT_EQ(deviceOrientation(), kDeviceOrientationLandscapeRight) << "reported as the sensor starts";
    endGeneratingDeviceOrientationNotifications();
    beginGeneratingDeviceOrientationNotifications();
    EXPECT_EQ(posts, 2) << "each start is told the reading, even unchanged";
    endGeneratingDeviceOrientationNotifications();
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(SimulatedOrientationTest, RefusesReadingsOutsideTheSensorsRange) {
    EXPECT_FALSE(setSimulatedOrientation(kDeviceOrientationUnknown));
    EXPECT_FALSE(setSimulatedOrientation(DeviceOrientation(7)));
    EXPECT_EQ(simulatedOrientation(), std::nullopt);
}

}  // namespace
}  // namespace kestros::device
