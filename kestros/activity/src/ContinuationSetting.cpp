#include "kestros/activity/ContinuationSetting.h"

#include "kestros/base/Strings.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"

namespace kestros::activity {

namespace {

constexpr const char* kSettingsUser = "mobile";

// Read as the daemon reads it: unset is allowed, a value that is no yes is not.
bool readSwitch(const char* key) {
    auto v = prefs::copyValue(key, kActivityContinuationDomain, kSettingsUser, prefs::kAnyHost);
    if (!v) return true;
    if (v->isBool() || v->isNumber()) return v->truthValue();
    if (!v->isString()) return false;
    const std::string& t = v->stringValue();
    return strings::equalsCaseInsensitive(t, "yes") || strings::equalsCaseInsensitive(t, "true") || t == "1";
}

}  // namespace

ActivityContinuationSetting activityContinuationSetting() {
    prefs::synchronize(kActivityContinuationDomain, kSettingsUser, prefs::kAnyHost);
    return {readSwitch(kActivityAdvertisingAllowedKey), readSwitch(kActivityReceivingAllowedKey)};
}

Status setActivityContinuationEnabled(bool enabled) { return setActivityContinuationSetting({enabled, enabled}); }

Status setActivityContinuationSetting(const ActivityContinuationSetting& setting) {
    auto toSet = plist::Value::dictionary({{kActivityAdvertisingAllowedKey, plist::Value(setting.advertising)},
                                           {kActivityReceivingAllowedKey, plist::Value(setting.receiving)}});
    auto status = prefs::setMultiple(toSet, {}, kActivityContinuationDomain, kSettingsUser, prefs::kAnyHost);
    if (!status) return status;
    postActivityContinuationChanged();
    return {};
}

bool isActivityContinuationPreference(std::string_view domain, std::string_view key) {
    return domain == kActivityContinuationDomain &&
           (key == kActivityAdvertisingAllowedKey || key == kActivityReceivingAllowedKey);
}

void postActivityContinuationChanged() { notify::notify_post(kActivityContinuationChangedNotification); }

}  // namespace kestros::activity
