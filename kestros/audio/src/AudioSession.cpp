/*
 * Holds the app's audio session state (route, category, active flag, earpiece noise cancelation)
 * in one process-wide object behind a single mutex. Setters check their input before they take the
 * lock and change nothing when they refuse it. Route changes and the simulated loss or reset of
 * media services are stored first and then posted to the default notification center, so an
 * observer that asks the session back sees the new state.
 */
#include "kestros/audio/AudioSession.h"

#include "kestros/base/Singleton.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"

namespace kestros::audio {

AVAudioSession::AVAudioSession() : route_(builtInRoute()) {}

AVAudioSession& AVAudioSession::sharedInstance() {
    // Never destroyed: observers may ask for the route while the process ends.
    static AVAudioSession* shared = [] {
        auto* s = new AVAudioSession;
        // The reset puts the fields back in place and does not build a new object, so references
        // already handed out stay valid. It posts no notification.
        registerSingletonReset([s] {
            std::lock_guard l(s->mutex_);
            s->route_ = builtInRoute();
            s->earpieceActiveNoiseCancelation_ = false;
            s->category_ = AVAudioSessionCategorySoloAmbient;
            s->categoryOptions_ = 0;
            s->active_ = false;
            s->activations_ = 0;
            s->deactivationFails_ = false;
        });
        return s;
    }();
    return *shared;
}

AVAudioSessionRouteDescription AVAudioSession::builtInRoute() {
    return {{{AVAudioSessionPortBuiltInMic, "Microphone", "Built-In Microphone"}},
            {{AVAudioSessionPortBuiltInSpeaker, "Speaker", "Speaker"}}};
}

AVAudioSessionRouteDescription AVAudioSession::currentRoute() const {
    std::lock_guard l(mutex_);
    return route_;
}

void AVAudioSession::setCurrentRoute(AVAudioSessionRouteDescription route, AVAudioSessionRouteChangeReason reason) {
    {
        // The inner scope ends the lock before the post. An observer that calls currentRoute()
        // from its handler would otherwise wait for a mutex its own thread holds.
        std::lock_guard l(mutex_);
        route_ = std::move(route);
    }
    notify::NotificationCenter::defaultCenter().post(
        AVAudioSessionRouteChangeNotification, this,
        plist::Value::dictionary({{AVAudioSessionRouteChangeReasonKey, plist::Value(int64_t(reason))}}));
}

bool AVAudioSession::isEarpieceActiveNoiseCancelationEnabled() const {
    std::lock_guard l(mutex_);
    return earpieceActiveNoiseCancelation_;
}

void AVAudioSession::setEarpieceActiveNoiseCancelationEnabled(bool enabled) {
    std::lock_guard l(mutex_);
    earpieceActiveNoiseCancelation_ = enabled;
}

namespace {
bool knownCategory(const std::string& c) {
    for (const char* k : {AVAudioSessionCategoryAmbient, AVAudioSessionCategorySoloAmbient, AVAudioSessionCategoryPlayback,
                          AVAudioSessionCategoryRecord, AVAudioSessionCategoryPlayAndRecord,
                          AVAudioSessionCategoryScreenReader})
        if (c == k) return true;
    return false;
}
}  // namespace

// Both checks come before either field is written, so a refused call leaves the old category and
// options together. The options are replaced, not merged: passing 0 clears earlier ones.
Status AVAudioSession::setCategory(const std::string& category, uint64_t options) {
    if (!knownCategory(category))
        return Error(AVAudioSessionErrorDomain, AVAudioSessionErrorUnknownCategory, "unknown audio category " + category);
    // Masks out the two known bits; anything left over is an unknown option and fails the whole
    // call.
    if (options & ~uint64_t(AVAudioSessionCategoryOptionMixWithOthers | AVAudioSessionCategoryOptionDuckOthers))
        return Error(AVAudioSessionErrorDomain, AVAudioSessionErrorBadOptions, "unknown audio category options");
    std::lock_guard l(mutex_);
    category_ = category;
    categoryOptions_ = options;
    return {};
}

std::string AVAudioSession::category() const {
    std::lock_guard l(mutex_);
    return category_;
}

uint64_t AVAudioSession::categoryOptions() const {
    std::lock_guard l(mutex_);
    return categoryOptions_;
}

Status AVAudioSession::setActive(bool active, uint64_t) {
    std::lock_guard l(mutex_);
    // Only deactivation can be made to fail; activating still works while the flag is set.
    if (!active && deactivationFails_)
        return Error(AVAudioSessionErrorDomain, AVAudioSessionErrorIsBusy, "the audio session is busy");
    // Counts changes from inactive to active, not calls: true, true, false, true gives 2.
    if (active && !active_) ++activations_;
    active_ = active;
    return {};
}

void AVAudioSession::setDeactivationFailsForTests(bool fails) {
    std::lock_guard l(mutex_);
    deactivationFails_ = fails;
}

bool AVAudioSession::isActive() const {
    std::lock_guard l(mutex_);
    return active_;
}

uint64_t AVAudioSession::activationCount() const {
    std::lock_guard l(mutex_);
    return activations_;
}

// Clears only the active flag. Category and options survive, unlike in simulateMediaServicesReset.
void AVAudioSession::simulateMediaServicesLost() {
    {
        std::lock_guard l(mutex_);
        active_ = false;
    }
    notify::NotificationCenter::defaultCenter().post(AVAudioSessionMediaServicesWereLostNotification, this);
}

// Also returns category and options to their defaults, so a client has to set them again before it
// activates. The route and the activation count stay.
void AVAudioSession::simulateMediaServicesReset() {
    {
        std::lock_guard l(mutex_);
        active_ = false;
        category_ = AVAudioSessionCategorySoloAmbient;
        categoryOptions_ = 0;
    }
    notify::NotificationCenter::defaultCenter().post(AVAudioSessionMediaServicesWereResetNotification, this);
}

}  // namespace kestros::audio
