#pragma once

// The engine's log "Diagnostics": every message of the engine goes there with one of four levels.
// The file level comes from the preference "DALogLevel" of "com.quillon.Diagnostics" (0, nothing,
// when absent); errors and warnings are also copied to the system log. A message is formatted only
// when its level passes, so an argument that is costly to turn into text costs nothing at a lower
// level. Any thread.
//
//   DALog(kDALogInfo, "[ASSET] Retrieving {} from disk", name);
//
// Tests install a DALogCapture, which accepts every level while it is installed and keeps the
// messages.

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace diagnostics {

enum DALogLevel : int {
    kDALogError = 3,
    kDALogWarning = 4,
    kDALogInfo = 6,
    kDALogDebug = 7,
};

inline constexpr const char* kDALogName = "Diagnostics";
// Where the log's files go (under the device root).
inline constexpr const char* kDALogFolder = "/var/mobile/Library/Logs/Diagnostics";

// Configures the log once per process (the app delegate calls it at launch).
void DALogInitializeOnce();
// Defines the "Diagnostics" log (or, when it exists, re-reads its file level from "DALogLevel").
void DAConfigureLogging();
// "DALogLevel" of the domain, 0 when absent.
int DACurrentLogLevel();

// True when a message of this level would be written anywhere (file, system log, a capture).
bool DALogEnabled(int level);
// Writes an already formatted message (when its level passes).
void DALogWrite(int level, std::string_view message);

template <class... Args>
void DALog(int level, fmt::format_string<Args...> format, Args&&... args) {
    if (DALogEnabled(level)) DALogWrite(level, fmt::format(format, std::forward<Args>(args)...));
}

// make() runs only when the level passes and returns the text.
template <class Make>
void DALogLazy(int level, Make&& make) {
    if (DALogEnabled(level)) DALogWrite(level, std::forward<Make>(make)());
}

// Keeps the engine's messages for tests: install(), run the code, read messages().
class DALogCapture {
public:
    struct Line {
        int level;
        std::string message;
    };
    static std::shared_ptr<DALogCapture> install();
    // Also done by the destructor.
    void uninstall();
    ~DALogCapture();

    std::vector<Line> lines() const;
    std::vector<std::string> messages() const;
    // Any message containing text (at any level, or at exactly `level`).
    bool contains(std::string_view text) const;
    bool contains(std::string_view text, int level) const;
    size_t count(std::string_view text) const;
    void clear();

    void append(int level, std::string_view message);

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    bool installed_ = false;
};

}  // namespace diagnostics
