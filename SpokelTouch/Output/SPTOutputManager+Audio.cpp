// The output manager's volume and mute, speaking rates, audio session and audio route.

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <set>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Output/SPTLanguageMap.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "SpokelTouch/Output/SPTOutputWorkspaceAccess.h"
#include "kestros/accessibility/AXSettings.h"
#include "kestros/accessibility/SRLog.h"
#include "kestros/accessibility/SRDelayedCalls.h"
#include "kestros/audio/AudioSession.h"
#include "kestros/audio/AudioSystemController.h"
#include "kestros/notify/NotificationCenter.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
namespace audio = kestros::audio;

namespace {

// The voice-command category follows the wearer's volume at this share of it.
constexpr float kVoiceCommandVolumeShare = 0.8f;
// The components always play at this volume; the wearer's volume is the category's.
constexpr float kComponentVolume = 0.8f;
constexpr float kDefaultSpeechRate = 0.69f;
constexpr double kAudioSessionIdleSeconds = 90.0;
constexpr double kAudioSessionIdleSecondsInUnitTests = 0.1;
constexpr const char* kAudioSessionQueueLabel = "SPTAudioSessionQueue";

// The marker for a missing rate is compared with a small tolerance, so a rate that close to it
// also counts as not set.
bool rateIsSet(float rate) { return std::fabs(double(rate) - double(kSPTRateNotSet)) >= 1.1920929e-07; }

// The first two names must match in full, the last is a prefix: "CarAudioOutput" followed by
// anything qualifies.
bool isExternalRouteName(const std::string& name) {
    return name == "HeadphonesBT" || name == "BluetoothLEOutput" || name.rfind("CarAudioOutput", 0) == 0;
}

// The platform's percentage formatter in the wearer's language: 0.5 -> "50%".
std::string percentString(float value) {
    // English is used when no language is selected in the workspace.
    return SPTPercentString(value, output_detail::workspaceSelectedLanguage().value_or("en"));
}

// A function-local static is created on first use, so the lock exists however early a caller needs
// it.
std::mutex& earlySessionLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

struct SPTOutputManager::AudioState {
    // The audio-session access queue: every change runs as one writing block, alone.
    std::shared_ptr<ax::SRAccessQueue> queue = std::make_shared<ax::SRAccessQueue>(kAudioSessionQueueLabel);
    // Must stay declared below the queue: members are initialized in declaration order, and the
    // timer is built from the queue.
    ax::SRAccessQueueTimer inactivateTimer{queue};
    std::set<std::string> users;  // on the queue only

