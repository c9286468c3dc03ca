// The sections the response parser writes for the provisioning, account-status, visual-voicemail,
// push-token and push-notification answers, with the log lines that mark each branch.
#include <gtest/gtest.h>

#include "Telvane/Source/Entitlements/EntitlementEvents.h"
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
                                   "disablePushNotification", "updatePushToken", "getSubscriptionAndUsageStatus", "getAuthentication"})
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

constexpr int kUsage = 10;
constexpr int kAuthentication = 11;
// 2026-12-01 00:00:00 UTC in seconds since 2001.
constexpr double kDecemberFirst = 1796083200.0 - 978307200.0;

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

TEST_F(ResponseSectionTest, UsageItemsAreReadUntilTheFirstBadOneAndTheFirstOfACategoryWins) {
    clock().setWall(int64_t(1798000000) * 1000000000);  // 2026-12-23, some time after midnight
    ASSERT_TRUE(parse(kUsage, R"("status":6000,"account-info-response":{"usage-info":{
        "voice":[{"category-id":1,"timestamp":"2026-12-02T00:00:00GMT","voice-used":30},
                 {"category-id":1,"timestamp":"2026-12-03T00:00:00GMT","voice-used":99},
                 {"category-id":2,"voice-capacity":10},
                 {"category-id":3,"timestamp":"2026-12-01T00:00:00GMT","voice-used":1}],
        "data":[{"category-id":4,"timestamp":"2026-12-01T00:00:00GMT","data-capacity":500,"use-for-alert":1},
                {"category-id":5,"timestamp":"2026-12-05T00:00:00GMT","data-used":5,"use-for-alert":"often"},
                {"category-id":0,"timestamp":"2026-12-05T00:00:00GMT","data-used":5}],
        "message":[{"category-id":6,"timestamp":"2026-12-04T00:00:00GMT","mo-sms":3,"mms-capacity":9}]}})"))
        << writer_->all();
    const auto& info = *record_.accountInfo.payload;
    EXPECT_TRUE(info.usage.valid);
    // The usage alone marks the subscription part valid too, with nothing in it.
    EXPECT_TRUE(info.subscription.valid);
    EXPECT_EQ(info.subscription.subscriptionStatus, 0u);
    EXPECT_EQ(info.subscription.voicePlanType, "");

    ASSERT_EQ(info.usage.voice.size(), 1u);  // the third item has no timestamp
    EXPECT_EQ(info.usage.voice.at(1).used, 30);
    EXPECT_EQ(info.usage.voice.at(1).capacity, -2);
    EXPECT_EQ(count("Invalid voice usage information, missing timestamp, skipping parsing"), 1u);
    EXPECT_EQ(count("Unable to parse date since it is not a string"), 1u);

    ASSERT_EQ(info.usage.data.size(), 2u);  // the third has category 0
    EXPECT_TRUE(info.usage.data.at(4).useForAlert);
    EXPECT_FALSE(info.usage.data.at(5).useForAlert);
    EXPECT_EQ(count("unable to parse use-for-alert info"), 1u);
    EXPECT_EQ(count("data usage category not present or invalid"), 1u);

    // Voice and data ended early; the message usage was read whole, so the answer stands.
    ASSERT_EQ(info.usage.message.size(), 1u);
    EXPECT_EQ(info.usage.message.at(6).moSms, 3);
    EXPECT_EQ(info.usage.message.at(6).mmsCapacity, 9);
    EXPECT_EQ(info.usage.message.at(6).totalSms, -2);

    EXPECT_EQ(info.usage.earliestUsageTime, kDecemberFirst);
    EXPECT_EQ(info.usage.updateTime, kDecemberFirst + 22 * 86400.0);
    EXPECT_EQ(count("Subscription information is not present"), 1u);
}

