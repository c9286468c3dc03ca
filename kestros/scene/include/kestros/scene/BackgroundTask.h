#pragma once

// Background tasks: a process asks for time to finish a piece of work (an end, a save) before it
// could be suspended, and ends the task when done. Nothing suspends a process here, so a task only
// records the wish; the expiration handler runs when the time runs out
// (expireBackgroundTasks, which the scene layer or a test calls). Thread-safe.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestros::scene {

using BackgroundTaskIdentifier = uint64_t;
inline constexpr BackgroundTaskIdentifier kInvalidBackgroundTask = 0;

// A new task under a name (for the log); never kInvalidBackgroundTask.
BackgroundTaskIdentifier beginBackgroundTask(const std::string& name, std::function<void()> expirationHandler = {});
// Ends the task; an unknown or ended identifier is ignored.
void endBackgroundTask(BackgroundTaskIdentifier identifier);

// The names of the tasks not yet ended, oldest first.
std::vector<std::string> activeBackgroundTaskNames();
// The time of every open task has run out: each expiration handler runs once, outside the lock,
// and its task ends.
void expireBackgroundTasks();

}  // namespace kestros::scene
