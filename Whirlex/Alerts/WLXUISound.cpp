#include "Whirlex/Alerts/WLXUISound.h"
#include "Whirlex/Alerts/WLXAlertPlayerLogger.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>

#include "kestros/audio/SystemSound.h"
#include "kestros/audio/ToneLibrary.h"
#include "kestros/audio/Tones.h"
#include "kestros/base/Assert.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/root/Root.h"
#include "kestros/wlx/WLXPITimer.h"
#include "kestros/log/Log.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace {

const char* yesNo(bool b) { return b ? "YES" : "NO"; }

std::string patternText(const WLXUISound::VibrationPattern& p) {
    return p ? fmt::format("({})", fmt::join(*p, ", ")) : std::string("(null)");
}

}  // namespace

std::shared_ptr<WLXUISound> WLXUISound::initWithSystemSoundID(uint32_t systemSoundID, uint32_t behavior,
                                                              VibrationPattern vibrationPattern) {
    std::shared_ptr<WLXUISound> s(new WLXUISound);
    s->soundType_ = kWLXUISoundTypeSystemSound;
    s->systemSoundID_ = systemSoundID;
    s->soundBehavior_ = behavior;
    s->vibrationPattern_ = std::move(vibrationPattern);
    return s;
}

namespace {

// The media player's defaults; the caller's attributes win.
std::map<std::string, std::string> mergedAttributes(const WLXUISound* sound, const std::map<std::string, std::string>& given) {
    std::map<std::string, std::string> attributes = {
        {kestros::audio::kMediaPlayerClientNameAttribute, fmt::format("<WLXUISound-{}>", static_cast<const void*>(sound))},
        {kestros::audio::kMediaPlayerAudioCategoryAttribute, "Alarm"},
        {kestros::audio::kMediaPlayerClientPriorityAttribute, "0"}};
    for (auto& [k, v] : given) attributes[k] = v;
    return attributes;
}

// Platform callbacks may come after the tests dropped the controller; they then find none.
std::shared_ptr<WLXSoundController> existingController() {
    return WLXSoundController::exists() ? WLXSoundController::sharedInstance() : nullptr;
}

// A programming error: the controller's records belong to the main thread.
void assertMainThread() { KESTROS_ASSERT(kestros::dispatch::mainqueue::isMainThread()); }

std::string maxDurationText(double d) { return d <= 0 ? std::string("unlimited") : fmt::format("{}", d); }

}  // namespace

std::shared_ptr<WLXUISound> WLXUISound::initWithRingtone(std::string ringtoneName, VibrationPattern vibrationPattern,
                                                         bool repeats,
                                                         std::map<std::string, std::string> controllerAttributes) {
    std::shared_ptr<WLXUISound> s(new WLXUISound);
    s->soundType_ = kWLXUISoundTypeRingtone;
    s->ringtoneName_ = std::move(ringtoneName);
    s->vibrationPattern_ = std::move(vibrationPattern);
    s->repeats_ = repeats;
    s->controllerAttributes_ = mergedAttributes(s.get(), controllerAttributes);
    return s;
}

std::shared_ptr<WLXUISound> WLXUISound::initWithAVItem(kestros::audio::MediaItemPtr avItem, VibrationPattern vibrationPattern,
                                                       bool repeats, double maxDuration,
                                                       std::map<std::string, std::string> controllerAttributes) {
    std::shared_ptr<WLXUISound> s(new WLXUISound);
    s->soundType_ = kWLXUISoundTypeAVItem;
    s->avItem_ = std::move(avItem);
    s->vibrationPattern_ = std::move(vibrationPattern);
    s->repeats_ = repeats;
    s->maxDuration_ = maxDuration > 0 ? maxDuration : 0;
    s->controllerAttributes_ = mergedAttributes(s.get(), controllerAttributes);
    return s;
}

std::shared_ptr<WLXUISound> WLXUISound::initWithToneAlert(int32_t alertType, std::optional<std::string> accountIdentifier,
                                                          std::optional<std::string> toneIdentifier,
                                                          std::optional<std::string> vibrationIdentifier) {
    std::shared_ptr<WLXUISound> s(new WLXUISound);
    s->soundType_ = kWLXUISoundTypeToneAlert;
    s->alertType_ = alertType;
    s->accountIdentifier_ = std::move(accountIdentifier);
    s->toneIdentifier_ = std::move(toneIdentifier);
    s->vibrationIdentifier_ = std::move(vibrationIdentifier);
    return s;
}

