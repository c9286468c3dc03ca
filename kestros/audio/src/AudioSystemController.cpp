/*
 * Keeps volumes, selectable routes and active route names per audio category for the whole
 * process. Volumes live in the functions of Volume.h, while routes, active names and the mute flag
 * are held here behind a mutex. A category with no stored entry behaves as if it had the built-in
 * speaker, so lookups add nothing. Changes to a volume or an active route name are stored first
 * and then posted with no lock of this class held; changes to the mute flag or the picked route
 * post nothing.
 */
#include "kestros/audio/AudioSystemController.h"

#include <algorithm>
#include <cmath>

#include "kestros/audio/Volume.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/notify/NotificationCenter.h"

namespace kestros::audio {

plist::Value AudioRoute::description() const {
    return plist::Value::dictionary({
        {kAudioRouteUIDKey, plist::Value(uid)},
        {kAudioRouteNameKey, plist::Value(routeName)},
        {kAudioRouteAudioNameKey, plist::Value(audioRouteName)},
        {kAudioRouteTypeKey, plist::Value(routeType)},
        {kAudioRouteCurrentlyPickedKey, plist::Value(currentlyPicked)},
        {kAudioRouteSupportsWirelessStreamingKey, plist::Value(supportsWirelessStreaming)},
    });
}

AudioRoute AudioSystemController::speakerRoute() {
    AudioRoute r;
    r.uid = "Speaker";
    r.routeName = "Speaker";
    r.audioRouteName = "Speaker";
    r.routeType = kAudioRouteTypeDefault;
    r.currentlyPicked = true;
    return r;
}

AudioSystemController& AudioSystemController::sharedInstance() {
    // Never destroyed: a sound may ask for its volume while the process ends.
    static AudioSystemController* shared = [] {
        auto* c = new AudioSystemController;
        // Clears the lists so that categories fall back to the speaker, and resets the volumes
        // too, because they are stored outside this object.
        registerSingletonReset([c] {
            std::lock_guard l(c->mutex_);
            c->fullMute_ = false;
            c->routes_.clear();
            c->activeRoutes_.clear();
            resetVolumes();
        });
        return c;
    }();
    return *shared;
}

float AudioSystemController::volumeForCategory(const std::string& category) const {
    return audio::volumeForCategory(category);
}

void AudioSystemController::setVolumeForCategory(const std::string& category, float volume, const std::string& reason) {
    // Has to come before the clamp: comparisons with NaN are false, so std::clamp would hand it
    // through and it would be stored.
    if (std::isnan(volume)) {
        KESTROS_LOG(log::kWarning, "audio: volume for {} is not a number; ignored", category);
        return;
    }
    float clamped = std::clamp(volume, 0.0f, 1.0f);
    // Logs only when the clamp changed the value: 1.5 is stored as 1.0 with a warning, while 0.4
    // passes silently.
    if (clamped != volume) KESTROS_LOG(log::kWarning, "audio: volume {} for {} outside 0..1; {} taken", volume, category, clamped);
    audio::setVolumeForCategory(category, clamped);
    // Carries the clamped volume, not the one asked for. It is sent even when the new volume
    // equals the old one.
    notify::NotificationCenter::defaultCenter().post(
        kAudioSystemVolumeDidChangeNotification, this,
        plist::Value::dictionary({{kAudioVolumeCategoryKey, plist::Value(category)},
                                  {kAudioVolumeKey, plist::Value(double(clamped))},
                                  {kAudioVolumeChangeReasonKey, plist::Value(reason)}}));
}

bool AudioSystemController::fullMute() const {
    std::lock_guard l(mutex_);
    return fullMute_;
}

// Sets a flag only. The stored volumes are not changed, so they are still there when the mute is
// lifted.
void AudioSystemController::setFullMute(bool muted) {
    std::lock_guard l(mutex_);
    fullMute_ = muted;
}

// Returns a copy, so the caller can walk the list without the lock. A stored list is returned even
// if it is empty; the speaker stands in only for a category that was never set.
std::vector<AudioRoute> AudioSystemController::pickableRoutesForCategory(const std::string& category) const {
    std::lock_guard l(mutex_);
    for (const auto& [c, routes] : routes_)
        if (c == category) return routes;
    return {speakerRoute()};
}

// Replaces the category's list whole, including which route is picked. Updating the entry in place
// keeps one entry per category, which the lookups rely on because they stop at the first match.
void AudioSystemController::setPickableRoutesForCategory(const std::string& category, std::vector<AudioRoute> routes) {
    std::lock_guard l(mutex_);
    for (auto& [c, r] : routes_) {
        if (c == category) {
            r = std::move(routes);
            return;
        }
    }
    routes_.emplace_back(category, std::move(routes));
}

Status AudioSystemController::setPickedRoute(const std::string& category, const std::string& uid) {
    std::lock_guard l(mutex_);
    std::vector<AudioRoute>* routes = nullptr;
    for (auto& [c, r] : routes_)
        if (c == category) routes = &r;
    // A category seen for the first time gets the default list stored, so that there is something
    // to mark. This happens even if the uid then turns out to be unknown.
    if (!routes) {
        routes_.emplace_back(category, std::vector<AudioRoute>{speakerRoute()});
        // Taken after emplace_back, which may move the vector's elements and would leave an
        // earlier pointer dangling.
        routes = &routes_.back().second;
    }
    bool found = std::any_of(routes->begin(), routes->end(), [&](const AudioRoute& r) { return r.uid == uid; });
    // Checked before the marking loop, so an unknown uid leaves the present pick as it was.
    if (!found) return Error(kAudioControllerErrorDomain, kAudioControllerErrorNoSuchRoute, "no route " + uid);
    // Writes each route's flag, so picking one also unpicks the others.
    for (auto& r : *routes) r.currentlyPicked = r.uid == uid;
    return {};
}

// Takes no lock itself, because pickableRoutesForCategory locks and returns a copy. The result is
// empty when the stored list has no picked route.
std::optional<AudioRoute> AudioSystemController::pickedRouteForCategory(const std::string& category) const {
    for (const auto& r : pickableRoutesForCategory(category))
        if (r.currentlyPicked) return r;
    return std::nullopt;
}

std::string AudioSystemController::activeRouteNameForCategory(const std::string& category) const {
    std::lock_guard l(mutex_);
    for (const auto& [c, name] : activeRoutes_)
        if (c == category) return name;
    return "Speaker";
}

// The name is not compared with the pickable routes, and the picked route does not follow it; the
// two are kept apart.
void AudioSystemController::setActiveRouteNameForCategory(const std::string& category, const std::string& audioRouteName) {
    {
        std::lock_guard l(mutex_);
        bool set = false;
        for (auto& [c, name] : activeRoutes_) {
            if (c == category) {
                name = audioRouteName;
                set = true;
            }
        }
        if (!set) activeRoutes_.emplace_back(category, audioRouteName);
    }
    notify::NotificationCenter::defaultCenter().post(
        kAudioActiveRouteDidChangeNotification, this,
        plist::Value::dictionary({{kAudioVolumeCategoryKey, plist::Value(category)},
                                  {kAudioRouteAudioNameKey, plist::Value(audioRouteName)}}));
}

}  // namespace kestros::audio
