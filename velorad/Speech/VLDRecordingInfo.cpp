#include "velorad/Speech/VLDRecordingInfo.h"

#include <filesystem>

#include "kestros/af/AFLog.h"
#include "kestros/audio/AudioFormat.h"
#include "kestros/audio/AudioSettings.h"
#include "kestros/audio/AudioSession.h"
#include "kestros/device/CarDisplay.h"
#include "kestros/root/Root.h"
#include "kestros/vco/VCOConstants.h"

namespace af = kestros::af;
namespace audio = kestros::audio;
namespace vco = kestros::vco;

namespace {

std::optional<std::string> codecForSettings(const kestros::plist::Value& settings) {
    auto integer = [&](const char* key) -> int64_t {
        const kestros::plist::Value* v = settings.isDictionary() ? settings.get(key) : nullptr;
        return v && v->isNumber() ? v->asInt64() : 0;
    };
    const int64_t format = integer(audio::AVFormatIDKey);
    const int64_t channels = integer(audio::AVNumberOfChannelsKey);
    const int64_t bits = integer(audio::AVLinearPCMBitDepthKey);
    const int64_t rate = integer(audio::AVSampleRateKey);
    const char* codec = nullptr;
    if (format == audio::kAudioFormatLinearPCM) {
        if (channels == 1 && bits == 16) {
            switch (rate) {
            case 8000: codec = vco::VCOSCodecPCM_Mono_16Bit_8000HzValue; break;
            case 11025: codec = vco::VCOSCodecPCM_Mono_16Bit_11025HzValue; break;
            case 16000: codec = vco::VCOSCodecPCM_Mono_16Bit_16000HzValue; break;
            case 22050: codec = vco::VCOSCodecPCM_Mono_16Bit_22050HzValue; break;
            case 32000: codec = vco::VCOSCodecPCM_Mono_16Bit_32000HzValue; break;
            default: break;
            }
        }
    } else if (format == audio::kAudioFormatOpus) {
        if (rate == 16000) codec = vco::VCOSCodecOPUS_Mono_16000HzValue;
        else if (rate == 8000) codec = vco::VCOSCodecOPUS_Mono_8000HzValue;
    } else if (format == audio::kAudioFormatSpeex) {
        if (rate == 16000) codec = vco::VCOSCodecSpeex_WB_Quality8Value;
        else if (rate == 8000) codec = vco::VCOSCodecSpeex_NB_Quality7Value;
    }
    std::error_code ec;
    if (std::filesystem::exists(kestros::root::path(kVLDForcePCMAudioMarkerPath), ec))
        codec = vco::VCOSCodecSpeex_WB_Quality8Value;
    if (!codec) {
        af::AFLog(3, af::AFLogContext::Speech, "No VCOCodec for settings {}", settings.description());
        return std::nullopt;
    }
    return std::string(codec);
}

std::optional<std::string> sourceForRoute(const std::optional<std::string>& route) {
    if (!route) return std::nullopt;
    static constexpr std::pair<const char*, const char*> kSources[] = {
        {audio::AVAudioSessionPortLineIn, vco::VCOSStartSpeechAudioSourceLineInValue},
        {audio::AVAudioSessionPortBuiltInMic, vco::VCOSStartSpeechAudioSourceBuiltInMicValue},
        {audio::AVAudioSessionPortHeadsetMic, vco::VCOSStartSpeechAudioSourceWiredHeadsetMicValue},
        {audio::AVAudioSessionPortBluetoothHFP, vco::VCOSStartSpeechAudioSourceBluetoothHandsFreeDeviceValue},
        {audio::AVAudioSessionPortUSBAudio, vco::VCOSStartSpeechAudioSourceUsbAudioValue},
        {audio::AVAudioSessionPortCarAudio, vco::VCOSStartSpeechAudioSourceCarAudioValue},
    };
    for (const auto& [port, source] : kSources)
        if (*route == port) return std::string(source);
    return std::nullopt;
}

}  // namespace

std::shared_ptr<VLDRecordingInfo> VLDRecordingInfo::initWithDictationFingerprintOnlySecureOfflineOnlyAudioAlertStyleRecordSettingsUsingCurrentDeviceWithRouteVoiceTriggerEventInfoActivationAlertStartTimestampStartRecordingTimestamp(
    bool isDictation, bool fingerprintOnly, bool secureOfflineOnly, int32_t audioAlertStyle,
    const kestros::plist::Value& recordSettings, const std::optional<std::string>& route,
    const std::optional<kestros::plist::Value>& voiceTriggerEventInfo, double activationAlertStartTimestamp,
    double startRecordingTimestamp) {
    auto info = std::make_shared<VLDRecordingInfo>();
    info->isDictation_ = isDictation;
    info->isFingerprintOnly_ = fingerprintOnly;
    info->isSecureOfflineOnly_ = secureOfflineOnly;
    info->audioAlertStyle_ = audioAlertStyle;
    info->codec_ = codecForSettings(recordSettings);
    info->source_ = sourceForRoute(route);
    info->route_ = route;
    info->voiceTriggerEventInfo_ = voiceTriggerEventInfo;
    info->activationAlertStartTimestamp_ = activationAlertStartTimestamp;
    info->startRecordingTimestamp_ = startRecordingTimestamp;

    if (route && (*route == audio::AVAudioSessionPortBluetoothA2DP || *route == audio::AVAudioSessionPortBluetoothHFP ||
                  *route == audio::AVAudioSessionPortBluetoothLE)) {
        auto& session = audio::AVAudioSession::sharedInstance();
        auto current = session.currentRoute();
        if (!current.inputs.empty()) {
            info->headsetName_ = current.inputs.front().portName;
            info->headsetAddress_ = current.inputs.front().UID;
        }
        if (session.isEarpieceActiveNoiseCancelationEnabled())
            info->dspStatus_ = vco::VCOSStartSpeechDspTypeNoiseCancellationValue;
    } else if (route && *route == audio::AVAudioSessionPortCarAudio) {
        if (auto car = kestros::device::currentCarExternalDevice()) {
            std::string joined;
            for (const auto& id : car->screenIDs) {
                if (!joined.empty()) joined += ',';
                joined += id;
            }
            info->deviceId_ = joined;
            info->modelName_ = car->modelName;
        }
    }
    return info;
}

std::shared_ptr<VLDRecordingInfo> VLDRecordingInfo::initWithDictationCodec(bool isDictation,
                                                                           const std::optional<std::string>& codec) {
    auto info = std::make_shared<VLDRecordingInfo>();
    info->isDictation_ = isDictation;
    info->codec_ = codec;
    return info;
}

bool VLDRecordingInfo::isBluetooth() const {
    return source_ && *source_ == vco::VCOSStartSpeechAudioSourceBluetoothHandsFreeDeviceValue;
}

std::string VLDRecordingInfo::description() const {
    // Route and codec only: the headset's name and address identify the user's devices.
    return "<VLDRecordingInfo dictation=" + std::string(isDictation_ ? "YES" : "NO") +
           " codec=" + codec_.value_or("(null)") + " source=" + source_.value_or("(null)") +
           " route=" + route_.value_or("(null)") + " alertStyle=" + std::to_string(audioAlertStyle_) + ">";
}
