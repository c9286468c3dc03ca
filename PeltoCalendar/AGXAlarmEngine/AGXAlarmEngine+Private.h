#pragma once

// What the engine's source files share.

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "PeltoCalendar/AGXCalendarItemAlertInfo.h"
#include "PeltoCalendar/TSVNLog.h"

#define AGXEngineLog(level, ...) TSVNLog(level, TSVNAlarmEngineLogFacility, __VA_ARGS__)

namespace peltocalendar {

// The calendar preferences' domain, its excluded-calendars key and the system-wide notification
// that announces a change of it.
inline constexpr char kAGXCalendarPreferencesDomain[] = "com.quillon.datebel";
inline constexpr char kAGXCalendarsExcludedFromNotificationsKey[] = "CalendarsExcludedFromNotifications";
inline constexpr char kAGXExcludedCalendarsChangedNotification[] =
    "com.quillon.datebel.preference.notification.calendarsExcludedFromNotifications";

namespace engine_detail {

// The calendar's simulated now.
double now();
// A date in long date and long time style, for log lines; "(null)" for none.
std::string dateText(std::optional<double> date);
// Keeps the alert infos of a fired-alarms post for its observers; answers the post's number.
int64_t keepFiredPost(std::vector<AGXCalendarItemAlertInfoPtr> infos);

// The setting texts: "%d" and "%f". A text that is not a whole number in range, or not a number,
// reads as none.
inline std::optional<int32_t> parseInt32(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text->c_str(), &end, 10);
    if (errno != 0 || end == text->c_str() || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
}

inline std::optional<double> parseDouble(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text->c_str(), &end);
    if (errno != 0 || end == text->c_str() || *end != '\0' || v != v) return std::nullopt;
    return v;
}

}  // namespace engine_detail
}  // namespace peltocalendar
