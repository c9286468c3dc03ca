// Reading the entitlement server's answers: provisioning, the account status, authentication, visual
// voicemail, subscription and usage.
#include "Telvane/Source/Entitlements/HTTPEntitlementQueryModel.h"

#include <algorithm>
#include <cmath>

#include "QRM/Modules/Data/AccountInfo.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsPushListener.h"
#include "Telvane/Source/Entitlements/EntitlementEvents.h"
#include "Telvane/Source/Entitlements/HTTPEntitlementQueryModelInternal.h"
#include "kestros/time/Clock.h"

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

using fku::level::kWarning;

// ---- element decoders of authentication answers: values are never logged, only kinds and keys ----

const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> decodeString(const fku::StaticLogger& l, const Json* v, const char* key) {
    if (!v) {
        l.log(kError, "Missing element {}", key);
        return std::nullopt;
    }
    if (!v->is_string()) {
        l.log(kError, "Invalid string element object of class type {} in keyname: {}", v->type_name(), key);
        return std::nullopt;
    }
    return v->get<std::string>();
}

const Json* decodeArray(const fku::StaticLogger& l, const Json* v, const char* key) {
    if (!v) {
        l.log(kError, "Missing element {}", key);
        return nullptr;
    }
    if (!v->is_array()) {
        l.log(kError, "Invalid array element object of class type {} in keyname: {}", v->type_name(), key);
        return nullptr;
    }
    return v;
}

const Json* decodeDictionary(const fku::StaticLogger& l, const Json* v, const char* key) {
    if (!v) {
        l.log(kError, "Missing element {}", key);
        return nullptr;
    }
    if (!v->is_object()) {
        l.log(kError, "Invalid dictionary element object of class type {} in keyname: {}", v->type_name(), key);
        return nullptr;
    }
    return v;
}

// Service tokens and subscriber ids: the list exists once an element was visited.
std::optional<std::vector<std::string>> decodeTextList(const fku::StaticLogger& l, const Json& r, const char* key,
                                                       const char* what) {
    const Json* list = decodeArray(l, member(r, key), key);
    if (!list) return std::nullopt;
    l.log(kInfo, "Number of elements in the {}: {}", what, list->size());
    std::optional<std::vector<std::string>> out;
    for (const auto& e : *list) {
        if (!out) out.emplace();
        if (auto text = decodeString(l, &e, key)) out->push_back(std::move(*text));
    }
    return out;
}

std::optional<std::vector<MSChapCredentials>> decodeMSChap(const fku::StaticLogger& l, const Json& r) {
    const char* key = "mschap-credentials";
    const Json* list = decodeArray(l, member(r, key), key);
    if (!list) return std::nullopt;
    l.log(kInfo, "Number of elements in the mschap credentials: {}", list->size());
    std::optional<std::vector<MSChapCredentials>> out;
    for (const auto& e : *list) {
        // An element that is no dictionary carries neither field.
        if (!decodeDictionary(l, &e, key)) continue;
        MSChapCredentials c{decodeString(l, member(e, "mschap-username"), key),
                            decodeString(l, member(e, "mschap-password"), key)};
        if (!c.userName && !c.password) continue;
        if (!out) out.emplace();
        out->push_back(std::move(c));
    }
    return out;
}

std::optional<std::string> decodeConnectivityAuthType(const fku::StaticLogger& l, const Json& r) {
    const char* key = "connectivity-auth-type";
    auto text = decodeString(l, member(r, key), key);
    if (!text) return std::nullopt;
    return eapMethod(Json{{key, *text}});
}

std::optional<CertificateInfo> decodeCertificateInfo(const fku::StaticLogger& l, const Json& r) {
    const Json* v = member(r, "certificate-info");
    if (!v) return std::nullopt;
    const Json* d = decodeDictionary(l, v, "certificate-info");
    auto field = [&](const char* key) { return decodeString(l, d ? member(*d, key) : nullptr, key); };
    CertificateInfo info;
    info.dn = field("dn");
    info.organization = field("organization");
    info.department = field("department");
    info.city = field("city");
    info.state = field("state");
    info.country = field("country");
    info.email = field("email");
    return info;
}