TEST_F(ResponseSectionTest, UsageArraysMissingOrEmpty) {
    EXPECT_TRUE(parse(kUsage, R"("status":6000,"account-info-response":{"usage-info":{"voice":[],"data":{}}})"));
    EXPECT_EQ(count("Received invalid data usage information/array, skipping parsing"), 1u);
    EXPECT_EQ(count("Received invalid message usage information/array, skipping parsing"), 1u);
    EXPECT_TRUE(record_.accountInfo.payload->usage.valid);
    EXPECT_EQ(record_.accountInfo.payload->usage.earliestUsageTime, 0);

    EXPECT_FALSE(parse(kUsage, R"("status":6000,"account-info-response":{"usage-info":{"data":[5]}})"));
    EXPECT_EQ(count("One of the data usage array's is invalid, skipping parsing"), 1u);
    EXPECT_EQ(count("UsageStatus information is not present"), 1u);
    EXPECT_EQ(count("Invalid GetUsageStatus Response"), 1u);
    EXPECT_EQ(record_.accountInfo.status, 6000);
    EXPECT_FALSE(record_.accountInfo.payload);

    // An item without any count fails its reader.
    EXPECT_FALSE(parse(kUsage, R"("status":6000,"account-info-response":{"usage-info":{
        "message":[{"category-id":7,"timestamp":"2026-12-04T00:00:00GMT"}]}})"));
    EXPECT_EQ(count("Received message usage information"), 1u);
    EXPECT_FALSE(record_.accountInfo.payload);

    EXPECT_FALSE(parse(kUsage, R"("status":6000)"));
    EXPECT_EQ(count("Subscription / Usage response is missing kAccountInfoResponse, skipping parsing"), 1u);
    EXPECT_TRUE(parse(kUsage, R"("status":6004)"));
    EXPECT_EQ(record_.accountInfo.status, 6004);
    EXPECT_FALSE(record_.accountInfo.payload);
}

TEST_F(ResponseSectionTest, SubscriptionStatusesPlansAndAccountFlags) {
    ASSERT_TRUE(parse(kUsage, R"("status":6000,"account-info-response":{"subscription-info":{
        "voice":{"subscription-status":"Subscribed","plan-type":"unlimited"},
        "data":{"subscription-status":"throttled","plan-type":"capped"},
        "message":{"subscription-status":"subscribed","plan-type":"bundle"},
        "account-info":{"stacking":true,"auto-renew":"maybe","plan-type":"bucket",
                        "billing-cycle-start-date":"2026-12-01T00:00:00GMT"}}})"))
        << writer_->all();
    const auto& sub = record_.accountInfo.payload->subscription;
    EXPECT_TRUE(sub.valid);
    EXPECT_FALSE(record_.accountInfo.payload->usage.valid);
    // Voice differs from a keyword in case only: nothing of it is kept.
    EXPECT_EQ(count("Unable to parse voice subscription status"), 1u);
    EXPECT_EQ(sub.voicePlanType, "");
    EXPECT_EQ(sub.subscriptionStatus, (0x8u << 8) | (0x1u << 16));
    EXPECT_EQ(sub.dataPlanType, "capped");
    EXPECT_EQ(sub.dataPlanManagementType, "unknown-plan-mgt");
    EXPECT_EQ(sub.messagePlanType, "bundle");
    EXPECT_EQ(sub.accountFlags, 0x10u | 0x1u);
    EXPECT_EQ(count("auto-renew has invalid string"), 1u);
    // One billing date alone is no billing cycle.
    EXPECT_EQ(sub.billingCycleStart, 0);
    EXPECT_EQ(count("Received billing start time"), 0u);

    ASSERT_TRUE(parse(kUsage, R"("status":6000,"account-info-response":{"subscription-info":{
        "data":{"subscription-status":"subscribed","plan-type":"capped","plan-mgt-type":"shared"},
        "account-info":{"stacking":"sometimes","auto-renew":0,"plan-type":7,
                        "billing-cycle-start-date":"2026-12-01T00:00:00GMT",
                        "billing-cycle-end-date":"2026-12-31T00:00:00GMT"}}})"));
    const auto& next = record_.accountInfo.payload->subscription;
    EXPECT_EQ(next.dataPlanManagementType, "shared");
    EXPECT_EQ(next.accountFlags, 0x8u);
    EXPECT_EQ(count("stacking has invalid string"), 1u);
    EXPECT_EQ(count("subscription does not have valid plan type"), 1u);
    EXPECT_EQ(next.billingCycleStart, kDecemberFirst);
    EXPECT_EQ(next.billingCycleEnd, kDecemberFirst + 30 * 86400.0);
    EXPECT_EQ(count("Received invalid voice subscription information, skipping parsing"), 1u);

    const struct {
        const char* voice;
        const char* message;
    } refused[] = {
        {R"({"plan-type":"p"})", "Subscription status is invalid"},
        {R"({"subscription-status":"","plan-type":"p"})", "Received an empty value for subscription status"},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(parse(kUsage, std::string(R"("status":6000,"account-info-response":{"subscription-info":{"voice":)") +
                                       c.voice + "}}"));
        EXPECT_EQ(count(c.message), 1u) << c.voice;
    }
}

