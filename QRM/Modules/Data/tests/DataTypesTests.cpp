#include "QRM/Modules/Data/DataTypes.h"

#include "QRM/Modules/Data/DataServiceEntryPoints.h"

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

TEST_F(DataTypesTest, RegistrationSignatureGetsTheServerHostInFront) {
    const std::vector<uint8_t> out =
        *convertPNRSignature("https://entitlement.example:443/reg", std::vector<uint8_t>{0xAA, 0xBB, 0xCC});
    // 01, host length 19, "entitlement.example", signature length 3, the signature.
    std::vector<uint8_t> expected = {0x01, 0x00, 0x13};
    for (char c : std::string("entitlement.example")) expected.push_back(static_cast<uint8_t>(c));
    expected.insert(expected.end(), {0x00, 0x03, 0xAA, 0xBB, 0xCC});
    EXPECT_EQ(out, expected);
    EXPECT_EQ(out.size(), 27u);
    EXPECT_EQ(convertPNRSignature("https://a.example", {})->size(), 5u + 9u);
    EXPECT_FALSE(convertPNRSignature("", {1}));
    EXPECT_FALSE(convertPNRSignature("not a url", {1}));
    // A signature whose length does not fit the 16-bit field is refused, not cut.
    EXPECT_FALSE(convertPNRSignature("https://a.example", std::vector<uint8_t>(0x10000, 1)));
    EXPECT_EQ(hostOfURL("https://user@[2001:db8::1]:8443/x"), "2001:db8::1");
}

TEST_F(DataTypesTest, RegistrationSignatureSaysWhyTheServerAddressIsUnusable) {
    struct Case {
        const char* address;
        const char* log;
    };
    const Case cases[] = {
        {"", "Unable to convert server address to CFStringSharedRef"},
        {"not a url", "Unable to convert server address to CFURLSharedRef"},
        {"https:///reg", "Unable to extract hostname from server address"},
    };
    for (const Case& c : cases) {
        clearLogged();
        EXPECT_FALSE(convertPNRSignature(c.address, {1})) << c.address;
        EXPECT_TRUE(logged(c.log)) << c.address;
    }
}

TEST_F(DataTypesTest, RegistrationSignatureTakesTheHostFromTheBundlesEntitlementServer) {
    EXPECT_FALSE(convertPNRSignature(std::vector<uint8_t>{7}));  // no entitlement settings
    writeCarrierBundle(Value::dictionary(
        {{"CarrierEntitlements", Value::dictionary({{"ServerAddress", Value("https://ent.example/pnr")}})}}));
    std::optional<std::vector<uint8_t>> out = convertPNRSignature(std::vector<uint8_t>{7});
    ASSERT_TRUE(out);
    const std::vector<uint8_t> expected = {0x01, 0x00, 0x0b, 'e', 'n', 't', '.', 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0x00, 0x01, 7};
    EXPECT_EQ(*out, expected);
    EXPECT_TRUE(logged("Converted HTTP PNR signature; added header 01000b656e742e6578616d706c650001"));
}

}  // namespace
}  // namespace datatest
