/*
 * Converts the two IMS registration values between typed structs and QPC dictionaries. The readers
 * check types and fall back to defaults, so malformed input yields a usable struct.
 */
#include "QRM/Modules/IMS/IMSRegistrationValues.h"

using namespace kestros::qpc;

namespace {
// The type is tested before the value is read, so a number or string under the key counts as
// false.
bool flagOf(const qpc_object_t& d, const char* key) {
    qpc_object_t v = qpc_dictionary_get_value(d, key);
    return qpc_get_type(v) == QPC_TYPE_BOOL && qpc_bool_get_value(v);
}
// Signed input is reinterpreted, not clamped: -1 becomes the largest 64-bit value.
uint64_t unsignedOf(const qpc_object_t& d, const char* key) {
    qpc_object_t v = qpc_dictionary_get_value(d, key);
    if (qpc_get_type(v) == QPC_TYPE_UINT64) return qpc_uint64_get_value(v);
    if (qpc_get_type(v) == QPC_TYPE_INT64) return static_cast<uint64_t>(qpc_int64_get_value(v));
    return 0;
}
}  // namespace

IMSRegistrationRestState IMSRegistrationRestState::from(const qpc_object_t& value) {
    IMSRegistrationRestState s;
    if (qpc_get_type(value) != QPC_TYPE_DICTIONARY) return s;
    s.registered = flagOf(value, "registered");
    s.serviceMask = unsignedOf(value, "serviceMask");
    s.isOnWifi = flagOf(value, "isOnWifi");
    return s;
}

qpc_object_t IMSRegistrationRestState::toQpc() const {
    qpc_object_t d = qpc_dictionary_create();
    qpc_dictionary_set_bool(d, "registered", registered);
    qpc_dictionary_set_uint64(d, "serviceMask", serviceMask);
    qpc_dictionary_set_bool(d, "isOnWifi", isOnWifi);
    return d;
}

IMSRegistrationMode IMSRegistrationMode::from(const qpc_object_t& value) {
    IMSRegistrationMode m;
    if (qpc_get_type(value) != QPC_TYPE_DICTIONARY) return m;
    m.iwlan = flagOf(value, "iwlan");
    // toQpc writes transport as signed, while unsignedOf returns it unsigned; casting back
    // restores a negative number, so -1 survives the round trip.
    m.transport = static_cast<int64_t>(unsignedOf(value, "transport"));
    return m;
}

qpc_object_t IMSRegistrationMode::toQpc() const {
    qpc_object_t d = qpc_dictionary_create();
    qpc_dictionary_set_bool(d, "iwlan", iwlan);
    qpc_dictionary_set_int64(d, "transport", transport);
    return d;
}
