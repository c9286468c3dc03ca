// The request model and its JSON body, and the response parser: identifiers, merges, filters,
// body order, what reaches the log, and how answers map to sections.
#include <gtest/gtest.h>

#include "Telvane/Source/Entitlements/HTTPEntitlementQueryModel.h"
#include "Telvane/Source/Entitlements/tests/EntitlementTestSupport.h"
#include "kestros/testing/DeviceTest.h"

namespace entitlements {
namespace {

class QueryModelTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        writer_ = testing::captureEntitlementLogs();
    }
    std::shared_ptr<testing::CapturingWriter> writer_;
    HTTPEntitlementQueryModel model_{"ent.", ".1"};

    Json body(const HTTPEntitlementQueryModel& m) {
        auto bytes = m.generateRequest();
        return Json::parse(bytes.begin(), bytes.end());
    }
    static std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }
    bool logged(const std::string& text) {
        drain();
        return writer_->contains(text);
    }
    std::string allLogs() {
        drain();
        return writer_->all();
    }
};

TEST_F(QueryModelTest, IdentifiersCountUpAcrossMerges) {
    EXPECT_TRUE(model_.addNames(Json::array({"VoWiFi"}), "getEntitlement", "entitlement-names"));
    EXPECT_TRUE(model_.addContentRequest(phoneNumberParameters("abcd"), "getPhoneNumber"));
    EXPECT_TRUE(model_.addSubscriptionAndUsage(true, true));
    HTTPEntitlementQueryModel other("ent.", ".1");
    other.addContentRequest(pushTokenParameters("tok"), "updatePushToken");
    model_.mergeFrom(other);
    EXPECT_EQ(model_.getRequest("updatePushToken")->identifier(), 4);
    model_.addAuthOnly(EntitlementMask(1 << 5));
    EXPECT_EQ(model_.getRequest("authenticate")->identifier(), 5);
}

TEST_F(QueryModelTest, NameListsMergeInOrderWithoutDuplicates) {
    model_.addNames(Json::array({"VoWiFi"}), "getEntitlement", "entitlement-names");
    model_.addNames(Json::array({"VoLTE", "VoWiFi"}), "getEntitlement", "entitlement-names");
    EXPECT_EQ(*model_.getGetEntitlementNames(), Json::array({"VoWiFi", "VoLTE"}));
    const auto id = model_.getRequest("getEntitlement")->identifier();
    model_.addNames(Json::array({"VoWiFi", "VoLTE"}), "getEntitlement", "entitlement-names");
    EXPECT_EQ(model_.getRequest("getEntitlement")->identifier(), id);
    EXPECT_FALSE(model_.addNames(Json::array(), "getEntitlement", "entitlement-names"));
}

TEST_F(QueryModelTest, ContentRequestsReplaceOnlyOnChange) {
    model_.addContentRequest(pushTokenParameters("A"), "updatePushToken");
    model_.addContentRequest(pushTokenParameters("B"), "updatePushToken");
    auto id = model_.getRequest("updatePushToken")->identifier();
    EXPECT_EQ(id, 2);
    model_.addContentRequest(pushTokenParameters("B"), "updatePushToken");
    EXPECT_EQ(model_.getRequest("updatePushToken")->identifier(), id);
    EXPECT_EQ(model_.actions().size(), 1u);
}

TEST_F(QueryModelTest, ProvisioningMergesAndFiltersByState) {
    Json x = {{"apn", "x"}}, y = {{"apn", "y"}};
    model_.addProvisioningElements(Json::array({{{"name", "VoWiFi"}, {"state", 1}, {"data", Json::array({x})}}}));
    model_.addProvisioningElements(Json::array({{{"name", "VoWiFi"}, {"state", 1}, {"data", Json::array({y})}}}));
    auto elements = model_.getRequest("setProvisioning")->info()["provisioning-elements"];
    EXPECT_EQ(elements[0]["data"], Json::array({x, y}));
    model_.addProvisioningElements(Json::array({{{"name", "VoWiFi"}, {"state", 0}}}));
    EXPECT_TRUE(logged("setProvisioning 'VoWiFi' state is missing or mismatch"));

    HTTPEntitlementQueryModel inFlight("ent.", ".1");
    inFlight.addProvisioningElements(Json::array({{{"name", "VoWiFi"}, {"state", 1}, {"data", Json::array({x})}}}));
    auto left = inFlight.removeQueriedProvisioningElements(
        Json::array({{{"name", "VoWiFi"}, {"state", 1}, {"data", Json::array({x, y})}}}));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["data"], Json::array({y}));
    HTTPEntitlementQueryModel wide("ent.", ".1");
    wide.addProvisioningElements(Json::array({{{"name", "VoWiFi"}, {"state", 1}}}));
    EXPECT_TRUE(wide.removeQueriedProvisioningElements(
                        Json::array({{{"name", "VoWiFi"}, {"state", 1}, {"data", Json::array({x})}}}))
                    .empty());
    SetProvisioningRequest onlyUnlisted{{9, {}}, {4, {}}};
    EXPECT_TRUE(provisioningElementsFromMap(onlyUnlisted).empty());
}

