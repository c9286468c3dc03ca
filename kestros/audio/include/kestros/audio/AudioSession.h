#pragma once

// The audio session's current route: the input and output ports audio runs through. There is no
// audio hardware here: the route is what the device simulator or a test sets, and each change is
// posted on the default in-process notification centre as AVAudioSessionRouteChangeNotification,
// with the session as object and the reason under AVAudioSessionRouteChangeReasonKey.
// Thread-safe.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::audio {

inline constexpr const char* AVAudioSessionRouteChangeNotification = "AVAudioSessionRouteChangeNotification";
inline constexpr const char* AVAudioSessionRouteChangeReasonKey = "AVAudioSessionRouteChangeReasonKey";

enum AVAudioSessionRouteChangeReason : int64_t {
    AVAudioSessionRouteChangeReasonUnknown = 0,
    AVAudioSessionRouteChangeReasonNewDeviceAvailable = 1,
    AVAudioSessionRouteChangeReasonOldDeviceUnavailable = 2,
    AVAudioSessionRouteChangeReasonOverride = 4,
};

// Port types.
inline constexpr const char* AVAudioSessionPortBuiltInSpeaker = "Speaker";
inline constexpr const char* AVAudioSessionPortBuiltInReceiver = "Receiver";
inline constexpr const char* AVAudioSessionPortBuiltInMic = "MicrophoneBuiltIn";
inline constexpr const char* AVAudioSessionPortHeadphones = "Headphones";
inline constexpr const char* AVAudioSessionPortHeadsetMic = "MicrophoneWired";
inline constexpr const char* AVAudioSessionPortLineIn = "LineIn";
inline constexpr const char* AVAudioSessionPortLineOut = "LineOut";
inline constexpr const char* AVAudioSessionPortBluetoothHFP = "BluetoothHFP";
inline constexpr const char* AVAudioSessionPortBluetoothA2DP = "BluetoothA2DPOutput";
inline constexpr const char* AVAudioSessionPortBluetoothLE = "BluetoothLE";
inline constexpr const char* AVAudioSessionPortUSBAudio = "USBAudio";
inline constexpr const char* AVAudioSessionPortCarAudio = "CarAudio";

// Categories: what the process's audio is for, which decides how it meets other audio.
inline constexpr const char* AVAudioSessionCategoryAmbient = "Ambient";
inline constexpr const char* AVAudioSessionCategorySoloAmbient = "SoloAmbient";
inline constexpr const char* AVAudioSessionCategoryPlayback = "Playback";
inline constexpr const char* AVAudioSessionCategoryRecord = "Record";
inline constexpr const char* AVAudioSessionCategoryPlayAndRecord = "PlayAndRecord";
// Spoken feedback that must be heard over (or beside) whatever else plays.
inline constexpr const char* AVAudioSessionCategoryScreenReader = "ScreenReader";

enum AVAudioSessionCategoryOptions : uint64_t {
    AVAudioSessionCategoryOptionMixWithOthers = 1,
    AVAudioSessionCategoryOptionDuckOthers = 2,
};

inline constexpr const char* AVAudioSessionErrorDomain = "kestros.audio.session";
enum AVAudioSessionError : int64_t {
    AVAudioSessionErrorUnknownCategory = 1,
    AVAudioSessionErrorBadOptions = 2,
    AVAudioSessionErrorIsBusy = 3,  // deactivation refused while audio still runs
};

// Posted (object: the session) when the media server went away, and when it is back: a session
// must set its category up again after a reset.
inline constexpr const char* AVAudioSessionMediaServicesWereLostNotification =
    "AVAudioSessionMediaServicesWereLostNotification";
inline constexpr const char* AVAudioSessionMediaServicesWereResetNotification =
    "AVAudioSessionMediaServicesWereResetNotification";

struct AVAudioSessionPortDescription {
    std::string portType;
    std::string portName;
    std::string UID;
    bool operator==(const AVAudioSessionPortDescription&) const = default;
};

struct AVAudioSessionRouteDescription {
    std::vector<AVAudioSessionPortDescription> inputs;
    std::vector<AVAudioSessionPortDescription> outputs;
    bool operator==(const AVAudioSessionRouteDescription&) const = default;
};

class AVAudioSession {
public:
    static AVAudioSession& sharedInstance();

    // The device's own microphone and speaker until something else is connected.
    AVAudioSessionRouteDescription currentRoute() const;

    // Simulated hardware: replaces the route and posts the change (also when it is the same).
    void setCurrentRoute(AVAudioSessionRouteDescription route,
                         AVAudioSessionRouteChangeReason reason = AVAudioSessionRouteChangeReasonUnknown);

    static AVAudioSessionRouteDescription builtInRoute();

    // The earpiece in use cancels outside noise for the microphone (off until the simulator says).
    bool isEarpieceActiveNoiseCancelationEnabled() const;
    void setEarpieceActiveNoiseCancelationEnabled(bool enabled);

    // The category with its options (AVAudioSessionCategoryOptions bits); an unknown category or
    // option bit is refused and leaves the old one. SoloAmbient, no options, until set.
    Status setCategory(const std::string& category, uint64_t options = 0);
    std::string category() const;
    uint64_t categoryOptions() const;
    // There is no mixer: activation is kept (and counted) so that players and tests see it.
    Status setActive(bool active, uint64_t options = 0);
    bool isActive() const;
    uint64_t activationCount() const;
    // Simulated busy hardware: while set, setActive(false) fails with AVAudioSessionErrorIsBusy
    // and leaves the session active, so callers' error paths can be run.
    void setDeactivationFailsForTests(bool fails);

    // Simulated media server: lost makes the session inactive and posts the lost notification;
    // reset puts the category back to its default and posts the reset notification.
    void simulateMediaServicesLost();
    void simulateMediaServicesReset();

private:
    AVAudioSession();
    mutable std::mutex mutex_;
    AVAudioSessionRouteDescription route_;
    bool earpieceActiveNoiseCancelation_ = false;
    std::string category_ = AVAudioSessionCategorySoloAmbient;
    uint64_t categoryOptions_ = 0;
    bool active_ = false;
    uint64_t activations_ = 0;
    bool deactivationFails_ = false;
};

}  // namespace kestros::audio
