#include <gtest/gtest.h>

#include "kestros/audio/AudioFormat.h"
#include "kestros/audio/AudioSettings.h"
#include "kestros/audio/AudioSession.h"
#include "kestros/device/CarDisplay.h"
#include "kestros/log/Log.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/vco/VCOConstants.h"
#include "velorad/Speech/VLDRecordingInfo.h"

namespace {

using namespace kestros;
namespace vco = kestros::vco;

plist::Value settings(uint32_t format, int channels, int bits, double rate) {
    plist::Dictionary d;
    d.set(audio::AVFormatIDKey, plist::Value(int64_t(format)));
    d.set(audio::AVNumberOfChannelsKey, plist::Value(int64_t(channels)));
    d.set(audio::AVLinearPCMBitDepthKey, plist::Value(int64_t(bits)));
    d.set(audio::AVSampleRateKey, plist::Value(rate));
    return d;
}

std::shared_ptr<VLDRecordingInfo> recording(const plist::Value& s, std::optional<std::string> route = std::nullopt,
                                            int32_t style = 0) {
    return VLDRecordingInfo::initWithDictationFingerprintOnlySecureOfflineOnlyAudioAlertStyleRecordSettingsUsingCurrentDeviceWithRouteVoiceTriggerEventInfoActivationAlertStartTimestampStartRecordingTimestamp(false, false, false, style, s, route, std::nullopt, 0, 0);
}

class RecordingInfoTest : public kestros::testing::DeviceTest {};

TEST_F(RecordingInfoTest, TheCodecFollowsFormatChannelsBitDepthAndRate) {
    struct Case {
        uint32_t format;
        int channels, bits;
        double rate;
        const char* codec;  // none expected: nullptr
    };
    const uint32_t lpcm = audio::kAudioFormatLinearPCM, opus = audio::kAudioFormatOpus, spex = audio::kAudioFormatSpeex;
    const Case cases[] = {
        {lpcm, 1, 16, 8000, vco::VCOSCodecPCM_Mono_16Bit_8000HzValue},
        {lpcm, 1, 16, 11025, vco::VCOSCodecPCM_Mono_16Bit_11025HzValue},
        {lpcm, 1, 16, 16000, vco::VCOSCodecPCM_Mono_16Bit_16000HzValue},
        {lpcm, 1, 16, 22050, vco::VCOSCodecPCM_Mono_16Bit_22050HzValue},
        {lpcm, 1, 16, 32000, vco::VCOSCodecPCM_Mono_16Bit_32000HzValue},
        {lpcm, 1, 16, 44100, nullptr},
        {lpcm, 2, 16, 16000, nullptr},
        {lpcm, 1, 8, 16000, nullptr},
        {opus, 1, 0, 16000, vco::VCOSCodecOPUS_Mono_16000HzValue},
        {opus, 1, 0, 8000, vco::VCOSCodecOPUS_Mono_8000HzValue},
        {opus, 1, 0, 24000, nullptr},
        {spex, 1, 0, 16000, vco::VCOSCodecSpeex_WB_Quality8Value},
        {spex, 1, 0, 8000, vco::VCOSCodecSpeex_NB_Quality7Value},
        {spex, 1, 0, 32000, nullptr},
        {0x61616320 /* 'aac ' */, 1, 16, 16000, nullptr},
    };
    for (const auto& c : cases) {
        logs().clear();
        auto info = recording(settings(c.format, c.channels, c.bits, c.rate));
        SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.channels) + "ch " + std::to_string(c.rate));
        if (c.codec) {
            EXPECT_EQ(info->codec(), c.codec);
            EXPECT_FALSE(logs().contains("No VCOCodec for settings"));
        } else {
            EXPECT_FALSE(info->codec());
            const auto messages = logs().messages();
            const auto priorities = logs().priorities();
            ASSERT_FALSE(messages.empty());
            EXPECT_TRUE(messages.back().starts_with("[Assistant:Speech] No VCOCodec for settings")) << messages.back();
            EXPECT_EQ(priorities.back(), log::kErr);
        }
    }
}

TEST_F(RecordingInfoTest, TheMarkerFileForcesWideBandSpeexWhateverTheSettings) {
    auto marker = root::path(kVLDForcePCMAudioMarkerPath);
    std::filesystem::create_directories(marker.parent_path());
    ASSERT_TRUE(root::writeFileAtomically(marker, ""));
    EXPECT_EQ(recording(settings(audio::kAudioFormatOpus, 1, 0, 16000))->codec(), vco::VCOSCodecSpeex_WB_Quality8Value);
    EXPECT_EQ(recording(settings(audio::kAudioFormatLinearPCM, 2, 16, 44100))->codec(),
              vco::VCOSCodecSpeex_WB_Quality8Value);
    EXPECT_FALSE(logs().contains("No VCOCodec for settings"));
}

TEST_F(RecordingInfoTest, TheSourceFollowsTheRouteAndOnlyHandsFreeBluetoothIsBluetooth) {
    struct Case {
        const char* route;
        const char* source;
    };
    const Case cases[] = {
        {audio::AVAudioSessionPortLineIn, vco::VCOSStartSpeechAudioSourceLineInValue},
        {audio::AVAudioSessionPortBuiltInMic, vco::VCOSStartSpeechAudioSourceBuiltInMicValue},
        {audio::AVAudioSessionPortHeadsetMic, vco::VCOSStartSpeechAudioSourceWiredHeadsetMicValue},
        {audio::AVAudioSessionPortBluetoothHFP, vco::VCOSStartSpeechAudioSourceBluetoothHandsFreeDeviceValue},
        {audio::AVAudioSessionPortUSBAudio, vco::VCOSStartSpeechAudioSourceUsbAudioValue},
        {audio::AVAudioSessionPortCarAudio, vco::VCOSStartSpeechAudioSourceCarAudioValue},
        {audio::AVAudioSessionPortBluetoothA2DP, nullptr},
        {audio::AVAudioSessionPortBluetoothLE, nullptr},
        {"Telepathy", nullptr},
    };
    auto s = settings(audio::kAudioFormatOpus, 1, 0, 16000);
    for (const auto& c : cases) {
        auto info = recording(s, c.route);
        SCOPED_TRACE(c.route);
        EXPECT_EQ(info->route(), c.route);
        if (c.source) EXPECT_EQ(info->source(), c.source);
        else EXPECT_FALSE(info->source());
        EXPECT_EQ(info->isBluetooth(), c.route == std::string(audio::AVAudioSessionPortBluetoothHFP));
    }
    EXPECT_FALSE(recording(s)->source());
}

