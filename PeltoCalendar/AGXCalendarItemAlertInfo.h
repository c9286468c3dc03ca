#pragma once

// The record of one alert about a calendar item: an event or reminder alarm that fired, or an
// event for which travel advice asks the wearer to leave. The alarm engine makes one per fired
// alarm, the provider base one per time-to-leave alert without an alarm; the providers build
// their bulletin requests from it.
//
// Not locked: once a provider holds a record it is read and written only on that provider's alert
// queue, and before that only by its creator.
//
// Dates are absolute time (seconds since 2001-01-01 00:00:00 UTC); URLs are their absolute
// strings.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Object.h"
#include "kestros/calendar/CalTimeZone.h"

namespace kestros::activity {
class UserActivity;
}
namespace kestros::calendar {
class TravelHypothesis;
}

namespace peltocalendar {

using Date = double;

struct AGXGeoLocationCoordinates {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const AGXGeoLocationCoordinates&) const = default;
};

class AGXCalendarItemAlertInfo;
using AGXCalendarItemAlertInfoPtr = std::shared_ptr<AGXCalendarItemAlertInfo>;

class AGXCalendarItemAlertInfo : public kestros::Object {
public:
    using TravelHypothesisPtr = std::shared_ptr<const kestros::calendar::TravelHypothesis>;
    using UserActivityPtr = std::shared_ptr<kestros::activity::UserActivity>;

    // The read-only fields, in the order of the initialiser's arguments. Designated
    // initialisers keep a call site readable: create({.title = ..., .entityID = ...}).
    struct Fields {
        std::optional<std::string> title = {};
        std::optional<std::string> location = {};
        std::optional<Date> date = {};
        std::optional<Date> endDate = {};
        std::optional<kestros::calendar::TimeZone> timeZone = {};
        bool allDay = false;
        bool tentative = false;
        std::optional<std::string> publisherBulletinID = {};
        std::string entityID = {};
        UserActivityPtr appLink = {};
        std::optional<std::string> action = {};
        int32_t proximity = 0;
        std::optional<std::string> externalID = {};
        bool acknowledged = false;
        std::optional<std::string> dismissalID = {};
        std::optional<std::string> alarmID = {};
        bool isOffsetFromTravelTimeStart = false;
        bool refiring = false;
        bool pseudoEvent = false;
    };

    static AGXCalendarItemAlertInfoPtr create(Fields fields);
    // initWithTitle:location:date:endDate:timeZone:allDay:tentative:publisherBulletinID:entityID:
    // appLink:action:proximity:externalID:acknowledged:dismissalID:alarmID:
    // isOffsetFromTravelTimeStart:refiring:pseudoEvent:
    static AGXCalendarItemAlertInfoPtr initWithTitle(std::optional<std::string> title, std::optional<std::string> location,
                                                     std::optional<Date> date, std::optional<Date> endDate,
                                                     std::optional<kestros::calendar::TimeZone> timeZone, bool allDay, bool tentative,
                                                     std::optional<std::string> publisherBulletinID, std::string entityID,
                                                     UserActivityPtr appLink, std::optional<std::string> action,
                                                     int32_t proximity, std::optional<std::string> externalID,
                                                     bool acknowledged, std::optional<std::string> dismissalID,
                                                     std::optional<std::string> alarmID, bool isOffsetFromTravelTimeStart,
                                                     bool refiring, bool pseudoEvent);

    explicit AGXCalendarItemAlertInfo(Fields fields);

    // Read-only.
    const std::optional<std::string>& publisherBulletinID() const { return f_.publisherBulletinID; }
    const std::optional<std::string>& title() const { return f_.title; }
    const std::optional<std::string>& location() const { return f_.location; }
    const std::optional<Date>& eventDate() const { return f_.date; }
    const std::optional<Date>& endDate() const { return f_.endDate; }
    const std::optional<kestros::calendar::TimeZone>& eventTimeZone() const { return f_.timeZone; }
    const UserActivityPtr& appLink() const { return f_.appLink; }
    const std::optional<std::string>& action() const { return f_.action; }
    const std::string& entityID() const { return f_.entityID; }
    bool allDay() const { return f_.allDay; }
    bool tentative() const { return f_.tentative; }
    int32_t proximity() const { return f_.proximity; }
    const std::optional<std::string>& externalID() const { return f_.externalID; }
    bool acknowledged() const { return f_.acknowledged; }
    const std::optional<std::string>& dismissalID() const { return f_.dismissalID; }
    const std::optional<std::string>& alarmID() const { return f_.alarmID; }
    bool refiring() const { return f_.refiring; }
    bool isOffsetFromTravelTimeStart() const { return f_.isOffsetFromTravelTimeStart; }
    bool isPseudoEvent() const { return f_.pseudoEvent; }

