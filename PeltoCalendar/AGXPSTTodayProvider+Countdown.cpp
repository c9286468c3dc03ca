// The today provider's countdown timers, presentation gating and quick-action items.

#include <cmath>

#include "PeltoCalendar/AGXPSTDataProvider+Private.h"
#include "PeltoCalendar/AGXPSTTodayProvider.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Timer.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Surface.h"
#include "kestros/wlx/LDSApplicationShortcutService.h"

namespace peltocalendar {

namespace cal = kestros::calendar;
using kestros::dispatch::Queue;

namespace {

kestros::time::Duration secondsDuration(double seconds) {
    return std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(seconds));
}

// The PNG bytes of the next-event icon of the plug-in's bundle; none without bundle or image.
std::optional<std::vector<uint8_t>> nextEventIconPNG() {
    // A failure at any step ends in none rather than an error, so a missing bundle or image does
    // not keep the quick-action items from being built; their caller then hands over an empty byte
    // list.
    auto bundle = AGXPluginBundle();
    if (!bundle) return std::nullopt;
    auto image = kestros::ui::Image::named(kAGXNextEventQuickActionImageName, *bundle);
    if (!image.ok()) return std::nullopt;
    auto png = kestros::ui::encodePNG((*image)->surface());
    if (!png.ok()) return std::nullopt;
    return *png;
}

}  // namespace

// First link of the countdown: arms a timer for the moment the event comes within
// kAGXCountdownLeadTime. When it fires, the bulletin is rebuilt, and _createUpcomingEventBulletin,
// now inside the lead time, arms the minute timer instead. The start date is read before queueing,
// so the waiting block holds a plain date and not the event. A null event does nothing.
void AGXPSTTodayProvider::_scheduleTimerForStartingCountdownToEvent(const EventPtr& event) {
    if (!event) return;
    const auto weak = weakTodayProvider();
    const Date start = event->startDate();
    Queue::main()->async([weak, start] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard guard(self->timersMutex_);
        // A timer already in the slot is kept, even if it was set for another event. Code that
        // wants a new fire date must call _resetTimers first, as databaseChanged does.
        if (self->startCountdownTimer_) return;
        const Date fireDate = start - kAGXCountdownLeadTime;
        // With a lead time of 3600 s, an event starting in 5400 s gives 1800 s. An event already
        // inside the lead time, or already started, gives zero or less and arms nothing.
        const double interval = fireDate - self->_dateForNow();
        if (!(interval > 0)) return;  // also a date that is not a number
        AGXDPLog(kTSVNLogInfo, "AGXPSTTodayProvider is about to schedule the start-countdown timer for {:f}", interval);
        self->startCountdownTimer_ = kestros::runloop::Timer::create(
            secondsDuration(interval), kestros::time::Duration::zero(), [weak](kestros::runloop::Timer& timer) {
                if (auto self = weak.lock()) self->_startCountdownTimerDidFire(timer);
            });
        kestros::runloop::RunLoop::main()->addTimer(self->startCountdownTimer_, kestros::runloop::kDefaultMode);
    });
}

