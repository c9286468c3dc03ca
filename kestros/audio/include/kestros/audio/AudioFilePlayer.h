#pragma once

// A player of one sound file (AIFF or WAV) at a volume, as interface sounds are played. There is
// no sound device here: each play is recorded, in this process (recordedFilePlays) and as a line
// appended to kAudioFilePlayLog under the device root (past 1 MB it moves to "<name>.old"), which
// another process can read:
//   "<wall-clock ns>\t<volume>\t<device path>"
// and the play ends when the file's duration has passed on the process clock. The finished
// callback runs on the player's own serial queue ("audio-file-player").

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::audio {

inline constexpr const char* kAudioFilePlayLog = "/var/mobile/Library/Logs/com.quillon.audio/FilePlays.log";

inline constexpr const char* kAudioFileErrorDomain = "kestros.audio.file";
enum AudioFileError : int64_t {
    kAudioFileErrorUnreadable = 1,   // missing, a folder, or cannot be read
    kAudioFileErrorMalformed = 2,    // not an AIFF or WAV file of whole PCM frames
    kAudioFileErrorTooLarge = 3,
};

struct AudioFileInfo {
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t bitsPerSample = 0;
    uint64_t frameCount = 0;
    double duration = 0;
};

// AIFF ("FORM" "AIFF": COMM and SSND chunks, big-endian PCM). Files come from a bundle that can be
// replaced, so every field is checked.
Result<AudioFileInfo> decodeAIFF(const uint8_t* bytes, size_t size);
// Writes a 16-bit mono AIFF of the samples.
Status writeAIFF(const std::string& filePath, uint32_t sampleRate, const std::vector<int16_t>& samples);

class AudioFilePlayer : public std::enable_shared_from_this<AudioFilePlayer> {
public:
    // A device path (resolved under the device root). The file is read once here.
    static Result<std::shared_ptr<AudioFilePlayer>> createWithContentsOfURL(const std::string& devicePath);
    ~AudioFilePlayer();

    const std::string& url() const { return path_; }
    const AudioFileInfo& info() const { return info_; }
    // 0..1 (clamped).
    float volume() const;
    void setVolume(float volume);
    // Starts from the beginning (again, when playing); false only when the file is gone.
    bool play();
    void stop();
    bool isPlaying() const;
    // successfully is false for a stop.
    void setFinishedCallback(std::function<void(bool successfully)> callback);

    struct State;

private:
    AudioFilePlayer(std::string path, AudioFileInfo info);
    std::string path_;
    AudioFileInfo info_;
    std::shared_ptr<State> state_;
};
using AudioFilePlayerPtr = std::shared_ptr<AudioFilePlayer>;

struct AudioFilePlay {
    std::string path;
    float volume = 0;
    int64_t monotonicNanoseconds = 0;
};
// The most plays recordedFilePlays keeps; older ones are dropped first.
inline constexpr size_t kMaxRecordedFilePlays = 1024;
// The last plays of this process since the last clear (at most kMaxRecordedFilePlays), oldest
// first. Thread-safe.
std::vector<AudioFilePlay> recordedFilePlays();
void clearRecordedFilePlays();

}  // namespace kestros::audio
