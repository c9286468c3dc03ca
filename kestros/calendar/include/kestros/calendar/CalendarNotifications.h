#pragma once

// Calendar-store notifications and their monitor.
//
// A calendar-store notification tells the wearer of something that happened in the calendar data:
// an invitation to an event (types 0, 1), a cancelled invitation (2), an invitee's response (3), a
// change in a shared calendar (4-7, 11), an invitation to a shared calendar or reminder list (8),
// a reply to such an invitation (9, 10), a suggested event added, deleted or updated (12-14). The
// database keeps them as rows (object kind kCalEntityKindNotification) in the store file's
// "notifications" list; tests and kestrosctl add them; the triggers of the wrist provider make
// them in memory only (CalNotification::create).
//
// Ties to the rest of the data:
// - an event invitation (0-3) may name its event (`eventIdentifier`; its URI is then the event's
//   URL): setting the event's invitation status to 1 (seen) hides it, to 0 (answered) removes it;
// - a shared-calendar invitation (8) names its calendar (`calendarIdentifier`; URI the calendar's
//   external URI): hiding the calendar from the notification centre hides it;
// - a resource change or suggestion (4-7, 11-14) names the changed item (`calendarItemURI`);
//   removing the resource change deletes the row;
// - an invite reply (9, 10) has its object identifier's URI as URI; removing it deletes the row.
//
// The monitor (CalNotificationMonitor) keeps the current references of one store's notifications
// and posts, on the in-process default centre with itself as the object:
// - AGXNotificationsDisplayUnalertedNotification, user info {AGXEventNotificationsKey: [URI],
//   AGXReminderNotificationsKey: [URI]} (the URI strings of the notifications not alerted yet,
//   in the references' order; CalNotificationMonitor::notificationsForUserInfo gives the objects);
//   after posting, the monitor marks them alerted in the database;
// - AGXNotificationCountChangedNotification, user info {AGXNotificationEventCountKey: int}: the
//   number of event notifications that are not hidden, when it changed;
// - AGXNotificationsChangedNotification, no user info: the references changed.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/notify/UserInfo.h"

namespace kestros::calendar {

inline constexpr char AGXNotificationsDisplayUnalertedNotification[] = "AGXNotificationsDisplayUnalertedNotification";
inline constexpr char AGXNotificationCountChangedNotification[] = "AGXNotificationCountChangedNotification";
inline constexpr char AGXNotificationsChangedNotification[] = "AGXNotificationsChangedNotification";
inline constexpr char AGXEventNotificationsKey[] = "AGXEventNotificationsKey";
inline constexpr char AGXReminderNotificationsKey[] = "AGXReminderNotificationsKey";
inline constexpr char AGXNotificationEventCountKey[] = "AGXNotificationEventCountKey";

enum CalNotificationType : int64_t {
    kCalNotificationTypeInvitation = 0,
    kCalNotificationTypeInvitationUpdate = 1,
    kCalNotificationTypeInvitationCancelled = 2,
    kCalNotificationTypeInviteeResponse = 3,
    kCalNotificationTypeResourceChangeEventAdded = 4,
    kCalNotificationTypeResourceChangeEventUpdated = 5,
    kCalNotificationTypeResourceChangeEventDeleted = 6,
    kCalNotificationTypeResourceChangeCalendar = 7,
    kCalNotificationTypeSharedCalendarInvitation = 8,
    kCalNotificationTypeSharedCalendarInviteReply = 9,
    kCalNotificationTypeSharedCalendarInviteReplyDeclined = 10,
    kCalNotificationTypeResourceChangeOther = 11,
    kCalNotificationTypeSuggestedEventAdded = 12,
    kCalNotificationTypeSuggestedEventDeleted = 13,
    kCalNotificationTypeSuggestedEventUpdated = 14,
};

// Change types of resource changes and suggestions.
enum CalResourceChangeType : int64_t {
    kCalResourceChangeTypeNone = 0,
    kCalResourceChangeTypeAdded = 1,
    kCalResourceChangeTypeUpdated = 2,
    kCalResourceChangeTypeDeleted = 3,
    kCalResourceChangeTypeCalendarDeleted = 4,
};

// The notification's sender (inviter, organizer, replying invitee).
struct CalNotificationIdentity {
    std::string name;
    std::string emailAddress;
    bool operator==(const CalNotificationIdentity&) const = default;
};

// An attendee as an invitation notification lists it.
struct CalInvitationNotificationAttendee {
    CalParticipant participant;
    bool operator==(const CalInvitationNotificationAttendee&) const = default;
};

// The change object behind a resource change (resourceChangeFromEventStore).
class CalResourceChange {
public:
    CalObjectID objectID;
    int64_t changeType = kCalResourceChangeTypeNone;
    // The changed item, when the store still has it.
    std::shared_ptr<CalCalendarItem> calendarItem;
};

class CalNotification : public CalObject {
public:
    static std::shared_ptr<CalNotification> create(int64_t type);

