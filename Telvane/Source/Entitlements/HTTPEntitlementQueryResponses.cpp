// Reading the entitlement server's answers: the response list, entitlement states, push tokens,
// phone numbers and push notifications.
#include "Telvane/Source/Entitlements/HTTPEntitlementQueryModel.h"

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

// The "response" list of an entitlement answer, with its size logged; null (logged) otherwise.
const Json* entitlementList(const fku::StaticLogger& log, const Json& r) {
    auto it = r.find("response");
    if (it == r.end() || !it->is_array()) {
        log.log(kError, "Invalid Response");
        return nullptr;
    }
    log.log(kInfo, "There are {} entitlement responses", it->size());
    return &*it;
}

}  // namespace

bool HTTPEntitlementQueryModel::readResponseStatus(const Json& r, int& code) const {
    auto it = r.find("status");
    if (it == r.end()) {
        log().log(kError, "No Status in Response");
        return false;
    }
    if (!it->is_number()) {
        log().log(kError, "Invalid Status in Response");
        return false;
    }
    code = toInt(*it);
    log().log(kInfo, "Received a Status of: {}", toString(static_cast<EntitlementResponseStatus>(code)));
    return true;
}

int HTTPEntitlementQueryModel::readEntitlementStatusCode(const Json& o, const char* key) const {
    auto it = o.find(key);
    if (it == o.end()) {
        log().log(kError, "No Entitlement Status");
        return 6102;
    }
    if (!it->is_number()) {
        log().log(kError, "Invalid Entitlement Status");
        return 6102;
    }
    return toInt(*it);
}

std::optional<std::string> HTTPEntitlementQueryModel::readEntitlementName(const Json& o, const char* key) const {
    auto it = o.find(key);
    if (it == o.end()) {
        log().log(kError, "No Entitlement name");
        return std::nullopt;
    }
    if (!it->is_string()) {
        log().log(kError, "Invalid Entitlement name");
        return std::nullopt;
    }
    const std::string name = it->get<std::string>();
    static const char* kListed[] = {"visoral", "tethering", "VoLTE", "VoWiFi", "NimbrelVoWiFi", "VVM"};
    if (std::none_of(std::begin(kListed), std::end(kListed), [&](const char* n) { return name == n; }))
        log().log(kError, "Unsupported Entitlement name: {}", name);
    return name;
}

const Json* HTTPEntitlementQueryModel::responseList(const Json& r, const char* key) const {
    auto it = r.find(key);
    if (it == r.end() || !it->is_array()) {
        log().log(kError, "Invalid Response - no or incorrect '{}'", key);
        return nullptr;
    }
    return &*it;
}

namespace {
const char* entitlementCodeName(int code) {
    switch (code) {
        case 6100: return "STATUS_ENABLED_ENTITLEMENT";
        case 6101: return "STATUS_DISABLED_ENTITLEMENT";
        case 6102: return "STATUS_INVALID_ENTITLEMENT";
        case 6103: return "STATUS_PROVISIONING_ENTITLEMENT";
        case 6104: return "STATUS_BIZACCT_ENTITLEMENT";
        case 6105: return "STATUS_PPACCT_ENTITLEMENT";
        case 6106: return "STATUS_INCOMPATIBLE_ENTITLEMENT";
        default: return "????";
    }
}
EntitlementStatus pushStatusFor(int code) {
    switch (code) {
        case 6100: return Allowed;
        case 6101: return Forbidden;
        case 6103: return Provisioning;
        case 6106: return Incompatible;
        default: return Unknown;
    }
}
}  // namespace

EntitlementStatus HTTPEntitlementQueryModel::toEntitlementStatus(const std::string& name, int type, int code) const {
    if (type == -1 || code == 6102) {
        log().log(kInfo, "Unsupported Entitlement {} with status: {}", name, entitlementCodeName(code));
        return Unknown;
    }
    log().log(kInfo, "{} with Status {}", ::toString(static_cast<_EntitlementType>(type)), entitlementCodeName(code));
    switch (code) {
        case 6100: return Allowed;
        case 6101: return Forbidden;
        case 6103: return Provisioning;
        case 6104: case 6105: case 6106: return Incompatible;
        default: return Forbidden;
    }
}

