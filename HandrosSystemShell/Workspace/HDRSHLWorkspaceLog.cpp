#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceLog.h"

#include "Whirlex/Alerts/HDRSHLWorkspaceLogFile.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <deque>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/log/LogFiles.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

namespace {

constexpr const char* kFacilityName = "HDRSHLWorkspaceLogging";
// Lines go to the log file at info level.
constexpr int kFacilityLineLevel = 6;

struct WorkspaceLogState {
    std::mutex m;
    int64_t type = 0;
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

}  // namespace

int64_t HDRSHLWorkspaceLoggingType() {
    auto& s = state();
    std::lock_guard l(s.m);
    return s.type;
}

void HDRSHLWorkspaceSetLoggingType(int64_t type) {
    auto& s = state();
    {
        std::lock_guard l(s.m);
        if (s.type == type) return;
        s.type = type;
    }
    kestros::log::message(kestros::log::kNotice, "{} {}", "HDRSHLWorkspaceSetLoggingType", type);
    HDRSHLWorkspaceConfigureLogging();
}

std::optional<std::string> HDRSHLWorkspaceLogFilePath() {
    auto file = kestros::log::currentLogFile(kFacilityName);
    if (!file) return std::nullopt;
    return file->string();
}

bool HDRSHLWorkspaceLogFlush() {
    // Lines reach the file as they are written: nothing waits, well within the 1 s allowed.
    return true;
}

void HDRSHLWorkspaceLogEnableSystemLog() { HDRSHLWorkspaceSetLoggingType(2); }

int64_t HDRSHLWorkspaceLogv(const std::string& message) {
    auto& s = state();
    int64_t type;
    std::string line;
    {
        std::lock_guard l(s.m);
        type = s.type;
        if (type == 0) return 0;
        line = stamp() + message;
        if (!s.lines) s.lines.emplace();
        s.lines->push_back(line);
        if (s.lines->size() > 100) s.lines->pop_front();
    }
    // Outside the lock: a new file's header line comes back through here.
    kestros::log::writeLogFile(kFacilityName, kFacilityLineLevel, line);
    if (type == 2) kestros::log::write(kestros::log::kNotice, message);
    return type;
}

const std::deque<std::string>* HDRSHLWorkspaceLogLines() {
    auto& s = state();
    std::lock_guard l(s.m);
    return s.lines ? &*s.lines : nullptr;
}

std::optional<std::vector<std::string>> HDRSHLWorkspaceLogRecentLines() {
    auto& s = state();
    std::lock_guard l(s.m);
    if (!s.lines) return std::nullopt;
    return std::vector<std::string>(s.lines->begin(), s.lines->end());
}

void HDRSHLWorkspaceLogConfigureOnce() {
    auto& s = state();
    {
        std::lock_guard l(s.m);
        if (s.configured) return;
        s.configured = true;
    }
    HDRSHLWorkspaceConfigureLogging();
}

namespace {
std::optional<std::string> writeLinesToTemporaryFile(const std::vector<std::string>& lines, const char* baseName);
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
