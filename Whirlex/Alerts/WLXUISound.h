#pragma once

// One sound an alert plays, and the shell's controller that plays it through the platform: a
// system sound (with its behaviour word and vibration pattern), a ringtone or a media item
// (through the platform's media player, one at a time), or an alert of the tone library. Main
// queue.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/audio/MediaPlayer.h"

namespace kestros::wlx {
class WLXPITimer;
}
namespace kestros::audio {
class ToneAlert;
}

namespace whirlex {

enum WLXUISoundType : int32_t {
    kWLXUISoundTypeSystemSound = 0,
    kWLXUISoundTypeRingtone = 1,
    kWLXUISoundTypeAVItem = 2,
    kWLXUISoundTypeToneAlert = 3,
};

// The platform's system sound that only vibrates.
inline constexpr uint32_t kWLXVibrateOnlySystemSoundID = 4095;

class WLXUISound : public std::enable_shared_from_this<WLXUISound> {
public:
    using VibrationPattern = std::optional<std::vector<double>>;
    static std::shared_ptr<WLXUISound> initWithSystemSoundID(uint32_t systemSoundID, uint32_t behavior,
                                                             VibrationPattern vibrationPattern);
    static std::shared_ptr<WLXUISound> initWithRingtone(std::string ringtoneName, VibrationPattern vibrationPattern,
                                                        bool repeats,
                                                        std::map<std::string, std::string> controllerAttributes);
    // A negative maxDuration is stored as 0 (unlimited).
    static std::shared_ptr<WLXUISound> initWithAVItem(kestros::audio::MediaItemPtr avItem, VibrationPattern vibrationPattern,
                                                      bool repeats, double maxDuration,
                                                      std::map<std::string, std::string> controllerAttributes);
    static std::shared_ptr<WLXUISound> initWithToneAlert(int32_t alertType, std::optional<std::string> accountIdentifier,
                                                         std::optional<std::string> toneIdentifier,
                                                         std::optional<std::string> vibrationIdentifier);

    int32_t soundType() const { return soundType_; }
    bool isRepeating() const { return repeats_; }
    uint32_t systemSoundID() const { return systemSoundID_; }
    uint32_t soundBehavior() const { return soundBehavior_; }
    const std::string& ringtoneName() const { return ringtoneName_; }
    const kestros::audio::MediaItemPtr& avItem() const { return avItem_; }
    double maxDuration() const { return maxDuration_; }
    const VibrationPattern& vibrationPattern() const { return vibrationPattern_; }
    const std::map<std::string, std::string>& controllerAttributes() const { return controllerAttributes_; }
    int32_t alertType() const { return alertType_; }
    const std::optional<std::string>& accountIdentifier() const { return accountIdentifier_; }
    const std::optional<std::string>& toneIdentifier() const { return toneIdentifier_; }
    const std::optional<std::string>& vibrationIdentifier() const { return vibrationIdentifier_; }
    bool hasCompletionBlock() const { return bool(completion_); }
    // The tone identifier a tone alert plays under while it plays; none otherwise.
    const std::optional<std::string>& resolvedToneIdentifier() const { return resolvedToneIdentifier_; }
    std::string description() const;

    // Through the shared controller.
    bool playWithCompletion(std::function<void()> completion);
    bool stop();
    bool isPlaying();

private:
    friend class WLXSoundController;
    WLXUISound() = default;
    int32_t soundType_ = kWLXUISoundTypeSystemSound;
    bool repeats_ = false;
    uint32_t systemSoundID_ = 0;
    uint32_t soundBehavior_ = 0;
    std::string ringtoneName_;
    kestros::audio::MediaItemPtr avItem_;
    double maxDuration_ = 0;
    VibrationPattern vibrationPattern_;
    std::map<std::string, std::string> controllerAttributes_;
    int32_t alertType_ = 0;
    std::optional<std::string> accountIdentifier_, toneIdentifier_, vibrationIdentifier_;
    std::function<void()> completion_;
    std::optional<std::string> resolvedToneIdentifier_;
};
using WLXUISoundPtr = std::shared_ptr<WLXUISound>;

// Told when sounds begin and end; both are optional.
class WLXSoundControllerObserver {
public:
    virtual ~WLXSoundControllerObserver() = default;
    virtual void soundDidBeginPlaying(const WLXUISoundPtr&) {}
    virtual void soundDidFinishPlaying(const WLXUISoundPtr&) {}
};

// Main thread only: every operation stops the process (an assertion naming the main-thread test)
// when called from another thread.
class WLXSoundController : public WLXSharedComponent<WLXSoundController> {
public:
    static constexpr const char* kComponentName = "WLXSoundController";

    // True when the sound started; a sound of a kind it cannot play is refused (logged). An earlier
    // play of the same sound ends first (with its finish). The completion runs once, when the sound
    // ends; a sound that did not start never reports an end.
    bool playSound(const WLXUISoundPtr& sound, std::function<void()> completion);
    // True when it was playing and is stopped; its completion runs.
    bool stopSound(const WLXUISoundPtr& sound);
    bool isPlaying(const WLXUISoundPtr& sound) const;
    bool isPlayingAnySound() const;
    // The media player of the ringtone or media item now playing (tests read its attributes).
    const kestros::audio::MediaPlayerPtr& avController() const { return avController_; }
    // Stops everything; the completions and observers of all stopped sounds run only afterwards,
    // in the order they were queued. True when anything was playing.
    bool stopAllSounds();
    bool handleVolumeButtonDownEvent();
    // Kept weakly; none or one already registered is ignored.
    void addObserver(const std::shared_ptr<WLXSoundControllerObserver>& observer);
    void removeObserver(const std::shared_ptr<WLXSoundControllerObserver>& observer);

private:
    friend class WLXSharedComponent<WLXSoundController>;
    WLXSoundController() = default;
    bool _playSystemSound(const WLXUISoundPtr& sound);
    bool _playRingtone(const WLXUISoundPtr& sound);
    bool _playAVItem(const kestros::audio::MediaItemPtr& item, const WLXUISoundPtr& sound);
    bool _playToneAlert(const WLXUISoundPtr& sound);
    void _cleanupSystemSound(uint32_t identifier, bool kill);
    // The one ringtone or media item that may play (the media player's sound) ends.
    void _killAVController();
    void _stopToneAlertForSound(const WLXUISoundPtr& sound);
    void _soundDidStartPlaying(const WLXUISoundPtr& sound);
    void _soundDidFinishPlaying(const WLXUISoundPtr& sound);
    void _enqueueCallback(std::function<void()> callback);
    void _beginPendingCallbacksBlock() { ++pendingCallbacks_; }
    void _endPendingCallbacksBlock();
    static uint32_t effectiveSystemSoundID(const WLXUISound& sound);

    std::map<uint32_t, WLXUISoundPtr> soundsBySystemSoundIDs_;
    kestros::audio::MediaPlayerPtr avController_;
    WLXUISoundPtr avControllerSound_;
    std::shared_ptr<kestros::wlx::WLXPITimer> avControllerMaxDurationTimer_;
    std::map<std::string, WLXUISoundPtr> soundsByToneIdentifiers_;
    std::map<std::string, std::shared_ptr<kestros::audio::ToneAlert>> toneAlertsByToneIdentifiers_;
    std::vector<std::weak_ptr<WLXSoundControllerObserver>> observers_;
    uint32_t pendingCallbacks_ = 0;
    std::vector<std::function<void()>> pendedCallbacks_;
};

}  // namespace whirlex