// Arms the timer that moves the countdown on by one minute. It covers a single step: after it
// fires, the rebuilt bulletin calls this again, and the chain ends once
// _createUpcomingEventBulletin finds the event outside the countdown window.
void AGXPSTTodayProvider::_scheduleTimerForUpdatingCountdownForEvent(const EventPtr& event) {
    if (!event) return;
    const auto weak = weakTodayProvider();
    const Date start = event->startDate();
    Queue::main()->async([weak, start] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard guard(self->timersMutex_);
        if (self->updateCountdownTimer_) return;
        AGXDPLog(kTSVNLogInfo, "AGXPSTTodayProvider is about to schedule the update-countdown timer.");
        // The next whole minute: now plus 60 s, cut to its minute.
        const Date now = self->_dateForNow();
        const auto calendar = cal::CalCurrentCalendar();
        // At 10:14:20 this gives 10:15:20, cut to 10:15:00, so the wait is 40 s; at exactly
        // 10:14:00 it is the full 60 s. Adding the minute before cutting lets the calendar carry
        // over hours and days, as from 23:59 to 00:00.
        auto c = calendar.components(now + 60);
        const cal::DateComponents minute{c.era, c.year, c.month, c.day, c.hour, c.minute, std::nullopt, std::nullopt};
        // If the calendar cannot build the date, the wait falls back to a plain 60 s.
        const double interval = calendar.dateFromComponents(minute).value_or(now + 60) - now;
        (void)start;  // the timer's user info: the event's start date (nothing reads it back)
        self->updateCountdownTimer_ = kestros::runloop::Timer::create(
            secondsDuration(interval), kestros::time::Duration::zero(), [weak](kestros::runloop::Timer& timer) {
                if (auto self = weak.lock()) self->_updateCountdownTimerDidFire(timer);
            });
        kestros::runloop::RunLoop::main()->addTimer(self->updateCountdownTimer_, kestros::runloop::kDefaultMode);
    });
}

void AGXPSTTodayProvider::_startCountdownTimerDidFire(kestros::runloop::Timer&) {
    AGXDPLog(kTSVNLogInfo, "AGXPSTTodayProvider: start-countdown timer fired.");
    _countdownTimerDidFire(&AGXPSTTodayProvider::startCountdownTimer_);
}

void AGXPSTTodayProvider::_updateCountdownTimerDidFire(kestros::runloop::Timer&) {
    AGXDPLog(kTSVNLogInfo, "AGXPSTTodayProvider: update-countdown timer fired.");
    _countdownTimerDidFire(&AGXPSTTodayProvider::updateCountdownTimer_);
}

// Either timer: on the main queue it is dropped, then the upcoming-event bulletin is refreshed
// while the host shows it, or marked for a refresh when it next does.
void AGXPSTTodayProvider::_countdownTimerDidFire(TimerSlot slot) {
    const auto weak = weakTodayProvider();
    Queue::main()->async([weak, slot] {
        auto self = weak.lock();
        if (!self) return;
        {
            // The slot must be empty before the refresh is queued: the scheduling methods return
            // early while it holds a timer, so the countdown would stop after one step. The inner
            // scope releases the lock before the rest of the work.
            std::lock_guard guard(self->timersMutex_);
            ((*self).*slot).reset();
        }
        if (self->shouldRefreshUpcomingEventBulletin()) {
            self->bulletinRefreshQueue_->async([weak] {
                if (auto self = weak.lock()) self->_refreshUpcomingEventBulletin();
            });
        } else {
            // The countdown pauses here: this path rebuilds nothing and arms no further timer
            // until _hostDidPresent finds the flag.
            self->upcomingEventBulletinNeedsRefresh_ = true;
        }
    });
}

// The work runs on the main queue, as the scheduling blocks do. A caller that resets and then
// builds a bulletin therefore has the old timers cleared before the new one looks at its slot.
void AGXPSTTodayProvider::_resetTimers() {
    const auto weak = weakTodayProvider();
    Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        AGXDPLog(kTSVNLogInfo, "AGXPSTTodayProvider is invalidating and clearing all timers!");
        std::lock_guard guard(self->timersMutex_);
        if (self->updateCountdownTimer_) {
            // The run loop was handed this timer as well, so it is invalidated before the slot
            // lets go of it.
            self->updateCountdownTimer_->invalidate();
            self->updateCountdownTimer_.reset();
        }
        if (self->startCountdownTimer_) {
            self->startCountdownTimer_->invalidate();
            self->startCountdownTimer_.reset();
        }
    });
}

