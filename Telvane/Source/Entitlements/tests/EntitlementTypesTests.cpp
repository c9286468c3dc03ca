// The entitlement vocabulary: names by value, client keys, result strings and the protocol names
// of a mask; and the transaction element's content match.
#include <gtest/gtest.h>

#include "Telvane/Source/Entitlements/EntitlementTypes.h"
#include "Telvane/Source/Entitlements/SubscriberTransactionElement.h"

namespace {

TEST(EntitlementTypes, NamesByValue) {
    const std::pair<int, const char*> texts[] = {{-1, "None"}, {14, "End"}, {15, "????"}, {-2, "????"},
                                                 {10, "Service1"}, {6, "Agent"}};
    for (auto [t, text] : texts) EXPECT_STREQ(toString(static_cast<_EntitlementType>(t)), text) << t;
    EXPECT_EQ(carrierBundleKeyForEntitlementType(10), "Service-1");
    EXPECT_EQ(carrierBundleKeyForEntitlementType(-1), "");
    EXPECT_STREQ(toString(static_cast<EntitlementResponseStatus>(6007)), "????");
    EXPECT_STREQ(toString(static_cast<EntitlementResponseStatus>(0)), "????");
    EXPECT_STREQ(toString(STATUS_AUTH_CHALLENGE), "STATUS_AUTH_CHALLENGE");
    EXPECT_STREQ(toString(static_cast<EntitlementAuthType>(2)), "");
}

TEST(EntitlementTypes, ClientKeysAndResults) {
    EXPECT_EQ(getEntitlementTypeFromClientKey(std::string("kFNKCarrierEntitlementKeyLTE")), 6);
    EXPECT_EQ(getEntitlementTypeFromClientKey(std::nullopt), -1);
    EXPECT_EQ(getEntitlementTypeFromClientKey(std::string("")), -1);
    EXPECT_EQ(getEntitlementTypeFromClientKey(std::string("kFNKCarrierEntitlementKeylte")), -1);
    EXPECT_FALSE(getClientKeyForEntitlementType(9));
    EXPECT_FALSE(getClientKeyForEntitlementType(0));
    for (int s : {4, 0, 7}) EXPECT_STREQ(GetCarrierEntitlementResultString(s), kFNKCarrierEntitlementResultUnknown);
    EXPECT_STREQ(GetCarrierEntitlementResultString(2), kFNKCarrierEntitlementResultAllowed);
}

TEST(EntitlementTypes, MaskNamesLeaveOutTypesCarriedByOtherActions) {
    EntitlementMask all;
    all.set();
    EXPECT_EQ(entitlementNamesForMask(all), (std::vector<std::string>{"visoral", "tethering", "VoLTE", "VoWiFi",
                                                                      "NimbrelVoWiFi", "Service-1", "Service-2",
                                                                      "UnsupportedAction"}));
    EntitlementMask others;
    for (int t : {0, 1, 4, 5, 9, 12}) others.set(t);
    EXPECT_TRUE(entitlementNamesForMask(others).empty());
    int calls = 0;
    forEachEntitlement([&](int t) { EXPECT_EQ(t, calls++); });
    EXPECT_EQ(calls, 14);
}

TEST(EntitlementTypes, ResultsMergeReportsChangesOnly) {
    entitlements::EntitlementResults a, b;
    b.setStatusAndReason(7, entitlements::Allowed, 6100);
    EXPECT_TRUE(a.merge(b));
    EXPECT_FALSE(a.merge(b));
    EXPECT_EQ(a.getStatus(7), entitlements::Allowed);
    EXPECT_EQ(a.getStatus(3), entitlements::Unknown);
}

TEST(SubscriberTransactionElement, MatchesContentWithoutBookkeepingKeys) {
    auto e = SubscriberRequestTransactionElement::requestWithAction("getPhoneNumber", 3);
    e->info()["client-nonce"] = "abc";
    e->setPayload("p");
    EXPECT_EQ(e->identifier(), 3);
    EXPECT_TRUE(e->matchContent({{"client-nonce", "abc"}}));
    EXPECT_FALSE(e->matchContent({{"client-nonce", "abd"}}));
    EXPECT_FALSE(e->matchContent({{"client-nonce", "abc"}, {"x", 1}}));
    EXPECT_FALSE(e->matchContent(nlohmann::ordered_json::object()));
    auto r = SubscriberResponseTransactionElement::responseWithInfo({{"response-id", 9}, {"request-id", 1}});
    EXPECT_EQ(r->identifier(), 9);
    EXPECT_EQ(r->description().rfind("Type: Response", 0), 0u);
}

TEST(SubscriberTransactionElement, PayloadThatIsNotUtf8IsNotStoredAndTheBodyStillEncodes) {
    auto e = SubscriberRequestTransactionElement::requestWithAction("postChallenge", 4);
    EXPECT_TRUE(e->setPayload("AQIDBA=="));
    EXPECT_FALSE(e->setPayload(std::string("\xff\xfe\x01", 3)));
    EXPECT_FALSE(e->info().contains("payload"));
    EXPECT_NO_THROW((void)nlohmann::ordered_json::array({e->info()}).dump());
    EXPECT_NO_THROW((void)e->description());
    // A response element answers from "response-id"; switching the kind changes later calls only.
    e->setType(SubscriberTransactionElement::kResponse);
    EXPECT_FALSE(e->identifier());
    e->setIdentifier(8);
    EXPECT_EQ(e->identifier(), 8);
    EXPECT_EQ(e->info()["request-id"], 4);
}

}  // namespace