// ---- subscription and usage ----

constexpr double kReferenceDateUnix = 978307200.0;  // 2001-01-01 00:00:00 UTC

// A date member as seconds since 2001; the reference date itself counts as no date.
bool parseDate(const fku::StaticLogger& l, const Json& object, const char* key, double& out) {
    const Json* v = member(object, key);
    if (!v || !v->is_string()) {
        l.log(kInfo, "Unable to parse date since it is not a string");
        return false;
    }
    auto unix = parsePushTimestamp(v->get<std::string>());
    if (!unix) {
        l.log(kInfo, "Failed to parse date for key {}", key);
        return false;
    }
    const double absolute = *unix - kReferenceDateUnix;
    if (absolute == 0) return false;
    out = absolute;
    return true;
}

std::optional<int32_t> count(const Json& item, const char* key) {
    const Json* v = member(item, key);
    if (!v || !v->is_number()) return std::nullopt;
    return toInt(*v);
}

struct UsageKind {
    const char* key;             // under "usage-info"
    const char* name;            // in the log lines
    const char* notAnObject;     // null: no line
    const char* noCategory;      // null: no line
};

// The parts every usage item shares; false ends the kind's reader.
bool readUsageHeader(const fku::StaticLogger& l, const UsageKind& kind, const Json& item, double& timestamp,
                     int& category) {
    if (!item.is_object()) {
        if (kind.notAnObject) l.log(kInfo, "{}", kind.notAnObject);
        return false;
    }
    if (!parseDate(l, item, "timestamp", timestamp)) {
        l.log(kInfo, "Invalid {} usage information, missing timestamp, skipping parsing", kind.name);
        return false;
    }
    l.log(kInfo, "Received {} usage information", kind.name);
    auto id = count(item, "category-id");
    if (!id || *id < 1) {
        if (kind.noCategory) l.log(kInfo, "{}", kind.noCategory);
        return false;
    }
    category = *id;
    return true;
}

// Sets `field` from a present number, logged with its label; true when set.
bool readCount(const fku::StaticLogger& l, const Json& item, const char* key, const char* label, int32_t& field) {
    auto v = count(item, key);
    if (!v) return false;
    field = *v;
    l.log(kInfo, "{}{}", label, *v);
    return true;
}

template <class Usage, class ReadCounts>
bool readUsageArray(const fku::StaticLogger& l, const Json& usage, const UsageKind& kind, std::map<int, Usage>& map,
                    ReadCounts&& readCounts) {
    const Json* list = member(usage, kind.key);
    if (!list || !list->is_array()) {
        l.log(kInfo, "Received invalid {} usage information/array, skipping parsing", kind.name);
        return false;
    }
    for (const auto& item : *list) {
        Usage u;
        int category = 0;
        if (!readUsageHeader(l, kind, item, u.timestamp, category)) return false;
        if (!readCounts(item, u)) return false;
        map.emplace(category, u);
    }
    return true;
}

bool readVoiceUsage(const fku::StaticLogger& l, const Json& usage, UsageInfo& out) {
    static const UsageKind kind{"voice", "voice", nullptr, "voice usage category not present or invalid"};
    return readUsageArray(l, usage, kind, out.voice, [&](const Json& item, VoiceUsage& u) {
        const bool capacity = readCount(l, item, "voice-capacity", "voice capacity ", u.capacity);
        const bool used = readCount(l, item, "voice-used", "voice used ", u.used);
        return capacity || used;
    });
}

bool readDataUsage(const fku::StaticLogger& l, const Json& usage, UsageInfo& out) {
    static const UsageKind kind{"data", "data", "One of the data usage array's is invalid, skipping parsing",
                                "data usage category not present or invalid"};
    return readUsageArray(l, usage, kind, out.data, [&](const Json& item, DataUsage& u) {
        const bool capacity = readCount(l, item, "data-capacity", "Total data available ", u.capacity);
        const bool used = readCount(l, item, "data-used", "Total data used ", u.used);
        if (const Json* alert = member(item, "use-for-alert")) {
            if (alert->is_boolean()) u.useForAlert = alert->get<bool>();
            else if (alert->is_number()) u.useForAlert = alert->get<double>() != 0;
            else l.log(kWarning, "unable to parse use-for-alert info");
        }
        return capacity || used;
    });
}

