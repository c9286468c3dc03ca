#pragma once

// The calendar database: events, reminders, their alarms, calendars, sources and the calendar-store
// notifications (CalendarNotifications.h), kept in the calendar store file (kCalendarStoreFile,
// CalendarStore.h) so that the system's other readers of that file keep working.
//
// Layers:
// - CalDatabase: the process-wide data (one per process, CalDatabase::shared(); tests may open a
//   second one on the same file to play another process). It loads the store file at first use,
//   writes it atomically at every save under an flock of "<file>.lock" (reloading first when
//   another writer saved since), bumps the sequence number, records the change, posts
//   kCalDatabaseChangedNotification system-wide and reloads when another writer posts it.
// - CalStore: one open store instance (a provider's event store). Every look-up answers new
//   objects: a snapshot the caller owns and may change; nothing reaches the database before a save.
//   A store is safe to use from any thread. While it lives it posts kCalStoreChangedNotification
//   (object: the store) after every change of the database.
// - CalObject and its kinds below: the objects the store answers.
//
// Dates are seconds since 2001-01-01 00:00:00 UTC (CalDate). A time zone is named by its name
// ("Europe/Vienna"); an empty name is a floating item (its wall-clock time in the calendar's zone).
// Events are single occurrences: an event's one occurrence starts at its start date.
//
// File form (the keys of CalendarStore.h, plus):
//   "sequence": int, "changes": [{"sequence": int, "kind": text, "rowID": int}],
//   "nextRowIDs": {"item": int, "alarm": int, "calendar": int, "source": int, "notification": int},
//   "defaultEventCalendar": text, "defaultReminderCalendar": text,
//   "sources": [...], "reminders": [...], "notifications": [...];
//   calendars gain "rowID", "source", "externalURI", "isSuggestions", "sharingInvitation",
//   "readOnly", "hiddenFromNotifications", "order"; events gain "uniqueIdentifier",
//   "externalIdentifier", "notes", "location", "structuredLocation", "startLocation", "timeZone",
//   "organizer", "attendees", "alarms", "invitationStatus", "isInvitation", "canBeRespondedTo",
//   "travelTime", "appLink", "action". Every reader takes what it knows and keeps entries it does
//   not understand out (logged drop); the database never writes an entry it could not read back.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/calendar/CalendarNames.h"
#include "kestros/calendar/CalendarStore.h"
#include "kestros/plist/Value.h"

