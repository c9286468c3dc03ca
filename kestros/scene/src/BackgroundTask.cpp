/*
 * Keeps a process-wide, mutex-guarded table of running background tasks, each with a name and an
 * expiration handler. Beginning a task hands out its identifier, ending it erases the entry
 * without calling the handler, and expiring empties the whole table and then calls the handlers it
 * held.
 */
#include "kestros/scene/BackgroundTask.h"

#include <map>
#include <mutex>
#include <utility>

#include "kestros/log/Log.h"

namespace kestros::scene {

namespace {

struct Task {
    std::string name;
    std::function<void()> expiration;
};

struct Registry {
    std::mutex mutex;
    BackgroundTaskIdentifier next = 1;
    std::map<BackgroundTaskIdentifier, Task> tasks;
};

Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

}  // namespace

BackgroundTaskIdentifier beginBackgroundTask(const std::string& name, std::function<void()> expirationHandler) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    BackgroundTaskIdentifier id = r.next++;
    r.tasks.emplace(id, Task{name, std::move(expirationHandler)});
    return id;
}

void endBackgroundTask(BackgroundTaskIdentifier identifier) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.tasks.erase(identifier) == 0 && identifier != kInvalidBackgroundTask)
        KESTROS_LOG(log::kDebug, "background task {} ended twice or never begun", identifier);
}

std::vector<std::string> activeBackgroundTaskNames() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> names;
    for (const auto& [id, task] : r.tasks) names.push_back(task.name);
    return names;
}

void expireBackgroundTasks() {
    std::map<BackgroundTaskIdentifier, Task> expired;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        // Swapping the table out under the lock lets the handlers run without it, so a handler may
        // begin or end tasks, which takes the same mutex. Ending its own task there finds nothing
        // left to erase.
        expired.swap(r.tasks);
    }
    for (auto& [id, task] : expired) {
        KESTROS_LOG(log::kInfo, "background task {} ({}) expired", id, task.name);
        if (task.expiration) task.expiration();
    }
}

}  // namespace kestros::scene
