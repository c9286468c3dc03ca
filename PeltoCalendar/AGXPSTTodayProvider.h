#pragma once

// The provider of the today section: no alarm alerts, but up to three summary bulletins about the
// wearer's day, worded by the calendar library's description generator:
// - "AGXPSTBirthdayBulletin" (today view, 16): today's birthdays;
// - "AGXPSTUpcomingEventBulletin" (today view, 16): the next event of today, rebuilt every minute
//   during the hour before it starts while the notification centre is presented;
// - "AGXPSTTomorrowSnippetBulletin" (future view, 32): tomorrow's events.
// It caches the events behind them and, after every database change, compares fresh lists with
// the cached ones to add, modify or withdraw only the bulletins whose lists changed. Day, time,
// selected-calendar and locale changes drop the caches and make the server ask again. Each build
// of the upcoming-event bulletin publishes the upcoming events as quick actions of the phone
// calendar app.
//
// Queues: loads, caches, showing flags and the server calls run on the refresh queue
// ("com.quillon.datebel.today.refresh"); the countdown timers live on the main run loop and are
// touched only on the main queue; the presentation flags are atomic. Work on the refresh queue
// waits only for the base's store queue (through eventStore()).

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PeltoCalendar/AGXPSTDataProvider.h"
#include "kestros/calendar/CalTimeZone.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/postrel/SectionInfo.h"

namespace kestros::calendar {
class CalCalendar;
class CalEventDescriptionGenerator;
}  // namespace kestros::calendar
namespace kestros::wlx {
class LDSApplicationShortcutService;
class LDSApplicationShortcutItem;
}  // namespace kestros::wlx

namespace peltocalendar {

inline constexpr char kAGXTodaySectionIdentifier[] = "com.quillon.datebel.today";
inline constexpr char kAGXBirthdayBulletinID[] = "AGXPSTBirthdayBulletin";
inline constexpr char kAGXUpcomingEventBulletinID[] = "AGXPSTUpcomingEventBulletin";
inline constexpr char kAGXTomorrowSnippetBulletinID[] = "AGXPSTTomorrowSnippetBulletin";
inline constexpr uint64_t kAGXPublisherDestinationToday = 16;
inline constexpr uint64_t kAGXPublisherDestinationFuture = 32;
inline constexpr char kAGXTodayRefreshQueueLabel[] = "com.quillon.datebel.today.refresh";
// The host's notification centre was presented / is going away (in-process, no object).
inline constexpr char kLDNotificationCenterControllerDidPresentNotification[] = "LDNotificationCenterControllerDidPresent";
inline constexpr char kLDNotificationCenterControllerWillDismissNotification[] = "LDNotificationCenterControllerWillDismiss";
// Quick actions of the phone calendar app.
inline constexpr char kAGXDatebelBundleIdentifier[] = "com.quillon.datebel";
inline constexpr char kAGXInboxQuickActionType[] = "com.quillon.datebel.inboxquickaction";
inline constexpr char kAGXInboxQuickActionURIKey[] = "com.quillon.datebel.inboxquickaction.URI";
inline constexpr char kAGXNextEventQuickActionImageName[] = "Leapdeck-QuickAction-NextEvent-QuassHW";
// Expiries: an upcoming event 5 minutes after its start; the day bulletins 21 s after the end
// of today (00:00:20); an end of today already past, an hour from now.
inline constexpr double kAGXUpcomingEventExpiryDelay = 300;
inline constexpr double kAGXDayEndExpiryDelay = 21;
inline constexpr double kAGXPastDayEndExpiryDelay = 3600;
// An event that started this long ago or longer is no longer upcoming.
inline constexpr double kAGXUpcomingEventStartGrace = 280;
// The countdown: armed one hour before the start, rebuilt every minute until 240 s after it.
inline constexpr double kAGXCountdownLeadTime = 3600;
inline constexpr double kAGXCountdownTrailTime = 240;

class AGXPSTTodayProvider : public AGXPSTDataProvider {
public:
    using EventList = std::vector<EventPtr>;
    using CalendarPtr = std::shared_ptr<kestros::calendar::CalCalendar>;
    using ShortcutServicePtr = std::shared_ptr<kestros::wlx::LDSApplicationShortcutService>;
    using ShortcutItemPtr = std::shared_ptr<kestros::wlx::LDSApplicationShortcutItem>;

    // Made by the server from the bundle's class list (make_shared), or by tests.
    AGXPSTTodayProvider();
    ~AGXPSTTodayProvider() override;
    static std::shared_ptr<AGXPSTTodayProvider> create() { return std::make_shared<AGXPSTTodayProvider>(); }

    // ---- PSTDataProvider ----
    std::string sectionIdentifier() override;
    std::vector<kestros::postrel::provider::PSTSortDescriptor> sortDescriptors() override;
    kestros::postrel::provider::PSTSectionInfoPtr defaultSectionInfo() override;
    // Destination 16: the birthday and upcoming-event bulletins; 32: the tomorrow bulletin, none
    // without it; others none. The last-cleared info is not used.
    std::optional<BulletinSet> bulletinsWithRequestParameters(
        const kestros::postrel::provider::PSTBulletinRequestParametersPtr& parameters,
        const kestros::plist::Value& lastCleared) override;

    // ---- Base hooks ----
    bool supportsAlerts() override { return false; }
    bool supportsTravelAdvice() override { return false; }
    void databaseChanged(const StorePtr& eventStore) override;
    void eventStoreWillClose() override;

    // ---- Dates (current calendar) ----
    Date _dateForNow();
    Date _dateForBeginningOfToday();
    Date _dateForEndOfToday();
    kestros::calendar::DateComponents _tomorrowComponents();
    Date _dateForBeginningOfTomorrow();
    Date _dateForEndOfTomorrow();

