#pragma once

// The assistant log: one call per message with a level (3 error, 4 warning, 6 info, 7 debug) and
// a context; the message is formatted only when its level passes.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "kestros/log/Log.h"

namespace kestros::plist {
class Value;
}

namespace kestros::af {

enum class AFLogContext {
    Daemon,
    DaemonAce,
    Session,
    Speech,
    Analysis,
    Analytics,
    Connection,
    IdentityServices,
    Location,
    Proxy,
    Service,
    Performance,
};

std::string_view AFLogContextName(AFLogContext context);

void AFLogWrite(int level, AFLogContext context, std::string_view message);

// The assistant's own log file, "Library/Logs/Assistant/<identity>.log" in the shared resources
// directory, beside the system log. Init adds it once; StartNewLog keeps the previous file as
// "<name>.1" and starts an empty one; Flush makes sure every line written so far is on disk.
void AFLogInitIfNeeded();
void AFLogStartNewLog();
void AFLogFlush();
std::filesystem::path AFLogFilePath();
// "Library/Logs/Assistant" in the shared resources directory: the log file's folder, where speech
// debugging keeps its copies too. Not made here.
std::filesystem::path AFLogDirectory();

// Debugging of what the server sends: with the boolean kAFLogParsedCommandObjectsKey of the
// internal preference domain on (off when unset), every command object read from the server is
// kept as "<name>.plist" (XML) in AFParsedCommandObjectsDirectory(). The name comes with the
// object, so only letters, digits, '.', '-' and '_' of it make the file name.
inline constexpr const char* kAFLogParsedCommandObjectsKey = "Log Parsed Command Objects";
bool AFLogWantsToLogParsedCommandObjects();
void AFLogParsedCommandObject(const plist::Value& dictionary, std::string_view name);
std::filesystem::path AFParsedCommandObjectsDirectory();
std::string AFParsedCommandObjectFileName(std::string_view name);

// The log switches a developer may turn on: integers of the log preference domain (0 or unset is
// off), and the name under which logging of parsed command objects is reported.
inline constexpr const char* kAFLogPreferencesDomain = "com.quillon.assistant.logging";
inline constexpr const char* kAFOutputLevelKey = "Output Level";
inline constexpr const char* kAFLogLevelKey = "Log Level";
inline constexpr const char* kAFCommandLoggingEnabledKey = "Command Logging Enabled";
int64_t AFLogPreferenceIntegerForKey(std::string_view key);

// On an uncaught exception (std::terminate): log it at error level, flush the log, then abort.
void AFInstallLogFlushingUncaughtExceptionHandler();

template <class... Args>
void AFLog(int level, AFLogContext context, fmt::format_string<Args...> format, Args&&... args) {
    if (log::enabled(level)) AFLogWrite(level, context, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace kestros::af
