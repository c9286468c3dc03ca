// The speech settings rotor (rate, typing echo, phonetics, pitch change, punctuation, sounds,
// ducking, audio destination), the quick toggles (mute, screen curtain, rotation lock, crown
// navigation) and the short cues that answer a few notifications.

#include <algorithm>
#include <cmath>

#include <kestros/accessibility/AXSettings.h>
#include <kestros/accessibility/SRLog.h>

#include "SpokelTouch/Core/SPTDisplayManager.h"
#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/ElementManager/SPTRotor.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Output/SPTConfiguration.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

constexpr float kSpeechRateStep = 0.05f;
constexpr const char* kCameraCenteredSound = "Sounds/RoadWalking.aiff";
constexpr const char* kFocusedContentChangedSound = "Sounds/SecureCharacter.aiff";
constexpr const char* kElementBorderSound = "Sounds/ElementBorder.aiff";

void playSound(const char* path) {
    if (auto* output = SPTOutputManager::outputManagerIfExists()) output->playSoundFast(path);
}

std::optional<std::string> selectedLanguage() {
    auto workspace = SPTWorkspace::sharedWorkspace();
    return workspace ? workspace->selectedLanguage() : std::nullopt;
}

// A rate as the wearer hears it: "55%", in the selected language's form.
std::string percentString(float rate) { return SPTPercentString(rate, selectedLanguage().value_or("en")); }

}  // namespace

// ---- the speech rotor -----------------------------------------------------------------------------

void SPTElementManager::handleSpeechRotorChange(const EventPtr& event) {
    if (!speechRotor_ || !event) return;
    const bool next = event->command() == SPTEventCommandSpeechRotorNext;
    bool didWrap = false;
    if (next) speechRotor_->increment(&didWrap);
    else speechRotor_->decrement(&didWrap);
    showVisualRotor(speechRotor_, next);
    speechRotor_->speakRotorType();
}

void SPTElementManager::handleSpeechRotorValueChange(const EventPtr& event) {
    if (!speechRotor_ || !event) return;
    const bool increment = event->command() == SPTEventCommandSpeechRotorIncrementValue;
    switch (speechRotor_->currentRotorType()) {
        case kSPTRotorTypeVolume:
            if (increment) handleIncreaseVolume(event);
            else handleDecreaseVolume(event);
            break;
        case kSPTRotorTypeRate: handleSpeechRateChange(increment); break;
        case kSPTRotorTypeTypingEcho: handleTypingEchoChange(increment); break;
        case kSPTRotorTypePhonetics: handleSpeechPhoneticsChange(increment); break;
        case kSPTRotorTypeUsePitch: handleUsePitchChange(increment); break;
        case kSPTRotorTypePunctuation: handleSpeechPunctuationChange(increment); break;
        case kSPTRotorTypeSounds: handleSoundRotorChange(increment); break;
        case kSPTRotorTypeAudioDucking: handleAudioDuckingChange(increment); break;
        case kSPTRotorTypeAudioDestination: handleAudioDestination(increment); break;
        default: break;
    }
}

void SPTElementManager::handleSpeechRateChange(bool increment) {
    auto& output = SPTOutputManager::outputManager();
    const std::optional<std::string> language = selectedLanguage();
    float rate = output.speechRateForLanguage(language) + (increment ? kSpeechRateStep : -kSpeechRateStep);
    rate = std::clamp(rate, 0.0f, 1.0f);
    output.setSpeechRate(rate, language);
    auto request = SPTOutputRequest::createRequest();
    request->addString(percentString(rate));
    request->setGeneratesBraille(true);
    sendRequest(request);
}

void SPTElementManager::handleTypingEchoChange(bool increment) {
    auto workspace = SPTWorkspace::sharedWorkspace();
    if (!workspace) return;
    static constexpr const char* kKeys[] = {"feedback.characters", "feedback.words", "feedback.charsandwords",
                                            "feedback.nothing"};
    const int32_t value = workspace->hwTypingFeedback();
    const bool known = value >= 0 && value <= 3;
    const int32_t next = !known ? 0 : increment ? (value + 1) % 4 : (value + 3) % 4;
    ax::AXSettings::shared().setHardwareTypingFeedback(next);
    // The settings listener updates the workspace on the main queue; a second turn before that
    // must already see this one.
    workspace->setHwTypingFeedback(next);
    if (known) speakSettingKey(kKeys[next]);
}

void SPTElementManager::handleSpeechPhoneticsChange(bool increment) {
    static constexpr const char* kKeys[] = {"phonetics.off", "phonetics.after.delay", "phonetics.speak.exclusively"};
    auto& settings = ax::AXSettings::shared();
    const int32_t value = settings.phoneticsFeedback();
    if (value < 0 || value > 2) {
        settings.setPhoneticsFeedback(value);
        return;
    }
    const int32_t next = increment ? (value + 1) % 3 : (value + 2) % 3;
    settings.setPhoneticsFeedback(next);
    speakSettingKey(kKeys[next]);
}

void SPTElementManager::handleSpeechPunctuationChange(bool increment) {
    auto workspace = SPTWorkspace::sharedWorkspace();
    if (!workspace) return;
    static constexpr const char* kKeys[] = {"punctuation.none", "punctuation.some", "punctuation.all"};
    const int32_t level = workspace->punctuationLevel();
    if (level < 1 || level > 3) {
        workspace->setPunctuationLevel(0);
        return;
    }
    const int32_t next = increment ? level % 3 + 1 : (level + 1) % 3 + 1;
    workspace->setPunctuationLevel(next);
    speakSettingKey(kKeys[next - 1]);
}

