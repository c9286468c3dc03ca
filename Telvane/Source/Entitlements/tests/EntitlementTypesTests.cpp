// The entitlement vocabulary: names by value, client keys, result strings and the protocol names
// of a mask; and the transaction element's content match.
#include <gtest/gtest.h>

#include <sstream>

#include "Telvane/Source/Entitlements/EntitlementResponse.h"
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

TEST(EntitlementTypes, ResultsUpdateTakesTheOthersResultsAndAllItsStatusNumbers) {
    entitlements::EntitlementResults mine, theirs;
    mine.setStatusAndReason(7, entitlements::Allowed, 6100);
    mine.setStatusAndReason(3, entitlements::Forbidden, 6101);
    theirs.setStatusAndReason(7, entitlements::Allowed, 6102);
    EXPECT_FALSE(mine.updateResultWith(theirs)) << "same results, other status numbers";
    EXPECT_EQ(mine.findStatus(7), 6102);
    EXPECT_EQ(mine.getStatus(3), entitlements::Forbidden) << "a type the other lacks keeps its result";
    EXPECT_FALSE(mine.findStatus(3)) << "but not its status number";
    EXPECT_FALSE(mine.findResult(5));
    EXPECT_EQ(mine.getStatus(5), entitlements::Unknown);
    theirs.setStatus(5, entitlements::Provisioning);
    EXPECT_TRUE(mine.updateResultWith(theirs));
    EXPECT_EQ(mine.findResult(5), entitlements::Provisioning);
}

TEST(EntitlementTypes, ResultsAndMasksPrintEveryTypeByName) {
    entitlements::EntitlementResults none;
    const std::string empty = entitlements::toString(none);
    EXPECT_EQ(empty.rfind(std::string("EntitlementResults(") + toString(kEntitlementTypePhoneNumber) + ":Unknown, ", 0), 0u)
        << empty;
    EXPECT_EQ(empty.back(), ')') << empty;
    size_t unknowns = 0;
    for (size_t at = empty.find(":Unknown, "); at != std::string::npos; at = empty.find(":Unknown, ", at + 1)) ++unknowns;
    EXPECT_EQ(unknowns, 14u);

    entitlements::EntitlementResults some;
    some.setStatus(7, entitlements::Allowed);
    some.setStatus(9, static_cast<entitlements::EntitlementStatus>(9));
    std::ostringstream out;
    out << some;
    EXPECT_NE(out.str().find(std::string(toString(kEntitlementTypeVoWiFi)) + ":Allowed, "), std::string::npos) << out.str();
    EXPECT_NE(out.str().find(std::string(toString(kEntitlementTypeVVM)) + ":???, "), std::string::npos) << out.str();

    EntitlementMask first;
    first.set(0);
    EXPECT_EQ(toString(first), std::string("[") + toString(kEntitlementTypePhoneNumber) + ", ]");
    EXPECT_EQ(toString(EntitlementMask{}), "[]");
}

TEST(EntitlementTypes, AuthenticationAnswersCompareWithoutTheirSubscriptionIdentity) {
    entitlements::AuthenticationResponseData a;
    a.subscriberIdentity = "sub-1";
    a.serviceTokens = std::vector<std::string>{"t1"};
    a.msChapCredentials = std::vector<entitlements::MSChapCredentials>{{"u1", "p1"}, {"u2", "p2"}};
    entitlements::AuthenticationResponseData b = a;
    b.subscriberIdentity = "sub-2";
    EXPECT_TRUE(a == b);
    std::swap((*b.msChapCredentials)[0], (*b.msChapCredentials)[1]);
    EXPECT_FALSE(a == b) << "the credentials count in order";
    b = a;
    b.certificateInfo = entitlements::CertificateInfo{};
    EXPECT_FALSE(a == b) << "absent and present differ";

    entitlements::DrumvelIMSCredential c1, c2;
    c1.sipPassword = "x";
    EXPECT_FALSE(c1 == c2);
    c2.sipPassword = "x";
    EXPECT_TRUE(c1 == c2);
}

