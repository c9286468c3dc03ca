/*
 * Supplies the fixed stream format and component descriptions from which the play-and-record graph
 * is built. The component descriptions all go through one local function that fills in the shared
 * manufacturer, so they differ only in type and subtype; nothing is stored between calls.
 */
#include "PeltoDiagnostics/Audio/DAAudioUnitHelper.h"

namespace diagnostics {

namespace audio = kestros::audio;

audio::AudioStreamBasicDescription DAAudioUnitHelper::getBasicStreamDescription() {
    audio::AudioStreamBasicDescription d;
    d.mSampleRate = 44100.0;
    d.mFormatID = audio::kAudioFormatLinearPCM;
    d.mFormatFlags = audio::kAudioFormatFlagIsFloat | audio::kAudioFormatFlagIsPacked | audio::kAudioFormatFlagIsNonInterleaved;
    // Non-interleaved means that these sizes count one channel: 32 bits / 8 = 4 bytes a frame,
    // with one frame to a packet. They must change together; one second takes 44100 * 4 = 176400
    // bytes.
    d.mBytesPerPacket = 4;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = 4;
    d.mChannelsPerFrame = 1;
    d.mBitsPerChannel = 32;
    return d;
}

namespace {
audio::AudioComponentDescription describe(uint32_t type, uint32_t subType) {
    audio::AudioComponentDescription d;
    d.componentType = type;
    d.componentSubType = subType;
    d.componentManufacturer = audio::kAudioUnitManufacturer_Kestros;
    return d;
}
}  // namespace

audio::AudioComponentDescription DAAudioUnitHelper::getRemoteIODescription() {
    return describe(audio::kAudioUnitType_Output, audio::kAudioUnitSubType_RemoteIO);
}
audio::AudioComponentDescription DAAudioUnitHelper::getGeneratorDescription() {
    return describe(audio::kAudioUnitType_Generator, audio::kAudioUnitSubType_AudioFilePlayer);
}
audio::AudioComponentDescription DAAudioUnitHelper::getBandPassDescription() {
    return describe(audio::kAudioUnitType_Effect, audio::kAudioUnitSubType_BandPassFilter);
}
audio::AudioComponentDescription DAAudioUnitHelper::getMixerDescription() {
    return describe(audio::kAudioUnitType_Mixer, audio::kAudioUnitSubType_MultiChannelMixer);
}

}  // namespace diagnostics
