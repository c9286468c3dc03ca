#pragma once

// The workspace's application lookup cache: process identifier -> application element. A process
// identifier is reused once its process ends, so each entry keeps the start time of the process it
// was made for and is dropped when that process is gone or another one holds the number; and the
// cache holds at most kCapacity entries (the oldest made goes first), so it cannot grow with every
// application the wearer ever opened.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

namespace spokeltouch {

template <class App>
class SPTWorkspaceAppCache {
public:
    static constexpr size_t kCapacity = 32;
    // The start time of a running process, none when it is not running.
    using StartTimeFunction = std::function<std::optional<int64_t>(pid_t)>;

    explicit SPTWorkspaceAppCache(StartTimeFunction startTime) : startTime_(std::move(startTime)) {}

    // The cached application of pid, or what fetch answers (cached when keep says so).
    App lookup(pid_t pid, const std::function<App()>& fetch, const std::function<bool(const App&)>& keep) {
        std::lock_guard lock(mutex_);
        std::optional<int64_t> now = startTime_(pid);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->pid != pid) continue;
            if (now && *now == it->startTime) return it->app;
            entries_.erase(it);  // that process ended; the number may name another one now
            break;
        }
        App app = fetch();
        if (app && now && keep(app)) {
            if (entries_.size() >= kCapacity) entries_.pop_front();
            entries_.push_back({pid, *now, app});
        }
        return app;
    }

    size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    struct Entry {
        pid_t pid;
        int64_t startTime;
        App app;
    };
    StartTimeFunction startTime_;
    mutable std::mutex mutex_;
    std::list<Entry> entries_;
};

}  // namespace spokeltouch
