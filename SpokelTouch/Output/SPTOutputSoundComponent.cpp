/*
 * Plays the sounds of output actions on one worker thread and keeps each loaded sound for reuse by
 * path. Two roads lead to a sound: handleEvent() serves actions of a request, and playSoundFast()
 * plays directly, with the sound-effects setting, the component's volume and an audio-session key
 * applied. Both queue their work on the sound thread and meet in _findSound(). Since a path maps
 * to one shared SPTSound, owner, delegate, volume and completion block are set on an object that
 * earlier plays have used too.
 */
#include "SpokelTouch/Output/SPTOutputSoundComponent.h"

#include <fmt/format.h>

#include <any>

#include "SpokelTouch/Output/SPTOutputManager.h"
#include "kestros/accessibility/AXSettings.h"
#include "kestros/accessibility/SRLog.h"
#include "kestros/accessibility/SRThread.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;

SPTOutputComponentPtr SPTMakeOutputSoundComponent() { return SPTOutputSoundComponent::create(); }

std::shared_ptr<SPTOutputSoundComponent> SPTOutputSoundComponent::create() {
    return std::shared_ptr<SPTOutputSoundComponent>(new SPTOutputSoundComponent());
}

SPTOutputSoundComponent::SPTOutputSoundComponent() : soundThread_(ax::SRWorkerThread::create("SPTOutputSoundComponent")) {
    soundThread_->setPriority(ax::kSRWorkerThreadPriority);
}

SPTOutputSoundComponent::~SPTOutputSoundComponent() {
    // The thread is stopped before the cache is emptied, as queued work uses the cache.
    soundThread_->invalidate();
    std::lock_guard lock(cacheLock_);
    cachedSounds_.clear();
}

void SPTOutputSoundComponent::handleEvent(const SPTOutputEvent& event) {
    if (event.type() != SPTOutputEventPerformAction) return;
    // A weak reference keeps queued work from prolonging the component's life; if the component is
    // gone when the call runs, nothing is played.
    std::weak_ptr<SPTOutputComponent> weak = shared_from_this();
    soundThread_->perform([weak, event] {
        if (auto self = std::static_pointer_cast<SPTOutputSoundComponent>(weak.lock())) self->_handlePerformAction(event);
    });
}

// Only stored here. The next fast play picks it up; a sound already playing is not changed.
void SPTOutputSoundComponent::setVolume(float volume) { volume_ = volume; }

void SPTOutputSoundComponent::playSoundFast(const SPTOutputActionPtr& soundAction, std::function<void()> completion) {
    std::weak_ptr<SPTOutputComponent> weak = shared_from_this();
    soundThread_->perform([weak, soundAction, completion = std::move(completion)] {
        if (auto self = std::static_pointer_cast<SPTOutputSoundComponent>(weak.lock()))
            self->_playSoundFast(soundAction, completion);
    });
}

SPTSoundPtr SPTOutputSoundComponent::_findSound(const SPTOutputActionPtr& action) {
    if (!action) return nullptr;
    const std::string path = action->soundPath();
    {
        // The lock is not held while a sound is loaded, so cachedSoundCount() on another thread
        // does not wait for the load. Both callers here run on the sound thread, so one path is
        // not loaded twice at the same time.
        std::lock_guard lock(cacheLock_);
        if (auto it = cachedSounds_.find(path); it != cachedSounds_.end()) return it->second;
    }
    auto sound = SPTSound::initWithSoundPath(path);
    if (!sound) {
        // Not cached: every later use tries again.
        soundDidFinishPlaying(nullptr, false);
        return nullptr;
    }
    sound->setSoundThread(soundThread_);
    std::lock_guard lock(cacheLock_);
    cachedSounds_[path] = sound;
    return sound;
}

void SPTOutputSoundComponent::_handlePerformAction(const SPTOutputEvent& event) {
    auto sound = _findSound(event.action(SPTOutputEventKeyObject));
    if (!sound) return;
    // Set at each play, because the cached sound may still carry the owner of an earlier event.
    sound->setOwner(event.owner());
    sound->setDelegate(std::static_pointer_cast<SPTOutputSoundComponent>(shared_from_this()));
    // The request road leaves the audio session alone and plays at the volume the sound last had.
    sound->play();
}

// The action's ID is part of the key so that two actions playing the same file hold separate keys.
// ID 7 with path "/a/click.wav" gives "7-/a/click.wav".
std::string SPTOutputSoundComponent::audioSessionKey(const SPTOutputActionPtr& action, const std::string& soundPath) {
    return fmt::format("{}-{}", static_cast<long long>(action->outputActionID()), soundPath);
}

// completion is not called on the early returns, so a caller hears back only about a sound that
// was started here.
void SPTOutputSoundComponent::_playSoundFast(const SPTOutputActionPtr& action, const std::function<void()>& completion) {
    if (!ax::AXSettings::shared().soundEffectsEnabled()) return;
    auto sound = _findSound(action);
    // A sound that cannot be made takes no audio-session key: nothing would ever give it back.
    if (!sound) return;
    const std::string key = audioSessionKey(action, sound->soundPath());
    // This must come before the completion block is set. The playing sound's block holds the key
    // of its own play, and replacing it would leave that key enabled.
    if (sound->isPlaying()) return;
    auto* manager = SPTOutputManager::outputManagerIfExists();
    if (manager) manager->enableAudioSession(key);
    sound->setCompletionBlock([key, completion] {
        // The manager is looked up again instead of captured, as it may no longer exist when the
        // sound ends.
        if (auto* m = SPTOutputManager::outputManagerIfExists()) m->disableAudioSession(key);
        if (completion) completion();
    });
    sound->setVolume(volume_.load());
    sound->play();
}

void SPTOutputSoundComponent::soundDidFinishPlaying(const std::shared_ptr<SPTSound>& sound, bool finished) {
    // The component never sets a sound's action, so this stays without effect; kept for the
    // variant's delegate and waiting runners should a sound ever carry one.
    auto action = sound ? sound->action() : nullptr;
    if (!action) return;
    std::any delegate = action->objectForVariant(SPTOutputVariantSoundDelegate);
    // The pointer form of any_cast answers null for an empty or differently typed value instead of
    // throwing, so an action without a delegate passes through.
    if (auto* d = std::any_cast<std::shared_ptr<SPTSoundDelegate>>(&delegate); d && *d) (*d)->soundDidFinishPlaying(sound, finished);
    if (action->synchronization() & SPTOutputSyncWaitForCompletion) {
        SPTOutputEvent completion;
        completion.set(SPTOutputEventKeyAction, action);
        completion.set(SPTOutputEventKeyOwner, sound->owner());
        notifyActionComplete(completion);
    }
}

// Counts distinct paths that loaded; failed ones are never stored.
size_t SPTOutputSoundComponent::cachedSoundCount() const {
    std::lock_guard lock(cacheLock_);
    return cachedSounds_.size();
}

}  // namespace spokeltouch
