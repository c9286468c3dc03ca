#include "PeltoDiagnostics/Components/DAComponent.h"

#include "PeltoDiagnostics/Components/DARegistryValues.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/device/Registry.h"

namespace diagnostics {

using kestros::plist::Dictionary;
using kestros::plist::Value;

DAComponent::DAComponent() : DAComponent(std::nullopt) {}

DAComponent::DAComponent(std::optional<std::string> identifier)
    : identifier_(std::move(identifier)), data_(Value::dictionary({})) {}

int64_t DAComponent::checkPresence() { return kDAComponentNoCheck; }

bool DAComponent::isPresent() { return checkPresence() == kDAComponentPresent; }

bool DAComponent::isValidIdentifier(const std::optional<std::string>&) { return true; }

std::optional<Value> DAComponent::serialNumber() { return std::nullopt; }

std::optional<Value> DAComponent::profile() { return withBaseProfile(Dictionary()); }

Value DAComponent::withBaseProfile(Dictionary own) {
    own.set("type", type());
    if (auto id = identifier()) own.set("identifier", *id);
    if (auto serial = serialNumber()) own.set("serialNumber", *serial);
    return std::move(own).freeze();
}

std::string DAComponent::type() const {
    std::lock_guard lock(mutex_);
    return type_;
}

void DAComponent::setType(std::string type) {
    std::lock_guard lock(mutex_);
    type_ = std::move(type);
}

std::optional<std::string> DAComponent::identifier() const {
    std::lock_guard lock(mutex_);
    return identifier_;
}

void DAComponent::setIdentifier(std::optional<std::string> identifier) {
    std::lock_guard lock(mutex_);
    identifier_ = std::move(identifier);
}

Value DAComponent::data() const {
    std::lock_guard lock(mutex_);
    return data_;
}

void DAComponent::setData(Value data) {
    std::lock_guard lock(mutex_);
    data_ = data.isDictionary() ? std::move(data) : Value::dictionary({});
}

void DAComponent::setDataValue(const std::string& key, Value value) {
    std::lock_guard lock(mutex_);
    Dictionary d(data_);
    d.set(key, std::move(value));
    data_ = std::move(d).freeze();
}

std::optional<kestros::plist::Bytes> DAComponentUtil::getIORegistryClass(const std::string& className,
                                                                         const std::string& property,
                                                                         const std::optional<std::string>& nameMatch) {
    if (className.empty()) {
        DALog(kDALogError, "Class {} not found\n", className);
        return std::nullopt;
    }
    auto& registry = kestros::device::Registry::shared();
    kestros::device::RegistryEntryPtr service;
    for (const auto& entry : registry.matching(className)) {
        if (nameMatch && entry->name() != *nameMatch) continue;
        service = entry;
        break;
    }
    if (!service) {
        DALog(kDALogError, "IO service for {} not found\n", className);
        return std::nullopt;
    }
    auto value = registry.copyProperty(service, property);
    if (!value) {
        DALog(kDALogError, "ioreg entry {} does not exist\n", property);
        return std::nullopt;
    }
    const char* kind = "";
    auto bytes = DARegistryValueBytes(*value, &kind);
    if (!bytes) {
        DALog(kDALogError, "Unsupported type from ioreg\n");
        return std::nullopt;
    }
    DALog(kDALogDebug, "   Got {}", kind);
    return bytes;
}

}  // namespace diagnostics