void SPTElementManager::handleSoundRotorChange(bool) {
    auto& settings = ax::AXSettings::shared();
    const bool wereOn = settings.soundEffectsEnabled();
    settings.setSoundEffectsEnabled(!wereOn);
    speakSettingKey(wereOn ? "soundchange.off" : "soundchange.on");
}

void SPTElementManager::handleUsePitchChange(bool) {
    auto workspace = SPTWorkspace::sharedWorkspace();
    if (!workspace) return;
    const bool wasOn = workspace->typingPitchChangeEnabled();
    ax::AXSettings::shared().setPitchChangeEnabled(!wasOn);
    workspace->setTypingPitchChangeEnabled(!wasOn);  // as for the typing echo: the next turn sees it
    speakSettingKey(wasOn ? "pitchchange.off" : "pitchchange.on");
}

void SPTElementManager::handleAudioDuckingChange(bool) {
    auto& settings = ax::AXSettings::shared();
    const bool on = !settings.audioDuckingEnabled();
    settings.setAudioDuckingEnabled(on);
    speakSettingKey(on ? "audioducking.on" : "audioducking.off");
}

void SPTElementManager::handleAudioDestination(bool) {
    auto workspace = SPTWorkspace::sharedWorkspace();
    if (!workspace) return;
    const bool external = !workspace->audioDestinationIsExternal();
    workspace->setAudioDestinationIsExternal(external);
    speakSettingKey(external ? "audiodestination.external" : "audiodestination.local");
    SPTOutputManager::outputManager().updateAudioSessionProperties();
    updateRotorForCurrentElement();
}

// ---- quick toggles --------------------------------------------------------------------------------

void SPTElementManager::handleToggleMute(const EventPtr&) {
    if (auto workspace = SPTWorkspace::sharedWorkspace()) workspace->setSpokelMuted(!workspace->spokelMuted());
}

void SPTElementManager::handleToggleScreenCurtain(const EventPtr&) {
    if (auto workspace = SPTWorkspace::sharedWorkspace())
        workspace->setScreenCurtainEnabled(!workspace->screenCurtainEnabled());
}

void SPTElementManager::handleToggleRotationCapability(const EventPtr&) {
    auto& configuration = SPTConfiguration::rootConfiguration();
    const std::optional<Value> stored = configuration.preferenceForKey(std::string(kSPTDeviceRotationKey));
    // Rotation is allowed until the wearer first locks it.
    const bool enabled = stored ? !stored->truthValue() : false;
    if (auto system = SPTElement::systemWideElement()) system->setRotationCapabilityEnabled(enabled);
    speakSettingKey(enabled ? "rotation.capability.on" : "rotation.capability.off");
    configuration.setPreference(Value(enabled), std::string(kSPTDeviceRotationKey));
}

void SPTElementManager::handleToggleCrownNavigation(const EventPtr&) {
    const bool on = !shouldSnarfCrown_.load();
    shouldSnarfCrown_ = on;
    auto request = SPTOutputRequest::createRequest();
    request->addString(SPTLocalizedString(kSPTLocalizedStringsTable, on ? "crown.navigation.on" : "crown.navigation.off"));
    request->setGeneratesBraille(true);
    // The wearer must hear where the crown now goes even while dictation listens.
    request->send();
}

// ---- notification cues ----------------------------------------------------------------------------

void SPTElementManager::handleCameraCenteredNotification(const Value&) { playSound(kCameraCenteredSound); }

void SPTElementManager::handleFocusedElementContentChangeNotification(const Value&) {
    playSound(kFocusedContentChangedSound);
}

void SPTElementManager::handleBarcodeVisibilityNotification(const Value& data) {
    if (!data.isBool() && !data.isNumber()) {
        SR_LOG(ax::kSRLogNotifications, 2, "Barcode visibility without a boolean: dropped");
        return;
    }
    auto workspace = SPTWorkspace::sharedWorkspace();
    const bool curtain = workspace && workspace->screenCurtainEnabled();
    if (data.truthValue()) {
        // The wearer aims the camera at the code: the screen must show it.
        if (curtain) workspace->setScreenCurtainSuspended(true);
        if (auto* display = SPTDisplayManager::displayManager()) display->clearCursorFrame();
    } else if (curtain) {
        workspace->setScreenCurtainSuspended(false);
    }
}

void SPTElementManager::handleWebTextAvailableNotification(const Value& data) {
    if (!data.isString() && !data.isNull()) {
        SR_LOG(ax::kSRLogNotifications, 2, "Web text available without a text: ignored");
        return;
    }
    webSearchText_ = data.isString() ? std::optional<std::string>(data.stringValue()) : std::nullopt;
    if (elementRotor_) elementRotor_->setShowsWebSearchResults(webSearchText_.has_value());
    updateRotorForCurrentElement();
}

void SPTElementManager::handleWebTextMatchSelectedNotification(const Value&) {
    SPTElementPtr application = currentElement_ ? currentElement_->application() : nullptr;
    if (!application) {
        const auto applications = currentApplications();
        if (!applications.empty()) application = applications.front();
    }
    if (!application) return;
    const SPTElementPtr web = nearestWebElement(application->firstElementInApplicationForFocus());
    if (!web) return;
    const std::optional<Value> selection = web->textMarkerRangeForSelection();
    if (!selection) return;
    outputWebLineWithMarkerRange(*selection, web);
    if (selection->size() == 0) return;
    if (SPTElementPtr element = web->elementForTextMarker((*selection)[size_t{0}])) {
        setCurrentElementOnThread(element);
        if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrameForElement(element);
        playSound(kElementBorderSound);
    }
}

void SPTElementManager::handleWebSearchResult(int32_t direction, const EventPtr&) {
    if (!currentElement_ || !webSearchText_) return;
    currentElement_->findSearchResult(direction == kSPTDirectionNext, *webSearchText_);
}

}  // namespace spokeltouch
