#pragma once
// The phone-services store's transformer for both relay-calling controls: relay secrets are sealed
// by the account's crypto service.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "Telvane/Source/Entitlements/NimbrelCryptoService.h"

class DrumvelCryptoTransformer final : public PhoneServicesValueTransformer {
public:
    explicit DrumvelCryptoTransformer(std::shared_ptr<NimbrelCryptoService> crypto) : crypto_(std::move(crypto)) {}
    std::optional<kestros::plist::Value> encrypt(const std::string& key, const kestros::plist::Value& value) override {
        return crypto_->encrypt(key, value);
    }
    std::optional<kestros::plist::Value> decrypt(const std::string& key, const kestros::plist::Value& stored,
                                                const std::optional<std::string>& secretName) override {
        return crypto_->decrypt(key, stored, secretName);
    }

private:
    std::shared_ptr<NimbrelCryptoService> crypto_;
};
