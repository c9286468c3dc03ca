#pragma once

// The calendar database's low-level access: a handle on the data of CalDatabase and the look-up of
// a calendar item by its row number, answering a plain record of the item's fields (no object of
// the store). The alarm engine reads fired items through it.
//
// Handles are opened with option 0 (a read of the current data) or
// kCalDatabaseOptionReadOnlySnapshot (16: the data as they were at open, kept while the handle
// is open, so that a long copy reads one state); any other option is refused.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/calendar/CalendarDatabase.h"

namespace kestros::calendar {

inline constexpr int kCalDatabaseOptionNone = 0;
inline constexpr int kCalDatabaseOptionReadOnlySnapshot = 16;

struct CalDBLocationRow {
    std::string title;
    std::string address;
    std::string mapKitHandle;  // empty when none
    std::optional<CalGeoCoordinates> geoLocation;
    std::string routing;  // empty when none
};

struct CalDBOrganizerRow {
    bool isSelf = false;
    std::string emailAddress;
    std::string name;
};

// The account ("store") of a calendar.
struct CalDBStoreRow {
    bool supportsAlarmAcknowledgedDates = true;
    bool eventStatusIsAccurate = true;
};

struct CalDBCalendarRow {
    std::string calendarIdentifier;
    bool isSuggestedEventCalendar = false;
    std::optional<CalDBStoreRow> store;  // none: the calendar has no source
};

struct CalDBItemRow {
    int32_t rowID = 0;
    int32_t entityType = kCalEntityKindNone;  // kCalEntityKindEvent or kCalEntityKindReminder
    bool isEntityType(int32_t type) const { return entityType == type; }

    std::string summary;
    std::string uniqueIdentifier;
    bool allDay = false;
    std::optional<CalDBLocationRow> clientLocation;
    std::optional<CalDBLocationRow> location;  // the structured location, else the plain text as title
    std::optional<CalDBLocationRow> startLocation;
    std::optional<CalDBOrganizerRow> organizer;
    std::optional<CalDBCalendarRow> calendar;
    std::string appLinkData;  // empty when none
    std::string action;       // empty when none
    std::string URL;          // the item's URL

    // Events.
    CalDate startDate = 0;
    CalDate endDate = 0;
    int64_t status = kEventStatusNone;
    int64_t participationStatus = kParticipantStatusUnknown;
    bool isInvitation = false;
    double travelTime = 0;
    std::string URLForOccurrenceDate(CalDate) const { return URL; }

    // Reminders.
    std::optional<CalDate> completionDate;
    bool dueDateAllDay = false;
};

class CalDBConnection {
public:
    // A handle on a database (the process's when none is given). Refused for an option other than
    // 0 and 16.
    static Result<std::shared_ptr<CalDBConnection>> open(int options,
                                                         std::shared_ptr<CalDatabase> database = nullptr);
    ~CalDBConnection();

    int options() const { return options_; }
    // The event or reminder with the row number; none when there is none.
    std::optional<CalDBItemRow> calendarItemWithRowID(int32_t rowID) const;

private:
    CalDBConnection(int options, std::shared_ptr<CalDatabase> database);
    struct Snapshot;
    int options_;
    std::shared_ptr<CalDatabase> database_;
    std::shared_ptr<const void> snapshot_;
};

}  // namespace kestros::calendar
