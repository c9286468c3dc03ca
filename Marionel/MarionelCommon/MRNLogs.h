#pragma once

// The companion app daemon's one log, "VantleKit": levels 3 (error) to 7 (debugging), a console
// level and a file level taken from managed preferences or the daemon's domain, and a rotating
// file in the diagnostic-logs folder. Messages are formatted only when their level passes.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "kestros/plist/Value.h"

namespace marionel {

inline constexpr const char* kMRNLogName = "VantleKit";
inline constexpr const char* kMRNDaemonDomain = "com.quillon.gadrelappd";
inline constexpr const char* kMRNManagedPreferencesPath =
    "/Library/Managed Preferences/mobile/com.quillon.gadrelappd.plist";
// The diagnostic-logs folder of the shared resources directory, and the log's own subfolder.
inline constexpr const char* kMRNLogFolder = "/var/mobile/Library/Logs/CrashReporter/DiagnosticLogs/VantleKit";

inline constexpr int kMRNLogError = 3;
inline constexpr int kMRNLogWarning = 4;
inline constexpr int kMRNLogNotice = 5;
inline constexpr int kMRNLogInfo = 6;
inline constexpr int kMRNLogDebug = 7;

class MRNLogs {
public:
    // On a background queue: defines the log file (once), then reads and applies the levels.
    static void setupLoggingForDomain(const std::string& domain);
    static void setupLoggingLevelForDomain(const std::string& domain);
    static bool vantleLogging();
    static int fileLoggingLevel();
    static int consoleLoggingLevel();
    static bool debugLogLevel();
    // {"domain": text, "file": bool, "console": bool}: stores 7 or 5 for each into that domain,
    // when it has stored values at all, and sets up logging again.
    static void setDebugLogLevel(const kestros::plist::Value& request);

    // Whether a message of the level is written anywhere (console or file).
    static bool accepts(int level);
    static void write(int level, std::string_view message);
    static void write(int level, const char* file, const char* function, int line, std::string_view message);

    // Back to the start values (console 5, file 5, switches off); forgets the log file.
    static void resetForTesting();
};

template <class... Args>
void MRNLog(int level, fmt::format_string<Args...> format, Args&&... args) {
    if (MRNLogs::accepts(level)) MRNLogs::write(level, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace marionel

// The writer with source location.
#define MRN_LOG_AT(level, ...)                                                                          \
    do {                                                                                                \
        if (::marionel::MRNLogs::accepts(level))                                                        \
            ::marionel::MRNLogs::write(level, __FILE__, __func__, __LINE__, ::fmt::format(__VA_ARGS__)); \
    } while (0)