bool HTTPEntitlementQueryModel::updateEntitlementResult(EntitlementQueryResponse& record, const std::string& name,
                                                        int type, int code) const {
    const EntitlementStatus s = toEntitlementStatus(name, type, code);
    log().log(kInfo, "Update entitlement {} with {}", ::toString(static_cast<_EntitlementType>(type)), toString(s));
    if (!record.getEntitlement.payload) record.getEntitlement.payload = EntitlementResults();
    record.getEntitlement.payload->setStatusAndReason(type, s, code);
    return s == Allowed;
}

bool HTTPEntitlementQueryModel::parseResponses_sync(const std::vector<uint8_t>& body,
                                                    EntitlementQueryResponse& record) const {
    const auto l = log();
    l.log(kInfo, "Received {} bytes of data", body.size());
    Json parsed = Json::parse(body.begin(), body.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) {
        l.log(kError, "Invalid JSON response");
        return false;
    }
    if (parsed.empty()) {
        l.log(kError, "Empty JSON response");
        return false;
    }
    l.logf(kInfo, "Received %lu Response%s", static_cast<unsigned long>(parsed.size()), parsed.size() > 1 ? "s" : "");
    bool overall = false;
    for (const auto& element : parsed) {
        if (!element.is_object()) {
            l.log(kError, "Invalid action response, skipping");
            continue;
        }
        auto response = SubscriberResponseTransactionElement::responseWithInfo(element);
        auto id = response->identifier();
        if (!id) {
            l.log(kError, "Response identifier is not a number");
            continue;
        }
        auto match = requests_.find(*id);
        if (match == requests_.end()) {
            l.log(kError, "Unable to find matching request for response {}", *id);
            continue;
        }
        const std::string action = match->second->action().value_or("");
        response->setAction(action);
        const Json& r = response->info();
        auto judge = [&](bool ok, const char* failure) {
            overall = ok;
            if (!ok) l.log(kError, "{}", failure);
        };
        if (action == "getEntitlement") judge(parseGetEntitlement(r, record), "Invalid GetEntitlement Response");
        else if (action == "setEntitlement") judge(parseSetEntitlement(r, record), "Invalid SetEntitlement Response");
        else if (action == "getSubscriptionAndUsageStatus")
            judge(parseSubscriptionAndUsage(r, record), "Invalid GetUsageStatus Response");
        else if (action == "updatePushToken") judge(parseUpdatePushToken(r, record), "Invalid UpdatePushToken Response");
        else if (action == "getPhoneNumber") judge(parseGetPhoneNumber(r, record), "Invalid GetPhoneNumber Response");
        else if (action == "getProvisioning") judge(parseGetProvisioning(r, record), "Invalid GetProvisioning Response");
        else if (action == "setProvisioning") judge(parseSetProvisioning(r, record), "Invalid SetProvisioning Response");
        else if (action == "getPhoneServicesAccountStatus")
            judge(parsePhoneServicesAccountStatus(r, record), "Invalid GetPhoneServicesAccountStatus Response");
        else if (action == "getAuthentication" || action == "postChallenge")
            judge(parseAuthentication(r, match->second->info(), record), "Invalid Authentication Response");
        else if (action == "getVVMAccountStatus")
            judge(parseVVMAccountStatus(r, record), "Invalid GetVVMAccountStatus Response");
        else if (action == "enablePushNotification" || action == "disablePushNotification") {
            const bool enable = action == "enablePushNotification";
            PushNotificationResult& section = enable ? record.enablePushNotification : record.disablePushNotification;
            parsePushNotification(r, section);
            if (section.results) {
                l.log(kInfo, "Got a valid {} push notification response", enable ? "enable" : "disable");
                overall = true;
            } else {
                l.log(kError, "Invalid {}PushNotification Response", enable ? "Enable" : "Disable");
            }
        } else {
            l.log(kInfo, "Skipping unknown action");
        }
    }
    l.log(kInfo, "Entitlement Response was{} successfully initialized", overall ? "" : " not");
    return overall;
}

