// Airplane mode as two programs see it: one changes it, the other hears of it on its queue.
#include <gtest/gtest.h>

#include "kestros/device/RadiosPreferences.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::device {
namespace {

class RadiosPreferencesTest : public testing::DeviceTest {};

TEST_F(RadiosPreferencesTest, AChangeIsKeptAndHeardOnceByEveryBoundObject) {
    int heard = 0;
    RadiosPreferences listener(dispatch::Queue::main(), [&] { ++heard; });
    RadiosPreferences writer(nullptr, nullptr);
    EXPECT_FALSE(listener.airplaneMode()) << "off without a file";
    writer.setAirplaneMode(true);
    drain();
    EXPECT_TRUE(listener.airplaneMode());
    EXPECT_EQ(heard, 1);
    writer.setAirplaneMode(true);
    drain();
    EXPECT_EQ(heard, 1) << "no change, no notice";
    writer.setAirplaneMode(false);
    drain();
    EXPECT_FALSE(RadiosPreferences(nullptr, nullptr).airplaneMode());
    EXPECT_EQ(heard, 2);
}

}  // namespace
}  // namespace kestros::device
