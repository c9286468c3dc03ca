#include "kestros/audio/AudioConverter.h"

#include "kestros/audio/AudioFaults.h"

#include <opus.h>

#include <cstring>
#include <vector>

namespace kestros::audio {

struct OpaqueAudioConverter {
    OpusEncoder* encoder = nullptr;
    uint32_t framesPerPacket = 0;
    uint32_t bitRate = 0;
    // Input frames (16-bit samples) handed over short of a whole packet.
    std::vector<int16_t> pending;
};

namespace {

// The largest packet the encoder makes; an output buffer with less room left ends the fill.
constexpr uint32_t kMaxOpusPacketBytes = 1275;

bool isEncodableRate(double rate) {
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

bool isMono16BitPCM(const AudioStreamBasicDescription& f) {
    return f.mFormatID == kAudioFormatLinearPCM && (f.mFormatFlags & kAudioFormatFlagIsSignedInteger) &&
           !(f.mFormatFlags & (kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian)) && f.mBitsPerChannel == 16 &&
           f.mChannelsPerFrame == 1 && f.mBytesPerFrame == 2 && f.mFramesPerPacket == 1 && f.mBytesPerPacket == 2;
}

}  // namespace

OSStatus AudioConverterNew(const AudioStreamBasicDescription* in, const AudioStreamBasicDescription* out,
                           AudioConverterRef* outConverter) {
    if (!in || !out || !outConverter) return kAudio_ParamError;
    *outConverter = nullptr;
    if (OSStatus fault = takeAudioFault(AudioFault::ConverterNew); fault != noErr) return fault;
    if (!isMono16BitPCM(*in) || out->mFormatID != kAudioFormatOpus || out->mChannelsPerFrame != 1 ||
        in->mSampleRate != out->mSampleRate || !isEncodableRate(out->mSampleRate))
        return kAudioConverterErr_FormatNotSupported;
    const uint32_t twentyMs = uint32_t(out->mSampleRate / 50);
    const uint32_t frames = out->mFramesPerPacket ? out->mFramesPerPacket : twentyMs;
    // The encoder takes 2.5 to 60 ms frames; these paths speak in 20 ms packets only.
    if (frames != twentyMs) return kAudioConverterErr_FormatNotSupported;
    int err = OPUS_OK;
    OpusEncoder* encoder = opus_encoder_create(int32_t(out->mSampleRate), 1, OPUS_APPLICATION_VOIP, &err);
    if (err != OPUS_OK || !encoder) return kAudioConverterErr_FormatNotSupported;
    auto* c = new OpaqueAudioConverter;
    c->encoder = encoder;
    c->framesPerPacket = frames;
    opus_int32 bitRate = 0;
    if (opus_encoder_ctl(encoder, OPUS_GET_BITRATE(&bitRate)) == OPUS_OK && bitRate > 0) c->bitRate = uint32_t(bitRate);
    *outConverter = c;
    return noErr;
}

OSStatus AudioConverterDispose(AudioConverterRef converter) {
    if (!converter) return kAudio_ParamError;
    opus_encoder_destroy(converter->encoder);
    delete converter;
    return noErr;
}

OSStatus AudioConverterSetProperty(AudioConverterRef converter, AudioConverterPropertyID property, uint32_t dataSize,
                                   const void* data) {
    if (!converter || !data) return kAudio_ParamError;
    if (OSStatus fault = takeAudioFault(AudioFault::ConverterSetProperty); fault != noErr) return fault;
    if (property != kAudioConverterEncodeBitRate) return kAudioConverterErr_UnknownProperty;
    if (dataSize != sizeof(uint32_t)) return kAudioConverterErr_BadPropertySizeError;
    uint32_t bitRate;
    std::memcpy(&bitRate, data, sizeof bitRate);
    if (bitRate < 500 || bitRate > 512000) return kAudio_ParamError;
    if (opus_encoder_ctl(converter->encoder, OPUS_SET_BITRATE(int32_t(bitRate))) != OPUS_OK) return kAudio_ParamError;
    converter->bitRate = bitRate;
    return noErr;
}

OSStatus AudioConverterGetProperty(AudioConverterRef converter, AudioConverterPropertyID property,
                                   uint32_t* ioDataSize, void* outData) {
    if (!converter || !ioDataSize || !outData) return kAudio_ParamError;
    if (property != kAudioConverterEncodeBitRate) return kAudioConverterErr_UnknownProperty;
    if (*ioDataSize < sizeof(uint32_t)) return kAudioConverterErr_BadPropertySizeError;
    std::memcpy(outData, &converter->bitRate, sizeof(uint32_t));
    *ioDataSize = sizeof(uint32_t);
    return noErr;
}

OSStatus AudioConverterFillComplexBuffer(AudioConverterRef converter, AudioConverterComplexInputDataProc inputProc,
                                         void* inUserData, uint32_t* ioOutputDataPacketSize,
                                         AudioBufferList* outOutputData,
                                         AudioStreamPacketDescription* outPacketDescription) {
    if (!converter || !inputProc || !ioOutputDataPacketSize || !outOutputData || outOutputData->mNumberBuffers != 1 ||
        !outOutputData->mBuffers[0].mData || !outPacketDescription)
        return kAudio_ParamError;
    const uint32_t wanted = *ioOutputDataPacketSize;
    *ioOutputDataPacketSize = 0;
    if (OSStatus fault = takeAudioFault(AudioFault::ConverterFill); fault != noErr) {
        outOutputData->mBuffers[0].mDataByteSize = 0;
        return fault;
    }
    const bool twoBuffers = takeAudioFault(AudioFault::ConverterInputTwoBuffers) != noErr;
    const bool wantsDescriptions = takeAudioFault(AudioFault::ConverterInputWantsDescriptions) != noErr;
    auto* out = static_cast<uint8_t*>(outOutputData->mBuffers[0].mData);
    const uint32_t capacity = outOutputData->mBuffers[0].mDataByteSize;
    uint32_t used = 0;
    uint32_t produced = 0;
    OSStatus status = noErr;
    while (produced < wanted && capacity - used >= kMaxOpusPacketBytes) {
        while (converter->pending.size() < converter->framesPerPacket) {
            uint32_t frames = converter->framesPerPacket - uint32_t(converter->pending.size());
            AudioBufferList input;
            input.mNumberBuffers = twoBuffers ? 2 : 1;
            AudioStreamPacketDescription* descriptions = nullptr;
            status = inputProc(converter, &frames, &input, wantsDescriptions ? &descriptions : nullptr, inUserData);
            if (status != noErr) break;
            const uint32_t bytes = std::min(input.mBuffers[0].mDataByteSize, frames * 2);
            if (bytes < 2 || !input.mBuffers[0].mData) {
                // A procedure that succeeds without data has nothing more: the stream ended.
                status = noErr;
                goto done;
            }
            const size_t at = converter->pending.size();
            converter->pending.resize(at + bytes / 2);
            std::memcpy(converter->pending.data() + at, input.mBuffers[0].mData, (bytes / 2) * 2);
        }
        if (status != noErr) break;
        const opus_int32 n = opus_encode(converter->encoder, converter->pending.data(), int(converter->framesPerPacket),
                                         out + used, opus_int32(capacity - used));
        converter->pending.erase(converter->pending.begin(), converter->pending.begin() + converter->framesPerPacket);
        if (n < 0) {
            status = kAudio_ParamError;
            break;
        }
        outPacketDescription[produced].mStartOffset = used;
        outPacketDescription[produced].mVariableFramesInPacket = 0;
        outPacketDescription[produced].mDataByteSize = uint32_t(n);
        used += uint32_t(n);
        ++produced;
    }
done:
    *ioOutputDataPacketSize = produced;
    outOutputData->mBuffers[0].mDataByteSize = used;
    return status;
}

}  // namespace kestros::audio
