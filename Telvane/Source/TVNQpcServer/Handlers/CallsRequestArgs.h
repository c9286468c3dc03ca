#pragma once
// Reading request arguments and writing reply keys the way the client service's conventions say:
// an absent key, or a value of another type, reads as the default.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QRM/Modules/CallModule/CallController.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"

namespace calls_args {

using kestros::qpc::qpc_object_t;

bool has(const qpc_object_t& d, const char* key);
std::optional<int64_t> getInt(const qpc_object_t& d, const char* key);  // int64 or uint64 values
int64_t getInt(const qpc_object_t& d, const char* key, int64_t fallback);
bool getBool(const qpc_object_t& d, const char* key, bool fallback = false);
std::optional<double> getDouble(const qpc_object_t& d, const char* key);
std::optional<std::string> getStringIf(const qpc_object_t& d, const char* key);
std::string getString(const qpc_object_t& d, const char* key);
// A data value of exactly 16 bytes; anything else is no UUID.
std::optional<CallUuid> getUuid(const qpc_object_t& d, const char* key = "kUuid");
// The request's dictionary under key as a property-list dictionary.
std::optional<kestros::plist::Value> getPlistDictionary(const qpc_object_t& d, const char* key);

void setUuid(const qpc_object_t& reply, const CallUuid& uuid, const char* key = "kUuid");
void setPlist(const qpc_object_t& reply, const char* key, const kestros::plist::Value& value);

// Current wall-clock second.
int64_t nowSeconds();
// Client times are seconds since 2001-01-01; the call lists keep seconds since 1970.
inline constexpr double kAbsoluteTimeIntervalSince1970 = 978307200.0;

}  // namespace calls_args
