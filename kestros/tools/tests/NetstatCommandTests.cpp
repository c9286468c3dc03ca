// kestrosctl netstat: what sysinfo posts is what the device's listeners read, and how wrong words
// are refused.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "Commands.h"
#include "kestros/net/NetworkStatistics.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace net = kestros::net;

class NetstatCommandTest : public kestros::testing::DeviceTest {
protected:
    int run(kestrosctl::Args args) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int status = kestrosctl::runNetstat(args);
        (void)::testing::internal::GetCapturedStdout();
        err_ = ::testing::internal::GetCapturedStderr();
        return status;
    }
    std::optional<net::SystemInformation> posted() {
        std::ifstream in(kestros::root::path("/tmp/net/system-information.plist"), std::ios::binary);
        if (!in) return std::nullopt;
        return net::parseSystemInformation(
            std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    std::string err_;
};

TEST_F(NetstatCommandTest, SysinfoPostsTheCounters) {
    EXPECT_EQ(run({"sysinfo", "0x290009=1", "12=300"}), 0) << err_;
    EXPECT_EQ(posted(), (net::SystemInformation{{0x290009, 1}, {12, 300}}));
}

TEST_F(NetstatCommandTest, WrongWordsAreRefusedAndPostNothing) {
    for (kestrosctl::Args args : {kestrosctl::Args{}, kestrosctl::Args{"sysinfo"}, kestrosctl::Args{"show"},
                                  kestrosctl::Args{"sysinfo", "12"}, kestrosctl::Args{"sysinfo", "12=-1"},
                                  kestrosctl::Args{"sysinfo", "x=1"}, kestrosctl::Args{"sysinfo", "1=2", "0x=3"},
                                  kestrosctl::Args{"sysinfo", "1=2z"}}) {
        EXPECT_EQ(run(args), 1);
        EXPECT_FALSE(err_.empty());
    }
    EXPECT_FALSE(posted()) << "nothing written for a refused command";
}

}  // namespace
