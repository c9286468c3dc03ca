// Merging one query model into another and writing the request body.
#include "Telvane/Source/Entitlements/HTTPEntitlementQueryModel.h"

#include "Telvane/Source/Entitlements/EntitlementLogMasking.h"
#include "Telvane/Source/Entitlements/HTTPEntitlementQueryModelInternal.h"

namespace entitlements {

namespace {

using fku::level::kError;
using fku::level::kInfo;
using querymodel::containsValue;

}  // namespace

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
    if (!inFlight || !inFlight->info().contains("provisioning-elements") ||
        !inFlight->info()["provisioning-elements"].is_array())
        return elements;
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
    if (!inFlight || !inFlight->info().contains("notifications") || !inFlight->info()["notifications"].is_array())
        return notifications;
    const Json& current = inFlight->info()["notifications"];
    Json left = Json::array();
    for (const auto& n : notifications) {
        if (!n.is_object() || !n.contains("notification-name")) continue;
        if (containsValue(current, n)) {
            const Json& name = n["notification-name"];
            log().log(kInfo, "taking out {} from {} - already queried",
                      name.is_string() ? name.get<std::string>() : name.dump(), action);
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

}  // namespace entitlements
