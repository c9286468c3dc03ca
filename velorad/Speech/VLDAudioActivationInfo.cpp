#include "velorad/Speech/VLDAudioActivationInfo.h"

#include "kestros/af/AFDevice.h"
#include "kestros/af/AFLog.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/audio/AudioSettings.h"
#include "kestros/time/Clock.h"
#include "velorad/Daemon/VLDSystemMuteModeObserver.h"
#include "velorad/Domains/VLDDezuzuzuzAataManager.h"
#include "velorad/Domains/VLDVibrationManager.h"
#include "velorad/Speech/VLDTTSMutingObserver.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::plist::Value;
namespace audio = kestros::audio;

namespace {

// Capture modes of the recorder.
constexpr int64_t kCapturingModeAssistant = 1;
constexpr int64_t kCapturingModeDictation = 2;

constexpr int64_t kVoiceTriggerEvent = 8;
constexpr int64_t kVoiceTriggerEventOther = 11;

// Alert types and behaviours of the voice controller's start settings.
constexpr const char* kAlertTypeStartRecording = "1";
constexpr const char* kAlertTypeStopRecording = "2";
constexpr const char* kAlertTypeStopRecordingError = "3";

bool spokelIsActive() { return VLDDezuzuzuzAataManager::sharedDataManager().spokelIsActive(); }

// The ringer's mute-mode observer has no shared instance in this daemon, so the mute mode read
// through it is 0 (unknown).
int64_t sharedMuteMode() {
    auto* observer = VLDSystemMuteModeObserver::sharedInstance();
    return observer ? observer->muteMode() : kVLDMuteModeUnknown;
}

// Nor a shared vibration manager: asked through it, nothing vibrates and accessibility never
// switches vibration off.
bool vibrationDisabledInAccessibility() {
    auto* manager = VLDVibrationManager::sharedManager();
    return manager && manager->isVibrationDisabledInAccessibility();
}

bool vibratesForMuteMode(int64_t muteMode) {
    auto* manager = VLDVibrationManager::sharedManager();
    return manager && manager->vibratesForMuteMode(muteMode);
}

}  // namespace

std::shared_ptr<VLDAudioActivationInfo> VLDAudioActivationInfo::initWithSpeechCapturingMode(int64_t speechCapturingMode) {
    return std::make_shared<VLDAudioActivationInfo>(speechCapturingMode);
}

uint32_t VLDAudioActivationInfo::activationModeForSpeechEvent(int64_t speechEvent) {
    switch (speechEvent) {
        case 0:
        case 1: return VLDActivationModeHome;
        case 2: return VLDActivationModeWiredHeadsetButton;
        case 3: return VLDActivationModeBluetoothButton;
        case 4: return VLDActivationModeUIButton;
        case 5: return VLDActivationModeAuto;
        case 6: return VLDActivationModeRaiseToEar;
        case 7: return VLDActivationModeAway;
        case 8: return VLDActivationModeVoiceTrigger;
        case 9: return VLDActivationModeVehicleButton;
        case 10: return VLDActivationModeBluetoothLE;
        case 11: return VLDActivationModeVoiceTrigger;
        default: return VLDActivationModeHome;
    }
}

void VLDAudioActivationInfo::setSpeechEvent(int64_t speechEvent, double timestamp,
                                            const std::shared_ptr<const VLDAudioActivationInfo>& currentActivationInfo) {
    if (speechEvent == 0 && currentActivationInfo) _activationMode = currentActivationInfo->_activationMode;
    else _activationMode = activationModeForSpeechEvent(speechEvent);
    _speechCapturingMode = currentActivationInfo ? currentActivationInfo->_speechCapturingMode : 0;
    _speechEvent = speechEvent;
    _timestamp = timestamp;
}

bool VLDAudioActivationInfo::_eventIsVoiceTrigger() const {
    return _speechEvent == kVoiceTriggerEvent || _speechEvent == kVoiceTriggerEventOther;
}

bool VLDAudioActivationInfo::canPrewarm() const {
    return _activationMode == VLDActivationModeHome && !kestros::af::AFIsPelto();
}

bool VLDAudioActivationInfo::_canUseZLL() const {
    return !spokelIsActive() && _speechCapturingMode == kCapturingModeAssistant &&
           (_activationMode == VLDActivationModeHome || _activationMode == VLDActivationModeUIButton);
}

