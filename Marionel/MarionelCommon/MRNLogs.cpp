#include "Marionel/MarionelCommon/MRNLogs.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/log/LogFiles.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"

namespace marionel {

namespace kp = kestros::prefs;
using kestros::plist::Value;

namespace {
// Read by every thread without a lock: a level read mid-update is the old or the new one.
std::atomic<int> gConsoleLevel{kMRNLogNotice};
std::atomic<int> gFileLevel{kMRNLogNotice};
std::atomic<bool> gVantleLogging{false};
std::atomic<bool> gDebug{false};

// The levels are process-wide: each test case starts from the start values.
[[maybe_unused]] const bool gResetRegistered = [] {
    kestros::registerSingletonReset([] { MRNLogs::resetForTesting(); });
    return true;
}();

std::mutex& defineMutex() {
    static auto* m = new std::mutex;
    return *m;
}

void defineLogFileOnce() {
    std::lock_guard l(defineMutex());
    if (kestros::log::isLogFileDefined(kMRNLogName)) return;
    kestros::log::LogFileSettings s;
    s.logName = kMRNLogName;
    s.folder = kestros::root::path(kMRNLogFolder);
    s.maxFileSize = 1048576;
    s.maxFiles = 5;
    s.systemLogRealLevels = false;
    s.compressFiles = true;
    s.maxSystemLogLevel = gConsoleLevel.load();
    s.maxFileLevel = gFileLevel.load();
    std::error_code ec;
    std::filesystem::create_directories(s.folder, ec);
    kestros::log::defineLogFile({kMRNLogName}, s);
}

std::optional<int64_t> integerOf(const Value* v) {
    if (!v) return std::nullopt;
    if (v->isNumber()) return v->asInt64();
    if (v->isBool()) return v->boolValue() ? 1 : 0;
    if (v->isString()) {
        // As the platform converts a text: its leading decimal number, else 0.
        const std::string& s = v->stringValue();
        char* end = nullptr;
        return int64_t(std::strtoll(s.c_str(), &end, 10));
    }
    return std::nullopt;
}

bool boolOf(const Value& v) {
    if (v.isBool() || v.isNumber()) return v.truthValue();
    if (v.isString()) {
        std::string s = v.stringValue();
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return s == "yes" || s == "true" || std::strtoll(s.c_str(), nullptr, 10) != 0;
    }
    return false;
}
}  // namespace

void MRNLogs::setupLoggingForDomain(const std::string& domain) {
    kestros::dispatch::Queue::global(kestros::dispatch::Priority::Default)->async([domain] {
        defineLogFileOnce();
        setupLoggingLevelForDomain(domain);
    });
}

void MRNLogs::setupLoggingLevelForDomain(const std::string& domain) {
    std::optional<int64_t> console;
    std::optional<int64_t> file;
    const auto managedPath = kestros::root::path(kMRNManagedPreferencesPath);
    std::error_code ec;
    auto managed = std::filesystem::exists(managedPath, ec) ? kestros::plist::readFile(managedPath)
                                                            : kestros::Result<Value>(kestros::Error("", 0));
    if (managed.ok() && managed->isDictionary()) {
        console = integerOf(managed->get("ConsoleLoggingLevel"));
        file = integerOf(managed->get("FileLoggingLevel"));
        if (const Value* v = managed->get("VantleLogging")) gVantleLogging = boolOf(*v);
    } else {
        auto f = kp::copyAppValue("FileLoggingLevel", domain);
        auto c = kp::copyAppValue("ConsoleLoggingLevel", domain);
        file = integerOf(f ? &*f : nullptr);
        console = integerOf(c ? &*c : nullptr);
    }
    if (console) gConsoleLevel = int(*console);
    if (file) gFileLevel = int(*file);
    else if (kestros::device::isInternalBuild()) gFileLevel = kMRNLogDebug;
    gDebug = gFileLevel.load() == kMRNLogDebug || gConsoleLevel.load() == kMRNLogDebug;
    kestros::log::setLogFileMaxSystemLogLevel(kMRNLogName, gConsoleLevel.load());
    kestros::log::setLogFileMaxFileLevel(kMRNLogName, gFileLevel.load());
}

bool MRNLogs::vantleLogging() { return gVantleLogging.load(); }
int MRNLogs::fileLoggingLevel() { return gFileLevel.load(); }
int MRNLogs::consoleLoggingLevel() { return gConsoleLevel.load(); }
bool MRNLogs::debugLogLevel() { return gDebug.load(); }

void MRNLogs::setDebugLogLevel(const Value& request) {
    auto domain = request.getString("domain");
    if (!domain || domain->empty()) return;
    Value stored = kp::copyMultiple({}, *domain, kp::kCurrentUser, kp::kAnyHost);
    if (!stored.isDictionary() || stored.size() == 0) return;
    const Value* file = request.get("file");
    const Value* console = request.get("console");
    kestros::plist::Dictionary set;
    set.set("FileLoggingLevel", Value(int64_t(file && boolOf(*file) ? kMRNLogDebug : kMRNLogNotice)));
    set.set("ConsoleLoggingLevel", Value(int64_t(console && boolOf(*console) ? kMRNLogDebug : kMRNLogNotice)));
    kp::setMultiple(set.freeze(), {}, *domain, kp::kCurrentUser, kp::kAnyHost);
    kp::synchronize(*domain, kp::kCurrentUser, kp::kAnyHost);
    setupLoggingForDomain(*domain);
}

bool MRNLogs::accepts(int level) { return level <= std::max(gConsoleLevel.load(), gFileLevel.load()); }

void MRNLogs::write(int level, std::string_view message) {
    const std::string line(message);
    if (kestros::log::writeLogFile(kMRNLogName, level, line)) return;
    // Before the log file is set up the console still hears it, at one level as the file's
    // console copies are.
    if (!kestros::log::isLogFileDefined(kMRNLogName) && level <= gConsoleLevel.load())
        kestros::log::write(kestros::log::kNotice, line);
}

void MRNLogs::write(int level, const char* file, const char* function, int line, std::string_view message) {
    std::string_view f(file ? file : "");
    if (auto slash = f.rfind('/'); slash != std::string_view::npos) f.remove_prefix(slash + 1);
    write(level, fmt::format("{}:{} {}: {}", f, line, function ? function : "", message));
}

void MRNLogs::resetForTesting() {
    gConsoleLevel = kMRNLogNotice;
    gFileLevel = kMRNLogNotice;
    gVantleLogging = false;
    gDebug = false;
}

}  // namespace marionel
