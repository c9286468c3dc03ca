#pragma once
// Named loggers. A logger belongs to a log domain whose level the log server sets; a message is
// formatted only after its level passed the test (level >= the domain's level).
#include <atomic>
#include <cstdarg>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kestros/fku/LogMessage.h"

namespace kestros::fku {

class LogServer;

namespace detail {
// One per domain and server, shared by every logger of the domain.
struct DomainLevel {
    explicit DomainLevel(LogLevel l) : level(l) {}
    std::atomic<LogLevel> level;
};
}  // namespace detail

class StaticLogger;

// Builds one message with stream operators and emits it when destroyed. Inactive (level off) it
// formats nothing.
class LogMessageBuffer {
public:
    LogMessageBuffer(const StaticLogger* logger, LogLevel level);
    LogMessageBuffer(LogMessageBuffer&& other) noexcept;
    LogMessageBuffer(const LogMessageBuffer&) = delete;
    LogMessageBuffer& operator=(const LogMessageBuffer&) = delete;
    ~LogMessageBuffer();

    bool active() const { return logger_ != nullptr; }
    explicit operator bool() const { return active(); }
    std::ostream& stream() { return out_; }
    void addMetadata(std::string item);

    template <class T>
    LogMessageBuffer& operator<<(const T& value) {
        if (logger_) out_ << value;
        return *this;
    }
    // 8-bit integers print as numbers, not characters.
    LogMessageBuffer& operator<<(unsigned char v) { return *this << static_cast<unsigned>(v); }
    LogMessageBuffer& operator<<(signed char v) { return *this << static_cast<int>(v); }
    LogMessageBuffer& operator<<(bool v) { return *this << (v ? 1 : 0); }

private:
    const StaticLogger* logger_;
    LogLevel level_;
    std::ostringstream out_;
    std::vector<std::string> metadata_;
};

class StaticLogger {
public:
    // Printed name = domain. Without a server, messages go to the system log at info and above.
    explicit StaticLogger(std::string domain, std::shared_ptr<LogServer> server = nullptr);
    StaticLogger(std::string name, std::string domain, std::shared_ptr<LogServer> server);

    const std::string& getName() const { return name_; }
    const std::string& getDomain() const { return domain_; }
    const std::shared_ptr<LogServer>& getServer() const { return server_; }
    const std::string& getTag() const { return tag_; }
    // Set while the logger is being set up, before other threads use it.
    void setTag(std::string tag) { tag_ = std::move(tag); }

    bool enabled(LogLevel l) const { return l >= level_->level.load(std::memory_order_relaxed); }
    // The domain's current level (shared with every logger of the domain).
    LogLevel getLevel() const { return level_->level.load(std::memory_order_relaxed); }
    // Sets the level of the whole domain on the server.
    void setLevel(LogLevel l) const;

    // A logger of the domain "<domain>.<sub>" on the same server; this logger when sub is empty.
    StaticLogger withSubDomain(const std::string& sub) const;

    // Emits an already built text (no level test repeated by callers that tested).
    void write(LogLevel l, std::string text, std::vector<std::string> metadata = {}) const;

    // fmt-style; arguments are formatted only when the level is on.
    template <class... Args>
    void log(LogLevel l, fmt::format_string<Args...> format, Args&&... args) const {
        if (enabled(l)) write(l, fmt::format(format, std::forward<Args>(args)...));
    }
    // printf-style.
    void logf(LogLevel l, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    void vlogf(LogLevel l, const char* format, va_list args) const __attribute__((format(printf, 3, 0)));
    // Stream form: logger.stream(kInfo) << "x=" << x;
    LogMessageBuffer stream(LogLevel l) const { return LogMessageBuffer(enabled(l) ? this : nullptr, l); }

private:
    std::string name_;
    std::string domain_;
    std::string tag_;
    std::shared_ptr<LogServer> server_;
    std::shared_ptr<detail::DomainLevel> level_;
};

}  // namespace kestros::fku

namespace fku = ::kestros::fku;

// FKU_LOG(logger, fku::level::kInfo) << "x=" << x; the stream expressions are not evaluated when
// the level is off.
#define FKU_LOG(logger, lvl)                                                   \
    for (bool fku_log_once_ = (logger).enabled(lvl); fku_log_once_; fku_log_once_ = false) \
    (logger).stream(lvl)