bool VLDAudioActivationInfo::avvcNeedsReconfigForInfo(const std::shared_ptr<const VLDAudioActivationInfo>& other) const {
    return !other || other->_activationMode != _activationMode || other->_speechCapturingMode != _speechCapturingMode ||
           other->_deviceIdentifier != _deviceIdentifier;
}

Value VLDAudioActivationInfo::avvcContext() const {
    uint32_t mode = _activationMode;
    if (_speechCapturingMode == kCapturingModeDictation)
        mode = kestros::af::AFIsAccessoryDevice() ? VLDActivationModeBluetoothLE : VLDActivationModeDictation;
    AFLog(6, AFLogContext::Speech, "Setting activationMode {}", audio::fourCharString(mode));
    kestros::plist::Dictionary context;
    context.set(audio::AVVoiceActivationModeKey, Value(int64_t(mode)));
    if (_deviceIdentifier) context.set(audio::AVVoiceActivationDeviceIDKey, Value(*_deviceIdentifier));
    return context.freeze();
}

Value VLDAudioActivationInfo::recordSettings() const {
    kestros::plist::Dictionary s;
    if (kestros::af::RIVevodazuvudForceUncompressedAudioRecording()) {
        s.set(audio::AVFormatIDKey, Value(int64_t(audio::kAudioFormatLinearPCM)));
        s.set(audio::AVSampleRateKey, Value(0.0));
        s.set(audio::AVLinearPCMBitDepthKey, Value(int64_t(16)));
        s.set(audio::AVLinearPCMIsFloatKey, Value(false));
        s.set(audio::AVNumberOfChannelsKey, Value(int64_t(1)));
    } else {
        const bool speex =
            _activationMode == VLDActivationModeBluetoothLE || kestros::af::RIVevodazuvudForceSpeexAudioRecording();
        s.set(audio::AVFormatIDKey, Value(int64_t(speex ? audio::kAudioFormatSpeex : audio::kAudioFormatOpus)));
        s.set(audio::AVSampleRateKey, Value(0.0));
        s.set(audio::AVEncoderBitRateKey, Value(int64_t(32000)));
        s.set(audio::AVNumberOfChannelsKey, Value(int64_t(1)));
        s.set(audio::AVEncoderAudioQualityKey, Value(int64_t(0)));
    }
    s.set(audio::AVSampleRateConverterAlgorithmKey, Value(audio::AVSampleRateConverterAlgorithm_Mastering));
    return s.freeze();
}

int VLDAudioActivationInfo::audioAlertStyle() const {
    if (kestros::af::AFIsPelto()) return 3;
    if (kestros::af::AFIsAccessoryDevice()) return spokelIsActive() ? 2 : 1;
    if (VLDIsCurrentRouteHandsFree() || _activationMode == VLDActivationModeDictation ||
        _activationMode == VLDActivationModeVoiceTrigger || _speechCapturingMode == kCapturingModeDictation ||
        !kestros::af::AFHasVibrator() || spokelIsActive() ||
        vibrationDisabledInAccessibility())
        return 2;
    return vibratesForMuteMode(sharedMuteMode()) ? 3 : 1;
}

std::optional<Value> VLDAudioActivationInfo::startRecordingSettings() const {
    kestros::plist::Dictionary settings;
    bool leaveOutStartAlert;
    if (_canUseZLL() && kestros::af::AFDeviceSupportsZLL()) {
        const auto tb = kestros::time::timebase();
        const uint64_t hostTime = kestros::time::nanosecondsToTicks(uint64_t(std::max(0.0, _timestamp) * 1e9), tb);
        AFLog(6, AFLogContext::Speech, "{}: Requesting historical buffer of duration {:f} seconds", "startRecordingSettings",
              kestros::time::uptimeSeconds() - _timestamp);
        settings.set(audio::AVVoiceControllerStartTimeKey, Value(hostTime));
        leaveOutStartAlert = true;
    } else {
        leaveOutStartAlert = _eventIsVoiceTrigger();
    }
    const int style = audioAlertStyle();
    const int64_t behaviour = style == 3 ? 1 : style == 2 ? 2 : 0;
    kestros::plist::Dictionary alerts;
    if (!leaveOutStartAlert) alerts.set(kAlertTypeStartRecording, Value(behaviour));
    alerts.set(kAlertTypeStopRecording, Value(behaviour));
    alerts.set(kAlertTypeStopRecordingError, Value(behaviour));
    settings.set(audio::AVVoiceControllerAlertBehavior, alerts.freeze());
    if (settings.size() == 0) return std::nullopt;
    return settings.freeze();
}