    int64_t type() const { return type_; }
    void setType(int64_t v) { type_ = v; }
    // Whose section the notification belongs to (EntityType: 0 events, 1 reminders).
    int64_t entityType() const { return entityType_; }
    void setEntityType(int64_t v) { entityType_ = v; }
    // Empty when none.
    const std::string& URI() const { return URI_; }
    void setURI(std::string v) { URI_ = std::move(v); }
    const std::string& title() const { return title_; }
    void setTitle(std::string v) { title_ = std::move(v); }
    // Invitations: the event's status; replies: the reply's status (ParticipantStatus).
    int64_t status() const { return status_; }
    void setStatus(int64_t v) { status_ = v; }
    int64_t participationStatus() const { return participationStatus_; }
    void setParticipationStatus(int64_t v) { participationStatus_ = v; }
    bool alerted() const { return alerted_; }
    void setAlerted(bool v) { alerted_ = v; }
    bool hiddenFromNotificationCenter() const { return hidden_; }
    void setHiddenFromNotificationCenter(bool v) { hidden_ = v; }

    std::optional<CalDate> startDate() const { return startDate_; }
    void setStartDate(std::optional<CalDate> v) { startDate_ = v; }
    std::optional<CalDate> endDate() const { return endDate_; }
    void setEndDate(std::optional<CalDate> v) { endDate_ = v; }
    bool isAllDay() const { return allDay_; }
    bool allDay() const { return allDay_; }
    void setAllDay(bool v) { allDay_ = v; }
    bool hasRecurrenceRules() const { return hasRecurrenceRules_; }
    void setHasRecurrenceRules(bool v) { hasRecurrenceRules_ = v; }
    const std::string& location() const { return location_; }
    void setLocation(std::string v) { location_ = std::move(v); }

    // The sender: organizer of an invitation, inviter of a shared calendar, the replier.
    const CalNotificationIdentity& identity() const { return identity_; }
    void setIdentity(CalNotificationIdentity v) { identity_ = std::move(v); }
    const std::string& organizerName() const { return identity_.name; }
    void setOrganizerName(std::string v) { identity_.name = std::move(v); }
    const std::string& organizerEmailAddress() const { return identity_.emailAddress; }
    void setOrganizerEmailAddress(std::string v) { identity_.emailAddress = std::move(v); }

    // Invitation changes.
    bool timeChanged() const { return timeChanged_; }
    void setTimeChanged(bool v) { timeChanged_ = v; }
    bool dateChanged() const { return dateChanged_; }
    void setDateChanged(bool v) { dateChanged_ = v; }
    bool locationChanged() const { return locationChanged_; }
    void setLocationChanged(bool v) { locationChanged_ = v; }
    bool titleChanged() const { return titleChanged_; }
    void setTitleChanged(bool v) { titleChanged_ = v; }
    bool attendeeReplyChanged() const { return attendeeReplyChanged_; }
    void setAttendeeReplyChanged(bool v) { attendeeReplyChanged_ = v; }
    const std::vector<CalInvitationNotificationAttendee>& attendees() const { return attendees_; }
    void setAttendees(std::vector<CalInvitationNotificationAttendee> v) { attendees_ = std::move(v); }

