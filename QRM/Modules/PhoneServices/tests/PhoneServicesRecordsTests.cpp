/*
 * Checks the functions that turn phone-service records into plist dictionaries and back, with no
 * queue or environment involved. The tests write a record or hand a reader a dictionary built by
 * hand, then compare single members or the whole record. Together they pin down what a round trip
 * drops on purpose, and which readers keep a member the dictionary lacks and which clear it.
 */
#include <gtest/gtest.h>

#include "QRM/Modules/PhoneServices/PhoneServicesRecords.h"

namespace {

using kestros::plist::Value;
using namespace phoneservices;

// The token goes in as tok-123, is written as the mask, and comes back as no token at all. The
// address status makes the same trip unchanged, so the loss is limited to chosen members.
TEST(PhoneServicesRecords, AccountStatusMasksTheTokenAndNeverReadsTheMaskBackAsAToken) {
    Addr911Status r;
    r.fDisplayName = "Watch";
    r.fAddressUpdateURL = "https://e911.example/edit";
    r.fAddressUpdateToken = "tok-123";
    r.fAddressStatus = 1;
    r.fResponseCode = 6000;
    auto d = writeAddr911Status(r);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getString("addressUpdateToken"), "********");
    EXPECT_EQ(d->getString("sipUserName"), "") << "names are always written";
    EXPECT_FALSE(d->contains("tcStatus"));
    // Searches the whole dictionary's text, so the token would be found under any other key too.
    EXPECT_EQ(d->description().find("tok-123"), std::string::npos);
    std::optional<Addr911Status> back;
    readAddr911Status(*d, back);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->fAddressUpdateToken) << "the mask must not be posted to the web sheet as a token";
    EXPECT_EQ(back->fAddressStatus, 1);
    // 6000 was set above, yet the response code does not survive the round trip.
    EXPECT_FALSE(back->fResponseCode);
    EXPECT_FALSE(writeAddr911Status(std::nullopt));
}

// A value of the wrong type is skipped without being converted, and its neighbours are still read:
// the string "1" leaves the address status unset, while the number 2 beside it is taken.
TEST(PhoneServicesRecords, WrongTypedMembersAreIgnored) {
    std::optional<Addr911Status> status;
    readAddr911Status(Value::dictionary({{"addressStatus", "1"}, {"tcStatus", 2}}), status);
    EXPECT_FALSE(status->fAddressStatus);
    EXPECT_EQ(status->fTcStatus, 2);

    std::optional<ConnectivityInfo> conn;
    readConnectivityInfo(Value::dictionary({{"connectivity-auth-type", "cert"},
                                            {"certificate-info", "not a dictionary"},
                                            {"gateway-address", "epdg.example"}}),
                         conn);
    ASSERT_TRUE(conn);
    EXPECT_FALSE(conn->certificateInfo);
    EXPECT_EQ(conn->authType, "cert");
    EXPECT_EQ(conn->gatewayAddress, "epdg.example");
}

// This reader merges into a record that already exists: the token is absent from the dictionary
// and stays. Writing the merged record and reading it into an empty optional must then give an
// equal one.
TEST(PhoneServicesRecords, CredentialsKeepMembersTheDictionaryLacks) {
    std::optional<DrumvelIndividualCfg> cfg = DrumvelIndividualCfg{};
    cfg->token = "kept";
    readIndividualCredentials(Value::dictionary({{"subscriberId", "310150123456789"},
                                                 {"imsIndividualCredentials", Value::dictionary({{"impu", "sip:a"}})}}),
                              cfg);
    EXPECT_EQ(cfg->token, "kept");
    EXPECT_EQ(cfg->subscriberId, "310150123456789");
    ASSERT_TRUE(cfg->imsIndividualCredentials);
    EXPECT_EQ(cfg->imsIndividualCredentials->impu, "sip:a");
    auto d = writeIndividualCredentials(cfg);
    std::optional<DrumvelIndividualCfg> again;
    readIndividualCredentials(*d, again);
    EXPECT_EQ(again, cfg);
}

TEST(PhoneServicesRecords, ImsInfoWritesAlwaysKeysAndReadsEveryMember) {
    IMSInfo info;
    info.imsi = "001010000000001";
    info.impuList = {"sip:a", "tel:+1"};
    // The largest 32-bit unsigned value, so a conversion that lost the top bit would fail the
    // final comparison.
    info.ipVer = 4294967295u;
    auto d = writeDrumvelIMSInfo(info);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->contains("mdn"));
    EXPECT_TRUE(d->contains("ipVer"));
    EXPECT_EQ(d->getBool("allowNoDNS"), false);

    // Unlike the credentials reader, this one overwrites: mdn starts as 5551234 and is cleared
    // because the key is missing. In the list, the number 7 becomes an empty text instead of being
    // left out, so "c" keeps its position.
    IMSInfo read;
    read.mdn = "5551234";
    readDrumvelIMSInfo(Value::dictionary({{"impuList", Value::array({"a", 7, "c"})}, {"ipVer", "x"}}), read);
    EXPECT_EQ(read.mdn, "") << "a missing text clears the member";
    EXPECT_EQ(read.impuList, (std::vector<std::string>{"a", "", "c"}));
    EXPECT_EQ(read.ipVer, 0u);
    // Reads into the record just used, so equality also proves that the old three-entry list is
    // replaced, not appended to.
    readDrumvelIMSInfo(*d, read);
    EXPECT_EQ(read, info);
}

}  // namespace
