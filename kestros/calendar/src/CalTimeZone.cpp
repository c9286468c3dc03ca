/*
 * Converts between dates counted in seconds and calendar fields in a named time zone, with ICU
 * supplying the zone rules. The methods work from the zone's name: zoneFor turns it into an ICU
 * zone, and makeCalendar builds a new ICU calendar around that for each call, so no calendar state
 * carries over. What calls do share is the zone cache, guarded by a mutex. On an ICU failure or a
 * non-finite date, the conversions return a fallback such as zero, empty components or the date
 * they were given.
 */
#include "kestros/calendar/CalTimeZone.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "kestros/time/Clock.h"

namespace kestros::calendar {

namespace {

constexpr double kEpoch = double(time::kAbsoluteTimeEpoch);

// UDate is milliseconds since 1970, so the epoch offset is added in seconds before scaling;
// fromUDate undoes the two steps in reverse order.
UDate toUDate(double date) { return (date + kEpoch) * 1000.0; }
double fromUDate(UDate d) { return d / 1000.0 - kEpoch; }

// ICU zones are costly to make: one prototype per name, cloned for each use (a zone object is not
// safe to share between threads while a calendar adopts it).
std::unique_ptr<icu::TimeZone> zoneFor(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<icu::TimeZone>> cache;
    // The lock is held until the clone is made, so both the map and the prototype are read under
    // it.
    std::lock_guard l(mutex);
    auto it = cache.find(name);
    if (it == cache.end()) {
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
        it = cache.emplace(name, std::move(zone)).first;
    }
    return std::unique_ptr<icu::TimeZone>(it->second->clone());
}

bool isKnownZone(const std::string& name) {
    // Overlong names are turned away before zoneFor, so they take no cache entry from here.
    if (name.empty() || name.size() > 64) return false;
    auto zone = zoneFor(name);
    if (!zone) return false;
    // ICU answers unknown names with the "Etc/Unknown" zone.
    icu::UnicodeString id;
    zone->getID(id);
    return id != icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID);
}

std::unique_ptr<icu::GregorianCalendar> makeCalendar(const TimeZone& zone) {
    UErrorCode e = U_ZERO_ERROR;
    // The ICU calendar adopts the zone and deletes it, which is why ownership is released here and
    // why it needs a clone, not the cached prototype.
    auto cal = std::make_unique<icu::GregorianCalendar>(zoneFor(zone.name()).release(), e);
    if (U_FAILURE(e)) return nullptr;
    // Proleptic Gregorian, so that old dates read the same as new ones.
    cal->setGregorianChange(-HUGE_VAL, e);
    cal->setLenient(true);
    return cal;
}

}  // namespace

TimeZone::TimeZone() : name_("GMT") {}

std::optional<TimeZone> TimeZone::named(std::string_view name) {
    std::string n(name);
    if (!isKnownZone(n)) return std::nullopt;
    return TimeZone(std::move(n));
}

TimeZone TimeZone::gmt() { return TimeZone(); }

TimeZone TimeZone::withSecondsFromGMT(int seconds) {
    if (seconds == 0) return TimeZone();
    const int a = std::abs(seconds) / 60;
    char buf[16];
    // The sign comes from the input because a is already absolute: -19800 gives a = 330 and the
    // name "GMT-05:30".
    std::snprintf(buf, sizeof buf, "GMT%c%02d:%02d", seconds < 0 ? '-' : '+', a / 60, a % 60);
    return TimeZone(buf);
}

int TimeZone::secondsFromGMT(double date) const {
    auto zone = zoneFor(name_);
    if (!zone || !std::isfinite(date)) return 0;
    int32_t raw = 0, dst = 0;
    UErrorCode e = U_ZERO_ERROR;
    // The false argument says the date is UTC, not local wall time. ICU returns the offsets in
    // milliseconds: 3600000 raw plus 3600000 daylight saving becomes 7200 seconds.
    zone->getOffset(toUDate(date), false, raw, dst, e);
    if (U_FAILURE(e)) return 0;
    return (raw + dst) / 1000;
}

bool TimeZone::isDaylightSavingTime(double date) const {
    auto zone = zoneFor(name_);
    if (!zone || !std::isfinite(date)) return false;
    int32_t raw = 0, dst = 0;
    UErrorCode e = U_ZERO_ERROR;
    zone->getOffset(toUDate(date), false, raw, dst, e);
    return U_SUCCESS(e) && dst != 0;
}

GregorianCalendar::GregorianCalendar(TimeZone timeZone) : timeZone_(std::move(timeZone)) {}

DateComponents GregorianCalendar::components(double date) const {
    DateComponents c;
    auto cal = makeCalendar(timeZone_);
    if (!cal || !std::isfinite(date)) return c;
    UErrorCode e = U_ZERO_ERROR;
    cal->setTime(toUDate(date), e);
    c.era = cal->get(UCAL_ERA, e) == icu::GregorianCalendar::AD ? 1 : 0;
    c.year = cal->get(UCAL_YEAR, e);
    // ICU counts months from 0 and DateComponents from 1; weekdays already count from 1 = Sunday
    // in both.
    c.month = cal->get(UCAL_MONTH, e) + 1;
    c.day = cal->get(UCAL_DATE, e);
    c.hour = cal->get(UCAL_HOUR_OF_DAY, e);
    c.minute = cal->get(UCAL_MINUTE, e);
    c.second = cal->get(UCAL_SECOND, e);
    c.weekday = cal->get(UCAL_DAY_OF_WEEK, e);
    // ICU calls do nothing once e holds a failure, so one check after the last call covers them
    // all.
    if (U_FAILURE(e)) return DateComponents{};
    return c;
}

