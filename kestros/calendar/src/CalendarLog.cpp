// The calendar library's leveled log: configurations per subsystem, levels from preferences, the
// console (system log) and the file outputs, and the test capture.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/log/Log.h"
#include "kestros/log/Sink.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

namespace kestros::calendar {

namespace {

// The library's own subsystem (its own messages, e.g. counters).
constexpr char kLibrarySubsystem[] = "com.quillon.calendar";

// Holds what is known about one subsystem. The fields are read and changed under LogState::mutex;
// only the sink is used after the lock is released, through a copied shared_ptr.
struct Subsystem {
    CalLogConfiguration configuration;
    bool levelsRead = false;
    int consoleLevel = kCalLogDefaultConsoleLevel;
    // Empty when no usable preference was found. A set value overrules fileLoggingRequested both
    // ways, so one below kCalLogLevelCritical keeps the file off even after a request.
    std::optional<int> fileLevelPreference;
    // Switched on by CalLogSetFileLoggingEnabledIfLevelUnset, for these facilities.
    bool fileLoggingRequested = false;
    std::vector<std::string> fileFacilities;
    std::shared_ptr<log::FileSink> file;

    // With a preference the facility does not matter; without one, only the facilities named in
    // the request go to the file.
    bool fileOn(std::string_view facility) const {
        if (fileLevelPreference) return *fileLevelPreference >= kCalLogLevelCritical;
        if (!fileLoggingRequested) return false;
        return std::find(fileFacilities.begin(), fileFacilities.end(), facility) != fileFacilities.end();
    }
    int fileLevel() const { return fileLevelPreference.value_or(kCalLogDefaultFileLevel); }
};

struct LogState {
    std::mutex mutex;
    std::map<std::string, Subsystem, std::less<>> subsystems;
    // Weak, so whoever called install() decides how long the capture lives.
    std::weak_ptr<CalLogCapture> capture;
    // Changed under the mutex but readable without it, which lets CalLogMaxLevel answer early.
    std::atomic<bool> capturing{false};
};

LogState& state() {
    // Allocated once and never deleted, so code that logs from destructors at process exit still
    // finds a live mutex and map.
    static LogState* s = [] {
        auto* made = new LogState;
        // A new test runs under a new device root: the level preferences are read again there.
        registerSingletonReset([made] {
            std::lock_guard l(made->mutex);
            for (auto& [name, sub] : made->subsystems) {
                // Only the flag is cleared: the old levels stay in place until readLevelsLocked
                // runs at the next use. The sink goes as well, because its path was built under
                // the previous root.
                sub.levelsRead = false;
                sub.file.reset();
            }
            made->capture.reset();
            made->capturing = false;
        });
        return made;
    }();
    return *s;
}

std::optional<int> levelPreference(const std::string& key, const std::string& domain) {
    if (key.empty()) return std::nullopt;
    auto value = prefs::copyAppValue(key, domain);
    if (!value) return std::nullopt;
    if (value->isNumber()) return int(value->asInt64());
    if (value->isString()) {
        const std::string& s = value->stringValue();
        // One to three digits count as a level, so "7" gives 7, while "-1", "debug" and "1000" are
        // treated as unset. The length limit also keeps std::stoi from throwing on a value out of
        // range.
        if (!s.empty() && s.size() < 4 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::stoi(s);
    }
    return std::nullopt;
}

// The caller holds LogState::mutex. Preferences are read once and then kept, so a changed
// preference takes effect only after something clears levelsRead, as CalLogReloadLevels does.
void readLevelsLocked(Subsystem& sub) {
    if (sub.levelsRead) return;
    sub.levelsRead = true;
    const auto& c = sub.configuration;
    sub.consoleLevel = levelPreference(c.consoleLevelKey, c.subsystem).value_or(kCalLogDefaultConsoleLevel);
    sub.fileLevelPreference = levelPreference(c.fileLevelKey, c.subsystem);
}

// Gives the highest level number that would reach the console or the file, 0 for none. With a
// console level of 5, a system mask that stops at 4 and an active file at level 7, the loop finds
// 4 and the file raises it to 7.
int maxLevelLocked(Subsystem& sub, std::string_view facility) {
    readLevelsLocked(sub);
    int level = 0;
    // The console passes what both its level and the system log's mask pass.
    for (int l = std::min(sub.consoleLevel, 7); l >= kCalLogLevelCritical; --l) {
        if (log::enabled(l)) {
            level = l;
            break;
        }
    }
    if (sub.fileOn(facility)) level = std::max(level, std::min(sub.fileLevel(), 7));
    return level;
}

// Replaces a facility the configuration does not list by the default one, if there is one. The
// returned view points into the configuration or the caller's text, so copy it before the mutex is
// released.
std::string_view facilityOf(const Subsystem& sub, std::string_view facility) {
    const auto& f = sub.configuration.facilities;
    if (std::find(f.begin(), f.end(), facility) != f.end() || sub.configuration.defaultFacility.empty()) return facility;
    return sub.configuration.defaultFacility;
}

}  // namespace

void CalLogInitialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        CalLogRegisterConfiguration({{"Library"}, "Library", kLibrarySubsystem, "CalLogConsoleLevel", "CalLogFileLevel"});
    });
}

