#pragma once

// The user's vibration settings as the sound and accessibility settings keep them, for the
// mobile user: whether the device vibrates while the ringer is silent (sounds domain, on when
// unset) and whether vibration is switched off altogether in the accessibility settings
// (accessibility domain, off when unset). Each read synchronises the domain first, so a value
// the settings app wrote in another process is seen at once. Thread-safe.

namespace kestros::audio {

inline constexpr const char* kSoundsPreferencesDomain = "com.quillon.sounds";
inline constexpr const char* kVibrateWhileSilentKey = "silent-vibrate";
inline constexpr const char* kAccessibilityPreferencesDomain = "com.quillon.accessibility";
inline constexpr const char* kVibrationDisabledKey = "VibrationDisabled";

bool vibratesWhileSilent();
void setVibratesWhileSilent(bool on);
bool vibrationDisabledInAccessibility();
void setVibrationDisabledInAccessibility(bool disabled);

}  // namespace kestros::audio
