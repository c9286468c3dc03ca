/*
 * Builds three calendar bulletins (today's birthdays, the next upcoming event and a look at
 * tomorrow) and keeps the notification host's copies in step with the calendar store. Events are
 * loaded on demand into optional caches, turned into text by the description generator, and either
 * returned when the host asks or pushed through refresh as an add, modify or withdraw. The caches
 * and showing flags have no lock; they are used on the serial bulletinRefreshQueue_, to which
 * notification, database and expiry callbacks pass their work. Clock, calendar selection and
 * locale changes stop the timers, empty the caches and invalidate the bulletins, so the next build
 * starts from fresh events.
 */
#include "PeltoCalendar/AGXPSTTodayProvider.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "PeltoCalendar/AGXAlarmEngine/AGXAlarmEngine.h"
#include "PeltoCalendar/AGXPSTDataProvider+Private.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/calendar/CalendarStore.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/postrel/DataProviderHost.h"
#include "kestros/runloop/Timer.h"
#include "kestros/ui/SystemEvents.h"
#include "kestros/wlx/LDSApplicationShortcutService.h"

namespace peltocalendar {

namespace cal = kestros::calendar;
namespace pst = kestros::postrel::provider;
using detail::dateText;

// The notification observers are made while the provider is constructed, before any shared
// pointer to it exists: they reach it through this cell, which the destructor empties first.
struct AGXPSTTodayProvider::ObserverCell {
    // Held both while lock() uses the raw pointer and while the destructor clears it, so a
    // notification on another thread either finds null or finishes its use of the pointer before
    // destruction goes on.
    std::mutex mutex;
    AGXPSTTodayProvider* provider = nullptr;

    std::shared_ptr<AGXPSTTodayProvider> lock() {
        std::lock_guard guard(mutex);
        if (!provider) return nullptr;
        // None once the last owner let go (the destructor may be running).
        return std::static_pointer_cast<AGXPSTTodayProvider>(provider->weak_from_this().lock());
    }
};

namespace {

// "calshow:%ld": whole seconds since the reference date, cut toward zero to 32 bits.
std::string calshowURL(Date date) {
    // 86400.9 becomes "calshow:86400" and 3000000000 becomes "calshow:2147483647". The finite
    // check and the clamp must come before the cast, because converting NaN or an out-of-range
    // double to int32_t is undefined behaviour.
    double seconds = std::trunc(date);
    if (!std::isfinite(seconds)) seconds = 0;
    seconds = std::clamp(seconds, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max()));
    return fmt::format("calshow:{}", static_cast<int32_t>(seconds));
}

// Compares position by position, so a changed order counts as a difference. Two missing lists also
// differ, which makes databaseChanged treat a cache that was never filled as changed. Two empty
// lists are equal.
bool sameLists(const std::optional<AGXPSTTodayProvider::EventList>& a,
               const std::optional<AGXPSTTodayProvider::EventList>& b) {
    if (!a || !b) return false;  // a list never equals none
    if (a->size() != b->size()) return false;
    for (size_t i = 0; i < a->size(); ++i) {
        const auto& x = (*a)[i];
        const auto& y = (*b)[i];
        if (!x || !y || !x->isEqual(*y)) return false;
    }
    return true;
}

// The sort is stable, so events with the same start keep the order the store gave them, and the
// first event of today does not depend on chance. The comparator dereferences both pointers, so
// the list must hold no null events.
void sortByStartDate(AGXPSTTodayProvider::EventList& events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const EventPtr& a, const EventPtr& b) { return a->startDate() < b->startDate(); });
}

}  // namespace

