// The event description generator: the today summaries' texts.

#include <fmt/format.h>

#include <cmath>

#include "CalTexts.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/notify/NotificationCenter.h"

namespace kestros::calendar {

// Turns lists of events into short English sentences and announces when earlier sentences may be
// stale. The text methods skip null entries, answer nullopt when no event is left, and otherwise
// compute their text afresh from titles, times and counts. Separately, create() registers
// observers that relay locale, time zone and day changes as one invalidation notification, until
// the destructor removes them.
const char* const AGXEventDescriptionWasInvalidatedNotification = "AGXEventDescriptionWasInvalidatedNotification";

namespace {

std::vector<std::string> titlesOf(const CalEventDescriptionGenerator::EventList& events) {
    std::vector<std::string> titles;
    for (const auto& e : events) {
        if (!e) continue;
        // An untitled event still gets an entry, so the result has one title per non-null event,
        // in list order.
        titles.push_back(e->title().empty() ? std::string("New Event") : e->title());
    }
    return titles;
}

// "in 25 minutes", "in 1 minute", "now"; "" for a start more than an hour away.
std::string countdownText(double start, double now) {
    const double ahead = start - now;
    if (ahead <= 0) return "now";
    // Rounding up keeps a started minute whole: 10 seconds ahead gives 1, never 0, and 61 seconds
    // gives 2. At 3600 seconds the result is 60 and is still told; at 3601 it is 61 and the text
    // is empty.
    const auto minutes = int64_t(std::ceil(ahead / 60.0));
    if (minutes > 60) return {};
    return minutes == 1 ? std::string("in 1 minute") : fmt::format("in {} minutes", minutes);
}

}  // namespace

std::shared_ptr<CalEventDescriptionGenerator> CalEventDescriptionGenerator::create() {
    std::shared_ptr<CalEventDescriptionGenerator> generator(new CalEventDescriptionGenerator);
    // Must follow construction: observe() uses weak_from_this(), which is empty until a shared_ptr
    // owns the object.
    generator->observe();
    return generator;
}

CalEventDescriptionGenerator::~CalEventDescriptionGenerator() {
    notify::NotificationCenter::defaultCenter().removeObservers(this);
}

void CalEventDescriptionGenerator::observe() {
    // Texts name days and times: a new locale, zone or day makes every text stale.
    std::weak_ptr<CalEventDescriptionGenerator> weak = weak_from_this();
    // The weak capture keeps the registered block from owning the generator, which would stop the
    // destructor from ever removing it.
    auto invalidate = [weak](const notify::Notification&) {
        if (auto self = weak.lock())
            notify::NotificationCenter::defaultCenter().post(AGXEventDescriptionWasInvalidatedNotification, self.get());
    };
    auto& center = notify::NotificationCenter::defaultCenter();
    for (const char* name : {kCalLocaleChangedNotification, kCalTimeZoneChangedNotification, kCalTodayChangedNotification})
        center.addObserver(name, nullptr, invalidate, this);
}

std::optional<std::string> CalEventDescriptionGenerator::naturalLanguageDescriptionForBirthdayEvents(
    const EventList& events) const {
    const auto titles = titlesOf(events);
    if (titles.empty()) return std::nullopt;
    return fmt::format("{} {} today.", texts::joinNames(titles), titles.size() == 1 ? "is" : "are");
}

std::optional<std::string> CalEventDescriptionGenerator::naturalLanguageDescriptionForUpcomingEvents(
    const EventList& events, bool firstInDay) const {
    const auto titles = titlesOf(events);
    if (titles.empty()) return std::nullopt;
    std::shared_ptr<CalEvent> first;
    for (const auto& e : events)
        if (e) {
            // Titles are not empty here, so a non-null event is always found. It is the first in
            // list order, not the earliest by date.
            first = e;
            break;
        }
    const TimeZone zone = CalCalendarTimeZone();
    std::string text = (firstInDay ? "First today: " : "Next: ") + texts::joinNames(titles);
    if (first->isAllDay()) {
        text += ", all day";
    } else {
        text += " at " + texts::timeText(first->startDate(), zone);
        const std::string countdown = countdownText(first->startDate(), CalSimulatedDateForNow());
        if (!countdown.empty()) text += " (" + countdown + ")";
    }
    if (!first->location().empty()) text += ", " + first->location();
    return text;
}

std::optional<std::string> CalEventDescriptionGenerator::tomorrowSnippetForUpcomingEvents(
    const EventList& tomorrowEvents, const EventList& todayEvents) const {
    EventList timed, allDay;
    for (const auto& e : tomorrowEvents) {
        if (!e) continue;
        (e->isAllDay() ? allDay : timed).push_back(e);
    }
    if (timed.empty() && allDay.empty()) return std::nullopt;
    const size_t count = timed.size() + allDay.size();
    std::string text = fmt::format("Tomorrow: {} event{}", count, count == 1 ? "" : "s");
    if (!timed.empty()) {
        double earliest = timed.front()->startDate();
        for (const auto& e : timed) earliest = std::min(earliest, e->startDate());
        // The count includes all-day events but the time comes from timed ones: one of each reads
        // "2 events, the first at" the timed one's start.
        text += (count == 1 ? ", at " : ", the first at ") + texts::timeText(earliest, CalCalendarTimeZone());
    } else {
        text += ", all day";
    }
    // A busy today makes the wearer look ahead: say how tomorrow compares.
    size_t today = 0;
    for (const auto& e : todayEvents)
        if (e) ++today;
    // Strictly fewer: 2 tomorrow against 3 today adds the remark, 3 against 3 does not.
    if (today > 0 && count < today) text += ", a lighter day";
    return text + ".";
}

}  // namespace kestros::calendar
