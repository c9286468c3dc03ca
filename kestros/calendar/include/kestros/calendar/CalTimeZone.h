#pragma once

// Time zones and the Gregorian calendar of the calendar services. Dates are seconds since the
// platform's reference date (2001-01-01 00:00:00 UTC). A time zone is a small value naming an
// Olson zone ("Europe/Vienna") or a fixed offset ("GMT", "GMT+02:00"); its rules come from the
// system's zone database.

#include <compare>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestros::calendar {

class TimeZone {
public:
    // "GMT".
    TimeZone();
    // None when the name is not a zone the database knows (the text is never trusted as a path).
    static std::optional<TimeZone> named(std::string_view name);
    static TimeZone gmt();
    // A fixed offset east of GMT, named "GMT+hh:mm" / "GMT-hh:mm" ("GMT" for 0).
    static TimeZone withSecondsFromGMT(int seconds);

    const std::string& name() const { return name_; }
    // The offset east of GMT in force at the date (daylight saving included).
    int secondsFromGMT(double date) const;
    bool isDaylightSavingTime(double date) const;

    bool operator==(const TimeZone& other) const { return name_ == other.name_; }

private:
    explicit TimeZone(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

// Calendar units; an absent field is "not set" (for components read) or "add nothing" (for
// components added).
struct DateComponents {
    std::optional<int> era{};  // 1 = AD
    std::optional<int> year{};
    std::optional<int> month{};  // 1-12
    std::optional<int> day{};    // 1-31
    std::optional<int> hour{};
    std::optional<int> minute{};
    std::optional<int> second{};
    std::optional<int> weekday{};  // 1 = Sunday (read only)

    bool operator==(const DateComponents&) const = default;
};

// The Gregorian calendar in one time zone. A plain value: cheap to copy, safe to use from any
// thread.
class GregorianCalendar {
public:
    explicit GregorianCalendar(TimeZone timeZone = TimeZone());

    const TimeZone& timeZone() const { return timeZone_; }
    void setTimeZone(TimeZone timeZone) { timeZone_ = std::move(timeZone); }

    // Every field (era to second, and the weekday) of the date in this calendar's zone.
    DateComponents components(double date) const;
    // The date of the given fields (missing ones: month/day 1, time 0). Fields out of range roll
    // over (day 32 of January is 1 February). None when no year is given.
    std::optional<double> dateFromComponents(const DateComponents& components) const;
    // Adds the fields, largest unit first, keeping the wall-clock time across daylight-saving
    // changes for day and larger units.
    double dateByAddingComponents(const DateComponents& components, double date) const;
    // 00:00:00 of the date's day in this calendar's zone (the first moment of the day when
    // midnight does not exist).
    double startOfDay(double date) const;
    // The difference from one date to another in era..second units (as the calendar counts it).
    DateComponents componentsFromDateToDate(double from, double to) const;
    bool isDateInToday(double date, double now) const;

private:
    TimeZone timeZone_;
};

}  // namespace kestros::calendar
