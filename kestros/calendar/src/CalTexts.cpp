/*
 * Builds short English strings from dates, weekday and month numbers, name lists and durations.
 * The date functions get their fields from GregorianCalendar in the given zone, and dayText passes
 * weekday and month on to the name lookups. Non-finite dates and out-of-range numbers give an
 * empty string, not an error.
 */
#include "CalTexts.h"

#include <fmt/format.h>

#include <cmath>

namespace kestros::calendar::texts {

namespace {
constexpr const char* kShortWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
}  // namespace

// Weekdays count from 1 and the array from 0, so 3 reads index 2, "Tue"; the range check keeps the
// index inside the array.
const char* shortWeekday(int weekday) { return weekday >= 1 && weekday <= 7 ? kShortWeekdays[weekday - 1] : ""; }
const char* longWeekday(int weekday) { return weekday >= 1 && weekday <= 7 ? kLongWeekdays[weekday - 1] : ""; }
const char* shortMonth(int month) { return month >= 1 && month <= 12 ? kShortMonths[month - 1] : ""; }
const char* longMonth(int month) { return month >= 1 && month <= 12 ? kLongMonths[month - 1] : ""; }

std::string timeText(double date, const TimeZone& zone) {
    if (!std::isfinite(date)) return {};
    const auto c = GregorianCalendar(zone).components(date);
    // components() leaves its fields unset when ICU fails, so they are tested before being
    // dereferenced.
    if (!c.hour || !c.minute) return {};
    return fmt::format("{:02}:{:02}", *c.hour, *c.minute);
}

std::string dayText(double date, const TimeZone& zone, bool shortFormat) {
    if (!std::isfinite(date)) return {};
    const auto c = GregorianCalendar(zone).components(date);
    if (!c.year || !c.month || !c.day || !c.weekday) return {};
    if (shortFormat) return fmt::format("{} {} {}", shortWeekday(*c.weekday), *c.day, shortMonth(*c.month));
    return fmt::format("{}, {} {} {}", longWeekday(*c.weekday), *c.day, longMonth(*c.month), *c.year);
}

std::string joinNames(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += names[i];
    }
    return out;
}

std::string travelDurationText(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return {};
    // Rounds to the nearest minute but never down to zero: 20 s gives 1 and 90 s gives 2. The hour
    // test below uses the rounded value, so 3599 s reads "1 hr", not "60 min".
    const auto minutes = std::max<int64_t>(1, std::llround(seconds / 60.0));
    if (minutes < 60) return fmt::format("{} min", minutes);
    return minutes % 60 ? fmt::format("{} hr {} min", minutes / 60, minutes % 60) : fmt::format("{} hr", minutes / 60);
}

}  // namespace kestros::calendar::texts
