// Sessions of VPN plug-ins: stopping one plug-in ends only its sessions, and the answer comes on
// the queue the caller names, never inline.
#include <gtest/gtest.h>

#include <future>

#include "kestros/net/VpnSessions.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros::net;

class VpnSessionsTest : public kestros::testing::DeviceTest {};

TEST_F(VpnSessionsTest, StoppingAPluginEndsOnlyItsSessionsAndAnswersOnTheNamedQueue) {
    vpn::startSession("com.example.tunnel");
    vpn::startSession("com.example.tunnel");
    vpn::startSession("com.example.other");
    auto queue = kestros::dispatch::Queue::createSerial("vpn.answers");
    std::promise<bool> answered;
    vpn::stopAllSessions("com.example.tunnel", queue, [&] { answered.set_value(queue->isCurrent()); });
    EXPECT_EQ(vpn::pluginsWithSessions(), std::vector<std::string>{"com.example.other"});
    auto f = answered.get_future();
    drain();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(f.get());
    // A plug-in without sessions still answers.
    std::promise<void> none;
    vpn::stopAllSessions("com.example.none", queue, [&] { none.set_value(); });
    drain();
    EXPECT_EQ(none.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(vpn::stopRequestsForTests(), (std::vector<std::string>{"com.example.tunnel", "com.example.none"}));
}

}  // namespace
