#include "Telvane/Source/Entitlements/EntitlementLogMasking.h"

#include <array>
#include <string_view>

namespace entitlements {

namespace {
constexpr std::array<std::string_view, 7> kSecretKeys = {"token", "service-token", "vesk-token", "old-vesk-token",
                                                         "sip-password", "app-token", "payload"};
constexpr std::array<std::string_view, 9> kIdentifierKeys = {"subscriber-id", "unique-id", "device-account-identifier",
                                                             "test-iccid", "imsi", "iccid", "imei", "client-nonce",
                                                             "sip-username"};
template <size_t N>
bool listed(const std::array<std::string_view, N>& keys, const std::string& key) {
    for (auto k : keys)
        if (k == key) return true;
    return false;
}
}  // namespace

std::string maskIdentifier(const std::string& identifier) {
    if (identifier.empty()) return "<empty>";
    const std::string tail = identifier.size() > 6 ? identifier.substr(identifier.size() - 2) : "";
    return "<" + std::to_string(identifier.size()) + " chars" + (tail.empty() ? "" : ", .." + tail) + ">";
}

nlohmann::ordered_json redactForLog(const nlohmann::ordered_json& document) {
    if (document.is_array()) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& e : document) out.push_back(redactForLog(e));
        return out;
    }
    if (!document.is_object()) return document;
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [key, value] : document.items()) {
        if (listed(kSecretKeys, key)) continue;
        if (listed(kIdentifierKeys, key) && value.is_string()) out[key] = maskIdentifier(value.get<std::string>());
        else out[key] = redactForLog(value);
    }
    return out;
}

}  // namespace entitlements