namespace kestros::calendar {

using CalDate = double;

class CalStore;
class CalDatabase;
class CalCalendarItem;
class CalNotification;

// ---------------------------------------------------------------------------------------------
// URLs and schemes.

inline constexpr char kCalEventURLScheme[] = "x-quillon-calevent";
inline constexpr char kCalReminderURLScheme[] = "x-quillon-reminder";
// Object identifiers as URLs: "x-quillon-calobject://<entity kind>/<row>".
inline constexpr char kCalObjectIDURLScheme[] = "x-quillon-calobject";
// (The location-alarm bundle path, kCalLocationAlarmBundlePath, is the calendar library's.)

// "<scheme>://<identifier percent-escaped>" (the identifier escapes "/?&:$+,;=@" and everything
// not allowed in a URL).
std::string CalEventURLForIdentifier(std::string_view uniqueIdentifier);
std::string CalReminderURLForIdentifier(std::string_view uniqueIdentifier);
// The scheme of a URL text ("" when there is none).
std::string CalURLScheme(std::string_view url);
// The URL's resource specifier: the text after "<scheme>:" ("" when there is no scheme).
std::string CalURLResourceSpecifier(std::string_view url);
// The unescaped identifier of an entity URL of the given scheme; none for another scheme or an
// empty identifier.
std::optional<std::string> CalIdentifierFromEntityURL(std::string_view url, std::string_view scheme);
// Percent-escaping in UTF-8 of everything but unreserved characters (so also "/?&:$+,;=@").
std::string CalPercentEscape(std::string_view text);
// Removes percent escapes; malformed escapes stay as they are.
std::string CalPercentUnescape(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Object identifiers. Entity kinds of the database (events 2, reminders 3, alarms 4, fixed).

enum CalEntityKind : int32_t {
    kCalEntityKindNone = 0,
    kCalEntityKindCalendar = 1,
    kCalEntityKindEvent = 2,
    kCalEntityKindReminder = 3,
    kCalEntityKindAlarm = 4,
    kCalEntityKindSource = 5,
    kCalEntityKindNotification = 6,
};

struct CalObjectID {
    int32_t entityType = kCalEntityKindNone;
    int32_t rowID = 0;

    static CalObjectID make(int32_t entityType, int32_t rowID) { return CalObjectID{entityType, rowID}; }
    // From "x-quillon-calobject://<kind>/<row>"; none for any other text.
    static std::optional<CalObjectID> objectIDWithURL(std::string_view url);
    std::string URIRepresentation() const;
    // The text a bulletin uses for the object: its URI representation.
    std::string stringRepresentation() const { return URIRepresentation(); }
    bool isValid() const { return entityType != kCalEntityKindNone && rowID > 0; }
    auto operator<=>(const CalObjectID&) const = default;
};

// Entity-type bit sets of calendars (CalendarStore.h's EntityType 0/1 as bits).
inline constexpr int kCalEntityMaskEvent = 1;
inline constexpr int kCalEntityMaskReminder = 2;

// Save spans (a plain event is one occurrence; every span saves that occurrence).
enum CalSpan : int { kCalSpanThisEvent = 0, kCalSpanFutureEvents = 1, kCalSpanAllEvents = 2 };

// Invitation status of an event: 0 answered or none, 1 seen (a cleared invitation), 2 new.
enum CalInvitationStatus : int64_t {
    kCalInvitationStatusNone = 0,
    kCalInvitationStatusSeen = 1,
    kCalInvitationStatusNew = 2,
};

// Source types.
enum CalSourceType : int64_t {
    kCalSourceTypeLocal = 0,
    kCalSourceTypeExchange = 1,
    kCalSourceTypeCalDAV = 2,
    kCalSourceTypeMobileMe = 3,
    kCalSourceTypeSubscribed = 4,
    kCalSourceTypeBirthdays = 5,
};

// Sort orders of reminder fetches.
enum CalReminderSortOrder : int { kCalReminderSortOrderNone = 0, kCalReminderSortOrderDueDateAscending = 4 };

// Date components as reminders keep them; a field equal to kCalUndefinedDateComponent is not set.
inline constexpr int32_t kCalUndefinedDateComponent = 0x7FFFFFFF;
struct CalDateComponents {
    int32_t year = kCalUndefinedDateComponent;
    int32_t month = kCalUndefinedDateComponent;
    int32_t day = kCalUndefinedDateComponent;
    int32_t hour = kCalUndefinedDateComponent;
    int32_t minute = kCalUndefinedDateComponent;
    int32_t second = kCalUndefinedDateComponent;
    // The zone the fields are in; empty: floating (read in the calendar time zone).
    std::string timeZone;

    // The components of a date in a zone (every field set; empty zone: the calendar time zone).
    static CalDateComponents fromDate(CalDate date, std::string_view timeZone, bool withTime = true);
    // The date of the fields (missing time: 00:00:00) in their zone, or in the calendar time zone
    // when floating; none without year, month and day.
    std::optional<CalDate> date() const;
    bool hasTimeComponents() const {
        return hour != kCalUndefinedDateComponent && minute != kCalUndefinedDateComponent &&
               second != kCalUndefinedDateComponent;
    }
    bool operator==(const CalDateComponents&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Objects.

class CalObject : public std::enable_shared_from_this<CalObject> {
public:
    virtual ~CalObject();
    CalObjectID objectID() const { return objectID_; }
    int32_t entityKind() const { return objectID_.entityType; }
    // Not saved yet (no row).
    bool isNew() const { return objectID_.rowID <= 0; }
    // The store the object came from (none for an object made without one).
    std::shared_ptr<CalStore> eventStore() const { return store_.lock(); }

protected:
    CalObject() = default;
    CalObject(const CalObject&) = default;

private:
    friend class CalStore;
    friend class CalDatabase;
    friend struct CalObjectAccess;
    CalObjectID objectID_;
    std::weak_ptr<CalStore> store_;
};

// What a source allows.
struct CalSourceConstraints {
    bool allowsEvents = true;
    bool allowsTasks = true;
    // Calendars of the source may be added, deleted and modified.
    bool allowsCalendarAddDeleteModify = true;
};

class CalSource : public CalObject {
public:
    static std::shared_ptr<CalSource> create();

    const std::string& sourceIdentifier() const { return sourceIdentifier_; }
    void setSourceIdentifier(std::string v) { sourceIdentifier_ = std::move(v); }
    const std::string& title() const { return title_; }
    void setTitle(std::string v) { title_ = std::move(v); }
    // The title shown for the source; option 1: "On My Watch" style name for the local source.
    std::string displayTitle(int options) const;
    int64_t sourceType() const { return sourceType_; }
    void setSourceType(int64_t v) { sourceType_ = v; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool v) { enabled_ = v; }
    const CalSourceConstraints& constraints() const { return constraints_; }
    void setConstraints(CalSourceConstraints v) { constraints_ = v; }
    // The account ("store") behaviour: whether it keeps acknowledged dates of alarms, and whether
    // the event status it reports is accurate.
    bool supportsAlarmAcknowledgedDates() const { return supportsAlarmAcknowledgedDates_; }
    void setSupportsAlarmAcknowledgedDates(bool v) { supportsAlarmAcknowledgedDates_ = v; }
    bool eventStatusIsAccurate() const { return eventStatusIsAccurate_; }
    void setEventStatusIsAccurate(bool v) { eventStatusIsAccurate_ = v; }

private:
    friend struct CalObjectAccess;
    std::string sourceIdentifier_;
    std::string title_;
    int64_t sourceType_ = kCalSourceTypeLocal;
    bool enabled_ = true;
    CalSourceConstraints constraints_;
    bool supportsAlarmAcknowledgedDates_ = true;
    bool eventStatusIsAccurate_ = true;
};

class CalCalendar : public CalObject {
public:
    static std::shared_ptr<CalCalendar> create(int64_t entityType = kEntityTypeEvent);

    const std::string& calendarIdentifier() const { return calendarIdentifier_; }
    void setCalendarIdentifier(std::string v) { calendarIdentifier_ = std::move(v); }
    const std::string& title() const { return title_; }
    void setTitle(std::string v) { title_ = std::move(v); }
    // CalendarType (0 local, 1 server, 3 subscribed, 4 birthday).
    int64_t type() const { return type_; }
    void setType(int64_t v) { type_ = v; }
    // EntityType (0 events, 1 reminders); allowedEntityTypes() is its bit (1 or 2).
    int64_t entityType() const { return entityType_; }
    void setEntityType(int64_t v) { entityType_ = v; }
    int allowedEntityTypes() const { return entityType_ == kEntityTypeReminder ? kCalEntityMaskReminder : kCalEntityMaskEvent; }
    // The source (account) or none; the source identifier names it in the file.
    std::shared_ptr<CalSource> source() const { return source_; }
    void setSource(std::shared_ptr<CalSource> v) { source_ = std::move(v); }
    const std::string& externalURI() const { return externalURI_; }
    void setExternalURI(std::string v) { externalURI_ = std::move(v); }
    // The calendar of suggested events (found in mail and messages).
    bool isSuggestedEventCalendar() const { return suggestions_; }
    void setSuggestedEventCalendar(bool v) { suggestions_ = v; }
    // A pending invitation to a shared calendar or list.
    bool sharingInvitation() const { return sharingInvitation_; }
    void setSharingInvitation(bool v) { sharingInvitation_ = v; }
    bool allowsContentModifications() const { return !readOnly_; }
    void setAllowsContentModifications(bool v) { readOnly_ = !v; }
    bool hiddenFromNotificationCenter() const { return hiddenFromNotifications_; }
    void setHiddenFromNotificationCenter(bool v) { hiddenFromNotifications_ = v; }
    int64_t displayOrder() const { return order_; }
    void setDisplayOrder(int64_t v) { order_ = v; }

    // The store's standard order of calendars: display order, then title, then identifier.
    static int compare(const CalCalendar& a, const CalCalendar& b);

private:
    friend struct CalObjectAccess;
    std::string calendarIdentifier_;
    std::string title_;
    int64_t type_ = kCalendarTypeLocal;
    int64_t entityType_ = kEntityTypeEvent;
    std::shared_ptr<CalSource> source_;
    std::string externalURI_;
    bool suggestions_ = false;
    bool sharingInvitation_ = false;
    bool readOnly_ = false;
    bool hiddenFromNotifications_ = false;
    int64_t order_ = 0;
};

struct CalGeoCoordinates {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const CalGeoCoordinates&) const = default;
};

// A location with its details (the "structured location" of an item or an alarm).
struct CalStructuredLocation {
    std::string title;
    std::string address;
    // The serialised map item, empty when none.
    std::string mapKitHandle;
    std::optional<CalGeoCoordinates> geoLocation;
    // The routing kind ("driving", "walking", ...), empty when none.
    std::string routing;
    double radius = 0;
    bool operator==(const CalStructuredLocation&) const = default;
};

struct CalParticipant {
    std::string name;
    std::string emailAddress;
    std::string URL;
    bool isCurrentUser = false;
    int64_t participantStatus = kParticipantStatusUnknown;
    std::string comment;
    bool commentChanged = false;
    bool operator==(const CalParticipant&) const = default;
};

// Alarm proximity of a location alarm: 0 none, 1 enter, 2 leave.
enum CalAlarmProximity : int64_t { kCalAlarmProximityNone = 0, kCalAlarmProximityEnter = 1, kCalAlarmProximityLeave = 2 };

class CalAlarm : public CalObject {
public:
    static std::shared_ptr<CalAlarm> alarmWithAbsoluteDate(CalDate date);
    static std::shared_ptr<CalAlarm> alarmWithRelativeOffset(double seconds);

    // The alarm's identity in the store (kept across saves); new alarms get one at creation.
    const std::string& externalID() const { return externalID_; }
    void setExternalID(std::string v) { externalID_ = std::move(v); }
    std::optional<CalDate> absoluteDate() const { return absoluteDate_; }
    void setAbsoluteDate(std::optional<CalDate> v) { absoluteDate_ = v; }
    double relativeOffset() const { return relativeOffset_; }
    void setRelativeOffset(double v) { relativeOffset_ = v; }
    std::optional<CalDate> acknowledgedDate() const { return acknowledgedDate_; }
    void setAcknowledgedDate(std::optional<CalDate> v) { acknowledgedDate_ = v; }
    const std::optional<CalStructuredLocation>& structuredLocation() const { return structuredLocation_; }
    void setStructuredLocation(std::optional<CalStructuredLocation> v) { structuredLocation_ = std::move(v); }
    int64_t proximity() const { return proximity_; }
    void setProximity(int64_t v) { proximity_ = v; }
    // A snooze alarm (made by CalCalendarItem::snoozeAlarm); its original alarm's external ID.
    bool isSnoozed() const { return !snoozedFromExternalID_.empty(); }
    const std::string& snoozedFromExternalID() const { return snoozedFromExternalID_; }

    // The item the alarm belongs to: the one it was read with, else loaded from its store.
    std::shared_ptr<CalCalendarItem> owner() const;
    // When the alarm fires for its owner's occurrence: the absolute date, else the owner's start
    // (event) or due date (reminder) plus the offset; none for a location alarm or a missing date.
    std::optional<CalDate> fireDate() const;

    bool isEqual(const CalAlarm& other) const;

private:
    friend class CalCalendarItem;
    friend struct CalObjectAccess;
    CalAlarm();
    std::string externalID_;
    std::optional<CalDate> absoluteDate_;
    double relativeOffset_ = 0;
    std::optional<CalDate> acknowledgedDate_;
    std::optional<CalStructuredLocation> structuredLocation_;
    int64_t proximity_ = kCalAlarmProximityNone;
    std::string snoozedFromExternalID_;
    std::weak_ptr<CalCalendarItem> owner_;
    int32_t ownerRowID_ = 0;
};

// What events and reminders share.
class CalCalendarItem : public CalObject {
public:
    bool isEvent() const { return entityKind() == kCalEntityKindEvent || kind_ == kCalEntityKindEvent; }
    bool isReminder() const { return entityKind() == kCalEntityKindReminder || kind_ == kCalEntityKindReminder; }

    // The item's own identifier (a new UUID for a new item).
    const std::string& calendarItemIdentifier() const { return uniqueIdentifier_; }
    const std::string& uniqueIdentifier() const { return uniqueIdentifier_; }
    void setUniqueIdentifier(std::string v) { uniqueIdentifier_ = std::move(v); }
    // The identifier the item has on its account (a server's); defaults to the unique identifier.
    const std::string& calendarItemExternalIdentifier() const {
        return externalIdentifier_.empty() ? uniqueIdentifier_ : externalIdentifier_;
    }
    void setCalendarItemExternalIdentifier(std::string v) { externalIdentifier_ = std::move(v); }
    // The item's URL: CalEventURLForIdentifier / CalReminderURLForIdentifier of its unique identifier.
    std::string URL() const;
    std::string externalURI() const { return URL(); }

    const std::string& title() const { return title_; }
    void setTitle(std::string v) { title_ = std::move(v); }
    const std::string& notes() const { return notes_; }
    void setNotes(std::string v) { notes_ = std::move(v); }
    // The location text as entered.
    const std::string& location() const { return location_; }
    void setLocation(std::string v) { location_ = std::move(v); }
    // The detailed location (the "preferred" location: the client's when set, else this).
    const std::optional<CalStructuredLocation>& structuredLocation() const { return structuredLocation_; }
    void setStructuredLocation(std::optional<CalStructuredLocation> v) { structuredLocation_ = std::move(v); }
    const std::optional<CalStructuredLocation>& clientLocation() const { return clientLocation_; }
    void setClientLocation(std::optional<CalStructuredLocation> v) { clientLocation_ = std::move(v); }
    std::optional<CalStructuredLocation> preferredLocation() const {
        return clientLocation_ ? clientLocation_ : structuredLocation_;
    }
    const std::optional<CalStructuredLocation>& startLocation() const { return startLocation_; }
    void setStartLocation(std::optional<CalStructuredLocation> v) { startLocation_ = std::move(v); }

    std::shared_ptr<CalCalendar> calendar() const { return calendar_; }
    void setCalendar(std::shared_ptr<CalCalendar> v) { calendar_ = std::move(v); }
    // The zone name; empty: floating.
    const std::string& timeZone() const { return timeZone_; }
    void setTimeZone(std::string v) { timeZone_ = std::move(v); }
    bool isAllDay() const { return allDay_; }
    void setAllDay(bool v) { allDay_ = v; }

    // The alarms in the store's order.
    const std::vector<std::shared_ptr<CalAlarm>>& alarms() const { return alarms_; }
    bool hasAlarms() const { return !alarms_.empty(); }
    void addAlarm(std::shared_ptr<CalAlarm> alarm);
    void removeAlarm(const std::shared_ptr<CalAlarm>& alarm);
    void setAlarms(std::vector<std::shared_ptr<CalAlarm>> alarms);
    // Adds (or moves) the snooze alarm of `alarm`: an absolute alarm at now (the calendar's
    // simulated time) plus the interval. The original alarm is left as it is.
    void snoozeAlarm(const std::shared_ptr<CalAlarm>& alarm, double interval);

    const std::optional<CalParticipant>& organizer() const { return organizer_; }
    void setOrganizer(std::optional<CalParticipant> v) { organizer_ = std::move(v); }
    bool hasOrganizerThatIsNotCurrentUser() const { return organizer_ && !organizer_->isCurrentUser; }
    const std::vector<CalParticipant>& attendees() const { return attendees_; }
    void setAttendees(std::vector<CalParticipant> v) { attendees_ = std::move(v); }
    bool hasAttendees() const { return !attendees_.empty(); }

    // The archived app link (a user activity's data), empty when none.
    const std::string& appLinkData() const { return appLinkData_; }
    void setAppLinkData(std::string v) { appLinkData_ = std::move(v); }
    // The item's action URL, empty when none.
    const std::string& action() const { return action_; }
    void setAction(std::string v) { action_ = std::move(v); }

    // A detached occurrence's series item: plain items have none. Kept on this object only (the
    // database stores single occurrences).
    std::shared_ptr<CalCalendarItem> originalItem() const { return originalItem_; }
    void setOriginalItem(std::shared_ptr<CalCalendarItem> v) { originalItem_ = std::move(v); }

protected:
    explicit CalCalendarItem(int32_t kind);
    CalCalendarItem(const CalCalendarItem&) = default;
    bool sharedFieldsEqual(const CalCalendarItem& other) const;

private:
    friend struct CalObjectAccess;
    int32_t kind_;
    std::string uniqueIdentifier_;
    std::string externalIdentifier_;
    std::string title_;
    std::string notes_;
    std::string location_;
    std::optional<CalStructuredLocation> structuredLocation_;
    std::optional<CalStructuredLocation> clientLocation_;
    std::optional<CalStructuredLocation> startLocation_;
    std::shared_ptr<CalCalendar> calendar_;
    std::string timeZone_;
    bool allDay_ = false;
    std::vector<std::shared_ptr<CalAlarm>> alarms_;
    std::optional<CalParticipant> organizer_;
    std::vector<CalParticipant> attendees_;
    std::string appLinkData_;
    std::string action_;
    std::shared_ptr<CalCalendarItem> originalItem_;
};

class CalEvent : public CalCalendarItem {
public:
    static std::shared_ptr<CalEvent> create();
    // A new event in the store's default calendar for new events, with the store's time zone.
    static std::shared_ptr<CalEvent> eventWithEventStore(const std::shared_ptr<CalStore>& store);

    int64_t rowID() const { return objectID().rowID; }
    CalDate startDate() const { return startDate_; }
    void setStartDate(CalDate v) { startDate_ = v; }
    CalDate endDate() const { return endDate_; }
    void setEndDate(CalDate v) { endDate_ = v; }
    double duration() const { return endDate_ - startDate_; }
    // The start of this occurrence (a plain event's start).
    CalDate occurrenceDate() const { return startDate_; }
    // The URL of the occurrence at a date (a plain event: its URL).
    std::string URLForOccurrenceDate(CalDate) const { return URL(); }
    // EventStatus (3 cancelled).
    int64_t status() const { return status_; }
    void setStatus(int64_t v) { status_ = v; }
    bool isTentative() const { return status_ == kEventStatusTentative; }
    // The device user's participation (ParticipantStatus).
    int64_t participationStatus() const { return participationStatus_; }
    void setParticipationStatus(int64_t v) { participationStatus_ = v; }
    int64_t invitationStatus() const { return invitationStatus_; }
    void setInvitationStatus(int64_t v) { invitationStatus_ = v; }
    // The device user is invited (an organizer who is someone else, or marked so).
    bool isInvitation() const { return invitation_ || hasOrganizerThatIsNotCurrentUser(); }
    void setInvitation(bool v) { invitation_ = v; }
    // The invitation may be answered from here (NO for an account that does not take replies).
    bool canBeRespondedTo() const { return canBeRespondedTo_ && isInvitation(); }
    void setCanBeRespondedTo(bool v) { canBeRespondedTo_ = v; }
    // Seconds of travel before the start, 0 when none.
    double travelTime() const { return travelTime_; }
    void setTravelTime(double v) { travelTime_ = v; }
    bool hasTravelTime() const { return travelTime_ > 0; }
    bool hasRecurrenceRules() const { return false; }

    // The platform's event equality: same identity and same content.
    bool isEqual(const CalEvent& other) const;

private:
    friend struct CalObjectAccess;
    CalEvent();
    CalDate startDate_ = 0;
    CalDate endDate_ = 0;
    int64_t status_ = kEventStatusNone;
    int64_t participationStatus_ = kParticipantStatusUnknown;
    int64_t invitationStatus_ = kCalInvitationStatusNone;
    bool invitation_ = false;
    bool canBeRespondedTo_ = true;
    double travelTime_ = 0;
};

class CalReminder : public CalCalendarItem {
public:
    static std::shared_ptr<CalReminder> create();
    // A new reminder in the store's default list for new reminders.
    static std::shared_ptr<CalReminder> reminderWithEventStore(const std::shared_ptr<CalStore>& store);

    int64_t rowID() const { return objectID().rowID; }
    const std::optional<CalDateComponents>& dueDateComponents() const { return dueDateComponents_; }
    void setDueDateComponents(std::optional<CalDateComponents> v) { dueDateComponents_ = std::move(v); }
    const std::optional<CalDateComponents>& startDateComponents() const { return startDateComponents_; }
    void setStartDateComponents(std::optional<CalDateComponents> v) { startDateComponents_ = std::move(v); }
    // The dates of the components (none without them); without start components the start is the
    // due date.
    std::optional<CalDate> dueDate() const { return dueDateComponents_ ? dueDateComponents_->date() : std::nullopt; }
    std::optional<CalDate> startDate() const {
        return startDateComponents_ ? startDateComponents_->date() : dueDate();
    }
    // The due date has no time of day.
    bool dueDateAllDay() const { return dueDateComponents_ && !dueDateComponents_->hasTimeComponents(); }
    std::optional<CalDate> completionDate() const { return completionDate_; }
    void setCompletionDate(std::optional<CalDate> v) { completionDate_ = v; }
    bool isCompleted() const { return completionDate_.has_value(); }
    // Completed now (the calendar's simulated time), or not completed.
    void setCompleted(bool completed);
    std::optional<CalDate> firstAlertDate() const { return firstAlertDate_; }
    void setFirstAlertDate(std::optional<CalDate> v) { firstAlertDate_ = v; }

    bool isEqual(const CalReminder& other) const;

private:
    friend struct CalObjectAccess;
    CalReminder();
    std::optional<CalDateComponents> dueDateComponents_;
    std::optional<CalDateComponents> startDateComponents_;
    std::optional<CalDate> completionDate_;
    std::optional<CalDate> firstAlertDate_;
};

// ---------------------------------------------------------------------------------------------
// Predicates and queries.

struct CalPredicate {
    enum Kind { kEventsInRange, kIncompleteRemindersDue, kAllReminders };
    Kind kind = kEventsInRange;
    CalDate startDate = 0;
    CalDate endDate = 0;
    // The calendar identifiers to search; none: every calendar of the entity type.
    std::optional<std::set<std::string>> calendarIdentifiers;
};

// One alarm of one occurrence, as the occurrence query answers it.
struct CalAlarmOccurrence {
    std::string ownerURL;          // absolute string of the owner's URL
    CalObjectID ownerObjectID;     // kind 2 (event) or 3 (reminder) and the owner's row
    CalDate ownerDate = 0;         // the occurrence's start, or the reminder's due date
    std::string ownerTimeZone;     // empty: floating
    CalObjectID alarmObjectID;     // kind 4 and the alarm's row
    CalDate fireDate = 0;
    std::string externalID;
    std::optional<CalDate> acknowledgedDate;
};

// What changed since a sequence number: row numbers by kind. Keys below.
inline constexpr char kCalChangesEventsKey[] = "events";
inline constexpr char kCalChangesRemindersKey[] = "reminders";
inline constexpr char kCalChangesAlarmsKey[] = "alarms";
inline constexpr char kCalChangesCalendarsKey[] = "calendars";
inline constexpr char kCalChangesSourcesKey[] = "sources";
inline constexpr char kCalChangesNotificationsKey[] = "notifications";
struct CalChanges {
    std::map<std::string, std::set<int32_t>> rows;
    // The record of changes does not reach back that far: anything may have changed (every key
    // is present, with no rows).
    bool truncated = false;
    bool contains(std::string_view key) const { return rows.count(std::string(key)) != 0; }
};

// ---------------------------------------------------------------------------------------------
// The store instance.

class CalStore : public std::enable_shared_from_this<CalStore> {
public:
    // An instance on the process's database (CalDatabase::shared()), or on a given one.
    static std::shared_ptr<CalStore> create();
    static std::shared_ptr<CalStore> create(std::shared_ptr<CalDatabase> database);
    ~CalStore();
    CalStore(const CalStore&) = delete;
    CalStore& operator=(const CalStore&) = delete;

    std::shared_ptr<CalDatabase> database() const { return database_; }

    static const char* eventURLScheme() { return kCalEventURLScheme; }
    static const char* reminderURLScheme() { return kCalReminderURLScheme; }

    // The zone new events get and floating dates are shown in (the calendar time zone at creation).
    std::string timeZone() const;
    void setTimeZone(std::string name);

    // Sequence number (change counter) and the changes since one.
    int32_t sequenceNumber() const;
    // None when nothing changed since `sequence`; a sequence ahead of the database's is "nothing".
    std::optional<CalChanges> changesSinceSequenceNumber(int32_t sequence) const;

    // Sources and calendars.
    std::vector<std::shared_ptr<CalSource>> sources() const;
    std::shared_ptr<CalSource> sourceWithIdentifier(std::string_view identifier) const;
    // The local source ("On My Watch"); created on first use.
    std::shared_ptr<CalSource> localSource() const;
    // Every calendar of the entity type (kEntityTypeEvent / kEntityTypeReminder), in file order.
    std::vector<std::shared_ptr<CalCalendar>> calendarsForEntityType(int64_t entityType) const;
    // Read-write, non-invitation calendars of the type.
    std::vector<std::shared_ptr<CalCalendar>> readWriteCalendarsForEntityType(int64_t entityType) const;
    // Pending shared-calendar invitations of the entity mask (1 events, 2 reminders).
    std::vector<std::shared_ptr<CalCalendar>> sharedCalendarInvitationsForEntityTypes(int mask) const;
    std::shared_ptr<CalCalendar> calendarWithIdentifier(std::string_view identifier) const;
    std::shared_ptr<CalCalendar> calendarWithExternalURI(std::string_view uri) const;
    // The calendar the file names as default, else the first writable one of the type. Without
    // any event calendar a local "Calendar" is made (and saved); without a reminder list: none.
    std::shared_ptr<CalCalendar> defaultCalendarForNewEvents() const;
    std::shared_ptr<CalCalendar> defaultCalendarForNewReminders() const;
    // A reminder list to put reminders in, made when there is none, with the check and the save in
    // one transaction of the store file (under its cross-process lock): two stores or processes
    // asking at once end with one list. Found: the first writable, non-invitation reminder list
    // (the file's default list first) whose source is enabled and allows reminders. Otherwise a new
    // list titled `title` in the local source (made too when missing), which the answer then is;
    // `created` tells which. The caller decides beforehand whether the local source may take one.
    Result<std::shared_ptr<CalCalendar>> defaultReminderListCreatingIfMissing(std::string_view title,
                                                                              bool* created = nullptr);

    // Items.
    std::shared_ptr<CalCalendarItem> calendarItemWithIdentifier(std::string_view uniqueIdentifier) const;
    std::vector<std::shared_ptr<CalCalendarItem>> calendarItemsWithExternalIdentifier(std::string_view externalIdentifier) const;
    std::shared_ptr<CalEvent> eventWithIdentifier(std::string_view uniqueIdentifier) const;
    // The event of an event URL (none for another scheme or no such event); with checkValid also
    // none when the event's calendar no longer exists.
    std::shared_ptr<CalEvent> _eventWithURI(std::string_view url, bool checkValid) const;
    // The occurrence that an event URL names (a plain event: the event, when still valid).
    std::shared_ptr<CalEvent> occurrenceForURL(std::string_view url) const;
    std::shared_ptr<CalReminder> reminderWithExternalURI(std::string_view url) const;
    // Any object by identifier (calendar, event, reminder, alarm, source, notification); none
    // when there is no such row.
    std::shared_ptr<CalObject> publicObjectWithObjectID(CalObjectID objectID) const;

    // Predicates and fetches.
    CalPredicate predicateForEventsWithStartDate(CalDate start, CalDate end,
                                                 std::optional<std::vector<std::shared_ptr<CalCalendar>>> calendars) const;
    // Incomplete reminders whose due date lies in [start, end] (start none: no lower bound).
    CalPredicate predicateForIncompleteRemindersWithDueDateStarting(std::optional<CalDate> start, CalDate end,
                                                                    std::optional<std::vector<std::shared_ptr<CalCalendar>>> calendars) const;
    // Events that overlap [start, end) (an instant at the start counts), by start date then row.
    // An empty list for a range that ends before it starts.
    std::vector<std::shared_ptr<CalEvent>> eventsMatchingPredicate(const CalPredicate& predicate) const;
    std::vector<std::shared_ptr<CalReminder>> remindersMatchingPredicate(const CalPredicate& predicate,
                                                                        int sortOrder = kCalReminderSortOrderNone) const;

    // The alarm occurrences whose fire date lies in [start, end] (both included), in the calendars
    // given by identifier (every calendar when none), ordered by fire date then alarm row.
    // Completed reminders and location alarms have none; an end before the start gives none.
    std::vector<CalAlarmOccurrence> alarmOccurrencesBetweenStartDate(CalDate start, CalDate end,
                                                                     const std::optional<std::set<std::string>>& calendarIdentifiers) const;
    // The same, answered once on a global queue.
    void alarmOccurrencesBetweenStartDateAsync(CalDate start, CalDate end,
                                               std::optional<std::set<std::string>> calendarIdentifiers,
                                               std::function<void(std::vector<CalAlarmOccurrence>)> completion) const;

    // Saves. Without commit a change waits for commit() (all waiting changes in one write); with
    // it, it is written at once. After a save the caller's object (and its alarms) carry their rows.
    // A save that changes nothing writes nothing. Refused: an item without calendar, in a calendar
    // the store does not have or of the other entity type ("no calendar"), in a read-only calendar;
    // an event ending before it starts; a calendar without identifier or with an unknown source;
    // an item that was removed meanwhile. A refused change in a commit refuses the whole commit.
    // Errors have the domain kCalStoreErrorDomain.
    Status saveEvent(const std::shared_ptr<CalEvent>& event, int span, bool commit = true);
    Status removeEvent(const std::shared_ptr<CalEvent>& event, int span, bool commit = true);
    Status saveReminder(const std::shared_ptr<CalReminder>& reminder, bool commit = true);
    Status removeReminder(const std::shared_ptr<CalReminder>& reminder, bool commit = true);
    Status saveCalendar(const std::shared_ptr<CalCalendar>& calendar, bool commit = true);
    Status removeCalendar(const std::shared_ptr<CalCalendar>& calendar, bool commit = true);
    Status saveSource(const std::shared_ptr<CalSource>& source, bool commit = true);
    Status commit();
    void reset();  // drops uncommitted changes

    // Calendar-store notifications (the monitor reads these; see CalendarNotifications.h).
    std::vector<std::shared_ptr<CalNotification>> eventNotifications() const;
    std::vector<std::shared_ptr<CalNotification>> reminderNotifications() const;
    Status saveNotification(const std::shared_ptr<CalNotification>& notification);
    Status markNotificationsAlerted(const std::vector<std::string>& URIs);
    // Invitation statuses of events (0 answered, 1 seen); status 1 hides their invitations.
    Status setInvitationStatus(int64_t status, const std::vector<std::shared_ptr<CalEvent>>& events);
    Status hideCalendarsFromNotificationCenter(const std::vector<std::shared_ptr<CalCalendar>>& calendars);
    // Resource changes and invite replies are notifications (kind 6 objects); these delete them.
    Status removeResourceChange(const std::shared_ptr<CalNotification>& resourceChange);
    Status removeResourceChanges(const std::vector<std::shared_ptr<CalNotification>>& resourceChanges);
    Status removeInviteReplyNotifications(const std::vector<std::shared_ptr<CalNotification>>& replies);

private:
    friend class CalDatabase;
    friend class CalAlarm;
    explicit CalStore(std::shared_ptr<CalDatabase> database);
    struct Pending;
    struct Impl;
    std::shared_ptr<CalDatabase> database_;
    std::unique_ptr<Impl> impl_;
};

inline constexpr char kCalStoreErrorDomain[] = "CalStoreErrorDomain";
enum CalStoreErrorCode : int64_t {
    kCalStoreErrorNoCalendar = 1,
    kCalStoreErrorInvalidDates = 2,
    kCalStoreErrorNotFound = 3,
    kCalStoreErrorReadOnlyCalendar = 4,
    kCalStoreErrorInvalidObject = 5,
    kCalStoreErrorWriteFailed = 6,
};

// ---------------------------------------------------------------------------------------------
// The process's data.

class CalDatabase : public std::enable_shared_from_this<CalDatabase> {
public:
    // The process-wide database on root::path(kCalendarStoreFile).
    static std::shared_ptr<CalDatabase> shared();
    // Drops the shared database (tests; the next shared() loads the file again).
    static void resetSharedForTesting();
    // Another database on a file (tests play a second process with it); it observes the
    // system-wide change notification like the shared one.
    static std::shared_ptr<CalDatabase> open(std::filesystem::path file);
    ~CalDatabase();

    const std::filesystem::path& path() const;
    int32_t sequenceNumber() const;
    // Reads the file again (what the change notification of another writer does).
    Status reload();
    // Saves that fail (tests of the callers' error paths): every write is refused while on.
    void setFailsSavesForTesting(bool fail);

    // A sync client's run of saves: posts the beginning / finished notifications.
    static Status beginMultiSave();
    static Status endMultiSave();
    // Posts kCalEventOccurrenceCacheChangedNotification.
    static Status postOccurrenceCacheChanged();

    // The store file's content as a value (kestrosctl list, tests).
    plist::Value value() const;

    // Internal: the database's state and its writers (CalStore).
    struct State;
    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    explicit CalDatabase(std::filesystem::path file);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestros::calendar
