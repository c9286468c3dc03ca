/*
 * Checks the interface list, the index lookup and the media query against the simulated network:
 * the tests change that network and read the result back through the public calls. The network is
 * one shared object, so the tests count on finding the default interfaces at their start. The list
 * is a snapshot, so it has to be copied again after a change.
 */
#include <gtest/gtest.h>

#include <map>

#include "kestros/net/Interfaces.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::net {
namespace {

class InterfacesTest : public testing::DeviceTest {};

// Keys the list by name for direct lookup. A failed copy is recorded as a test failure and gives
// an empty map.
std::map<std::string, InterfaceInfo> byName() {
    std::map<std::string, InterfaceInfo> out;
    auto list = copyInterfaces();
    EXPECT_TRUE(list.ok());
    if (list)
        for (auto& i : *list) out[i.name] = i;
    return out;
}

TEST_F(InterfacesTest, DefaultTableHasWifiCellularAndLoopbackWithZeroCounters) {
    auto all = byName();
    ASSERT_EQ(all.size(), 3u);
    for (const char* name : {"en0", "pdp_ip0", "lo0"}) {
        // The presence check must come first, because indexing the map with an unknown name would
        // quietly add an empty entry.
        ASSERT_TRUE(all.count(name)) << name;
        EXPECT_EQ(all[name].rxBytes, 0u);
        EXPECT_TRUE(all[name].flags & kInterfaceUp);
        EXPECT_EQ(interfaceIndex(name), all[name].index);
    }
    EXPECT_TRUE(all["lo0"].flags & kInterfaceLoopback);
}

TEST_F(InterfacesTest, TrafficAddsUpPerInterface) {
    auto& net = SimulatedNetwork::shared();
    ASSERT_TRUE(net.addTraffic("pdp_ip0", 100, 40).ok());
    ASSERT_TRUE(net.addTraffic("pdp_ip0", 1, 2).ok());
    ASSERT_TRUE(net.addInterface("pdp_ip1", kInterfaceUp | kInterfacePointToPoint).ok());
    ASSERT_TRUE(net.addTraffic("pdp_ip1", 5, 6).ok());
    auto all = byName();
    // The counters add up over calls: 100 + 1 received and 40 + 2 sent.
    EXPECT_EQ(all["pdp_ip0"].rxBytes, 101u);
    EXPECT_EQ(all["pdp_ip0"].txBytes, 42u);
    EXPECT_EQ(all["pdp_ip1"].txBytes, 6u);
    EXPECT_EQ(all["en0"].txBytes, 0u);
    EXPECT_FALSE(net.addTraffic("nope0", 1, 1).ok());
    // A name already in the table is refused, as is traffic for an unknown interface.
    EXPECT_FALSE(net.addInterface("pdp_ip1", 0).ok());
    net.removeInterface("pdp_ip1");
    // Index 0 means that there is no interface of that name.
    EXPECT_EQ(interfaceIndex("pdp_ip1"), 0u);
}

TEST_F(InterfacesTest, UnreadableListIsAnError) {
    SimulatedNetwork::shared().setInterfaceListReadable(false);
    auto list = copyInterfaces();
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().code(), kNetErrorUnavailable);
}

TEST_F(InterfacesTest, OnlyInterfacesWithMediaAnswerTheMediaQuery) {
    auto wifi = interfaceMediaStatus("en0");
    ASSERT_TRUE(wifi.ok());
    // The status carries other bits besides the type, so it is masked before comparing.
    EXPECT_EQ(*wifi & kMediaTypeMask, kMediaTypeIEEE80211);
    for (const char* none : {"lo0", "pdp_ip0", "nope0"}) EXPECT_FALSE(interfaceMediaStatus(none).ok()) << none;
    auto& net = SimulatedNetwork::shared();
    ASSERT_TRUE(net.addInterface("en1", kInterfaceUp).ok());
    net.setInterfaceMedia("en1", kMediaTypeEthernet);
    EXPECT_EQ(*interfaceMediaStatus("en1") & kMediaTypeMask, kMediaTypeEthernet);
    net.removeInterface("en1");
    EXPECT_FALSE(interfaceMediaStatus("en1").ok()) << "gone with its interface";
}

}  // namespace
}  // namespace kestros::net
