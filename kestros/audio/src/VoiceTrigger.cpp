/*
 * Reduces voice-trigger event info to what may be logged, and keeps two listening switches in the
 * preferences of one fixed user. Sanitizing puts each entry through a type check and then a name
 * check against a fixed list. The switches are not cached here: each getter reads preferences and
 * each setter writes them, and of the two setters only the main switch's posts a notification.
 */
#include "kestros/audio/VoiceTrigger.h"

#include <array>

#include "kestros/notify/Notify.h"
#include "kestros/prefs/Preferences.h"

namespace kestros::audio {

namespace {
constexpr std::array<std::string_view, 9> kSafeKeys = {
    "triggerStartSeconds",     "triggerEndSeconds",     "triggerFireSeconds",
    "triggerScore",            "triggerThreshold",      "triggerStartSampleCount",
    "triggerEndSampleCount",   "triggerFireSampleCount", "channel",
};
}  // namespace

bool VTEventInfoKeyIsSafeForLogging(std::string_view key) {
    for (auto k : kSafeKeys)
        if (k == key) return true;
    return false;
}

std::optional<plist::Value> VTSanitizeEventInfoForLogging(const std::optional<plist::Value>& info) {
    // Absent info stays absent, while info whose entries are all dropped comes back as an empty
    // dictionary, so a caller can still tell the two apart.
    if (!info) return std::nullopt;
    plist::Dictionary out;
    for (const auto& [key, value] : info->entries()) {
        // A string or container under a safe name could still carry what the list keeps out.
        if (!value.isNumber() && !value.isBool()) continue;
        if (VTEventInfoKeyIsSafeForLogging(key)) out.set(key, value);
    }
    return std::move(out).freeze();
}

}  // namespace kestros::audio

namespace kestros::audio {

namespace {
constexpr const char* kUser = "mobile";
constexpr const char* kEnabledKey = "VoiceTrigger Enabled";
constexpr const char* kEnabledOnBatteryKey = "VoiceTrigger Enabled When Charger Disconnected";

bool readBool(const char* key) {
    auto v = prefs::copyValue(key, kVTPreferencesDomain, kUser, prefs::kAnyHost);
    // A key without a stored value reads as false, so both switches are off until something sets
    // them.
    return v && v->truthValue();
}
void writeBool(const char* key, bool value) {
    (void)prefs::setValue(key, plist::Value(value), kVTPreferencesDomain, kUser, prefs::kAnyHost);
}
}  // namespace

VTPreferences& VTPreferences::sharedPreferences() {
    static VTPreferences shared;
    return shared;
}
bool VTPreferences::voiceTriggerEnabled() const { return readBool(kEnabledKey); }
void VTPreferences::setVoiceTriggerEnabled(bool enabled) {
    writeBool(kEnabledKey, enabled);
    // Posted after the write, so that a listener reading the switch in response finds the new
    // value. Setting the same value again posts too.
    notify::notify_post(kVTEnabledChangedNotification);
}
bool VTPreferences::voiceTriggerEnabledWhenChargerDisconnected() const { return readBool(kEnabledOnBatteryKey); }
void VTPreferences::setVoiceTriggerEnabledWhenChargerDisconnected(bool enabled) { writeBool(kEnabledOnBatteryKey, enabled); }

}  // namespace kestros::audio
