/*
 * Fetches single values from the telephony preference domain and hands them out typed. The bool,
 * int and string readers go through getTelephonyPref, which refuses an empty key, synchronises,
 * copies and logs; they then test the value's type and otherwise return the caller's default.
 */
#include "Telvane/Source/IPTelephony/TelephonyPreferences.h"

#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/prefs/Preferences.h"

namespace prefs = kestros::prefs;

namespace {
// The system determination's logger: its decisions are what these values tune.
fku::StaticLogger log() { return makeStaticLogger(kQRMLogModule5wi); }
}  // namespace

std::optional<kestros::plist::Value> getTelephonyPref(const std::string& key) {
    const fku::StaticLogger logger = log();
    if (key.empty()) {
        logger.write(fku::level::kInfo, "getTelephonyPref with no key");
        return std::nullopt;
    }
    prefs::synchronize(kTelephonyPrefsDomain, prefs::kCurrentUser, prefs::kAnyHost);
    std::optional<kestros::plist::Value> value =
        prefs::copyValue(key, kTelephonyPrefsDomain, prefs::kCurrentUser, prefs::kAnyHost);
    if (value) {
        logger.log(fku::level::kDebug, "getTelephonyPref, value for key in pref file \"{}\" is {}", key,
                   value->description());
    } else {
        logger.log(fku::level::kInfo, "getTelephonyPref, did not find value for key in pref file : {}", key);
    }
    return value;
}

bool getTelephonyPrefBool(const std::string& key, bool defaultValue) {
    auto v = getTelephonyPref(key);
    // && binds tighter than ?:, so a missing value falls to the default before its type is asked.
    // The type must match exactly: a stored number 1 gives the default here, not true.
    return v && v->isBool() ? v->boolValue() : defaultValue;
}

int32_t getTelephonyPrefInt(const std::string& key, int32_t defaultValue) {
    auto v = getTelephonyPref(key);
    return v && v->isNumber() ? static_cast<int32_t>(v->asInt64()) : defaultValue;
}

std::string getTelephonyPrefString(const std::string& key, const std::string& defaultValue) {
    auto v = getTelephonyPref(key);
    return v && v->isString() ? v->stringValue() : defaultValue;
}