TEST_F(ResponseSectionTest, ReferenceDateCountsAsNoDate) {
    EXPECT_FALSE(parse(kUsage, R"("status":6000,"account-info-response":{"usage-info":{
        "voice":[{"category-id":1,"timestamp":"2001-01-01T00:00:00GMT","voice-used":1}]}})"));
    EXPECT_EQ(count("Invalid voice usage information, missing timestamp, skipping parsing"), 1u);
    EXPECT_EQ(count("Failed to parse date for key"), 0u);
    EXPECT_FALSE(parse(kUsage, R"("status":6000,"account-info-response":{"usage-info":{
        "voice":[{"category-id":1,"timestamp":"soon","voice-used":1}]}})"));
    EXPECT_EQ(count("Failed to parse date for key timestamp"), 1u);
}

TEST_F(ResponseSectionTest, AuthenticationElementsDecodeWhatTheyCanAndNeverLogValues) {
    ASSERT_TRUE(parse(kAuthentication, R"("status":6000,"token":"dG9rZW4tYWxkZXI=",
        "service-tokens":["c3ZjLWFsZGVy",5],"subscriber-ids":[],
        "connectivity-auth-type":"eap-mschapv2",
        "mschap-credentials":[{"mschap-username":"alder-user"},{"other":1},"x",
                              {"mschap-username":"birch-user","mschap-password":"cGFzcy1iaXJjaA=="}],
        "gateway-address":17,
        "certificate-info":{"dn":"CN=alder","country":"NZ","city":3})"));
    const auto& data = *record_.authentication.payload->data;
    EXPECT_EQ(data.serviceTokens, std::vector<std::string>{"c3ZjLWFsZGVy"});
    EXPECT_FALSE(data.subscriberIds);  // an empty list gives none
    EXPECT_EQ(data.connectivityAuthType, "EAP-MSCHAPv2");
    ASSERT_TRUE(data.msChapCredentials);
    ASSERT_EQ(data.msChapCredentials->size(), 2u);
    EXPECT_EQ((*data.msChapCredentials)[0].userName, "alder-user");
    EXPECT_FALSE((*data.msChapCredentials)[0].password);
    EXPECT_EQ((*data.msChapCredentials)[1].password, "cGFzcy1iaXJjaA==");
    EXPECT_FALSE(data.gatewayAddress);
    ASSERT_TRUE(data.certificateInfo);
    EXPECT_EQ(data.certificateInfo->dn, "CN=alder");
    EXPECT_FALSE(data.certificateInfo->city);
    EXPECT_EQ(count("Number of elements in the service token: 2"), 1u);
    EXPECT_EQ(count("Number of elements in the subscriber ids: 0"), 1u);
    EXPECT_EQ(count("Number of elements in the mschap credentials: 4"), 1u);
    EXPECT_EQ(count("Invalid string element object of class type number in keyname: service-tokens"), 1u);
    EXPECT_EQ(count("Invalid string element object of class type number in keyname: gateway-address"), 1u);
    EXPECT_EQ(count("Invalid string element object of class type number in keyname: city"), 1u);
    EXPECT_EQ(count("Missing element email"), 1u);
    const std::string all = writer_->all();
    for (const char* secret : {"dG9rZW4tYWxkZXI=", "c3ZjLWFsZGVy", "cGFzcy1iaXJjaA==", "alder-user"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;

    ASSERT_TRUE(parse(kAuthentication, R"("status":6000,"connectivity-auth-type":"EAP-NOPE")"));
    EXPECT_FALSE(record_.authentication.payload->data->connectivityAuthType);
    EXPECT_FALSE(record_.authentication.payload->data->certificateInfo);
    EXPECT_EQ(count("Missing element service-tokens"), 1u);
}

TEST_F(ResponseSectionTest, ExpiredServiceTokenReachesTheRelayControlsAsAnEvent) {
    std::vector<std::string> expired;
    boost::signals2::scoped_connection probe =
        event::entitlements::service_token_expired_dv.connect([&](std::string token) { expired.push_back(token); });
    HTTPEntitlementQueryModel model{"dvent.", ".1"};
    model.addGetAuthentication(kEntitlementAuthNone, "sub", "", "", "", "c3ZjLXRva2Vu");
    const std::string body = R"([{"response-id":1,"status":6006,"token":"bmV3"}])";
    EntitlementQueryResponse record;
    ASSERT_TRUE(model.parseResponses_sync(std::vector<uint8_t>(body.begin(), body.end()), record));
    drain();
    EXPECT_EQ(expired, std::vector<std::string>{"c3ZjLXRva2Vu"});
    EXPECT_EQ(record.authentication.payload->token, "bmV3");
}

}  // namespace
}  // namespace entitlements
