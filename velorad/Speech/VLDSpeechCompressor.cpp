#include "velorad/Speech/VLDSpeechCompressor.h"

#include "kestros/af/AFLog.h"
#include "kestros/base/Assert.h"
#include "kestros/vco/VCOConstants.h"

#include "velorad/Speech/VLDRecordingInfo.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using namespace kestros::audio;

namespace {

// The converter's fill ends with this when the input procedure has no whole request left.
constexpr OSStatus kInputExhausted = OSStatus(fourCharCode("mpty"));
constexpr uint32_t kOutputBytes = 8192;
constexpr uint32_t kPacketsPerFill = 10;
constexpr uint32_t kBitRate = 32000;

AudioStreamBasicDescription inputFormat() {
    AudioStreamBasicDescription f;
    f.mSampleRate = 16000;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    f.mBytesPerPacket = 2;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 2;
    f.mChannelsPerFrame = 1;
    f.mBitsPerChannel = 16;
    return f;
}

AudioStreamBasicDescription outputFormat() {
    AudioStreamBasicDescription f;
    f.mSampleRate = 16000;
    f.mFormatID = kAudioFormatOpus;
    f.mFramesPerPacket = 320;
    f.mChannelsPerFrame = 1;
    return f;
}

std::shared_ptr<VLDRecordingInfo> dictationRecordingInfo() {
    return VLDRecordingInfo::initWithDictationCodec(true, kestros::vco::VCOSCodecOPUS_Mono_16000HzValue);
}

}  // namespace

VLDSpeechCompressor::~VLDSpeechCompressor() { reset(); }

void VLDSpeechCompressor::setDelegate(std::weak_ptr<VLDSpeechCapturingDelegate> delegate) {
    _delegate = std::move(delegate);
}

void VLDSpeechCompressor::reset() {
    if (_audioConverter) {
        AudioConverterDispose(_audioConverter);
        _audioConverter = nullptr;
    }
    _bufferedAudio.clear();
    _bufferedAudio.shrink_to_fit();
    _packetIndex = 0;
    _bytesConsumed = 0;
}

void VLDSpeechCompressor::startCompression() {
    if (_audioConverter) kestros::assertionFailed("Already started compressor");
    // The stream is announced before the converter exists, as the live recorder announces its own.
    if (auto delegate = _delegate.lock())
        delegate->speechCapturingDidStartRecordingSuccessfully(true, std::nullopt, dictationRecordingInfo());
    const auto in = inputFormat();
    const auto out = outputFormat();
    if (OSStatus st = AudioConverterNew(&in, &out, &_audioConverter); st != noErr) {
        _audioConverter = nullptr;
        kestros::assertionFailed(fmt::format("AudioConverterNew failed: {:x}", uint32_t(st)));
    }
    const uint32_t bitRate = kBitRate;
    if (OSStatus st = AudioConverterSetProperty(_audioConverter, kAudioConverterEncodeBitRate, sizeof bitRate, &bitRate);
        st != noErr)
        kestros::assertionFailed(
            fmt::format("AudioConverterSetProperty/kAudioConverterEncodeBitRate failed: {:x}", uint32_t(st)));
    _bufferedAudio.clear();
}

void VLDSpeechCompressor::addAudioSampleData(std::span<const uint8_t> data) {
    _bufferedAudio.insert(_bufferedAudio.end(), data.begin(), data.end());
    std::vector<kestros::plist::Bytes> packets;
    std::vector<uint8_t> output(kOutputBytes);
    // Without a stream (never started, or reset) there is nothing to encode with; the audio waits.
    while (_audioConverter) {
        AudioStreamPacketDescription descriptions[kPacketsPerFill];
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {1, kOutputBytes, output.data()};
        uint32_t count = kPacketsPerFill;
        const OSStatus st = AudioConverterFillComplexBuffer(_audioConverter, inputProc, this, &count, &list, descriptions);
        if (st != noErr && st != kInputExhausted) AFLog(3, AFLogContext::Speech, "AudioConverter is sad: 0x{:x}d", uint32_t(st));
        // Packets made before the input ran out in this same fill hold audio already taken from
        // the buffer: they are sent, not dropped.
        for (uint32_t i = 0; i < count; ++i) {
            AFLog(7, AFLogContext::Speech, "[{:02} of {:02}] Opus packet with {} bytes", i + 1, count,
                  descriptions[i].mDataByteSize);
            const auto* start = output.data() + descriptions[i].mStartOffset;
            packets.emplace_back(start, start + descriptions[i].mDataByteSize);
            ++_packetIndex;
        }
        if (st != noErr) break;
    }
    _bufferedAudio.erase(_bufferedAudio.begin(), _bufferedAudio.begin() + _bytesConsumed);
    _bytesConsumed = 0;
    AFLog(6, AFLogContext::Speech, "Sending {} packets", packets.size());
    if (auto delegate = _delegate.lock()) delegate->speechCapturingDidRecordSpeechPackets(packets, _packetIndex);
}

OSStatus VLDSpeechCompressor::inputProc(AudioConverterRef, uint32_t* ioNumberDataPackets, AudioBufferList* ioData,
                                        AudioStreamPacketDescription** outDataPacketDescription, void* inUserData) {
    return static_cast<VLDSpeechCompressor*>(inUserData)->supplyInput(ioNumberDataPackets, ioData, outDataPacketDescription);
}

OSStatus VLDSpeechCompressor::supplyInput(uint32_t* ioNumberDataPackets, AudioBufferList* ioData,
                                          AudioStreamPacketDescription** outDataPacketDescription) {
    if (ioData->mNumberBuffers != 1) kestros::assertionFailed("Too many buffers");
    if (outDataPacketDescription) kestros::assertionFailed("Cannot produce ASPD for PCM");
    const uint32_t requested = *ioNumberDataPackets;
    const uint32_t available = uint32_t((_bufferedAudio.size() - _bytesConsumed) / 2);
    AFLog(7, AFLogContext::Speech, "Got asked for {} packets, have {}", requested, available);
    ioData->mBuffers[0].mNumberChannels = 1;
    // All or nothing: a partial answer would leave the encoder holding audio the buffer forgot.
    if (available >= requested) {
        ioData->mBuffers[0].mData = _bufferedAudio.data() + _bytesConsumed;
        ioData->mBuffers[0].mDataByteSize = requested * 2;
        _bytesConsumed += requested * 2;
        return noErr;
    }
    *ioNumberDataPackets = 0;
    ioData->mBuffers[0].mDataByteSize = 0;
    ioData->mBuffers[0].mData = nullptr;
    return kInputExhausted;
}

void VLDSpeechCompressor::reportStop() {
    if (auto delegate = _delegate.lock())
        delegate->speechCapturingDidStopRecordingWithError(std::nullopt, VLDSpeechEndpointModeManual, _packetIndex);
}

void VLDSpeechCompressor::stopSpeechCaptureForEvent(int64_t, bool) { reportStop(); }

void VLDSpeechCompressor::cancelSpeechCaptureSuppressingAlert(bool) { reportStop(); }