// Only the year is required. Missing fields fall back to the start of their range, so a lone 2027
// gives 1 January 2027, 00:00:00. The calendar is lenient, so month 14 of 2026 rolls over to
// February 2027.
std::optional<double> GregorianCalendar::dateFromComponents(const DateComponents& c) const {
    if (!c.year) return std::nullopt;
    auto cal = makeCalendar(timeZone_);
    if (!cal) return std::nullopt;
    // A new ICU calendar starts at the current time; without clearing it, the present milliseconds
    // would leak into the result.
    cal->clear();
    UErrorCode e = U_ZERO_ERROR;
    cal->set(UCAL_ERA, c.era.value_or(1) == 0 ? icu::GregorianCalendar::BC : icu::GregorianCalendar::AD);
    cal->set(UCAL_YEAR, *c.year);
    cal->set(UCAL_MONTH, c.month.value_or(1) - 1);
    cal->set(UCAL_DATE, c.day.value_or(1));
    cal->set(UCAL_HOUR_OF_DAY, c.hour.value_or(0));
    cal->set(UCAL_MINUTE, c.minute.value_or(0));
    cal->set(UCAL_SECOND, c.second.value_or(0));
    const UDate d = cal->getTime(e);
    if (U_FAILURE(e)) return std::nullopt;
    return fromUDate(d);
}

double GregorianCalendar::dateByAddingComponents(const DateComponents& c, double date) const {
    auto cal = makeCalendar(timeZone_);
    if (!cal || !std::isfinite(date)) return date;
    UErrorCode e = U_ZERO_ERROR;
    cal->setTime(toUDate(date), e);
    // Larger units first, as a calendar adds them; ICU keeps the wall-clock time for day and
    // larger fields across a daylight-saving change.
    if (c.year) cal->add(UCAL_YEAR, *c.year, e);
    // The order changes the result: 30 January 2027 plus one month and one day goes to 28
    // February, then 1 March. Adding the day first would end on 28 February.
    if (c.month) cal->add(UCAL_MONTH, *c.month, e);
    if (c.day) cal->add(UCAL_DATE, *c.day, e);
    if (c.hour) cal->add(UCAL_HOUR_OF_DAY, *c.hour, e);
    if (c.minute) cal->add(UCAL_MINUTE, *c.minute, e);
    if (c.second) cal->add(UCAL_SECOND, *c.second, e);
    const UDate d = cal->getTime(e);
    if (U_FAILURE(e)) return date;
    return fromUDate(d);
}

double GregorianCalendar::startOfDay(double date) const {
    auto cal = makeCalendar(timeZone_);
    if (!cal || !std::isfinite(date)) return date;
    UErrorCode e = U_ZERO_ERROR;
    cal->setTime(toUDate(date), e);
    // The extended year carries the era in its sign, so the date can be rebuilt without setting an
    // era. All three fields must be read before clear() wipes them.
    const int32_t year = cal->get(UCAL_EXTENDED_YEAR, e), month = cal->get(UCAL_MONTH, e), day = cal->get(UCAL_DATE, e);
    cal->clear();
    cal->set(UCAL_EXTENDED_YEAR, year);
    cal->set(UCAL_MONTH, month);
    cal->set(UCAL_DATE, day);
    // A skipped midnight resolves to the first moment after the gap (lenient, "next valid").
    cal->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    const UDate d = cal->getTime(e);
    if (U_FAILURE(e)) return date;
    return fromUDate(d);
}

DateComponents GregorianCalendar::componentsFromDateToDate(double from, double to) const {
    DateComponents c;
    auto cal = makeCalendar(timeZone_);
    if (!cal || !std::isfinite(from) || !std::isfinite(to)) return c;
    UErrorCode e = U_ZERO_ERROR;
    cal->setTime(toUDate(from), e);
    const UDate target = toUDate(to);
    c.era = 0;
    // Each fieldDifference call also moves the calendar forward by the amount it returns, so the
    // next one measures only the remainder. The units must therefore run from large to small: 1
    // January 10:00 to 3 February 12:30 gives 0 years, 1 month, 2 days, 2 hours and 30 minutes. A
    // target before the start gives negative values.
    c.year = cal->fieldDifference(target, UCAL_YEAR, e);
    c.month = cal->fieldDifference(target, UCAL_MONTH, e);
    c.day = cal->fieldDifference(target, UCAL_DATE, e);
    c.hour = cal->fieldDifference(target, UCAL_HOUR_OF_DAY, e);
    c.minute = cal->fieldDifference(target, UCAL_MINUTE, e);
    c.second = cal->fieldDifference(target, UCAL_SECOND, e);
    if (U_FAILURE(e)) return DateComponents{};
    return c;
}

// Both dates are cut to midnight in this calendar's zone, so the same two instants can share a day
// in one zone and not in another.
bool GregorianCalendar::isDateInToday(double date, double now) const { return startOfDay(date) == startOfDay(now); }

}  // namespace kestros::calendar
