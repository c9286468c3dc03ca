#pragma once

// The audio converter: linear PCM in, Opus packets out (16-bit signed integer, one channel, at
// 8000, 12000, 16000, 24000 or 48000 samples per second, 20 ms packets). Other conversions are
// refused with kAudioConverterErr_FormatNotSupported.
//
// A fill asks the input procedure for one packet's worth of frames at a time; frames the procedure
// delivers short of a packet are kept (copied) for the next request, so nothing it handed over is
// lost. When the procedure answers a non-zero status the fill ends with that status and
// *ioOutputDataPacketSize says how many packets were produced before it.

#include <cstdint>

#include "kestros/audio/AudioFormat.h"

namespace kestros::audio {

struct OpaqueAudioConverter;
using AudioConverterRef = OpaqueAudioConverter*;
using AudioConverterPropertyID = uint32_t;

// UInt32, bits per second.
inline constexpr AudioConverterPropertyID kAudioConverterEncodeBitRate = fourCharCode("brat");

using AudioConverterComplexInputDataProc = OSStatus (*)(AudioConverterRef converter, uint32_t* ioNumberDataPackets,
                                                        AudioBufferList* ioData,
                                                        AudioStreamPacketDescription** outDataPacketDescription,
                                                        void* inUserData);

OSStatus AudioConverterNew(const AudioStreamBasicDescription* inSourceFormat,
                           const AudioStreamBasicDescription* inDestinationFormat, AudioConverterRef* outConverter);
OSStatus AudioConverterDispose(AudioConverterRef converter);
OSStatus AudioConverterSetProperty(AudioConverterRef converter, AudioConverterPropertyID property, uint32_t dataSize,
                                   const void* data);
// kAudioConverterEncodeBitRate: the encoder's bit rate, set or its own default.
OSStatus AudioConverterGetProperty(AudioConverterRef converter, AudioConverterPropertyID property, uint32_t* ioDataSize,
                                   void* outData);
// Fills one output buffer with up to *ioOutputDataPacketSize packets, their descriptions into
// outPacketDescription (room for as many).
OSStatus AudioConverterFillComplexBuffer(AudioConverterRef converter, AudioConverterComplexInputDataProc inputProc,
                                         void* inUserData, uint32_t* ioOutputDataPacketSize,
                                         AudioBufferList* outOutputData,
                                         AudioStreamPacketDescription* outPacketDescription);

}  // namespace kestros::audio
