#include "velorad/Speech/VLDPassthroughEndpointer.h"

using kestros::audio::AudioStreamBasicDescription;

AudioStreamBasicDescription VLDPassthroughEndpointer::linearPCMFormatWithSampleRate(double sampleRate) {
    AudioStreamBasicDescription f;
    f.mSampleRate = sampleRate;
    f.mFormatID = kestros::audio::kAudioFormatLinearPCM;
    f.mFormatFlags = kestros::audio::kAudioFormatFlagIsSignedInteger | kestros::audio::kAudioFormatFlagIsPacked;
    f.mBytesPerPacket = 2;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 2;
    f.mChannelsPerFrame = 1;
    f.mBitsPerChannel = 16;
    return f;
}

void VLDPassthroughEndpointer::endpointerWasConfigured(const AudioStreamBasicDescription& asbd, double frameRate) {
    // Only the rate is taken from the controller; the rest is what the recorder's feed expects.
    const auto format = linearPCMFormatWithSampleRate(asbd.mSampleRate);
    const auto rate = frameRate > 0 ? uint64_t(frameRate) : 0;
    if (auto d = _delegate.lock()) d->passthroughEndpointerWasConfiguredWithASBDFrameRate(*this, format, rate);
    if (_functionalEndpointer) _functionalEndpointer->endpointerWasConfigured(format, double(rate));
}

void VLDPassthroughEndpointer::endpointerDidUpdateWaitTimes(double startWait, double endWait, double interspeechWait) {
    if (_functionalEndpointer) _functionalEndpointer->endpointerDidUpdateWaitTimes(startWait, endWait, interspeechWait);
}

void VLDPassthroughEndpointer::endpointerDidReceivePCM(std::span<const uint8_t> pcm, double audioTime) {
    // No buffer: nothing to copy, only the real endpointer hears of it.
    if (pcm.data()) {
        if (auto d = _delegate.lock()) d->passthroughEndpointerDidReceivePCMData(*this, kestros::plist::Bytes(pcm.begin(), pcm.end()));
    }
    if (_functionalEndpointer) _functionalEndpointer->endpointerDidReceivePCM(pcm, audioTime);
}
