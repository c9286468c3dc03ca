#pragma once

// File-event streams: a callback with the paths that changed under a set of watched device
// paths, the changes of one latency window delivered together on the stream's queue. Built on
// inotify. With watch-root a watched path that does not exist yet (or whose folder is made,
// removed or renamed later) is followed: its nearest existing folder is watched until it appears.
//
// Paths are device paths (resolved under the device root); the callback gets them as given.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/time/Clock.h"

namespace kestros::fileevents {

inline constexpr uint32_t kCreateFlagWatchRoot = 0x4;
inline constexpr uint32_t kCreateFlagFileEvents = 0x10;
// The event identifier "since now".
inline constexpr uint64_t kEventIdSinceNow = ~uint64_t(0);

class FileEventStream : public std::enable_shared_from_this<FileEventStream> {
public:
    using Callback = std::function<void(const std::vector<std::string>& changedPaths)>;

    static std::shared_ptr<FileEventStream> create(std::vector<std::string> devicePaths, uint64_t sinceEventId,
                                                   time::Duration latency, uint32_t flags, Callback callback);
    ~FileEventStream();

    void setDispatchQueue(dispatch::QueuePtr queue);
    // False when inotify cannot be set up.
    bool start();
    void stop();
    void invalidate();

    // Reads what inotify has now (tests; the stream's own reader does this when the descriptor
    // becomes readable).
    void pollForTests();

    struct Private;
    FileEventStream(Private, std::vector<std::string> paths, time::Duration latency, uint32_t flags, Callback cb);

private:
    void readEvents();
    void rewatch();
    void noteChange(const std::string& path);
    void flush();

    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kestros::fileevents
