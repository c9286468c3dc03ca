// The identity formats and access-network strings that travel in registration requests.
#include <gtest/gtest.h>

#include "QRM/Modules/IMS/IMSAccessNetworkInfo.h"
#include "QRM/Modules/IMS/IMSIdentityFormats.h"

namespace {

using namespace ims::identity;
using namespace ims::access;

TEST(IMSIdentityFormatsTest, HomeDomainAndImsiIdentities) {
    EXPECT_EQ(makeImsHomeDomain("310", "26"), "ims.mnc026.mcc310.3gppnetwork.org");
    EXPECT_EQ(makeImsHomeDomain("1", "410"), "ims.mnc410.mcc001.3gppnetwork.org");
    const std::string domain = makeImsHomeDomain("310", "260");
    EXPECT_EQ(makeImsiPrivateIdentity("310260123", domain), "310260123@ims.mnc260.mcc310.3gppnetwork.org");
    EXPECT_EQ(makeTemporaryPublicIdentity("310260123", domain), "sip:310260123@ims.mnc260.mcc310.3gppnetwork.org");
}

TEST(IMSIdentityFormatsTest, FormatsParseAsTheCarrierWritesThem) {
    struct Case {
        const char* text;
        IdentityFormat expected;
    };
    const Case cases[] = {
        {"imsi@3gppDomain", {false, 1}}, {"msisdn@carrierDomain", {true, 2}}, {"msisdn", {true, 0}},
        {"imsi", {false, 0}},           {"@carrierDomain", {false, 2}},     {"msisdn@other", {true, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseIdentityFormat(c.text), c.expected) << c.text;
}

TEST(IMSIdentityFormatsTest, PublicIdentitiesFollowTheirFormatsInOrder) {
    Subscriber s{"310260123", "+15550001111", makeImsHomeDomain("310", "260"), "carrier.example"};
    auto ids = makePublicIdentities({parseIdentityFormat("msisdn"), parseIdentityFormat("imsi@3gppDomain"),
                                     parseIdentityFormat("msisdn@carrierDomain")},
                                    s);
    EXPECT_EQ(ids, (std::vector<std::string>{"tel:+15550001111", "sip:310260123@ims.mnc260.mcc310.3gppnetwork.org",
                                             "sip:+15550001111@carrier.example"}));
    EXPECT_EQ(makePublicIdentities({}, s), std::vector<std::string>{makeTemporaryPublicIdentity(s.imsi, s.homeDomain)});
    EXPECT_TRUE(isUsimFallbackSupported(std::nullopt)) << "the default holds when the bundle is silent";
    EXPECT_FALSE(isUsimFallbackSupported(false));
    EXPECT_EQ(padCode("1"), "001");
    EXPECT_EQ(padCode("310"), "310");
    EXPECT_EQ(padCode(""), "");
}

TEST(IMSAccessNetworkInfoTest, AccessTypesByDataMode) {
    struct Case {
        DataMode mode;
        int band;
        const char* expected;
    };
    const Case cases[] = {
        {kGPRS, -1, "3GPP-GERAN"},          {kEDGE, 1, "3GPP-GERAN"},
        {kWCDMA, 0, "3GPP-UTRAN-FDD"},      {kHSUPA, 1, "3GPP-UTRAN-TDD"},
        {keHRPD, 0, "3GPP2-1X-HRPD"},       {kLTE, 1, "3GPP-E-UTRAN-TDD"},
        {kLTE, -1, "3GPP-E-UTRAN-FDD"},     {kNoData, 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(getAccessNetworkType(c.mode, c.band), c.expected) << c.mode;
    EXPECT_EQ(getAccessNetworkType(kLTE, -1, "Signaling"), "3GPP-E-UTRAN-Signaling");
    EXPECT_STREQ(kWifiAccessType, "IEEE-802.11a");
    EXPECT_STREQ(kDefaultWifiAccessInfo, "ffffffffffff");
}

TEST(IMSAccessNetworkInfoTest, CellIdentityTexts) {
    RegisteredNetworkInfo geran;
    geran.dataMode = kEDGE;
    GsmCell gsm;
    gsm.mcc = MCC("310");
    gsm.mnc = MNC("410");
    gsm.areaCode = 0x1a2b;
    gsm.cellId = 0x3c4d;
    geran.gsm = gsm;
    EXPECT_EQ(getAccessNetworkInfo(geran, false), "3104101a2b3c4d");

    RegisteredNetworkInfo lte;
    lte.dataMode = kLTE;
    LteCell cell;
    cell.mcc = MCC("234");
    cell.mnc = MNC("15");
    cell.areaCode = 0x12;
    cell.cellId = 0xabcdef;
    lte.lte = cell;
    EXPECT_EQ(getAccessNetworkInfo(lte, true), "2341500120abcdef");
    EXPECT_EQ(getAccessNetworkInfo(lte, false), "") << "a secondary device does not name its cell";

    RegisteredNetworkInfo ehrpd;
    ehrpd.dataMode = keHRPD;
    CdmaEvdoCell evdo;
    evdo.sectorId[15] = 0xff;
    ehrpd.evdo = evdo;
    ehrpd.hdrSubnetMaskLength = 0x40;
    EXPECT_EQ(getAccessNetworkInfo(ehrpd, false), std::string(30, '0').append("ff40"));

    RegisteredNetworkInfo none;
    none.dataMode = kWCDMA;
    EXPECT_EQ(getAccessNetworkInfo(none, true), "") << "no valid cell";
}

}  // namespace
