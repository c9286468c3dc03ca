// Tunnel sessions of VPN plug-ins: stopping one plug-in type leaves the others running, and the
// completion comes on a queue, never inline.
#include <gtest/gtest.h>

#include "kestros/net/VpnSessions.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros::net;

class VpnSessionsTest : public kestros::testing::DeviceTest {};

TEST_F(VpnSessionsTest, StoppingAPluginTypeEndsOnlyItsSessionsAndCompletesOnAQueue) {
    vpn::startSession("com.example.tunnel");
    vpn::startSession("com.example.tunnel");
    vpn::startSession("com.example.filter");
    int completed = 0;
    vpn::stopAllSessions("com.example.tunnel", [&] { ++completed; });
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(vpn::runningSessions(), std::vector<std::string>{"com.example.filter"});
    drain();
    EXPECT_EQ(completed, 1);
    // A type without sessions still completes.
    vpn::stopAllSessions("com.example.none", [&] { ++completed; });
    drain();
    EXPECT_EQ(completed, 2);
}

}  // namespace