TEST_F(RecordingInfoTest, BluetoothRoutesNameTheHeadsetAndItsNoiseCancellation) {
    auto& session = audio::AVAudioSession::sharedInstance();
    session.setCurrentRoute({{{audio::AVAudioSessionPortBluetoothA2DP, "Heron Pods", "5A:01:C3:9E:44:10"},
                              {audio::AVAudioSessionPortBuiltInMic, "Microphone", "mic"}},
                             {}});
    auto s = settings(audio::kAudioFormatOpus, 1, 0, 16000);
    auto a2dp = recording(s, std::string(audio::AVAudioSessionPortBluetoothA2DP));
    EXPECT_EQ(a2dp->headsetName(), "Heron Pods");
    EXPECT_EQ(a2dp->headsetAddress(), "5A:01:C3:9E:44:10");
    EXPECT_FALSE(a2dp->source());
    EXPECT_FALSE(a2dp->dspStatus());

    session.setEarpieceActiveNoiseCancelationEnabled(true);
    auto le = recording(s, std::string(audio::AVAudioSessionPortBluetoothLE));
    EXPECT_EQ(le->headsetName(), "Heron Pods");
    EXPECT_EQ(le->dspStatus(), vco::VCOSStartSpeechDspTypeNoiseCancellationValue);
    // Noise cancellation belongs to the earpiece: the built-in microphone has none.
    auto builtIn = recording(s, std::string(audio::AVAudioSessionPortBuiltInMic));
    EXPECT_FALSE(builtIn->dspStatus());
    EXPECT_FALSE(builtIn->headsetName());

    session.setCurrentRoute({});
    auto noInputs = recording(s, std::string(audio::AVAudioSessionPortBluetoothHFP));
    EXPECT_FALSE(noInputs->headsetName());
    EXPECT_FALSE(noInputs->headsetAddress());
}

TEST_F(RecordingInfoTest, CarAudioNamesTheCarsScreensAndModel) {
    auto s = settings(audio::kAudioFormatOpus, 1, 0, 16000);
    EXPECT_FALSE(recording(s, std::string(audio::AVAudioSessionPortCarAudio))->deviceId());
    device::setCurrentCarExternalDevice(device::CarExternalDevice{"Larkspur Tourer", {"dash-0", "rear-1"}});
    auto car = recording(s, std::string(audio::AVAudioSessionPortCarAudio));
    EXPECT_EQ(car->deviceId(), "dash-0,rear-1");
    EXPECT_EQ(car->modelName(), "Larkspur Tourer");
    EXPECT_FALSE(car->headsetName());
    EXPECT_FALSE(recording(s, std::string(audio::AVAudioSessionPortUSBAudio))->deviceId());
}

TEST_F(RecordingInfoTest, TheInitializersKeepWhatTheyAreGivenAndTheRecorderSetsTheRest) {
    plist::Value trigger = plist::Dictionary().set("triggerScore", plist::Value(0.91));
    auto info = VLDRecordingInfo::initWithDictationFingerprintOnlySecureOfflineOnlyAudioAlertStyleRecordSettingsUsingCurrentDeviceWithRouteVoiceTriggerEventInfoActivationAlertStartTimestampStartRecordingTimestamp(true, true, true, 3, settings(audio::kAudioFormatOpus, 1, 0, 16000),
                                                    std::string(audio::AVAudioSessionPortBuiltInMic), trigger, 12.5, 13.0);
    EXPECT_TRUE(info->isDictation());
    EXPECT_TRUE(info->isFingerprintOnly());
    EXPECT_TRUE(info->isSecureOfflineOnly());
    EXPECT_EQ(info->audioAlertStyle(), 3);
    EXPECT_EQ(info->voiceTriggerEventInfo(), trigger);
    EXPECT_DOUBLE_EQ(info->activationAlertStartTimestamp(), 12.5);
    EXPECT_DOUBLE_EQ(info->startRecordingTimestamp(), 13.0);
    EXPECT_DOUBLE_EQ(info->firstBufferTimestamp(), 0);
    info->setFirstBufferTimestamp(13.2);
    info->setIsEndAlertInfo(true);
    info->setTriggeredTwoShotVesperon(true);
    EXPECT_DOUBLE_EQ(info->firstBufferTimestamp(), 13.2);
    EXPECT_TRUE(info->isEndAlertInfo());
    EXPECT_TRUE(info->triggeredTwoShotVesperon());

    auto simple = VLDRecordingInfo::initWithDictationCodec(true, std::string(vco::VCOSCodecOPUS_Mono_16000HzValue));
    EXPECT_TRUE(simple->isDictation());
    EXPECT_EQ(simple->codec(), vco::VCOSCodecOPUS_Mono_16000HzValue);
    EXPECT_FALSE(simple->source());
    EXPECT_FALSE(simple->route());
    EXPECT_EQ(simple->audioAlertStyle(), 0);
}

}  // namespace
