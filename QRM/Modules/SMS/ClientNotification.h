#pragma once
// One client event being built (its dictionary made on first use), the phone-number
// registration state event, and the client entitlement lookups that request handlers use.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"

class ClientNotification {
public:
    // Sends (event, dictionary or QPC null); the client service by default.
    using Sender = std::function<void(int32_t event, const kestros::qpc::qpc_object_t& dict)>;

    explicit ClientNotification(int32_t event, Sender sender = nullptr);

    kestros::plist::Dictionary& dictionary();
    // A missing value stores nothing (logged).
    void setValue(const std::string& key, const std::optional<kestros::plist::Value>& value);
    void send();

private:
    int32_t event_;
    Sender sender_;
    std::optional<kestros::plist::Dictionary> dictionary_;
};

inline constexpr int32_t kFNKEventPhoneNumberRegistrationStateNumber = 140;
void sendPhoneNumberRegistrationStateEvent(bool registered, ClientNotification::Sender sender = nullptr);

// The entitlement number of exactly these bytes (no terminator needed); none when unknown.
std::optional<int32_t> getQpcEntitlementId(const char* bytes, size_t length);
// Whether the client that sent `message` holds the entitlement; false without a client connection.
bool hasQpcEntitlement(const kestros::qpc::qpc_object_t& message, int32_t entitlement);
