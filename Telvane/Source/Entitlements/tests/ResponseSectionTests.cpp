// The sections the response parser writes for the provisioning, account-status, visual-voicemail,
// push-token and push-notification answers, with the log lines that mark each branch.
#include <gtest/gtest.h>

#include "Telvane/Source/Entitlements/HTTPEntitlementQueryModel.h"
#include "Telvane/Source/Entitlements/SubscriberTransactionElement.h"
#include "Telvane/Source/Entitlements/tests/EntitlementTestSupport.h"
#include "kestros/testing/DeviceTest.h"

namespace entitlements {
namespace {

class ResponseSectionTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        writer_ = testing::captureEntitlementLogs();
        int64_t id = 1;
        for (const char* action : {"getEntitlement", "setEntitlement", "getProvisioning", "setProvisioning",
                                   "getPhoneServicesAccountStatus", "getVVMAccountStatus", "enablePushNotification",
                                   "disablePushNotification", "updatePushToken"})
            model_.addRequest(action, SubscriberRequestTransactionElement::requestWithAction(action, id++));
    }
    // One response to the request of `id`, with `members` spliced into the object.
    bool parse(int id, const std::string& members) {
        writer_->clear();
        const std::string text = "[{\"response-id\":" + std::to_string(id) + "," + members + "}]";
        return model_.parseResponses_sync(std::vector<uint8_t>(text.begin(), text.end()), record_);
    }
    size_t count(const std::string& text) {
        drain();
        size_t n = 0;
        for (const auto& l : writer_->lines())
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }

    std::shared_ptr<testing::CapturingWriter> writer_;
    HTTPEntitlementQueryModel model_{"ent.", ".1"};
    EntitlementQueryResponse record_;
};

TEST_F(ResponseSectionTest, EntitlementListMissingKeepsTheStatusOnly) {
    EXPECT_FALSE(parse(1, R"("status":6000,"response":{})"));
    EXPECT_EQ(count("Invalid Response"), 1u) << writer_->all();
    EXPECT_EQ(count("no or incorrect"), 0u);
    EXPECT_EQ(count("Invalid GetEntitlement Response"), 1u);
    EXPECT_EQ(record_.getEntitlement.status, 6000);
    EXPECT_FALSE(record_.getEntitlement.payload);

    EXPECT_FALSE(parse(2, R"("status":6000)"));
    EXPECT_EQ(count("Invalid SetEntitlement Response"), 1u);
    EXPECT_FALSE(record_.setEntitlement.payload);

    EXPECT_TRUE(parse(1, R"("status":6000,"response":[{"entitlement-name":"VoWiFi","entitlement-status":6100},
                                                      {"entitlement-name":"VVM","entitlement-status":6101}])"));
    EXPECT_EQ(count("There are 2 entitlement responses"), 1u) << writer_->all();
}

TEST_F(ResponseSectionTest, GetProvisioningGivesCredentialsOnlyToAllowedTypesAndUrlsToAll) {
    ASSERT_TRUE(parse(3, R"("status":6000,"provisioning-elements":[
        {"name":"NimbrelVoWiFi","status":6100,"data":[{"sip-username":"alder","apn":7},"x"],
         "service-mgmt-url":"https://portal.example/a"},
        {"name":"VoWiFi","status":6101,"data":[{"sip-username":"birch"}],
         "service-mgmt-url":"https://portal.example/b","service-mgmt-url-postdata":"k=v"},
        "not-an-element",
        {"status":6100}])"));
    const auto& results = **record_.getProvisioning.payload;
    const auto& drumvel = results.data.at(kEntitlementTypeDrumvel);
    ASSERT_TRUE(drumvel.credentials);
    ASSERT_EQ(drumvel.credentials->size(), 1u);
    EXPECT_EQ((*drumvel.credentials)[0].sipUserName, "alder");
    EXPECT_EQ((*drumvel.credentials)[0].apn, "");  // a number taken as text
    EXPECT_FALSE((*drumvel.credentials)[0].imsi);
    EXPECT_EQ(count("IMS Credential is not a dictionary"), 1u);
    const auto& wifi = results.data.at(kEntitlementTypeVoWiFi);
    EXPECT_FALSE(wifi.credentials);
    ASSERT_TRUE(wifi.serviceManagementUrl);
    EXPECT_EQ(wifi.serviceManagementUrl->url, "https://portal.example/b");
    EXPECT_EQ(wifi.serviceManagementUrl->postData, "k=v");
    EXPECT_EQ(results.codes.at(kEntitlementTypeVoWiFi), 6101);
    EXPECT_EQ(count("Invalid provisioning-element format - skipped"), 1u);
    EXPECT_EQ(count("Invalid Entitlement Name - skipped"), 1u);
    EXPECT_EQ(count("Adding GetProvisioning response for "), 2u) << writer_->all();
    // The allowed type also lands in the entitlement results.
    EXPECT_EQ(record_.getEntitlement.payload->getStatus(kEntitlementTypeDrumvel), Allowed);
}

