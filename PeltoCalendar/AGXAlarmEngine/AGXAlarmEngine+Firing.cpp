// The firing of the wake timer, refiring reminder alarms and the removal of stale refiring rows.

#include <cmath>
#include <limits>
#include <set>

#include "PeltoCalendar/AGXAlarmEngine/AGXAlarmEngine+Private.h"
#include "PeltoCalendar/AGXAlarmEngine/AGXAlarmEngine.h"
#include "PeltoCalendar/AGXPSTDataProvider+Private.h"
#include "PeltoCalendar/AGXSideTableContext/AGXSideTableContext.h"
#include "kestros/activity/UserActivity.h"
#include "kestros/activity/UserActivityArchive.h"
#include "kestros/calendar/CalendarDBRows.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/calendar/PersistentTimer.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"

namespace peltocalendar {

namespace cal = kestros::calendar;
using namespace engine_detail;

namespace {

// Seconds ahead of now that one firing collects: at 1000 it takes rows due up to 1030, so alarms
// that lie close together share a post.
constexpr double kFireWindowAhead = 30;
// Seconds behind now at which a firing's window may start. It bounds how late an ordinary row can
// still go out after the timer was held up.
constexpr double kFireWindowBehind = 60;
// An acknowledgement this little before a fire time still counts for it.
constexpr double kAcknowledgedBeforeFireWindow = 300;

// Valid UTF-8 (the escaping works on its bytes).
bool isUTF8(std::string_view s) {
    // Walks one character at a time: the lead byte gives the length n, then the n - 1 bytes after
    // it are checked. Empty text passes.
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The top bits of the lead byte pick the length: 0xC3 >> 5 is 0x6, so 2 bytes; 0xE2 >> 4
        // is 0xE, so 3. A stray continuation byte such as 0x80 matches no pattern and gets 0,
        // which the next line rejects.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // The length is tested before the loop below reads the following bytes, so a character cut
        // off at the end of the text is refused instead of read past.
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        i += n;
    }
    return true;
}

// Escapes "/?&:$+,;=@" and every character a URL never allows (and '#', '[', ']', which would
// end the identifier); keeps letters, digits and "-._~!*'()".
std::string escapeUniqueIdentifier(std::string_view text) {
    return detail::percentEscapeForURLComponent(text);
}

// Turns empty text into no value, so the alert info's optional fields hold either real text or
// nothing.
std::optional<std::string> nonEmpty(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}

// The location an alert shows: the client's when the item has one, else its own.
const cal::CalDBLocationRow* preferredLocation(const cal::CalDBItemRow& item) {
    if (item.clientLocation) return &*item.clientLocation;
    if (item.location) return &*item.location;
    return nullptr;
}

// The key under which _timerFired compares rows. A row without an alarm ID reads as "0", so such
// rows share one key.
std::string alarmIDText(const AGXSideAlarm& row) { return std::to_string(row.alarmID().value_or(0)); }

bool tentative(const cal::CalDBItemRow& event) {
    if (event.status == cal::kEventStatusCancelled || !event.isInvitation) return false;
    if (event.participationStatus == cal::kParticipantStatusPending) return false;
    if (event.participationStatus != cal::kParticipantStatusDeclined) return true;
    // A declined invitation counts here just when its store reports event statuses accurately; an
    // event whose calendar or store is not known is treated as if it did.
    return !event.calendar || !event.calendar->store || event.calendar->store->eventStatusIsAccurate;
}

}  // namespace

// ---- Class operations ----

std::string _AGXAlarmEngine::_alertInfoAlarmIDFromSideAlarm(const AGXSideAlarm& sideAlarm) {
    // The external ID wins when the row has one that is not empty; otherwise the row's own alarm
    // number, written in decimal, identifies the alert.
    if (auto externalID = sideAlarm.externalID(); externalID && !externalID->empty()) return *externalID;
    return alarmIDText(sideAlarm);
}

