// The power manager as the device simulator drives it from another process: kestrosctl, run as its
// own program on the test's device root, sets the thermal pressure, the battery saver and the
// charger; the launcher's notification broker carries them here.

#include <gtest/gtest.h>

#include "meshold/Core/tests/MesholdProcessFixture.h"
#include "meshold/Power/NETPowerManager.h"
#include "meshold/Util/trelvo_log.h"

namespace {

using PowerProcessTest = meshold::testing::MesholdWithKestrosctlTest;

TEST_F(PowerProcessTest, AnotherProcessChangesTheInputsAndPathsFollow) {
    auto m = NETPowerManager::sharedPowerManager();
    ASSERT_EQ(kestrosctl({"power", "thermal", "2"}), 0);
    EXPECT_TRUE(eventually([&] { return m->thermalLevel() == 2; }));
    EXPECT_FALSE(m->thermalConditionIsGood());
    ASSERT_EQ(kestrosctl({"power", "saver", "on"}), 0);
    EXPECT_TRUE(eventually([&] { return m->deviceInBatterySaverDiscretionaryMode(); }));
    ASSERT_EQ(kestrosctl({"power", "plug"}), 0);
    EXPECT_TRUE(eventually([&] { return m->powerPluggedIn(); }));

    auto parameters = kestros::net::nw_parameters_create();
    parameters->conditionalConnection = true;
    auto path = kestros::net::nw_path_evaluate_with_helpers(kestros::net::nw_path_create(parameters));
    EXPECT_TRUE(path->hasPower);
    EXPECT_EQ(path->conditionalConnectionResult, kNETConditionalConnectionThermalBad);
}

}  // namespace
