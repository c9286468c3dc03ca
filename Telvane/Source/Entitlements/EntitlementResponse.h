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
// One item of an enable- or disable-push request (the disable form leaves oldToken unset).
struct PushNotificationEntry {
    int type = -1;
    std::optional<std::string> oldToken;
    std::optional<std::string> token;
};
struct PushNotificationResult {
    std::optional<int> status;
    std::optional<std::map<int, EntitlementStatus>> results;
    // The request's items, when the answer was made up without asking the server.
    std::vector<PushNotificationEntry> requested;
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
    bool operator==(const AuthenticationResponseData&) const = default;
};
// For logs: which fields are present and how many entries; never token or password values.
std::string describe(const std::optional<AuthenticationResponseData>& data);

struct PhoneNumberResult {
    std::string phoneNumber, signature, signatureVersion, imsi;
};

// Subscription and usage: kept as the server sent it, with validity.
struct AccountInfoResult {
    bool valid = false;
    nlohmann::ordered_json info;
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