bool _AGXAlarmEngine::_isAlarmAcknowledgedWithAcknowledgedDate(std::optional<double> acknowledgedDate,
                                                                std::optional<double> fireDate) {
    // Without a fire time there is nothing to compare with, so the mere presence of an
    // acknowledgement decides.
    if (!fireDate) return acknowledgedDate.has_value();
    if (!acknowledgedDate) return false;
    // At or after its fire time, however long after: a reminder acknowledged ten minutes late is
    // as acknowledged as one acknowledged at once, and must not come back. Shortly before it (an
    // alert posted up to 30 s early and closed at once): less than 300 s before.
    const double sinceFire = *acknowledgedDate - *fireDate;
    // With a fire time of 1000, an acknowledgement at 1600 counts (600 after) and one at 800
    // counts (200 before), but one at 700 does not: exactly 300 before is already outside.
    return sinceFire >= 0 || -sinceFire < kAcknowledgedBeforeFireWindow;
}

std::optional<std::string> _AGXAlarmEngine::_publisherBulletinIDForTaskUniqueIdentifier(
    const std::optional<std::string>& uniqueIdentifier) {
    if (!uniqueIdentifier) {
        AGXEngineLog(kTSVNLogWarning, "'nil' unique identifier given.  Will not create a publisher bulletin ID.");
        return std::nullopt;
    }
    if (!isUTF8(*uniqueIdentifier)) {
        AGXEngineLog(kTSVNLogWarning, "Could not encode unique identifier: [{}].  Will not create a distinct publisher bulletin ID.",
                     *uniqueIdentifier);
        return std::nullopt;
    }
    return "x-quillon-reminder://" + escapeUniqueIdentifier(*uniqueIdentifier);
}

std::optional<std::string> _AGXAlarmEngine::_publisherBulletinIDForTask(const cal::CalDBItemRow* task) {
    if (!task) {
        AGXEngineLog(kTSVNLogWarning, "'NULL' task given.  Will not create a distinct publisher bulletin ID.");
        return std::nullopt;
    }
    // Checked here because the method called below refuses a missing identifier but not an empty
    // one, which would give the bare scheme as the ID of every such reminder.
    if (task->uniqueIdentifier.empty()) {
        AGXEngineLog(kTSVNLogWarning,
                     "Could not find unique identifier for task with entity ID: [{}].  Will not create a distinct publisher bulletin ID.",
                     task->URL);
        return std::nullopt;
    }
    return _publisherBulletinIDForTaskUniqueIdentifier(task->uniqueIdentifier);
}

namespace {

// The app link of a reminder: a user activity made from its stored activity data; data that does
// not read as one (it came with the item from elsewhere) is no app link.
AGXCalendarItemAlertInfo::UserActivityPtr appLinkFromData(const std::string& data) {
    if (data.empty()) return nullptr;
    return kestros::activity::userActivityFromArchivedData(data);
}

}  // namespace

// ---- Firing ----

