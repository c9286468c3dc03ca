#pragma once
// Reading request arguments for the data and device handlers: an absent key or a value of
// another type reads as the default; presence-only keys are tested with has().
#include <cstdint>
#include <optional>
#include <string>

#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"

namespace dataargs {

using kestros::qpc::qpc_object_t;

inline bool has(const qpc_object_t& request, const char* key) {
    return kestros::qpc::qpc_dictionary_get_value(request, key) != nullptr;
}

// Signed or unsigned integers (unsigned ones above the signed range wrap, as the wire does).
inline std::optional<int64_t> getInteger(const qpc_object_t& request, const char* key) {
    qpc_object_t v = kestros::qpc::qpc_dictionary_get_value(request, key);
    switch (kestros::qpc::qpc_get_type(v)) {
    case kestros::qpc::QPC_TYPE_INT64:
        return kestros::qpc::qpc_dictionary_get_int64(request, key);
    case kestros::qpc::QPC_TYPE_UINT64:
        return static_cast<int64_t>(kestros::qpc::qpc_dictionary_get_uint64(request, key));
    default:
        return std::nullopt;
    }
}

inline int64_t getInteger(const qpc_object_t& request, const char* key, int64_t fallback) {
    return getInteger(request, key).value_or(fallback);
}

// Booleans or integers read as booleans (non-zero is true).
inline std::optional<bool> getBoolean(const qpc_object_t& request, const char* key) {
    qpc_object_t v = kestros::qpc::qpc_dictionary_get_value(request, key);
    if (kestros::qpc::qpc_get_type(v) == kestros::qpc::QPC_TYPE_BOOL) {
        return kestros::qpc::qpc_dictionary_get_bool(request, key);
    }
    if (auto i = getInteger(request, key)) return *i != 0;
    return std::nullopt;
}

inline std::optional<std::string> getString(const qpc_object_t& request, const char* key) {
    const char* s = kestros::qpc::qpc_dictionary_get_string(request, key);
    if (!s) return std::nullopt;
    return std::string(s);
}

// The value as a property-list value when it is of the given type.
inline std::optional<kestros::plist::Value> getPlist(const qpc_object_t& request, const char* key,
                                                     kestros::qpc::qpc_type_t type) {
    qpc_object_t v = kestros::qpc::qpc_dictionary_get_value_of_type(request, key, type);
    if (!v) return std::nullopt;
    auto converted = kestros::qpc::toPlist(v);
    if (!converted) return std::nullopt;
    return std::move(converted).value();
}

inline void setPlist(const qpc_object_t& reply, const char* key, const kestros::plist::Value& value) {
    kestros::qpc::qpc_dictionary_set_value(reply, key, kestros::qpc::fromPlist(value));
}

}  // namespace dataargs