bool HTTPEntitlementQueryModel::parseGetEntitlement(const Json& r, EntitlementQueryResponse& record) const {
    const auto status = readSectionStatus(r, record.getEntitlement);
    if (!status) return false;
    EntitlementResults results;
    if (*status != STATUS_SUCCESS)
        return skipForStatus(record.getEntitlement, results, "Skipping Entitlement Response parsing due to status");
    const Json* list = entitlementList(log(), r);
    if (!list) return false;
    forEachEntitlementEntry(*list, "entitlement-status", "entitlement-name", "Invalid Entitlement Name",
                            [&](const std::string& name, int code) {
                                const int type = entitlementTypeFromName(name);
                                results.setStatusAndReason(type, toEntitlementStatus(name, type, code), code);
                            });
    record.getEntitlement.payload = results;
    return true;
}

bool HTTPEntitlementQueryModel::parseSetEntitlement(const Json& r, EntitlementQueryResponse& record) const {
    auto results = readStatusPayload(r, record.setEntitlement);
    if (!results) return false;
    if (results->status != STATUS_SUCCESS)
        return skipForStatus(record.setEntitlement, results, "Skipping Entitlement Response parsing due to status");
    const Json* list = entitlementList(log(), r);
    if (!list) return false;
    forEachEntitlementEntry(*list, "entitlement-status", "entitlement-name", "Invalid Entitlement Name",
                            [&](const std::string& name, int code) {
                                const int type = entitlementTypeFromName(name);
                                results->statuses.emplace(type, toEntitlementStatus(name, type, code));
                                results->codes.emplace(type, code);
                                updateEntitlementResult(record, name, type, code);
                            });
    record.setEntitlement.payload = results;
    return true;
}

bool HTTPEntitlementQueryModel::parseUpdatePushToken(const Json& r, EntitlementQueryResponse& record) const {
    const auto status = readSectionStatus(r, record.updatePushToken);
    if (!status) return false;
    record.updatePushToken.payload = *status == STATUS_SUCCESS;
    return true;
}

bool HTTPEntitlementQueryModel::parseGetPhoneNumber(const Json& r, EntitlementQueryResponse& record) const {
    const auto status = readSectionStatus(r, record.phoneNumber);
    if (!status) return false;
    if (*status != STATUS_SUCCESS)
        return skipForStatus(record.phoneNumber, PhoneNumberResult{},
                             "Skipping Get Phone Number parsing due to status");
    auto number = stringMember(r, "phone-number");
    auto signature = stringMember(r, "signature");
    if (!number) {
        log().log(kError, "Invalid Phone Number");
        return false;
    }
    if (!signature) {
        log().log(kError, "Invalid signature");
        return false;
    }
    auto imsi = stringMember(r, "imsi");
    if (imsi && imsi->empty()) {
        log().log(kError, "IMSI key is present with no value");
        return false;
    }
    log().log(kInfo, "Phone number has length: {}, signature has length: {}", number->size(), signature->size());
    if (number->empty() || signature->empty()) return false;
    record.phoneNumber.payload = PhoneNumberResult{*number, *signature, "", imsi.value_or("")};
    return true;
}

void HTTPEntitlementQueryModel::parsePushNotification(const Json& r, PushNotificationResult& section) const {
    section = {};
    int status = 0;
    if (!readResponseStatus(r, status)) {
        log().log(kError, "Invalid Response Status");
        return;
    }
    section.status = status;
    if (status != STATUS_SUCCESS) {
        log().log(kError, "Skipping Entitlement Response parsing due to status");
        return;
    }
    auto it = r.find("notifications-response");
    if (it == r.end() || !it->is_array()) {
        log().log(kError, "Invalid Response");
        return;
    }
    std::map<int, EntitlementStatus> results;
    log().log(kInfo, "There are {} notification-responses", it->size());
    forEachEntitlementEntry(*it, "notification-status", "notification-name", "Invalid Push Notification Name",
                            [&](const std::string& name, int code) {
                                results[entitlementTypeFromName(name)] = pushStatusFor(code);
                            });
    section.results = results;
}

}  // namespace entitlements
