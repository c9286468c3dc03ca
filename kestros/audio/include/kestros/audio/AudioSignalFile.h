#pragma once

// Audio files opened for playing through the processing graph's file player: WAVE files as
// MediaFile.h reads them, mixed down to one channel of 32-bit float samples at the file's own
// rate (one frame per packet). The files come from outside (a server's test signals), so every
// field is checked and the size is bounded; a file that is not a readable WAVE file is refused.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "kestros/audio/AudioFormat.h"
#include "kestros/base/Error.h"

namespace kestros::audio {

inline constexpr OSStatus kAudioFileInvalidFileError = OSStatus(fourCharCode("dta?"));
inline constexpr OSStatus kAudioFileNotFoundError = -43;

struct AudioSignal {
    double sampleRate = 0;
    std::vector<float> samples;  // -1 to 1
};

// Decodes the bytes of a WAVE file.
Result<AudioSignal> decodeAudioSignal(std::span<const uint8_t> bytes);

struct OpaqueAudioFile {
    AudioSignal signal;
};
using AudioFileID = std::shared_ptr<const OpaqueAudioFile>;

// Opens a file (a real path, already resolved under the device root) for reading as a WAVE file.
OSStatus AudioFileOpenWAVE(const std::filesystem::path& path, AudioFileID* outFile);
// The file's packets (frames).
OSStatus AudioFileGetAudioDataPacketCount(const AudioFileID& file, uint64_t* outPacketCount);

}  // namespace kestros::audio
