#pragma once

// The calendar UI kit: what the notification side shows of calendar data.
// - notification representations: the dictionary a bulletin carries (context key
//   AGXUIEventNotificationRepresentationContextKey) from which the wearer's notification view draws
//   an upcoming event, an invitation, a response, a shared-calendar change or a plain title and
//   message;
// - the message texts of calendar-store notifications and the display text of their sender;
// - the string factory's date and time texts;
// - user-activity dictionaries (the hand-over of viewing an event or a reminders list);
// - the time-to-leave texts of a travel hypothesis.
// All texts are ours (plain English) and are computed in the calendar time zone unless a zone is
// given. Dates are seconds since 2001-01-01 UTC.

#include <memory>
#include <optional>
#include <string>

#include "kestros/calendar/CalTimeZone.h"
#include "kestros/plist/Value.h"

namespace kestros::calendar {

class CalEvent;
class CalCalendar;
class CalNotification;
class TravelHypothesis;

// The bulletin context key under which a representation's dictionary is stored.
extern const char* const AGXUIEventNotificationRepresentationContextKey;

// Keys of the representation dictionary (dictionaryRepresentation()).
inline constexpr char kCalUIRepresentationKindKey[] = "kind";  // one of the kind names below
inline constexpr char kCalUIRepresentationTitleKey[] = "title";
inline constexpr char kCalUIRepresentationMessageKey[] = "message";
inline constexpr char kCalUIRepresentationDateKey[] = "date";        // date (absent when none)
inline constexpr char kCalUIRepresentationEndDateKey[] = "endDate";  // date (absent when none)
inline constexpr char kCalUIRepresentationTimeZoneKey[] = "timeZone";
inline constexpr char kCalUIRepresentationAllDayKey[] = "allDay";
inline constexpr char kCalUIRepresentationLocationKey[] = "location";
inline constexpr char kCalUIRepresentationEventURLKey[] = "eventURL";
inline constexpr char kCalUIRepresentationNotificationTypeKey[] = "notificationType";
inline constexpr char kCalUIRepresentationTrailmarkUserInfoKey[] = "trailmarkUserInfo";
inline constexpr char kCalUIRepresentationOrganizerKey[] = "organizer";  // {"name", "emailAddress"}

class CalUIEventNotificationRepresentation {
public:
    enum class Kind { Upcoming, Invitation, Response, ResourceChange, Default };
    static const char* kindName(Kind kind);  // "upcoming", "invitation", "response", "resourceChange", "default"

    // An upcoming event (event alarms and reminders): the event's title, location and dates; the
    // date shown is the given one (the alert's), in the given zone. A missing event keeps the date
    // and zone only.
    static std::shared_ptr<CalUIEventNotificationRepresentation> upcomingEventNotificationRepresentationWithEvent(
        const std::shared_ptr<CalEvent>& event, std::optional<double> date, std::optional<TimeZone> timeZone);
    static std::shared_ptr<CalUIEventNotificationRepresentation> invitationNotificationRepresentationWithNotification(
        const std::shared_ptr<CalNotification>& notification, std::optional<double> date, std::optional<double> endDate,
        std::optional<TimeZone> timeZone);
    static std::shared_ptr<CalUIEventNotificationRepresentation> responseNotificationWithTitle(
        std::optional<std::string> title, std::optional<std::string> message);
    static std::shared_ptr<CalUIEventNotificationRepresentation> resourceChangeNotificationWithNotification(
        const std::shared_ptr<CalNotification>& notification, std::optional<std::string> message,
        std::optional<double> date, std::optional<double> endDate, std::optional<TimeZone> timeZone);
    static std::shared_ptr<CalUIEventNotificationRepresentation> defaultEventNotificationRepresentationWithTitle(
        std::optional<std::string> title, std::optional<std::string> message);

    Kind kind() const { return kind_; }
    const std::optional<std::string>& title() const { return title_; }
    const std::optional<std::string>& message() const { return message_; }
    const std::optional<double>& date() const { return date_; }
    const std::optional<double>& endDate() const { return endDate_; }
    const std::optional<TimeZone>& timeZone() const { return timeZone_; }

    // The hand-over dictionary of the item (a user-activity dictionary below).
    void setTrailmarkUserInfo(plist::Value userInfo) { trailmarkUserInfo_ = std::move(userInfo); }
    const plist::Value& trailmarkUserInfo() const { return trailmarkUserInfo_; }
    // The organizer, for the view's contact card.
    void setOrganizer(std::optional<std::string> name, std::optional<std::string> emailAddress);

