#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "velorad/Peer/VLDPeerInfo.h"

namespace {

class PeerInfoTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(PeerInfoTest, ReadsFollowTheLastUpdateAndBothValuesAreReplacedTogether) {
    auto& info = VLDPeerInfo::sharedPeerInfo();
    EXPECT_FALSE(info.productType());
    EXPECT_FALSE(info.buildVersion());
    info.updateProductTypeBuildVersion("Phone14,2", "9B77");
    EXPECT_EQ(info.productType(), "Phone14,2");
    EXPECT_EQ(info.buildVersion(), "9B77");
    info.updateProductTypeBuildVersion("Phone15,1", std::nullopt);
    EXPECT_EQ(info.productType(), "Phone15,1");
    EXPECT_FALSE(info.buildVersion());
}

}  // namespace
