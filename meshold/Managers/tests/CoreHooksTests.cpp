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
    size_t managers = glue.createManagers.size();
    size_t sections = glue.infoSections.size();
    meshold_managers_install_core_hooks();
    ASSERT_EQ(glue.createManagers.size(), managers + 1);
    ASSERT_EQ(glue.infoSections.size(), sections + 1);
    ASSERT_TRUE(glue.createMetricsManager);
    glue.createManagers.back()();
    glue.createMetricsManager();
    EXPECT_EQ(glue.infoSections.back()(), "-- Network Quality Manager --\n\tNo tracked networks\n");
    EXPECT_TRUE(NETQualityManager::sharedManager());
    EXPECT_TRUE(NETMTXManager::sharedMTXManager());
}

}  // namespace
