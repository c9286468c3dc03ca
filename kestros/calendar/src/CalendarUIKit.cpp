#include "kestros/calendar/CalendarUIKit.h"

#include <fmt/format.h>

#include <cmath>

#include "CalTexts.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/calendar/CalendarNotifications.h"
#include "kestros/calendar/TravelEngine.h"

namespace kestros::calendar {

const char* const AGXUIEventNotificationRepresentationContextKey = "AGXUIEventNotificationRepresentationContextKey";

namespace {

using Rep = CalUIEventNotificationRepresentation;

std::optional<std::string> nonEmpty(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}

std::string quoted(const std::string& title) { return "\"" + (title.empty() ? std::string("New Event") : title) + "\""; }

TimeZone zoneOr(const std::optional<TimeZone>& zone) { return zone ? *zone : CalCalendarTimeZone(); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Representations.

const char* Rep::kindName(Kind kind) {
    switch (kind) {
        case Kind::Upcoming: return "upcoming";
        case Kind::Invitation: return "invitation";
        case Kind::Response: return "response";
        case Kind::ResourceChange: return "resourceChange";
        case Kind::Default: return "default";
    }
    return "default";
}

std::shared_ptr<Rep> Rep::upcomingEventNotificationRepresentationWithEvent(const std::shared_ptr<CalEvent>& event,
                                                                           std::optional<double> date,
                                                                           std::optional<TimeZone> timeZone) {
    std::shared_ptr<Rep> r(new Rep(Kind::Upcoming));
    r->date_ = date;
    r->timeZone_ = std::move(timeZone);
    if (event) {
        r->title_ = event->title();
        r->location_ = nonEmpty(event->location());
        r->eventURL_ = event->URL();
        r->allDay_ = event->isAllDay();
        if (!r->date_) r->date_ = event->startDate();
        r->endDate_ = event->endDate();
    }
    return r;
}

std::shared_ptr<Rep> Rep::invitationNotificationRepresentationWithNotification(
    const std::shared_ptr<CalNotification>& notification, std::optional<double> date, std::optional<double> endDate,
    std::optional<TimeZone> timeZone) {
    std::shared_ptr<Rep> r(new Rep(Kind::Invitation));
    r->date_ = date;
    r->endDate_ = endDate;
    r->timeZone_ = std::move(timeZone);
    if (notification) {
        r->title_ = notification->title();
        r->message_ = CalMessageStringForEventInvitationNotification(notification);
        r->location_ = nonEmpty(notification->location());
        r->eventURL_ = nonEmpty(notification->URI());
        r->allDay_ = notification->isAllDay();
        r->notificationType_ = int(notification->type());
    }
    return r;
}

std::shared_ptr<Rep> Rep::responseNotificationWithTitle(std::optional<std::string> title, std::optional<std::string> message) {
    std::shared_ptr<Rep> r(new Rep(Kind::Response));
    r->title_ = std::move(title);
    r->message_ = std::move(message);
    return r;
}

std::shared_ptr<Rep> Rep::resourceChangeNotificationWithNotification(const std::shared_ptr<CalNotification>& notification,
                                                                     std::optional<std::string> message,
                                                                     std::optional<double> date,
                                                                     std::optional<double> endDate,
                                                                     std::optional<TimeZone> timeZone) {
    std::shared_ptr<Rep> r(new Rep(Kind::ResourceChange));
    r->message_ = std::move(message);
    r->date_ = date;
    r->endDate_ = endDate;
    r->timeZone_ = std::move(timeZone);
    if (notification) {
        r->title_ = notification->title();
        r->allDay_ = notification->isAllDay();
        r->eventURL_ = nonEmpty(notification->calendarItemURI());
        r->notificationType_ = int(notification->type());
    }
    return r;
}

std::shared_ptr<Rep> Rep::defaultEventNotificationRepresentationWithTitle(std::optional<std::string> title,
                                                                          std::optional<std::string> message) {
    std::shared_ptr<Rep> r(new Rep(Kind::Default));
    r->title_ = std::move(title);
    r->message_ = std::move(message);
    return r;
}

void Rep::setOrganizer(std::optional<std::string> name, std::optional<std::string> emailAddress) {
    organizerName_ = std::move(name);
    organizerEmail_ = std::move(emailAddress);
}

plist::Value Rep::dictionaryRepresentation() const {
    plist::Dictionary d;
    d.set(kCalUIRepresentationKindKey, plist::Value(kindName(kind_)));
    if (title_) d.set(kCalUIRepresentationTitleKey, plist::Value(*title_));
    if (message_) d.set(kCalUIRepresentationMessageKey, plist::Value(*message_));
    if (date_ && std::isfinite(*date_)) d.set(kCalUIRepresentationDateKey, plist::Value::date(*date_));
    if (endDate_ && std::isfinite(*endDate_)) d.set(kCalUIRepresentationEndDateKey, plist::Value::date(*endDate_));
    if (timeZone_) d.set(kCalUIRepresentationTimeZoneKey, plist::Value(timeZone_->name()));
    d.set(kCalUIRepresentationAllDayKey, plist::Value(allDay_));
    if (location_) d.set(kCalUIRepresentationLocationKey, plist::Value(*location_));
    if (eventURL_) d.set(kCalUIRepresentationEventURLKey, plist::Value(*eventURL_));
    if (notificationType_) d.set(kCalUIRepresentationNotificationTypeKey, plist::Value(int64_t(*notificationType_)));
    if (!trailmarkUserInfo_.isNull()) d.set(kCalUIRepresentationTrailmarkUserInfoKey, trailmarkUserInfo_);
    if (organizerName_ || organizerEmail_) {
        plist::Dictionary o;
        if (organizerName_) o.set("name", plist::Value(*organizerName_));
        if (organizerEmail_) o.set("emailAddress", plist::Value(*organizerEmail_));
        d.set(kCalUIRepresentationOrganizerKey, std::move(o).freeze());
    }
    return std::move(d).freeze();
}

// ---------------------------------------------------------------------------------------------
// Notification texts.

std::string CalDisplayStringForNotificationIdentity(const std::shared_ptr<CalNotification>& notification, int options) {
    if (!notification) return "Someone";
    const auto& identity = notification->identity();
    if (options == 1 && !identity.emailAddress.empty()) return identity.emailAddress;
    if (!identity.name.empty()) return identity.name;
    if (!identity.emailAddress.empty()) return identity.emailAddress;
    return "Someone";
}

std::string CalMessageStringForEventInvitationNotification(const std::shared_ptr<CalNotification>& notification) {
    if (!notification) return {};
    const auto& n = *notification;
    const std::string sender = CalDisplayStringForNotificationIdentity(notification, 0);
    switch (n.type()) {
        case kCalNotificationTypeInviteeResponse: {
            // The replying invitee: the first listed attendee, else the notification's sender.
            std::string who = sender;
            int64_t status = n.participationStatus() ? n.participationStatus() : n.status();
            if (!n.attendees().empty()) {
                const auto& p = n.attendees().front().participant;
                if (!p.name.empty()) who = p.name;
                else if (!p.emailAddress.empty()) who = p.emailAddress;
                if (p.participantStatus) status = p.participantStatus;
            }
            switch (status) {
                case kParticipantStatusAccepted: return fmt::format("{} accepted {}.", who, quoted(n.title()));
                case kParticipantStatusDeclined: return fmt::format("{} declined {}.", who, quoted(n.title()));
                case kParticipantStatusTentative: return fmt::format("{} might attend {}.", who, quoted(n.title()));
                default: return fmt::format("{} replied to {}.", who, quoted(n.title()));
            }
        }
        case kCalNotificationTypeInvitationCancelled: return fmt::format("{} cancelled {}.", sender, quoted(n.title()));
        case kCalNotificationTypeInvitationUpdate:
            if (n.timeChanged() || n.dateChanged()) return fmt::format("{} changed the time of {}.", sender, quoted(n.title()));
            if (n.locationChanged()) return fmt::format("{} changed the location of {}.", sender, quoted(n.title()));
            return fmt::format("{} updated {}.", sender, quoted(n.title()));
        default: return fmt::format("{} invited you to {}.", sender, quoted(n.title()));
    }
}

std::string CalMessageStringForCalendarInviteReply(const std::shared_ptr<CalNotification>& notification) {
    if (!notification) return {};
    const auto& n = *notification;
    const std::string who = CalDisplayStringForNotificationIdentity(notification, 0);
    const std::string calendar = quoted(n.calendarName().empty() ? n.title() : n.calendarName());
    const bool declined = n.type() == kCalNotificationTypeSharedCalendarInviteReplyDeclined ||
                          n.status() == kParticipantStatusDeclined;
    return declined ? fmt::format("{} declined to join the calendar {}.", who, calendar)
                    : fmt::format("{} joined the calendar {}.", who, calendar);
}

std::string CalMessageStringForResourceChangeNotification(const std::shared_ptr<CalNotification>& notification) {
    if (!notification) return {};
    const auto& n = *notification;
    const std::string who = CalDisplayStringForNotificationIdentity(notification, 0);
    const std::string in = n.calendarName().empty() ? std::string() : " in " + quoted(n.calendarName());
    if (n.type() == kCalNotificationTypeResourceChangeCalendar || n.changeType() == kCalResourceChangeTypeCalendarDeleted)
        return fmt::format("{} changed the calendar{}.", who, in);
    switch (n.changeType()) {
        case kCalResourceChangeTypeAdded: return fmt::format("{} added {}{}.", who, quoted(n.title()), in);
        case kCalResourceChangeTypeDeleted: return fmt::format("{} deleted {}{}.", who, quoted(n.title()), in);
        default: return fmt::format("{} changed {}{}.", who, quoted(n.title()), in);
    }
}

std::string CalMessageStringForSuggestedEventChangeNotification(const std::shared_ptr<CalNotification>& notification) {
    if (!notification) return {};
    const auto& n = *notification;
    std::string when;
    if (n.startDate())
        when = CalUIStringFactory::shared().dateStringForEventInvitationWithStartDate(n.startDate(), n.endDate(),
                                                                                     std::nullopt, n.isAllDay());
    const char* what = n.type() == kCalNotificationTypeSuggestedEventDeleted ? "Cancellation found in your messages"
                       : n.type() == kCalNotificationTypeSuggestedEventUpdated ? "Change found in your messages"
                                                                                : "Found in your messages";
    return when.empty() ? std::string(what) + "." : fmt::format("{}: {}.", what, when);
}

// ---------------------------------------------------------------------------------------------
// String factory.

CalUIStringFactory& CalUIStringFactory::shared() {
    static CalUIStringFactory factory;
    return factory;
}

std::string CalUIStringFactory::dateStringForEventInvitationWithStartDate(std::optional<double> startDate,
                                                                         std::optional<double> endDate,
                                                                         std::optional<TimeZone> timeZone,
                                                                         bool allDay) const {
    if (!startDate || !std::isfinite(*startDate)) return {};
    const TimeZone zone = zoneOr(timeZone);
    const GregorianCalendar calendar(zone);
    const std::string startDay = texts::dayText(*startDate, zone, true);
    if (allDay) {
        // An all-day end lies at the midnight after its last day, or a second either side of it.
        if (!endDate || *endDate - 2 <= *startDate) return startDay;
        const double lastDay = calendar.startOfDay(*endDate - 2);
        if (lastDay <= calendar.startOfDay(*startDate)) return startDay;
        return startDay + " \u2013 " + texts::dayText(lastDay, zone, true);
    }
    std::string out = startDay + ", " + texts::timeText(*startDate, zone);
    if (!endDate || !std::isfinite(*endDate) || *endDate <= *startDate) return out;
    if (calendar.startOfDay(*endDate) == calendar.startOfDay(*startDate))
        return out + " \u2013 " + texts::timeText(*endDate, zone);
    return out + " \u2013 " + texts::dayText(*endDate, zone, true) + ", " + texts::timeText(*endDate, zone);
}

std::string CalUIStringFactory::dateStringForDate(double date, bool allDay, bool shortFormat) const {
    if (!std::isfinite(date)) return {};
    const TimeZone zone = CalCalendarTimeZone();
    std::string day = texts::dayText(date, zone, shortFormat);
    if (allDay) return day;
    return day + (shortFormat ? ", " : " at ") + texts::timeText(date, zone);
}

std::string CalUIStringFactory::timeStringForDate(double date, std::optional<TimeZone> timeZone) const {
    return texts::timeText(date, zoneOr(timeZone));
}

// ---------------------------------------------------------------------------------------------
// User activities.

CalUIUserActivityDescription CalUIUserActivityDescription::forEvent(const std::shared_ptr<CalEvent>& event, int viewKind,
                                                                    bool forceLocal) {
    plist::Dictionary d;
    d.set("activityType", plist::Value(kCalUIUserActivityTypeViewEvent));
    d.set("viewKind", plist::Value(int64_t(viewKind)));
    d.set("forceLocal", plist::Value(forceLocal));
    if (event) {
        d.set("eventExternalURL", plist::Value(event->URL()));
        d.set("eventStartDate", plist::Value::date(event->startDate()));
        if (auto calendar = event->calendar()) d.set("calendarIdentifier", plist::Value(calendar->calendarIdentifier()));
    }
    CalUIUserActivityDescription description;
    description.dictionary_ = std::move(d).freeze();
    return description;
}

CalUIUserActivityDescription CalUIUserActivityDescription::forReminderList(const std::shared_ptr<CalCalendar>& list,
                                                                           bool forceLocal) {
    plist::Dictionary d;
    d.set("activityType", plist::Value(kCalUIUserActivityTypeViewReminderList));
    d.set("forceLocal", plist::Value(forceLocal));
    if (list) {
        d.set("calendarIdentifier", plist::Value(list->calendarIdentifier()));
        d.set("calendarTitle", plist::Value(list->title()));
    }
    CalUIUserActivityDescription description;
    description.dictionary_ = std::move(d).freeze();
    return description;
}

// ---------------------------------------------------------------------------------------------
// Time to leave.

namespace {

std::string travelSuffix(const TravelHypothesis& h) {
    const std::string duration = texts::travelDurationText(h.aggressiveTravelTime);
    if (duration.empty()) return {};
    const char* way = h.transportType == kTravelTransportTypeWalking   ? "walk"
                      : h.transportType == kTravelTransportTypeTransit ? "trip"
                                                                        : "drive";
    return fmt::format(" ({} {})", duration, way);
}

}  // namespace

std::string CalUILeaveByStringForHypothesis(const TravelHypothesis& hypothesis, const std::string& timeText) {
    return fmt::format("Leave by {} to arrive on time{}.", timeText, travelSuffix(hypothesis));
}

std::string CalUILeaveNowStringForHypothesis(const TravelHypothesis& hypothesis) {
    return fmt::format("Leave now to arrive on time{}.", travelSuffix(hypothesis));
}

std::string CalUIRunningLateStringForHypothesis(const TravelHypothesis& hypothesis) {
    return fmt::format("You're running late{}.", travelSuffix(hypothesis));
}

}  // namespace kestros::calendar