void CalLogRegisterConfiguration(const CalLogConfiguration& configuration) {
    auto& s = state();
    std::lock_guard l(s.mutex);
    // A new configuration starts over: file logging is asked for again after it.
    auto& sub = s.subsystems[configuration.subsystem];
    // This drops the old sink too; a CalLogWrite that has already copied the shared_ptr can still
    // finish with it.
    sub = Subsystem{};
    sub.configuration = configuration;
    readLevelsLocked(sub);
}

void CalLogSetFileLoggingEnabledIfLevelUnset(std::string_view subsystem, const std::vector<std::string>& facilities,
                                             bool enabled) {
    auto& s = state();
    std::lock_guard l(s.mutex);
    auto it = s.subsystems.find(subsystem);
    if (it == s.subsystems.end()) {
        // The entry lets a request be stored for a subsystem nobody has registered yet.
        it = s.subsystems.emplace(std::string(subsystem), Subsystem{}).first;
        it->second.configuration.subsystem = std::string(subsystem);
    }
    auto& sub = it->second;
    readLevelsLocked(sub);
    // The request is not remembered in this case, so removing the preference later does not bring
    // it back.
    if (sub.fileLevelPreference) return;  // the preference decides
    sub.fileLoggingRequested = enabled;
    sub.fileFacilities = facilities;
}

void CalLogReloadLevels() {
    auto& s = state();
    std::lock_guard l(s.mutex);
    for (auto& [name, sub] : s.subsystems) {
        sub.levelsRead = false;
        readLevelsLocked(sub);
    }
}

int CalLogMaxLevel(std::string_view subsystem, std::string_view facility) {
    auto& s = state();
    // While a capture is installed, callers that ask for the level first must not skip a message.
    // CalLogWrite still applies the real levels to the console and the file.
    if (s.capturing.load(std::memory_order_acquire)) return kCalLogLevelDebug;
    std::lock_guard l(s.mutex);
    auto it = s.subsystems.find(subsystem);
    if (it == s.subsystems.end()) {
        // Without an entry there is no file output, so only the default console level and the
        // system log's mask count.
        for (int level = kCalLogDefaultConsoleLevel; level >= kCalLogLevelCritical; --level)
            if (log::enabled(level)) return level;
        return 0;
    }
    return maxLevelLocked(it->second, facilityOf(it->second, facility));
}

std::filesystem::path CalLogFilePath(std::string_view subsystem) {
    std::string name(subsystem);
    // A subsystem name is ours, but never let it leave the folder.
    std::replace(name.begin(), name.end(), '/', '_');
    // These names hold no slash yet are no usable file name, so the replacement above does not
    // cover them. "../x" is already handled there and becomes ".._x".
    if (name.empty() || name == "." || name == "..") name = "_";
    return root::path(std::string(kCalLogFolder) + name + ".log");
}

