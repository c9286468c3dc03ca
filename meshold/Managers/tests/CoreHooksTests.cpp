// What this area gives the daemon's start-up: the quality manager among the managers, the
// statistics manager as the late step, and the quality manager's section of the information text.

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "meshold/Core/meshold_daemon.h"
#include "meshold/Managers/NETManagersCoreHooks.h"
#include "meshold/Managers/NETMTXManager.h"
#include "meshold/Managers/NETQualityManager.h"

namespace {

class ManagersCoreHooksTest : public kestros::testing::DeviceTest {};

TEST_F(ManagersCoreHooksTest, StartUpCreatesBothManagersAndTheInformationTextHasTheQualitySection) {
    auto& glue = meshold_neighbours();
    glue = MesholdNeighbours{};
    meshold_managers_install_core_hooks();
    ASSERT_TRUE(glue.managers.quality);
    ASSERT_TRUE(glue.info.quality);
    ASSERT_TRUE(glue.createMetricsManager);
    glue.managers.quality();
    glue.createMetricsManager();
    EXPECT_EQ(glue.info.quality(), "-- Network Quality Manager --\n\tNo tracked networks\n");
    EXPECT_TRUE(NETQualityManager::sharedManager());
    EXPECT_TRUE(NETMTXManager::sharedMTXManager());
    glue = MesholdNeighbours{};
}

}  // namespace
