#include <gtest/gtest.h>

#include "kestros/base/Singleton.h"
#include "kestros/device/CarDisplay.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros::device;

class CarDisplayTest : public kestros::testing::DeviceTest {};

TEST_F(CarDisplayTest, TheConnectedCarIsWhatTheSimulatorSetAndNoneAfterAReset) {
    EXPECT_FALSE(currentCarExternalDevice());
    setCurrentCarExternalDevice(CarExternalDevice{"Larkspur Tourer", {"dash-0", "rear-1"}});
    auto car = currentCarExternalDevice();
    ASSERT_TRUE(car);
    EXPECT_EQ(car->modelName, "Larkspur Tourer");
    EXPECT_EQ(car->screenIDs, (std::vector<std::string>{"dash-0", "rear-1"}));
    kestros::resetSingletonsForTests();
    EXPECT_FALSE(currentCarExternalDevice());
}

}  // namespace
