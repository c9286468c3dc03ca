#include "kestros/fileevents/FileEventStream.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "kestros/dispatch/Source.h"
#include "kestros/log/Log.h"
#include "kestros/root/Root.h"

namespace fs = std::filesystem;

namespace kestros::fileevents {

struct FileEventStream::Private {};

struct FileEventStream::State {
    std::mutex mutex;
    std::vector<std::string> devicePaths;
    std::vector<fs::path> hostPaths;
    time::Duration latency{};
    uint32_t flags = 0;
    Callback callback;
    dispatch::QueuePtr queue;
    int fd = -1;
    std::map<int, fs::path> watchedFolders;  // watch descriptor -> host folder
    std::set<std::string> pending;
    bool flushScheduled = false;
    bool running = false;
    std::shared_ptr<dispatch::ReadSource> reader;
    std::shared_ptr<dispatch::TimerSource> timer;
};

std::shared_ptr<FileEventStream> FileEventStream::create(std::vector<std::string> devicePaths, uint64_t,
                                                         time::Duration latency, uint32_t flags, Callback callback) {
    return std::make_shared<FileEventStream>(Private{}, std::move(devicePaths), latency, flags, std::move(callback));
}

FileEventStream::FileEventStream(Private, std::vector<std::string> paths, time::Duration latency, uint32_t flags,
                                 Callback cb)
    : state_(std::make_shared<State>()) {
    state_->devicePaths = std::move(paths);
    for (const auto& p : state_->devicePaths) state_->hostPaths.push_back(root::path(p));
    state_->latency = latency;
    state_->flags = flags;
    state_->callback = std::move(cb);
    state_->queue = dispatch::Queue::main();
}

FileEventStream::~FileEventStream() { invalidate(); }

void FileEventStream::setDispatchQueue(dispatch::QueuePtr queue) {
    std::lock_guard lock(state_->mutex);
    if (queue) state_->queue = std::move(queue);
}

bool FileEventStream::start() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->running) return true;
        if (state_->fd < 0) state_->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (state_->fd < 0) {
            KESTROS_LOG(log::kErr, "file events: inotify: {}", std::strerror(errno));
            return false;
        }
        state_->running = true;
    }
    rewatch();
    std::weak_ptr<FileEventStream> weak = weak_from_this();
    auto reader = dispatch::ReadSource::createUncounted(state_->fd, dispatch::Queue::global());
    reader->setHandler([weak] {
        if (auto self = weak.lock()) self->readEvents();
    });
    reader->resume();
    std::lock_guard lock(state_->mutex);
    state_->reader = reader;
    return true;
}

void FileEventStream::stop() {
    std::shared_ptr<dispatch::ReadSource> reader;
    std::shared_ptr<dispatch::TimerSource> timer;
    {
        std::lock_guard lock(state_->mutex);
        state_->running = false;
        reader.swap(state_->reader);
        timer.swap(state_->timer);
        state_->pending.clear();
        state_->flushScheduled = false;
    }
    if (reader) reader->cancel();
    if (timer) timer->cancel();
}

void FileEventStream::invalidate() {
    stop();
    std::lock_guard lock(state_->mutex);
    if (state_->fd >= 0) close(state_->fd);
    state_->fd = -1;
    state_->watchedFolders.clear();
}

// Each watched path's folder, or with watch-root its nearest existing ancestor.
void FileEventStream::rewatch() {
    std::lock_guard lock(state_->mutex);
    if (state_->fd < 0) return;
    for (const auto& [wd, folder] : state_->watchedFolders) inotify_rm_watch(state_->fd, wd);
    state_->watchedFolders.clear();
    constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
    std::set<fs::path> folders;
    for (const auto& host : state_->hostPaths) {
        fs::path folder = host.parent_path();
        std::error_code ec;
        if (state_->flags & kCreateFlagWatchRoot)
            while (!fs::is_directory(folder, ec) && folder.has_parent_path() && folder != folder.parent_path())
                folder = folder.parent_path();
        folders.insert(folder);
    }
    for (const auto& folder : folders) {
        int wd = inotify_add_watch(state_->fd, folder.c_str(), kMask);
        if (wd >= 0) state_->watchedFolders[wd] = folder;
    }
}

void FileEventStream::pollForTests() { readEvents(); }

void FileEventStream::readEvents() {
    alignas(inotify_event) char buffer[8192];
    bool structureChanged = false;
    std::vector<std::string> changed;
    for (;;) {
        int fd;
        {
            std::lock_guard lock(state_->mutex);
            fd = state_->fd;
        }
        if (fd < 0) return;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t off = 0; off + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + off);
            off += ssize_t(sizeof(inotify_event) + e->len);
            fs::path folder;
            {
                std::lock_guard lock(state_->mutex);
                auto it = state_->watchedFolders.find(e->wd);
                if (it == state_->watchedFolders.end()) continue;
                folder = it->second;
            }
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) structureChanged = true;
            fs::path full = e->len ? folder / e->name : folder;
            if ((e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM)))
                structureChanged = true;
            std::lock_guard lock(state_->mutex);
            for (size_t i = 0; i < state_->hostPaths.size(); ++i) {
                const fs::path& watched = state_->hostPaths[i];
                // The file itself, or (watch-root) a folder on its way.
                auto rel = watched.lexically_relative(full);
                bool onTheWay = !rel.empty() && rel.native().rfind("..", 0) != 0;
                if (full == watched || ((state_->flags & kCreateFlagWatchRoot) && onTheWay))
                    changed.push_back(state_->devicePaths[i]);
            }
        }
    }
    if (structureChanged) rewatch();
    for (const auto& p : changed) noteChange(p);
}

void FileEventStream::noteChange(const std::string& path) {
    std::lock_guard lock(state_->mutex);
    if (!state_->running) return;
    state_->pending.insert(path);
    if (state_->flushScheduled) return;
    state_->flushScheduled = true;
    std::weak_ptr<FileEventStream> weak = weak_from_this();
    auto timer = dispatch::TimerSource::create(state_->queue);
    timer->setTimer(state_->latency);
    timer->setHandler([weak] {
        if (auto self = weak.lock()) self->flush();
    });
    timer->resume();
    if (state_->timer) state_->timer->cancel();
    state_->timer = timer;
}

void FileEventStream::flush() {
    std::vector<std::string> paths;
    Callback cb;
    {
        std::lock_guard lock(state_->mutex);
        state_->flushScheduled = false;
        if (state_->timer) state_->timer->cancel();
        state_->timer.reset();
        if (!state_->running || state_->pending.empty()) return;
        paths.assign(state_->pending.begin(), state_->pending.end());
        state_->pending.clear();
        cb = state_->callback;
    }
    if (cb) cb(paths);
}

}  // namespace kestros::fileevents
