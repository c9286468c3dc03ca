#pragma once

// The process-wide formatters for date, time, number and duration labels, made once for the
// current locale and made again at the first call after the locale has changed. The shell does
// not call them itself: code loaded into the shell (its plug-ins) does. Main thread, no lock.

#include <memory>
#include <string>

#include "kestros/bundle/Bundle.h"

namespace whirlex {

// Posted on the default centre once the shell has launched; the cache is made then.
inline constexpr const char* kWLXApplicationDidFinishLaunchingNotification = "UIApplicationDidFinishLaunchingNotification";

// Dates are seconds since 1970-01-01 00:00 UTC, shown in the process's time zone.
class WLXDateLabelStringFormatCache {
public:
    static std::shared_ptr<WLXDateLabelStringFormatCache> sharedInstance();
    // Observes the launch notification so that the instance exists once the shell has launched.
    static void load();

    ~WLXDateLabelStringFormatCache();

    void resetFormattersIfNecessary();
    void resetFormatters(const std::string& localeIdentifier);
    // The locale of the day-of-week formatter.
    const std::string& localeIdentifier() const { return locale_; }

    std::string formatNumberAsDecimal(double number);
    std::string formatDateAsDayOfWeek(double date);
    std::string formatDateAsAbbreviatedDayOfWeekWithTime(double date);
    std::string formatDateAsDayMonthYearStyle(double date);
    std::string formatDateAsShortDayMonthWithTimeStyle(double date);
    std::string formatDateAsAbbreviatedDayMonthStyle(double date);
    std::string formatDateAsAbbreviatedDayMonthWithTimeStyle(double date);
    std::string formatDateAsTimeStyle(double date);
    std::string formatDateAsRelativeDateAndTimeStyle(double date);
    std::string formatDateAsRelativeDateStyle(double date);
    std::string formatDateAsDayOfWeekMonthDayStyle(double date);
    // Without the AM/PM marker and without blanks at either end.
    std::string formatDateAsTimeNoAMPM(double date);
    // "yyyy-MM-dd HH:mm:ss Z" and "yyyy-MM-dd-HHmmss".
    std::string formatDateAsLongYMDHMSZWithDate(double date);
    std::string formatDateAsLongYMDHMSNoSpacesWithDate(double date);
    // "COUNT_DOWN_TIMER_HMMSS_FORMAT" / "COUNT_DOWN_TIMER_MMSS_FORMAT" of table "Leapdeck".
    std::string formatTimerDuration(double seconds);
    // "H:mm:ss" / "mm:ss" read off a midnight reference.
    std::string formatAbbreviatedTimerDuration(double seconds);
    // "H:m:ss" / "m:ss" read off a midnight reference.
    std::string formatAlarmSnoozeDuration(double seconds);

    // The bundle whose "Leapdeck" table holds the timer formats: the process's bundle unless set.
    void setBundle(kestros::bundle::BundlePtr bundle) { bundle_ = std::move(bundle); }

private:
    WLXDateLabelStringFormatCache();
    struct Formatters;
    std::string localizedFormat(const char* key) const;

    std::unique_ptr<Formatters> f_;
    std::string locale_;
    kestros::bundle::BundlePtr bundle_;
    bool bundleLooked_ = false;
};

// Hours are shown from a whole hour on (the duration cut towards zero).
bool WLXShouldShowHoursForTimerDuration(double seconds);

// Fills "%@" and "%n$@" with the arguments in order; "%%" is a percent sign. A missing argument
// reads as empty.
std::string WLXFillStringFormat(const std::string& format, const std::vector<std::string>& arguments);

}  // namespace whirlex