bool WLXUISound::playWithCompletion(std::function<void()> completion) {
    return WLXSoundController::sharedInstance()->playSound(shared_from_this(), std::move(completion));
}
bool WLXUISound::stop() { return WLXSoundController::sharedInstance()->stopSound(shared_from_this()); }
bool WLXUISound::isPlaying() { return WLXSoundController::sharedInstance()->isPlaying(shared_from_this()); }

std::string WLXUISound::description() const {
    switch (soundType_) {
        case kWLXUISoundTypeSystemSound:
            return fmt::format("\n{{  SoundType: SystemSound\n   hasCompletionBlock: {}\n   SoundID: {}\n   Behavior: {}\n   "
                               "Vibration Pattern: {}\n}}",
                               yesNo(hasCompletionBlock()), systemSoundID_, soundBehavior_, patternText(vibrationPattern_));
        case kWLXUISoundTypeRingtone:
            return fmt::format("\n{{  SoundType: Ringtone\n   hasCompletionBlock: {}\n   Name: {}\n   Vibration Pattern: {}\n   "
                               "Repeats: {}\n   Max Duration: {}\n   Controller Attributes: {}\n}}",
                               yesNo(hasCompletionBlock()), ringtoneName_, patternText(vibrationPattern_), yesNo(repeats_),
                               maxDurationText(maxDuration_), controllerAttributes_);
        case kWLXUISoundTypeAVItem:
            return fmt::format("\n{{  SoundType: AVItem\n   hasCompletionBlock: {}\n   AVItem: {}\n   Vibration Pattern: {}\n   "
                               "Repeats: {}\n   Max Duration: {}\n   Controller Attributes: {}\n}}",
                               yesNo(hasCompletionBlock()), static_cast<const void*>(avItem_.get()), patternText(vibrationPattern_),
                               yesNo(repeats_), maxDurationText(maxDuration_), controllerAttributes_);
        case kWLXUISoundTypeToneAlert:
            return fmt::format("\n{{  SoundType: ToneAlert\n   hasCompletionBlock: {}\n    Alert Type: {}\n    Account "
                               "Identifier: {}\n    Tone Identifier: {}\n    Vibration Identifier: {}\n}}",
                               yesNo(hasCompletionBlock()), alertType_, accountIdentifier_.value_or("(null)"),
                               toneIdentifier_.value_or("(null)"), vibrationIdentifier_.value_or("(null)"));
        default:
            return fmt::format("\n{{  SoundType: {}\n}}", soundType_);
    }
}

uint32_t WLXSoundController::effectiveSystemSoundID(const WLXUISound& sound) {
    // A sound without an identifier but with a vibration only vibrates.
    return sound.systemSoundID_ == 0 && sound.vibrationPattern_ ? kWLXVibrateOnlySystemSoundID : sound.systemSoundID_;
}

bool WLXSoundController::playSound(const WLXUISoundPtr& sound, std::function<void()> completion) {
    assertMainThread();
    if (!sound) return false;
    stopSound(sound);
    bool played = false;
    switch (sound->soundType_) {
        case kWLXUISoundTypeSystemSound: played = _playSystemSound(sound); break;
        case kWLXUISoundTypeRingtone: played = _playRingtone(sound); break;
        case kWLXUISoundTypeAVItem: played = _playAVItem(sound->avItem_, sound); break;
        case kWLXUISoundTypeToneAlert: played = _playToneAlert(sound); break;
        default:
            KESTROS_LOG(kestros::log::kErr, "{} doesn't know how to play this sound type: {}", "-[WLXSoundController playSound:completion:]",
                        sound->description());
            return false;
    }
    WLXLOG(kestros::wlx::WLXLogCategory::kHaptic, 5, "Sound {} DID{} play", sound->description(), played ? "" : " NOT");
    if (!played) return false;
    sound->completion_ = std::move(completion);
    _soundDidStartPlaying(sound);
    return true;
}