TEST(EntitlementTypes, RegistrationStatusTextsAndTheirFallbacks) {
    struct Case {
        int value;
        const char* location;
        const char* tc;
        const char* provisioning;
    } cases[] = {
        {-1, "RegisteredLocationStatus::kUnknown", "RegisteredTcStatus::kUnknown", "RegisteredProvisioningStatus::kUnknown"},
        {0, "RegisteredLocationStatus::kNotAvailable", "RegisteredTcStatus::kNotAvailable",
         "RegisteredProvisioningStatus::kNotProvisioned"},
        {3, "RegisteredLocationStatus::kInProgress", "RegisteredTcStatus::kInProgress", "RegisteredProvisioningStatus::kInProgress"},
        {4, "address status unknown", "TC status unknown", "provisioning status unknown"},
        {-2, "address status unknown", "TC status unknown", "provisioning status unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(toString(static_cast<RegisteredLocationStatus>(c.value)), c.location) << c.value;
        EXPECT_STREQ(toString(static_cast<RegisteredTcStatus>(c.value)), c.tc) << c.value;
        EXPECT_STREQ(toString(static_cast<RegisteredProvisioningStatus>(c.value)), c.provisioning) << c.value;
    }
    EXPECT_EQ(toString(std::optional<RegisteredTcStatus>()), "< Not Present >");
    EXPECT_EQ(toString(std::optional<RegisteredTcStatus>(RegisteredTcStatus::kAvailable)), "RegisteredTcStatus::kAvailable");
}

TEST(EntitlementTypes, RequestValidityAndTextsWithoutTokens) {
    entitlements::RegisteredLocationUserInfo who{"", "sip-user"};
    EXPECT_TRUE(who.isValid(false));
    EXPECT_FALSE(who.isValid(true)) << "a display name is required";
    EXPECT_FALSE((entitlements::RegisteredLocationUserInfo{"Name", ""}.isValid(false)));
    EXPECT_EQ(entitlements::toString(who), "[Display Name: , SIP User Name: sip-user]");

    using Enable = entitlements::EnablePushNotificationEntry;
    using Disable = entitlements::DisablePushNotificationEntry;
    EXPECT_FALSE(entitlements::isValid(std::vector<Enable>{}));
    EXPECT_FALSE(entitlements::isValid(std::vector<Disable>{}));
    EXPECT_TRUE(entitlements::isValid(std::vector<Enable>{{kEntitlementTypeVVM, std::nullopt, "tok-new-91"}}));
    EXPECT_FALSE(entitlements::isValid(std::vector<Enable>{{kEntitlementTypeVVM, "tok-old", std::nullopt}}));
    EXPECT_FALSE(entitlements::isValid(std::vector<Enable>{{kEntitlementTypeNone, std::nullopt, "tok"}}));
    EXPECT_TRUE(entitlements::isValid(std::vector<Disable>{{kEntitlementTypeVVM, "tok"}}));
    EXPECT_FALSE(entitlements::isValid(std::vector<Disable>{{kEntitlementTypeVVM, std::nullopt}}));
    const std::string text = entitlements::toString(std::vector<Enable>{{kEntitlementTypeVVM, "tok-old-17", "tok-new-91"}});
    EXPECT_EQ(text, std::string("{[[Entitlement type: ") + toString(kEntitlementTypeVVM) + "]}");
    EXPECT_EQ(text.find("tok-"), std::string::npos);
}

TEST(EntitlementTypes, VoicemailNotificationKinds) {
    const std::pair<const char*, VVMNotificationType> names[] = {
        {"VVM-STATE", kVVMNotificationState},           {"VVM-MBOXUPDATE", kVVMNotificationMailboxUpdate},
        {"VVM-GREETINGCHANGED", kVVMNotificationGreetingChanged}, {"VVM-SERVERCHANGED", kVVMNotificationServerChanged},
        {"vvm-state", kVVMNotificationOther},          {"", kVVMNotificationOther},
    };
    for (auto [text, type] : names) EXPECT_EQ(parseVVMNotificationType(text), type) << text;
    EXPECT_EQ(vvmNotificationName(kVVMNotificationMailboxUpdate), "VVM-MBOXUPDATE");
    EXPECT_EQ(vvmNotificationShortName(kVVMNotificationMailboxUpdate), "MBOXUPDATE");
    EXPECT_EQ(vvmNotificationName(kVVMNotificationOther), "");
    EXPECT_EQ(vvmNotificationShortName(kVVMNotificationOther), "");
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
