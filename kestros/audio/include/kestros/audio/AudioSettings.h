#pragma once

// Keys of recording-settings dictionaries and of the voice controller's activation context and
// start settings. Settings are property-list dictionaries: format identifiers and activation modes
// as integers (four-character codes), rates as reals.

namespace kestros::audio {

inline constexpr const char* AVFormatIDKey = "AVFormatIDKey";
inline constexpr const char* AVSampleRateKey = "AVSampleRateKey";
inline constexpr const char* AVNumberOfChannelsKey = "AVNumberOfChannelsKey";
inline constexpr const char* AVLinearPCMBitDepthKey = "AVLinearPCMBitDepthKey";
inline constexpr const char* AVLinearPCMIsFloatKey = "AVLinearPCMIsFloatKey";
inline constexpr const char* AVEncoderBitRateKey = "AVEncoderBitRateKey";
inline constexpr const char* AVEncoderAudioQualityKey = "AVEncoderAudioQualityKey";
inline constexpr const char* AVSampleRateConverterAlgorithmKey = "AVSampleRateConverterAlgorithmKey";
inline constexpr const char* AVSampleRateConverterAlgorithm_Mastering = "AVSampleRateConverterAlgorithm_Mastering";

inline constexpr const char* AVVoiceActivationModeKey = "AVVoiceActivationModeKey";
inline constexpr const char* AVVoiceActivationDeviceIDKey = "AVVoiceActivationDeviceIDKey";
inline constexpr const char* AVVoiceControllerStartTimeKey = "AVVoiceControllerStartTimeKey";
inline constexpr const char* AVVoiceControllerAlertBehavior = "AVVoiceControllerAlertBehavior";

}  // namespace kestros::audio
