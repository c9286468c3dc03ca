#pragma once

// The platform's log-file facility: named logs, each written to numbered files in its own folder.
// A log is defined once with its settings; the current file is "<name>.log" and older ones move to
// "<name>.log.1" ... up to the number of files kept. A new file starts when the current one would
// pass the largest size, or when asked; each new file's path goes to the log's new-file callback,
// which may write the file's first line. A message reaches the file only while its level is at or
// below the highest file level, and the system log only while it is at or below the highest
// system-log level (-1 for either: nothing). Any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestros::log {

struct LogFileSettings {
    std::string logName;
    std::filesystem::path folder;  // already resolved under the device root
    uint64_t maxFileSize = 262144;
    int maxFiles = 6;
    // Accepted; files are kept as plain text, so that they can be read on the device as they are.
    bool compressFiles = false;
    // System-log copies keep the message's own level rather than one common level.
    bool systemLogRealLevels = true;
    int maxSystemLogLevel = -1;
    int maxFileLevel = 7;
};

// Defines the log under every name of the list; false when a name is empty or already defined
// (nothing is changed then).
bool defineLogFile(const std::vector<std::string>& names, const LogFileSettings& settings);
bool isLogFileDefined(const std::string& name);
// Runs with the path of every file the log starts from now on, outside the facility's lock.
void setLogFileNewFileCallback(const std::string& name, std::function<void(const std::string& path)> callback);
// Starts a new current file (the older ones move up one number, the oldest beyond the limit goes).
bool startNewLogFile(const std::string& name);
bool setLogFileMaxFileLevel(const std::string& name, int level);
bool setLogFileMaxSystemLogLevel(const std::string& name, int level);
std::optional<LogFileSettings> logFileSettings(const std::string& name);
// The current file, once one was started.
std::optional<std::filesystem::path> currentLogFile(const std::string& name);
// Writes one line ("\n" added) at the level; false when the log is not defined, the level is off
// for both outputs or the file cannot be written.
bool writeLogFile(const std::string& name, int level, const std::string& line);
// Forgets every log (test-only; the singleton reset calls it).
void resetLogFilesForTesting();

}  // namespace kestros::log
