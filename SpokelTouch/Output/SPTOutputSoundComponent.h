#pragma once

// The sound output component (type 1): plays the sounds of sound actions in requests and of the
// output manager's fast path, each file through one cached SPTSound, on a worker thread of its own.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "SpokelTouch/Output/SPTOutputComponent.h"
#include "SpokelTouch/Output/SPTSound.h"

namespace spokeltouch {

class SPTOutputSoundComponent : public SPTOutputComponent, public SPTSoundDelegate {
public:
    static std::shared_ptr<SPTOutputSoundComponent> create();
    ~SPTOutputSoundComponent() override;

    // Type 6 posts _handlePerformAction to the sound thread; other types are ignored.
    void handleEvent(const SPTOutputEvent& event) override;
    void setVolume(float volume) override;
    float volume() const { return volume_.load(); }
    void playSoundFast(const SPTOutputActionPtr& soundAction, std::function<void()> completion) override;
    void soundDidFinishPlaying(const std::shared_ptr<SPTSound>& sound, bool finished) override;
    std::shared_ptr<kestros::accessibility::SRWorkerThread> componentThread() override { return soundThread_; }

    // On the sound thread.
    SPTSoundPtr _findSound(const SPTOutputActionPtr& action);
    void _handlePerformAction(const SPTOutputEvent& event);
    void _playSoundFast(const SPTOutputActionPtr& action, const std::function<void()>& completion);

    // The audio-session key of a fast sound: "%lld-%@" of the action's identifier and the path.
    static std::string audioSessionKey(const SPTOutputActionPtr& action, const std::string& soundPath);
    size_t cachedSoundCount() const;

private:
    SPTOutputSoundComponent();
    std::string componentThreadName() const override { return "SPTOutputSoundComponent"; }

    std::map<std::string, SPTSoundPtr> cachedSounds_;  // sound thread only (the count is locked)
    mutable std::mutex cacheLock_;
    std::atomic<float> volume_{1.0f};
    std::shared_ptr<kestros::accessibility::SRWorkerThread> soundThread_;
};

}  // namespace spokeltouch
