#pragma once

// The day boundaries around the current day in the current calendar, recomputed when the day,
// the clock or the locale changes, so that "is it today / yesterday / this week" needs no
// calendar arithmetic per call. Times are seconds since 2001-01-01 00:00:00 UTC. No lock: it
// recomputes on the thread that queries it or posts the notification.

#include <memory>
#include <string>
#include <vector>

#include "kestros/notify/NotificationCenter.h"

namespace whirlex {

inline constexpr const char* kWLXDateTimeCacheChangedNotification = "WLXDateTimeCacheChangedNotification";

class WLXDateTimeCache {
public:
    static std::shared_ptr<WLXDateTimeCache> sharedInstance();
    // A cache of its own (the shared one is made this way); it listens until destroyed.
    static std::shared_ptr<WLXDateTimeCache> create();
    ~WLXDateTimeCache();

    double today();
    double tomorrow();
    double yesterday();
    double prevWeek();
    double nextWeek();
    bool isToday(double time);
    bool isTomorrow(double time);
    bool isYesterday(double time);
    bool isWithinPrevWeek(double time) { return isWithinPrevWeek(time, false); }
    bool isWithinPrevWeek(double time, bool includeToday);
    bool isWithinNextWeek(double time);
    std::string description() const;

    double lastAttemptedResetTime() const { return lastAttemptedResetTime_; }
    double lastSuccessfulResetTime() const { return lastSuccessfulResetTime_; }

    void resetAndConfigure();
    void resetAndConfigureIfNecessary();

private:
    WLXDateTimeCache() = default;
    void startListening();

    double yesterday_ = 0, today_ = 0, tomorrow_ = 0, twoDaysFromNow_ = 0, sixDaysAgo_ = 0, prevWeek_ = 0,
           nextWeek_ = 0;
    double lastAttemptedResetTime_ = 0, lastSuccessfulResetTime_ = 0;
    std::vector<kestros::notify::ObserverToken> observers_;
};

}  // namespace whirlex
