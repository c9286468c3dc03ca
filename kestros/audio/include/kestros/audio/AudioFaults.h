#pragma once

// Test hooks that make the audio converter and the audio-file service fail as a broken codec or
// a full disk would, so that their callers' failure handling can be exercised. A fault holds
// until it is cleared; the test fixture's singleton reset clears every fault. Thread-safe.

#include <cstdint>

#include "kestros/audio/AudioFormat.h"

namespace kestros::audio {

enum class AudioFault {
    ConverterNew,          // AudioConverterNew answers the status and makes no converter
    ConverterSetProperty,  // AudioConverterSetProperty answers the status
    ConverterFill,         // AudioConverterFillComplexBuffer answers the status with no packet
    // The fill hands its input procedure a list of two buffers, or asks it for packet
    // descriptions (a request PCM cannot answer); the status only needs to be non-zero.
    ConverterInputTwoBuffers,
    ConverterInputWantsDescriptions,
    FileWrite,    // ExtAudioFileWrite answers the status and writes nothing
    FileDispose,  // ExtAudioFileDispose closes the file and answers the status
};

// The first `after` calls of the operation still work; each later one fails with status.
void setAudioFaultForTests(AudioFault fault, OSStatus status, uint32_t after = 0);
void clearAudioFaultsForTests();

// For the services themselves: the status the call must fail with now, or noErr.
OSStatus takeAudioFault(AudioFault fault);

}  // namespace kestros::audio
