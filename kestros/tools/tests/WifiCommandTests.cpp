// kestrosctl wifi: what the simulated Wi-Fi manager reports after each command, and how wrong
// words are refused.
#include <gtest/gtest.h>

#include "Commands.h"
#include "kestros/net/WiFiManagerClient.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::net::WiFiManagerClient;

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

TEST_F(WifiCommandTest, RefusesWrongWordsAndBadNames) {
    for (const kestrosctl::Args& args : std::vector<kestrosctl::Args>{{"join", "en0"}, {"leave"}, {"sideways", "en0"}}) {
        EXPECT_EQ(run(args).first, 1);
        EXPECT_NE(err_.find("usage"), std::string::npos);
    }
    EXPECT_EQ(run({"join", "../en0", "x"}).first, 1);
}

}  // namespace
