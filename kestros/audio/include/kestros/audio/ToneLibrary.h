#pragma once

// The tone library's manager for ringtones: a ringtone's tone identifier names a WAV file in the
// ringtone folder of the device, "<identifier>.wav". Identifiers arrive with outside messages
// (bulletins), so only plain names are valid: letters, digits, '.', '-' and '_', at most 128
// bytes, not starting with '.'; nothing else reaches the file system.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/audio/MediaPlayer.h"
#include "kestros/audio/Vibration.h"

namespace kestros::dispatch {
class Queue;
}

namespace kestros::audio {

inline constexpr const char* kRingtonesDirectory = "/Library/Ringtones";

bool isValidToneIdentifier(const std::string& toneIdentifier);
// The device path of the tone's file (whether or not it exists), and whether the identifier is
// valid; none for an invalid identifier.
std::optional<std::string> filePathForToneIdentifier(const std::string& toneIdentifier, bool* isValid);
// A media item of the tone's file; an error when the identifier is invalid or the file does not
// decode (missing, unreadable, not a WAV file).
Result<MediaItemPtr> newMediaItemForToneIdentifier(const std::string& toneIdentifier);

// The tone of an alert type that names none of its own: "default.<type>" for the alert types the
// library knows (1 to kLastToneAlertType); none for any other.
inline constexpr int32_t kLastToneAlertType = 32;
std::optional<std::string> defaultToneIdentifierForAlertType(int32_t alertType);

// The library's system vibrations by identifier ("vibration.system.alert", "vibration.system.pulse",
// "vibration.system.heartbeat", "vibration.system.rapid", "vibration.system.long"); none for an
// identifier it does not know.
std::optional<VibrationPattern> vibrationPatternForIdentifier(const std::string& vibrationIdentifier);

// One alert of the tone library: a tone (the sound file of its tone identifier in the ringtone
// folder, when there is one) and a vibration (the pattern its vibration identifier names), made
// for an alert type. Each play is recorded (Tones.h) and its vibration runs the motor. A play ends
// by itself once both its tone file and its vibration have run through, and then its completion
// runs on the target queue; a play with neither length lasts until stopped. A stopped play (by
// stop() or stopAllToneAlerts()) reports no completion. Thread-safe.
class ToneAlert : public std::enable_shared_from_this<ToneAlert> {
public:
    // An account's alert: the alert type's default tone (no per-account tones here) and no
    // vibration. None for an alert type the library does not know.
    static std::shared_ptr<ToneAlert> initWithType(int32_t alertType, const std::string& accountIdentifier);
    // The given tone when it is a valid identifier (an invalid one gives no tone), else the alert
    // type's default; the given vibration when the library knows it. None when neither a tone nor
    // a vibration is left to play.
    static std::shared_ptr<ToneAlert> initWithType(int32_t alertType, const std::optional<std::string>& toneIdentifier,
                                                   const std::optional<std::string>& vibrationIdentifier);

    int32_t alertType() const { return alertType_; }
    const std::optional<std::string>& accountIdentifier() const { return accountIdentifier_; }
    // What the alert plays, as resolved at creation.
    const std::optional<std::string>& toneIdentifier() const { return toneIdentifier_; }
    const std::optional<std::string>& vibrationIdentifier() const { return vibrationIdentifier_; }

    // False when the alert is playing already. targetQueue nullptr: the main queue.
    bool playWithCompletionHandler(std::function<void()> completion, std::shared_ptr<dispatch::Queue> targetQueue);
    // False when it was not playing.
    bool stop();
    bool isPlaying() const;

private:
    ToneAlert() = default;
    void didStop(uint64_t generation);
    void didFinish(uint64_t generation);

    int32_t alertType_ = 0;
    std::optional<std::string> accountIdentifier_, toneIdentifier_, vibrationIdentifier_;
    mutable std::mutex mutex_;
    uint64_t generation_ = 0;
    uint64_t toneHandle_ = 0, vibrationHandle_ = 0;
    std::function<void()> completion_;
};
using ToneAlertPtr = std::shared_ptr<ToneAlert>;

}  // namespace kestros::audio