// Makes up for a timer that fired while no refresh was due. The rebuild goes to the refresh queue
// because it uses the event caches, and it arms the next countdown timer as it builds. Without a
// pending flag, only visible_ changes.
void AGXPSTTodayProvider::_hostDidPresent(const kestros::notify::Notification*) {
    visible_ = true;
    if (upcomingEventBulletinNeedsRefresh_.load()) {
        const auto weak = weakTodayProvider();
        bulletinRefreshQueue_->async([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->_refreshUpcomingEventBulletin();
            self->upcomingEventBulletinNeedsRefresh_ = false;
        });
    }
}

void AGXPSTTodayProvider::_hostWillDismiss(const kestros::notify::Notification*) { visible_ = false; }

// None means that the slot is empty or its timer is no longer valid. The lock is needed because
// the slots are changed on the main queue while a caller may be on another thread.
std::optional<Date> AGXPSTTodayProvider::startCountdownTimerFireDate() const {
    std::lock_guard guard(timersMutex_);
    if (!startCountdownTimer_ || !startCountdownTimer_->isValid()) return std::nullopt;
    return startCountdownTimer_->fireDate();
}

std::optional<Date> AGXPSTTodayProvider::updateCountdownTimerFireDate() const {
    std::lock_guard guard(timersMutex_);
    if (!updateCountdownTimer_ || !updateCountdownTimer_->isValid()) return std::nullopt;
    return updateCountdownTimer_->fireDate();
}

// ---- Quick actions --------------------------------------------------------------------------------

void AGXPSTTodayProvider::_updateDatebelHomeScreenIconQuickActionMenuWithUpcomingEvents(const std::optional<EventList>& events) {
    // Without events the list is empty, and the service is still told, so it learns that there is
    // nothing to offer.
    auto items = _leapdeckCalendarShortcutItemsFromEvents(events);
    if (auto service = ldApplicationShortcutService()) service->updateDynamicApplicationShortcutItems(items, kAGXDatebelBundleIdentifier);
}

std::vector<AGXPSTTodayProvider::ShortcutItemPtr> AGXPSTTodayProvider::_leapdeckCalendarShortcutItemsFromEvents(
    const std::optional<EventList>& events) {
    std::vector<ShortcutItemPtr> items;
    if (!events) return items;
    std::optional<std::vector<uint8_t>> icon;
    bool iconRead = false;
    for (const auto& event : *events) {
        if (!event) continue;
        const std::string title = event->title().empty() ? localizedString("NO_EVENT_TITLE") : event->title();
        auto item = kestros::wlx::LDSApplicationShortcutItem::create(kAGXInboxQuickActionType, title);
        item->setLocalizedSubtitle(cal::CalDurationStringForDates(event->startDate(), event->endDate(), true));
        // An event not saved yet has no identity, so no external URI: nothing to open.
        const std::string uri = event->uniqueIdentifier().empty() ? std::string() : event->externalURI();
        if (uri.empty()) continue;
        item->setUserInfo(kestros::plist::Value::dictionary({{kAGXInboxQuickActionURIKey, kestros::plist::Value(uri)}}));
        // The icon is encoded at most once per call, and only when some event has a URI. The
        // separate flag is needed because none is a valid outcome: without it, a missing icon
        // would be looked up again for each event.
        if (!iconRead) {
            icon = nextEventIconPNG();
            iconRead = true;
        }
        item->setIcon(kestros::wlx::LDSApplicationShortcutIcon::iconWithCustomImagePNGData(icon.value_or(std::vector<uint8_t>{})));
        items.push_back(item);
    }
    return items;
}

// Hands out a copy of the pointer made under the mutex, so the caller can use the service after
// the lock is released, even if the setter replaces it meanwhile.
AGXPSTTodayProvider::ShortcutServicePtr AGXPSTTodayProvider::ldApplicationShortcutService() const {
    std::lock_guard guard(shortcutServiceMutex_);
    return ldApplicationShortcutService_;
}

void AGXPSTTodayProvider::setLdApplicationShortcutService(ShortcutServicePtr service) {
    std::lock_guard guard(shortcutServiceMutex_);
    ldApplicationShortcutService_ = std::move(service);
}

}  // namespace peltocalendar
