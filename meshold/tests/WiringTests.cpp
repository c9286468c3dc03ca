// The daemon's areas as start-up puts them in touch: what one area hears from another once the
// neighbours are installed and the managers made.
#include <gtest/gtest.h>

#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Broker/NETClient.h"
#include "meshold/Cellular/NETCellularFallbackWatcher.h"
#include "meshold/Core/meshold_daemon.h"
#include "meshold/Kernel/meshold_kernel.h"
#include "meshold/Managers/NETQualityManager.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/meshold_wiring.h"

namespace {

using kestros::plist::Value;

class MesholdWiringTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        trelvo_log_set_level(TRELVO_LOG_DEBUG, false);
        meshold_install_neighbours();
        meshold_create_managers();
    }
    void TearDown() override {
        NETCellularFallbackWatcher::resetSharedWatcherForTests();
        NETClient::resetForTesting();
        meshold_neighbours() = MesholdNeighbours{};
        trelvo_log_set_level(0, false);
        DeviceTest::TearDown();
    }
};

TEST_F(MesholdWiringTest, QualityAdviceAndApplicationStatesReachTheFallbackWatcher) {
    auto quality = NETQualityManager::sharedManager();
    ASSERT_TRUE(quality);
    ASSERT_TRUE(NETCellularFallbackWatcher::sharedWatcher());
    quality->notifyOfWiFiAlternateNetworkAdviceLevelChanged(1);
    EXPECT_TRUE(logs().contains("handleWiFiAlternateNetworkAdviceLevelChanged new advice: NWAdviceLevelWeak"));

    meshold_start_application_state_observer();
    kestros::notify::NotificationCenter::defaultCenter().post(
        kLeapdeckApplicationStateChangedNotification, nullptr,
        Value::dictionary({{kLeapdeckApplicationStatePidKey, Value(int64_t(0))},
                           {kLeapdeckApplicationStateDisplayIdKey, Value("com.example.maps")},
                           {kLeapdeckApplicationStateKey, Value(int64_t(8))}}));
    drain();
    EXPECT_TRUE(logs().contains("com.example.maps moved to state")) << "the watcher heard of the app";
}

TEST_F(MesholdWiringTest, TheLogNamesInterfacesFromTheKernelArea) {
    const uint32_t en0 = interface_index_for_name("en0");
    ASSERT_NE(en0, 0u);
    EXPECT_EQ(trelvo_format("%I", en0), "en0");
}

TEST_F(MesholdWiringTest, TheInformationTextHasEveryLinkedAreasSection) {
    char* text = meshold_copy_info();
    ASSERT_TRUE(text);
    const std::string info = text;
    free(text);
    for (const char* section :
         {"-- Cellular --", "-- Interface Manager --", "-- Interfaces --", "-- Power --", "-- Data Protection Class:",
          "-- Network Quality Manager --", "-- NETCellularFallbackWatcher --", "-- Clients --", "-- MPTCP Cache --",
          "-- WiFi --"})
        EXPECT_NE(info.find(section), std::string::npos) << section;
}

}  // namespace
