/*
 * Keeps one process-wide table from names to shared log records, guarded by one mutex. A write
 * decides under the lock which outputs take the line and starts a new file when there is none yet
 * or the line would not fit. It then drops the lock for the new-file callback and the system-log
 * copy, and takes it again to append. Because of that gap the callback may call these functions
 * itself; with the lock held it would deadlock.
 */
#include "kestros/log/LogFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"

namespace kestros::log {

namespace fs = std::filesystem;

namespace {

struct LogFile {
    LogFileSettings settings;
    std::function<void(const std::string&)> newFile;
    // Empty until the first rotation, which is how a write knows that it has to start a file.
    std::optional<fs::path> current;
};

struct Facility {
    std::mutex m;
    // Every name of a definition points at the same log.
    std::map<std::string, std::shared_ptr<LogFile>> logs;
};

Facility& facility() {
    static Facility* f = [] {
        // Never deleted, so a thread that still logs while the process exits finds a valid mutex
        // and map.
        auto* made = new Facility;
        registerSingletonReset([] { resetLogFilesForTesting(); });
        return made;
    }();
    return *f;
}

// With the lock held. The shared pointer keeps the log alive for its user even if the table is
// cleared meanwhile.
std::shared_ptr<LogFile> find(Facility& f, const std::string& name) {
    auto it = f.logs.find(name);
    return it == f.logs.end() ? nullptr : it->second;
}

fs::path numbered(const LogFile& log, int n) {
    const std::string base = log.settings.logName + ".log";
    return log.settings.folder / (n == 0 ? base : base + "." + std::to_string(n));
}

// Under the lock; the callback to run once it is dropped.
std::function<void()> rotateLocked(LogFile& log) {
    std::error_code ec;
    fs::create_directories(log.settings.folder, ec);
    // At least one file is kept: with a maxFiles of 0 or 1 the current file itself is removed and
    // no rename runs.
    const int keep = std::max(1, log.settings.maxFiles);
    fs::remove(numbered(log, keep - 1), ec);
    // Goes from the highest number down, so that no rename overwrites a file still waiting to
    // move. Keeping 3, ".log.2" is removed, ".log.1" becomes ".log.2" and ".log" becomes ".log.1".
    for (int n = keep - 2; n >= 0; --n)
        if (fs::exists(numbered(log, n), ec)) fs::rename(numbered(log, n), numbered(log, n + 1), ec);
    log.current = numbered(log, 0);
    // The new file exists at once, even before its first line.
    int fd = ::open(log.current->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    if (!log.newFile) return nullptr;
    // Holds copies of the callback and the path, since both may change in the log once the lock is
    // dropped.
    return [callback = log.newFile, path = log.current->string()] { callback(path); };
}

bool append(const fs::path& file, const std::string& text) {
    // Opened for each line, so no descriptor is left pointing at a file that a rotation has
    // renamed.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

}  // namespace

bool defineLogFile(const std::vector<std::string>& names, const LogFileSettings& settings) {
    auto& f = facility();
    std::lock_guard lock(f.m);
    if (names.empty()) return false;
    // Checks the whole list before adding anything, so a refused definition leaves the table as it
    // was.
    for (auto& n : names)
        if (n.empty() || f.logs.count(n)) return false;
    auto log = std::make_shared<LogFile>();
    log->settings = settings;
    for (auto& n : names) f.logs[n] = log;
    return true;
}

bool isLogFileDefined(const std::string& name) {
    auto& f = facility();
    std::lock_guard lock(f.m);
    return find(f, name) != nullptr;
}

void setLogFileNewFileCallback(const std::string& name, std::function<void(const std::string&)> callback) {
    auto& f = facility();
    std::lock_guard lock(f.m);
    if (auto log = find(f, name)) log->newFile = std::move(callback);
}

bool startNewLogFile(const std::string& name) {
    auto& f = facility();
    std::function<void()> announce;
    {
        std::lock_guard lock(f.m);
        auto log = find(f, name);
        if (!log) return false;
        announce = rotateLocked(*log);
    }
    if (announce) announce();
    return true;
}

bool setLogFileMaxFileLevel(const std::string& name, int level) {
    auto& f = facility();
    std::lock_guard lock(f.m);
    auto log = find(f, name);
    if (!log) return false;
    log->settings.maxFileLevel = level;
    return true;
}

bool setLogFileMaxSystemLogLevel(const std::string& name, int level) {
    auto& f = facility();
    std::lock_guard lock(f.m);
    auto log = find(f, name);
    if (!log) return false;
    log->settings.maxSystemLogLevel = level;
    return true;
}

std::optional<LogFileSettings> logFileSettings(const std::string& name) {
    auto& f = facility();
    std::lock_guard lock(f.m);
    auto log = find(f, name);
    if (!log) return std::nullopt;
    return log->settings;
}

std::optional<fs::path> currentLogFile(const std::string& name) {
    auto& f = facility();
    std::lock_guard lock(f.m);
    auto log = find(f, name);
    return log ? log->current : std::nullopt;
}

bool writeLogFile(const std::string& name, int level, const std::string& line) {
    auto& f = facility();
    std::shared_ptr<LogFile> log;
    bool toFile = false, toSystemLog = false;
    std::function<void()> announce;
    {
        std::lock_guard lock(f.m);
        log = find(f, name);
        if (!log) return false;
        toFile = level <= log->settings.maxFileLevel;
        toSystemLog = level <= log->settings.maxSystemLogLevel;
        if (toFile) {
            std::error_code ec;
            const uint64_t size = log->current ? fs::file_size(*log->current, ec) : 0;
            // The 1 is for the newline: at a limit of 100, a file of 68 bytes and a 60-byte line
            // give 129, so a new file starts. An empty file is never full, so an oversized line is
            // still written, and the callback's first line does not start yet another file.
            const bool full = log->current && !ec && size > 0 && size + line.size() + 1 > log->settings.maxFileSize;
            if (!log->current || full) announce = rotateLocked(*log);
        }
    }
    // The new file's own first line goes in before this one.
    if (announce) announce();
    if (toSystemLog) write(log->settings.systemLogRealLevels ? level : kNotice, line);
    if (!toFile) return toSystemLog;
    // Another thread may have rotated since the first lock, so the path is read afresh and the
    // line goes to whichever file is current now.
    std::lock_guard lock(f.m);
    return log->current && append(*log->current, line + "\n");
}

void resetLogFilesForTesting() {
    auto& f = facility();
    std::lock_guard lock(f.m);
    f.logs.clear();
}

}  // namespace kestros::log
