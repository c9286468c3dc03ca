#pragma once

#include <fmt/format.h>

#include <cstdarg>
#include <string>
#include <string_view>
#include <utility>

// The system log: priorities 0 (emergency) to 7 (debug), a mask of enabled priorities (default:
// up to info), and sinks that receive each line (see Sink.h). Messages are formatted only after
// their priority passed the mask.
namespace kestros::log {

// Priorities, named so as not to clash with the <syslog.h> macros.
enum Priority : int {
    kEmerg = 0,
    kAlert = 1,
    kCrit = 2,
    kErr = 3,
    kWarning = 4,
    kNotice = 5,
    kInfo = 6,
    kDebug = 7,
};

// openlog() options (values as the C library's, so that callers may pass either).
constexpr int kLogPid = 0x01;
constexpr int kLogCons = 0x02;
constexpr int kLogODelay = 0x04;
constexpr int kLogNDelay = 0x08;
constexpr int kLogNoWait = 0x10;
constexpr int kLogPerror = 0x20;

// Facilities: accepted and ignored; only the priority bits (priority & 7) select the level.
constexpr int kLogUser = 1 << 3;
constexpr int kLogDaemon = 3 << 3;
constexpr int kLogAuth = 4 << 3;
constexpr int kLogLocal0 = 16 << 3;

// The mask bit of one priority, and of all priorities up to and including one.
constexpr int logMask(int priority) { return 1 << (priority & 7); }
constexpr int logUpTo(int priority) { return (1 << ((priority & 7) + 1)) - 1; }
constexpr int kDefaultMask = logUpTo(kInfo);

// "emerg", "alert", "crit", "err", "warning", "notice", "info", "debug".
const char* priorityName(int priority);

// True when messages of this priority are written (cheap: one atomic read).
bool enabled(int priority);

// Sets the identity (the program name by default) and installs the file sink for it
// (<root>/var/log/<identity>.log). kLogPerror is accepted; stderr is written in any case unless
// setStderrEnabled(false). With kLogNDelay the file is opened at once. A log file that cannot be
// made, and a home of the running device user that cannot be written or made, are logged as errors
// naming the path (and written to stderr whatever its switch) rather than left unnoticed.
void openlog(const char* identity, int options, int facility);
// Back to the defaults: program name as identity, no file sink.
void closelog();
// Installs a new mask and returns the previous one; 0 leaves the mask as it is.
int setlogmask(int mask);
// printf-style, with "%m" for the text of errno as the C library does.
void syslog(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
void vsyslog(int priority, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

std::string identity();

// Writes an already formatted message when the priority is enabled. Messages longer than
// kMaxMessageBytes are cut (at a UTF-8 boundary).
constexpr size_t kMaxMessageBytes = 64 * 1024;
void write(int priority, std::string_view message);

// fmt-style; the arguments are formatted only when the priority is enabled.
template <class... Args>
void message(int priority, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(priority)) write(priority, fmt::format(format, std::forward<Args>(args)...));
}

// The lambda form: make() runs only when the priority is enabled and returns the text.
template <class Make>
void lazy(int priority, Make&& make) {
    if (enabled(priority)) write(priority, std::forward<Make>(make)());
}

}  // namespace kestros::log

// KESTROS_LOG(kestros::log::kInfo, "opened {} in {} ms", name, ms): neither the format nor the
// argument expressions are evaluated unless the priority is enabled.
#define KESTROS_LOG(priority, ...)                                                  \
    do {                                                                            \
        const int kestros_log_priority_ = (priority);                               \
        if (::kestros::log::enabled(kestros_log_priority_))                         \
            ::kestros::log::write(kestros_log_priority_, ::fmt::format(__VA_ARGS__)); \
    } while (0)