bool readMessageUsage(const fku::StaticLogger& l, const Json& usage, UsageInfo& out) {
    static const UsageKind kind{"message", "message", nullptr, nullptr};
    return readUsageArray(l, usage, kind, out.message, [&](const Json& item, MessageUsage& u) {
        bool any = false;
        any |= readCount(l, item, "mo-sms", "mo sms ", u.moSms);
        any |= readCount(l, item, "mt-sms", "mt sms ", u.mtSms);
        any |= readCount(l, item, "total-sms", "total sms ", u.totalSms);
        any |= readCount(l, item, "sms-capacity", "sms capacity ", u.smsCapacity);
        any |= readCount(l, item, "mo-mms", "mo mms ", u.moMms);
        any |= readCount(l, item, "mt-mms", "mt mms ", u.mtMms);
        any |= readCount(l, item, "total-mms", "total mms ", u.totalMms);
        any |= readCount(l, item, "mms-capacity", "mms capacity ", u.mmsCapacity);
        return any;
    });
}

double earliestUsageTime(const UsageInfo& usage) {
    double earliest = 0;
    auto take = [&](double t) {
        if (t != 0 && (earliest == 0 || t < earliest)) earliest = t;
    };
    for (const auto& [id, u] : usage.voice) take(u.timestamp);
    for (const auto& [id, u] : usage.message) take(u.timestamp);
    for (const auto& [id, u] : usage.data) take(u.timestamp);
    return earliest;
}

// Voice (0), data (1) or message (2) subscription: status keyword and plan type.
bool readKindSubscription(const fku::StaticLogger& l, const Json& info, int kind, SubscriptionInfo& out) {
    static const char* kNames[] = {"voice", "data", "message"};
    const char* name = kNames[kind];
    const Json* sub = member(info, name);
    if (!sub || !sub->is_object()) {
        l.log(kInfo, "Received invalid {} subscription information, skipping parsing", name);
        return false;
    }
    l.log(kInfo, "Received {} subscription information", name);
    const Json* status = member(*sub, "subscription-status");
    if (!status || !status->is_string()) {
        l.log(kInfo, "Subscription status is invalid");
        return false;
    }
    const std::string text = status->get<std::string>();
    if (text.empty()) {
        l.log(kInfo, "Received an empty value for subscription status");
        return false;
    }
    l.log(kInfo, "Received subscription status: {}", text);
    const Json* plan = member(*sub, "plan-type");
    if (!plan || !plan->is_string()) return false;
    const std::string planType = plan->get<std::string>();
    l.log(kInfo, "Received subscription plan type: {}", planType);
    std::string management = "unknown-plan-mgt";
    if (kind == 1) {
        if (const Json* m = member(*sub, "plan-mgt-type"); m && m->is_string()) {
            management = m->get<std::string>();
            l.log(kInfo, "Received subscription plan management type: {}", management);
        }
    }
    const AccountInfo::Status bit = accountStatusFromText(text);
    if (bit == AccountInfo::kStatusUnknown) {
        l.log(kInfo, "Unable to parse {} subscription status", name);
        return false;
    }
    out.subscriptionStatus |= static_cast<uint32_t>(bit) << (8 * kind);
    if (kind == 0) out.voicePlanType = planType;
    if (kind == 1) {
        out.dataPlanType = planType;
        out.dataPlanManagementType = management;
    }
    if (kind == 2) out.messagePlanType = planType;
    return true;
}

// "yes"/"no", a number or a boolean into one of two flags.
void readYesNo(const fku::StaticLogger& l, const Json& account, const char* key, uint32_t yes, uint32_t no,
               uint32_t& flags) {
    const Json* v = member(account, key);
    if (!v) return;
    if (v->is_string()) {
        const std::string text = v->get<std::string>();
        if (text == "yes") flags |= yes;
        else if (text == "no") flags |= no;
        else l.log(kWarning, "{} has invalid string", key);
    } else if (v->is_boolean() || v->is_number()) {
        const bool on = v->is_boolean() ? v->get<bool>() : v->get<double>() != 0;
        flags |= on ? yes : no;
    } else {
        l.log(kWarning, "unable to parse {} info", key);
    }
}