void _AGXAlarmEngine::_timerFired(const PersistentTimerPtr&) {
    // nextFireDate_, postedAhead_ and lastFiringEnd_ are used below without a lock; running on the
    // serial engine queue is what protects them.
    dispatchQueue_->assertCurrent();
    AGXEngineLog(kTSVNLogInfo, "Timer Fired.");
    const double current = now();
    const double end = current + kFireWindowAhead;
    // Example: at 1000 with a planned date of 900, the window starts at 940, so rows due before
    // 940 are passed over. A planned date of 970 is kept as it is. The window therefore reaches
    // back 60 s at the most.
    if (!nextFireDate_ || current - kFireWindowBehind > *nextFireDate_) {
        nextFireDate_ = current - kFireWindowBehind;
        AGXEngineLog(kTSVNLogInfo, "Fire date suspiciously old. Resetting to one minute before now.");
    }

    AGXSideTableContextPtr context = openSideTable();
    std::vector<AGXSideAlarmPtr> due;
    // Without a context nothing is due, but the method still runs to its end so that the timer is
    // set again.
    if (context) due = context->alarmsBetweenStartDate(*nextFireDate_, end);
    // Runs on the first firing after start-up that has a side table. Refiring rows are taken
    // however old they are, since the 60 s limit above would drop reminders that fired before the
    // restart.
    if (context && refirePastAlarmsForInitialUpdate_) {
        std::set<std::string> ids;
        // Starting with the rows already due keeps a refiring row that also lies in the window
        // from being added a second time.
        for (const auto& row : due) ids.insert(alarmIDText(*row));
        for (const auto& row : context->refiringAlarms()) {
            const auto fire = row->fireTime();
            // A row at or beyond the window's end is left to a later timer; one without a fire
            // time cannot be placed and is skipped.
            if (ids.count(alarmIDText(*row)) || !fire || *fire >= end) continue;
            // Acknowledged at or after it fired: done with, not posted again after a restart.
            if (_isAlarmAcknowledgedWithAcknowledgedDate(row->acknowledgedDate(), fire)) continue;
            // A refill keeps the held row and writes the past occurrence again: one alert per alarm.
            ids.insert(alarmIDText(*row));
            due.push_back(row);
        }
        // Cleared inside the context check, so a firing that could not open the side table leaves
        // the work to the next one.
        refirePastAlarmsForInitialUpdate_ = false;
    }

    // Rows the last firing posted early are not posted again by the timer set for them.
    std::erase_if(postedAhead_, [&](const auto& posted) { return posted.second < *nextFireDate_; });
    // The key pairs the alarm ID with the exact fire time. The same alarm at another time, such as
    // a later occurrence, has a different key and still goes out.
    std::erase_if(due, [&](const AGXSideAlarmPtr& row) {
        const auto key = std::make_pair(alarmIDText(*row), row->fireTime().value_or(0));
        return std::find(postedAhead_.begin(), postedAhead_.end(), key) != postedAhead_.end();
    });
    // Must follow the filter above, or rows would match their own entries and be dropped. Example:
    // at 1000 a row due at 1020 is posted and remembered; when a timer set for 1020 finds it
    // again, the entry is still there (1020 is not below the window's start) and stops a second
    // alert.
    for (const auto& row : due) {
        if (auto fire = row->fireTime(); fire && *fire > current) postedAhead_.emplace_back(alarmIDText(*row), *fire);
    }

    AGXEngineLog(kTSVNLogInfo, "Found {} alarm(s)", due.size());
    if (!due.empty()) {
        std::vector<AGXSideAlarmPtr> removals;
        // Fills removals with the rows of completed reminders as a side result; they are deleted
        // after the notification has been queued.
        std::vector<AGXCalendarItemAlertInfoPtr> infos = alertInfosForRows(due, removals);
        _notifyAlarmsFired(std::move(infos));
        // Rows reach this point only through context, so it is not null here.
        if (!removals.empty()) {
            for (const auto& row : removals) context->deleteAlarm(row);
            if (auto saved = context->save(); !saved) {
                AGXEngineLog(kTSVNLogError, "Unable to save alarm side table when pruning side alarms: {}",
                             saved.error().description());
            }
        }
    }
    // Set before _rescheduleTimer runs, whose catch-up looks for rows after this moment. With the
    // old value it would find the rows of this very firing and post them again.
    lastFiringEnd_ = end;
    nextFireDate_.reset();
    _rescheduleTimer();
}