    // The dictionary the bulletin carries (keys above; absent values are left out).
    plist::Value dictionaryRepresentation() const;

private:
    explicit CalUIEventNotificationRepresentation(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::optional<std::string> title_, message_, location_, eventURL_;
    std::optional<double> date_, endDate_;
    std::optional<TimeZone> timeZone_;
    bool allDay_ = false;
    std::optional<int> notificationType_;
    plist::Value trailmarkUserInfo_;
    std::optional<std::string> organizerName_, organizerEmail_;
};

// ---------------------------------------------------------------------------------------------
// Texts of calendar-store notifications.

// Invitation (types 0-2): "<sender> invited you to <title>" etc.; invitee response (type 3):
// "<sender> accepted / declined / may attend <title>".
std::string CalMessageStringForEventInvitationNotification(const std::shared_ptr<CalNotification>& notification);
// Reply to a shared-calendar invitation (types 9, 10): "<sender> joined / declined <calendar>".
std::string CalMessageStringForCalendarInviteReply(const std::shared_ptr<CalNotification>& notification);
// Shared-calendar change (types 4-7, 11): "<sender> added / changed / deleted <title>".
std::string CalMessageStringForResourceChangeNotification(const std::shared_ptr<CalNotification>& notification);
// Suggested events (types 12-14): "Found in Mail" style origin text with the date.
std::string CalMessageStringForSuggestedEventChangeNotification(const std::shared_ptr<CalNotification>& notification);
// The sender's display text: the name, else the e-mail address, else "Someone". Option 1 asks for
// the address alone when there is one.
std::string CalDisplayStringForNotificationIdentity(const std::shared_ptr<CalNotification>& notification, int options);

// ---------------------------------------------------------------------------------------------
// String factory.

class CalUIStringFactory {
public:
    static CalUIStringFactory& shared();

    // "Tue 5 Jan, 14:00 – 15:00", "Tue 5 Jan – Thu 7 Jan" (all-day), across days with both dates.
    std::string dateStringForEventInvitationWithStartDate(std::optional<double> startDate, std::optional<double> endDate,
                                                          std::optional<TimeZone> timeZone, bool allDay) const;
    // "Tuesday, 5 January 2027 at 14:00" / short "Tue 5 Jan, 14:00"; all-day leaves the time out.
    // In the calendar time zone.
    std::string dateStringForDate(double date, bool allDay, bool shortFormat) const;
    // "14:00" in the zone (the calendar time zone when none).
    std::string timeStringForDate(double date, std::optional<TimeZone> timeZone) const;
};

// ---------------------------------------------------------------------------------------------
// User-activity dictionaries (the hand-over of what the wearer looks at).

inline constexpr char kCalUIUserActivityTypeViewEvent[] = "com.quillon.datebel.viewEvent";
inline constexpr char kCalUIUserActivityTypeViewReminderList[] = "com.quillon.reminders.viewList";
// Keys: "activityType", "viewKind" (number), "forceLocal" (bool), "eventExternalURL",
// "eventStartDate" (date), "calendarIdentifier", "calendarTitle".
class CalUIUserActivityDescription {
public:
    // Viewing an event (view kind 1 is the event's detail).
    static CalUIUserActivityDescription forEvent(const std::shared_ptr<CalEvent>& event, int viewKind, bool forceLocal);
    // Viewing a reminders list.
    static CalUIUserActivityDescription forReminderList(const std::shared_ptr<CalCalendar>& list, bool forceLocal);

    const plist::Value& dictionary() const { return dictionary_; }

private:
    plist::Value dictionary_;
};

// ---------------------------------------------------------------------------------------------
// Time-to-leave texts.

// "Leave by 14:05 to arrive on time (25 min drive)."
std::string CalUILeaveByStringForHypothesis(const TravelHypothesis& hypothesis, const std::string& timeText);
// "Leave now to arrive on time (25 min drive)."
std::string CalUILeaveNowStringForHypothesis(const TravelHypothesis& hypothesis);
// "You're running late (25 min drive)."
std::string CalUIRunningLateStringForHypothesis(const TravelHypothesis& hypothesis);

}  // namespace kestros::calendar
