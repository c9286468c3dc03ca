#include "QRM/Modules/Data/DataTypes.h"

#include <gtest/gtest.h>

#include "QRM/Modules/Data/tests/DataTestSupport.h"

namespace datatest {
namespace {

// In the service fixture: the printers log through the daemon's log server, which must not
// outlive the test.
class DataTypesTest : public DataServiceTest {
protected:
    bool withTunnel() const override { return false; }
};

TEST_F(DataTypesTest, MaskNamesItsLowestKindAndRefusesMasksThatNameNone) {
    struct Case {
        uint32_t mask;
        std::optional<DataConnectionType> type;
    };
    const Case cases[] = {
        {0x1, kDataConnectionInternet},
        {0x24, kDataConnectionMMS},  // bits 2 and 5: the lowest wins
        {1u << 21, kDataConnectionBootstrapRoamingInternetBypass},
        {0, std::nullopt},           // an empty mask must not stand for the internet connection
        {1u << 22, std::nullopt},    // the count, never a kind
        {0x80000000u, std::nullopt},
        {(1u << 22) | (1u << 30), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(connectionTypeFromMask(c.mask), c.type) << std::hex << c.mask;
}

TEST_F(DataTypesTest, PrintersKeepTheClientSpellings) {
    EXPECT_STREQ(getDataConnectionServiceTypeText(kDataConnectionPushEmail), "kFNKDataConntectionPushEmail");
    EXPECT_STREQ(getDataConnectionServiceTypeText(kDataConnectionIM), "kFNKDataConnectionServiceType3GVisoralAudio");
    EXPECT_STREQ(getDataConnectionServiceTypeText(kDataConnectionTotal), "Err");
    EXPECT_STREQ(getDataConnectionTypeName(23), "Unknown DataConnectionType");
    EXPECT_STREQ(getDataContextDeactivateReasonName(30), "kDataContextDeactivateAttachAPNConflict");
    EXPECT_STREQ(getDataContextDeactivateReasonName(31), "Unknown DataContextDeactivateReason");
    EXPECT_EQ(getConnectionMaskLetters((1u << kDataConnectionInternet) | (1u << kDataConnectionEntitlementTraffic)), "I$");
    EXPECT_EQ(getDataConnectionTypeLetter(22), '#');
    EXPECT_EQ(getDataConnectionTypeLetter(40), '?');
}

TEST_F(DataTypesTest, FamiliesAboveDualStackBecomeAny) {
    bool fixed = false;
    EXPECT_EQ(clampProtocolFamily(7, &fixed), kDataProtocolFamilyAny);
    EXPECT_TRUE(fixed);
    EXPECT_EQ(clampProtocolFamily(3, &fixed), kDataProtocolFamilyIPv4v6);
    EXPECT_FALSE(fixed);
}

}  // namespace
}  // namespace datatest
