#include "Telvane/Source/TVNQpcServer/Handlers/CallsRequestArgs.h"

#include <cstring>

#include "kestros/qpc/Convert.h"
#include "kestros/time/Clock.h"

namespace calls_args {

using namespace kestros::qpc;

bool has(const qpc_object_t& d, const char* key) { return qpc_dictionary_get_value(d, key) != nullptr; }

std::optional<int64_t> getInt(const qpc_object_t& d, const char* key) {
    auto v = qpc_dictionary_get_value(d, key);
    switch (qpc_get_type(v)) {
    case QPC_TYPE_INT64: return qpc_int64_get_value(v);
    case QPC_TYPE_UINT64: return static_cast<int64_t>(qpc_uint64_get_value(v));
    default: return std::nullopt;
    }
}

int64_t getInt(const qpc_object_t& d, const char* key, int64_t fallback) { return getInt(d, key).value_or(fallback); }

bool getBool(const qpc_object_t& d, const char* key, bool fallback) {
    auto v = qpc_dictionary_get_value(d, key);
    return qpc_get_type(v) == QPC_TYPE_BOOL ? qpc_bool_get_value(v) : fallback;
}

std::optional<double> getDouble(const qpc_object_t& d, const char* key) {
    auto v = qpc_dictionary_get_value(d, key);
    if (qpc_get_type(v) != QPC_TYPE_DOUBLE) return std::nullopt;
    return qpc_double_get_value(v);
}

std::optional<std::string> getStringIf(const qpc_object_t& d, const char* key) {
    auto v = qpc_dictionary_get_value(d, key);
    if (qpc_get_type(v) != QPC_TYPE_STRING) return std::nullopt;
    return std::string(qpc_string_get_string_ptr(v), qpc_string_get_length(v));
}

std::string getString(const qpc_object_t& d, const char* key) { return getStringIf(d, key).value_or(std::string()); }

std::optional<CallUuid> getUuid(const qpc_object_t& d, const char* key) {
    auto v = qpc_dictionary_get_value(d, key);
    if (qpc_get_type(v) != QPC_TYPE_DATA || qpc_data_get_length(v) != 16) return std::nullopt;
    CallUuid uuid;
    std::memcpy(uuid.data(), qpc_data_get_bytes_ptr(v), 16);
    return uuid;
}

std::optional<kestros::plist::Value> getPlistDictionary(const qpc_object_t& d, const char* key) {
    auto v = qpc_dictionary_get_value(d, key);
    if (qpc_get_type(v) != QPC_TYPE_DICTIONARY) return std::nullopt;
    auto converted = toPlist(v);
    if (!converted.ok() || !converted->isDictionary()) return std::nullopt;
    return std::move(converted).value();
}

void setUuid(const qpc_object_t& reply, const CallUuid& uuid, const char* key) {
    qpc_dictionary_set_data(reply, key, uuid.data(), uuid.size());
}

void setPlist(const qpc_object_t& reply, const char* key, const kestros::plist::Value& value) {
    qpc_dictionary_set_value(reply, key, fromPlist(value));
}

int64_t nowSeconds() { return kestros::time::wallNanoseconds() / 1'000'000'000; }

}  // namespace calls_args
