#pragma once

// The audio-file service: writing audio files from client PCM. WAVE files ("WAVE") of 16-bit
// signed little-endian PCM are written; the client format may be 16-bit integer or 32-bit float
// PCM of the file's rate and channel count, converted on write. AMR files ("amrf") are not made
// here: creating one fails with kAudioFileUnsupportedFileTypeError.
//
// The header's sizes are brought up to date after every write, so a file that was never disposed
// of (the process ended) still reads as the audio written so far.

#include <cstdint>
#include <filesystem>

#include "kestros/audio/AudioFormat.h"

namespace kestros::audio {

using AudioFileTypeID = uint32_t;
inline constexpr AudioFileTypeID kAudioFileWAVEType = fourCharCode("WAVE");
inline constexpr AudioFileTypeID kAudioFileAMRType = fourCharCode("amrf");

inline constexpr OSStatus kAudioFileUnspecifiedError = OSStatus(fourCharCode("wht?"));
inline constexpr OSStatus kAudioFileUnsupportedFileTypeError = OSStatus(fourCharCode("typ?"));
inline constexpr OSStatus kAudioFileUnsupportedDataFormatError = OSStatus(fourCharCode("fmt?"));
inline constexpr OSStatus kAudioFilePermissionsError = OSStatus(fourCharCode("prm?"));
inline constexpr OSStatus kAudioFileNotOpenError = -38;
inline constexpr OSStatus kExtAudioFileError_InvalidProperty = -66561;
inline constexpr OSStatus kExtAudioFileError_InvalidPropertySize = -66562;

inline constexpr uint32_t kAudioFileFlags_EraseFile = 1;

using ExtAudioFilePropertyID = uint32_t;
// An AudioStreamBasicDescription: the format of the data ExtAudioFileWrite is given.
inline constexpr ExtAudioFilePropertyID kExtAudioFileProperty_ClientDataFormat = fourCharCode("cfmt");

struct OpaqueExtAudioFile;
using ExtAudioFileRef = OpaqueExtAudioFile*;

// The file is made (replaced only with kAudioFileFlags_EraseFile) in streamFormat, which the
// service completes as AudioFormatGetFormatInfo would.
OSStatus ExtAudioFileCreateWithURL(const std::filesystem::path& url, AudioFileTypeID fileType,
                                   const AudioStreamBasicDescription* streamFormat, uint32_t flags,
                                   ExtAudioFileRef* outExtAudioFile);
OSStatus ExtAudioFileSetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID property, uint32_t dataSize,
                                 const void* data);
// Writes numberFrames frames of client data from the first buffer of ioData.
OSStatus ExtAudioFileWrite(ExtAudioFileRef file, uint32_t numberFrames, const AudioBufferList* ioData);
OSStatus ExtAudioFileDispose(ExtAudioFileRef file);

// Completes a description from its format identifier, rate and channels: the byte and frame sizes
// of linear PCM, the packet size of the codecs. Unknown formats: kAudioFormatUnknownFormatError
// and the description is left as it was.
OSStatus AudioFormatGetFormatInfo(AudioStreamBasicDescription* ioDescription);

}  // namespace kestros::audio
