// Reading the entitlement server's answers: provisioning, the account status, authentication, visual
// voicemail, subscription and usage.
#include "Telvane/Source/Entitlements/HTTPEntitlementQueryModel.h"

#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Entitlements/HTTPEntitlementQueryModelInternal.h"

namespace entitlements {

namespace {

using fku::level::kError;
using fku::level::kInfo;
using querymodel::asText;
using querymodel::eapMethod;
using querymodel::stringList;
using querymodel::stringMember;
using querymodel::toInt;
using querymodel::vvmKind;

}  // namespace

bool HTTPEntitlementQueryModel::parseGetProvisioning(const Json& r, EntitlementQueryResponse& record) const {
    auto results = readStatusPayload(r, record.getProvisioning);
    if (!results) return false;
    if (results->status != STATUS_SUCCESS) {
        if (results->status == STATUS_MAX_DEVICES_REACHED) log().log(kInfo, "max number of devices reached");
        return skipForStatus(record.getProvisioning, results, "Skipping Entitlement Response parsing due to status");
    }
    const Json* list = responseList(r, "provisioning-elements");
    if (!list) return false;
    log().log(kInfo, "There are {} provisioning-elements responses", list->size());
    for (const auto& element : *list) {
        if (!element.is_object()) {
            log().log(kError, "Invalid provisioning-element format - skipped");
            continue;
        }
        const int code = readEntitlementStatusCode(element, "status");
        auto name = readEntitlementName(element, "name");
        if (!name) {
            log().log(kError, "Invalid Entitlement Name - skipped");
            continue;
        }
        const int type = entitlementTypeFromName(*name);
        ProvisioningData data;
        if (updateEntitlementResult(record, *name, type, code)) {
            log().log(kInfo, "Extracting data of IMS Credential");
            auto d = element.find("data");
            if (d == element.end()) {
                log().log(kError, "No provisioning data - skipped");
            } else if (!d->is_array()) {
                log().log(kError, "Invalid provisioning data format - skipped");
            } else {
                data.credentials.emplace();
                for (const auto& item : *d) {
                    if (!item.is_object()) {
                        log().log(kError, "IMS Credential is not a dictionary");
                        continue;
                    }
                    data.credentials->push_back({asText(item, "CSR"), asText(item, "sip-reg-uri"), asText(item, "apn"),
                                                 asText(item, "sip-username"), asText(item, "sip-password"),
                                                 asText(item, "imsi"), asText(item, "public-id"),
                                                 asText(item, "pcscf-address")});
                }
            }
        }
        if (auto url = asText(element, "service-mgmt-url")) {
            data.serviceManagementUrl = ServiceManagementUrl{*url, asText(element, "service-mgmt-url-postdata")};
            if (!element.contains("service-mgmt-url-postdata")) log().log(kError, "No service-mgmt-url data");
        } else {
            log().log(kError, "No service-mgmt-url data");
        }
        log().log(kInfo, "Adding GetProvisioning response for {}", ::toString(static_cast<_EntitlementType>(type)));
        results->data.emplace(type, data);
        results->codes.emplace(type, code);
    }
    record.getProvisioning.payload = results;
    return true;
}

bool HTTPEntitlementQueryModel::parseSetProvisioning(const Json& r, EntitlementQueryResponse& record) const {
    auto results = readStatusPayload(r, record.setProvisioning);
    if (!results) return false;
    if (results->status != STATUS_SUCCESS) {
        if (results->status == STATUS_MAX_DEVICES_REACHED) log().log(kInfo, "max number of devices reached");
        return skipForStatus(record.setProvisioning, results, "Skipping Entitlement Response parsing due to status");
    }
    const Json* list = responseList(r, "provisioning-response");
    if (!list) return false;
    log().log(kInfo, "There are {} provisioning-response(s)", list->size());
    for (const auto& element : *list) {
        if (!element.is_object()) {
            log().log(kError, "Invalid provisioning-response format");
            continue;
        }
        int code = readEntitlementStatusCode(element, "status");
        if (code == 6102) {
            const int alternative = readEntitlementStatusCode(element, "provisioning-status");
            if (alternative != 6102) {
                log().log(kError, "Alternative Provisioning Status used");
                code = alternative;
            }
        }
        auto name = readEntitlementName(element, "name");
        if (!name) {
            name = readEntitlementName(element, "provisioning-name");
            if (name) log().log(kError, "Alternative Provisioning Name used");
        }
        if (!name) {
            log().log(kError, "Invalid Entitlement Name");
            continue;
        }
        const int type = entitlementTypeFromName(*name);
        ProvisioningResponseData data;
        const bool relay = getProductCapabilities().fPhoneServicesPrimary || getProductCapabilities().fPhoneServicesSecondary;
        if (relay || updateEntitlementResult(record, *name, type, code)) {
            log().log(kInfo, "Extracting data of certificate");
            auto field = [&](const char* key, const char* missing) {
                auto v = stringMember(element, key);
                if (!v) log().log(kInfo, "{}", missing);
                return v;
            };
            data.certificate = field("certificate", "No provisioning certificate");
            data.gatewayLocalId = field("gateway-local-id", "No provisioning gateway-local-id");
            data.imsPrivateIdentity = field("ims-private-identity", "No ims-private-identity");
            data.imsPublicIdentity = field("ims-public-identity", "No ims-public-identity");
        }
        results->data.emplace(type, data);
        results->codes.emplace(type, code);
    }
    record.setProvisioning.payload = results;
    return true;
}

bool HTTPEntitlementQueryModel::parsePhoneServicesAccountStatus(const Json& r, EntitlementQueryResponse& record) const {
    auto result = readStatusPayload(r, record.phoneServicesAccountStatus);
    if (!result) return false;
    if (result->status != STATUS_SUCCESS)
        return skipForStatus(record.phoneServicesAccountStatus, result,
                             "Skipping Get Emergency Address Response parsing due to status");
    auto number = [&](const char* key) -> std::optional<int> {
        auto it = r.find(key);
        if (it == r.end() || !it->is_number()) return std::nullopt;
        return toInt(*it);
    };
    auto address = number("address-status");
    auto tc = number("tc-status");
    if (!address) {
        log().log(kError, "Invalid Response: no address status");
        return false;
    }
    if (!tc) {
        log().log(kError, "Invalid Response: no TC status");
        return false;
    }
    auto provisioning = number("provisioning-status");
    if (!provisioning) {
        log().log(kError, "provisioning-status not present");
        provisioning = 2;
    }
    log().log(kInfo, "Received address Status of: {}, TC status: {}, Provisioning status: {}", *address, *tc, *provisioning);
    auto bounded = [&](int v, const char* message) {
        if (v >= 0 && v <= 3) return v;
        log().log(kError, "{}{}", message, v);
        return -1;
    };
    result->addressStatus = bounded(*address, "Invalid emergency address status with ");
    result->tcStatus = bounded(*tc, "Invalid TC status with ");
    result->provisioningStatus = bounded(*provisioning, "Invalid Provisioining status with ");
    result->addressUpdateUrl = asText(r, "address-update-url");
    result->addressUpdatePostData = asText(r, "address-update-url-post-data");
    if (auto ref = asText(r, "address-ref-id")) {
        result->addressRefId = ref;
        result->addressRefIdExpiry = asText(r, "address-ref-id-expiry").value_or("");
    }
    record.phoneServicesAccountStatus.payload = result;
    return true;
}

bool HTTPEntitlementQueryModel::parseAuthentication(const Json& r, const Json& request,
                                                    EntitlementQueryResponse& record) const {
    AuthenticationSection section;
    int status = 0;
    const bool statusValid = readResponseStatus(r, status);
    bool result = false;
    if (!statusValid) {
        log().log(kError, "Invalid Response Status");
    } else {
        if (status == STATUS_SRVCTOKEN_EXPIRED && tokenExpired_) {
            auto token = request.find("service-token");
            tokenExpired_(token != request.end() && token->is_string() ? token->get<std::string>() : std::string());
        }
        if (status != STATUS_SUCCESS && status != STATUS_SRVCTOKEN_EXPIRED && status != STATUS_AUTH_CHALLENGE) {
            log().log(kError, "Skipping parsing Get Authentication Response");
        } else if (auto c = r.find("challenge"); c != r.end()) {
            if (c->is_string()) {
                log().log(kInfo, "Found a challenge");
                section.challenge = c->get<std::string>();
                result = true;
            } else {
                log().log(kError, "Invalid challenge");
            }
        } else {
            bool tokenOk = true;
            if (auto t = r.find("token"); t != r.end()) {
                if (t->is_string()) {
                    log().log(kInfo, "Found a valid token");
                    section.token = t->get<std::string>();
                } else {
                    log().log(kError, "Invalid Token");
                    tokenOk = false;
                }
            } else {
                log().log(kInfo, "No token");
            }
            if (tokenOk) {
                if (auto a = r.find("app-token"); a != r.end()) {
                    if (a->is_string()) section.appToken = a->get<std::string>();
                } else {
                    log().log(kInfo, "No app token");
                }
                AuthenticationResponseData data;
                data.serviceTokens = stringList(r, "service-tokens");
                data.subscriberIds = stringList(r, "subscriber-ids");
                data.connectivityAuthType = eapMethod(r);
                if (auto m = r.find("mschap-credentials"); m != r.end() && m->is_array()) {
                    data.msChapCredentials.emplace();
                    for (const auto& c : *m)
                        if (c.is_object())
                            data.msChapCredentials->push_back({stringMember(c, "mschap-username"), stringMember(c, "mschap-password")});
                }
                data.gatewayAddress = stringMember(r, "gateway-address");
                if (auto ci = r.find("certificate-info"); ci != r.end() && ci->is_object()) {
                    data.certificateInfo = CertificateInfo{stringMember(*ci, "dn"), stringMember(*ci, "organization"),
                                                           stringMember(*ci, "department"), stringMember(*ci, "city"),
                                                           stringMember(*ci, "state"), stringMember(*ci, "country"),
                                                           stringMember(*ci, "email")};
                }
                section.data = data;
                result = true;
            }
        }
    }
    section.valid = result;
    record.authentication = {};
    record.authentication.payload = section;
    if (statusValid) record.authentication.status = status;
    return result;
}

bool HTTPEntitlementQueryModel::parseVVMAccountStatus(const Json& r, EntitlementQueryResponse& record) const {
    int status = 0;
    record.vvmAccountStatus = {};
    if (!readResponseStatus(r, status)) return false;
    record.vvmAccountStatus.status = status;
    auto it = r.find("command-payloads");
    if (status != STATUS_SUCCESS || it == r.end() || !it->is_array()) return false;
    std::map<int, std::string> payloads;
    for (const auto& e : *it) {
        auto command = e.is_object() ? stringMember(e, "command") : std::nullopt;
        auto payload = e.is_object() ? stringMember(e, "payload") : std::nullopt;
        if (!command || !payload) continue;
        const int kind = vvmKind(*command);
        if (kind == 4) continue;
        payloads.emplace(kind, *payload);
    }
    if (payloads.empty()) return false;
    record.vvmAccountStatus.payload = payloads;
    return true;
}

bool HTTPEntitlementQueryModel::parseSubscriptionAndUsage(const Json& r, EntitlementQueryResponse& record) const {
    const auto status = readSectionStatus(r, record.accountInfo);
    if (!status) return false;
    if (*status != STATUS_SUCCESS) {
        log().log(kError, "Skipping Subscription / UsageStatus parsing due to non success status");
        return true;
    }
    auto it = r.find("account-info-response");
    if (it == r.end() || !it->is_object()) {
        log().log(kInfo, "Subscription / Usage response is missing kAccountInfoResponse, skipping parsing");
        return false;
    }
    const bool usage = it->contains("usage-info") && (*it)["usage-info"].is_object();
    const bool subscription = it->contains("subscription-info") && (*it)["subscription-info"].is_object();
    if (!usage) log().log(kInfo, "UsageStatus information is not present");
    if (!subscription) log().log(kInfo, "Subscription information is not present");
    if (!usage && !subscription) return false;
    record.accountInfo.payload = AccountInfoResult{true, *it};
    return true;
}

}  // namespace entitlements
