#include "PeltoDiagnostics/TestFramework/DAPresenceCheck.h"

#include "PeltoDiagnostics/Components/DAComponentManager.h"

namespace diagnostics {

using kestros::plist::Value;

DAPresenceCheck::DAPresenceCheck() = default;
DAPresenceCheck::~DAPresenceCheck() = default;

int64_t DAPresenceCheck::checkPresence() { return kDATestStatusNoPresenceCheck; }

std::optional<Value> DAPresenceCheck::serialNumber() {
    if (auto serial = DASystemSerialNumber()) return Value(*serial);
    return std::nullopt;
}

void DAPresenceCheck::start() {
    DATestOperation::start();
    Value predicates = this->predicates();
    std::optional<std::string> type, identifier;
    if (predicates.isDictionary()) {
        type = predicates.getString("type");
        identifier = predicates.getString("identifier");
    }
    setType(type.value_or(""));
    setIdentifier(identifier);
    int64_t status = checkPresence();
    if (auto result = testResult()) {
        result->setTestStatus(status);
        result->setData(data());
    }
    finish();
}

Value DAPresenceCheck::data() const {
    std::lock_guard l(presenceMutex_);
    return data_;
}

void DAPresenceCheck::setData(Value data) {
    std::lock_guard l(presenceMutex_);
    data_ = data.isDictionary() ? std::move(data) : Value::dictionary({});
}

void DAPresenceCheck::setDataValue(const std::string& key, Value value) {
    std::lock_guard l(presenceMutex_);
    kestros::plist::Dictionary d(data_);
    d.set(key, std::move(value));
    data_ = d.freeze();
}

std::optional<std::string> DAPresenceCheck::identifier() const {
    std::lock_guard l(presenceMutex_);
    return identifier_;
}

void DAPresenceCheck::setIdentifier(std::optional<std::string> identifier) {
    std::lock_guard l(presenceMutex_);
    identifier_ = std::move(identifier);
}

std::string DAPresenceCheck::type() const {
    std::lock_guard l(presenceMutex_);
    return type_;
}

void DAPresenceCheck::setType(std::string type) {
    std::lock_guard l(presenceMutex_);
    type_ = std::move(type);
}

}  // namespace diagnostics
