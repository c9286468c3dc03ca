#include "velorad/Speech/VLDTTSMutingObserver.h"

#include <mutex>

#include "kestros/af/AFLog.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/audio/AudioSession.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/SystemCenter.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::audio::AVAudioSession;
using kestros::dispatch::Queue;

namespace {

// The mute-mode observer has no shared instance in this daemon, so the expected sender is none:
// a post from any sender counts.
const void* const kMuteModeObserverInstance = nullptr;

std::mutex gSharedLock;
std::shared_ptr<VLDTTSMutingObserver>& sharedSlot() {
    static std::shared_ptr<VLDTTSMutingObserver> s;
    return s;
}

}  // namespace

bool VLDIsCurrentRouteHandsFree() {
    const auto route = AVAudioSession::sharedInstance().currentRoute();
    AFLog(6, AFLogContext::Speech, "Checking if route is hands free {}",
          route.outputs.empty() ? std::string("(null)") : route.outputs.back().portType);
    for (const auto& output : route.outputs) {
        if (output.portType != kestros::audio::AVAudioSessionPortBuiltInSpeaker) return true;
    }
    return false;
}

std::shared_ptr<VLDTTSMutingObserver> VLDTTSMutingObserver::sharedInstance() {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::shared_ptr<VLDTTSMutingObserver> old;
            {
                std::lock_guard l(gSharedLock);
                old = std::move(sharedSlot());
            }
        });
    });
    std::lock_guard l(gSharedLock);
    if (!sharedSlot()) sharedSlot().reset(new VLDTTSMutingObserver);
    return sharedSlot();
}

VLDTTSMutingObserver::~VLDTTSMutingObserver() { stopFollowingEverything(); }

void VLDTTSMutingObserver::stopFollowingEverything() {
    stopFollowingRouteChanges();
    stopFollowingMuteChanges();
    if (_preferenceRegistered) {
        kestros::notify::SystemCenter::shared().removeObserver(this, kestros::af::kRIVevodazuvudDidChangeKernixNotification);
        _preferenceRegistered = false;
    }
}

void VLDTTSMutingObserver::addHandsFreeStateObserver(std::weak_ptr<VLDHandsFreeStateChangedObserver> observer) {
    Queue::main()->async([weakSelf = weak_from_this(), observer = std::move(observer)] {
        auto self = weakSelf.lock();
        auto strong = observer.lock();
        if (!self || !strong) return;
        self->_observers[strong.get()] = observer;
        if (self->_observers.size() != 1) return;
        std::weak_ptr<VLDTTSMutingObserver> weak = self;
        auto st = kestros::notify::SystemCenter::shared().addObserver(
            self.get(), kestros::af::kRIVevodazuvudDidChangeKernixNotification, [weak](const std::string&) {
                Queue::main()->async([weak] {
                    if (auto s = weak.lock()) s->preferenceDidChange();
                });
            });
        self->_preferenceRegistered = st.ok();
        self->_useDeviceSpeakerForTTSPreference =
            kestros::af::RIVevodazuvud::sharedPreferences().useDeviceSpeakerForTTS();
        if (self->_useDeviceSpeakerForTTSPreference != 2) self->startFollowingRouteChanges();
        if (self->_useDeviceSpeakerForTTSPreference == 1) self->startFollowingMuteChanges();
    });
}

void VLDTTSMutingObserver::removeHandsFreeStateObserver(const VLDHandsFreeStateChangedObserver* observer) {
    Queue::main()->async([weakSelf = weak_from_this(), observer] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (self->_observers.erase(observer) == 0 || !self->_observers.empty()) return;
        // Everything the stored value had started stops; stopping what never started does nothing.
        self->stopFollowingEverything();
    });
}

void VLDTTSMutingObserver::startFollowingRouteChanges() {
    if (_routeToken.valid()) return;
    AFLog(6, AFLogContext::Speech, "Listening for audio route changes");
    std::weak_ptr<VLDTTSMutingObserver> weak = weak_from_this();
    _routeToken = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kestros::audio::AVAudioSessionRouteChangeNotification, &AVAudioSession::sharedInstance(),
        [weak](const kestros::notify::Notification& n) {
            AFLog(6, AFLogContext::Speech, "Audio route changed {}", n.name);
            Queue::main()->async([weak] {
                if (auto s = weak.lock()) s->notifyObservers();
            });
        });
}

void VLDTTSMutingObserver::stopFollowingRouteChanges() {
    if (!_routeToken.valid()) return;
    AFLog(6, AFLogContext::Speech, "Stopping listening for audio route changes");
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(_routeToken);
    _routeToken = {};
}

void VLDTTSMutingObserver::startFollowingMuteChanges() {
    if (_muteToken.valid()) return;
    AFLog(6, AFLogContext::Speech, "Listening for mute state changes");
    std::weak_ptr<VLDTTSMutingObserver> weak = weak_from_this();
    _muteToken = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kVLDMuteModeDidChangeNotification, kMuteModeObserverInstance, [weak](const kestros::notify::Notification& n) {
            AFLog(6, AFLogContext::Speech, "Mute state changed {}", n.name);
            Queue::main()->async([weak] {
                if (auto s = weak.lock()) s->notifyObservers();
            });
        });
}

void VLDTTSMutingObserver::stopFollowingMuteChanges() {
    if (!_muteToken.valid()) return;
    AFLog(6, AFLogContext::Speech, "Stopping listening for mute state changes");
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(_muteToken);
    _muteToken = {};
}

void VLDTTSMutingObserver::preferenceDidChange() {
    // A change queued before the last observer left finds nothing to follow for.
    if (_observers.empty()) return;
    kestros::af::AFBackedUpPreferencesSynchronize();
    const int32_t value = kestros::af::RIVevodazuvud::sharedPreferences().useDeviceSpeakerForTTS();
    if (value == _useDeviceSpeakerForTTSPreference) return;
    AFLog(6, AFLogContext::Speech, "Use device speaker for TTS preference changed!");
    _useDeviceSpeakerForTTSPreference = value;
    if (value == 2) stopFollowingRouteChanges();
    else startFollowingRouteChanges();
    if (value == 1) startFollowingMuteChanges();
    else stopFollowingMuteChanges();
    notifyObservers();
}

void VLDTTSMutingObserver::notifyObservers() {
    // Copied first: an observer may remove itself (or another) from inside its callback.
    std::vector<std::shared_ptr<VLDHandsFreeStateChangedObserver>> observers;
    for (const auto& [identity, weak] : _observers) {
        if (auto strong = weak.lock()) observers.push_back(std::move(strong));
    }
    for (const auto& o : observers) o->vldShouldSpeakStateDidChange(false);
}