    // A block already on the queue runs inline: a synchronous block must not wait for its own queue.
    void write(const std::function<void()>& block) {
        if (queue->isCurrent()) block();
        else queue->performSynchronousWritingBlock(block);
    }
    uint64_t volumeListener = 0;
    kestros::notify::ObserverToken systemVolumeToken;
    kestros::notify::ObserverToken routeToken;
};

// ---- start and end ----------------------------------------------------------------------------

void SPTOutputManager::audioStart() {
    // Comes first because the session methods depend on it: with audio_ null, enableAudioSession
    // and disableAudioSession return without effect, and the listener and observers below store
    // their tokens in it.
    audio_ = new AudioState;
    if (externalAudioRouteSelected()) output_detail::workspaceSetAudioDestinationIsExternal(true);
    resetSpeechRate();
    updateVolume();
    _setVolume(ax::AXSettings::shared().screenReaderVolume());
    // The callbacks here capture the manager by bare pointer, so audioStop must remove them before
    // the manager goes away. The shutdown_ check covers a call that arrives in between.
    audio_->volumeListener = ax::AXSettings::shared().registerListener(ax::AXSetting::ScreenReaderVolume, this, [this] {
        if (!shutdown_) _spokelVolumeChanged();
    });
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    audio_->systemVolumeToken = center.addObserver(
        audio::kAudioSystemVolumeDidChangeNotification, nullptr,
        [this](const kestros::notify::Notification& n) {
            if (shutdown_) return;
            const auto& reason = n.userInfo[audio::kAudioVolumeChangeReasonKey];
            if (reason.isString()) _systemVolumeDidChange(reason.stringValue());
        },
        this);
    // The controller says when the screen reader's output moves (headphones, car audio).
    audio_->routeToken = center.addObserver(
        audio::kAudioActiveRouteDidChangeNotification, nullptr,
        [this](const kestros::notify::Notification& n) {
            if (shutdown_) return;
            const auto& category = n.userInfo[audio::kAudioVolumeCategoryKey];
            if (category.isString() && category.stringValue() == audio::kAudioCategoryScreenReader) _activeRouteChanged();
        },
        this);
}

// Does nothing when audio was never started or is already stopped. The listener, both observers
// and the timer are released before the delete, since their handles live in the deleted state;
// setting audio_ to null sends later session work down the paths without a queue.
void SPTOutputManager::audioStop() {
    if (!audio_) return;
    ax::AXSettings::shared().removeListener(audio_->volumeListener);
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    center.removeObserver(audio_->systemVolumeToken);
    center.removeObserver(audio_->routeToken);
    audio_->inactivateTimer.cancel();
    delete audio_;
    audio_ = nullptr;
}

// ---- volume and mute --------------------------------------------------------------------------

float SPTOutputManager::volume() { return systemVolume(); }

// Applies the volume before storing it, so by the time a change of the setting is handled, the
// system volume has already been set to the new value.
void SPTOutputManager::setVolume(float volume) {
    _setVolume(volume);
    ax::AXSettings::shared().setScreenReaderVolume(volume);
}

// Applies a volume without storing it, which lets the handlers of stored and system changes use it
// without writing the setting again. The argument reaches only the system categories; the
// components get the fixed level, and one that is not registered is passed over.
void SPTOutputManager::_setVolume(float volume) {
    for (int32_t type : {int32_t(SPTOutputComponentSpeech), int32_t(SPTOutputComponentSound)})
        if (auto component = componentForType(type)) component->setVolume(kComponentVolume);
    setSystemVolume(volume);
}

float SPTOutputManager::systemVolume() {
    return audio::AudioSystemController::sharedInstance().volumeForCategory(audio::kAudioCategoryAudioVideo);
}

// A volume of 0.5 gives 0.5 for the audio and video category and 0.4 for voice commands.
void SPTOutputManager::setSystemVolume(float volume) {
    auto& controller = audio::AudioSystemController::sharedInstance();
    controller.setVolumeForCategory(audio::kAudioCategoryAudioVideo, volume);
    controller.setVolumeForCategory(audio::kAudioCategoryVoiceCommand, volume * kVoiceCommandVolumeShare);
}

void SPTOutputManager::_spokelVolumeChanged() {
    // Must be read before _setVolume overwrites it. A move from 0.5 to a stored 0.6 speaks 60%; an
    // unchanged 0.6 is silent, while an unchanged 1.0 still speaks 100%.
    const float old = volume();
    const float stored = ax::AXSettings::shared().screenReaderVolume();
    _setVolume(stored);
    // At the ends of the scale the value is said even when it did not move.
    if (old != stored || old == 0.01f || old == 1.0f) SPTOutputRequest::sendRequestWithString(percentString(stored));
}

// A category change puts the stored volume back in force; other reasons are ignored, so they do
// not override what the system has just set.
void SPTOutputManager::_systemVolumeDidChange(const std::string& changeReason) {
    if (changeReason == audio::kAudioVolumeChangeReasonCategoryChange)
        _setVolume(ax::AXSettings::shared().screenReaderVolume());
}

// Stores full volume as the wearer's setting; the system volume follows through the listener
// registered in audioStart.
void SPTOutputManager::synchVolumeWithSystem() {
    ax::AXSettings::shared().setScreenReaderVolume(1.0f);
    updateVolume();
}

void SPTOutputManager::toggleSystemMute() {
    audio::AudioSystemController::sharedInstance().setFullMute(!isSystemMuted());
}

bool SPTOutputManager::isSystemMuted() { return audio::AudioSystemController::sharedInstance().fullMute(); }

void SPTOutputManager::updateVolume() {}

void SPTOutputManager::alterSpokelVolume(bool) {}

// ---- speaking rates ---------------------------------------------------------------------------

namespace {

// The default dialect speaks at the global rate unless it is itself the selected language. Codes
// are compared in their canonical form, so "en_US" and "en-US" name the same dialect.
bool usesGlobalRate(const std::optional<std::string>& language) {
    // No language means the global rate. With default "en-US" and selected "fr-FR", "en_US" also
    // uses the global rate; once "en-US" is itself selected, it has a rate of its own. Without a
    // default dialect, every named language does too.
    if (!language) return true;
    auto dialect = output_detail::workspaceDefaultDialect();
    if (!dialect) return false;
    const std::string code = SPTLanguageDialect::canonicalLanguageCode(*language);
    if (code.empty() || code != SPTLanguageDialect::canonicalLanguageCode(*dialect)) return false;
    auto selected = output_detail::workspaceSelectedLanguage();
    return !selected || SPTLanguageDialect::canonicalLanguageCode(*selected) != code;
}

}  // namespace

float SPTOutputManager::speechRateForLanguage(const std::optional<std::string>& language) {
    auto& settings = ax::AXSettings::shared();
    const float global = settings.speakingRate();
    if (usesGlobalRate(language)) return global;
    // The language has a value here, because usesGlobalRate answers true for nullopt. A code with
    // no canonical form, or one with no stored rate, falls back to the global rate.
    const std::string canonical = SPTLanguageDialect::canonicalLanguageCode(*language);
    if (canonical.empty()) return global;
    const float rate = settings.speakingRateForLanguage(canonical);
    return rateIsSet(rate) ? rate : global;
}

// Makes the same global-or-own choice as speechRateForLanguage, so a rate is read back from where
// it was written. The cached default rate is left alone; resetSpeechRate renews it.
void SPTOutputManager::setSpeechRate(float rate, const std::optional<std::string>& language) {
    auto& settings = ax::AXSettings::shared();
    if (usesGlobalRate(language)) {
        settings.setSpeakingRate(rate);
        return;
    }
    // Stored under the canonical form, the one speechRateForLanguage reads.
    const std::string canonical = SPTLanguageDialect::canonicalLanguageCode(*language);
    if (canonical.empty()) {
        SR_LOG(ax::kSRLogSpeech, 1, "no rate stored for a language code of {} bytes", language->size());
        return;
    }
    settings.setSpeakingRateForLanguage(rate, canonical);
}

// Fills the cache on first use from the selected language, then from the built-in rate if that
// gave none. Later calls answer the cached value until resetSpeechRate clears it.
float SPTOutputManager::defaultSpeechRate() {
    if (!rateIsSet(cachedRate_)) cachedRate_ = speechRateForLanguage(output_detail::workspaceSelectedLanguage());
    if (!rateIsSet(cachedRate_)) cachedRate_ = kDefaultSpeechRate;
    return cachedRate_;
}

void SPTOutputManager::resetSpeechRate() {
    // Emptying the cache forces defaultSpeechRate to read the settings again, and the exchange
    // hands back the old rate for the comparison. If the cache was empty before, nothing is
    // spoken; a change from 0.5 to 0.69 speaks 69%.
    const float old = cachedRate_.exchange(kSPTRateNotSet);
    setRate(defaultSpeechRate());
    const float now = cachedRate_;
    if (old != kSPTRateNotSet && old != now) SPTOutputRequest::sendRequestWithString(percentString(now));
}

// ---- audio session ----------------------------------------------------------------------------

void SPTOutputManager::performOnAudioSessionQueue(const std::function<void()>& block) {
    // Without a queue, before audioStart or after audioStop, blocks take turns under a shared
    // mutex. It is not recursive, so a block run this way must not call this method again.
    if (!audio_) {
        std::lock_guard lock(earlySessionLock());
        block();
        return;
    }
    audio_->write(block);
}

void SPTOutputManager::enableAudioSession(const std::optional<std::string>& key) {
    if (!key || !audio_) return;
    audio_->write([&] {
        // The users form a set, not a count: enabling twice with one key is undone by a single
        // disable. A pending deactivation is not cancelled here; it finds the user when it fires
        // and leaves the session active.
        audio_->users.insert(*key);
        if (!audioSessionActive_) {
            (void)audio::AVAudioSession::sharedInstance().setActive(true);
            audioSessionActive_ = true;
        }
    });
}

// Without a key no user is removed, but the deactivation is still scheduled. The session is never
// closed right here, so short gaps between sounds do not switch it off and on.
void SPTOutputManager::disableAudioSession(const std::optional<std::string>& key) {
    if (!audio_) return;
    audio_->write([&] {
        if (key) audio_->users.erase(*key);
        // Scheduling replaces a pending deactivation: the delay runs from the last disable.
        audio_->inactivateTimer.afterDelay(
            output_detail::workspaceInUnitTestMode() ? kAudioSessionIdleSecondsInUnitTests : kAudioSessionIdleSeconds,
            [this] {
                // A manager that was shut down no longer speaks for the session.
                if (shutdown_ || !audio_) return;
                // Checked when the timer fires and not when it was set, because a user may have
                // come back during the delay.
                if (!audioSessionActive_ || !audio_->users.empty()) return;
                // Speech in progress keeps the session active, paused speech does not. This block
                // sets no new timer, so the next try comes with a later disable.
                if (isSpeaking() && !isPaused()) return;
                auto status = audio::AVAudioSession::sharedInstance().setActive(false);
                if (!status.ok()) SR_LOG(ax::kSRLogSound, 0, "Audio erro: {}", status.error().description());
                audioSessionActive_ = false;
            });
    });
}

// ---- audio route ------------------------------------------------------------------------------

bool SPTOutputManager::externalAudioRouteSelected() {
    // The cached answer: 2 is external, 1 is not external, and any other value means the routes
    // must be scanned. _activeRouteChanged sets it back to 0.
    const uint32_t state = currentExternalRoutingState_;
    if (state == 2) return true;
    if (state == 1) return false;
    // Records the negative answer before the scan; the first picked route that qualifies turns it
    // into 2.
    currentExternalRoutingState_ = 1;
    for (const auto& route :
         audio::AudioSystemController::sharedInstance().pickableRoutesForCategory(audio::kAudioCategoryAudioVideo)) {
        // Wireless streaming also counts as external here, whatever the route's name, but a route
        // must be currently picked as well: one that is merely available does not count.
        const bool qualifies = isExternalRouteName(route.audioRouteName) || route.supportsWirelessStreaming;
        if (!qualifies || !route.currentlyPicked) continue;
        currentExternalRoutingState_ = 2;
        setCurrentRouteName(route.routeName);
        SR_LOG(ax::kSRLogSound, 2, "Found external audio routes: {}", route.description().description());
        return true;
    }
    return false;
}

// Moves audio to the default route only when an external one is picked. External is judged by
// route name alone here, so a picked streaming route with another name stays. If several routes
// have the default type, the last one listed is used.
void SPTOutputManager::selectLocalAudioRoute() {
    auto& controller = audio::AudioSystemController::sharedInstance();
    bool externalPicked = false;
    std::optional<audio::AudioRoute> local;
    for (const auto& route : controller.pickableRoutesForCategory(audio::kAudioCategoryAudioVideo)) {
        if (isExternalRouteName(route.audioRouteName) && route.currentlyPicked) externalPicked = true;
        if (route.routeType == audio::kAudioRouteTypeDefault) local = route;
    }
    // Nothing changes when no external route is in use or the list offers no default route to move
    // to.
    if (!externalPicked || !local) return;
    (void)controller.setPickedRoute(audio::kAudioCategoryAudioVideo, local->uid);
    setCurrentRouteName(local->routeName);
}

void SPTOutputManager::_activeRouteChanged() {
    // No call centre on this device: there is never an incoming call to wait for.
    const std::string route =
        audio::AudioSystemController::sharedInstance().activeRouteNameForCategory(audio::kAudioCategoryScreenReader);
    if (isExternalRouteName(route)) output_detail::workspaceSetAudioDestinationIsExternal(true);
    // The remembered name is compared with the active one, so a notice that leaves the route as it
    // was does not touch the session properties.
    const std::string current = currentRouteName();
    SR_LOG(ax::kSRLogSound, 2, "Audio route changed {} {}-{}", currentExternalRoutingState_.load(), route, current);
    if (route != current) updateAudioSessionProperties();
    // Drops the cached answer even when the name is unchanged, so the next
    // externalAudioRouteSelected scans the routes again.
    currentExternalRoutingState_ = 0;
}

}  // namespace spokeltouch
