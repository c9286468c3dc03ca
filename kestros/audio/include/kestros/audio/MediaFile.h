#pragma once

// Media files that the players play: WAV files (RIFF "WAVE") of integer PCM (8, 16, 24 or 32 bits)
// or float samples (32 or 64 bits), also in the extensible layout. Files come from outside (a
// request names them, a ringtone folder holds them), so every field is checked; any other kind of
// file is refused with an error that says what it is not. The samples are decoded to find the
// loudest one, so that a file whose header is sound but whose samples cannot be read is refused
// as well.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::audio {

inline constexpr const char* kMediaErrorDomain = "kestros.audio.media";
enum MediaError : int64_t {
    kMediaErrorUnreadable = 1,         // the file cannot be opened or read
    kMediaErrorUnsupportedKind = 2,    // not a WAV file at all
    kMediaErrorMalformed = 3,          // a WAV file whose chunks or fields are broken
    kMediaErrorUnsupportedFormat = 4,  // a WAV file of a sample format these players do not decode
    kMediaErrorTooLarge = 5,           // above kMaxMediaFileBytes
    kMediaErrorNoAudio = 6,            // no whole frame of samples
};

// Longer alert sounds than this are not alert sounds; the bound keeps a request from making the
// shell read a huge file.
inline constexpr uint64_t kMaxMediaFileBytes = 16 * 1024 * 1024;
inline constexpr uint16_t kMaxMediaChannels = 8;
inline constexpr uint32_t kMaxMediaSampleRate = 384000;

enum class SampleEncoding { Integer, Float };

struct MediaFormat {
    SampleEncoding encoding = SampleEncoding::Integer;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t bitsPerSample = 0;
};

struct DecodedMedia {
    MediaFormat format;
    uint64_t frameCount = 0;
    double duration = 0;  // seconds
    // The largest sample magnitude, 0 to 1 (full scale).
    double peak = 0;
    // The data chunk claimed more bytes than the file holds; what is there is played.
    bool truncated = false;
};

Result<DecodedMedia> decodeWAV(std::span<const uint8_t> bytes);
// Reads a file (a real path, already resolved under the device root) and decodes it.
Result<DecodedMedia> decodeMediaFile(const std::string& filePath);

// The samples of a WAV file that decodeWAV accepts, its channels mixed down to one, as 16-bit
// integers at the file's own rate (what a simulated microphone plays into a capture).
struct MonoSamples16 {
    uint32_t sampleRate = 0;
    std::vector<int16_t> samples;
};
Result<MonoSamples16> decodeWAVMono16(std::span<const uint8_t> bytes);

// A WAV file of 16-bit integer samples (interleaved by channel), as the device's own tones are
// stored and as decodeWAV reads it.
std::vector<uint8_t> encodeWAV16(uint16_t channels, uint32_t sampleRate, std::span<const int16_t> samples);

}  // namespace kestros::audio
