#pragma once

// What the request and response halves of the query model share: the JSON readers and the
// section templates.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "Telvane/Source/Entitlements/HTTPEntitlementQueryModel.h"

namespace entitlements::querymodel {

inline bool containsValue(const Json& array, const Json& value) {
    return std::find(array.begin(), array.end(), value) != array.end();
}

// The visual voicemail command names, by kind; kind 4 is none of them.
inline const char* vvmName(int kind) {
    switch (kind) {
        case 0: return "VVM-STATE";
        case 1: return "VVM-MBOXUPDATE";
        case 2: return "VVM-GREETINGCHANGED";
        case 3: return "VVM-SERVERCHANGED";
        default: return "";
    }
}

inline int toInt(const Json& v) {
    if (v.is_number_float()) {
        const double d = v.get<double>();
        return d >= -2147483648.0 && d <= 2147483647.0 ? static_cast<int>(d) : -1;
    }
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        return u <= 2147483647u ? static_cast<int>(u) : -1;
    }
    const int64_t i = v.get<int64_t>();
    return i >= INT32_MIN && i <= INT32_MAX ? static_cast<int>(i) : -1;
}

inline int vvmKind(const std::string& name) {
    for (int k = 0; k < 4; ++k)
        if (name == vvmName(k)) return k;
    return 4;
}

inline std::optional<std::string> asText(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    return std::string();
}

inline std::optional<std::string> stringMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

inline std::optional<std::vector<std::string>> stringList(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *it)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

inline std::optional<std::string> eapMethod(const Json& object) {
    auto text = stringMember(object, "connectivity-auth-type");
    if (!text) return std::nullopt;
    for (const char* m : {"EAP-SIM", "EAP-AKA", "EAP-MSCHAPv2", "EAP-GTC", "EAP-TLS", "Any", "None"}) {
        if (text->size() == std::char_traits<char>::length(m) &&
            std::equal(text->begin(), text->end(), m, [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            return std::string(m);
    }
    return std::nullopt;
}

}  // namespace entitlements::querymodel

namespace entitlements {

template <class T>
std::optional<int> HTTPEntitlementQueryModel::readSectionStatus(const Json& r, ResponseSection<T>& section) const {
    section = {};
    int status = 0;
    if (!readResponseStatus(r, status)) {
        log().log(fku::level::kError, "Invalid Response Status");
        return std::nullopt;
    }
    section.status = status;
    return status;
}

template <class Results>
std::shared_ptr<Results> HTTPEntitlementQueryModel::readStatusPayload(
    const Json& r, ResponseSection<std::shared_ptr<Results>>& section) const {
    const auto status = readSectionStatus(r, section);
    if (!status) return nullptr;
    auto results = std::make_shared<Results>();
    results->hasStatus = true;
    results->status = *status;
    return results;
}

template <class T>
bool HTTPEntitlementQueryModel::skipForStatus(ResponseSection<T>& section, T payload, const char* why) const {
    log().log(fku::level::kError, "{}", why);
    section.payload = std::move(payload);
    return true;
}

template <class Each>
void HTTPEntitlementQueryModel::forEachEntitlementEntry(const Json& list, const char* statusKey, const char* nameKey,
                                                        const char* invalidName, Each&& each) const {
    for (const auto& entry : list) {
        if (!entry.is_object()) {
            log().log(fku::level::kError, "Invalid Entitlement Response");
            break;
        }
        const int code = readEntitlementStatusCode(entry, statusKey);
        auto name = readEntitlementName(entry, nameKey);
        if (!name) {
            log().log(fku::level::kError, "{}", invalidName);
            break;
        }
        each(*name, code);
    }
}

}  // namespace entitlements
