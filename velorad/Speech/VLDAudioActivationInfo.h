#pragma once

// How the current speech capture was activated (speech event, device, capture mode, time) and the
// voice-controller settings that follow from it: the activation context, the recording format,
// the start settings and the prewarm, two-shot and time-out decisions. The recorder builds one
// for each capture.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestros/audio/AudioFormat.h"
#include "kestros/plist/Value.h"

// Activation modes of the voice controller.
inline constexpr uint32_t VLDActivationModeHome = kestros::audio::fourCharCode("home");
inline constexpr uint32_t VLDActivationModeWiredHeadsetButton = kestros::audio::fourCharCode("whbp");
inline constexpr uint32_t VLDActivationModeBluetoothButton = kestros::audio::fourCharCode("btbp");
inline constexpr uint32_t VLDActivationModeUIButton = kestros::audio::fourCharCode("uibp");
inline constexpr uint32_t VLDActivationModeAuto = kestros::audio::fourCharCode("auto");
inline constexpr uint32_t VLDActivationModeRaiseToEar = kestros::audio::fourCharCode("2ear");
inline constexpr uint32_t VLDActivationModeAway = kestros::audio::fourCharCode("away");
inline constexpr uint32_t VLDActivationModeVoiceTrigger = kestros::audio::fourCharCode("voic");
inline constexpr uint32_t VLDActivationModeVehicleButton = kestros::audio::fourCharCode("vehb");
inline constexpr uint32_t VLDActivationModeBluetoothLE = kestros::audio::fourCharCode("btle");
inline constexpr uint32_t VLDActivationModePostVoiceTrigger = kestros::audio::fourCharCode("post");
inline constexpr uint32_t VLDActivationModeDictation = kestros::audio::fourCharCode("dict");

// speechCapturingMode: the recorder's capture mode (1 assistant, 2 dictation, 0 none).
class VLDAudioActivationInfo {
public:
    static std::shared_ptr<VLDAudioActivationInfo> initWithSpeechCapturingMode(int64_t speechCapturingMode);

    // Event 0 with a current info keeps that info's activation mode; any other event takes the
    // mode of its table. The capture mode always comes from the current info (0 without one).
    void setSpeechEvent(int64_t speechEvent, double timestamp,
                        const std::shared_ptr<const VLDAudioActivationInfo>& currentActivationInfo);

    int64_t event() const { return _speechEvent; }
    int64_t speechEvent() const { return _speechEvent; }
    const std::optional<std::string>& deviceIdentifier() const { return _deviceIdentifier; }
    void setDeviceIdentifier(std::optional<std::string> identifier) { _deviceIdentifier = std::move(identifier); }
    double timestamp() const { return _timestamp; }
    int64_t speechCapturingMode() const { return _speechCapturingMode; }
    void setSpeechCapturingMode(int64_t mode) { _speechCapturingMode = mode; }
    uint32_t activationMode() const { return _activationMode; }

    kestros::plist::Value avvcContext() const;
    kestros::plist::Value recordSettings() const;
    std::optional<kestros::plist::Value> startRecordingSettings() const;
    // 1 no alert, 2 sound, 3 haptic.
    int audioAlertStyle() const;

    bool avvcNeedsReconfigForInfo(const std::shared_ptr<const VLDAudioActivationInfo>& other) const;
    bool needsUpdateToPostVoiceMode() const { return _activationMode == VLDActivationModeVoiceTrigger; }
    void updateToPostVoiceMode() { _activationMode = VLDActivationModePostVoiceTrigger; }
    bool canPrewarm() const;
    bool canPrepareWithoutInterruption() const { return _activationMode == VLDActivationModeVoiceTrigger; }
    bool shouldTreatTimeoutAsHardEndpoint() const { return _eventIsVoiceTrigger(); }
    bool _eventIsVoiceTrigger() const;
    bool shouldUseVoiceTriggerAnalyzerStyle() const { return _eventIsVoiceTrigger(); }
    bool isTrueVoiceTrigger() const { return _eventIsVoiceTrigger(); }
    bool canEnterTwoShot() const { return _eventIsVoiceTrigger() && _activationMode == VLDActivationModeVoiceTrigger; }
    bool _canUseZLL() const;

    static uint32_t activationModeForSpeechEvent(int64_t speechEvent);

    explicit VLDAudioActivationInfo(int64_t speechCapturingMode) : _speechCapturingMode(speechCapturingMode) {}

private:
    uint32_t _activationMode = VLDActivationModeHome;
    int64_t _speechEvent = 0;
    std::optional<std::string> _deviceIdentifier;
    int64_t _speechCapturingMode = 0;
    double _timestamp = 0;
};
