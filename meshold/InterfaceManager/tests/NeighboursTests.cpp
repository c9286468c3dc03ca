// The interface manager joined to its neighbours as the daemon's start-up joins them.
#include <gtest/gtest.h>

#include "InterfaceManagerTestSupport.h"
#include "meshold/Cellular/NETCellularFallbackWatcher.h"
#include "meshold/Cellular/cellular.h"
#include "meshold/InterfaceManager/NETInterfaceManagerNeighbours.h"

namespace {

namespace net = kestros::net;

class InterfaceNeighboursTest : public InterfaceManagerTest {
protected:
    void TearDown() override {
        // The watcher and the installed neighbour functions are shared by the process, so they are
        // reset here, before the base fixture takes down what they may refer to.
        NETCellularFallbackWatcher::resetSharedWatcherForTests();
        cellular_set_neighbours({});
        InterfaceManagerTest::TearDown();
    }
};

TEST_F(InterfaceNeighboursTest, TheFallbackWatcherFollowsThePrimaryInterface) {
    // The neighbours are installed before the manager is first asked for, in the order the
    // daemon's start-up uses.
    meshold_interface_manager_install_neighbours();
    rank({"en0", "pdp_ip0"});
    manager();
    ASSERT_NE(NETCellularFallbackWatcher::sharedWatcher(), nullptr);
    rank({"pdp_ip0", "en0"});
    ASSERT_TRUE(network().addInterface("en1", 0x1).ok());  // a change the handlers hear of
    settle();
    advance(std::chrono::milliseconds(500));
    drain();
    // The <NULL> shows that the watcher had noted no primary before this change, although en0 was
    // ranked first earlier.
    EXPECT_TRUE(logs().contains("handleInterfaceChangeArray Current primary <NULL>, new primary Cellular"))
        << "the watcher heard the rebuild and read the primary from the manager";
}

}  // namespace
