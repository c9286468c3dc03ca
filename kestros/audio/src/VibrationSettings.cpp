/*
 * Reads and writes two vibration switches in the preferences, each with its own answer for when
 * nothing is stored: vibrating while silent counts as on, the accessibility switch as not
 * disabled.
 */
#include "kestros/audio/VibrationSettings.h"

#include "kestros/log/Log.h"
#include "kestros/prefs/Preferences.h"

namespace kestros::audio {

namespace {

bool readBool(const char* key, const char* domain, bool unset) {
    prefs::appSynchronize(domain);
    bool exists = false;
    const bool value = prefs::getAppBooleanValue(key, domain, &exists);
    // A missing value must not pass for a stored false, so exists decides whether the caller's
    // default applies.
    return exists ? value : unset;
}

void writeBool(const char* key, const char* domain, bool value) {
    // A failed save is logged and goes no further, since the setters return nothing.
    if (auto st = prefs::setAppValue(key, plist::Value(value), domain); !st.ok())
        KESTROS_LOG(log::kErr, "Could not save {} in {}: {}", key, domain, st.error().description());
}

}  // namespace

bool vibratesWhileSilent() { return readBool(kVibrateWhileSilentKey, kSoundsPreferencesDomain, true); }
void setVibratesWhileSilent(bool on) { writeBool(kVibrateWhileSilentKey, kSoundsPreferencesDomain, on); }

bool vibrationDisabledInAccessibility() {
    return readBool(kVibrationDisabledKey, kAccessibilityPreferencesDomain, false);
}
void setVibrationDisabledInAccessibility(bool disabled) {
    writeBool(kVibrationDisabledKey, kAccessibilityPreferencesDomain, disabled);
}

}  // namespace kestros::audio
