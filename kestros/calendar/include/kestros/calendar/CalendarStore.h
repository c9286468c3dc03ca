#pragma once

// The calendar app's data as the system's other programs read it. The calendar app itself is
// outside this system: its calendars and events live in one property list under the device root
// (kCalendarStoreFile), and which calendars the wearer hid (on the paired phone) in the calendar
// user interface's preferences, as a list of calendar sync hashes. Dates are seconds since the
// platform's reference date (2001-01-01 00:00:00 UTC).
//
// File form: {"calendars": [{"identifier": text, "title": text, "type": int, "entityType": int}],
//             "events": [{"rowID": int, "calendar": text (a calendar identifier), "title": text,
//                         "start": date or number, "end": date or number, "allDay": bool,
//                         "status": int, "hasAttendees": bool, "organizerIsCurrentUser": bool,
//                         "selfParticipantStatus": int}]}
// Entries that are not well formed are dropped on load (logged); so are events beyond
// kMaxStoredEvents. The calendar database (CalendarDatabase.h), which writes this file on the
// device, keeps more keys in it (reminders, alarms, sources, notifications, its change record);
// this reader leaves them alone.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::calendar {

inline constexpr char kCalendarStoreFile[] = "/var/mobile/Library/Calendar/Calendar.plist";
inline constexpr size_t kMaxStoredEvents = 100000;
// The calendar user interface's preferences domain and its list of hidden calendars.
inline constexpr char kCalendarUIPreferencesDomain[] = "com.quillon.calendarui";
inline constexpr char kDeselectedCalendarSyncHashesKey[] = "DeselectedCalendarSyncHashes";

enum CalendarType : int64_t {
    kCalendarTypeLocal = 0,
    kCalendarTypeServer = 1,
    kCalendarTypeSubscribed = 3,
    kCalendarTypeBirthday = 4,
};
enum EntityType : int64_t { kEntityTypeEvent = 0, kEntityTypeReminder = 1 };
enum EventStatus : int64_t { kEventStatusNone = 0, kEventStatusConfirmed = 1, kEventStatusTentative = 2, kEventStatusCancelled = 3 };
enum ParticipantStatus : int64_t {
    kParticipantStatusUnknown = 0,
    kParticipantStatusPending = 1,
    kParticipantStatusAccepted = 2,
    kParticipantStatusDeclined = 3,
    kParticipantStatusTentative = 4,
};

struct Calendar {
    std::string calendarIdentifier;
    std::string title;
    int64_t type = kCalendarTypeLocal;
    int64_t entityType = kEntityTypeEvent;
};

struct Event {
    int64_t rowID = 0;
    std::string calendarIdentifier;
    std::string title;
    double startDate = 0;
    double endDate = 0;
    bool isAllDay = false;
    int64_t status = kEventStatusNone;
    bool hasAttendees = false;
    bool organizerIsCurrentUser = true;
    int64_t selfParticipantStatus = kParticipantStatusUnknown;

    double duration() const { return endDate - startDate; }
    // Orders by start date, then row, so that a sort is the same on every run.
    bool startsBefore(const Event& other) const {
        return startDate != other.startDate ? startDate < other.startDate : rowID < other.rowID;
    }
};

class EventStore {
public:
    // Reads the store file; a missing file is an empty store, an unreadable one is the error.
    static Result<EventStore> open();
    static EventStore fromValue(const plist::Value& value);
    plist::Value value() const;
    // Writes the store file (the calendar app's side; tests and fixtures).
    Status save() const;

    std::vector<Calendar> calendarsForEntityType(int64_t entityType) const;
    // The events of the given calendars that overlap [start, end), in file order.
    std::vector<Event> eventsMatching(double start, double end, const std::set<std::string>& calendarIdentifiers) const;

    std::vector<Calendar> calendars;
    std::vector<Event> events;
};

// The hash by which the phone and the wrist name a calendar between them: stable for a calendar
// identifier, 16 lowercase hex digits.
std::string calendarSyncHash(const Calendar& calendar);
// The sync hashes of the calendars the wearer hid, in the preferences' order (empty when none).
std::vector<std::string> deselectedCalendarSyncHashes();
Status setDeselectedCalendarSyncHashes(const std::vector<std::string>& hashes);

}  // namespace kestros::calendar
