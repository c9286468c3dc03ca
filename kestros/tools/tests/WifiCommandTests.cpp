// kestrosctl wifi: what the simulated Wi-Fi manager reports after each command, and how wrong
// words are refused.
#include <gtest/gtest.h>

#include "Commands.h"
#include "kestros/net/WiFiManagerClient.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::net::WiFiManagerClient;

// Runs the wifi command in this process and compares its status and output with what a manager
// client held by the test sees. Changes go both ways: commands change the network that the client
// reads, and a parameter set through the client's device is printed by a command. Events posted by
// a command reach the test's callback through the main run loop, so they need a drain before they
// are checked.
class WifiCommandTest : public kestros::testing::DeviceTest {
protected:
    std::pair<int, std::string> run(kestrosctl::Args args) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int status = kestrosctl::runWifi(args);
        std::string out = ::testing::internal::GetCapturedStdout();
        err_ = ::testing::internal::GetCapturedStderr();
        return {status, out};
    }
    std::string err_;
};

TEST_F(WifiCommandTest, JoinsAndLeavesANetworkOfAnAttachedDevice) {
    auto client = WiFiManagerClient::create(0);
    EXPECT_EQ(run({"up", "en0"}), (std::pair<int, std::string>{0, "en0 up\n"}));
    EXPECT_EQ(run({"join", "en0", "Quayside Guest"}), (std::pair<int, std::string>{0, "en0 joined Quayside Guest\n"}));
    EXPECT_EQ(client->copyCurrentNetwork("en0"), "Quayside Guest");
    EXPECT_EQ(run({"leave", "en0"}), (std::pair<int, std::string>{0, "en0 left its network\n"}));
    EXPECT_FALSE(client->copyCurrentNetwork("en0"));
}

TEST_F(WifiCommandTest, ScriptsTheDeviceAndShowsWhatItsDriverWasTold) {
    using kestros::plist::Value;
    // The device has to be attached before the client's list is read, because at(0) throws on an
    // empty list.
    ASSERT_TRUE(WiFiManagerClient::setDeviceAttached("en0", true));
    auto client = WiFiManagerClient::create(0);
    // The client's callbacks come through the main run loop, so the posted event is looked for
    // only after drain().
    client->scheduleWithRunLoop(kestros::runloop::RunLoop::main(), kestros::runloop::kDefaultMode);
    auto device = client->copyDeviceClients().at(0);
    std::vector<int64_t> linkDown;
    // The -1 stands for an event without the key, so a lost value shows up in the list instead of
    // passing for a real one.
    device->setExtendedLinkCallback([&](const Value& e) { linkDown.push_back(e.getInt("LINK_CHANGED_IS_LINKDOWN").value_or(-1)); });

    EXPECT_EQ(run({"associate", "en0", "5g", R"({"SSID_STR":"Quayside Guest","CHANNEL":149})", "captive"}).first, 0);
    auto network = device->copyCurrentNetwork();
    ASSERT_TRUE(network);
    // The band comes from the word "5g", the channel from the JSON and the captive flag from the
    // last word, so each part of the command is checked by itself.
    EXPECT_EQ(network->band(), kestros::net::WiFiBand::Band5GHz);
    EXPECT_EQ(network->channel(), 149);
    EXPECT_TRUE(network->isCaptive());
    EXPECT_EQ(run({"post", "en0", "link", R"({"LINK_CHANGED_IS_LINKDOWN":3})"}).first, 0);
    drain();
    // The braces make a list holding the single value 3, not three zeros, so a second delivery of
    // the event would fail here too.
    EXPECT_EQ(linkDown, std::vector<int64_t>{3});
    EXPECT_EQ(run({"disassociate", "en0"}).first, 0);
    EXPECT_FALSE(device->copyCurrentNetwork());

    // Set through the device and not by a command, so the output below shows that coex reads what
    // the driver was told.
    ASSERT_TRUE(device->setCoexistenceParameter("MWS_WLAN_RX_PRI_THRESHOLD", Value(int64_t(2))));
    EXPECT_EQ(run({"coex", "en0"}), (std::pair<int, std::string>{0, "MWS_WLAN_RX_PRI_THRESHOLD = 2\n"}));

    // The three refusals are an event kind that is not known, text that does not parse as JSON,
    // and JSON that is an array where an object is needed.
    EXPECT_EQ(run({"post", "en0", "sideways"}).first, 1);
    EXPECT_EQ(run({"post", "en0", "lqm", "{not json"}).first, 1);
    EXPECT_EQ(run({"associate", "en0", "5g", "[1]"}).first, 1);
}

TEST_F(WifiCommandTest, RefusesWrongWordsAndBadNames) {
    // A join without a network name, a leave without an interface, and a verb that does not exist.
    for (const kestrosctl::Args& args : std::vector<kestrosctl::Args>{{"join", "en0"}, {"leave"}, {"sideways", "en0"}}) {
        EXPECT_EQ(run(args).first, 1);
        EXPECT_NE(err_.find("usage"), std::string::npos);
    }
    // The number of words is right here, so it is the interface name, which holds path characters,
    // that gets the command refused.
    EXPECT_EQ(run({"join", "../en0", "x"}).first, 1);
}

}  // namespace
