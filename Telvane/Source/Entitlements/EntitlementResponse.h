#pragma once
// The parsed answer of one entitlement transaction: one section per protocol action, each with
// the response's status code and the action's payload.
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Telvane/Source/Entitlements/EntitlementTypes.h"

namespace entitlements {

struct SetEntitlementResults {
    bool hasStatus = false;
    int status = 0;
    std::map<int, EntitlementStatus> statuses;
    std::map<int, int> codes;
};

struct DrumvelIMSCredential {
    std::optional<std::string> csr, sipRegUri, apn, sipUserName, sipPassword, imsi, publicId, pcscfAddress;
    bool operator==(const DrumvelIMSCredential&) const = default;
};
struct ServiceManagementUrl {
    std::string url;
    std::optional<std::string> postData;
};
struct ProvisioningData {
    std::optional<std::vector<DrumvelIMSCredential>> credentials;
    std::optional<ServiceManagementUrl> serviceManagementUrl;
};
struct GetProvisioningResults {
    bool hasStatus = false;
    int status = 0;
    std::map<int, ProvisioningData> data;
    std::map<int, int> codes;
};
struct ProvisioningResponseData {
    std::optional<std::string> certificate, gatewayLocalId, imsPrivateIdentity, imsPublicIdentity;
};
struct SetProvisioningResults {
    bool hasStatus = false;
    int status = 0;
    std::map<int, ProvisioningResponseData> data;
    std::map<int, int> codes;
};
struct GetPSASResult {
    bool hasStatus = false;
    int status = 0;
    std::optional<std::string> addressUpdateUrl, addressUpdatePostData;
    std::optional<int> addressStatus, tcStatus, provisioningStatus;
    std::optional<std::string> addressRefId, addressRefIdExpiry;
};
// One entitlement type asked to push notifications, with its tokens in Base64.
struct PushNotificationEntry {
    int type = -1;
    std::optional<std::string> oldToken;
    std::optional<std::string> token;
};
struct PushNotificationResult {
    std::optional<int> status;
    std::optional<std::map<int, EntitlementStatus>> results;
    // The request answered, when the answer is made up without asking the carrier.
    std::vector<PushNotificationEntry> requests;
};
using EnablePushNotificationResult = PushNotificationResult;
using DisablePushNotificationResult = PushNotificationResult;

struct MSChapCredentials {
    std::optional<std::string> userName, password;
    bool operator==(const MSChapCredentials&) const = default;
};
struct CertificateInfo {
    std::optional<std::string> dn, organization, department, city, state, country, email;
    bool operator==(const CertificateInfo&) const = default;
};
struct AuthenticationResponseData {
    std::optional<std::string> subscriberIdentity;
    std::optional<std::vector<std::string>> serviceTokens;
    std::optional<std::vector<std::string>> subscriberIds;
    std::optional<std::string> connectivityAuthType;
    std::optional<std::vector<MSChapCredentials>> msChapCredentials;
    std::optional<std::string> gatewayAddress;
    std::optional<CertificateInfo> certificateInfo;
    // The subscription's identity takes no part: the same answer for another request is no change.
    bool operator==(const AuthenticationResponseData& o) const {
        return serviceTokens == o.serviceTokens && connectivityAuthType == o.connectivityAuthType &&
               msChapCredentials == o.msChapCredentials && gatewayAddress == o.gatewayAddress &&
               certificateInfo == o.certificateInfo && subscriberIds == o.subscriberIds;
    }
};
// For logs: which fields are present and how many entries; never token or password values.
std::string describe(const std::optional<AuthenticationResponseData>& data);

struct PhoneNumberResult {
    std::string phoneNumber, signature, signatureVersion, imsi;
};

// Subscription and usage. Times are seconds since 2001-01-01 00:00:00 UTC; a count the server
// did not send is -2.
struct SubscriptionInfo {
    std::string voicePlanType, dataPlanType, dataPlanManagementType = "unknown-plan-mgt", messagePlanType;
    // One byte per kind (voice, data, message from the low byte), each status one bit of it.
    uint32_t subscriptionStatus = 0;
    // 0x1 bucket, 0x2 time, 0x4/0x8 auto-renew yes/no, 0x10/0x20 stacking yes/no.
    uint32_t accountFlags = 0;
    double billingCycleStart = 0, billingCycleEnd = 0;
    bool valid = false;
};
struct VoiceUsage {
    int32_t capacity = -2, used = -2;
    double timestamp = 0;
};
struct DataUsage {
    int32_t capacity = -2, used = -2;
    bool useForAlert = false;
    double timestamp = 0;
};
struct MessageUsage {
    int32_t moSms = -2, mtSms = -2, totalSms = -2, smsCapacity = -2, moMms = -2, mtMms = -2, totalMms = -2,
            mmsCapacity = -2;
    double timestamp = 0;
};
struct UsageInfo {
    std::map<int, VoiceUsage> voice;
    std::map<int, MessageUsage> message;
    std::map<int, DataUsage> data;
    double updateTime = 0;         // the day the usage was read, at 00:00:00 UTC
    double earliestUsageTime = 0;  // smallest non-zero item timestamp, 0 when none
    bool valid = false;
};
struct AccountInfoResult {
    SubscriptionInfo subscription;
    UsageInfo usage;
    bool valid() const { return subscription.valid || usage.valid; }
};

struct AuthenticationSection {
    bool valid = false;
    std::optional<std::string> token, challenge, appToken;
    std::optional<AuthenticationResponseData> data;
};

template <class T>
struct ResponseSection {
    std::optional<int> status;
    std::optional<T> payload;
    bool present() const { return status.has_value() || payload.has_value(); }
};

struct EntitlementQueryResponse {
    ResponseSection<EntitlementResults> getEntitlement;
    ResponseSection<std::shared_ptr<SetEntitlementResults>> setEntitlement;
    ResponseSection<PhoneNumberResult> phoneNumber;
    ResponseSection<AccountInfoResult> accountInfo;
    ResponseSection<AuthenticationSection> authentication;
    ResponseSection<bool> updatePushToken;
    ResponseSection<std::shared_ptr<GetProvisioningResults>> getProvisioning;
    ResponseSection<std::shared_ptr<SetProvisioningResults>> setProvisioning;
    ResponseSection<std::shared_ptr<GetPSASResult>> phoneServicesAccountStatus;
    PushNotificationResult enablePushNotification;
    PushNotificationResult disablePushNotification;
    ResponseSection<std::map<int, std::string>> vvmAccountStatus;
};

}  // namespace entitlements