AGXPSTTodayProvider::AGXPSTTodayProvider()
    : bulletinRefreshQueue_(kestros::dispatch::Queue::createSerial(kAGXTodayRefreshQueueLabel)),
      descriptionGenerator_(cal::CalEventDescriptionGenerator::create()),
      ldApplicationShortcutService_(kestros::wlx::LDSApplicationShortcutService::create()),
      observerCell_(std::make_shared<ObserverCell>()) {
    // Until a shared pointer owns the provider, weak_from_this() is empty and the cell's lock()
    // returns null, so a notification arriving during construction is dropped instead of reaching
    // a half-built object.
    observerCell_->provider = this;
    auto& centre = kestros::notify::NotificationCenter::defaultCenter();
    // The observer block holds the cell and not the provider, so registration neither keeps the
    // provider alive nor leaves a dangling pointer. The shared pointer from lock() keeps it alive
    // while the handler runs.
    auto observe = [&](const char* name, const void* object,
                       std::function<void(AGXPSTTodayProvider&, const kestros::notify::Notification&)> handler) {
        observers_.push_back(centre.addObserver(name, object, [cell = observerCell_, handler](const kestros::notify::Notification& n) {
            if (auto self = cell->lock()) handler(*self, n);
        }));
    };
    // Registered with this provider's own generator as the object, unlike the others, which pass
    // null; descriptionGenerator_ must therefore be set before this point, as the initializer list
    // does.
    observe(cal::AGXEventDescriptionWasInvalidatedNotification, descriptionGenerator_.get(),
            [](AGXPSTTodayProvider& p, const kestros::notify::Notification& n) { p._eventDescriptionWasInvalidated(&n); });
    observe(kestros::ui::kSignificantTimeChangeNotification, nullptr,
            [](AGXPSTTodayProvider& p, const kestros::notify::Notification& n) { p._significantTimeChange(&n); });
    observe(cal::kCalTodayChangedNotification, nullptr,
            [](AGXPSTTodayProvider& p, const kestros::notify::Notification& n) { p._todayChanged(&n); });
    observe(cal::kCalSelectedCalendarsChangedNotification, nullptr,
            [](AGXPSTTodayProvider& p, const kestros::notify::Notification& n) { p._selectedCalendarsChanged(&n); });
    observe(cal::kCalLocaleChangedNotification, nullptr,
            [](AGXPSTTodayProvider& p, const kestros::notify::Notification&) { p._localeChanged(); });
    observe(kLDNotificationCenterControllerDidPresentNotification, nullptr,
            [](AGXPSTTodayProvider& p, const kestros::notify::Notification& n) { p._hostDidPresent(&n); });
    observe(kLDNotificationCenterControllerWillDismissNotification, nullptr,
            [](AGXPSTTodayProvider& p, const kestros::notify::Notification& n) { p._hostWillDismiss(&n); });
    // The notification server's host has no application object to turn the system's time change
    // into the in-process one: the system-wide name is heard as well (the cell is the identity, so
    // the base's own observation of that name stays).
    const auto timeChange = kestros::notify::SystemCenter::shared().addObserver(
        observerCell_.get(), kCalAlarmEngineSignificantTimeChangeNotification, [cell = observerCell_](const std::string&) {
            if (auto self = cell->lock()) self->_significantTimeChange(nullptr);
        });
    // A failed registration is only logged: construction goes on, and the in-process time change
    // notification observed above still works.
    if (!timeChange)
        AGXDPLog(kTSVNLogError, "Could not observe {}: {}", kCalAlarmEngineSignificantTimeChangeNotification,
                 timeChange.error().description());
}

AGXPSTTodayProvider::~AGXPSTTodayProvider() {
    {
        // Emptying the cell comes before removing the observers, so a notification delivered in
        // between finds no provider.
        std::lock_guard guard(observerCell_->mutex);
        observerCell_->provider = nullptr;
    }
    auto& centre = kestros::notify::NotificationCenter::defaultCenter();
    for (auto& token : observers_) centre.removeObserver(token);
    kestros::notify::SystemCenter::shared().removeObserver(observerCell_.get(), kCalAlarmEngineSignificantTimeChangeNotification);
    if (auto service = ldApplicationShortcutService()) service->invalidate();
    // Timers still armed hold no reference to the provider; they are stopped here.
    std::lock_guard guard(timersMutex_);
    if (startCountdownTimer_) startCountdownTimer_->invalidate();
    if (updateCountdownTimer_) updateCountdownTimer_->invalidate();
}

// The cast is needed because weak_from_this() yields the base type. The result is empty when no
// shared pointer owns the provider, and blocks made from it then do nothing. Queued work captures
// this instead of the provider, so it cannot prolong its life while it waits.
std::weak_ptr<AGXPSTTodayProvider> AGXPSTTodayProvider::weakTodayProvider() {
    return std::static_pointer_cast<AGXPSTTodayProvider>(weak_from_this().lock());
}

// ---- PSTDataProvider ----------------------------------------------------------------------------

std::string AGXPSTTodayProvider::sectionIdentifier() { return kAGXTodaySectionIdentifier; }

std::vector<pst::PSTSortDescriptor> AGXPSTTodayProvider::sortDescriptors() {
    return {pst::PSTSortDescriptor{"publisherBulletinID", true}};
}

pst::PSTSectionInfoPtr AGXPSTTodayProvider::defaultSectionInfo() {
    auto info = pst::PSTSectionInfo::defaultSectionInfoForType(0);
    if (info) info->suppressFromSettings = true;
    return info;
}

std::optional<BulletinSet> AGXPSTTodayProvider::bulletinsWithRequestParameters(
    const pst::PSTBulletinRequestParametersPtr& parameters, const kestros::plist::Value&) {
    // Missing parameters count as destination 0. A destination that matches neither constant below
    // gets none as its answer.
    const uint64_t destination = parameters ? parameters->publisherDestination : 0;
    std::optional<BulletinSet> answer;
    // The builders fill the caches and the flags that queued refreshes also use, so they run on
    // the same queue. Waiting for the block is what allows it to capture the local variables by
    // reference.
    bulletinRefreshQueue_->sync([&] {
        if (destination == kAGXPublisherDestinationToday) {
            AGXDPLog(kTSVNLogInfo,
                     "AGXPSTTodayProvider received bulletinsWithRequestParameters:lastCleared: for PSTPublisherDestinationToday.");
            BulletinSet set;
            if (auto birthday = _createBirthdayBulletin()) {
                // Marks the bulletin as known to the host, so that a later refresh modifies or
                // withdraws it instead of adding it a second time.
                isShowingBirthdayBulletin_ = true;
                pst::PSTBulletinSetAdd(set, birthday);
            }
            if (auto upcoming = _createUpcomingEventBulletin()) {
                isShowingUpcomingEventBulletin_ = true;
                pst::PSTBulletinSetAdd(set, upcoming);
            }
            AGXDPLog(kTSVNLogInfo, "AGXPSTTodayProvider returning {} bulletins for PSTPublisherDestinationToday.", set.size());
            // For today the answer is a set even when it is empty, whereas the future branch
            // leaves none if there is no tomorrow bulletin.
            answer = std::move(set);
        } else if (destination == kAGXPublisherDestinationFuture) {
            AGXDPLog(kTSVNLogInfo,
                     "AGXPSTTodayProvider received bulletinsWithRequestParameters:lastCleared: for PSTPublisherDestinationFuture.");
            if (auto tomorrow = _createTomorrowBulletin()) {
                isShowingTomorrowBulletin_ = true;
                answer = BulletinSet{tomorrow};
            }
            AGXDPLog(kTSVNLogInfo, "AGXPSTTodayProvider returning {} bulletins for PSTPublisherDestinationFuture.",
                     answer ? answer->size() : 0);
        }
    });
    return answer;
}

