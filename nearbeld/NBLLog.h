#pragma once

// The daemon's log levels: 3 errors, 5 notable events, 6 detail (7 everything). A line goes to
// the log files at or below the file level and to the system log at or below the console level;
// it is formatted only when one of them takes it. Before logging is set up (tests of the objects
// in process) lines go to the system log at their own level.

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

namespace nearbeld {

inline constexpr int kNBLLogError = 3;
inline constexpr int kNBLLogNotable = 5;
inline constexpr int kNBLLogDetail = 6;
inline constexpr int kNBLLogEverything = 7;

// The log-file facility's name of the daemon's files.
inline constexpr const char* kNBLLogFileName = "nearbeld";

bool NBLLogEnabled(int level);
void NBLLogWrite(int level, const std::string& line);

template <class... Args>
void NBLLog(int level, fmt::format_string<Args...> format, Args&&... args) {
    if (!NBLLogEnabled(level)) return;
    NBLLogWrite(level, fmt::format(format, std::forward<Args>(args)...));
}

// "%@" of an optional text: the text, or "(null)" when absent.
inline std::string NBLDescribe(const std::optional<std::string>& text) { return text ? *text : "(null)"; }

// Set by the logging set-up; -1 is nothing.
void NBLSetLogLevels(int fileLevel, int consoleLevel);
int NBLFileLogLevel();

}  // namespace nearbeld
