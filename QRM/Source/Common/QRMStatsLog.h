#pragma once
// A small per-day text file of radio statistics: lines gather in memory and are appended to a
// live file; when the day changes the live file moves to a dated file in the baseband log folder
// and a new one starts with a header naming the device and the day.
#include <array>
#include <cstddef>
#include <string>

#include "QRM/Source/Common/QRMLock.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"

class QRMStatsLog {
public:
    static constexpr size_t kBufferLength = 0x4000;
    static constexpr size_t kLineLength = 254;
    static constexpr const char* kTruncatedMarker = "<PREVIOUS MESSAGE TRUNCATED>\n";

    static QRMStatsLog& instance();

    // One time-stamped line on the given log module; nothing while the log is off.
    void log(unsigned module, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Appends what is buffered to the live file.
    void flush();

    bool isEnabled() const { return enabled_; }
    std::string livePath() const;
    std::string datedPath(int year, int month, int day) const;

    // "+0530 ST", "-0700 DST": sign, hours and minutes of the offset east of UTC.
    static std::string formatTimeZone(int utcOffsetMinutes, bool daylightSaving);

private:
    QRMStatsLog();
    void checkDay(const LocalDateTime& now);
    void flushLocked();
    bool readDate();
    void createLiveFile(const LocalDateTime& now);

    bool enabled_ = true;
    bool dateSet_ = false;
    int year_ = 0, month_ = 0, day_ = 0;
    std::array<char, kBufferLength> buffer_{};
    size_t used_ = 0;
};
