/*
 * Simulates playing a queue of media items: nothing is sounded, but starts and stops are logged as
 * events and a timer on the main queue stands for the end of each item. play starts the current
 * item through startCurrent, whose timer calls currentItemEnded, which loops, advances or stops.
 * generation_ ties these together: each start and stop raises it, so a timer from an earlier start
 * does nothing. The event log is shared by all players and guarded by its own mutex.
 */
#include "kestros/audio/MediaPlayer.h"

#include <chrono>
#include <mutex>

#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

namespace kestros::audio {
namespace {

struct State {
    std::mutex mutex;
    std::vector<MediaPlayEvent> events;
};
State& state() {
    static State* s = new State;  // used from static destructors of other modules
    return *s;
}

// Stamps the time itself, so callers fill in only the other fields.
void record(MediaPlayEvent e) {
    auto& s = state();
    e.monotonicNanoseconds = time::clock().monotonicNanoseconds();
    std::lock_guard lock(s.mutex);
    s.events.push_back(std::move(e));
}

}  // namespace

Result<MediaItemPtr> MediaItem::createWithFile(const std::string& devicePath) {
    // The path is mapped through the root only for reading; the item keeps the device path, which
    // is what the events report.
    auto decoded = decodeMediaFile(root::path(devicePath).string());
    if (!decoded) return decoded.error();
    return MediaItemPtr(new MediaItem(devicePath, *decoded));
}

std::shared_ptr<MediaPlayer> MediaPlayer::create(std::vector<MediaItemPtr> queue) {
    // With null entries gone, a null currentItem() means just one thing: the index is past the end
    // of the queue.
    std::erase(queue, nullptr);
    return std::shared_ptr<MediaPlayer>(new MediaPlayer(std::move(queue)));
}

MediaPlayer::~MediaPlayer() {
    if (playing_) stopOutput();
}

Status MediaPlayer::setAttribute(const std::string& key, const std::string& value) {
    for (const char* known : {kMediaPlayerClientNameAttribute, kMediaPlayerAudioCategoryAttribute,
                              kMediaPlayerClientPriorityAttribute, kMediaPlayerGaplessTransitionsAttribute})
        if (key == known) {
            attributes_[key] = value;
            return {};
        }
    return Error(kMediaErrorDomain, 100, "unknown media player attribute '" + key + "'");
}

std::optional<std::string> MediaPlayer::attribute(const std::string& key) const {
    auto it = attributes_.find(key);
    if (it == attributes_.end()) return std::nullopt;
    return it->second;
}

MediaItemPtr MediaPlayer::currentItem() const { return index_ < queue_.size() ? queue_[index_] : nullptr; }

void MediaPlayer::play() {
    // Once the queue has run out there is no current item, so playing again does nothing.
    if (playing_ || !currentItem()) return;
    playing_ = true;
    if (vibrationEnabled_ && vibrationPattern_) {
        // The motor follows the sound: it loops for as long as the sound plays.
        auto v = startVibration(*vibrationPattern_, true);
        if (v) vibration_ = *v;
        else KESTROS_LOG(log::kErr, "Media player: vibration not played: {}", v.error().localizedDescription());
    }
    startCurrent();
}

void MediaPlayer::startCurrent() {
    auto item = currentItem();
    // For example, play makes this 1, pause 2 and the next play 3; the first timer still carries 1
    // and is ignored.
    const uint64_t generation = ++generation_;
    record({item->path(), true, attribute(kMediaPlayerAudioCategoryAttribute).value_or(""), repeats_});
    auto delay = std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(item->duration()));
    // The timer holds only a weak reference, so a pending end does not keep a dropped player
    // alive.
    std::weak_ptr<MediaPlayer> weak = weak_from_this();
    dispatch::Queue::main()->after(delay, [weak, generation] {
        if (auto self = weak.lock()) self->currentItemEnded(generation);
    });
}

void MediaPlayer::currentItemEnded(uint64_t generation) {
    if (!playing_ || generation != generation_) return;
    if (repeats_) {
        // A looping queue starts over at its first item.
        index_ = (index_ + 1) % queue_.size();
        startCurrent();
        return;
    }
    const bool last = index_ + 1 >= queue_.size();
    MediaItemPtr next = last ? nullptr : queue_[index_ + 1];
    auto keep = shared_from_this();  // the handler may let go of the player
    // Called before the index moves, so currentItem() is still the item that ended; next is null
    // after the last one.
    if (itemWillChange_) itemWillChange_(next);
    if (!playing_ || generation != generation_) return;  // the handler stopped or restarted it
    if (last) {
        // Has to come before the index moves, because it logs the stop for currentItem().
        stopOutput();
        index_ = queue_.size();
        return;
    }
    record({currentItem()->path(), false, attribute(kMediaPlayerAudioCategoryAttribute).value_or(""), repeats_});
    ++index_;
    startCurrent();
}

void MediaPlayer::pause() {
    if (!playing_) return;
    stopOutput();
}

void MediaPlayer::stopOutput() {
    playing_ = false;
    ++generation_;
    if (auto item = currentItem())
        record({item->path(), false, attribute(kMediaPlayerAudioCategoryAttribute).value_or(""), repeats_});
    // The id is zeroed as it is handed over, so a vibration is stopped once; 0 means none is
    // running.
    if (vibration_) stopVibration(std::exchange(vibration_, 0));
}

std::vector<MediaPlayEvent> recordedMediaPlays() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.events;
}

void clearRecordedMediaPlays() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.events.clear();
}

}  // namespace kestros::audio
