#pragma once

// One recording: how it was started, the codec and audio route it uses, the device that records
// and when recording and the start alert began. Made when recording starts; only the end-alert
// flag, the first-buffer time and the two-shot flag change later. All times are seconds on the
// speech recorder's clock, 0 when unknown.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestros/base/Object.h"
#include "kestros/plist/Value.h"

// Marker file (under the device root): when it exists every recording is sent as wide-band Speex,
// whatever the recorder's settings say.
inline constexpr const char* kVLDForcePCMAudioMarkerPath = "/var/mobile/forceVeloraPCMAudio";

// The start alert of a recording.
enum VLDAudioAlertStyle : int32_t {
    kVLDAudioAlertStyleUnspecified = 0,
    kVLDAudioAlertStyleNone = 1,
    kVLDAudioAlertStyleSound = 2,
    kVLDAudioAlertStyleHaptic = 3,
};

class VLDRecordingInfo : public kestros::Object {
public:
    // recordSettings: the recorder's settings dictionary (format, channels, bit depth, sample
    // rate); route: the input port type the recording uses.
    static std::shared_ptr<VLDRecordingInfo> initWithDictationFingerprintOnlySecureOfflineOnlyAudioAlertStyleRecordSettingsUsingCurrentDeviceWithRouteVoiceTriggerEventInfoActivationAlertStartTimestampStartRecordingTimestamp(
        bool isDictation, bool fingerprintOnly, bool secureOfflineOnly, int32_t audioAlertStyle,
        const kestros::plist::Value& recordSettings, const std::optional<std::string>& route,
        const std::optional<kestros::plist::Value>& voiceTriggerEventInfo, double activationAlertStartTimestamp,
        double startRecordingTimestamp);
    // Only the dictation flag and the codec.
    static std::shared_ptr<VLDRecordingInfo> initWithDictationCodec(bool isDictation, const std::optional<std::string>& codec);

    bool isDictation() const { return isDictation_; }
    bool isFingerprintOnly() const { return isFingerprintOnly_; }
    bool isSecureOfflineOnly() const { return isSecureOfflineOnly_; }
    bool isEndAlertInfo() const { return isEndAlertInfo_; }
    void setIsEndAlertInfo(bool v) { isEndAlertInfo_ = v; }
    bool triggeredTwoShotVesperon() const { return triggeredTwoShotVesperon_; }
    void setTriggeredTwoShotVesperon(bool v) { triggeredTwoShotVesperon_ = v; }
    int32_t audioAlertStyle() const { return audioAlertStyle_; }
    // The ACE codec name; none when the settings match no codec.
    const std::optional<std::string>& codec() const { return codec_; }
    // The ACE audio-source value; none for a route without one.
    const std::optional<std::string>& source() const { return source_; }
    const std::optional<std::string>& route() const { return route_; }
    const std::optional<std::string>& deviceId() const { return deviceId_; }
    const std::optional<std::string>& modelName() const { return modelName_; }
    const std::optional<std::string>& dspStatus() const { return dspStatus_; }
    const std::optional<std::string>& headsetAddress() const { return headsetAddress_; }
    const std::optional<std::string>& headsetName() const { return headsetName_; }
    const std::optional<kestros::plist::Value>& voiceTriggerEventInfo() const { return voiceTriggerEventInfo_; }
    double activationAlertStartTimestamp() const { return activationAlertStartTimestamp_; }
    double startRecordingTimestamp() const { return startRecordingTimestamp_; }
    // The baseline of the timings sent to the server.
    double firstBufferTimestamp() const { return firstBufferTimestamp_; }
    void setFirstBufferTimestamp(double t) { firstBufferTimestamp_ = t; }

    bool isBluetooth() const;

    std::string className() const override { return "VLDRecordingInfo"; }
    std::string description() const override;

private:
    bool isDictation_ = false;
    bool isFingerprintOnly_ = false;
    bool isSecureOfflineOnly_ = false;
    bool isEndAlertInfo_ = false;
    bool triggeredTwoShotVesperon_ = false;
    int32_t audioAlertStyle_ = kVLDAudioAlertStyleUnspecified;
    std::optional<std::string> codec_;
    std::optional<std::string> source_;
    std::optional<std::string> route_;
    std::optional<std::string> deviceId_;
    std::optional<std::string> modelName_;
    std::optional<std::string> dspStatus_;
    std::optional<std::string> headsetAddress_;
    std::optional<std::string> headsetName_;
    std::optional<kestros::plist::Value> voiceTriggerEventInfo_;
    double activationAlertStartTimestamp_ = 0;
    double startRecordingTimestamp_ = 0;
    double firstBufferTimestamp_ = 0;
};