// ---- Base hooks -----------------------------------------------------------------------------------

void AGXPSTTodayProvider::databaseChanged(const StorePtr&) {
    // Loads the lists afresh and compares them with the caches, so that only bulletins whose
    // events changed are rebuilt. Each cache is replaced before its refresh, because the builders
    // read the caches and would otherwise use the old events.
    AGXDPLog(kTSVNLogInfo, "Calendar database has changed. AGXPSTTodayProvider will reload bulletins if necessary.");
    const auto weak = weakTodayProvider();
    bulletinRefreshQueue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        auto birthdays = self->_loadBirthdayEventsForToday();
        // None, meaning no birthday calendar or no store, always counts as a change, so the
        // refresh can withdraw a birthday bulletin still on show.
        if (!birthdays || !sameLists(birthdays, self->birthdayEvents_)) {
            AGXDPLog(kTSVNLogInfo, "Seems that birthday events have changed!");
            self->birthdayEvents_ = std::move(birthdays);
            self->_refreshBirthdayBulletin();
        }
        // Today's list comes first because the other two bulletins depend on it: the upcoming text
        // asks whether its event is the first of today, and the tomorrow text is given today's
        // events. A change here therefore refreshes both, even if their own lists are the same.
        std::optional<EventList> today = self->_loadTodayEvents();
        const bool todayChanged = !sameLists(today, self->todayEvents_);
        if (todayChanged) self->todayEvents_ = std::move(today);
        auto upcoming = self->_loadUpcomingEvents();
        if (todayChanged || !self->_isListOfEvents(upcoming, self->upcomingEvents_)) {
            AGXDPLog(kTSVNLogInfo, "Seems that upcoming events have changed!");
            // Must precede the refresh: a timer left in its slot would keep the old event's fire
            // date, since scheduling does not replace an armed timer.
            self->_resetTimers();
            self->upcomingEvents_ = std::move(upcoming);
            self->_refreshUpcomingEventBulletin();
        }
        std::optional<EventList> tomorrow = self->_loadTomorrowEvents();
        if (todayChanged || !sameLists(tomorrow, self->tomorrowEvents_)) {
            AGXDPLog(kTSVNLogInfo, "Seems that tomorrow's events have changed!");
            self->tomorrowEvents_ = std::move(tomorrow);
            self->_refreshTomorrowBulletin();
        }
    });
}

void AGXPSTTodayProvider::eventStoreWillClose() {
    // No cached event outlives the store.
    bulletinRefreshQueue_->sync([this] { _releaseAllEvents(); });
}

// ---- Dates ----------------------------------------------------------------------------------------

Date AGXPSTTodayProvider::_dateForNow() { return cal::CalSimulatedDateForNow(); }

Date AGXPSTTodayProvider::_dateForBeginningOfToday() { return cal::CalCurrentCalendar().startOfDay(_dateForNow()); }

// Gives 23:59:59 of the current day. Going through calendar components keeps this right on days of
// 23 or 25 hours; the fallback of 86399 s is one second short of 24 hours and serves only if no
// date can be built.
Date AGXPSTTodayProvider::_dateForEndOfToday() {
    const auto calendar = cal::CalCurrentCalendar();
    auto c = calendar.components(_dateForBeginningOfToday());
    cal::DateComponents end{c.era, c.year, c.month, c.day, 23, 59, 59, std::nullopt};
    return calendar.dateFromComponents(end).value_or(_dateForBeginningOfToday() + 86399);
}

