// kestrosctl route: the default routes the simulated network then answers, and how wrong words
// are refused.
#include <gtest/gtest.h>

#include "Commands.h"
#include "kestros/net/NetworkInformation.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::net::AddressFamily;
using kestros::net::SimulatedNetwork;

// The command changes the default routes of the shared simulated network, and the tests read them
// back from that network, from the network information state and from the command's show word.
// run() answers status and standard output as a pair and leaves the error text in err_. Routes are
// kept apart by address family, and inet is used when no family is named.
class RouteCommandTest : public kestros::testing::DeviceTest {
protected:
    std::pair<int, std::string> run(kestrosctl::Args args) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int status = kestrosctl::runRoute(args);
        std::string out = ::testing::internal::GetCapturedStdout();
        err_ = ::testing::internal::GetCapturedStderr();
        return {status, out};
    }
    std::string err_;
};

TEST_F(RouteCommandTest, SetsTheDefaultRouteThePrimaryInterfaceFollows) {
    auto& network = SimulatedNetwork::shared();
    EXPECT_EQ(run({"default", "pdp_ip0"}), (std::pair<int, std::string>{0, "default inet route through pdp_ip0\n"}));
    EXPECT_EQ(run({"default", "en0"}), (std::pair<int, std::string>{0, "default inet route through en0\n"}));
    EXPECT_EQ(run({"default", "en0", "inet6"}), (std::pair<int, std::string>{0, "default inet6 route through en0\n"}));
    // Just en0 is left, so the second command replaced the route through pdp_ip0 instead of adding
    // to it.
    EXPECT_EQ(network.defaultRouteInterfaces(AddressFamily::IPv4), std::vector<std::string>{"en0"});
    auto state = kestros::net::NetworkInformationState::copy();
    // Ensures there is an entry before the first one is read.
    ASSERT_EQ(state->ipv4().size(), 1u);
    EXPECT_EQ(state->ipv4()[0].name, "en0");
    EXPECT_EQ(run({"show"}), (std::pair<int, std::string>{0, "en0\n"}));

    // Without a family, none removes the inet route only; the inet6 route set earlier is still
    // shown as en0 at the end.
    EXPECT_EQ(run({"default", "none"}), (std::pair<int, std::string>{0, "no default inet route\n"}));
    EXPECT_TRUE(network.defaultRouteInterfaces(AddressFamily::IPv4).empty());
    EXPECT_EQ(run({"show", "inet6"}), (std::pair<int, std::string>{0, "en0\n"}));
}

TEST_F(RouteCommandTest, RefusesWrongWords) {
    // The rows fail at different stages, each with its own message: wrong words give the usage
    // text, an unknown family is named back, and ../en0 has the right form but is refused when the
    // route is to be set.
    struct Case {
        kestrosctl::Args args;
        std::string error;
    } cases[] = {
        {{}, "usage: kestrosctl route"},
        {{"default"}, "usage: kestrosctl route"},
        {{"sideways", "en0"}, "usage: kestrosctl route"},
        {{"default", "en0", "ipx"}, "unknown address family ipx"},
        {{"show", "ipx"}, "unknown address family ipx"},
        {{"default", "../en0"}, "cannot set the default route"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.args).first, 1) << c.error;
        EXPECT_NE(err_.find(c.error), std::string::npos) << err_;
    }
    // No row may have left an inet route behind, including those that name en0 along with a wrong
    // word.
    EXPECT_TRUE(SimulatedNetwork::shared().defaultRouteInterfaces(AddressFamily::IPv4).empty());
}

}  // namespace
