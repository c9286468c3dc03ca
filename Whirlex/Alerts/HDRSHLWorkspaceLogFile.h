#pragma once

// The workspace log's files and diagnostics: the folder its files go to, the set-up of the
// "HDRSHLWorkspaceLogging" log file for the current logging type (with a device header at the top
// of each new file), lines tagged with the calling method, the dump of the lines kept in memory to
// a temporary file, and indenting of multi-line text.

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceLog.h"

inline constexpr const char* kHDRSHLWorkspaceLoggingName = "HDRSHLWorkspaceLogging";
inline constexpr uint64_t kHDRSHLWorkspaceLogMaxFileSize = 262144;
inline constexpr int kHDRSHLWorkspaceLogMaxFiles = 6;

// "<user data>/Library/Logs/HandrosSystemShell" of the device; made once.
std::string HDRSHLWorkspaceLogDirectory();
// Defines the log file when logging is on and it is not defined yet (starting its first file),
// then switches its levels for the current logging type: 7 to the file while on, -1 to both the
// file and the system log while off.
void HDRSHLWorkspaceConfigureLogging();

// A method as the runtime names it.
struct HDRSHLMethod {
    std::string_view className;
    std::string_view name;
    bool isClassMethod = false;
};
// "-[Class method]" ("+" for a class method); style 1 puts the object's address between the class
// and the method: "-[Class (0x...) method]".
std::string HDRSHLWorkspaceMethodName(const void* object, int style, const HDRSHLMethod& method);

// While logging is on, one line that begins with the method's full name.
void HDRSHLWorkspaceLogMethod(const void* object, const HDRSHLMethod& method);
template <class... Args>
void HDRSHLWorkspaceLogMethod(const void* object, const HDRSHLMethod& method, fmt::format_string<Args...> format,
                              Args&&... args) {
    if (HDRSHLWorkspaceLoggingType() == 0) return;
    HDRSHLWorkspaceLogv(HDRSHLWorkspaceMethodName(object, 0, method) + " " +
                        fmt::format(format, std::forward<Args>(args)...));
}

// Writes the lines kept in memory, oldest first and each ended by "\n", to a new file
// "HDRSHLWorkspaceLogs-<yyyy_MM_dd_HH_mm_ssZZZ>.XXXXXX" (owner-only) in $TMPDIR, else /tmp (both
// on the device). True with the path in *path (when given); false when there are no lines or the
// file cannot be made, leaving *path alone.
bool HDRSHLWorkspaceWriteLogsToFile(std::string* path = nullptr);

// The text with depth tabs after every newline.
std::string HDRSHLWorkspaceIndentNewlines(std::string_view text, unsigned depth);