// Adds one calendar day, not 86400 s, so clock changes and month ends work out: 31 January gives 1
// February. The time fields stay empty for _dateForEndOfTomorrow to fill in.
cal::DateComponents AGXPSTTodayProvider::_tomorrowComponents() {
    const auto calendar = cal::CalCurrentCalendar();
    cal::DateComponents oneDay;
    oneDay.day = 1;
    auto c = calendar.components(calendar.dateByAddingComponents(oneDay, _dateForBeginningOfToday()));
    return cal::DateComponents{c.era, c.year, c.month, c.day, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

Date AGXPSTTodayProvider::_dateForBeginningOfTomorrow() {
    return cal::CalCurrentCalendar().dateFromComponents(_tomorrowComponents()).value_or(_dateForBeginningOfToday() + 86400);
}

Date AGXPSTTodayProvider::_dateForEndOfTomorrow() {
    auto c = _tomorrowComponents();
    c.hour = 23;
    c.minute = 59;
    c.second = 59;
    return cal::CalCurrentCalendar().dateFromComponents(c).value_or(_dateForBeginningOfTomorrow() + 86399);
}

// ---- Events ---------------------------------------------------------------------------------------

std::vector<AGXPSTTodayProvider::CalendarPtr> AGXPSTTodayProvider::_selectedCalendars() {
    // Selected means not reported as deselected by the preferences, so a calendar they do not
    // mention is included. The store's order is kept. Without a store the result is empty, and the
    // loaders then skip their query.
    auto store = eventStore();
    if (!store) return {};
    std::vector<CalendarPtr> withIdentifier;
    std::vector<std::string> identifiers;
    for (auto& calendar : store->calendarsForEntityType(cal::kEntityTypeEvent)) {
        if (!calendar) continue;
        // The preferences are asked by identifier, so a calendar without one cannot be looked up
        // and is left out.
        if (calendar->calendarIdentifier().empty()) {
            AGXDPLog(kTSVNLogWarning,
                     "nil 'calendarIdentifier' found on calendar: [{}].  Will not count as a selected calendar.",
                     calendar->title());
            continue;
        }
        identifiers.push_back(calendar->calendarIdentifier());
        withIdentifier.push_back(calendar);
    }
    const auto deselected = cal::CalendarPreferences::shared().deselectedCalendarIDsFromCalendars(identifiers);
    std::vector<CalendarPtr> selected;
    for (auto& calendar : withIdentifier)
        if (!deselected.count(calendar->calendarIdentifier())) selected.push_back(calendar);
    return selected;
}

// The filter shared by the upcoming, today and tomorrow lists. Only the tomorrow loader lets
// all-day events through.
bool AGXPSTTodayProvider::_shouldExcludeEvent(const EventPtr& event, bool allowAllDayEvents) {
    if (!event) return true;
    auto calendar = event->calendar();
    // Events from birthday calendars have their own loader and bulletin; keeping them here would
    // show them twice. Suggested-event calendars are exempt from this test.
    if (calendar && calendar->type() == cal::kCalendarTypeBirthday && !calendar->isSuggestedEventCalendar()) return true;
    if (event->isAllDay() && !allowAllDayEvents) return true;
    if (event->status() == cal::kEventStatusCancelled) return true;
    // An event without organizer counts as not the wearer's.
    const bool organizedByUser = event->organizer() && event->organizer()->isCurrentUser;
    // Declining hides an event only if it has attendees and someone else organizes it; an
    // organizer's own event stays whatever the participation status says.
    if (event->hasAttendees() && !organizedByUser && event->participationStatus() == cal::kParticipantStatusDeclined)
        return true;
    return false;
}

// Returns the next event together with those that start at the same moment, or none, never an
// empty list. The query runs from now to the end of today.
std::optional<AGXPSTTodayProvider::EventList> AGXPSTTodayProvider::_loadUpcomingEvents() {
    const auto calendars = _selectedCalendars();
    const Date now = _dateForNow();
    const Date endOfToday = _dateForEndOfToday();
    AGXDPLog(kTSVNLogInfo,
             "AGXPSTTodayProvider is loading upcoming events from {} selected calendars. Current time is {}. End of day is {}.",
             calendars.size(), dateText(now), dateText(endOfToday));
    std::optional<EventList> answer;
    if (!calendars.empty()) {
        if (auto store = eventStore()) {
            auto events = store->eventsMatchingPredicate(store->predicateForEventsWithStartDate(now, endOfToday, calendars));
            sortByStartDate(events);
            for (auto& event : events) {
                if (_shouldExcludeEvent(event, false)) continue;
                // Events already under way stay until they started kAGXUpcomingEventStartGrace
                // ago; at exactly that age they are dropped, as the comparison includes equality.
                if (event->startDate() - now <= -kAGXUpcomingEventStartGrace) continue;
                // The sorted order makes the first event that passes the earliest. With starts at
                // 9:00, 9:00 and 9:30 the answer holds the two at 9:00, and the third is passed
                // over.
                if (!answer) answer = EventList{event};
                else if (event->startDate() == answer->back()->startDate()) answer->push_back(event);
            }
        }
    }
    AGXDPLog(kTSVNLogInfo, "AGXPSTTodayProvider found {} upcoming events.", answer ? answer->size() : 0);
    return answer;
}

// Covers the whole day, including events already over, because _isEventFirstForToday needs the
// day's real first event and not merely the next one. Nothing found gives an empty list, not none.
AGXPSTTodayProvider::EventList AGXPSTTodayProvider::_loadTodayEvents() {
    AGXDPLog(kTSVNLogInfo, "AGXPSTTodayProvider is loading all events for today.");
    EventList answer;
    const auto calendars = _selectedCalendars();
    if (!calendars.empty()) {
        if (auto store = eventStore()) {
            auto events = store->eventsMatchingPredicate(
                store->predicateForEventsWithStartDate(_dateForBeginningOfToday(), _dateForEndOfToday(), calendars));
            sortByStartDate(events);
            for (auto& event : events)
                if (!_shouldExcludeEvent(event, false)) answer.push_back(event);
        }
    }
    AGXDPLog(kTSVNLogInfo, "AGXPSTTodayProvider found {} today events.", answer.size());
    return answer;
}

AGXPSTTodayProvider::EventList AGXPSTTodayProvider::_loadTomorrowEvents() {
    AGXDPLog(kTSVNLogInfo, "AGXPSTTodayProvider is loading events for tomorrow.");
    EventList answer;
    const auto calendars = _selectedCalendars();
    if (!calendars.empty()) {
        if (auto store = eventStore()) {
            // An event from 23:00 today to 01:00 tomorrow starts before this moment and is left
            // out, while one starting exactly at midnight is kept.
            const Date beginning = _dateForBeginningOfTomorrow();
            auto events =
                store->eventsMatchingPredicate(store->predicateForEventsWithStartDate(beginning, _dateForEndOfTomorrow(), calendars));
            sortByStartDate(events);
            // Events carried over from today are not tomorrow's.
            for (auto& event : events)
                if (!_shouldExcludeEvent(event, true) && event->startDate() >= beginning) answer.push_back(event);
        }
    }
    AGXDPLog(kTSVNLogInfo, "AGXPSTTodayProvider found {} tomorrow events.", answer.size());
    return answer;
}

// Does not use _shouldExcludeEvent, which would reject these very events. None means that there
// was no birthday calendar or no store; an empty list means that no birthday falls today.
std::optional<AGXPSTTodayProvider::EventList> AGXPSTTodayProvider::_loadBirthdayEventsForToday() {
    AGXDPLog(kTSVNLogInfo, "AGXPSTTodayProvider is loading birthday events for today.");
    std::vector<CalendarPtr> birthdayCalendars;
    for (auto& calendar : _selectedCalendars())
        if (calendar->type() == cal::kCalendarTypeBirthday) birthdayCalendars.push_back(calendar);
    if (birthdayCalendars.empty()) return std::nullopt;
    auto store = eventStore();
    if (!store) return std::nullopt;
    return store->eventsMatchingPredicate(
        store->predicateForEventsWithStartDate(_dateForBeginningOfToday(), _dateForEndOfToday(), birthdayCalendars));
}

std::optional<AGXPSTTodayProvider::EventList> AGXPSTTodayProvider::_birthdayEventsForToday() {
    if (!birthdayEvents_) birthdayEvents_ = _loadBirthdayEventsForToday();
    return birthdayEvents_;
}

// None doubles as "not loaded yet" and "nothing upcoming", so without an upcoming event each call
// asks the store again. An event list, once found, is reused until it is reset.
std::optional<AGXPSTTodayProvider::EventList> AGXPSTTodayProvider::_upcomingEvents() {
    if (!upcomingEvents_) upcomingEvents_ = _loadUpcomingEvents();
    return upcomingEvents_;
}

// Here an empty list is a cached result too, so a day without events is loaded once. After the
// load the optional is filled, which makes the dereference valid.
AGXPSTTodayProvider::EventList AGXPSTTodayProvider::_todayEvents() {
    if (!todayEvents_) todayEvents_ = _loadTodayEvents();
    return *todayEvents_;
}

AGXPSTTodayProvider::EventList AGXPSTTodayProvider::_tomorrowEvents() {
    if (!tomorrowEvents_) tomorrowEvents_ = _loadTomorrowEvents();
    return *tomorrowEvents_;
}

// Compares against the front of today's list, which relies on _loadTodayEvents sorting by start. A
// null event or an empty day gives false.
bool AGXPSTTodayProvider::_isEventFirstForToday(const EventPtr& event) {
    const auto today = _todayEvents();
    return event && !today.empty() && today.front() && today.front()->isEqual(*event);
}

// ---- Bulletins ------------------------------------------------------------------------------------

BulletinRequestPtr AGXPSTTodayProvider::newRequest(const char* publisherBulletinID, const std::string& message) {
    AGXDPLog(kTSVNLogInfo, "AGXPSTTodayProvider is creating a bulletin with ID {} and message '{}'", publisherBulletinID,
             message);
    // Sets what the three bulletins have in common. The expiration date is left to the builder, as
    // is the default action, which the birthday bulletin goes without.
    auto request = pst::PSTBulletinRequest::create();
    request->sectionID = sectionIdentifier();
    request->publisherBulletinID = publisherBulletinID;
    request->message = message;
    request->clearable = false;
    request->expireAction = expireAction(publisherBulletinID);
    return request;
}

ActionPtr AGXPSTTodayProvider::expireAction(const char* publisherBulletinID) {
    const auto weak = weakTodayProvider();
    // The identifier is copied into a string because the block runs long after this call. The
    // second block locks the weak pointer again, since the provider may be gone by the time the
    // queue reaches it.
    const std::string id = publisherBulletinID;
    return pst::PSTAction::actionWithCallblock([weak, id] {
        auto self = weak.lock();
        if (!self) return;
        // The server's thread: the work belongs to the refresh queue.
        self->bulletinRefreshQueue_->async([weak, id] {
            if (auto self = weak.lock()) self->expired(id.c_str());
        });
    });
}

void AGXPSTTodayProvider::expired(const char* publisherBulletinID) {
    // As a string the identifier is compared by its text and not by its address. An unknown
    // identifier is logged and otherwise ignored.
    const std::string id = publisherBulletinID;
    AGXDPLog(kTSVNLogInfo, "Bulletin with ID {} has expired.", id);
    if (id == kAGXBirthdayBulletinID) {
        isShowingBirthdayBulletin_ = false;
        birthdayEvents_.reset();
    } else if (id == kAGXUpcomingEventBulletinID) {
        // The expired bulletin is no longer on show, so the flag must drop before the refresh;
        // otherwise the next event would be sent as a modification and not as an addition. The
        // cache is emptied so that the refresh loads current events.
        isShowingUpcomingEventBulletin_ = false;
        upcomingEvents_.reset();
        // The next upcoming event, if any, takes over.
        _refreshUpcomingEventBulletin();
    } else if (id == kAGXTomorrowSnippetBulletinID) {
        isShowingTomorrowBulletin_ = false;
        tomorrowEvents_.reset();
        // A new day begins: every cache and bulletin is renewed.
        _todayChanged(nullptr);
    }
}

BulletinRequestPtr AGXPSTTodayProvider::_createBirthdayBulletin() {
    const auto birthdays = _birthdayEventsForToday();
    const auto message = descriptionGenerator_->naturalLanguageDescriptionForBirthdayEvents(birthdays.value_or(EventList{}));
    // Null is the builders' way of saying that there is nothing to show; refresh then withdraws
    // the bulletin if it is on show.
    if (!message || message->empty()) return nullptr;
    auto request = newRequest(kAGXBirthdayBulletinID, *message);
    // Despite the method's name, birthdays use the same day-end expiry as the tomorrow bulletin.
    request->expirationDate = _expirationDateForTomorrowSnippet();
    AGXDPLog(kTSVNLogInfo, "Bulletin with ID {} is set to expire on {}.", kAGXBirthdayBulletinID,
             dateText(request->expirationDate));
    return request;
}

// Besides building the request, this updates the quick-action menu and arms the countdown timers,
// so each rebuild also carries the countdown forward.
BulletinRequestPtr AGXPSTTodayProvider::_createUpcomingEventBulletin() {
    const auto upcoming = _upcomingEvents();
    // Comes before the early return, so the menu is also updated when nothing is upcoming.
    if (cal::CalFeatureSet::quickActionsSupported()) _updateDatebelHomeScreenIconQuickActionMenuWithUpcomingEvents(upcoming);
    if (!upcoming || upcoming->empty()) return nullptr;
    if (upcoming->size() >= 2)
        AGXDPLog(kTSVNLogInfo, "AGXPSTTodayProvider detected multiple upcoming events starting at the same time.");
    const EventPtr event = upcoming->back();
    const auto message = descriptionGenerator_->naturalLanguageDescriptionForUpcomingEvents(*upcoming, _isEventFirstForToday(event));
    if (!message || message->empty()) return nullptr;
    auto request = newRequest(kAGXUpcomingEventBulletinID, *message);
    const Date now = _dateForNow();
    request->defaultAction = pst::PSTLaunchAction::launchActionWithURL(calshowURL(now), {});
    // The wait is measured on the clock of _dateForNow, which may be simulated, and then applied
    // to the real clock. With a simulated 9:50 and a start at 10:00 it is 600 s, so at a real time
    // of 14:00 the expiry is 14:10 plus the delay.
    const double untilStart = event->startDate() - now;
    const Date expiration = detail::realNow() + untilStart + kAGXUpcomingEventExpiryDelay;
    if (expiration < detail::realNow()) {
        AGXDPLog(kTSVNLogError,
                 "Created bulletin with ID {} which started more than 5 minutes the past, which should never happen. "
                 "Setting it to expire in 5 minutes to avoid thrash.",
                 kAGXUpcomingEventBulletinID);
        // expired rebuilds this bulletin, so a date already past could start the same cycle again
        // at once; the delay counted from now prevents that.
        request->expirationDate = detail::realNow() + kAGXUpcomingEventExpiryDelay;
    } else {
        AGXDPLog(kTSVNLogInfo, "Bulletin with ID {} is set to expire on {}.", kAGXUpcomingEventBulletinID, dateText(expiration));
        request->expirationDate = expiration;
    }
    // Several events at the same time get no countdown timer. For a single one, 1800 s before the
    // start arms the minute timer and 7200 s before arms the start timer. An event past the trail
    // time also takes the second branch, where scheduling finds the fire date in the past and arms
    // nothing.
    if (upcoming->size() == 1) {
        // Within the countdown hour (up to 240 s after the start) the minute timer, else the
        // timer that starts the countdown.
        if (untilStart > -kAGXCountdownTrailTime && untilStart <= kAGXCountdownLeadTime)
            _scheduleTimerForUpdatingCountdownForEvent(event);
        else
            _scheduleTimerForStartingCountdownToEvent(event);
    }
    return request;
}

BulletinRequestPtr AGXPSTTodayProvider::_createTomorrowBulletin() {
    // Empty lists are passed on as well: whether a day without events deserves a text is left to
    // the generator. Today's events go along with tomorrow's, which is why a change today also
    // refreshes this bulletin.
    const auto message = descriptionGenerator_->tomorrowSnippetForUpcomingEvents(_tomorrowEvents(), _todayEvents());
    if (!message || message->empty()) return nullptr;
    auto request = newRequest(kAGXTomorrowSnippetBulletinID, *message);
    request->defaultAction = pst::PSTLaunchAction::launchActionWithURL(calshowURL(_dateForBeginningOfTomorrow()), {});
    request->expirationDate = _expirationDateForTomorrowSnippet();
    AGXDPLog(kTSVNLogInfo, "Bulletin with ID {} is set to expire on {}.", kAGXTomorrowSnippetBulletinID,
             dateText(request->expirationDate));
    return request;
}

Date AGXPSTTodayProvider::_expirationDateForTomorrowSnippet() {
    // At a simulated 20:00:00 the day ends in 14399 s; that span is added to the real time, and
    // the delay moves the expiry past the day's end.
    const double untilEndOfToday = _dateForEndOfToday() - _dateForNow();
    const Date endOfToday = detail::realNow() + untilEndOfToday;
    if (detail::realNow() > endOfToday) {
        AGXDPLog(kTSVNLogError,
                 "AGXPSTTodayProvider: _dateForEndOfToday is in the past! Avoiding thrash by delaying expiration for 1 hour. "
                 "Please file a bug on Orvane Calendar!");
        // Drops the cached day so that the next calculation can find the right one, while the
        // fallback expiry keeps the bulletin from expiring over and over until then.
        cal::CalInvalidateCachedToday();
        return detail::realNow() + kAGXPastDayEndExpiryDelay;
    }
    return endOfToday + kAGXDayEndExpiryDelay;
}

// Brings the host in line with a newly built request. A request already showing is modified, one
// not showing is added, a missing one that was showing is withdrawn, and with neither nothing is
// sent. Must run on the refresh queue, as it uses the caches and changes the flag passed by
// reference. withdrawnName serves only the log.
void AGXPSTTodayProvider::refresh(const char* name, BulletinRequestPtr (AGXPSTTodayProvider::*build)(), bool& showing,
                                  uint64_t destination, const char* publisherBulletinID, const char* withdrawnName) {
    AGXDPLog(kTSVNLogInfo, "{} started", name);
    auto request = (this->*build)();
    if (request && showing) {
        AGXDPLog(kTSVNLogInfo, "Requesting modification of bulletin with ID: {}", request->publisherBulletinID);
        pst::PSTDataProviderModifyBulletin(*this, request);
    } else if (request) {
        AGXDPLog(kTSVNLogInfo, "Requesting add of bulletin with ID: {}", request->publisherBulletinID);
        showing = true;
        pst::PSTDataProviderAddBulletinForDestinations(*this, request, destination);
    } else if (showing) {
        AGXDPLog(kTSVNLogInfo, "Withdrawing bulletin with ID {}.", withdrawnName);
        showing = false;
        pst::PSTDataProviderWithdrawBulletinWithPublisherBulletinID(*this, publisherBulletinID);
    }
}

void AGXPSTTodayProvider::_refreshBirthdayBulletin() {
    refresh("_refreshBirthdayBulletin", &AGXPSTTodayProvider::_createBirthdayBulletin, isShowingBirthdayBulletin_,
            kAGXPublisherDestinationToday, kAGXBirthdayBulletinID, "AGXPSTBirthdayBulletinID");
}

void AGXPSTTodayProvider::_refreshUpcomingEventBulletin() {
    refresh("_refreshUpcomingEventBulletin", &AGXPSTTodayProvider::_createUpcomingEventBulletin,
            isShowingUpcomingEventBulletin_, kAGXPublisherDestinationToday, kAGXUpcomingEventBulletinID,
            "AGXPSTUpcomingEventBulletinID");
}

// Goes to the future destination, the same one for which bulletinsWithRequestParameters builds
// this bulletin; the other two belong to today.
void AGXPSTTodayProvider::_refreshTomorrowBulletin() {
    refresh("_refreshTomorrowBulletin", &AGXPSTTodayProvider::_createTomorrowBulletin, isShowingTomorrowBulletin_,
            kAGXPublisherDestinationFuture, kAGXTomorrowSnippetBulletinID, "AGXPSTTomorrowSnippetBulletinID");
}

// ---- Comparison -----------------------------------------------------------------------------------

bool AGXPSTTodayProvider::_isListOfEvents(const std::optional<EventList>& fresh, const std::optional<EventList>& cached) {
    // Looser than sameLists: the order does not matter, and a missing list counts as an empty one.
    // With equal counts, each fresh event must have a match among the cached ones, so two missing
    // lists are the same and cause no refresh.
    const size_t freshCount = fresh ? fresh->size() : 0;
    const size_t cachedCount = cached ? cached->size() : 0;
    if (freshCount != cachedCount) return false;
    if (fresh)
        for (auto& event : *fresh)
            if (!_doesListOfEvents(cached, event)) return false;
    return true;
}

bool AGXPSTTodayProvider::_doesListOfEvents(const std::optional<EventList>& list, const EventPtr& event) {
    if (!list) return false;
    for (auto& candidate : *list)
        if (_isEvent(event, candidate)) return true;
    return false;
}

bool AGXPSTTodayProvider::_isEvent(const EventPtr& fresh, const EventPtr& cached) {
    // Identity alone is not enough, because a moved meeting or a new guest should also renew the
    // upcoming bulletin. An upcoming event without a location or attendees thus counts as changed
    // on each database change.
    if (!fresh || !cached || !fresh->isEqual(*cached)) return false;
    // A missing location or attendee list never matches, not even another missing one.
    if (fresh->location().empty() || cached->location().empty() || fresh->location() != cached->location()) return false;
    if (!fresh->hasAttendees() || !cached->hasAttendees() || fresh->attendees() != cached->attendees()) return false;
    return fresh->status() == cached->status();
}

// ---- Resets ---------------------------------------------------------------------------------------

void AGXPSTTodayProvider::_significantTimeChange(const kestros::notify::Notification*) {
    AGXDPLog(kTSVNLogInfo, "AGXPSTTodayProvider was just told that a significant time change has occurred!");
    // The cached day is dropped first, so that the reload queued below works out today and
    // tomorrow anew. The timers go too, because their waits were computed from the old time. The
    // notification is not used, which is why other callers may pass null.
    cal::CalInvalidateCachedToday();
    _resetTimers();
    const auto weak = weakTodayProvider();
    bulletinRefreshQueue_->async([weak] {
        if (auto self = weak.lock()) self->_resetAllEvents();
    });
}

void AGXPSTTodayProvider::_todayChanged(const kestros::notify::Notification*) { _significantTimeChange(nullptr); }

// The date has not moved, so the cached day stays; only the timers, events and bulletins depend on
// the selection.
void AGXPSTTodayProvider::_selectedCalendarsChanged(const kestros::notify::Notification*) {
    AGXDPLog(kTSVNLogInfo, "AGXPSTTodayProvider was just told that the selected calendars changed.");
    _resetTimers();
    const auto weak = weakTodayProvider();
    bulletinRefreshQueue_->async([weak] {
        if (auto self = weak.lock()) self->_resetAllEvents();
    });
}

void AGXPSTTodayProvider::_localeChanged() {
    AGXDPLog(kTSVNLogInfo, "AGXPSTTodayProvider was just told that the locale changed.");
    _resetTimers();
    const auto weak = weakTodayProvider();
    bulletinRefreshQueue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->_resetAllEvents();
        // Goes further than the other resets: with the caches just emptied, this reloads the
        // upcoming events and rebuilds the bulletin text and the localized quick-action items
        // without waiting for the host to ask.
        self->_refreshUpcomingEventBulletin();
    });
}

