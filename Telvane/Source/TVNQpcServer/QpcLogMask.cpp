#include "Telvane/Source/TVNQpcServer/QpcLogMask.h"

#include "Telvane/Source/Entitlements/EntitlementLogMasking.h"

#include <cstring>
#include <iterator>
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

// Subscriber and device identifiers and phone numbers: kept in the line only masked, so that two
// lines can still be matched without the identifier being readable.
constexpr const char* kIdentifierKeys[] = {
    "kFNKMobileEquipmentInfoIMEI",
    "kFNKMobileEquipmentInfoMEID",
    "kSubscriberImsi",
    "kSubscriberIccid",
    "kSubscriberGid1",
    "kSubscriberGid2",
    "kRegIMSI",
    "kRegDeviceID",
    "kRegMDN",
    "kPSMdn",
    "kPSDeviceId",
    "kPSPrimaryDeviceId",
    "kPhoneServicesDeviceId",
    "kPhoneNumber",
    "kNumber",
    "kCallDialedNumber",
    "kSettingsModelNumber",
    "kSettingsEffectivePhoneNumber",
    "kSmsRegisteredPhoneNumber",
    "kPhoneBookContactNumber",
    "kFNKPhoneBookNumberKey",
    "kFNKPhoneBookAltNumberKey",
    "deviceId",
    "imei",
    "iccid",
    "imsi",
};

bool listed(const char* key, const char* const* begin, const char* const* end) {
    for (auto it = begin; it != end; ++it) {
        if (std::strcmp(*it, key) == 0) return true;
    }
    return false;
}

qpc_object_t maskedIdentifier(const qpc_object_t& value) {
    if (qpc_get_type(value) == QPC_TYPE_STRING) {
        return qpc_string_create(entitlements::maskIdentifier(qpc_string_get_string_ptr(value)).c_str());
    }
    if (qpc_get_type(value) == QPC_TYPE_DICTIONARY || qpc_get_type(value) == QPC_TYPE_ARRAY) return value;
    return qpc_string_create("<masked>");
}

qpc_object_t masked(const qpc_object_t& o, int depth);

qpc_object_t maskedDictionary(const qpc_object_t& d, int depth) {
    qpc_object_t out = qpc_dictionary_create();
    qpc_dictionary_apply(d, [&](const char* key, const qpc_object_t& value) {
        if (isSecretLogKey(key)) {
            qpc_dictionary_set_string(out, key, "<masked>");
        } else if (isIdentifierLogKey(key) && qpc_get_type(value) != QPC_TYPE_DICTIONARY &&
                   qpc_get_type(value) != QPC_TYPE_ARRAY) {
            qpc_dictionary_set_value(out, key, maskedIdentifier(value));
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
    return key && listed(key, std::begin(kSecretKeys), std::end(kSecretKeys));
}

bool isIdentifierLogKey(const char* key) {
    return key && listed(key, std::begin(kIdentifierKeys), std::end(kIdentifierKeys));
}

std::string describeForLog(const qpc_object_t& object) {
    if (!object) return "(null)";
    return qpc_copy_description(masked(object, 0));
}