    // Read-write; they start as none, zero or NO.
    const std::optional<std::vector<uint8_t>>& plotwynHandle() const { return plotwynHandle_; }
    void setPlotwynHandle(std::optional<std::vector<uint8_t>> v) { plotwynHandle_ = std::move(v); }
    bool hasGeoLocationCoordinates() const { return hasGeoLocationCoordinates_; }
    void setHasGeoLocationCoordinates(bool v) { hasGeoLocationCoordinates_ = v; }
    const AGXGeoLocationCoordinates& geoLocationCoordinates() const { return geoLocationCoordinates_; }
    void setGeoLocationCoordinates(AGXGeoLocationCoordinates v) { geoLocationCoordinates_ = v; }
    bool hasOrganizerThatIsNotCurrentUser() const { return hasOrganizerThatIsNotCurrentUser_; }
    void setHasOrganizerThatIsNotCurrentUser(bool v) { hasOrganizerThatIsNotCurrentUser_ = v; }
    const std::optional<std::string>& organizerEmailAddress() const { return organizerEmailAddress_; }
    void setOrganizerEmailAddress(std::optional<std::string> v) { organizerEmailAddress_ = std::move(v); }
    const std::optional<std::string>& startLocationRouting() const { return startLocationRouting_; }
    void setStartLocationRouting(std::optional<std::string> v) { startLocationRouting_ = std::move(v); }
    const std::optional<std::string>& locationAddress() const { return locationAddress_; }
    void setLocationAddress(std::optional<std::string> v) { locationAddress_ = std::move(v); }
    const TravelHypothesisPtr& latestHypothesis() const { return latestHypothesis_; }
    void setLatestHypothesis(TravelHypothesisPtr v) { latestHypothesis_ = std::move(v); }
    const std::optional<Date>& lastFireTimeOfAlertOffsetFromTravelTime() const { return lastFireTimeOfAlertOffsetFromTravelTime_; }
    void setLastFireTimeOfAlertOffsetFromTravelTime(std::optional<Date> v) { lastFireTimeOfAlertOffsetFromTravelTime_ = v; }
    const std::optional<Date>& lastTimeBulletinAdded() const { return lastTimeBulletinAdded_; }
    void setLastTimeBulletinAdded(std::optional<Date> v) { lastTimeBulletinAdded_ = v; }
    bool hasDisplayedLeaveByMessage() const { return hasDisplayedLeaveByMessage_; }
    void setHasDisplayedLeaveByMessage(bool v) { hasDisplayedLeaveByMessage_ = v; }
    bool hasDisplayedLeaveNowMessage() const { return hasDisplayedLeaveNowMessage_; }
    void setHasDisplayedLeaveNowMessage(bool v) { hasDisplayedLeaveNowMessage_ = v; }
    bool hasDisplayedRunningLateMessage() const { return hasDisplayedRunningLateMessage_; }
    void setHasDisplayedRunningLateMessage(bool v) { hasDisplayedRunningLateMessage_ = v; }

    // The publisher bulletin ID when present and not empty, else the entity URL's string.
    std::string recordID() const;
    // No alarm behind it: only travel advice made it.
    bool isPurelyATimeToLeaveAlert() const { return !f_.alarmID.has_value(); }
    void resetTimeToLeaveDisplayState();

    // A copy is the record itself, so it shares every later change.
    AGXCalendarItemAlertInfoPtr copy();

    // Equal by record ID and event date; the hash matches.
    bool isEqual(const kestros::Object& other) const override;
    std::size_t hash() const override;
    // "AGXCalendarItemAlertInfo <0x...> {title = ...; date = ...; timeZone = ...}"
    std::string description() const override;
    std::string className() const override { return "AGXCalendarItemAlertInfo"; }

private:
    Fields f_;
    std::optional<std::vector<uint8_t>> plotwynHandle_;
    bool hasGeoLocationCoordinates_ = false;
    AGXGeoLocationCoordinates geoLocationCoordinates_;
    bool hasOrganizerThatIsNotCurrentUser_ = false;
    std::optional<std::string> organizerEmailAddress_;
    std::optional<std::string> startLocationRouting_;
    std::optional<std::string> locationAddress_;
    TravelHypothesisPtr latestHypothesis_;
    std::optional<Date> lastFireTimeOfAlertOffsetFromTravelTime_;
    std::optional<Date> lastTimeBulletinAdded_;
    bool hasDisplayedLeaveByMessage_ = false;
    bool hasDisplayedLeaveNowMessage_ = false;
    bool hasDisplayedRunningLateMessage_ = false;
};

}  // namespace peltocalendar