// Rebuilds the birthday text from the cached events; they are neither reloaded nor released, and
// the timers keep running.
void AGXPSTTodayProvider::_eventDescriptionWasInvalidated(const kestros::notify::Notification*) {
    const auto weak = weakTodayProvider();
    bulletinRefreshQueue_->async([weak] {
        if (auto self = weak.lock()) self->_refreshBirthdayBulletin();
    });
}

// Sets the caches to none, not to empty lists, so that the accessors load again on their next use.
// Must run on the refresh queue, as the caches have no lock.
void AGXPSTTodayProvider::_releaseAllEvents() {
    upcomingEvents_.reset();
    birthdayEvents_.reset();
    tomorrowEvents_.reset();
    todayEvents_.reset();
}

void AGXPSTTodayProvider::_resetAllEvents() {
    // The caches are emptied before the host is told, so a request that follows is built from
    // newly loaded events.
    _releaseAllEvents();
    AGXDPLog(kTSVNLogInfo, "AGXPSTTodayProvider is invalidating all bulletins!");
    // The showing flags stay: the server's next request sets them for what it receives.
    pst::PSTDataProviderInvalidateBulletins(*this);
}

// ---- State for tests ------------------------------------------------------------------------------

bool AGXPSTTodayProvider::isShowingBirthdayBulletin() {
    // Reading on the refresh queue avoids a race with the blocks that change the flag, and
    // refreshes queued earlier are finished first, so the answer includes their effect.
    return bulletinRefreshQueue_->syncValue([&] { return isShowingBirthdayBulletin_; });
}
bool AGXPSTTodayProvider::isShowingUpcomingEventBulletin() {
    return bulletinRefreshQueue_->syncValue([&] { return isShowingUpcomingEventBulletin_; });
}
bool AGXPSTTodayProvider::isShowingTomorrowBulletin() {
    return bulletinRefreshQueue_->syncValue([&] { return isShowingTomorrowBulletin_; });
}

}  // namespace peltocalendar
