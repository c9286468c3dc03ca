#include "Telvane/Source/Entitlements/HTTPEntitlementQueryModel.h"

#include <algorithm>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Entitlements/EntitlementLogMasking.h"
#include "kestros/time/Clock.h"

namespace entitlements {

namespace {

using fku::level::kDebug;
using fku::level::kError;
using fku::level::kInfo;

int64_t wallClockMilliseconds() {
    return kestros::time::wallNanoseconds() / 1000000;
}

bool containsValue(const Json& array, const Json& value) {
    return std::find(array.begin(), array.end(), value) != array.end();
}

// A JSON number as a 32-bit integer; values outside the range read as -1 (no known code).
int toInt(const Json& v) {
    if (v.is_number_float()) {
        const double d = v.get<double>();
        return d >= -2147483648.0 && d <= 2147483647.0 ? static_cast<int>(d) : -1;
    }
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        return u <= 2147483647u ? static_cast<int>(u) : -1;
    }
    const int64_t i = v.get<int64_t>();
    return i >= INT32_MIN && i <= INT32_MAX ? static_cast<int>(i) : -1;
}

const char* vvmName(int kind) {
    switch (kind) {
        case 0: return "VVM-STATE";
        case 1: return "VVM-MBOXUPDATE";
        case 2: return "VVM-GREETINGCHANGED";
        case 3: return "VVM-SERVERCHANGED";
        default: return "";
    }
}

int vvmKind(const std::string& name) {
    for (int k = 0; k < 4; ++k)
        if (name == vvmName(k)) return k;
    return 4;
}

std::optional<std::string> asText(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    return std::string();
}

std::optional<std::string> stringMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::vector<std::string>> stringList(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *it)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

std::optional<std::string> eapMethod(const Json& object) {
    auto text = stringMember(object, "connectivity-auth-type");
    if (!text) return std::nullopt;
    for (const char* m : {"EAP-SIM", "EAP-AKA", "EAP-MSCHAPv2", "EAP-GTC", "EAP-TLS", "Any", "None"}) {
        if (text->size() == std::char_traits<char>::length(m) &&
            std::equal(text->begin(), text->end(), m, [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            return std::string(m);
    }
    return std::nullopt;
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

Json HTTPEntitlementQueryModel::removeQueriedNames(const Json& names, const std::string& action,
                                                   const std::string& key) const {
    if (!names.is_array() || names.empty()) return names;
    auto inFlight = getRequest(action);
    if (!inFlight || !inFlight->info().contains(key) || !inFlight->info()[key].is_array()) return names;
    Json left = Json::array();
    for (const auto& n : names) {
        if (containsValue(inFlight->info()[key], n)) {
            log().log(kInfo, "taking out {} from {} - already queried", n.is_string() ? n.get<std::string>() : n.dump(),
                      action);
        } else {
            left.push_back(n);
        }
    }
    return left;
}

Json HTTPEntitlementQueryModel::removeQueriedProvisioningElements(const Json& elements) const {
    if (!elements.is_array() || elements.empty()) return elements;
    auto inFlight = getRequest("setProvisioning");
    if (!inFlight || !inFlight->info().contains("provisioning-elements")) return elements;
    const Json& current = inFlight->info()["provisioning-elements"];
    Json left = Json::array();
    for (const auto& e : elements) {
        if (!e.is_object() || !e.contains("name")) continue;
        const std::string name = e["name"].is_string() ? e["name"].get<std::string>() : "";
        auto it = std::find_if(current.begin(), current.end(),
                               [&](const Json& c) { return c.is_object() && c.value("name", Json()) == e["name"]; });
        if (it == current.end()) {
            left.push_back(e);
        } else if (!it->contains("state") || !e.contains("state") || (*it)["state"] != e["state"]) {
            log().log(kError, "setProvisioning '{}' state is missing or mismatch. Ignore", name);
        } else if (!it->contains("data")) {
            log().log(kInfo, "taking out {} from setProvisioning - wide one already queried", name);
        } else if (!e.contains("data")) {
            left.push_back(e);
        } else if ((*it)["data"] == e["data"]) {
            log().log(kInfo, "taking out {} from setProvisioning - already queried", name);
        } else {
            Json thin = e;
            thin["data"] = Json::array();
            for (const auto& d : e["data"])
                if (!containsValue((*it)["data"], d)) thin["data"].push_back(d);
            log().log(kInfo, "thin out {} in setProvisioning", name);
            left.push_back(thin);
        }
    }
    return left;
}

Json HTTPEntitlementQueryModel::removeQueriedNotifications(const Json& notifications, const std::string& action) const {
    if (!notifications.is_array() || notifications.empty()) return notifications;
    auto inFlight = getRequest(action);
    if (!inFlight || !inFlight->info().contains("notifications")) return notifications;
    const Json& current = inFlight->info()["notifications"];
    Json left = Json::array();
    for (const auto& n : notifications) {
        if (!n.is_object() || !n.contains("notification-name")) continue;
        if (containsValue(current, n)) {
            log().log(kInfo, "taking out {} from {} - already queried", n["notification-name"].dump(), action);
        } else {
            left.push_back(n);
        }
    }
    return left;
}

std::optional<Json> HTTPEntitlementQueryModel::removeQueriedContent(const Json& content, const std::string& action) const {
    auto inFlight = getRequest(action);
    if (inFlight && content.is_object() && !content.empty() && inFlight->matchContent(content)) {
        log().log(kInfo, "taking out {} - already queried", action);
        return std::nullopt;
    }
    return content;
}

void HTTPEntitlementQueryModel::mergeFrom(const HTTPEntitlementQueryModel& other) {
    const auto l = log();
    auto member = [](const std::shared_ptr<SubscriberTransactionElement>& r, const char* key) {
        return r && r->info().contains(key) ? r->info()[key] : Json();
    };
    if (auto r = other.getRequest("getEntitlement")) {
        l.log(kInfo, "merging getEntitlements");
        addNames(member(r, "entitlement-names"), "getEntitlement", "entitlement-names");
    }
    if (auto r = other.getRequest("setEntitlement")) {
        l.log(kInfo, "merging setEntitlements");
        addNames(member(r, "entitlement-names"), "setEntitlement", "entitlement-names");
    }
    if (auto r = other.getRequest("getProvisioning")) {
        l.log(kInfo, "merging getProvisioning");
        addNames(member(r, "provisioning-names"), "getProvisioning", "provisioning-names");
    }
    if (auto r = other.getRequest("setProvisioning")) {
        l.log(kInfo, "merging setProvisioning");
        addProvisioningElements(member(r, "provisioning-elements"));
    }
    if (auto r = other.getRequest("getPhoneServicesAccountStatus")) {
        l.log(kInfo, "Merging getRegisteredLocationStatus");
        Json content = Json::object();
        for (const char* k : {"display-name", "sip-username", "unique-id"})
            if (r->info().contains(k)) content[k] = r->info()[k];
        addContentRequest(content, "getPhoneServicesAccountStatus");
    }
    if (auto r = other.getRequest("getSubscriptionAndUsageStatus")) {
        l.log(kInfo, "merging usage and subscription");
        addSubscriptionAndUsage(r->info().contains("subscription-types"), r->info().contains("usage-types"));
    }
    if (auto r = other.getRequest("updatePushToken")) {
        l.log(kInfo, "override push token in merge");
        auto copy = std::make_shared<SubscriberTransactionElement>(*r);
        copy->setIdentifier(++counter_);
        addRequest("updatePushToken", copy);
    }
    if (auto r = other.getRequest("getPhoneNumber"); r && !hasRequest("getPhoneNumber")) {
        l.log(kInfo, "merge getphonenumber");
        auto copy = std::make_shared<SubscriberTransactionElement>(*r);
        copy->setIdentifier(++counter_);
        addRequest("getPhoneNumber", copy);
    }
    if (auto r = other.getRequest("getVVMAccountStatus")) {
        l.log(kInfo, "Merging getVVMAccountStatus");
        addVVMCommandNames(member(r, "commands"));
    }
    if (auto r = other.getRequest("enablePushNotification")) {
        l.log(kInfo, "merging EnablePushNotification");
        addEnablePushNotification(member(r, "notifications"));
    }
    if (auto r = other.getRequest("disablePushNotification")) {
        l.log(kInfo, "merging DisablePushNotification");
        addDisablePushNotification(member(r, "notifications"));
    }
}

std::vector<uint8_t> HTTPEntitlementQueryModel::generateRequest() const {
    const auto l = log();
    Json body = Json::array();
    std::string names;
    for (const auto& [id, e] : requests_) {
        const std::string action = e->action().value_or("");
        if (action == "getAuthentication" || action == "postChallenge") body.insert(body.begin(), e->info());
        else body.push_back(e->info());
        if (!names.empty()) names += ", ";
        names += action;
    }
    l.logf(kInfo, "Final request includes %d elems: %s.", static_cast<int>(requests_.size()), names.c_str());
    if (iccidSource_) {
        if (auto iccid = iccidSource_(); iccid && !iccid->empty()) body.insert(body.begin(), Json{{"test-iccid", *iccid}});
    }
    if (body.empty()) {
        l.log(kError, "Invalid JSON Object");
        l.log(kError, "Unable to generate JSON request");
        return {};
    }
    const std::string text = body.dump(2);
    if (text.empty()) {
        l.log(kError, "Unable to serialize properly");
        l.log(kError, "Unable to generate JSON request");
        return {};
    }
    if (l.enabled(kInfo)) l.log(kInfo, "Generated Request: {}", redactForLog(body).dump(2));
    return std::vector<uint8_t>(text.begin(), text.end());
}

void HTTPEntitlementQueryModel::dumpRequests() const {
    log().log(kInfo, "Requests: {}", describeRequests());
    log().log(kInfo, "Current Transaction ID: {}", counter_);
}

// ---------------------------------------------------------------------------------------------
// Responses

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

template <class T>
std::optional<int> HTTPEntitlementQueryModel::readSectionStatus(const Json& r, ResponseSection<T>& section) const {
    section = {};
    int status = 0;
    if (!readResponseStatus(r, status)) {
        log().log(kError, "Invalid Response Status");
        return std::nullopt;
    }
    section.status = status;
    return status;
}

template <class Results>
std::shared_ptr<Results> HTTPEntitlementQueryModel::readStatusPayload(
    const Json& r, ResponseSection<std::shared_ptr<Results>>& section) const {
    const auto status = readSectionStatus(r, section);
    if (!status) return nullptr;
    auto results = std::make_shared<Results>();
    results->hasStatus = true;
    results->status = *status;
    return results;
}

template <class T>
bool HTTPEntitlementQueryModel::skipForStatus(ResponseSection<T>& section, T payload, const char* why) const {
    log().log(kError, "{}", why);
    section.payload = std::move(payload);
    return true;
}

const Json* HTTPEntitlementQueryModel::responseList(const Json& r, const char* key) const {
    auto it = r.find(key);
    if (it == r.end() || !it->is_array()) {
        log().log(kError, "Invalid Response - no or incorrect '{}'", key);
        return nullptr;
    }
    return &*it;
}

template <class Each>
void HTTPEntitlementQueryModel::forEachEntitlementEntry(const Json& list, const char* statusKey, const char* nameKey,
                                                        const char* invalidName, Each&& each) const {
    for (const auto& entry : list) {
        if (!entry.is_object()) {
            log().log(kError, "Invalid Entitlement Response");
            break;
        }
        const int code = readEntitlementStatusCode(entry, statusKey);
        auto name = readEntitlementName(entry, nameKey);
        if (!name) {
            log().log(kError, "{}", invalidName);
            break;
        }
        each(*name, code);
    }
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
    const Json* list = responseList(r, "response");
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
    const Json* list = responseList(r, "response");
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
        results->data.emplace(type, data);
        results->codes.emplace(type, code);
    }
    record.getProvisioning.payload = results;
    return true;
}

bool HTTPEntitlementQueryModel::parseSetProvisioning(const Json& r, EntitlementQueryResponse& record) const {
    auto results = readStatusPayload(r, record.setProvisioning);
    if (!results) return false;
    if (results->status != STATUS_SUCCESS)
        return skipForStatus(record.setProvisioning, results, "Skipping Entitlement Response parsing due to status");
    const Json* list = responseList(r, "provisioning-response");
    if (!list) return false;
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
            data = {stringMember(element, "certificate"), stringMember(element, "gateway-local-id"),
                    stringMember(element, "ims-private-identity"), stringMember(element, "ims-public-identity")};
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
