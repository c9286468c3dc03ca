#pragma once

// Audio stream formats and buffers as the audio converter and the audio-file service take them.
// Four-character codes are 32-bit values whose characters read from the most significant byte.

#include <cstdint>

namespace kestros::audio {

using OSStatus = int32_t;
using AudioFormatID = uint32_t;

constexpr uint32_t fourCharCode(const char (&c)[5]) {
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
           uint32_t(uint8_t(c[3]));
}

inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus kAudio_ParamError = -50;
inline constexpr OSStatus kAudioConverterErr_FormatNotSupported = OSStatus(fourCharCode("fmt?"));
inline constexpr OSStatus kAudioConverterErr_UnknownProperty = OSStatus(fourCharCode("prop"));
inline constexpr OSStatus kAudioConverterErr_BadPropertySizeError = OSStatus(fourCharCode("!siz"));
inline constexpr OSStatus kAudioFormatUnsupportedDataFormatError = OSStatus(fourCharCode("fmt?"));
inline constexpr OSStatus kAudioFormatUnknownFormatError = OSStatus(fourCharCode("!fmt"));

inline constexpr AudioFormatID kAudioFormatLinearPCM = fourCharCode("lpcm");
inline constexpr AudioFormatID kAudioFormatOpus = fourCharCode("opus");
inline constexpr AudioFormatID kAudioFormatAMR = fourCharCode("samr");
inline constexpr AudioFormatID kAudioFormatSpeex = fourCharCode("spex");

inline constexpr uint32_t kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr uint32_t kAudioFormatFlagIsBigEndian = 1u << 1;
inline constexpr uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
inline constexpr uint32_t kAudioFormatFlagIsPacked = 1u << 3;

struct AudioStreamBasicDescription {
    double mSampleRate = 0;
    AudioFormatID mFormatID = 0;
    uint32_t mFormatFlags = 0;
    uint32_t mBytesPerPacket = 0;
    uint32_t mFramesPerPacket = 0;
    uint32_t mBytesPerFrame = 0;
    uint32_t mChannelsPerFrame = 0;
    uint32_t mBitsPerChannel = 0;
    uint32_t mReserved = 0;
};

struct AudioBuffer {
    uint32_t mNumberChannels = 0;
    uint32_t mDataByteSize = 0;
    void* mData = nullptr;
};

// One buffer is all the speech paths use; mNumberBuffers says how many the caller filled in.
struct AudioBufferList {
    uint32_t mNumberBuffers = 0;
    AudioBuffer mBuffers[1];
};

struct AudioStreamPacketDescription {
    int64_t mStartOffset = 0;
    uint32_t mVariableFramesInPacket = 0;
    uint32_t mDataByteSize = 0;
};

}  // namespace kestros::audio