void CalLogWrite(std::string_view subsystem, std::string_view facility, int level, std::string_view message) {
    auto& s = state();
    // Declared outside the locked block because the last reference to a capture may end here:
    // ~CalLogCapture takes the same mutex and would deadlock inside the block.
    std::shared_ptr<CalLogCapture> capture;
    std::shared_ptr<log::FileSink> file;
    bool console = false;
    std::string facilityName(facility);
    {
        std::lock_guard l(s.mutex);
        capture = s.capture.lock();
        auto it = s.subsystems.find(subsystem);
        if (it == s.subsystems.end()) {
            console = log::enabled(level) && level <= kCalLogDefaultConsoleLevel;
        } else {
            auto& sub = it->second;
            readLevelsLocked(sub);
            facilityName = std::string(facilityOf(sub, facility));
            console = level <= sub.consoleLevel && log::enabled(level);
            if (sub.fileOn(facilityName) && level <= sub.fileLevel()) {
                // The sink is made at the first message that passes the file filter, so a silent
                // subsystem has none.
                if (!sub.file) sub.file = std::make_shared<log::FileSink>(CalLogFilePath(subsystem));
                file = sub.file;
            }
        }
    }
    // Recorded ahead of the output check, so a test also sees messages that neither the console
    // nor the file takes.
    if (capture) capture->record({std::string(subsystem), facilityName, level, std::string(message)});
    if (!console && !file) return;
    std::string text = "[" + facilityName + "] ";
    text += message;
    if (console) log::write(level, text);
    if (file) {
        // One lock for all sinks keeps write and takeFailure together, so another thread cannot
        // pick up this message's failure. Being separate from the state mutex, it does not hold up
        // level checks during a disk write.
        static std::mutex fileMutex;
        log::Record record{level, subsystem, getpid(), text, time::wallNanoseconds()};
        std::lock_guard l(fileMutex);
        file->write(record);
        // A failing file is reported through the system log, once per failure.
        if (auto failure = file->takeFailure()) log::write(log::kErr, *failure);
    }
}

void CalLogResetForTesting() {
    auto& s = state();
    std::lock_guard l(s.mutex);
    s.subsystems.clear();
    s.capture.reset();
    s.capturing = false;
}

std::shared_ptr<CalLogCapture> CalLogCapture::install() {
    std::shared_ptr<CalLogCapture> capture(new CalLogCapture);
    auto& s = state();
    std::lock_guard l(s.mutex);
    capture->installed_ = true;
    // A second install replaces the first, whose object keeps its entries but is no longer handed
    // new messages.
    s.capture = capture;
    s.capturing = true;
    return capture;
}

CalLogCapture::~CalLogCapture() {
    if (installed_) {
        auto& s = state();
        std::lock_guard l(s.mutex);
        // The weak pointer has expired by now if it referred to this object. If a newer capture
        // took its place and is still alive, capturing must stay on.
        if (s.capture.expired()) s.capturing = false;
    }
}

void CalLogCapture::uninstall() {
    auto& s = state();
    std::lock_guard l(s.mutex);
    // Only the current capture may switch capturing off; an older one leaves its successor alone.
    if (s.capture.lock().get() == this) {
        s.capture.reset();
        s.capturing = false;
    }
    installed_ = false;
}

void CalLogCapture::record(Entry entry) {
    std::lock_guard l(mutex_);
    entries_.push_back(std::move(entry));
}

std::vector<CalLogCapture::Entry> CalLogCapture::entries() const {
    std::lock_guard l(mutex_);
    return entries_;
}

std::vector<std::string> CalLogCapture::messages() const {
    std::lock_guard l(mutex_);
    std::vector<std::string> out;
    for (auto& e : entries_) out.push_back(e.message);
    return out;
}

bool CalLogCapture::contains(std::string_view text) const { return count(text) > 0; }

size_t CalLogCapture::count(std::string_view text) const {
    std::lock_guard l(mutex_);
    // Counts entries, not occurrences: a message that holds the text twice adds 1. An empty text
    // matches each entry.
    return size_t(std::count_if(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return e.message.find(text) != std::string::npos; }));
}

int CalLogCapture::levelOf(std::string_view text) const {
    std::lock_guard l(mutex_);
    for (auto& e : entries_)
        if (e.message.find(text) != std::string::npos) return e.level;
    // 0 means that no message matched; otherwise the oldest match decides.
    return 0;
}

void CalLogCapture::clear() {
    std::lock_guard l(mutex_);
    entries_.clear();
}

}  // namespace kestros::calendar