TEST_F(ResponseSectionTest, ProvisioningStatusesOtherThanSuccessSkipTheElements) {
    const struct {
        int id;
        const char* section;
    } cases[] = {{3, "get"}, {4, "set"}};
    for (const auto& c : cases) {
        EXPECT_TRUE(parse(c.id, R"("status":6008,"provisioning-elements":[],"provisioning-response":[])")) << c.section;
        EXPECT_EQ(count("max number of devices reached"), 1u) << c.section;
        EXPECT_EQ(count("Skipping Entitlement Response parsing due to status"), 1u) << c.section;
    }
    EXPECT_EQ((*record_.getProvisioning.payload)->status, 6008);
    EXPECT_TRUE((*record_.setProvisioning.payload)->data.empty());
}

TEST_F(ResponseSectionTest, SetProvisioningTakesTheAlternativeKeysAndLogsMissingFields) {
    ASSERT_TRUE(parse(4, R"("status":6000,"provisioning-response":[
        {"provisioning-name":"NimbrelVoWiFi","status":6102,"provisioning-status":6100,
         "certificate":"Q0VSVA==","ims-public-identity":"sip:alder@ims.example"}])"));
    EXPECT_EQ(count("There are 1 provisioning-response(s)"), 1u) << writer_->all();
    EXPECT_EQ(count("Alternative Provisioning Status used"), 1u);
    EXPECT_EQ(count("Alternative Provisioning Name used"), 1u);
    const auto& results = **record_.setProvisioning.payload;
    EXPECT_EQ(results.codes.at(kEntitlementTypeDrumvel), 6100);
    const auto& data = results.data.at(kEntitlementTypeDrumvel);
    EXPECT_EQ(data.certificate, "Q0VSVA==");
    EXPECT_FALSE(data.gatewayLocalId);
    EXPECT_EQ(count("No provisioning certificate"), 0u);
    EXPECT_EQ(count("No provisioning gateway-local-id"), 1u);
    EXPECT_EQ(count("No ims-private-identity"), 1u);
    EXPECT_EQ(count("No ims-public-identity"), 0u);
}

TEST_F(ResponseSectionTest, AccountStatusOutOfRangeIsUnknownAndProvisioningDefaultsToNotRequired) {
    ASSERT_TRUE(parse(5, R"("status":6000,"address-status":7,"tc-status":1,"address-ref-id":"ref-1")"));
    const auto& r = **record_.phoneServicesAccountStatus.payload;
    EXPECT_EQ(r.addressStatus, -1);
    EXPECT_EQ(r.tcStatus, 1);
    EXPECT_EQ(r.provisioningStatus, 2);
    EXPECT_EQ(r.addressRefIdExpiry, "");
    EXPECT_EQ(count("Invalid emergency address status with 7"), 1u);
    EXPECT_EQ(count("provisioning-status not present"), 1u);

    EXPECT_FALSE(parse(5, R"("status":6000,"address-status":1)"));
    EXPECT_EQ(count("Invalid Response: no TC status"), 1u);
    EXPECT_FALSE(record_.phoneServicesAccountStatus.payload);
}

TEST_F(ResponseSectionTest, VisualVoicemailNeedsOneKnownCommand) {
    EXPECT_FALSE(parse(6, R"("status":6000,"command-payloads":[{"command":"VVM-OTHER","payload":"p"}])"));
    EXPECT_EQ(record_.vvmAccountStatus.status, 6000);
    EXPECT_FALSE(record_.vvmAccountStatus.payload);
    EXPECT_TRUE(parse(6, R"("status":6000,"command-payloads":[{"command":"VVM-STATE","payload":"first"},
                                                              {"command":"VVM-STATE","payload":"second"}])"));
    EXPECT_EQ(record_.vvmAccountStatus.payload->at(0), "first");
}

TEST_F(ResponseSectionTest, PushNotificationAnswersMapNamesToStatuses) {
    EXPECT_TRUE(parse(7, R"("status":6000,"notifications-response":[])"));
    ASSERT_TRUE(record_.enablePushNotification.results);
    EXPECT_TRUE(record_.enablePushNotification.results->empty());
    EXPECT_EQ(count("Got a valid enable push notification response"), 1u);

    EXPECT_TRUE(parse(8, R"("status":6000,"notifications-response":[
        {"notification-name":"VoWiFi","notification-status":6104},
        {"notification-name":"VVM","notification-status":6100}, 3,
        {"notification-name":"tethering","notification-status":6100}])"));
    const auto& map = *record_.disablePushNotification.results;
    EXPECT_EQ(map.at(kEntitlementTypeVoWiFi), Unknown);
    EXPECT_EQ(map.at(kEntitlementTypeVVM), Allowed);
    EXPECT_FALSE(map.count(kEntitlementTypeTethering));

    EXPECT_FALSE(parse(7, R"("status":6001)"));
    EXPECT_EQ(record_.enablePushNotification.status, 6001);
    EXPECT_FALSE(record_.enablePushNotification.results);
    EXPECT_EQ(count("Invalid EnablePushNotification Response"), 1u);
}

TEST_F(ResponseSectionTest, PushTokenAnswerRecordsWhetherItSucceeded) {
    EXPECT_TRUE(parse(9, R"("status":6005)"));
    EXPECT_EQ(record_.updatePushToken.payload, false);
    EXPECT_TRUE(parse(9, R"("status":6000)"));
    EXPECT_EQ(record_.updatePushToken.payload, true);
    EXPECT_FALSE(parse(9, R"("status":"ok")"));
    EXPECT_FALSE(record_.updatePushToken.present());
    EXPECT_EQ(count("Invalid UpdatePushToken Response"), 1u);
}

}  // namespace
}  // namespace entitlements
