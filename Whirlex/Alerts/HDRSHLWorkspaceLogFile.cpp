/*
 * Sets up the workspace log's file, names methods for log lines and dumps the lines kept in memory
 * to a temporary file. Configuring defines the log file the first time logging is found on, and
 * afterwards only moves its levels, so it can be called again whenever the logging type changes.
 * The dump does not depend on that file: it takes its own copy of the recent lines. The one state
 * kept here is the folder path, guarded by a mutex.
 */
#include "Whirlex/Alerts/HDRSHLWorkspaceLogFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <mutex>

#include "Whirlex/Launch/HDRSHLSystem.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/log/LogFiles.h"
#include "kestros/root/Root.h"
#include "kestros/root/Users.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Device.h"

namespace {

namespace fs = std::filesystem;
namespace klog = kestros::log;

// An empty path means "not made yet"; the mutex covers both the making and the reset.
struct Directory {
    std::mutex m;
    std::optional<std::string> path;
};

Directory& directory() {
    static Directory* d = [] {
        auto* made = new Directory;
        // Each test has a device root of its own.
        kestros::registerSingletonReset([made] {
            std::lock_guard l(made->m);
            made->path.reset();
        });
        return made;
    }();
    return *d;
}

// Every new file begins with what system, build and device wrote it.
void logFileStarted(const std::string& path) {
    klog::message(klog::kNotice, "Logging workspace events to file: {}", path);
    const auto& device = kestros::ui::Device::current();
    HDRSHLWorkspaceLog("{} {} ({}) / {} ({}) / \"{}\"", device.systemName(), device.systemVersion(),
                       whirlex::HDRSHLPlatform::systemBuildVersion(), whirlex::HDRSHLPlatform::productType(),
                       whirlex::HDRSHLPlatform::hardwareModel(), device.name());
}

}  // namespace

std::string HDRSHLWorkspaceLogDirectory() {
    auto& d = directory();
    std::lock_guard l(d.m);
    if (!d.path) d.path = fmt::format("{}/Library/Logs/HandrosSystemShell", kestros::root::homePath("mobile").string());
    // Returned as a copy made while the lock is held, so a reset cannot change the string under
    // the caller.
    return *d.path;
}

// If logging is off and was never on, nothing is defined and the call ends at the second check. If
// the definition fails, it ends there too, and a later call tries again.
void HDRSHLWorkspaceConfigureLogging() {
    const int64_t type = HDRSHLWorkspaceLoggingType();
    if (type != 0 && !klog::isLogFileDefined(kHDRSHLWorkspaceLoggingName)) {
        klog::LogFileSettings settings;
        settings.logName = kHDRSHLWorkspaceLoggingName;
        settings.folder = HDRSHLWorkspaceLogDirectory();
        settings.maxFileSize = kHDRSHLWorkspaceLogMaxFileSize;
        settings.maxFiles = kHDRSHLWorkspaceLogMaxFiles;
        settings.compressFiles = true;
        settings.systemLogRealLevels = true;
        settings.maxSystemLogLevel = -1;
        settings.maxFileLevel = 7;
        if (klog::defineLogFile({kHDRSHLWorkspaceLoggingName}, settings)) {
            // Set before the first file is started, so that this file gets its device header as
            // well.
            klog::setLogFileNewFileCallback(kHDRSHLWorkspaceLoggingName, logFileStarted);
            klog::startNewLogFile(kHDRSHLWorkspaceLoggingName);
        }
    }
    if (!klog::isLogFileDefined(kHDRSHLWorkspaceLoggingName)) return;
    if (type != 0) {
        klog::setLogFileMaxFileLevel(kHDRSHLWorkspaceLoggingName, 7);
    } else {
        // Switching off keeps the definition, so switching on again only has to raise the file
        // level.
        klog::setLogFileMaxSystemLogLevel(kHDRSHLWorkspaceLoggingName, -1);
        klog::setLogFileMaxFileLevel(kHDRSHLWorkspaceLoggingName, -1);
    }
}

// Style 1 splits the plain name at its first blank: "-[Foo bar]" becomes "-[Foo", the address in
// parentheses, then "bar]". The object is printed as an address and never dereferenced, so null is
// acceptable.
std::string HDRSHLWorkspaceMethodName(const void* object, int style, const HDRSHLMethod& method) {
    std::string name = fmt::format("{}[{} {}]", method.isClassMethod ? '+' : '-', method.className, method.name);
    if (style != 1) return name;
    const auto blank = name.find(' ');
    if (blank == std::string::npos) return name;
    return fmt::format("{} ({}) {}", name.substr(0, blank), fmt::ptr(object), name.substr(blank + 1));
}

void HDRSHLWorkspaceLogMethod(const void* object, const HDRSHLMethod& method) {
    // Checked first so that no name is built while logging is off.
    if (HDRSHLWorkspaceLoggingType() == 0) return;
    HDRSHLWorkspaceLogv(HDRSHLWorkspaceMethodName(object, 0, method));
}

// Nothing is created until there are lines to write, and each early return comes before *path is
// set.
bool HDRSHLWorkspaceWriteLogsToFile(std::string* path) {
    // A copy taken under the writer's lock: a line logged meanwhile on another thread cannot
    // change the list under the loop.
    auto lines = HDRSHLWorkspaceLogRecentLines();
    if (!lines || lines->empty()) {
        klog::write(klog::kNotice, "Workspace logs are empty. Is Leapdeck/Workspace logging enabled?");
        return false;
    }
    // Whole seconds are enough here, because the random suffix tells apart two dumps made within
    // the same second.
    const time_t now = static_cast<time_t>(kestros::time::wallNanoseconds() / 1000000000);
    struct tm t {};
    localtime_r(&now, &t);
    char date[64];
    if (strftime(date, sizeof date, "%Y_%m_%d_%H_%M_%S%z", &t) == 0) return false;
    const std::string baseName = fmt::format("HDRSHLWorkspaceLogs-{}", date);
    // The folder is a device path: it resolves under the device root like every other.
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    const fs::path folder = kestros::root::path(tmpdir && *tmpdir ? tmpdir : "/tmp");
    std::error_code ec;
    fs::create_directories(folder, ec);
    // mkstemp replaces the six X characters in this buffer, so afterwards unique holds the real
    // file name used for the message and *path.
    std::string unique = fmt::format("{}/{}.XXXXXX", folder.string(), baseName);
    // mkstemp makes the file exclusively, readable and writable by the owner only.
    const int fd = ::mkstemp(unique.data());
    if (fd < 0) return false;
    bool written = true;
    for (const auto& line : *lines) {
        const std::string out = line + "\n";
        if (::write(fd, out.data(), out.size()) != ssize_t(out.size())) {
            written = false;
            break;
        }
    }
    ::close(fd);
    if (!written) klog::message(klog::kErr, "Could not write every workspace log line to {}", unique);
    if (path) *path = unique;
    return true;
}

std::string HDRSHLWorkspaceIndentNewlines(std::string_view text, unsigned depth) {
    std::string out(text);
    if (depth == 0) return out;
    const std::string replacement = "\n" + std::string(depth, '\t');
    // The search resumes behind the inserted text. Since that text itself starts with a newline,
    // resuming at the same place would find it again without end. With depth 2, "a\nb" becomes
    // "a\n\t\tb" and the search goes on at "b".
    for (size_t at = out.find('\n'); at != std::string::npos; at = out.find('\n', at + replacement.size()))
        out.replace(at, 1, replacement);
    return out;
}
