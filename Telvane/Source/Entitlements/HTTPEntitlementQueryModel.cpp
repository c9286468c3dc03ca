#include "Telvane/Source/Entitlements/HTTPEntitlementQueryModel.h"

#include <algorithm>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Entitlements/HTTPEntitlementQueryModelInternal.h"
#include "kestros/time/Clock.h"

namespace entitlements {

namespace {

using fku::level::kDebug;
using fku::level::kError;
using fku::level::kInfo;
using querymodel::containsValue;
using querymodel::vvmName;

int64_t wallClockMilliseconds() {
    return kestros::time::wallNanoseconds() / 1000000;
}

}  // namespace

std::string describe(const std::optional<AuthenticationResponseData>& data) {
    if (!data) return "< Not Present >";
    auto count = [](const auto& list) { return list ? std::to_string(list->size()) : std::string("none"); };
    return "[Sub ID: " + std::string(data->subscriberIdentity ? "present" : "none") +
           ", Service tokens : " + count(data->serviceTokens) + ", Subscriber IDs: " + count(data->subscriberIds) +
           ", Auth-type: " + data->connectivityAuthType.value_or("none") + ", MS Chap: " + count(data->msChapCredentials) +
           ", Gateway: " + (data->gatewayAddress ? "present" : "none") +
           ", Cert Info: " + (data->certificateInfo ? "present" : "none") + "]";
}

Json namesToJson(const std::vector<std::string>& names) {
    Json a = Json::array();
    for (const auto& n : names) a.push_back(n);
    return a;
}

Json provisioningElementsFromMap(const SetProvisioningRequest& request) {
    Json out = Json::array();
    for (int t : knownEntitlementTypes()) {
        if (t == 0 || t == 1 || t == 4 || t == 5) continue;
        auto it = request.find(t);
        if (it == request.end()) continue;
        auto name = protocolNameForEntitlementType(t);
        if (!name) continue;
        const ProvisioningElement& e = it->second;
        Json element = {{"name", *name}, {"state", e.state}};
        Json data = Json::object();
        auto put = [&](const char* key, const std::optional<std::string>& v) {
            if (v && !v->empty()) data[key] = *v;
        };
        put("CSR", e.csr);
        put("sip-reg-uri", e.sipRegUri);
        put("apn", e.apn);
        put("sip-username", e.sipUserName);
        put("sip-password", e.sipPassword);
        put("imsi", e.imsi);
        put("public-id", e.publicId);
        put("pcscf-address", e.pcscfAddress);
        if (!data.empty()) element["data"] = Json::array({data});
        out.push_back(element);
    }
    return out;
}

Json accountStatusParameters(const AccountStatusRequestInfo& info, const std::string& uniqueId) {
    Json out = Json::object();
    if (!uniqueId.empty()) out["unique-id"] = uniqueId;
    if (!info.displayName.empty()) out["display-name"] = info.displayName;
    if (!info.sipUserName.empty()) out["sip-username"] = info.sipUserName;
    return out;
}

static Json notificationsFromList(const std::vector<PushNotificationEntry>& entries, bool enable) {
    Json out = Json::array();
    for (const auto& e : entries) {
        if (e.type < 2 || e.type > 13 || e.type == 4 || e.type == 5) continue;
        auto name = protocolNameForEntitlementType(e.type);
        if (!name) continue;
        Json n = {{"notification-name", *name}};
        if (enable && e.oldToken) n["old-vesk-token"] = *e.oldToken;
        if (e.token) n["vesk-token"] = *e.token;
        out.push_back(n);
    }
    return out;
}

Json enableNotificationsFromList(const std::vector<PushNotificationEntry>& entries) {
    return notificationsFromList(entries, true);
}
Json disableNotificationsFromList(const std::vector<PushNotificationEntry>& entries) {
    return notificationsFromList(entries, false);
}
Json phoneNumberParameters(const std::string& nonce) {
    return nonce.empty() ? Json::object() : Json{{"client-nonce", nonce}};
}
Json pushTokenParameters(const std::string& token) {
    return token.empty() ? Json::object() : Json{{"vesk-token", token}};
}
Json usageTypes() {
    if (getProductCapabilities().fSupportsVoice) return Json::array({"voice", "data", "message"});
    return Json::array({"data"});
}
Json subscriptionTypes() {
    if (getProductCapabilities().fSupportsVoice)
        return Json::array({"voice", "data", "message", "account-info"});
    return Json::array({"data", "account-info"});
}

HTTPEntitlementQueryModel::HTTPEntitlementQueryModel(std::string logPrefix, std::string suffix)
    : tag_(std::move(logPrefix) + "mod" + suffix) {}

fku::StaticLogger HTTPEntitlementQueryModel::log() const { return makeStaticLogger(tag_); }

std::string HTTPEntitlementQueryModel::describeRequests() const {
    std::string text = "{";
    for (const auto& [id, e] : requests_) {
        if (text.size() > 1) text += "; ";
        text += std::to_string(id) + " = " + e->description();
    }
    return text + "}";
}

void HTTPEntitlementQueryModel::addRequest(const std::string& action,
                                           const std::shared_ptr<SubscriberTransactionElement>& element) {
    const auto l = log();
    if (!element || action.empty()) {
        l.log(kError, "Invalid Add Request");
        return;
    }
    l.log(kInfo, "Existing Requests: {}", describeRequests());
    for (auto it = requests_.begin(); it != requests_.end(); ++it) {
        if (it->second->action() == action) {
            l.log(kInfo, "Removing: {}", it->second->description());
            requests_.erase(it);
            break;
        }
    }
    l.log(kInfo, "Adding: {}", element->description());
    requests_[element->identifier().value_or(0)] = element;
    l.log(kInfo, "Resulting Requests: {}", describeRequests());
}

std::shared_ptr<SubscriberTransactionElement> HTTPEntitlementQueryModel::getRequest(const std::string& action) const {
    if (action.empty()) {
        log().log(kError, "No type to get");
        return nullptr;
    }
    for (const auto& [id, e] : requests_)
        if (e->action() == action) return e;
    return nullptr;
}

void HTTPEntitlementQueryModel::removeRequest(const std::string& action) {
    for (auto it = requests_.begin(); it != requests_.end(); ++it) {
        if (it->second->action() == action) {
            log().log(kInfo, "Removing {}", it->second->description());
            requests_.erase(it);
            return;
        }
    }
}

std::vector<std::string> HTTPEntitlementQueryModel::actions() const {
    std::vector<std::string> out;
    for (const auto& [id, e] : requests_) out.push_back(e->action().value_or(""));
    return out;
}

std::optional<Json> HTTPEntitlementQueryModel::getGetEntitlementNames() const {
    auto r = getRequest("getEntitlement");
    if (!r || !r->info().contains("entitlement-names")) return std::nullopt;
    return r->info()["entitlement-names"];
}

std::optional<Json> HTTPEntitlementQueryModel::getSetEntitlementNames() const {
    auto r = getRequest("setEntitlement");
    if (!r || !r->info().contains("entitlement-names")) return std::nullopt;
    return r->info()["entitlement-names"];
}

void HTTPEntitlementQueryModel::stampSendTime() { sendTime_ = wallClockMilliseconds(); }
void HTTPEntitlementQueryModel::stampResponseTime() { responseTime_ = wallClockMilliseconds(); }

std::shared_ptr<SubscriberTransactionElement> HTTPEntitlementQueryModel::makeRequest(const std::string& action) {
    return SubscriberRequestTransactionElement::requestWithAction(action, ++counter_);
}

std::shared_ptr<SubscriberTransactionElement> HTTPEntitlementQueryModel::takeOrMake(const std::string& action) {
    auto existing = getRequest(action);
    if (existing) return existing;
    log().log(kInfo, "No existing {} action to append - adding", action);
    return makeRequest(action);
}

bool HTTPEntitlementQueryModel::addNames(const Json& names, const std::string& action, const std::string& key) {
    if (!names.is_array() || names.empty()) return false;
    auto request = takeOrMake(action);
    Json& info = request->info();
    if (info.contains(key) && info[key].is_array()) {
        if (info[key] == names) {
            log().log(kInfo, "Entitlement arrays {} are the same, nothing to be done", action);
            return true;
        }
        for (const auto& n : names) {
            if (containsValue(info[key], n)) continue;
            log().log(kInfo, "Adding {}", n.is_string() ? n.get<std::string>() : n.dump());
            info[key].push_back(n);
        }
    } else {
        info[key] = names;
    }
    addRequest(action, request);
    return true;
}

bool HTTPEntitlementQueryModel::addProvisioningElements(const Json& elements) {
    if (!elements.is_array() || elements.empty()) return false;
    auto request = takeOrMake("setProvisioning");
    Json& info = request->info();
    if (!info.contains("provisioning-elements") || !info["provisioning-elements"].is_array()) {
        info["provisioning-elements"] = elements;
        addRequest("setProvisioning", request);
        return true;
    }
    Json& current = info["provisioning-elements"];
    if (current == elements) {
        log().log(kInfo, "Entitlement arrays setProvisioning are the same, nothing to be done");
        return true;
    }
    for (const auto& given : elements) {
        if (!given.is_object() || !given.contains("name")) continue;
        const std::string name = given["name"].is_string() ? given["name"].get<std::string>() : "";
        auto it = std::find_if(current.begin(), current.end(),
                               [&](const Json& c) { return c.is_object() && c.value("name", Json()) == given["name"]; });
        if (it == current.end()) {
            current.push_back(given);
            continue;
        }
        if (!it->contains("state") || !given.contains("state") || (*it)["state"] != given["state"]) {
            log().log(kError, "setProvisioning '{}' state is missing or mismatch", name);
            continue;
        }
        if (it->contains("data") && given.contains("data") && (*it)["data"].is_array() && given["data"].is_array()) {
            for (const auto& d : given["data"])
                if (!containsValue((*it)["data"], d)) (*it)["data"].push_back(d);
        } else if (it->contains("data")) {
            log().log(kDebug, "replace existing setProvisioning '{}' with new one since it covers everything", name);
            *it = given;
        } else {
            log().log(kDebug, "skip adding. Existing setProvisioning '{}' cover everything", name);
        }
    }
    addRequest("setProvisioning", request);
    return true;
}

bool HTTPEntitlementQueryModel::addContentRequest(const Json& content, const std::string& action) {
    if (!content.is_object() || content.empty()) return false;
    if (auto existing = getRequest(action)) {
        if (existing->matchContent(content)) return true;
        log().log(kInfo, "Removing the existing {}", action);
        removeRequest(action);
    }
    auto request = makeRequest(action);
    for (const auto& [k, v] : content.items()) request->info()[k] = v;
    addRequest(action, request);
    return true;
}

bool HTTPEntitlementQueryModel::addSubscriptionAndUsage(bool subscription, bool usage) {
    if (auto existing = getRequest("getSubscriptionAndUsageStatus")) {
        if (usage) existing->info()["usage-types"] = usageTypes();
        if (subscription) existing->info()["subscription-types"] = subscriptionTypes();
        return true;
    }
    auto request = makeRequest("getSubscriptionAndUsageStatus");
    if (usage) request->info()["usage-types"] = usageTypes();
    if (subscription) request->info()["subscription-types"] = subscriptionTypes();
    addRequest("getSubscriptionAndUsageStatus", request);
    return true;
}

bool HTTPEntitlementQueryModel::addVVMCommands(const std::set<int>& kinds) {
    if (kinds.empty()) {
        log().log(kError, "VVM command is invalid");
        return false;
    }
    Json commands = Json::array();
    for (int k : kinds)
        if (k != 4 && *vvmName(k)) commands.push_back(vvmName(k));
    if (commands.empty()) {
        log().log(kError, "VVM command array contained no commands");
        return false;
    }
    auto request = makeRequest("getVVMAccountStatus");
    request->info()["commands"] = commands;
    addRequest("getVVMAccountStatus", request);
    return true;
}

bool HTTPEntitlementQueryModel::addVVMCommandNames(const Json& names) {
    if (!names.is_array() || names.empty()) return true;
    auto existing = getRequest("getVVMAccountStatus");
    if (!existing) {
        auto request = makeRequest("getVVMAccountStatus");
        request->info()["commands"] = names;
        addRequest("getVVMAccountStatus", request);
        return true;
    }
    Json& commands = existing->info()["commands"];
    if (!commands.is_array()) commands = Json::array();
    for (const auto& n : names)
        if (!containsValue(commands, n)) commands.push_back(n);
    return true;
}

bool HTTPEntitlementQueryModel::addNotifications(const Json& notifications, const std::string& action) {
    if (!notifications.is_array() || notifications.empty()) return false;
    auto request = takeOrMake(action);
    Json& info = request->info();
    if (!info.contains("notifications") || !info["notifications"].is_array()) {
        info["notifications"] = notifications;
    } else if (info["notifications"] == notifications) {
        log().log(kInfo, "Entitlement arrays {} are the same, nothing to be done", action);
        return true;
    } else {
        Json& current = info["notifications"];
        for (const auto& n : notifications) {
            if (!n.is_object() || !n.contains("notification-name")) continue;
            auto it = std::find_if(current.begin(), current.end(), [&](const Json& c) {
                return c.is_object() && c.value("notification-name", Json()) == n["notification-name"];
            });
            if (it != current.end()) *it = n;
            else current.push_back(n);
        }
    }
    addRequest(action, request);
    return true;
}

bool HTTPEntitlementQueryModel::addAuthOnly(const EntitlementMask& mask) {
    if (!mask.test(kEntitlementTypeAuthOnly) || hasRequest("authenticate")) return false;
    auto request = makeRequest("authenticate");
    log().log(kInfo, "adding AuthOnly action");
    addRequest("authenticate", request);
    return true;
}

bool HTTPEntitlementQueryModel::addGetAuthentication(int authType, const std::string& subscriberId,
                                                     const std::string& uniqueId, const std::string& deviceAccountId,
                                                     const std::string& token, const std::string& serviceToken) {
    if (authType == kEntitlementAuthNone && serviceToken.empty()) {
        log().log(kInfo, "Auth type is 'None', so no authentication request needed");
        return true;
    }
    if (subscriberId.empty()) {
        log().log(kError, "Unable to add Authentication Request, empty subscriber id");
        return false;
    }
    auto request = makeRequest("getAuthentication");
    Json& info = request->info();
    info["auth-type"] = toString(static_cast<EntitlementAuthType>(authType));
    info["subscriber-id"] = subscriberId;
    if (!uniqueId.empty()) info["unique-id"] = uniqueId;
    if (!deviceAccountId.empty()) info["device-account-identifier"] = deviceAccountId;
    if (!token.empty()) info["token"] = token;
    if (!serviceToken.empty()) info["service-token"] = serviceToken;
    addRequest("getAuthentication", request);
    return true;
}

bool HTTPEntitlementQueryModel::addChallengeResponse(const std::string& payload) {
    if (payload.empty()) {
        log().log(kError, "Challenge Payload is invalid");
        return false;
    }
    auto request = makeRequest("postChallenge");
    request->setPayload(payload);
    addRequest("postChallenge", request);
    return true;
}

}  // namespace entitlements
