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

private:
    AVAudioSession();
    mutable std::mutex mutex_;
    AVAudioSessionRouteDescription route_;
    bool earpieceActiveNoiseCancelation_ = false;
};

}  // namespace kestros::audio