// Builds one alert per row from up to two reads of the item plus the row itself. A row can drop
// out without an alert: its item is gone, it has no link, or its reminder is completed. Only the
// last case puts the row in removals.
std::vector<AGXCalendarItemAlertInfoPtr> _AGXAlarmEngine::alertInfosForRows(const std::vector<AGXSideAlarmPtr>& due,
                                                                            std::vector<AGXSideAlarmPtr>& removals) {
    std::vector<AGXCalendarItemAlertInfoPtr> infos;
    auto handle = cal::CalDBConnection::open(cal::kCalDatabaseOptionNone);
    const cal::GregorianCalendar calendar(cal::CalCalendarTimeZone());
    for (const auto& row : due) {
        // a. The row's zone and item.
        std::optional<cal::TimeZone> zone;
        if (auto name = row->entityTimeZone(); name && !name->empty()) zone = cal::TimeZone::named(*name);
        const int32_t rowNumber = row->entityID().value_or(0);
        const std::optional<double> entityDate = row->entityDate();

        AGXCalendarItemAlertInfo::Fields f;
        f.date = entityDate;
        f.timeZone = zone;
        std::optional<std::string> url;
        bool isEvent = false;
        bool remove = false;
        const cal::CalDBLocationRow* location = nullptr;
        std::optional<cal::CalDBItemRow> first;

        // With protected data available the item itself is the source and must exist; otherwise
        // the side row alone must be enough for an alert.
        if (cal::CalProtectedDataAvailable()) {
            // b. The first read.
            if (handle) first = handle.value()->calendarItemWithRowID(rowNumber);
            if (!first) continue;  // the item is gone: no alert, the row stays
            isEvent = first->isEntityType(cal::kCalEntityKindEvent);
            f.title = first->summary;
            location = preferredLocation(*first);
            if (location) f.location = !location->title.empty() ? location->title : location->address;
            if (isEvent) {
                // The stored event may be the start of a series, so its length is carried over to
                // this occurrence as calendar components: stored as 10:00 to 11:30, an occurrence
                // at 14:00 ends at 15:30.
                if (entityDate) {
                    const auto span = calendar.componentsFromDateToDate(first->startDate, first->endDate);
                    f.endDate = calendar.dateByAddingComponents(span, *entityDate);
                }
                f.tentative = tentative(*first);
                url = first->URLForOccurrenceDate(entityDate.value_or(first->startDate));
                f.pseudoEvent = first->calendar && first->calendar->isSuggestedEventCalendar;
            } else {
                f.publisherBulletinID = _publisherBulletinIDForTask(&*first);
                url = first->URL;
                // The completed reminder's row goes to the caller for deletion, and the remove
                // flag stops the alert further down.
                if (first->completionDate) {
                    AGXEngineLog(kTSVNLogInfo, "Removing side alarm for completed reminder with rowID: {}", rowNumber);
                    removals.push_back(row);
                    remove = true;
                }
            }
        } else {
            // c. Locked since boot: what the row holds.
            url = row->entityURI();
            // The link becomes the alert's entity ID, and while the data is locked the row is its
            // one source, so a row without it cannot fire.
            if (!url || url->empty()) {
                AGXEngineLog(kTSVNLogInfo, "Side alarm has no Entity URI, will not fire. rowID: {}", rowNumber);
                continue;
            }
            // The item's kind cannot be asked of the database here, so the scheme of the link
            // tells events from reminders.
            isEvent = cal::CalURLScheme(*url) == cal::kCalEventURLScheme;
            f.allDay = row->allDay().value_or(false);
        }

        // d. The second read.
        std::optional<cal::CalDBItemRow> second;
        // Tried in the locked case as well. When it finds the item, its kind and all-day flag
        // replace those taken from the link and the row; when it does not, those values stand.
        if (handle) second = handle.value()->calendarItemWithRowID(rowNumber);
        if (second) {
            isEvent = second->isEntityType(cal::kCalEntityKindEvent);
            if (isEvent) {
                f.allDay = second->allDay;
                // The fraction of the date is cut off: 700000000.75 with row 42 gives
                // "calshow:700000000?eventid=42".
                if (entityDate) f.action = fmt::format("calshow:{}?eventid={}", static_cast<int64_t>(std::trunc(*entityDate)), rowNumber);
                f.isOffsetFromTravelTimeStart = second->travelTime > 0;
            } else {
                f.allDay = second->dueDateAllDay;
                // An all-day reminder gets an end one second after its date, 5000 to 5001, so that
                // its span is not empty.
                if (second->dueDateAllDay && entityDate) f.endDate = *entityDate + 1;
                f.appLink = appLinkFromData(second->appLinkData);
                f.action = !second->action.empty() ? second->action : second->URL;
            }
            // The dismissal ID is filled just for stores that cannot keep acknowledgement dates;
            // for the others it stays empty.
            if (second->calendar && second->calendar->store)
                f.dismissalID = second->calendar->store->supportsAlarmAcknowledgedDates ? std::nullopt : nonEmpty(second->uniqueIdentifier);
        }

        // e. Acknowledgement, refiring and the alarm ID from the row.
        const auto acknowledgedDate = row->acknowledgedDate();
        const auto fireTime = row->fireTime();
        // Stricter than _isAlarmAcknowledgedWithAcknowledgedDate: no time before the fire time is
        // allowed for, and a row without a fire time does not count as acknowledged.
        f.acknowledged = acknowledgedDate && fireTime && *acknowledgedDate - *fireTime >= 0;
        // An acknowledgement date of 1.0 or more ends refiring whatever the row says; a smaller
        // value, such as 0, is treated as no acknowledgement.
        f.refiring = (acknowledgedDate && *acknowledgedDate >= 1.0) ? false : row->refiring().value_or(false);
        f.alarmID = _alertInfoAlarmIDFromSideAlarm(*row);
        f.externalID = row->externalID();
        f.proximity = 0;

        // f. The alert info.
        if (!url || remove) continue;
        f.entityID = *url;
        // The fields are moved into the info, so f must not be read after this; what remains is
        // added through setters.
        auto info = AGXCalendarItemAlertInfo::create(std::move(f));
        // first is empty when the data was locked, and then the map, organizer and route details
        // stay unset. location points into first, which lives until the end of this pass.
        if (first && isEvent) {
            if (location) {
                if (!location->mapKitHandle.empty())
                    info->setPlotwynHandle(std::vector<uint8_t>(location->mapKitHandle.begin(), location->mapKitHandle.end()));
                if (location->geoLocation) {
                    info->setHasGeoLocationCoordinates(true);
                    info->setGeoLocationCoordinates({location->geoLocation->latitude, location->geoLocation->longitude});
                }
            }
            if (first->organizer) {
                info->setHasOrganizerThatIsNotCurrentUser(!first->organizer->isSelf);
                info->setOrganizerEmailAddress(nonEmpty(first->organizer->emailAddress));
            }
            if (first->startLocation) info->setStartLocationRouting(nonEmpty(first->startLocation->routing));
        }
        if (first && location) info->setLocationAddress(nonEmpty(location->address));
        infos.push_back(std::move(info));
    }
    return infos;
}

