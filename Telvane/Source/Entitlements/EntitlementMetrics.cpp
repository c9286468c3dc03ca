#include "Telvane/Source/Entitlements/EntitlementMetrics.h"

#include <map>
#include <string>

#include "Telvane/Source/Entitlements/EntitlementTypes.h"

namespace entitlements {

using kestros::plist::Value;
using mtx::metrics::MetricRecord;

namespace {

// The order in which the request metric lists the kinds present.
constexpr const char* kRequestOrder[] = {"getEntitlement",
                                         "setEntitlement",
                                         "getProvisioning",
                                         "setProvisioning",
                                         "getSubscriptionAndUsageStatus",
                                         "getPhoneNumber",
                                         "enablePushNotification",
                                         "disablePushNotification",
                                         "getPhoneServicesAccountStatus",
                                         "updatePushToken",
                                         "getAuthentication",
                                         "postChallenge"};

Value codesOf(const std::optional<Json>& names) {
    std::vector<Value> codes;
    if (names && names->is_array())
        for (const auto& n : *names)
            if (n.is_string())
                if (auto code = entitlementCode(n.get<std::string>())) codes.emplace_back(int64_t(*code));
    return Value::array(std::move(codes));
}

Value action(int32_t kind, std::optional<int> status) {
    kestros::plist::Dictionary d;
    d.set("kind", Value(int64_t(kind)));
    if (status) d.set("status", Value(int64_t(*status)));
    return d.freeze();
}

}  // namespace

std::optional<int32_t> requestKindCode(const std::string& action) {
    static const std::map<std::string, int32_t> kCodes = {
        {"getEntitlement", 1},  {"setEntitlement", 2},           {"getProvisioning", 3},
        {"setProvisioning", 4}, {"getPhoneServicesAccountStatus", 5}, {"getPhoneNumber", 6},
        {"enablePushNotification", 7}, {"disablePushNotification", 8}, {"getSubscriptionAndUsageStatus", 9},
        {"updatePushToken", 10}, {"getAuthentication", 11},       {"postChallenge", 12}};
    auto it = kCodes.find(action);
    if (it == kCodes.end()) return std::nullopt;
    return it->second;
}

std::optional<int32_t> entitlementCode(const std::string& name) {
    static const std::map<std::string, int32_t> kCodes = {{"visoral", 0}, {"tethering", 1}, {"VoLTE", 2},
                                                          {"VoWiFi", 3},  {"auth-only", 4}, {"NimbrelVoWiFi", 5}};
    auto it = kCodes.find(name);
    if (it == kCodes.end()) return std::nullopt;
    return it->second;
}

MetricRecord makeEntitlementRequestMetric(const HTTPEntitlementQueryModel& query) {
    std::vector<Value> kinds;
    for (const char* a : kRequestOrder)
        if (query.hasRequest(a)) kinds.emplace_back(int64_t(*requestKindCode(a)));
    MetricRecord record;
    record.add(Value::array(std::move(kinds)))
        .add(codesOf(query.getSetEntitlementNames()))
        .add(codesOf(query.getGetEntitlementNames()));
    return record;
}

MetricRecord makeEntitlementResponseMetric(const EntitlementQueryResponse* parsed, std::optional<int> httpStatus,
                                           std::optional<ResponseResultClass> result,
                                           std::optional<int64_t> transportError,
                                           std::optional<int32_t> transactionMs) {
    kestros::plist::Dictionary d;
    if (result) d.set("result", Value(int64_t(static_cast<int32_t>(*result))));
    if (httpStatus) d.set("httpStatus", Value(int64_t(*httpStatus)));
    if (transportError) d.set("transportError", Value(*transportError));
    if (transactionMs) d.set("transactionMs", Value(int64_t(*transactionMs)));
    if (parsed) {
        std::vector<Value> actions;
        if (parsed->getEntitlement.present()) {
            kestros::plist::Dictionary e;
            e.set("kind", Value(int64_t(1)));
            if (parsed->getEntitlement.status) e.set("status", Value(int64_t(*parsed->getEntitlement.status)));
            std::vector<Value> entries;
            if (parsed->getEntitlement.payload)
                for (const auto& [type, status] : parsed->getEntitlement.payload->statuses()) {
                    auto name = protocolNameForEntitlementType(type);
                    auto code = name ? entitlementCode(*name) : std::nullopt;
                    if (!code) continue;
                    entries.push_back(Value::dictionary(
                        {{"code", Value(int64_t(*code))}, {"status", Value(int64_t(static_cast<int>(status)))}}));
                }
            e.set("entitlements", Value::array(std::move(entries)));
            actions.push_back(e.freeze());
        }
        auto add = [&](int32_t kind, bool present, std::optional<int> status) {
            if (present) actions.push_back(action(kind, status));
        };
        add(2, parsed->setEntitlement.present(), parsed->setEntitlement.status);
        add(3, parsed->getProvisioning.present(), parsed->getProvisioning.status);
        add(4, parsed->setProvisioning.present(), parsed->setProvisioning.status);
        add(9, parsed->accountInfo.present(), parsed->accountInfo.status);
        add(6, parsed->phoneNumber.present(), parsed->phoneNumber.status);
        add(7, parsed->enablePushNotification.status.has_value(), parsed->enablePushNotification.status);
        add(8, parsed->disablePushNotification.status.has_value(), parsed->disablePushNotification.status);
        add(5, parsed->phoneServicesAccountStatus.present(), parsed->phoneServicesAccountStatus.status);
        add(10, parsed->updatePushToken.present(), parsed->updatePushToken.status);
        add(11, parsed->authentication.present(), parsed->authentication.status);
        d.set("actions", Value::array(std::move(actions)));
    }
    MetricRecord record;
    record.add(d.freeze());
    return record;
}

void submitEntitlementRequestMetric(const HTTPEntitlementQueryModel& query) {
    auto connection = mtx::metrics::getMetricsServerConnection();
    if (!connection) return;
    connection->submit(kMetricEntitlementRequest, makeEntitlementRequestMetric(query), connection->currentTimestamp());
}

void submitEntitlementResponseMetric(const EntitlementQueryResponse* parsed, std::optional<int> httpStatus,
                                     std::optional<ResponseResultClass> result, std::optional<int64_t> transportError,
                                     std::optional<int32_t> transactionMs) {
    auto connection = mtx::metrics::getMetricsServerConnection();
    if (!connection) return;
    connection->submit(kMetricEntitlementResponse,
                       makeEntitlementResponseMetric(parsed, httpStatus, result, transportError, transactionMs),
                       connection->currentTimestamp());
}

}  // namespace entitlements
