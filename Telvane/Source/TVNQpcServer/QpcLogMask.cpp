#include "Telvane/Source/TVNQpcServer/QpcLogMask.h"

#include <cstring>
#include <string_view>

using namespace kestros::qpc;

namespace {

constexpr const char* kSecretKeys[] = {
    // subscriber and settings-model PINs, PUKs and passwords
    "kSubscriberPin",
    "kSubscriberPuk",
    "kSubscriberNewPin",
    "kSettingsModelPin",
    "kSettingsModelPin2",
    "kSettingsModelOldPassword",
    "kSettingsModelNewPassword",
    "kPhoneBookPassword",
    // authentication challenges and their results
    "kSubscriberAuthChallenge",
    "kSubscriberAuthInfo",
    "kUICCAuthenticationInfo",
    "kFNKSimSupportSIMAuthenticationSres",
    "kFNKSimSupportSIMAuthenticationKc",
    "kFNKSimSupportUICCAuthenticationRandKey",
    "kFNKSimSupportUICCAuthenticationAutnKey",
    "kFNKSimSupportUICCAuthenticationSresKey",
    "kFNKSimSupportUICCAuthenticationResKey",
    "kFNKSimSupportUICCAuthenticationKcKey",
    "kFNKSimSupportUICCAuthenticationIkKey",
    "kFNKSimSupportUICCAuthenticationCkKey",
    "kFNKSimSupportUICCAuthenticationAutsKey",
    "kFNKSimSupportUICCAuthenticationKsExtNafKey",
    // APN and IMS credentials
    "kUIApnsDict",
    "kManagedCellularProfileDict",
    "kFNKDeviceManagementIMSCredentialsList",
    // relay-calling account details: the phone number, the account (derived from it) and device ids
    "account-details",
    "kPhoneServicesGetDeviceList",
    "kPhoneServicesGetDeviceInfo",
    // voicemail and generic credentials inside payloads
    "pw",
    "password",
    "Password",
    "kPassword",
};

qpc_object_t masked(const qpc_object_t& o, int depth);

qpc_object_t maskedDictionary(const qpc_object_t& d, int depth) {
    qpc_object_t out = qpc_dictionary_create();
    qpc_dictionary_apply(d, [&](const char* key, const qpc_object_t& value) {
        if (isSecretLogKey(key)) {
            qpc_dictionary_set_string(out, key, "<masked>");
        } else {
            qpc_dictionary_set_value(out, key, masked(value, depth + 1));
        }
        return true;
    });
    return out;
}

qpc_object_t maskedArray(const qpc_object_t& a, int depth) {
    qpc_object_t out = qpc_array_create();
    const size_t count = qpc_array_get_count(a);
    for (size_t i = 0; i < count; ++i) qpc_array_append_value(out, masked(qpc_array_get_value(a, i), depth + 1));
    return out;
}

qpc_object_t masked(const qpc_object_t& o, int depth) {
    // Messages are small; the bound only keeps a hostile nesting from costing more than a line.
    if (depth > 32) return qpc_string_create("<too deep>");
    switch (qpc_get_type(o)) {
    case QPC_TYPE_DICTIONARY: return maskedDictionary(o, depth);
    case QPC_TYPE_ARRAY: return maskedArray(o, depth);
    default: return o;
    }
}

}  // namespace

bool isSecretLogKey(const char* key) {
    if (!key) return false;
    for (const char* secret : kSecretKeys) {
        if (std::strcmp(secret, key) == 0) return true;
    }
    return false;
}

std::string describeForLog(const qpc_object_t& object) {
    if (!object) return "(null)";
    return qpc_copy_description(masked(object, 0));
}
