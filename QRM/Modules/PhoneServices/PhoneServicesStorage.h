#pragma once
// The phone services' persistent values: the preference domain "com.quillon.telvane.callservices"
// (current user, any host), optionally through a value transformer that keeps relay-calling
// secrets encrypted. A transformed write never lands in clear: without a transformer, or when the
// transformer fails, it is refused and the stored value stays as it was.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/plist/Value.h"

inline constexpr const char* kPhoneServicesDomain = "com.quillon.telvane.callservices";

class PhoneServicesValueTransformer {
public:
    virtual ~PhoneServicesValueTransformer() = default;
    virtual std::optional<kestros::plist::Value> encrypt(const std::string& key, const kestros::plist::Value& value) = 0;
    virtual std::optional<kestros::plist::Value> decrypt(const std::string& key, const kestros::plist::Value& stored,
                                                        const std::optional<std::string>& secretName) = 0;
};

class PhoneServicesStorage {
public:
    static std::shared_ptr<PhoneServicesStorage> instance();

    void setTransformer(std::shared_ptr<PhoneServicesValueTransformer> transformer);
    bool hasTransformer() const;

    // A null value removes the key; every write is synchronised at once. False for a null key, and
    // for a transformed write that cannot be encrypted (nothing is written then).
    bool setValue(const std::optional<std::string>& key, const std::optional<kestros::plist::Value>& value,
                  bool transform = false);
    // A transformed read that the transformer cannot decrypt gives none.
    std::optional<kestros::plist::Value> copyValue(const std::optional<std::string>& key, bool transform = false,
                                                   const std::optional<std::string>& secretName = std::nullopt) const;

private:
    std::shared_ptr<PhoneServicesValueTransformer> transformer() const;
    mutable std::mutex m_;
    std::shared_ptr<PhoneServicesValueTransformer> transformer_;
};