bool readAccountSubscription(const fku::StaticLogger& l, const Json& info, SubscriptionInfo& out) {
    const Json* account = member(info, "account-info");
    if (!account || !account->is_object()) {
        l.log(kInfo, "Received invalid account subscription information, skipping parsing");
        return false;
    }
    l.log(kInfo, "Received account subscription information");
    readYesNo(l, *account, "stacking", 0x10, 0x20, out.accountFlags);
    readYesNo(l, *account, "auto-renew", 0x4, 0x8, out.accountFlags);
    const Json* plan = member(*account, "plan-type");
    if (plan && plan->is_string()) {
        const std::string text = plan->get<std::string>();
        if (text == "bucket") out.accountFlags |= 0x1;
        else if (text == "time") out.accountFlags |= 0x2;
        else l.log(kInfo, "invalid data plan type");
    } else {
        l.log(kInfo, "subscription does not have valid plan type");
    }
    double start = 0, end = 0;
    if (parseDate(l, *account, "billing-cycle-start-date", start) && parseDate(l, *account, "billing-cycle-end-date", end)) {
        out.billingCycleStart = start;
        out.billingCycleEnd = end;
        l.log(kInfo, "Received billing start time: {} and billing end time: {}", start, end);
    }
    return true;
}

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
        if (status == STATUS_SRVCTOKEN_EXPIRED) {
            auto token = request.find("service-token");
            const std::string text = token != request.end() && token->is_string() ? token->get<std::string>() : std::string();
            // The relay controls renew the token on this event.
            if (tokenExpired_) tokenExpired_(text);
            else event::entitlements::service_token_expired_dv.fire(text);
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
                const auto l = log();
                AuthenticationResponseData data;
                data.serviceTokens = decodeTextList(l, r, "service-tokens", "service token");
                data.subscriberIds = decodeTextList(l, r, "subscriber-ids", "subscriber ids");
                data.connectivityAuthType = decodeConnectivityAuthType(l, r);
                data.msChapCredentials = decodeMSChap(l, r);
                data.gatewayAddress = decodeString(l, member(r, "gateway-address"), "gateway-address");
                data.certificateInfo = decodeCertificateInfo(l, r);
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
    const auto l = log();
    if (*status != STATUS_SUCCESS) {
        l.log(kError, "Skipping Subscription / UsageStatus parsing due to non success status");
        return true;
    }
    const Json* response = member(r, "account-info-response");
    if (!response || !response->is_object()) {
        l.log(kInfo, "Subscription / Usage response is missing kAccountInfoResponse, skipping parsing");
        return false;
    }
    AccountInfoResult result;
    bool usage = false;
    if (const Json* u = member(*response, "usage-info"); u && u->is_object()) {
        // All three kinds are read, whichever fails.
        const bool voice = readVoiceUsage(l, *u, result.usage);
        const bool data = readDataUsage(l, *u, result.usage);
        const bool message = readMessageUsage(l, *u, result.usage);
        usage = voice || data || message;
    }
    if (usage) {
        result.usage.updateTime = std::floor(kestros::time::absoluteTime() / 86400.0) * 86400.0;
        result.usage.earliestUsageTime = earliestUsageTime(result.usage);
        result.usage.valid = true;
        result.subscription.valid = true;
    } else {
        l.log(kInfo, "UsageStatus information is not present");
    }
    bool subscription = false;
    if (const Json* s = member(*response, "subscription-info"); s && s->is_object()) {
        const bool voice = readKindSubscription(l, *s, 0, result.subscription);
        const bool data = readKindSubscription(l, *s, 1, result.subscription);
        const bool message = readKindSubscription(l, *s, 2, result.subscription);
        const bool account = readAccountSubscription(l, *s, result.subscription);
        subscription = voice || data || message || account;
    }
    if (subscription) result.subscription.valid = true;
    else l.log(kInfo, "Subscription information is not present");
    if (!usage && !subscription) return false;
    record.accountInfo.payload = std::move(result);
    return true;
}

}  // namespace entitlements
