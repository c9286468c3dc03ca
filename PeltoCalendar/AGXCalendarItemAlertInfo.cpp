/*
 * Builds alert records and gives them identity, copying and a log text. Both factories end in one
 * constructor that moves the fields in; no setter touches those fields afterwards, while the
 * display flags and other later state stay changeable. Equality and hash both go through
 * recordID() and the event date, so the three must be changed together.
 */
#include "PeltoCalendar/AGXCalendarItemAlertInfo.h"

#include <cmath>
#include <ctime>
#include <functional>

#include <fmt/format.h>

#include "PeltoCalendar/AGXPSTDataProvider+Private.h"
#include "kestros/time/Clock.h"

namespace peltocalendar {

using detail::dateText;

AGXCalendarItemAlertInfo::AGXCalendarItemAlertInfo(Fields fields) : f_(std::move(fields)) {}

AGXCalendarItemAlertInfoPtr AGXCalendarItemAlertInfo::create(Fields fields) {
    return std::make_shared<AGXCalendarItemAlertInfo>(std::move(fields));
}

AGXCalendarItemAlertInfoPtr AGXCalendarItemAlertInfo::initWithTitle(
    std::optional<std::string> title, std::optional<std::string> location, std::optional<Date> date,
    std::optional<Date> endDate, std::optional<kestros::calendar::TimeZone> timeZone, bool allDay, bool tentative,
    std::optional<std::string> publisherBulletinID, std::string entityID, UserActivityPtr appLink,
    std::optional<std::string> action, int32_t proximity, std::optional<std::string> externalID, bool acknowledged,
    std::optional<std::string> dismissalID, std::optional<std::string> alarmID, bool isOffsetFromTravelTimeStart,
    bool refiring, bool pseudoEvent) {
    // Designated initialisers must keep the order in which Fields declares its members, so a new
    // field needs the same place in both.
    return create(Fields{
        .title = std::move(title),
        .location = std::move(location),
        .date = date,
        .endDate = endDate,
        .timeZone = std::move(timeZone),
        .allDay = allDay,
        .tentative = tentative,
        .publisherBulletinID = std::move(publisherBulletinID),
        .entityID = std::move(entityID),
        .appLink = std::move(appLink),
        .action = std::move(action),
        .proximity = proximity,
        .externalID = std::move(externalID),
        .acknowledged = acknowledged,
        .dismissalID = std::move(dismissalID),
        .alarmID = std::move(alarmID),
        .isOffsetFromTravelTimeStart = isOffsetFromTravelTimeStart,
        .refiring = refiring,
        .pseudoEvent = pseudoEvent,
    });
}

std::string AGXCalendarItemAlertInfo::recordID() const {
    // An empty bulletin ID counts as missing; otherwise all records with an empty one and the same
    // date would compare equal.
    if (f_.publisherBulletinID && !f_.publisherBulletinID->empty()) return *f_.publisherBulletinID;
    return f_.entityID;
}

// Clears just the three message flags; the latest hypothesis and the last bulletin time stay as
// they are.
void AGXCalendarItemAlertInfo::resetTimeToLeaveDisplayState() {
    hasDisplayedLeaveByMessage_ = false;
    hasDisplayedLeaveNowMessage_ = false;
    hasDisplayedRunningLateMessage_ = false;
}

AGXCalendarItemAlertInfoPtr AGXCalendarItemAlertInfo::copy() {
    // Needs a record already owned by a shared_ptr, as create() makes it; shared_from_this()
    // throws on one that is not.
    return std::static_pointer_cast<AGXCalendarItemAlertInfo>(shared_from_this());
}

bool AGXCalendarItemAlertInfo::isEqual(const kestros::Object& other) const {
    const auto* info = dynamic_cast<const AGXCalendarItemAlertInfo*>(&other);
    if (!info) return false;
    if (info == this) return true;
    if (info->recordID() != recordID()) return false;
    // Two missing dates are equal, a missing and a present one are not. The alarm ID is not
    // compared, so two alarms with the same record ID and date count as one.
    return info->f_.date == f_.date;
}

std::size_t AGXCalendarItemAlertInfo::hash() const {
    // A missing date and a date of 0 may hash alike; isEqual() still tells them apart.
    const std::size_t dateHash = f_.date ? std::hash<double>{}(*f_.date) : 0;
    return std::hash<std::string>{}(recordID()) ^ dateHash;
}

std::string AGXCalendarItemAlertInfo::description() const {
    return fmt::format("{} <{}> {{title = {}; date = {}; timeZone = {}}}", className(), static_cast<const void*>(this),
                       f_.title.value_or("(null)"), dateText(f_.date),
                       f_.timeZone ? f_.timeZone->name() : std::string("(null)"));
}

}  // namespace peltocalendar
