/*
 * Keeps the starts of today and of some days around it, so that day questions become comparisons
 * of numbers. resetAndConfigure computes them with an ICU calendar, stores them and posts the
 * change notification. Queries first go through resetAndConfigureIfNecessary, which recomputes
 * once the present moment lies outside the stored day. System notifications trigger the same two
 * methods. If no calendar can be made, the earlier boundaries remain.
 */
#include "Whirlex/Notifications/WLXDateTimeCache.h"

#include <fmt/format.h>
#include <unicode/ucal.h>

#include <mutex>

#include "kestros/bundle/Locale.h"
#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"

namespace whirlex {

namespace {

constexpr const char* kWakeFromSleep = "kHDRSHLWorkspaceDidWakeFromSleepNotification";
constexpr const char* kSignificantTimeChange = "kHDRSHLSignificantTimeChangeNotification";
constexpr const char* kLocaleChange = "kHDRSHLCurrentLocaleDidChangeNotification";

// The current calendar: the locale's, in the process's time zone. Null when none can be made.
struct Calendar {
    UCalendar* cal = nullptr;
    Calendar() {
        UErrorCode e = U_ZERO_ERROR;
        std::string locale = kestros::bundle::currentLocaleIdentifier();
        // The null zone selects the process's default time zone, and the locale can select a
        // calendar other than the Gregorian one.
        cal = ucal_open(nullptr, -1, locale.c_str(), UCAL_DEFAULT, &e);
        if (U_FAILURE(e)) {
            if (cal) ucal_close(cal);
            cal = nullptr;
        }
    }
    ~Calendar() {
        if (cal) ucal_close(cal);
    }
};

// ICU counts from 1970 and the cache from 2001, 978307200 seconds later, so values are converted
// whenever they cross between the two.
double unixToAbsolute(double unix) { return kestros::time::absoluteTimeFromUnix(unix); }
double absoluteToUnix(double absolute) { return kestros::time::unixFromAbsoluteTime(absolute); }

}  // namespace

std::shared_ptr<WLXDateTimeCache> WLXDateTimeCache::sharedInstance() {
    static std::once_flag once;
    static std::shared_ptr<WLXDateTimeCache> instance;
    std::call_once(once, [] { instance = create(); });
    return instance;
}

std::shared_ptr<WLXDateTimeCache> WLXDateTimeCache::create() {
    std::shared_ptr<WLXDateTimeCache> cache(new WLXDateTimeCache());
    // Computed before listening starts, so the first notification finds a configured cache.
    cache->resetAndConfigure();
    cache->startListening();
    return cache;
}

void WLXDateTimeCache::startListening() {
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    // The callbacks hold a plain pointer to this object, so the destructor must remove the
    // observers. After sleep a recomputation is needed only if the day has passed.
    observers_.push_back(center.addObserver(kWakeFromSleep, nullptr,
                                            [this](const kestros::notify::Notification&) { resetAndConfigureIfNecessary(); }));
    // These recompute without a check: a new locale or clock setting can move the boundaries while
    // the present moment still lies within the stored day.
    for (const char* name : {kSignificantTimeChange, kLocaleChange})
        observers_.push_back(
            center.addObserver(name, nullptr, [this](const kestros::notify::Notification&) { resetAndConfigure(); }));
}

WLXDateTimeCache::~WLXDateTimeCache() {
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    for (auto& token : observers_) center.removeObserver(token);
}

void WLXDateTimeCache::resetAndConfigure() {
    const double now = kestros::time::absoluteTime();
    Calendar calendar;
    if (!calendar.cal) {
        kestros::log::syslog(kestros::log::kErr, "Couldn't update %s because we don't have a current calendar -> %s",
                             "WLXDateTimeCache", "(null)");
        // Only the attempt is recorded. The boundaries and the time of the last success keep their
        // values.
        lastAttemptedResetTime_ = now;
        return;
    }
    UErrorCode e = U_ZERO_ERROR;
    UCalendar* cal = calendar.cal;
    ucal_setMillis(cal, absoluteToUnix(now) * 1000.0, &e);
    const int32_t year = ucal_get(cal, UCAL_YEAR, &e);
    // In some calendars, such as the Japanese one, a year is only unique within its era. The clear
    // below drops the era, so it is saved here and set again.
    const int32_t era = ucal_get(cal, UCAL_ERA, &e);
    const int32_t month = ucal_get(cal, UCAL_MONTH, &e);
    const int32_t day = ucal_get(cal, UCAL_DATE, &e);
    // Clears the time of day as well, so the date set next means its midnight.
    ucal_clear(cal);
    ucal_set(cal, UCAL_ERA, era);
    ucal_setDate(cal, year, month, day, &e);
    const UDate todayMillis = ucal_getMillis(cal, &e);
    // Whole calendar days from today, not multiples of 86400 s (a day across a time change is 23 or 25 h).
    auto movedDays = [&](int32_t days) {
        UErrorCode err = U_ZERO_ERROR;
        // Starts from today each time, so one move does not build on the one before.
        ucal_setMillis(cal, todayMillis, &err);
        ucal_add(cal, UCAL_DATE, days, &err);
        return unixToAbsolute(ucal_getMillis(cal, &err) / 1000.0);
    };
    // ICU calls skip their work once the code holds a failure, so this one check covers the steps
    // above, before any boundary is changed.
    if (U_FAILURE(e)) {
        kestros::log::syslog(kestros::log::kErr, "Couldn't update %s because we don't have a current calendar -> %s",
                             "WLXDateTimeCache", u_errorName(e));
        lastAttemptedResetTime_ = now;
        return;
    }
    today_ = unixToAbsolute(todayMillis / 1000.0);
    yesterday_ = movedDays(-1);
    tomorrow_ = movedDays(1);
    twoDaysFromNow_ = movedDays(2);
    prevWeek_ = movedDays(-7);
    sixDaysAgo_ = movedDays(-6);
    nextWeek_ = movedDays(7);
    // Posted after the boundaries are stored, so an observer that queries the cache gets the new
    // day and does not start another recomputation. The two reset times still hold their earlier
    // values at that point.
    kestros::notify::NotificationCenter::defaultCenter().post(kWLXDateTimeCacheChangedNotification, this);
    lastSuccessfulResetTime_ = now;
    lastAttemptedResetTime_ = now;
}

void WLXDateTimeCache::resetAndConfigureIfNecessary() {
    const double now = kestros::time::absoluteTime();
    // Also true when the clock was set back before today, and on a cache whose boundaries are all
    // still zero.
    if (!(today_ <= now && now < tomorrow_)) resetAndConfigure();
}

double WLXDateTimeCache::today() {
    resetAndConfigureIfNecessary();
    return today_;
}
double WLXDateTimeCache::tomorrow() {
    resetAndConfigureIfNecessary();
    return tomorrow_;
}
double WLXDateTimeCache::yesterday() {
    resetAndConfigureIfNecessary();
    return yesterday_;
}
double WLXDateTimeCache::prevWeek() {
    resetAndConfigureIfNecessary();
    return prevWeek_;
}
double WLXDateTimeCache::nextWeek() {
    resetAndConfigureIfNecessary();
    return nextWeek_;
}

bool WLXDateTimeCache::isToday(double t) {
    resetAndConfigureIfNecessary();
    // Ranges include their start and exclude their end, so midnight belongs only to the day it
    // begins.
    return today_ <= t && t < tomorrow_;
}
bool WLXDateTimeCache::isTomorrow(double t) {
    resetAndConfigureIfNecessary();
    return tomorrow_ <= t && t < twoDaysFromNow_;
}
bool WLXDateTimeCache::isYesterday(double t) {
    resetAndConfigureIfNecessary();
    return yesterday_ <= t && t < today_;
}
bool WLXDateTimeCache::isWithinPrevWeek(double t, bool includeToday) {
    resetAndConfigureIfNecessary();
    // Both ranges span seven days. If today is the 15th, they run from the 9th to the 15th with
    // today, and from the 8th to the 14th without it.
    return includeToday ? (sixDaysAgo_ <= t && t < tomorrow_) : (prevWeek_ <= t && t < today_);
}
bool WLXDateTimeCache::isWithinNextWeek(double t) {
    resetAndConfigureIfNecessary();
    // Today is left out: on the 15th this covers the 16th to the 21st, six days.
    return tomorrow_ <= t && t < nextWeek_;
}

std::string WLXDateTimeCache::description() const {
    // Shows the stored values without refreshing them, so reading the state does not change it.
    return fmt::format(
        "(\n    \"_lastAttemptedResetTime={:f}\",\n    \"_lastSuccessfulResetTime={:f}\",\n    \"_yesterday={:f}\",\n"
        "    \"_today={:f}\",\n    \"_tomorrow={:f}\"\n)",
        lastAttemptedResetTime_, lastSuccessfulResetTime_, yesterday_, today_, tomorrow_);
}

}  // namespace whirlex
