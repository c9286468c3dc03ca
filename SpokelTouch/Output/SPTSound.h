#pragma once

// One interface sound: a file of the screen reader bundle's "Sounds" folder with its player, shared
// by every play of that path on both roads (a sound action in a request, and the fast path). A
// closure set for a play runs once when the sound ends; a delegate is told every end.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "SpokelTouch/Output/SPTOutputAction.h"
#include "kestros/audio/AudioFilePlayer.h"

namespace kestros::accessibility {
class SRWorkerThread;
}

namespace spokeltouch {

class SPTSound;
class SPTOutputRequestRunner;

// The bundle the sounds are read from (a device path).
inline constexpr const char* kSPTBundlePath = "/System/Library/Basilane/SpokelTouch.bundle";
// The key-click name: never a file, so no sound is made for it.
inline constexpr const char* kSPTKeyboardClickSound = "KeyboardClick";

// Told when a sound ends (sound:didFinishPlaying:). Also the type of SPTOutputVariantSoundDelegate.
class SPTSoundDelegate {
public:
    virtual ~SPTSoundDelegate() = default;
    virtual void soundDidFinishPlaying(const std::shared_ptr<SPTSound>& sound, bool finished) = 0;
};

class SPTSound : public std::enable_shared_from_this<SPTSound> {
public:
    // None when the path is empty, climbs out of the bundle (a ".." part or a leading "/"), is
    // "KeyboardClick", or names no playable file (logged at error level).
    static std::shared_ptr<SPTSound> initWithSoundPath(const std::string& soundPath);
    ~SPTSound();

    void play();
    bool isPlaying();
    void setVolume(float volume);
    float volume() const;
    void setCompletionBlock(std::function<void()> block);
    bool hasCompletionBlock() const;

    // The player's finished call (on the player's queue).
    void audioPlayerDidFinishPlaying(bool successfully);

    const std::string& soundPath() const { return soundPath_; }
    std::shared_ptr<SPTSoundDelegate> delegate() const;
    void setDelegate(std::weak_ptr<SPTSoundDelegate> delegate);
    std::shared_ptr<SPTOutputRequestRunner> owner() const;
    void setOwner(std::weak_ptr<SPTOutputRequestRunner> owner);
    SPTOutputActionPtr action() const;
    void setAction(SPTOutputActionPtr action);
    void setIsPlaying(bool playing) { isPlaying_ = playing; }
    std::shared_ptr<kestros::accessibility::SRWorkerThread> soundThread() const;
    void setSoundThread(std::weak_ptr<kestros::accessibility::SRWorkerThread> thread);

    // True for a path that stays inside the bundle's resource folder.
    static bool isSafeSoundPath(const std::string& soundPath);

private:
    SPTSound(std::string soundPath, kestros::audio::AudioFilePlayerPtr player);
    void finishedPlaying();
    void sendFinishPlayingNotifications(std::function<void()> block, std::shared_ptr<SPTSoundDelegate> delegate);

    // A closure with the marker that it was delivered, so that it runs once.
    struct Completion {
        std::function<void()> block;
        std::shared_ptr<std::atomic<bool>> delivered;
    };

    SPTOutputActionPtr action_;
    std::weak_ptr<SPTSoundDelegate> delegate_;
    std::weak_ptr<SPTOutputRequestRunner> owner_;
    Completion completion_;
    std::string soundPath_;
    kestros::audio::AudioFilePlayerPtr player_;
    // Guards completion_ (and the weak references, which are set and read from several threads).
    mutable std::mutex completionBlockLock_;
    std::atomic<bool> isPlaying_{false};
    std::weak_ptr<kestros::accessibility::SRWorkerThread> soundThread_;
};

using SPTSoundPtr = std::shared_ptr<SPTSound>;

}  // namespace spokeltouch
