#pragma once

// The audio system controller: per-category volumes (the levels of Volume.h), the full mute, the
// pickable output routes of a category and the one picked, and the active route of a category.
// There are no real routes here: the device simulator or a test sets the pickable routes and the
// active route names. Volume changes are posted on the default in-process notification centre as
// kAudioSystemVolumeDidChangeNotification with {category, volume, reason}. Thread-safe.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::audio {

// The wearer's media volume: the category whose routes are offered.
inline constexpr const char* kAudioCategoryAudioVideo = "Audio/Video";
inline constexpr const char* kAudioCategoryVoiceCommand = "VoiceCommand";
inline constexpr const char* kAudioCategoryScreenReader = "ScreenReader";

inline constexpr const char* kAudioSystemVolumeDidChangeNotification = "AudioSystemVolumeDidChangeNotification";
inline constexpr const char* kAudioVolumeCategoryKey = "AudioCategory";
inline constexpr const char* kAudioVolumeKey = "AudioVolume";
inline constexpr const char* kAudioVolumeChangeReasonKey = "AudioVolumeChangeReason";
inline constexpr const char* kAudioVolumeChangeReasonExplicit = "ExplicitVolumeChange";
// A category's volume came into force because another category became the current one.
inline constexpr const char* kAudioVolumeChangeReasonCategoryChange = "CategoryChange";

// Posted when the active route of a category changes: {category, route name}.
inline constexpr const char* kAudioActiveRouteDidChangeNotification = "AudioActiveRouteDidChangeNotification";

// Keys of a route description.
inline constexpr const char* kAudioRouteNameKey = "RouteName";            // display name
inline constexpr const char* kAudioRouteAudioNameKey = "AudioRouteName";  // kind: "Speaker", "HeadphonesBT", ...
inline constexpr const char* kAudioRouteTypeKey = "RouteType";
inline constexpr const char* kAudioRouteCurrentlyPickedKey = "RouteCurrentlyPicked";
inline constexpr const char* kAudioRouteSupportsWirelessStreamingKey = "RouteSupportsWirelessStreaming";
inline constexpr const char* kAudioRouteUIDKey = "RouteUID";
// The route type of the device's own output.
inline constexpr const char* kAudioRouteTypeDefault = "Default";

inline constexpr const char* kAudioControllerErrorDomain = "kestros.audio.controller";
enum AudioControllerError : int64_t { kAudioControllerErrorNoSuchRoute = 1 };

struct AudioRoute {
    std::string uid;
    std::string routeName;
    std::string audioRouteName;
    std::string routeType = kAudioRouteTypeDefault;
    bool currentlyPicked = false;
    bool supportsWirelessStreaming = false;

    // The description dictionary under the keys above.
    plist::Value description() const;
    bool operator==(const AudioRoute&) const = default;
};

class AudioSystemController {
public:
    static AudioSystemController& sharedInstance();

    // 0..1, 1 until set (the levels of Volume.h, so the other players follow them).
    float volumeForCategory(const std::string& category) const;
    // Clamped to 0..1; posts the change notification with the reason (also for an equal value).
    void setVolumeForCategory(const std::string& category, float volume,
                              const std::string& reason = kAudioVolumeChangeReasonExplicit);

    bool fullMute() const;
    void setFullMute(bool muted);

    // The device's speaker alone until the simulator offers more.
    std::vector<AudioRoute> pickableRoutesForCategory(const std::string& category) const;
    void setPickableRoutesForCategory(const std::string& category, std::vector<AudioRoute> routes);
    // Marks the route of that uid picked and every other of the category not picked.
    Status setPickedRoute(const std::string& category, const std::string& uid);
    std::optional<AudioRoute> pickedRouteForCategory(const std::string& category) const;

    // The kind of output a category plays through now (an audio route name, "Speaker" until set).
    std::string activeRouteNameForCategory(const std::string& category) const;
    void setActiveRouteNameForCategory(const std::string& category, const std::string& audioRouteName);

    static AudioRoute speakerRoute();

private:
    AudioSystemController() = default;
    mutable std::mutex mutex_;
    bool fullMute_ = false;
    std::vector<std::pair<std::string, std::vector<AudioRoute>>> routes_;
    std::vector<std::pair<std::string, std::string>> activeRoutes_;
};

}  // namespace kestros::audio