    // Resource changes and suggestions.
    int64_t changeType() const { return changeType_; }
    void setChangeType(int64_t v) { changeType_ = v; }
    // The row of the event the change is about (0 when none).
    int64_t eventID() const { return eventID_; }
    void setEventID(int64_t v) { eventID_ = v; }
    const std::string& calendarItemURI() const { return calendarItemURI_; }
    void setCalendarItemURI(std::string v) { calendarItemURI_ = std::move(v); }
    const std::string& calendarName() const { return calendarName_; }
    void setCalendarName(std::string v) { calendarName_ = std::move(v); }
    // The change object, with the changed item looked up in the store.
    std::shared_ptr<CalResourceChange> resourceChangeFromEventStore(const std::shared_ptr<CalStore>& store) const;

    // Ties (see the top of this file).
    const std::string& eventIdentifier() const { return eventIdentifier_; }
    void setEventIdentifier(std::string v) { eventIdentifier_ = std::move(v); }
    const std::string& calendarIdentifier() const { return calendarIdentifier_; }
    void setCalendarIdentifier(std::string v) { calendarIdentifier_ = std::move(v); }

    bool isEventInvitation() const { return type_ >= 0 && type_ <= 3; }
    bool isResourceChange() const {
        return (type_ >= 4 && type_ <= 7) || type_ == 11 || (type_ >= 12 && type_ <= 14);
    }
    bool isInviteReply() const { return type_ == 9 || type_ == 10; }
    bool isSharedCalendarInvitation() const { return type_ == 8; }

    // Same content (identity, type, texts, dates, flags; not the alerted flag).
    bool isEqual(const CalNotification& other) const;

private:
    friend struct CalObjectAccess;
    CalNotification();
    int64_t type_ = 0;
    int64_t entityType_ = kEntityTypeEvent;
    std::string URI_;
    std::string title_;
    int64_t status_ = 0;
    int64_t participationStatus_ = 0;
    bool alerted_ = false;
    bool hidden_ = false;
    std::optional<CalDate> startDate_;
    std::optional<CalDate> endDate_;
    bool allDay_ = false;
    bool hasRecurrenceRules_ = false;
    std::string location_;
    CalNotificationIdentity identity_;
    bool timeChanged_ = false;
    bool dateChanged_ = false;
    bool locationChanged_ = false;
    bool titleChanged_ = false;
    bool attendeeReplyChanged_ = false;
    std::vector<CalInvitationNotificationAttendee> attendees_;
    int64_t changeType_ = kCalResourceChangeTypeNone;
    int64_t eventID_ = 0;
    std::string calendarItemURI_;
    std::string calendarName_;
    std::string eventIdentifier_;
    std::string calendarIdentifier_;
};

// One entry of the monitor's lists.
class CalNotificationReference {
public:
    explicit CalNotificationReference(std::shared_ptr<CalNotification> notification)
        : notification_(std::move(notification)) {}
    const std::shared_ptr<CalNotification>& notification() const { return notification_; }

private:
    std::shared_ptr<CalNotification> notification_;
};

class CalNotificationMonitor : public std::enable_shared_from_this<CalNotificationMonitor> {
public:
    using StoreGetter = std::function<std::shared_ptr<CalStore>()>;

    // With onlyEvents the monitor follows only the events section's notifications (its reminder
    // list stays empty). The getter gives the store to read at each reload (none: nothing read).
    static std::shared_ptr<CalNotificationMonitor> create(bool onlyEvents, StoreGetter storeGetter);
    ~CalNotificationMonitor();

    // start: the first reload (asynchronously on the monitor's queue); stop: no more reloads or posts.
    void start();
    void stop();
    bool isRunning() const;
    // Reload asynchronously on the monitor's queue / now, on the caller's thread (with `wait`, also
    // after the pending asynchronous reloads ran).
    void attemptReload();
    void attemptReloadSynchronously(bool wait);

    std::vector<std::shared_ptr<CalNotificationReference>> eventNotificationReferences() const;
    std::vector<std::shared_ptr<CalNotificationReference>> reminderNotificationReferences() const;
    // The notifications that an unalerted post's user info names (under either key), in order;
    // URIs that are no longer among the references are left out.
    std::vector<std::shared_ptr<CalNotification>> notificationsForUserInfo(const notify::UserInfo& userInfo,
                                                                           const char* key = AGXEventNotificationsKey) const;

private:
    CalNotificationMonitor(bool onlyEvents, StoreGetter storeGetter);
    void reload_locked();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestros::calendar
