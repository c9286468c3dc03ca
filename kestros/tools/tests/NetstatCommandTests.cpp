// kestrosctl netstat: what sysinfo posts is what the device's listeners read, and how wrong words
// are refused.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "Commands.h"
#include "kestros/net/NetworkOfInterest.h"
#include "kestros/net/NetworkStatistics.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace net = kestros::net;

// The tests run the netstat and noi commands in this process and then read the result as a
// listener would: counters from the posted property list through posted(), networks of interest
// through the net library. Refused commands are followed by the same reads, to show that they left
// nothing behind. Both ways of running a command store the error text in err_, so it belongs to
// the latest run.
class NetstatCommandTest : public kestros::testing::DeviceTest {
protected:
    // Standard output is captured but dropped, which keeps it out of the test log. Callers see
    // only the status and err_.
    int run(kestrosctl::Args args) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int status = kestrosctl::runNetstat(args);
        (void)::testing::internal::GetCapturedStdout();
        err_ = ::testing::internal::GetCapturedStderr();
        return status;
    }
    // Answers an empty optional when the file cannot be opened, which the refusal test takes to
    // mean that nothing was posted. Otherwise the whole file is read as bytes and parsed.
    std::optional<net::SystemInformation> posted() {
        std::ifstream in(kestros::root::path("/tmp/net/system-information.plist"), std::ios::binary);
        if (!in) return std::nullopt;
        return net::parseSystemInformation(
            std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    std::string err_;
};

TEST_F(NetstatCommandTest, SysinfoPostsTheCounters) {
    // Keys may be hexadecimal or decimal: 0x290009=1 and 12=300 arrive as two numeric pairs.
    EXPECT_EQ(run({"sysinfo", "0x290009=1", "12=300"}), 0) << err_;
    EXPECT_EQ(posted(), (net::SystemInformation{{0x290009, 1}, {12, 300}}));
}

TEST_F(NetstatCommandTest, WrongWordsAreRefusedAndPostNothing) {
    // In the row with 1=2 and 0x=3 the first pair is good and the second has no digits, so the
    // command must check all its words before it writes.
    for (kestrosctl::Args args : {kestrosctl::Args{}, kestrosctl::Args{"sysinfo"}, kestrosctl::Args{"show"},
                                  kestrosctl::Args{"sysinfo", "12"}, kestrosctl::Args{"sysinfo", "12=-1"},
                                  kestrosctl::Args{"sysinfo", "x=1"}, kestrosctl::Args{"sysinfo", "1=2", "0x=3"},
                                  kestrosctl::Args{"sysinfo", "1=2z"}}) {
        EXPECT_EQ(run(args), 1);
        EXPECT_FALSE(err_.empty());
    }
    EXPECT_FALSE(posted()) << "nothing written for a refused command";
}

TEST_F(NetstatCommandTest, NoiChangesTheDevicesNetworksOfInterest) {
    auto runNoi = [this](kestrosctl::Args args) {
        ::testing::internal::CaptureStderr();
        const int status = kestrosctl::runNoi(args);
        err_ = ::testing::internal::GetCapturedStderr();
        return status;
    };
    // alternate takes a number, and 2 is read back below as the strong advice level; invites=1
    // becomes true.
    EXPECT_EQ(runNoi({"set", "cellular", "alternate=2", "invites=1"}), 0) << err_;
    // The first number is the generation time, and each later word is one prediction of four
    // fields parted by colons. An empty first field is allowed: :50:1:0 is read back with no value
    // there, not with zero.
    EXPECT_EQ(runNoi({"predict", "cellular", "1000", "2000:100:0.5:60", ":50:1:0"}), 0) << err_;
    auto networks = net::readNetworksOfInterest();
    // One entry after two commands shows that predict added to the cellular entry that set had
    // made. It also guards the lookup below.
    ASSERT_EQ(networks.size(), 1u);
    const auto& cell = networks.at(net::kNOIInterfaceCellular);
    EXPECT_EQ(cell.considerAlternate, net::kNWAdviceLevelStrong);
    EXPECT_TRUE(cell.willGetDiscretionaryTrafficInvites);
    EXPECT_EQ(cell.predictionsGeneratedAt, 1000);
    EXPECT_EQ(cell.predictions, (std::vector<net::NetworkPrediction>{{2000, 100, 0.5, 60}, {std::nullopt, 50, 1, 0}}));
    // Most rows name wifi, which has no entry yet, so a command that stored something before
    // refusing would raise the count checked after the loop.
    for (kestrosctl::Args args : {kestrosctl::Args{"set", "bluetooth"}, kestrosctl::Args{"set", "wifi", "alternate=x"},
                                  kestrosctl::Args{"set", "wifi", "invited=2"}, kestrosctl::Args{"predict", "wifi", "1", "2:3"},
                                  kestrosctl::Args{"predict", "wifi", "1", "2:3:x:4"}, kestrosctl::Args{"remove"}}) {
        EXPECT_EQ(runNoi(args), 1) << args.size();
        EXPECT_FALSE(err_.empty());
    }
    EXPECT_EQ(net::readNetworksOfInterest().size(), 1u) << "a refused command changes nothing";
    EXPECT_EQ(runNoi({"remove", "cellular"}), 0) << err_;
    EXPECT_TRUE(net::readNetworksOfInterest().empty());
}

}  // namespace
