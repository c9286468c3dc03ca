#pragma once

// The media player: plays a queue of media items (decoded media files) one after another, once or
// looping, with optional vibration alongside. There is no sound device here: each play, loop and
// stop is recorded with the time of the process clock, and an item ends when its duration has
// passed on that clock, so that tests and the device simulator can hear what would have sounded.
// Main queue.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/audio/MediaFile.h"
#include "kestros/audio/Vibration.h"
#include "kestros/base/Error.h"

namespace kestros::audio {

class MediaItem {
public:
    // A device path (resolved under the device root); the file must decode (MediaFile.h).
    static Result<std::shared_ptr<MediaItem>> createWithFile(const std::string& devicePath);
    const std::string& path() const { return path_; }
    const DecodedMedia& media() const { return media_; }
    double duration() const { return media_.duration; }

private:
    MediaItem(std::string path, DecodedMedia media) : path_(std::move(path)), media_(media) {}
    std::string path_;
    DecodedMedia media_;
};
using MediaItemPtr = std::shared_ptr<MediaItem>;

// Player attributes it knows; any other key is refused with an error.
inline constexpr const char* kMediaPlayerClientNameAttribute = "clientName";
inline constexpr const char* kMediaPlayerAudioCategoryAttribute = "audioCategory";
inline constexpr const char* kMediaPlayerClientPriorityAttribute = "clientPriority";
inline constexpr const char* kMediaPlayerGaplessTransitionsAttribute = "gaplessTransitions";

class MediaPlayer : public std::enable_shared_from_this<MediaPlayer> {
public:
    static std::shared_ptr<MediaPlayer> create(std::vector<MediaItemPtr> queue);
    ~MediaPlayer();

    Status setAttribute(const std::string& key, const std::string& value);
    std::optional<std::string> attribute(const std::string& key) const;
    void setRepeatMode(bool repeats) { repeats_ = repeats; }
    bool repeatMode() const { return repeats_; }
    // Checked when the player starts: a bad pattern plays the sound without vibration (logged).
    void setVibrationPattern(VibrationPattern pattern) { vibrationPattern_ = std::move(pattern); }
    void setVibrationEnabled(bool enabled) { vibrationEnabled_ = enabled; }

    // The audio session is taken for the play and handed back at its end.
    void beginInterruption() { interrupted_ = true; }
    void endInterruptionWithStatus(const std::string&) { interrupted_ = false; }
    bool isInInterruption() const { return interrupted_; }

    void play();
    void pause();
    bool isPlaying() const { return playing_; }
    MediaItemPtr currentItem() const;

    // Runs on the main queue when the current item is about to change; next is none when the queue
    // ran out (the player then stops).
    void setCurrentItemWillChangeHandler(std::function<void(const MediaItemPtr& next)> handler) {
        itemWillChange_ = std::move(handler);
    }

private:
    explicit MediaPlayer(std::vector<MediaItemPtr> queue) : queue_(std::move(queue)) {}
    void startCurrent();
    void stopOutput();
    void currentItemEnded(uint64_t generation);

    std::vector<MediaItemPtr> queue_;
    size_t index_ = 0;
    std::map<std::string, std::string> attributes_;
    bool repeats_ = false;
    std::optional<VibrationPattern> vibrationPattern_;
    bool vibrationEnabled_ = false;
    bool interrupted_ = false;
    bool playing_ = false;
    uint64_t generation_ = 0;
    uint64_t vibration_ = 0;
    std::function<void(const MediaItemPtr&)> itemWillChange_;
};
using MediaPlayerPtr = std::shared_ptr<MediaPlayer>;

struct MediaPlayEvent {
    std::string path;
    // true for a start (also each loop of a repeating play), false for a stop or an end.
    bool start = false;
    std::string audioCategory;
    bool repeats = false;
    int64_t monotonicNanoseconds = 0;
};
// What played since the last clear, oldest first. Thread-safe.
std::vector<MediaPlayEvent> recordedMediaPlays();
void clearRecordedMediaPlays();

}  // namespace kestros::audio
