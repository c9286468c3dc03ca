#pragma once

// The workspace log: a switchable diagnostic log of application lifecycle events that keeps the
// last 100 lines in memory ("M/d/yy h:mm:ss.SSS a: " + message) besides writing them to the
// "HDRSHLWorkspaceLogging" file category. Off (type 0) unless a logging type is set, and then
// nothing is formatted. Also the scene server's workspace log category (level 3 lines), which
// the watchdog dumps. Main queue.

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Group.h"

// 0 off, 1 the log file, 2 the log file and the system log.
int64_t HDRSHLWorkspaceLoggingType();
void HDRSHLWorkspaceSetLoggingType(int64_t type);
void HDRSHLWorkspaceLogEnableSystemLog();
// Writes an already formatted message; answers the logging type (0: nothing written).
int64_t HDRSHLWorkspaceLogv(const std::string& message);
template <class... Args>
void HDRSHLWorkspaceLog(fmt::format_string<Args...> format, Args&&... args) {
    if (HDRSHLWorkspaceLoggingType() == 0) return;
    HDRSHLWorkspaceLogv(fmt::format(format, std::forward<Args>(args)...));
}
// The method-prefixed front: "<method> <message>".
template <class... Args>
void HDRSHLWorkspaceLogWithMethod(const char* method, fmt::format_string<Args...> format, Args&&... args) {
    if (HDRSHLWorkspaceLoggingType() == 0) return;
    HDRSHLWorkspaceLogv(std::string(method) + " " + fmt::format(format, std::forward<Args>(args)...));
}
// The log file now, once a logging type has defined it; and its flush (1 s at most).
std::optional<std::string> HDRSHLWorkspaceLogFilePath();
bool HDRSHLWorkspaceLogFlush();
// The recent lines, oldest first; none before the first line.
std::optional<std::vector<std::string>> HDRSHLWorkspaceLogRecentLines();
// Runs the log file's set-up once per process (the workspace's creation asks for it).
void HDRSHLWorkspaceLogConfigureOnce();
// The lines kept in memory themselves (no copy), oldest first; none before the first line. Read
// them on the thread that writes the log, or with the writers held off.
const std::deque<std::string>* HDRSHLWorkspaceLogLines();

// The scene server's workspace log category: records lines only while its level is 3 or more.
void HDRSHLSceneServerWorkspaceLogSetLevel(int level);
int HDRSHLSceneServerWorkspaceLogLevel();
void HDRSHLSceneServerWorkspaceLog(const std::string& line);
std::vector<std::string> HDRSHLSceneServerWorkspaceLogRecentLines();
// Saves those lines to a new temporary file "ScenardWorkspaceLogs-<date>.XXXXXX"; its path, or
// none when there is nothing to save or the file cannot be made.
std::optional<std::string> HDRSHLSceneServerWorkspaceLogSaveRecentLines();

// A counter that one side waits on until it has dropped back to zero.
class HDRSHLReverseCountedSemaphore {
public:
    HDRSHLReverseCountedSemaphore();
    void increment();
    void decrement();
    // Blocks until every increment has been matched (at once at zero); bounded by the time-out.
    bool wait(kestros::time::Duration timeout = kestros::dispatch::kForever);
    int64_t count() const;

private:
    kestros::dispatch::Group group_;
    std::atomic<int64_t> count_{0};
};
