#include "Telvane/Source/Entitlements/SubscriberTransactionElement.h"

#include <cstdint>

#include "Telvane/Source/Entitlements/EntitlementLogMasking.h"

std::optional<int64_t> SubscriberTransactionElement::identifier() const {
    const char* key = type_ != kRequest ? "response-id" : "request-id";
    auto it = info_.find(key);
    if (it == info_.end() || !it->is_number()) return std::nullopt;
    if (it->is_number_float()) {
        const double d = it->get<double>();
        // Out-of-range numbers name no request.
        if (!(d >= -9.0e15 && d <= 9.0e15)) return std::nullopt;
        return static_cast<int64_t>(d);
    }
    if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
    return it->get<int64_t>();
}

void SubscriberTransactionElement::setIdentifier(int64_t identifier) {
    info_[type_ != kRequest ? "response-id" : "request-id"] = identifier;
}

std::optional<std::string> SubscriberTransactionElement::action() const {
    auto it = info_.find("action-name");
    if (it == info_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool SubscriberTransactionElement::setPayload(const std::string& utf8) {
    try {
        (void)Json(utf8).dump();
    } catch (const nlohmann::json::type_error&) {
        info_.erase("payload");
        return false;
    }
    info_["payload"] = utf8;
    return true;
}

bool SubscriberTransactionElement::matchContent(const Json& content) const {
    Json copy = info_;
    for (const char* k : {"payload", "action-name", "request-id", "response-id"}) copy.erase(k);
    if (!content.is_object()) return false;
    // Member order is not part of the content.
    return nlohmann::json(copy) == nlohmann::json(content);
}

std::string SubscriberTransactionElement::description() const {
    return std::string("Type: ") + (type_ != kRequest ? "Response" : "Request") +
           ", Info: " + entitlements::redactForLog(info_).dump();
}

std::shared_ptr<SubscriberTransactionElement> SubscriberRequestTransactionElement::requestWithAction(
    const std::string& action, int64_t identifier) {
    auto e = std::make_shared<SubscriberTransactionElement>(SubscriberTransactionElement::kRequest,
                                                            nlohmann::ordered_json::object());
    e->setAction(action);
    e->setIdentifier(identifier);
    return e;
}

std::shared_ptr<SubscriberTransactionElement> SubscriberResponseTransactionElement::responseWithInfo(
    const nlohmann::ordered_json& info) {
    return std::make_shared<SubscriberTransactionElement>(SubscriberTransactionElement::kResponse, info);
}
