#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceLog.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <deque>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/log/Log.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

namespace {

// The file category "HDRSHLWorkspaceLogging": defined once a logging type is set, its files in the
// shell's log folder, a new file past 262144 bytes, at most 6 files.
struct Facility {
    bool defined = false;
    int fileLevel = -1;
    int consoleLevel = -1;
    std::filesystem::path file;
};

constexpr const char* kFacilityName = "HDRSHLWorkspaceLogging";
constexpr uintmax_t kFacilityMaxFileSize = 262144;
constexpr int kFacilityMaxFiles = 6;
constexpr int kFacilityLineLevel = 6;

struct WorkspaceLogState {
    std::mutex m;
    int64_t type = 0;
    Facility facility;
    std::optional<std::deque<std::string>> lines;
    int sceneServerLevel = 3;
    std::deque<std::string> sceneServerLines;
    bool configured = false;
};

WorkspaceLogState& state() {
    static WorkspaceLogState* s = [] {
        auto* created = new WorkspaceLogState;
        kestros::registerSingletonReset([created] {
            std::lock_guard l(created->m);
            created->type = 0;
            created->lines.reset();
            created->sceneServerLevel = 3;
            created->sceneServerLines.clear();
            created->configured = false;
            created->facility = Facility{};
        });
        return created;
    }();
    return *s;
}

// "M/d/yy h:mm:ss.SSS a: " in local time, from the platform clock.
std::string stamp() {
    int64_t ms = kestros::time::wallNanoseconds() / 1000000;
    time_t secs = static_cast<time_t>(ms / 1000);
    struct tm t {};
    localtime_r(&secs, &t);
    int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
    return fmt::format("{}/{}/{:02d} {}:{:02d}:{:02d}.{:03d} {}: ", t.tm_mon + 1, t.tm_mday, t.tm_year % 100, hour12,
                       t.tm_min, t.tm_sec, static_cast<int>(ms % 1000), t.tm_hour < 12 ? "AM" : "PM");
}

std::filesystem::path facilityFolder() { return kestros::root::path("/var/mobile/Library/Logs/HandrosSystemShell"); }

void appendToFile(const std::filesystem::path& file, const std::string& text) {
    if (FILE* f = std::fopen(file.c_str(), "a")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

// Starts a new file: the older ones move up one number, the oldest beyond the limit goes. The
// new-file callback's lines are returned for the system log, written once the lock is dropped.
void startNewFileLocked(WorkspaceLogState& s, std::vector<std::string>& systemLog) {
    auto dir = facilityFolder();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    auto numbered = [&](int n) { return dir / (std::string(kFacilityName) + (n == 0 ? ".log" : ".log." + std::to_string(n))); };
    std::filesystem::remove(numbered(kFacilityMaxFiles - 1), ec);
    for (int n = kFacilityMaxFiles - 2; n >= 0; --n)
        if (std::filesystem::exists(numbered(n), ec)) std::filesystem::rename(numbered(n), numbered(n + 1), ec);
    s.facility.file = numbered(0);
    systemLog.push_back(fmt::format("Logging workspace events to file: {}", s.facility.file.string()));
    auto answer = [](const char* key) {
        auto v = kestros::device::copyAnswer(key);
        return v && v->isString() ? v->stringValue() : std::string();
    };
    appendToFile(s.facility.file, fmt::format("{}{} {} ({}) {} {} {}\n", stamp(), "Kestros", kestros::device::productVersion(),
                                              kestros::device::buildVersion(), kestros::device::productType(),
                                              answer("HWModelStr"), answer("UserAssignedDeviceName")));
}

// The facility set-up: run once before the first line and again whenever the logging type changes.
void configureLocked(WorkspaceLogState& s, std::vector<std::string>& systemLog) {
    s.configured = true;
    if (s.type != 0 && !s.facility.defined) {
        s.facility.defined = true;
        s.facility.consoleLevel = -1;
        s.facility.fileLevel = 7;
        startNewFileLocked(s, systemLog);
    }
    if (!s.facility.defined) return;
    if (s.type != 0) {
        s.facility.fileLevel = 7;
    } else {
        s.facility.consoleLevel = -1;
        s.facility.fileLevel = -1;
    }
}

void writeSystemLog(const std::vector<std::string>& lines) {
    for (auto& l : lines) kestros::log::write(kestros::log::kNotice, l);
}

}  // namespace

int64_t HDRSHLWorkspaceLoggingType() {
    auto& s = state();
    std::lock_guard l(s.m);
    return s.type;
}

void HDRSHLWorkspaceSetLoggingType(int64_t type) {
    auto& s = state();
    std::vector<std::string> systemLog;
    {
        std::lock_guard l(s.m);
        if (s.type == type) return;
        s.type = type;
    }
    kestros::log::message(kestros::log::kNotice, "{} {}", "HDRSHLWorkspaceSetLoggingType", type);
    {
        std::lock_guard l(s.m);
        configureLocked(s, systemLog);
    }
    writeSystemLog(systemLog);
}

std::optional<std::string> HDRSHLWorkspaceLogFilePath() {
    auto& s = state();
    std::lock_guard l(s.m);
    if (!s.facility.defined) return std::nullopt;
    return s.facility.file.string();
}

bool HDRSHLWorkspaceLogFlush() {
    // Lines reach the file as they are written: nothing waits, well within the 1 s allowed.
    return true;
}

void HDRSHLWorkspaceLogEnableSystemLog() { HDRSHLWorkspaceSetLoggingType(2); }

int64_t HDRSHLWorkspaceLogv(const std::string& message) {
    auto& s = state();
    int64_t type;
    std::vector<std::string> systemLog;
    {
        std::lock_guard l(s.m);
        type = s.type;
        if (type == 0) return 0;
        std::string line = stamp() + message;
        if (s.facility.defined && s.facility.fileLevel >= kFacilityLineLevel) {
            std::error_code ec;
            if (std::filesystem::file_size(s.facility.file, ec) >= kFacilityMaxFileSize && !ec) startNewFileLocked(s, systemLog);
            appendToFile(s.facility.file, line + "\n");
        }
        if (!s.lines) s.lines.emplace();
        s.lines->push_back(std::move(line));
        if (s.lines->size() > 100) s.lines->pop_front();
    }
    writeSystemLog(systemLog);
    if (type == 2) kestros::log::write(kestros::log::kNotice, message);
    return type;
}

std::optional<std::vector<std::string>> HDRSHLWorkspaceLogRecentLines() {
    auto& s = state();
    std::lock_guard l(s.m);
    if (!s.lines) return std::nullopt;
    return std::vector<std::string>(s.lines->begin(), s.lines->end());
}

void HDRSHLWorkspaceLogConfigureOnce() {
    auto& s = state();
    std::vector<std::string> systemLog;
    {
        std::lock_guard l(s.m);
        if (!s.configured) configureLocked(s, systemLog);
    }
    writeSystemLog(systemLog);
}

namespace {
std::optional<std::string> writeLinesToTemporaryFile(const std::vector<std::string>& lines, const char* baseName);
}

std::optional<std::string> HDRSHLWorkspaceLogDumpRecentLines() {
    auto lines = HDRSHLWorkspaceLogRecentLines();
    if (!lines || lines->empty()) {
        kestros::log::write(kestros::log::kNotice, "The workspace logs are empty.");
        return std::nullopt;
    }
    return writeLinesToTemporaryFile(*lines, "HDRSHLWorkspaceLogs");
}

std::optional<std::string> HDRSHLSceneServerWorkspaceLogSaveRecentLines() {
    auto lines = HDRSHLSceneServerWorkspaceLogRecentLines();
    if (lines.empty()) return std::nullopt;
    return writeLinesToTemporaryFile(lines, "ScenardWorkspaceLogs");
}

namespace {
std::optional<std::string> writeLinesToTemporaryFile(const std::vector<std::string>& lines, const char* baseName) {
    time_t now = static_cast<time_t>(kestros::time::wallNanoseconds() / 1000000000);
    struct tm t {};
    localtime_r(&now, &t);
    char date[64];
    strftime(date, sizeof date, "%Y_%m_%d_%H_%M_%S%z", &t);
    std::string pattern = kestros::root::path("/tmp").string() + "/" + baseName + "-" + date + ".XXXXXX";
    std::error_code ec;
    std::filesystem::create_directories(kestros::root::path("/tmp"), ec);
    int fd = mkstemp(pattern.data());
    if (fd < 0) return std::nullopt;
    for (auto& line : lines) {
        std::string out = line + "\n";
        if (::write(fd, out.data(), out.size()) < 0) break;
    }
    ::close(fd);
    return pattern;
}
}  // namespace

void HDRSHLSceneServerWorkspaceLogSetLevel(int level) {
    auto& s = state();
    std::lock_guard l(s.m);
    s.sceneServerLevel = level;
}

int HDRSHLSceneServerWorkspaceLogLevel() {
    auto& s = state();
    std::lock_guard l(s.m);
    return s.sceneServerLevel;
}

void HDRSHLSceneServerWorkspaceLog(const std::string& line) {
    auto& s = state();
    std::lock_guard l(s.m);
    if (s.sceneServerLevel < 3) return;
    s.sceneServerLines.push_back(line);
    if (s.sceneServerLines.size() > 500) s.sceneServerLines.pop_front();
}

std::vector<std::string> HDRSHLSceneServerWorkspaceLogRecentLines() {
    auto& s = state();
    std::lock_guard l(s.m);
    return {s.sceneServerLines.begin(), s.sceneServerLines.end()};
}

HDRSHLReverseCountedSemaphore::HDRSHLReverseCountedSemaphore() = default;

void HDRSHLReverseCountedSemaphore::increment() {
    ++count_;
    group_.enter();
}

void HDRSHLReverseCountedSemaphore::decrement() {
    --count_;
    group_.leave();
}

bool HDRSHLReverseCountedSemaphore::wait(kestros::time::Duration timeout) { return group_.wait(timeout); }

int64_t HDRSHLReverseCountedSemaphore::count() const { return count_.load(); }