void _AGXAlarmEngine::_notifyAlarmsFired(std::vector<AGXCalendarItemAlertInfoPtr> alertInfos) {
    if (alertInfos.empty()) return;
    const std::weak_ptr<_AGXAlarmEngine> weak = weak_from_this();
    // Observers are called on the main queue, not the engine queue. The weak pointer lets a queued
    // post lapse if the engine goes away first.
    kestros::dispatch::Queue::main()->async([weak, infos = std::move(alertInfos)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        AGXEngineLog(kTSVNLogInfo, "Notifying: {} alarms fired.", infos.size());
        // The alerts are stored before the post, because the notification carries just their
        // number and an observer may look them up while it is being notified.
        const int64_t post = keepFiredPost(std::move(infos));
        kestros::notify::NotificationCenter::defaultCenter().post(
            AGXAlarmEngineAlarmsDidFireNotification, self.get(),
            kestros::plist::Value::dictionary({{AGXAlarmEngineAlarmOccurrencesKey, kestros::plist::Value::integer(post)}}));
    });
}

// ---- Stale refiring rows ----

void _AGXAlarmEngine::_removeStaleRefiringAlarmsWithEventStore(const StorePtr& eventStore) {
    AGXSideTableContextPtr context = openSideTable();
    if (!context) {
        AGXEngineLog(kTSVNLogWarning, "{} - Unable to create side table context; stale refiring alarms will NOT be removed",
                     "-[_AGXAlarmEngine _removeStaleRefiringAlarmsWithEventStore:]");
        return;
    }
    AGXEngineLog(kTSVNLogInfo, "Checking for stale refiring side alarms to remove...");
    const double current = now();
    std::vector<AGXSideAlarmPtr> removals;
    // Rows are gathered first and deleted after the loop, so the list is not changed while it is
    // walked. Each check that removes a row then moves on, so a row is listed once.
    for (const auto& row : context->refiringAlarms()) {
        const int32_t alarmRow = row->alarmID().value_or(0);
        // a. The alarm.
        std::shared_ptr<cal::CalAlarm> alarm;
        if (auto object = eventStore->publicObjectWithObjectID(cal::CalObjectID::make(cal::kCalEntityKindAlarm, alarmRow)))
            alarm = std::dynamic_pointer_cast<cal::CalAlarm>(object);
        // b. The row's own acknowledgement.
        const bool sideAcknowledged = _isAlarmAcknowledgedWithAcknowledgedDate(row->acknowledgedDate(), row->fireTime());
        // Only noted here; the row is removed further down, after the checks on the stored alarm.
        if (sideAcknowledged) {
            AGXEngineLog(kTSVNLogInfo, "Removing refiring side alarm for alarm row ID {} because it was acknowledged (sideAlarm check)",
                         alarmRow);
        }
        if (!alarm) {  // c.
            AGXEngineLog(kTSVNLogInfo, "Removing refiring side alarm for row ID {} because the AGXAlarm is gone", alarmRow);
            removals.push_back(row);
            continue;
        }
        // The stored alarm has an acknowledgement of its own, measured against the row's fire
        // time. Either one is enough to end the refiring.
        if (_isAlarmAcknowledgedWithAcknowledgedDate(alarm->acknowledgedDate(), row->fireTime())) {  // d.
            AGXEngineLog(kTSVNLogInfo, "Removing refiring side alarm for row ID {} because it was acknowledged (AGXAlarm check)",
                         alarmRow);
            removals.push_back(row);
            continue;
        }
        if (sideAcknowledged) {  // e.
            removals.push_back(row);
            continue;
        }
        const auto owner = alarm->owner();
        if (!owner) {  // f.
            AGXEngineLog(kTSVNLogInfo, "Removing refiring side alarm for row ID {} because the owning entity is gone", alarmRow);
            removals.push_back(row);
            continue;
        }
        const auto reminder = std::dynamic_pointer_cast<cal::CalReminder>(owner);
        if (reminder && reminder->completionDate()) {  // g.
            AGXEngineLog(kTSVNLogInfo, "Removing refiring side alarm for row ID {} because the reminder was completed", alarmRow);
            removals.push_back(row);
            continue;
        }
        // h. Moved into the future.
        std::optional<double> newFireDate = alarm->absoluteDate();
        if (!newFireDate && std::fabs(alarm->relativeOffset()) >= std::numeric_limits<double>::epsilon()) {
            // Example: an event starting at 10000 with an offset of -900 gives 9100. An undated
            // reminder gives no date, and the row stays.
            if (const auto event = std::dynamic_pointer_cast<cal::CalEvent>(owner)) newFireDate = event->startDate() + alarm->relativeOffset();
            else if (reminder && reminder->dueDate()) newFireDate = *reminder->dueDate() + alarm->relativeOffset();
        }
        // With a new date of 9100 and a current time of 9000, the alarm has yet to fire at its new
        // time, so the row for the old time is stale.
        if (newFireDate && current < *newFireDate) {
            AGXEngineLog(kTSVNLogInfo,
                         "Removing refiring side alarm for row ID {} because the fire date moved into the future (old = {}, new = {})",
                         alarmRow, dateText(row->fireTime()), dateText(newFireDate));
            removals.push_back(row);
        }
        // i. Otherwise the row stays.
    }
    if (removals.empty()) return;
    // The deletions are collected in the context and written by the one save that follows; with
    // nothing to remove, no save takes place.
    for (const auto& row : removals) context->deleteAlarm(row);
    (void)context->save();
}

}  // namespace peltocalendar