TEST_F(QueryModelTest, InFlightFilterTakesOutQueriedNames) {
    HTTPEntitlementQueryModel inFlight("ent.", ".1");
    inFlight.addNames(Json::array({"VoWiFi"}), "getEntitlement", "entitlement-names");
    EXPECT_EQ(inFlight.removeQueriedNames(Json::array({"VoWiFi", "VoLTE"}), "getEntitlement", "entitlement-names"),
              Json::array({"VoLTE"}));
    EXPECT_TRUE(logged("taking out VoWiFi from getEntitlement - already queried"));
}

// A notification already asked, token and all, is taken out; one with another token or another
// name stays, and one without a name is dropped.
TEST_F(QueryModelTest, InFlightFilterTakesOutQueriedNotifications) {
    HTTPEntitlementQueryModel inFlight("ent.", ".1");
    inFlight.addEnablePushNotification(Json::array({{{"notification-name", "VoWiFi"}, {"vesk-token", "A"}}}));
    const Json given = Json::array({{{"notification-name", "VoWiFi"}, {"vesk-token", "A"}},
                                    {{"notification-name", "VoWiFi"}, {"vesk-token", "B"}},
                                    {{"notification-name", "VoLTE"}, {"vesk-token", "A"}},
                                    {{"vesk-token", "A"}}});
    EXPECT_EQ(inFlight.removeQueriedNotifications(given, "enablePushNotification"),
              Json::array({given[1], given[2]}));
    EXPECT_TRUE(logged("taking out VoWiFi from enablePushNotification - already queried")) << allLogs();
}

TEST_F(QueryModelTest, BodyPutsTestIccidThenAuthenticationFirst) {
    model_.addNames(Json::array({"VoWiFi"}), "getEntitlement", "entitlement-names");
    model_.addContentRequest(phoneNumberParameters("00ff"), "getPhoneNumber");
    model_.addGetAuthentication(kEntitlementAuthEapAka, "c3Vic2NyaWJlcg==", "uid-1234567", "", "dG9rZW4=", "");
    auto b = body(model_);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0]["action-name"], "getAuthentication");
    EXPECT_EQ(b[0]["auth-type"], "EAP-AKA");
    model_.setTestIccidSource([] { return std::optional<std::string>("8901260000000000001"); });
    b = body(model_);
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[0], Json({{"test-iccid", "8901260000000000001"}}));
    EXPECT_EQ(b[1]["action-name"], "getAuthentication");
}

TEST_F(QueryModelTest, EmptyModelGivesNoBody) {
    EXPECT_TRUE(model_.generateRequest().empty());
    EXPECT_TRUE(logged("Invalid JSON Object"));
    EXPECT_TRUE(logged("Unable to generate JSON request"));
}

