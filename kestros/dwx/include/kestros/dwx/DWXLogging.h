#pragma once

// The call utilities' logging: every line has a type ("Phone", "Transport"), a topic ("RWD"), a
// category naming the component and a severity (1 skipped work, 2 progress, 3 refused or
// overridden, 4 failure). Lines go to the system log as "[<topic>:<category>] <message>" at debug,
// info, notice and error priority for severities 1-4. A line is formatted only when its type is
// switched on (both types are on unless a test or the "<type>Logging" boolean of the framework's
// preference domain turns one off).

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "kestros/log/Log.h"

inline constexpr const char* DWXBundleIdentifierDialwickFramework = "com.quillon.dialwick";
inline constexpr const char* DWXBundleIdentifierRingwardDaemon = "com.quillon.dialwick.ringwardd";
inline constexpr const char* DWXLoggingShouldLogChangedNotification = "DWXLoggingShouldLogChangedNotification";

class DWXLogging {
public:
    static bool shouldLogType(std::string_view type);
    static void setShouldLogType(std::string_view type, bool on);
    static void enablePhoneLogging() { setShouldLogType("Phone", true); }
    static bool isTrekmorEnabled();
    // Re-reads the switches when the framework's preferences change and posts
    // DWXLoggingShouldLogChangedNotification in process.
    static void registerForShouldLogChangedNotification();
    static void logLine(std::string_view type, std::string_view topic, std::string_view category, int severity,
                        std::string_view message);
    // Test hook: both types on again, no preference observation.
    static void resetForTests();
};

int DWXLogPriorityForSeverity(int severity);

// Phone/RWD with the given category and severity, formatted only when "Phone" logging is on.
template <class... Args>
void RWDLog(std::string_view category, int severity, fmt::format_string<Args...> format, Args&&... args) {
    if (!DWXLogging::shouldLogType("Phone") || !kestros::log::enabled(DWXLogPriorityForSeverity(severity))) return;
    DWXLogging::logLine("Phone", "RWD", category, severity, fmt::format(format, std::forward<Args>(args)...));
}

// The framework's assertion: writes "** DWXAssertion failure: <text>" to the system log and stops
// the process only when DWXAssertShouldCrashApplication() answers true (the framework preference
// "AssertShouldCrash"; off by default, so a daemon goes on).
void DWXAssertionFailure(std::string_view text);
bool DWXAssertShouldCrashApplication();
