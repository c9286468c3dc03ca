#pragma once

// The crash-report library's list of logs awaiting submission: the crash logs the system has
// written and not yet sent. On this system they are the plain files (not links, not folders)
// directly in /var/mobile/Library/Logs/CrashReporter under the device root, oldest first
// (modification time, then name). Which of them are crash logs is the reader's business (the
// extension). Thread-safe.

#include <cstddef>
#include <filesystem>
#include <vector>

namespace kestros::metrics {

inline constexpr const char* kCrashReportsPath = "/var/mobile/Library/Logs/CrashReporter";

// Real paths; empty when the folder is missing or unreadable.
std::vector<std::filesystem::path> crashLogsAwaitingSubmission();

// Tests only: lowers how many logs the list holds at most (0 restores the default).
void setMaxCrashLogsListedForTesting(size_t max);

}  // namespace kestros::metrics
