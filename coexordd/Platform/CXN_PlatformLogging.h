#pragma once

// How the platform policy code reaches the daemon's logging facility: category-tested messages
// (formatted only when the category is on) and system-log lines that are always written. The
// daemon hands in its category logger; CXN_SystemLogSink stands alone for tools and tests.

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace coexordd {

// The coexistence categories of the daemon's category mask.
enum CXN_LogCategory : uint32_t {
    COEX_Error = 0x1,
    COEX_Warning = 0x2,
    COEX_Info = 0x4,
    COEX_Trace = 0x8,
    COEX_Detail = 0x10,
};

class CXN_LogSink {
public:
    virtual ~CXN_LogSink() = default;
    virtual bool checkLevelEnabled(uint32_t category) const = 0;
    // A message whose category passed checkLevelEnabled.
    virtual void logLevel(uint32_t category, std::string_view message) = 0;
    // Written to the system log whatever the category mask says.
    virtual void systemLog(std::string_view message) = 0;
    // Start-up of the facility (its switches from the debug preferences) and its two output switches.
    virtual void initSettingsFromPreferences() = 0;
    virtual bool getLogToSyslog() const = 0;
    virtual bool getLogToFile() const = 0;
};

template <class... Args>
void coexLog(CXN_LogSink& sink, uint32_t category, fmt::format_string<Args...> format, Args&&... args) {
    if (!sink.checkLevelEnabled(category)) return;
    sink.logLevel(category, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void coexSystemLog(CXN_LogSink& sink, fmt::format_string<Args...> format, Args&&... args) {
    sink.systemLog(fmt::format(format, std::forward<Args>(args)...));
}

// Category messages and system-log lines both go to the system log; the mask starts at errors
// and warnings, and the output switches stay off.
class CXN_SystemLogSink final : public CXN_LogSink {
public:
    explicit CXN_SystemLogSink(uint32_t mask = 0x30003) : mask_(mask) {}
    bool checkLevelEnabled(uint32_t category) const override { return (category & mask_) != 0; }
    void logLevel(uint32_t category, std::string_view message) override;
    void systemLog(std::string_view message) override;
    void initSettingsFromPreferences() override {}
    bool getLogToSyslog() const override { return false; }
    bool getLogToFile() const override { return false; }
    void setMask(uint32_t mask) { mask_ = mask; }

private:
    uint32_t mask_;
};

}  // namespace coexordd
