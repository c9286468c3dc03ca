// The wake device: opened under the device root, its holders seen from outside, a missing device
// reported as a failed open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "kestros/bt/WakeDevice.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::bt {
namespace {

class WakeDeviceTest : public testing::DeviceTest {};

TEST_F(WakeDeviceTest, HoldingTheDeviceOpenKeepsTheChipAwakeUntilClosed) {
    simulator::installWakeDevice();
    EXPECT_EQ(simulator::wakeDeviceFile(), root::path("/dev/btwake"));
    EXPECT_FALSE(simulator::holdsChipAwake(::getpid()));
    // Each open gives its own descriptor and counts as one hold, so the count goes 2, 1, 0 and the
    // chip may sleep only after the last close.
    int a = openWakeDevice();
    int b = openWakeDevice();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(simulator::wakeDeviceHoldCount(::getpid()), 2);
    closeWakeDevice(a);
    EXPECT_EQ(simulator::wakeDeviceHoldCount(::getpid()), 1);
    closeWakeDevice(b);
    // -1 is what a failed open returns; closing it leaves the count alone.
    closeWakeDevice(-1);
    EXPECT_FALSE(simulator::holdsChipAwake(::getpid()));
}

TEST_F(WakeDeviceTest, AMissingDeviceFailsToOpenAndAnotherPathCanBeSet) {
    // Nothing is installed yet in this test, so the open has to fail; clearing errno first shows
    // that ENOENT comes from this call.
    errno = 0;
    EXPECT_EQ(openWakeDevice(), -1);
    EXPECT_EQ(errno, ENOENT);
    // The path is set before installing because the simulator puts its device file at the path
    // then in force.
    setWakeDevicePath("/dev/chipwake");
    simulator::installWakeDevice();
    EXPECT_EQ(simulator::wakeDeviceFile(), root::path("/dev/chipwake"));
    int fd = openWakeDevice();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(simulator::holdsChipAwake(::getpid()));
    closeWakeDevice(fd);
    EXPECT_EQ(simulator::wakeDeviceHoldCount(-5), 0);
}

}  // namespace
}  // namespace kestros::bt