TEST_F(QueryModelTest, LogShowsNoSecretOrIdentifier) {
    model_.addGetAuthentication(kEntitlementAuthNone, "subscriber-9876543210", "unique-5555555", "", "",
                                "SERVICE-TOKEN-SECRET");
    model_.addContentRequest(pushTokenParameters("VESK-SECRET"), "updatePushToken");
    model_.addProvisioningElements(Json::array(
        {{{"name", "NimbrelVoWiFi"}, {"state", 1}, {"data", Json::array({{{"sip-password", "SIP-SECRET"}, {"imsi", "310260123456789"}}})}}}));
    model_.addEnablePushNotification(Json::array({{{"notification-name", "VoWiFi"}, {"old-vesk-token", "OLD-SECRET"}}}));
    model_.addChallengeResponse("CHALLENGE-SECRET");
    ASSERT_FALSE(model_.generateRequest().empty());
    const std::string all = allLogs();
    ASSERT_NE(all.find("Generated Request"), std::string::npos);
    for (const char* secret : {"SERVICE-TOKEN-SECRET", "VESK-SECRET", "SIP-SECRET", "OLD-SECRET", "CHALLENGE-SECRET",
                               "subscriber-9876543210", "unique-5555555", "310260123456789"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

TEST_F(QueryModelTest, AuthenticationNeedsSubscriberId) {
    EXPECT_TRUE(model_.addGetAuthentication(kEntitlementAuthNone, "", "", "", "", ""));
    EXPECT_FALSE(model_.hasRequests());
    EXPECT_FALSE(model_.addGetAuthentication(kEntitlementAuthNone, "", "", "", "", "service"));
    EXPECT_TRUE(logged("Unable to add Authentication Request, empty subscriber id"));
}

TEST_F(QueryModelTest, VvmCommandsSkipUnknownKinds) {
    EXPECT_TRUE(model_.addVVMCommands({0, 4}));
    EXPECT_EQ(model_.getRequest("getVVMAccountStatus")->info()["commands"], Json::array({"VVM-STATE"}));
    HTTPEntitlementQueryModel other("ent.", ".1");
    EXPECT_FALSE(other.addVVMCommands({4}));
    EXPECT_TRUE(logged("VVM command array contained no commands"));
}

class ResponseParseTest : public QueryModelTest {
protected:
    void SetUp() override {
        QueryModelTest::SetUp();
        model_.addNames(Json::array({"VoWiFi", "UnsupportedEntitlement"}), "getEntitlement", "entitlement-names");  // 1
        model_.addNames(Json::array({"VoWiFi"}), "setEntitlement", "entitlement-names");                             // 2
        model_.addGetAuthentication(kEntitlementAuthNone, "sub", "", "", "", "svc-token");                           // 3
    }
    EntitlementQueryResponse record_;
};

TEST_F(ResponseParseTest, RefusesWholeBodiesThatAreNotArrays) {
    EXPECT_FALSE(model_.parseResponses_sync(bytes("[]"), record_));
    EXPECT_TRUE(logged("Empty JSON response"));
    EXPECT_FALSE(model_.parseResponses_sync(bytes("{}"), record_));
    EXPECT_TRUE(logged("Invalid JSON response"));
    EXPECT_FALSE(model_.parseResponses_sync(bytes("[1,"), record_));
}

TEST_F(ResponseParseTest, OverallResultIsTheLastParsedResponse) {
    EXPECT_FALSE(model_.parseResponses_sync(
        bytes(R"([{"response-id":1,"status":6000,"response":[]},{"response-id":2,"status":"x"}])"), record_));
    EntitlementQueryResponse other;
    EXPECT_TRUE(model_.parseResponses_sync(
        bytes(R"([{"response-id":2,"status":"x"},{"response-id":1,"status":6000,"response":[]}])"), other));
    // Unknown ids and string ids do not count.
    EntitlementQueryResponse third;
    EXPECT_TRUE(model_.parseResponses_sync(
        bytes(R"([{"response-id":1,"status":6001},{"response-id":"2","status":6000},{"response-id":77,"status":1}])"), third));
    EXPECT_EQ(third.getEntitlement.status, 6001);
    EXPECT_TRUE(third.getEntitlement.payload->statuses().empty());
}

TEST_F(ResponseParseTest, EntitlementEntriesMapToTypesAndStatuses) {
    ASSERT_TRUE(model_.parseResponses_sync(bytes(R"([{"response-id":1,"status":6000,"response":[
        {"entitlement-name":"UnsupportedEntitlement","entitlement-status":6101},
        {"entitlement-name":"Nonsense","entitlement-status":6100},
        {"entitlement-name":"VoWiFi"},
        5,
        {"entitlement-name":"tethering","entitlement-status":6100}]}])"),
                                           record_));
    const auto& r = *record_.getEntitlement.payload;
    EXPECT_EQ(r.getStatus(12), Forbidden);
    EXPECT_EQ(r.getStatus(-1), Unknown);
    EXPECT_EQ(r.getStatus(7), Unknown);  // no status counts as 6102
    EXPECT_FALSE(r.has(3));              // the loop ended at the number
}

TEST_F(ResponseParseTest, SetEntitlementAlsoUpdatesGetEntitlementResults) {
    ASSERT_TRUE(model_.parseResponses_sync(
        bytes(R"([{"response-id":2,"status":6000,"response":[{"entitlement-name":"VoWiFi","entitlement-status":6100}]}])"),
        record_));
    ASSERT_TRUE(record_.setEntitlement.payload);
    EXPECT_EQ((*record_.setEntitlement.payload)->statuses.at(7), Allowed);
    EXPECT_EQ(record_.getEntitlement.payload->getStatus(7), Allowed);
}

TEST_F(ResponseParseTest, ExpiredServiceTokenIsReportedAndTokenStillRead) {
    std::string expired;
    model_.setServiceTokenExpiredHandler([&](const std::string& t) { expired = t; });
    ASSERT_TRUE(model_.parseResponses_sync(bytes(R"([{"response-id":3,"status":6006,"token":"dG9r"}])"), record_));
    EXPECT_EQ(expired, "svc-token");
    ASSERT_TRUE(record_.authentication.payload);
    EXPECT_TRUE(record_.authentication.payload->valid);
    EXPECT_EQ(record_.authentication.payload->token, "dG9r");
}

TEST_F(ResponseParseTest, ChallengeAndCertificateInfo) {
    ASSERT_TRUE(model_.parseResponses_sync(bytes(R"([{"response-id":3,"status":6302,"challenge":"AQIDBA=="}])"), record_));
    EXPECT_EQ(record_.authentication.payload->challenge, "AQIDBA==");
    EntitlementQueryResponse other;
    ASSERT_TRUE(model_.parseResponses_sync(
        bytes(R"([{"response-id":3,"status":6000,"certificate-info":"text","connectivity-auth-type":"eap-aka"}])"), other));
    // Any value gives a certificate info; one that is no dictionary leaves every field unset.
    ASSERT_TRUE(other.authentication.payload->data->certificateInfo);
    EXPECT_EQ(*other.authentication.payload->data->certificateInfo, CertificateInfo{});
    EXPECT_EQ(other.authentication.payload->data->connectivityAuthType, "EAP-AKA");
}

}  // namespace
}  // namespace entitlements
