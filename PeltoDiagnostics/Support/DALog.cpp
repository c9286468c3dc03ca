/*
 * Filters the engine's messages by level and passes them to the log and to installed captures.
 * DALog and DALogLazy ask DALogEnabled before they build the text, then DALogWrite tests the level
 * again and delivers. Both tests rest on one process-wide LogState, which DAConfigureLogging fills
 * from the preference; until that has run, a message gets through only while a capture is
 * installed. LogState holds captures weakly, so a capture lives as long as its owner's shared
 * pointer.
 */
#include "PeltoDiagnostics/Support/DALog.h"

#include <algorithm>
#include <atomic>

#include "PeltoDiagnostics/Support/DAPreferences.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/LogFiles.h"
#include "kestros/root/Root.h"

namespace diagnostics {

namespace {

// Errors and warnings also reach the system log, where a crash report picks them up.
constexpr int kSystemLogLevel = kDALogWarning;

// `captures` mirrors the size of captureList so that the level test needs no lock; the list itself
// is read and changed under m.
struct LogState {
    std::atomic<int> fileLevel{0};
    std::atomic<bool> configured{false};
    std::atomic<int> captures{0};
    std::mutex m;
    std::vector<std::weak_ptr<DALogCapture>> captureList;
    std::once_flag once;
};

LogState& state() {
    static auto* s = [] {
        auto* made = new LogState;
        kestros::registerSingletonReset([made] {
            made->fileLevel = 0;
            made->configured = false;
            std::lock_guard l(made->m);
            made->captureList.clear();
            made->captures = 0;
        });
        return made;
    }();
    return *s;
}

int highestLevel() {
    auto& s = state();
    // A file level of 0 still gives 4 here, so errors (3) and warnings (4) pass and info (6) does
    // not. Unconfigured gives -1, which none of the four levels passes.
    int level = s.configured ? std::max(s.fileLevel.load(), kSystemLogLevel) : -1;
    if (s.captures > 0) level = kDALogDebug;
    return level;
}

}  // namespace

void DALogInitializeOnce() {
    static std::once_flag once;
    std::call_once(once, [] { DAConfigureLogging(); });
}

void DAConfigureLogging() {
    auto& s = state();
    // Clamped while still 64 bits wide: 4294967302 becomes 7, whereas narrowing it first would
    // give 6.
    int level = int(std::clamp<int64_t>(DAPreferenceLogLevel(), -1, kDALogDebug));
    if (!kestros::log::isLogFileDefined(kDALogName)) {
        kestros::log::LogFileSettings settings;
        settings.logName = kDALogName;
        settings.folder = kestros::root::path(kDALogFolder);
        settings.maxFileLevel = level;
        settings.maxSystemLogLevel = kSystemLogLevel;
        kestros::log::defineLogFile({kDALogName}, settings);
    } else {
        kestros::log::setLogFileMaxFileLevel(kDALogName, level);
    }
    // Level before flag: a thread that sees `configured` turn true then reads the new level, not
    // the initial 0.
    s.fileLevel = level;
    s.configured = true;
}

int DACurrentLogLevel() { return int(DAPreferenceLogLevel()); }

bool DALogEnabled(int level) { return level <= highestLevel(); }

void DALogWrite(int level, std::string_view message) {
    auto& s = state();
    if (!DALogEnabled(level)) return;
    if (s.configured) kestros::log::writeLogFile(kDALogName, level, std::string(message));
    if (s.captures > 0) {
        std::vector<std::shared_ptr<DALogCapture>> live;
        {
            std::lock_guard l(s.m);
            for (auto& w : s.captureList)
                if (auto c = w.lock()) live.push_back(std::move(c));
        }
        // Runs after the lock is released, and `live` is destroyed later still: if it holds the
        // last reference, the capture's destructor locks the same mutex.
        for (auto& c : live) c->append(level, message);
    }
}

std::shared_ptr<DALogCapture> DALogCapture::install() {
    auto capture = std::make_shared<DALogCapture>();
    auto& s = state();
    std::lock_guard l(s.m);
    std::erase_if(s.captureList, [](auto& w) { return w.expired(); });
    s.captureList.push_back(capture);
    capture->installed_ = true;
    s.captures = int(s.captureList.size());
    return capture;
}

void DALogCapture::uninstall() {
    auto& s = state();
    std::lock_guard l(s.m);
    // installed_ is guarded by the state's mutex, not by mutex_. Once it is cleared, a second call
    // or the destructor returns early.
    if (!installed_) return;
    installed_ = false;
    std::erase_if(s.captureList, [this](auto& w) {
        auto c = w.lock();
        return !c || c.get() == this;
    });
    s.captures = int(s.captureList.size());
}

DALogCapture::~DALogCapture() {
    auto& s = state();
    std::lock_guard l(s.m);
    if (!installed_) return;
    // In the destructor this capture's weak pointer has already expired, so the sweep removes it
    // without comparing addresses.
    std::erase_if(s.captureList, [](auto& w) { return w.expired(); });
    s.captures = int(s.captureList.size());
}

std::vector<DALogCapture::Line> DALogCapture::lines() const {
    std::lock_guard l(mutex_);
    return lines_;
}

std::vector<std::string> DALogCapture::messages() const {
    std::lock_guard l(mutex_);
    std::vector<std::string> out;
    for (auto& line : lines_) out.push_back(line.message);
    return out;
}

// Takes no lock itself: count locks mutex_, which is not recursive.
bool DALogCapture::contains(std::string_view text) const { return count(text) > 0; }

bool DALogCapture::contains(std::string_view text, int level) const {
    std::lock_guard l(mutex_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const Line& line) {
        return line.level == level && line.message.find(text) != std::string::npos;
    });
}

size_t DALogCapture::count(std::string_view text) const {
    std::lock_guard l(mutex_);
    // Counts messages, not occurrences: "a" in "banana" adds one.
    return size_t(std::count_if(lines_.begin(), lines_.end(),
                                [&](const Line& line) { return line.message.find(text) != std::string::npos; }));
}

void DALogCapture::clear() {
    std::lock_guard l(mutex_);
    lines_.clear();
}

void DALogCapture::append(int level, std::string_view message) {
    // A writer that took its list of captures before uninstall may still append here afterwards.
    std::lock_guard l(mutex_);
    lines_.push_back({level, std::string(message)});
}

}  // namespace diagnostics