bool WLXSoundController::_playSystemSound(const WLXUISoundPtr& sound) {
    const uint32_t id = effectiveSystemSoundID(*sound);
    // An earlier play of the same system sound is cut off and finished.
    _cleanupSystemSound(id, true);
    // The platform reports the end of the play (on the main queue).
    const int32_t status = AudioServicesAddSystemSoundCompletion(id, [](SystemSoundID finished) {
        if (auto self = existingController()) self->_cleanupSystemSound(finished, false);
    });
    if (status != 0) return false;
    soundsBySystemSoundIDs_[id] = sound;
    // Through the logger, which counts it.
    auto logger = WLXAlertPlayerLogger::sharedInstance();
    if (sound->vibrationPattern_)
        logger->audioServicesPlaySystemSoundWithVibration(id, sound->soundBehavior_, *sound->vibrationPattern_);
    else logger->audioServicesPlaySystemSound(id);
    return true;
}

bool WLXSoundController::_playRingtone(const WLXUISoundPtr& sound) {
    static constexpr const char* kMethod = "-[WLXSoundController _playRingtone:]";
    bool valid = false;
    auto path = kestros::audio::filePathForToneIdentifier(sound->ringtoneName_, &valid);
    std::error_code ec;
    if (path && valid && std::filesystem::is_regular_file(kestros::root::path(*path), ec)) {
        auto item = kestros::audio::newMediaItemForToneIdentifier(sound->ringtoneName_);
        if (item) return _playAVItem(*item, sound);
        // There, but not a sound file the player can read.
        KESTROS_LOG(kestros::log::kErr, "{}: ringtone file {} cannot be played: {}", kMethod, *path,
                    item.error().localizedDescription());
    }
    KESTROS_LOG(kestros::log::kErr, "{}: Could not load ringtone '{}' for sound -> {}", kMethod, sound->ringtoneName_,
                sound->description());
    return false;
}

bool WLXSoundController::_playAVItem(const kestros::audio::MediaItemPtr& item, const WLXUISoundPtr& sound) {
    static constexpr const char* kMethod = "-[WLXSoundController _playAVItem:forSound:]";
    if (!item) {
        KESTROS_LOG(kestros::log::kErr, "{}: Could not play avItem for sound -> {}", kMethod, sound->description());
        return false;
    }
    // One media sound at a time: an earlier one ends.
    _killAVController();
    auto player = kestros::audio::MediaPlayer::create({item});
    for (auto& [key, value] : sound->controllerAttributes_)
        if (auto set = player->setAttribute(key, value); !set)
            KESTROS_LOG(kestros::log::kErr, "{} : Unable to set attribute key '{}' to '{}' -> {}", kMethod, key, value,
                        set.error().description());
    player->setRepeatMode(sound->repeats_);
    if (sound->repeats_) (void)player->setAttribute(kestros::audio::kMediaPlayerGaplessTransitionsAttribute, "1");
    if (sound->vibrationPattern_) {
        player->setVibrationPattern(*sound->vibrationPattern_);
        player->setVibrationEnabled(true);
    }
    avController_ = player;
    avControllerSound_ = sound;
    if (sound->maxDuration_ > 0) {
        avControllerMaxDurationTimer_ = std::make_shared<kestros::wlx::WLXPITimer>();
        avControllerMaxDurationTimer_->schedule(sound->maxDuration_, false, [](kestros::wlx::WLXPITimer&) {
            if (auto self = existingController()) self->_killAVController();
        });
    }
    // The player ran out of items: the sound has ended.
    std::weak_ptr<kestros::audio::MediaPlayer> weakPlayer = player;
    player->setCurrentItemWillChangeHandler([weakPlayer](const kestros::audio::MediaItemPtr& next) {
        if (next) return;
        auto self = existingController();
        if (self && self->avController_ && self->avController_ == weakPlayer.lock()) self->_killAVController();
    });
    player->beginInterruption();
    player->play();
    return true;
}

