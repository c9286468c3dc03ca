// Low-level row access to the calendar database.

#include "kestros/calendar/CalendarDBRows.h"

#include "CalendarDatabaseInternal.h"

namespace kestros::calendar {

namespace {

// The values are matched to the row's members by position, so this order must follow the member
// order of CalDBLocationRow.
CalDBLocationRow locationRow(const CalStructuredLocation& l) {
    return CalDBLocationRow{l.title, l.address, l.mapKitHandle, l.geoLocation, l.routing};
}

}  // namespace

CalDBConnection::CalDBConnection(int options, std::shared_ptr<CalDatabase> database)
    : options_(options), database_(std::move(database)) {
    // The snapshot is taken once, at construction, so later lookups on this connection keep
    // reading the same state whatever is written to the database afterwards.
    if (options_ == kCalDatabaseOptionReadOnlySnapshot) snapshot_ = database_->impl().snapshot();
}

CalDBConnection::~CalDBConnection() = default;

// Rejects any option other than the two listed before it touches a database. A null database means
// the shared one, which is filled in here because the constructor may dereference the pointer at
// once.
Result<std::shared_ptr<CalDBConnection>> CalDBConnection::open(int options, std::shared_ptr<CalDatabase> database) {
    if (options != kCalDatabaseOptionNone && options != kCalDatabaseOptionReadOnlySnapshot)
        return Error(kCalStoreErrorDomain, kCalStoreErrorInvalidObject, "unknown database options " + std::to_string(options));
    if (!database) database = CalDatabase::shared();
    return std::shared_ptr<CalDBConnection>(new CalDBConnection(options, std::move(database)));
}

std::optional<CalDBItemRow> CalDBConnection::calendarItemWithRowID(int32_t rowID) const {
    // Without a stored snapshot, a new one is taken for each call, so two lookups may see
    // different states. The item below is reached through st, which therefore has to live until
    // the row is filled.
    auto st = snapshot_ ? std::static_pointer_cast<const CalDatabase::State>(snapshot_) : database_->impl().snapshot();
    auto found = st->itemWithRow(rowID);
    // Zero and negative row IDs count as not found, whatever the lookup returned.
    if (!found || rowID <= 0) return std::nullopt;
    const CalCalendarItem& item = **found;
    CalDBItemRow row;
    row.rowID = rowID;
    row.entityType = item.isReminder() ? kCalEntityKindReminder : kCalEntityKindEvent;
    row.summary = item.title();
    row.uniqueIdentifier = item.uniqueIdentifier();
    row.allDay = item.isAllDay();
    if (item.clientLocation()) row.clientLocation = locationRow(*item.clientLocation());
    // A structured location wins over the plain text. Plain text alone becomes a row with just its
    // title set, and with neither the location stays unset.
    if (item.structuredLocation())
        row.location = locationRow(*item.structuredLocation());
    else if (!item.location().empty())
        row.location = CalDBLocationRow{item.location(), {}, {}, std::nullopt, {}};
    if (item.startLocation()) row.startLocation = locationRow(*item.startLocation());
    if (item.organizer())
        row.organizer = CalDBOrganizerRow{item.organizer()->isCurrentUser, item.organizer()->emailAddress, item.organizer()->name};
    if (item.calendar()) {
        // The calendar and its source are looked up again by identifier in st, so their values
        // come from the same state as the item. If the calendar is not found there, row.calendar
        // stays unset; if only the source is missing, the calendar row is still written, without a
        // store.
        if (auto cal = st->calendar(item.calendar()->calendarIdentifier())) {
            CalDBCalendarRow c{(*cal)->calendarIdentifier(), (*cal)->isSuggestedEventCalendar(), std::nullopt};
            if ((*cal)->source())
                if (const CalSource* s = st->source((*cal)->source()->sourceIdentifier()))
                    c.store = CalDBStoreRow{s->supportsAlarmAcknowledgedDates(), s->eventStatusIsAccurate()};
            row.calendar = std::move(c);
        }
    }
    row.appLinkData = item.appLinkData();
    row.action = item.action();
    row.URL = item.URL();
    // The concrete type decides which fields are filled: dates, status, invitation and travel time
    // for events, completion and all-day due date for reminders. The other group keeps its
    // defaults.
    if (auto e = dynamic_cast<const CalEvent*>(&item)) {
        row.startDate = e->startDate();
        row.endDate = e->endDate();
        row.status = e->status();
        row.participationStatus = e->participationStatus();
        row.isInvitation = e->isInvitation();
        row.travelTime = e->travelTime();
    } else if (auto r = dynamic_cast<const CalReminder*>(&item)) {
        row.completionDate = r->completionDate();
        row.dueDateAllDay = r->dueDateAllDay();
    }
    return row;
}

}  // namespace kestros::calendar
