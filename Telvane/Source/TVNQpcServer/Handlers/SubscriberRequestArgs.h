#pragma once
// Reading request arguments the way the client service's conventions ask: an absent key or a
// value of another type reads as the default; selector keys are tested for presence only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestros/qpc/Api.h"

namespace handlerargs {

namespace qpc = kestros::qpc;

inline bool has(const qpc::qpc_object_t& request, const char* key) {
    return qpc::qpc_dictionary_get_value(request, key) != nullptr;
}

inline std::string readString(const qpc::qpc_object_t& request, const char* key) {
    const char* s = qpc::qpc_dictionary_get_string(request, key);
    return s ? std::string(s, qpc::qpc_string_get_length(qpc::qpc_dictionary_get_value(request, key))) : std::string();
}

inline std::optional<std::string> readOptionalString(const qpc::qpc_object_t& request, const char* key) {
    if (!qpc::qpc_dictionary_get_string(request, key)) return std::nullopt;
    return readString(request, key);
}

inline int64_t readInt64(const qpc::qpc_object_t& request, const char* key) {
    return qpc::qpc_dictionary_get_int64(request, key);
}

// The low 32 bits of a 64-bit integer value, as the wire carries only 64-bit integers.
inline int32_t readInt32(const qpc::qpc_object_t& request, const char* key) {
    return static_cast<int32_t>(readInt64(request, key));
}

inline uint32_t readUInt32(const qpc::qpc_object_t& request, const char* key) {
    return static_cast<uint32_t>(readInt64(request, key));
}

inline bool readBool(const qpc::qpc_object_t& request, const char* key) {
    return qpc::qpc_dictionary_get_bool(request, key);
}

// Nothing when the value is not data.
inline std::optional<std::vector<uint8_t>> readData(const qpc::qpc_object_t& request, const char* key) {
    qpc::qpc_object_t v = qpc::qpc_dictionary_get_value_of_type(request, key, qpc::QPC_TYPE_DATA);
    if (!v) return std::nullopt;
    const auto* bytes = static_cast<const uint8_t*>(qpc::qpc_data_get_bytes_ptr(v));
    return std::vector<uint8_t>(bytes, bytes + qpc::qpc_data_get_length(v));
}

inline void setData(const qpc::qpc_object_t& reply, const char* key, const std::vector<uint8_t>& bytes) {
    qpc::qpc_dictionary_set_data(reply, key, bytes.data(), bytes.size());
}

}  // namespace handlerargs
