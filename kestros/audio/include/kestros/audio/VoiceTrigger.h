#pragma once
// The voice-trigger library's event info as far as the system needs it: which of its keys may be
// logged or sent off the device.

#include <optional>
#include <string_view>

#include "kestros/plist/Value.h"

namespace kestros::audio {

// True for a key whose value is safe to log: when and how strongly the trigger fired, never the
// audio, the phrase heard or anything that names the speaker.
//   "triggerStartSeconds", "triggerEndSeconds", "triggerFireSeconds", "triggerScore",
//   "triggerThreshold", "triggerStartSampleCount", "triggerEndSampleCount",
//   "triggerFireSampleCount", "channel"
bool VTEventInfoKeyIsSafeForLogging(std::string_view key);

// The info with only its allow-listed keys whose values are numbers or booleans; nullopt for
// nullopt, and an empty dictionary for anything that is not a dictionary.
std::optional<plist::Value> VTSanitizeEventInfoForLogging(const std::optional<plist::Value>& info);

// Posted system-wide when the voice trigger first suspects the trigger phrase, before it is sure:
// listeners may warm up.
inline constexpr const char* kVTEarlyDetectNotification = "com.quillon.voicetrigger.early-detect";

// The user's voice-trigger settings, booleans of the mobile user's "com.quillon.voicetrigger"
// domain (off when unset): listening at all, and listening on battery as well as on the charger.
inline constexpr const char* kVTPreferencesDomain = "com.quillon.voicetrigger";
// Posted system-wide when the listening switch is set, so readers need not poll the domain.
inline constexpr const char* kVTEnabledChangedNotification = "com.quillon.voicetrigger.EnabledChanged";
class VTPreferences {
public:
    static VTPreferences& sharedPreferences();
    bool voiceTriggerEnabled() const;
    void setVoiceTriggerEnabled(bool enabled);
    bool voiceTriggerEnabledWhenChargerDisconnected() const;
    void setVoiceTriggerEnabledWhenChargerDisconnected(bool enabled);
};

}  // namespace kestros::audio
