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
        registerSingletonReset([s] {
            std::lock_guard l(s->mutex_);
            s->route_ = builtInRoute();
            s->earpieceActiveNoiseCancelation_ = false;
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

}  // namespace kestros::audio