bool WLXSoundController::_playToneAlert(const WLXUISoundPtr& sound) {
    namespace audio = kestros::audio;
    auto alert = sound->accountIdentifier_
                     ? audio::ToneAlert::initWithType(sound->alertType_, *sound->accountIdentifier_)
                     : audio::ToneAlert::initWithType(sound->alertType_, sound->toneIdentifier_, sound->vibrationIdentifier_);
    if (!alert) {
        WLXLOG(kestros::wlx::WLXLogCategory::kHaptic, 5, "ToneLibrary: no tone or vibration to play");
        return false;
    }
    // Records are kept by the alert's tone. One that only vibrates is kept by its vibration, under
    // a name no tone identifier can have (':' is not allowed in one).
    const std::string resolved = alert->toneIdentifier() ? *alert->toneIdentifier() : "vibration:" + *alert->vibrationIdentifier();
    if (auto it = soundsByToneIdentifiers_.find(resolved); it != soundsByToneIdentifiers_.end())
        _stopToneAlertForSound(it->second);
    // The end of this very play: a later play of the sound, or of the tone, is not ended by it.
    std::weak_ptr<WLXUISound> weakSound = sound;
    std::weak_ptr<audio::ToneAlert> weakAlert = alert;
    const bool played = alert->playWithCompletionHandler(
        [weakSound, weakAlert, resolved] {
            auto self = existingController();
            auto s = weakSound.lock();
            auto a = weakAlert.lock();
            if (!self || !s || !a) return;
            auto recorded = self->soundsByToneIdentifiers_.find(resolved);
            auto recordedAlert = self->toneAlertsByToneIdentifiers_.find(resolved);
            if (recorded != self->soundsByToneIdentifiers_.end() && recorded->second == s &&
                recordedAlert != self->toneAlertsByToneIdentifiers_.end() && recordedAlert->second == a)
                self->_stopToneAlertForSound(s);
        },
        kestros::dispatch::Queue::main());
    if (!played) return false;
    WLXLOG(kestros::wlx::WLXLogCategory::kHaptic, 5, "ToneLibrary: sound played, toneIdentifier={} vibrationIdentifier={}",
           alert->toneIdentifier().value_or("(null)"), alert->vibrationIdentifier().value_or("(null)"));
    sound->resolvedToneIdentifier_ = resolved;
    soundsByToneIdentifiers_[resolved] = sound;
    toneAlertsByToneIdentifiers_[resolved] = alert;
    return true;
}

void WLXSoundController::_cleanupSystemSound(uint32_t identifier, bool kill) {
    assertMainThread();
    AudioServicesRemoveSystemSoundCompletion(identifier);
    // Killed even when this controller did not start it (the logger's direct plays).
    if (kill) AudioServicesStopSystemSound(identifier, 1);
    auto it = soundsBySystemSoundIDs_.find(identifier);
    if (it == soundsBySystemSoundIDs_.end()) return;
    auto sound = it->second;
    soundsBySystemSoundIDs_.erase(it);
    _soundDidFinishPlaying(sound);
}

void WLXSoundController::_killAVController() {
    assertMainThread();
    if (!avController_) return;
    auto player = std::exchange(avController_, nullptr);
    player->setCurrentItemWillChangeHandler(nullptr);
    if (auto timer = std::exchange(avControllerMaxDurationTimer_, nullptr)) timer->invalidate();
    auto sound = std::exchange(avControllerSound_, nullptr);
    player->pause();
    player->endInterruptionWithStatus("");
    if (sound) _soundDidFinishPlaying(sound);
}

void WLXSoundController::_stopToneAlertForSound(const WLXUISoundPtr& soundRef) {
    // A copy: the reference may be the record this removes.
    const WLXUISoundPtr sound = soundRef;
    if (!sound || !sound->resolvedToneIdentifier_) return;
    const std::string resolved = *sound->resolvedToneIdentifier_;
    if (auto it = toneAlertsByToneIdentifiers_.find(resolved); it != toneAlertsByToneIdentifiers_.end()) {
        auto alert = it->second;
        toneAlertsByToneIdentifiers_.erase(it);
        if (alert) alert->stop();
    }
    soundsByToneIdentifiers_.erase(resolved);
    sound->resolvedToneIdentifier_.reset();
    _soundDidFinishPlaying(sound);
}

bool WLXSoundController::stopSound(const WLXUISoundPtr& sound) {
    assertMainThread();
    if (!isPlaying(sound)) return false;
    switch (sound->soundType_) {
        case kWLXUISoundTypeSystemSound: _cleanupSystemSound(effectiveSystemSoundID(*sound), true); break;
        case kWLXUISoundTypeRingtone:
        case kWLXUISoundTypeAVItem: _killAVController(); break;
        case kWLXUISoundTypeToneAlert: _stopToneAlertForSound(sound); break;
        default: break;
    }
    return true;
}

