#pragma once

// The daemon's one logger: a 32-bit category mask decides whether a message is written at all
// (a disabled category costs one mask test and formats nothing), then it goes to the system log
// and/or a rotating file "Coexord.log" in the user's Logs folder. The switches live in the debug
// preference domain and are reloaded when its change notification is posted. Process-wide: every
// operation is a class operation.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

enum CXN_LogCategory : uint32_t {
    COEX_Error = 0x1,
    COEX_Warning = 0x2,
    COEX_Info = 0x4,
    COEX_Trace = 0x8,
    COEX_Detail = 0x10,
    IRAT_Error = 0x10000,
    IRAT_Warning = 0x20000,
    IRAT_Info = 0x40000,
    IRAT_TrWifi = 0x80000,
    IRAT_TrSymptom = 0x100000,
    IRAT_TrMotion = 0x200000,
    IRAT_TrCellular = 0x400000,
    IRAT_TrRTP = 0x800000,
    IRAT_TrHOMgr = 0x1000000,
    IRAT_TrMetric = 0x2000000,
    IRAT_TrOther = 0x4000000,
    IRAT_LogTraceLKS = 0x8000000,
    IRAT_LogTraceMediaStreaming = 0x10000000,
};

inline constexpr const char* kCXNDebugDomain = "com.quillon.Coexord.debug";
inline constexpr const char* kCXNPrefChangeNotification = "com.quillon.Coexord.PrefChangeNotification";
inline constexpr uint32_t kCXNDefaultLogLevels = 0x30003;
// Rotation starts above this size (decimal bytes, as the file has always been measured).
inline constexpr uint64_t kCXNMaxLogFileBytes = 50000000;
inline constexpr int kCXNMaxSavedLogFiles = 3;

// The "LogInfo" dictionary as read: each entry absent when missing or of the wrong type.
struct CXN_LogInfoSettings {
    std::optional<bool> logEnable;
    std::optional<bool> logToFile;
    std::optional<bool> logUnlimit;
    std::optional<std::string> logLevels;  // the text, read later with "0x%08x"
    bool found = false;                    // "LogInfo" was a dictionary

    static CXN_LogInfoSettings from(const std::optional<kestros::plist::Value>& logInfo);
};

// A saved log file as counted: its index and creation time (ns).
struct CXN_SavedLogFile {
    int index = 0;
    int64_t created = 0;
};

class CXN_Logging {
public:
    // printf conventions; an object's description is passed as text with "%s". A disabled
    // category returns after the mask test, before anything is formatted.
    static void logLevel(uint32_t category, const char* format, ...) __attribute__((format(printf, 2, 3)));

    static bool checkLevelEnabled(uint32_t mask) { return (mask & sMask.load(std::memory_order_relaxed)) != 0; }
    static uint32_t getCurrentLogLevel() { return sMask.load(std::memory_order_relaxed); }
    static void setCurrentLogLevel(uint32_t mask) { sMask.store(mask, std::memory_order_relaxed); }
    static void enableLogLevel(uint32_t bits) { sMask.fetch_or(bits, std::memory_order_relaxed); }
    static void disableLogLevel(uint32_t bits) { sMask.fetch_and(~bits, std::memory_order_relaxed); }
    static void enableAllCoexLogLevels() { enableLogLevel(0xFFFF); }
    static void disableAllCoexLogLevels() { disableLogLevel(0xFFFF); }
    static void enableAlliRATLogLevels() { enableLogLevel(0xFFFF0000u); }
    static void disableAlliRATLogLevels() { disableLogLevel(0xFFFF0000u); }
    static bool getLogToSyslog();
    static void setLogToSyslog(bool on);
    static bool getLogToFile();
    static void setLogToFile(bool on);
    static bool getLogUnlimited();
    static void setLogUnlimited(bool on);

    static void initSettingsFromPreferences();
    static void reloadLogSettingsFromPreferences();
    static void setLogSettingsToPreferences();
    static void initiRATSettingsFromPreferences();
    static void reloadiRATSettingsFromPreferences();
    static void setiRATSettingsToPreferences(bool handoverAlert);

    // Appends one finished line; runs on the logging queue.
    static void logToFile(const std::string& line);
    // An open descriptor positioned at the end of the current file (rotated first when it is
    // too large), or -1.
    static int getLogFileHandle();
    static void closeLogFile(int fd);
    // The number of saved files, or -1 when the folder cannot be listed.
    static int getNumberOfSavedLogFiles(int* oldestIndex, int* newestIndex);
    // Oldest: the earliest creation, the smaller index between equal times; newest: the latest,
    // the larger index between equal times. Both -1 without files.
    static void pickOldestAndNewest(const std::vector<CXN_SavedLogFile>& files, int* oldestIndex, int* newestIndex);

    // The category's name from the table, "Unknown" for anything but exactly one of its bits.
    static const char* categoryName(uint32_t category);
    // The enabled categories' names in table order, each followed by "|", or "NONE".
    static std::string categoryNames(uint32_t mask);
    // The finished file line for a message at the current wall-clock time.
    static std::string formatFileLine(uint32_t category, const std::string& message);
    static std::filesystem::path logsDirectory();
    static bool handoverAlert();
    // Runs after every queued line has been appended (tests and shut-down paths).
    static void flush();

private:
    static std::atomic<uint32_t> sMask;
};
