#pragma once
// One request or response element of the entitlement protocol: the JSON object that goes on the
// wire as it stands, and its kind.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

class SubscriberTransactionElement {
public:
    enum Kind : int { kRequest = 0, kResponse = 1 };
    using Json = nlohmann::ordered_json;

    SubscriberTransactionElement(Kind kind, Json info) : info_(std::move(info)), type_(kind) {
        if (!info_.is_object()) info_ = Json::object();
    }

    Json& info() { return info_; }
    const Json& info() const { return info_; }
    Kind type() const { return type_; }
    void setType(Kind kind) { type_ = kind; }

    std::optional<int64_t> identifier() const;
    void setIdentifier(int64_t identifier);
    std::optional<std::string> action() const;
    void setAction(const std::string& action) { info_["action-name"] = action; }
    // Bytes that are not UTF-8 are not stored (they could not be sent as JSON); false then.
    bool setPayload(const std::string& utf8);
    // The info without "payload", "action-name", "request-id" and "response-id" equals content.
    bool matchContent(const Json& content) const;
    // Secrets and identifiers of the info are left out or masked.
    std::string description() const;

private:
    Json info_;
    Kind type_;
};

class SubscriberRequestTransactionElement {
public:
    static std::shared_ptr<SubscriberTransactionElement> requestWithAction(const std::string& action, int64_t identifier);
};

class SubscriberResponseTransactionElement {
public:
    static std::shared_ptr<SubscriberTransactionElement> responseWithInfo(const nlohmann::ordered_json& info);
};