bool WLXSoundController::isPlaying(const WLXUISoundPtr& sound) const {
    assertMainThread();
    if (!sound) return false;
    if (sound->soundType_ == kWLXUISoundTypeSystemSound) {
        auto it = soundsBySystemSoundIDs_.find(effectiveSystemSoundID(*sound));
        return it != soundsBySystemSoundIDs_.end() && it->second == sound;
    }
    if (sound->soundType_ == kWLXUISoundTypeRingtone || sound->soundType_ == kWLXUISoundTypeAVItem)
        return avControllerSound_ == sound;
    if (sound->soundType_ == kWLXUISoundTypeToneAlert) {
        if (!sound->resolvedToneIdentifier_) return false;
        auto it = soundsByToneIdentifiers_.find(*sound->resolvedToneIdentifier_);
        return it != soundsByToneIdentifiers_.end() && it->second == sound;
    }
    return false;
}

bool WLXSoundController::isPlayingAnySound() const {
    assertMainThread();
    return avController_ || !soundsBySystemSoundIDs_.empty() || !soundsByToneIdentifiers_.empty();
}

bool WLXSoundController::handleVolumeButtonDownEvent() {
    assertMainThread();
    return stopAllSounds();
}

bool WLXSoundController::stopAllSounds() {
    assertMainThread();
    const bool anything = isPlayingAnySound();
    _beginPendingCallbacksBlock();
    std::vector<uint32_t> ids;
    for (auto& [id, s] : soundsBySystemSoundIDs_) ids.push_back(id);
    for (auto id : ids) _cleanupSystemSound(id, true);
    _killAVController();
    std::vector<WLXUISoundPtr> tones;
    for (auto& [id, t] : soundsByToneIdentifiers_) tones.push_back(t);
    for (auto& t : tones) _stopToneAlertForSound(t);
    // Also the tone library's alerts that this controller did not start.
    const bool stoppedOthers = kestros::audio::stopAllToneAlerts();
    _endPendingCallbacksBlock();
    return stoppedOthers || anything;
}

void WLXSoundController::addObserver(const std::shared_ptr<WLXSoundControllerObserver>& observer) {
    assertMainThread();
    if (!observer) return;
    std::erase_if(observers_, [](const auto& w) { return w.expired(); });
    for (auto& w : observers_)
        if (w.lock() == observer) return;
    observers_.push_back(observer);
}

void WLXSoundController::removeObserver(const std::shared_ptr<WLXSoundControllerObserver>& observer) {
    assertMainThread();
    if (!observer) return;
    std::erase_if(observers_, [&](const auto& w) {
        auto o = w.lock();
        return !o || o == observer;
    });
}

void WLXSoundController::_soundDidStartPlaying(const WLXUISoundPtr& sound) {
    auto snapshot = observers_;
    _enqueueCallback([snapshot, sound] {
        for (auto& w : snapshot)
            if (auto o = w.lock()) o->soundDidBeginPlaying(sound);
    });
}

void WLXSoundController::_soundDidFinishPlaying(const WLXUISoundPtr& sound) {
    // The completion runs once.
    if (auto c = std::exchange(sound->completion_, nullptr)) _enqueueCallback(std::move(c));
    if (observers_.empty()) return;
    auto snapshot = observers_;
    _enqueueCallback([snapshot, sound] {
        for (auto& w : snapshot)
            if (auto o = w.lock()) o->soundDidFinishPlaying(sound);
    });
}

void WLXSoundController::_enqueueCallback(std::function<void()> callback) {
    if (pendingCallbacks_ == 0) {
        callback();
        return;
    }
    pendedCallbacks_.push_back(std::move(callback));
}

void WLXSoundController::_endPendingCallbacksBlock() {
    if (pendingCallbacks_ == 0) return;
    if (--pendingCallbacks_ != 0) return;
    auto callbacks = std::exchange(pendedCallbacks_, {});
    for (auto& c : callbacks) c();
}

}  // namespace whirlex