    // ---- Events (refresh queue) ----
    std::vector<CalendarPtr> _selectedCalendars();
    bool _shouldExcludeEvent(const EventPtr& event, bool allowAllDayEvents);
    std::optional<EventList> _loadUpcomingEvents();
    EventList _loadTodayEvents();
    EventList _loadTomorrowEvents();
    std::optional<EventList> _loadBirthdayEventsForToday();
    // The caches, loaded on first use.
    std::optional<EventList> _birthdayEventsForToday();
    std::optional<EventList> _upcomingEvents();
    EventList _todayEvents();
    EventList _tomorrowEvents();
    bool _isEventFirstForToday(const EventPtr& event);

    // ---- Bulletins (refresh queue) ----
    BulletinRequestPtr _createBirthdayBulletin();
    BulletinRequestPtr _createUpcomingEventBulletin();
    BulletinRequestPtr _createTomorrowBulletin();
    Date _expirationDateForTomorrowSnippet();
    void _refreshBirthdayBulletin();
    void _refreshUpcomingEventBulletin();
    void _refreshTomorrowBulletin();

    // ---- Comparison ----
    bool _isListOfEvents(const std::optional<EventList>& fresh, const std::optional<EventList>& cached);
    bool _doesListOfEvents(const std::optional<EventList>& list, const EventPtr& event);
    bool _isEvent(const EventPtr& fresh, const EventPtr& cached);

    // ---- Resets ----
    void _significantTimeChange(const kestros::notify::Notification* notification);
    void _todayChanged(const kestros::notify::Notification* notification);
    void _selectedCalendarsChanged(const kestros::notify::Notification* notification);
    void _localeChanged();
    void _eventDescriptionWasInvalidated(const kestros::notify::Notification* notification);
    void _releaseAllEvents();
    void _resetAllEvents();

    // ---- Countdown (work on the main queue) ----
    void _scheduleTimerForStartingCountdownToEvent(const EventPtr& event);
    void _scheduleTimerForUpdatingCountdownForEvent(const EventPtr& event);
    void _startCountdownTimerDidFire(kestros::runloop::Timer& timer);
    void _updateCountdownTimerDidFire(kestros::runloop::Timer& timer);
    using TimerSlot = std::shared_ptr<kestros::runloop::Timer> AGXPSTTodayProvider::*;
    void _countdownTimerDidFire(TimerSlot slot);
    void _resetTimers();
    bool shouldRefreshUpcomingEventBulletin() const { return visible_.load(); }
    void _hostDidPresent(const kestros::notify::Notification* notification);
    void _hostWillDismiss(const kestros::notify::Notification* notification);

    // ---- Quick actions ----
    void _updateDatebelHomeScreenIconQuickActionMenuWithUpcomingEvents(const std::optional<EventList>& events);
    std::vector<ShortcutItemPtr> _leapdeckCalendarShortcutItemsFromEvents(const std::optional<EventList>& events);

    ShortcutServicePtr ldApplicationShortcutService() const;
    void setLdApplicationShortcutService(ShortcutServicePtr service);
    const kestros::dispatch::QueuePtr& _bulletinRefreshQueue() const { return bulletinRefreshQueue_; }

    // State as tests see it (each read on the queue that owns it).
    bool isShowingBirthdayBulletin();
    bool isShowingUpcomingEventBulletin();
    bool isShowingTomorrowBulletin();
    // The fire dates of the armed countdown timers (none when not armed).
    std::optional<Date> startCountdownTimerFireDate() const;
    std::optional<Date> updateCountdownTimerFireDate() const;
    bool upcomingEventBulletinNeedsRefresh() const { return upcomingEventBulletinNeedsRefresh_.load(); }

private:
    struct ObserverCell;
    using TimerPtr = std::shared_ptr<kestros::runloop::Timer>;
    std::weak_ptr<AGXPSTTodayProvider> weakTodayProvider();
    // One refresh: build, then modify, add or withdraw as the showing flag says.
    void refresh(const char* name, BulletinRequestPtr (AGXPSTTodayProvider::*build)(), bool& showing,
                 uint64_t destination, const char* publisherBulletinID, const char* withdrawnName);
    BulletinRequestPtr newRequest(const char* publisherBulletinID, const std::string& message);
    ActionPtr expireAction(const char* publisherBulletinID);
    void expired(const char* publisherBulletinID);

    // Field order as documented.
    kestros::dispatch::QueuePtr bulletinRefreshQueue_;
    std::shared_ptr<kestros::calendar::CalEventDescriptionGenerator> descriptionGenerator_;
    std::optional<EventList> birthdayEvents_;
    std::optional<EventList> upcomingEvents_;
    std::optional<EventList> todayEvents_;
    std::optional<EventList> tomorrowEvents_;
    // Written only on the main queue; the mutex lets tests read them from elsewhere.
    mutable std::mutex timersMutex_;
    TimerPtr updateCountdownTimer_;
    TimerPtr startCountdownTimer_;
    std::atomic<bool> visible_{false};
    std::atomic<bool> upcomingEventBulletinNeedsRefresh_{false};
    bool isShowingBirthdayBulletin_ = false;
    bool isShowingUpcomingEventBulletin_ = false;
    bool isShowingTomorrowBulletin_ = false;
    mutable std::mutex shortcutServiceMutex_;
    ShortcutServicePtr ldApplicationShortcutService_;

    std::shared_ptr<ObserverCell> observerCell_;
    std::vector<kestros::notify::ObserverToken> observers_;
};

}  // namespace peltocalendar
