// The calendar store file's form (see CalendarDatabase.h): the database's state to and from a
// property-list value. The file may come from another program or be damaged, so every entry is
// checked; one that is not well formed is dropped (and counted), never half read.

#include <algorithm>
#include <cmath>
#include <set>

#include "CalendarDatabaseInternal.h"

namespace kestros::calendar {

namespace {

using plist::Value;

// ---- reading ----

std::optional<double> dateOf(const Value& entry, std::string_view key) {
    // Takes a date or a plain number. Absent, wrongly typed and non-finite values all answer
    // nullopt, so a caller that must tell absent from bad checks for the key itself, as
    // Reader::date does.
    const Value* v = entry.get(key);
    if (!v) return std::nullopt;
    double d;
    if (v->isDate())
        d = v->dateValue();
    else if (v->isNumber())
        d = v->asDouble();
    else
        return std::nullopt;
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// A present key of the wrong type makes the entry malformed; an absent one takes the default.
struct Reader {
    // Held by reference: the value must outlive the reader.
    const Value& entry;
    // Goes from true to false and not back, so a caller can read its fields in a row and check
    // once at the end. Results read before that check may be fallbacks.
    bool ok = true;

    std::string string(std::string_view key, std::string fallback = {}) {
        const Value* v = entry.get(key);
        if (!v) return fallback;
        if (!v->isString()) {
            ok = false;
            return fallback;
        }
        return v->stringValue();
    }
    int64_t integer(std::string_view key, int64_t fallback = 0) {
        const Value* v = entry.get(key);
        if (!v) return fallback;
        if (!v->isNumber()) {
            ok = false;
            return fallback;
        }
        // Being a number is not enough: one that getInt cannot answer as an integer makes the
        // entry malformed too.
        auto i = entry.getInt(key);
        if (!i) {
            ok = false;
            return fallback;
        }
        return *i;
    }
    // Accepts 0 to INT32_MAX; 2147483648 or -1 marks the entry malformed. An absent key gives 0,
    // which is not a usable row: callers either refuse it or hand out a new number.
    int32_t row(std::string_view key) {
        int64_t v = integer(key, 0);
        if (v < 0 || v > INT32_MAX) {
            ok = false;
            return 0;
        }
        return static_cast<int32_t>(v);
    }
    double real(std::string_view key, double fallback = 0) {
        const Value* v = entry.get(key);
        if (!v) return fallback;
        // Infinities and NaN are refused here, so the range checks callers make on the result need
        // not consider them.
        if (!v->isNumber() || !std::isfinite(v->asDouble())) {
            ok = false;
            return fallback;
        }
        return v->asDouble();
    }
    bool boolean(std::string_view key, bool fallback = false) {
        const Value* v = entry.get(key);
        if (!v) return fallback;
        if (!v->isBool()) {
            ok = false;
            return fallback;
        }
        return v->boolValue();
    }
    std::optional<double> date(std::string_view key) {
        // The key is looked for first because dateOf gives the same answer for absent and bad, and
        // only a bad one may clear ok.
        if (!entry.contains(key)) return std::nullopt;
        auto d = dateOf(entry, key);
        if (!d) ok = false;
        return d;
    }
    std::string data(std::string_view key) {
        const Value* v = entry.get(key);
        if (!v) return {};
        if (!v->isData()) {
            ok = false;
            return {};
        }
        const auto& bytes = v->dataValue();
        // The string is used as a byte container here and may hold zero bytes.
        return std::string(bytes.begin(), bytes.end());
    }
    // Answers nullptr both for an absent key and for a wrong type; only ok tells the two apart.
    const Value* dictionary(std::string_view key) {
        const Value* v = entry.get(key);
        if (!v) return nullptr;
        if (!v->isDictionary()) {
            ok = false;
            return nullptr;
        }
        return v;
    }
    const Value* array(std::string_view key) {
        const Value* v = entry.get(key);
        if (!v) return nullptr;
        if (!v->isArray()) {
            ok = false;
            return nullptr;
        }
        return v;
    }
};

// Expects v to be null or a dictionary, as Reader::dictionary answers. A malformed location is
// still returned, with ok cleared, so the caller has to look at ok before keeping the object. ok
// is not set back to true, which lets several calls share one flag.
std::optional<CalStructuredLocation> locationFrom(const Value* v, bool& ok) {
    if (!v) return std::nullopt;
    Reader r{*v};
    CalStructuredLocation l;
    l.title = r.string("title");
    l.address = r.string("address");
    l.mapKitHandle = r.data("mapHandle");
    if (v->contains("latitude") || v->contains("longitude")) {
        double lat = r.real("latitude"), lon = r.real("longitude");
        // The limits themselves are valid: latitude 90 passes, 90.5 makes the location malformed
        // and with it the item or alarm that holds it.
        if (lat < -90 || lat > 90 || lon < -180 || lon > 180) r.ok = false;
        l.geoLocation = CalGeoCoordinates{lat, lon};
    }
    l.routing = r.string("routing");
    l.radius = r.real("radius");
    if (!r.ok) ok = false;
    return l;
}

// Absent fields take defaults, so an empty dictionary is a valid blank participant. One field of
// the wrong type answers nullopt, and the callers then refuse the whole item or notification.
std::optional<CalParticipant> participantFrom(const Value& v) {
    if (!v.isDictionary()) return std::nullopt;
    Reader r{v};
    CalParticipant p;
    p.name = r.string("name");
    p.emailAddress = r.string("email");
    p.URL = r.string("url");
    p.isCurrentUser = r.boolean("isCurrentUser");
    p.participantStatus = r.integer("status", kParticipantStatusUnknown);
    p.comment = r.string("comment");
    p.commentChanged = r.boolean("commentChanged");
    if (!r.ok) return std::nullopt;
    return p;
}

// Null means the entry has no such date and is fine; a present but malformed one clears ok as well
// as answering nullopt, so the caller can tell the two apart.
std::optional<CalDateComponents> componentsFrom(const Value* v, bool& ok) {
    if (!v) return std::nullopt;
    Reader r{*v};
    // Reads one component within lo and hi. An absent hour comes back as undefined and is
    // accepted, while hour 24 clears r.ok.
    auto field = [&](std::string_view key, int64_t lo, int64_t hi) -> int32_t {
        if (!v->contains(key)) return kCalUndefinedDateComponent;
        int64_t x = r.integer(key);
        // The undefined marker is let through before the range check, which would otherwise be
        // applied to it like an ordinary number.
        if (x == kCalUndefinedDateComponent) return kCalUndefinedDateComponent;
        if (x < lo || x > hi) {
            r.ok = false;
            return kCalUndefinedDateComponent;
        }
        return static_cast<int32_t>(x);
    };
    CalDateComponents c;
    c.year = field("year", 1, 9999);
    c.month = field("month", 1, 12);
    c.day = field("day", 1, 31);
    c.hour = field("hour", 0, 23);
    c.minute = field("minute", 0, 59);
    // 60 is allowed for a leap second.
    c.second = field("second", 0, 60);
    c.timeZone = r.string("timeZone");
    // The time of day may be left out but the day may not: year 2024 with month 2 and no day is
    // malformed.
    if (c.year == kCalUndefinedDateComponent || c.month == kCalUndefinedDateComponent ||
        c.day == kCalUndefinedDateComponent)
        r.ok = false;
    if (!r.ok) {
        ok = false;
        return std::nullopt;
    }
    return c;
}

// Reads one alarm without its owner. The row is kept as found, even 0 or one already in use,
// because only itemFieldsFrom knows the rows taken so far and sets both row and owner.
std::shared_ptr<CalAlarm> alarmFrom(const Value& v) {
    if (!v.isDictionary()) return nullptr;
    Reader r{v};
    auto a = CalObjectAccess::newAlarm();
    CalObjectAccess::setObjectID(*a, CalObjectID{kCalEntityKindAlarm, r.row("rowID")});
    a->setExternalID(r.string("externalID"));
    a->setAbsoluteDate(r.date("absoluteDate"));
    a->setRelativeOffset(r.real("relativeOffset"));
    a->setAcknowledgedDate(r.date("acknowledgedDate"));
    // The nested location has a reader of its own, so its outcome arrives in this second flag and
    // both are checked below.
    bool ok = true;
    a->setStructuredLocation(locationFrom(r.dictionary("structuredLocation"), ok));
    a->setProximity(r.integer("proximity"));
    CalObjectAccess::setSnoozedFrom(*a, r.string("snoozedFrom"));
    // An alarm needs an external identifier: itemFieldsFrom uses it to detect duplicates within
    // the item.
    if (!r.ok || !ok || a->externalID().empty()) return nullptr;
    return a;
}

// Fields events and reminders share. Answers false when the entry is malformed.
bool itemFieldsFrom(Reader& r, CalCalendarItem& item, const std::shared_ptr<CalCalendarItem>& self,
                    const std::map<std::string, std::shared_ptr<CalCalendar>, std::less<>>& calendars,
                    std::set<int32_t>& alarmRows, CalNextRowIDs& next) {
    const int32_t row = r.row("rowID");
    // An item with no positive row is refused, not renumbered as alarms, calendars and sources
    // are. r.row answers 0 for a bad value, so that case ends here too.
    if (!r.entry.contains("rowID") || row <= 0) return false;
    CalObjectAccess::setObjectID(item, CalObjectID{item.isReminder() ? kCalEntityKindReminder : kCalEntityKindEvent, row});
    auto calendar = r.entry.getString("calendar");
    if (!calendar) return false;
    if (auto it = calendars.find(*calendar); it != calendars.end()) {
        // The item shares the calendar object that CalDecodeState put into the state, not a copy
        // of it.
        item.setCalendar(it->second);
    } else {
        // A calendar the file lacks: kept by name (the item is not found through calendars).
        auto stub = CalCalendar::create(item.isReminder() ? kEntityTypeReminder : kEntityTypeEvent);
        stub->setCalendarIdentifier(*calendar);
        item.setCalendar(stub);
    }
    std::string uid = r.string("uniqueIdentifier");
    // Entries of the older form have no identifier: one made from the row stays the same at
    // every load.
    item.setUniqueIdentifier(uid.empty() ? "item-" + std::to_string(row) : uid);
    item.setCalendarItemExternalIdentifier(r.string("externalIdentifier"));
    item.setTitle(r.string("title"));
    item.setNotes(r.string("notes"));
    item.setLocation(r.string("location"));
    bool ok = true;
    // The three locations share one flag; it is joined with the reader's own in the final answer.
    item.setStructuredLocation(locationFrom(r.dictionary("structuredLocation"), ok));
    item.setClientLocation(locationFrom(r.dictionary("clientLocation"), ok));
    item.setStartLocation(locationFrom(r.dictionary("startLocation"), ok));
    item.setTimeZone(r.string("timeZone"));
    item.setAllDay(r.boolean("allDay"));
    if (const Value* org = r.dictionary("organizer")) {
        auto p = participantFrom(*org);
        // A damaged organizer refuses the item; dropping only the organizer would make the item
        // look as if it had none.
        if (!p) return false;
        item.setOrganizer(*p);
    } else if (r.entry.getBool("organizerIsCurrentUser") == false) {
        // The older form only says that someone else organised it.
        item.setOrganizer(CalParticipant{});
    }
    std::vector<CalParticipant> attendees;
    // When the list is present it decides, even if it is empty; the older flag is looked at only
    // without it.
    if (const Value* list = r.array("attendees")) {
        for (const auto& e : list->elements()) {
            auto p = participantFrom(e);
            if (!p) return false;
            attendees.push_back(std::move(*p));
        }
    } else if (r.entry.getBool("hasAttendees") == true) {
        // The older form tells that there are attendees but not who, so one blank participant
        // keeps the list from being empty.
        attendees.push_back(CalParticipant{});
    }
    item.setAttendees(std::move(attendees));
    item.setAppLinkData(r.data("appLink"));
    item.setAction(r.string("action"));
    if (const Value* list = r.array("alarms")) {
        // The whole item is refused, not cut down to the first 64 alarms.
        if (list->size() > kCalMaxAlarmsPerItem) return false;
        std::set<std::string> externalIDs;
        for (const auto& e : list->elements()) {
            auto a = alarmFrom(e);
            // External identifiers must differ within one item; a second alarm with the same one
            // makes the item malformed.
            if (!a || !externalIDs.insert(a->externalID()).second) return false;
            int32_t arow = a->objectID().rowID;
            // alarmRows spans the items read so far, so rows are unique across the file and not
            // just within an item. An alarm with row 0 or a taken row gets the next free number:
            // with next.alarm at 7 it becomes 7 and the counter goes to 8.
            if (arow <= 0 || alarmRows.count(arow)) {
                arow = next.alarm++;
                CalObjectAccess::setObjectID(*a, CalObjectID{kCalEntityKindAlarm, arow});
            }
            alarmRows.insert(arow);
            // Keeps the counter above the rows seen: reading row 12 while it stands at 5 moves it
            // to 13, so a number handed out later does not meet a row already read.
            if (arow >= next.alarm) next.alarm = arow + 1;
            CalObjectAccess::setOwner(*a, self, row);
            CalObjectAccess::alarms(item).push_back(std::move(a));
        }
    }
    return r.ok && ok;
}

// Answers nullptr for a malformed event and then leaves alarmRows and next as they were; they are
// updated only once the last check has passed.
std::shared_ptr<CalEvent> eventFrom(const Value& v,
                                    const std::map<std::string, std::shared_ptr<CalCalendar>, std::less<>>& calendars,
                                    std::set<int32_t>& alarmRows, CalNextRowIDs& next) {
    if (!v.isDictionary()) return nullptr;
    Reader r{v};
    auto e = CalObjectAccess::newEvent();
    // Read with dateOf and not through the reader, because both dates are required: absent and
    // malformed lead to the same refusal.
    auto start = dateOf(v, "start");
    auto end = dateOf(v, "end");
    // An end equal to the start is accepted, so an event may have no length.
    if (!start || !end || *end < *start) return nullptr;
    // Work copies: itemFieldsFrom may claim alarm rows before a later field turns out bad, and a
    // refused event must not keep them from others.
    std::set<int32_t> rows = alarmRows;
    CalNextRowIDs n = next;
    if (!itemFieldsFrom(r, *e, e, calendars, rows, n)) return nullptr;
    e->setStartDate(*start);
    e->setEndDate(*end);
    e->setStatus(r.integer("status", kEventStatusNone));
    e->setParticipationStatus(r.integer("selfParticipantStatus", kParticipantStatusUnknown));
    e->setInvitationStatus(r.integer("invitationStatus", kCalInvitationStatusNone));
    e->setInvitation(r.boolean("isInvitation"));
    // Files that do not have this key get true, so their events stay answerable.
    e->setCanBeRespondedTo(r.boolean("canBeRespondedTo", true));
    double travel = r.real("travelTime");
    if (travel < 0) return nullptr;
    e->setTravelTime(travel);
    if (!r.ok) return nullptr;
    // From here on nothing can fail, so the claimed alarm rows become final.
    alarmRows = std::move(rows);
    next = n;
    return e;
}

// Follows eventFrom in working on copies of the alarm bookkeeping and handing them over at the
// end. No date is required: a reminder may have neither a due date nor a start.
std::shared_ptr<CalReminder> reminderFrom(const Value& v,
                                          const std::map<std::string, std::shared_ptr<CalCalendar>, std::less<>>& calendars,
                                          std::set<int32_t>& alarmRows, CalNextRowIDs& next) {
    if (!v.isDictionary()) return nullptr;
    Reader r{v};
    auto rem = CalObjectAccess::newReminder();
    std::set<int32_t> rows = alarmRows;
    CalNextRowIDs n = next;
    if (!itemFieldsFrom(r, *rem, rem, calendars, rows, n)) return nullptr;
    // Covers the two nested date dictionaries; r.ok alone would miss a bad component inside them.
    bool ok = true;
    rem->setDueDateComponents(componentsFrom(r.dictionary("due"), ok));
    rem->setStartDateComponents(componentsFrom(r.dictionary("startComponents"), ok));
    rem->setCompletionDate(r.date("completionDate"));
    rem->setFirstAlertDate(r.date("firstAlertDate"));
    if (!r.ok || !ok) return nullptr;
    alarmRows = std::move(rows);
    next = n;
    return rem;
}

// Requires only an identifier. A row of 0 passes, since CalDecodeState gives such a source a new
// number.
std::shared_ptr<CalSource> sourceFrom(const Value& v) {
    if (!v.isDictionary()) return nullptr;
    Reader r{v};
    auto s = CalObjectAccess::newSource();
    CalObjectAccess::setObjectID(*s, CalObjectID{kCalEntityKindSource, r.row("rowID")});
    s->setSourceIdentifier(r.string("identifier"));
    s->setTitle(r.string("title"));
    s->setSourceType(r.integer("type", kCalSourceTypeLocal));
    s->setEnabled(r.boolean("enabled", true));
    CalSourceConstraints c;
    // Constraints default to allowed, so a file without these keys does not restrict the source.
    c.allowsEvents = r.boolean("allowsEvents", true);
    c.allowsTasks = r.boolean("allowsTasks", true);
    c.allowsCalendarAddDeleteModify = r.boolean("allowsCalendarChanges", true);
    s->setConstraints(c);
    s->setSupportsAlarmAcknowledgedDates(r.boolean("supportsAlarmAcknowledgedDates", true));
    s->setEventStatusIsAccurate(r.boolean("eventStatusIsAccurate", true));
    if (!r.ok || s->sourceIdentifier().empty()) return nullptr;
    return s;
}

// Builds a calendar that is not yet tied to the state: the row may still be 0 and the source is
// only a name. CalDecodeState settles both.
std::shared_ptr<CalCalendar> calendarFrom(const Value& v) {
    if (!v.isDictionary()) return nullptr;
    Reader r{v};
    auto c = CalCalendar::create();
    CalObjectAccess::setObjectID(*c, CalObjectID{kCalEntityKindCalendar, r.row("rowID")});
    c->setCalendarIdentifier(r.string("identifier"));
    c->setTitle(r.string("title"));
    c->setType(r.integer("type", kCalendarTypeLocal));
    c->setEntityType(r.integer("entityType", kEntityTypeEvent));
    std::string source = r.string("source");
    if (!source.empty()) {
        // The stub carries just the identifier until CalDecodeState replaces it with the source of
        // that name, if the file has one.
        auto stub = CalObjectAccess::newSource();
        stub->setSourceIdentifier(source);
        c->setSource(stub);
    }
    c->setExternalURI(r.string("externalURI"));
    c->setSuggestedEventCalendar(r.boolean("isSuggestions"));
    c->setSharingInvitation(r.boolean("sharingInvitation"));
    // Stored the other way round: readOnly true means no content changes, and an absent key leaves
    // the calendar modifiable.
    c->setAllowsContentModifications(!r.boolean("readOnly"));
    c->setHiddenFromNotificationCenter(r.boolean("hiddenFromNotifications"));
    c->setDisplayOrder(r.integer("order"));
    if (!r.ok || c->calendarIdentifier().empty()) return nullptr;
    // A calendar is for events or for reminders; another entity type refuses it.
    if (c->entityType() != kEntityTypeEvent && c->entityType() != kEntityTypeReminder) return nullptr;
    return c;
}

std::shared_ptr<CalNotification> notificationFrom(const Value& v) {
    if (!v.isDictionary()) return nullptr;
    Reader r{v};
    auto n = CalObjectAccess::newNotification();
    const int32_t row = r.row("rowID");
    // As with items, the row must be positive and is not replaced by a new one.
    if (row <= 0) return nullptr;
    CalObjectAccess::setObjectID(*n, CalObjectID{kCalEntityKindNotification, row});
    // The default of -1 lies outside the accepted range, so a notification without a type is
    // refused by the check near the end.
    n->setType(r.integer("type", -1));
    n->setEntityType(r.integer("entityType", kEntityTypeEvent));
    n->setURI(r.string("URI"));
    n->setTitle(r.string("title"));
    n->setStatus(r.integer("status"));
    n->setParticipationStatus(r.integer("participationStatus"));
    n->setAlerted(r.boolean("alerted"));
    n->setHiddenFromNotificationCenter(r.boolean("hidden"));
    n->setStartDate(r.date("start"));
    n->setEndDate(r.date("end"));
    n->setAllDay(r.boolean("allDay"));
    n->setHasRecurrenceRules(r.boolean("hasRecurrenceRules"));
    n->setLocation(r.string("location"));
    n->setIdentity(CalNotificationIdentity{r.string("identityName"), r.string("identityEmail")});
    n->setTimeChanged(r.boolean("timeChanged"));
    n->setDateChanged(r.boolean("dateChanged"));
    n->setLocationChanged(r.boolean("locationChanged"));
    n->setTitleChanged(r.boolean("titleChanged"));
    n->setAttendeeReplyChanged(r.boolean("attendeeReplyChanged"));
    std::vector<CalInvitationNotificationAttendee> attendees;
    if (const Value* list = r.array("attendees"))
        for (const auto& e : list->elements()) {
            auto p = participantFrom(e);
            // One malformed attendee refuses the whole notification, so a shortened list does not
            // pass for the real one.
            if (!p) return nullptr;
            attendees.push_back(CalInvitationNotificationAttendee{std::move(*p)});
        }
    n->setAttendees(std::move(attendees));
    n->setChangeType(r.integer("changeType"));
    n->setEventID(r.integer("eventID"));
    n->setCalendarItemURI(r.string("calendarItemURI"));
    n->setCalendarName(r.string("calendarName"));
    n->setEventIdentifier(r.string("eventIdentifier"));
    n->setCalendarIdentifier(r.string("calendarIdentifier"));
    // The upper limit is the last type this reader knows. A new type added after it needs this
    // limit raised, or its notifications are dropped at loading and fail
    // CalNotificationIsStorable.
    if (!r.ok || n->type() < 0 || n->type() > kCalNotificationTypeSuggestedEventUpdated) return nullptr;
    if (n->entityType() != kEntityTypeEvent && n->entityType() != kEntityTypeReminder) return nullptr;
    return n;
}

// ---- writing ----

Value locationValue(const CalStructuredLocation& l) {
    plist::Dictionary d;
    d.set("title", Value(l.title));
    d.set("address", Value(l.address));
    // Optional parts are written only when they hold something. locationFrom restores the same
    // defaults for absent keys, so leaving them out loses nothing.
    if (!l.mapKitHandle.empty())
        d.set("mapHandle", Value::data(std::span(reinterpret_cast<const uint8_t*>(l.mapKitHandle.data()), l.mapKitHandle.size())));
    // Both coordinates are written together or not at all; the presence of the keys is what makes
    // locationFrom set a position.
    if (l.geoLocation) {
        d.set("latitude", Value::real(l.geoLocation->latitude));
        d.set("longitude", Value::real(l.geoLocation->longitude));
    }
    if (!l.routing.empty()) d.set("routing", Value(l.routing));
    if (l.radius != 0) d.set("radius", Value::real(l.radius));
    return std::move(d).freeze();
}

Value participantValue(const CalParticipant& p) {
    return Value::dictionary({{"name", Value(p.name)},
                              {"email", Value(p.emailAddress)},
                              {"url", Value(p.URL)},
                              {"isCurrentUser", Value(p.isCurrentUser)},
                              {"status", Value::integer(p.participantStatus)},
                              {"comment", Value(p.comment)},
                              {"commentChanged", Value(p.commentChanged)}});
}

Value componentsValue(const CalDateComponents& c) {
    plist::Dictionary d;
    // The day is written even when a part of it is undefined. componentsFrom refuses that on
    // reading, which is how CalItemIsStorable finds such a reminder before it is saved.
    d.set("year", Value::integer(int64_t(c.year)));
    d.set("month", Value::integer(int64_t(c.month)));
    d.set("day", Value::integer(int64_t(c.day)));
    // An undefined time part is left out and comes back as undefined, so a date without a time
    // stays different from midnight, which is written as hour 0.
    if (c.hour != kCalUndefinedDateComponent) d.set("hour", Value::integer(int64_t(c.hour)));
    if (c.minute != kCalUndefinedDateComponent) d.set("minute", Value::integer(int64_t(c.minute)));
    if (c.second != kCalUndefinedDateComponent) d.set("second", Value::integer(int64_t(c.second)));
    d.set("timeZone", Value(c.timeZone));
    return std::move(d).freeze();
}

// Also the basis of CalSameAlarm: a field not written here is lost at loading and ignored in
// comparisons. The owner is left out because the alarm is stored inside its item.
Value alarmValue(const CalAlarm& a) {
    plist::Dictionary d;
    d.set("rowID", Value::integer(int64_t(a.objectID().rowID)));
    d.set("externalID", Value(a.externalID()));
    if (a.absoluteDate()) d.set("absoluteDate", Value::date(*a.absoluteDate()));
    d.set("relativeOffset", Value::real(a.relativeOffset()));
    if (a.acknowledgedDate()) d.set("acknowledgedDate", Value::date(*a.acknowledgedDate()));
    if (a.structuredLocation()) d.set("structuredLocation", locationValue(*a.structuredLocation()));
    d.set("proximity", Value::integer(a.proximity()));
    // Written only for a snoozed alarm; alarmFrom reads the absent key as an empty identifier.
    if (a.isSnoozed()) d.set("snoozedFrom", Value(a.snoozedFromExternalID()));
    return std::move(d).freeze();
}

// The counterpart of itemFieldsFrom. A key added or renamed here must be changed there as well,
// with a default for files that do not have it yet. CalSameItem and the change check after a
// reload compare this output too.
void itemFields(plist::Dictionary& d, const CalCalendarItem& item) {
    d.set("rowID", Value::integer(int64_t(item.objectID().rowID)));
    // The calendar is stored by identifier, so changing a calendar's title does not change the
    // form of its items.
    d.set("calendar", Value(item.calendar() ? item.calendar()->calendarIdentifier() : std::string()));
    d.set("title", Value(item.title()));
    d.set("allDay", Value(item.isAllDay()));
    d.set("uniqueIdentifier", Value(item.uniqueIdentifier()));
    // The stored field is written, not the answer of the public getter, and an absent key reads
    // back as an empty one.
    if (!CalObjectAccess::rawExternalIdentifier(item).empty())
        d.set("externalIdentifier", Value(CalObjectAccess::rawExternalIdentifier(item)));
    d.set("notes", Value(item.notes()));
    d.set("location", Value(item.location()));
    if (item.structuredLocation()) d.set("structuredLocation", locationValue(*item.structuredLocation()));
    if (item.clientLocation()) d.set("clientLocation", locationValue(*item.clientLocation()));
    if (item.startLocation()) d.set("startLocation", locationValue(*item.startLocation()));
    d.set("timeZone", Value(item.timeZone()));
    if (item.organizer()) d.set("organizer", participantValue(*item.organizer()));
    std::vector<Value> attendees;
    // Order is kept for attendees and alarms, so two items with the same attendees in another
    // order do not compare as equal.
    for (const auto& p : item.attendees()) attendees.push_back(participantValue(p));
    d.set("attendees", Value::array(std::move(attendees)));
    std::vector<Value> alarms;
    for (const auto& a : item.alarms()) alarms.push_back(alarmValue(*a));
    d.set("alarms", Value::array(std::move(alarms)));
    if (!item.appLinkData().empty())
        d.set("appLink", Value::data(std::span(reinterpret_cast<const uint8_t*>(item.appLinkData().data()),
                                               item.appLinkData().size())));
    d.set("action", Value(item.action()));
}

Value eventValue(const CalEvent& e) {
    plist::Dictionary d;
    itemFields(d, e);
    d.set("start", Value::date(e.startDate()));
    d.set("end", Value::date(e.endDate()));
    d.set("status", Value::integer(e.status()));
    // The older readers' fields.
    d.set("hasAttendees", Value(e.hasAttendees()));
    // Readers of the newer form use this only when there is no organizer dictionary, and there
    // only the value false has an effect.
    d.set("organizerIsCurrentUser", Value(!e.hasOrganizerThatIsNotCurrentUser()));
    d.set("selfParticipantStatus", Value::integer(e.participationStatus()));
    d.set("invitationStatus", Value::integer(e.invitationStatus()));
    d.set("isInvitation", Value(e.isInvitation()));
    // For an event that is not an invitation this is true whatever the field holds. Such an event
    // set to false therefore reads back as true, and CalSameItem sees no difference between the
    // two.
    d.set("canBeRespondedTo", Value(e.canBeRespondedTo() || !e.isInvitation()));
    d.set("travelTime", Value::real(e.travelTime()));
    return std::move(d).freeze();
}

Value reminderValue(const CalReminder& r) {
    plist::Dictionary d;
    itemFields(d, r);
    // Absent dates are left out; reminderFrom takes a missing key as no date, not as an error.
    if (r.dueDateComponents()) d.set("due", componentsValue(*r.dueDateComponents()));
    if (r.startDateComponents()) d.set("startComponents", componentsValue(*r.startDateComponents()));
    if (r.completionDate()) d.set("completionDate", Value::date(*r.completionDate()));
    if (r.firstAlertDate()) d.set("firstAlertDate", Value::date(*r.firstAlertDate()));
    return std::move(d).freeze();
}

Value sourceValue(const CalSource& s) {
    return Value::dictionary({{"rowID", Value::integer(int64_t(s.objectID().rowID))},
                              {"identifier", Value(s.sourceIdentifier())},
                              {"title", Value(s.title())},
                              {"type", Value::integer(s.sourceType())},
                              {"enabled", Value(s.isEnabled())},
                              {"allowsEvents", Value(s.constraints().allowsEvents)},
                              {"allowsTasks", Value(s.constraints().allowsTasks)},
                              {"allowsCalendarChanges", Value(s.constraints().allowsCalendarAddDeleteModify)},
                              {"supportsAlarmAcknowledgedDates", Value(s.supportsAlarmAcknowledgedDates())},
                              {"eventStatusIsAccurate", Value(s.eventStatusIsAccurate())}});
}

// The source goes in by identifier only. Its own data is in the sources list, where CalDecodeState
// looks it up again.
Value calendarValue(const CalCalendar& c) {
    return Value::dictionary({{"identifier", Value(c.calendarIdentifier())},
                              {"title", Value(c.title())},
                              {"type", Value::integer(c.type())},
                              {"entityType", Value::integer(c.entityType())},
                              {"rowID", Value::integer(int64_t(c.objectID().rowID))},
                              {"source", Value(c.source() ? c.source()->sourceIdentifier() : std::string())},
                              {"externalURI", Value(c.externalURI())},
                              {"isSuggestions", Value(c.isSuggestedEventCalendar())},
                              {"sharingInvitation", Value(c.sharingInvitation())},
                              {"readOnly", Value(!c.allowsContentModifications())},
                              {"hiddenFromNotifications", Value(c.hiddenFromNotificationCenter())},
                              {"order", Value::integer(c.displayOrder())}});
}

// Each key has its reading side in notificationFrom. isEqual works on this output as well, so a
// new field written here also decides whether two notifications count as equal.
Value notificationValue(const CalNotification& n) {
    plist::Dictionary d;
    d.set("rowID", Value::integer(int64_t(n.objectID().rowID)));
    d.set("type", Value::integer(n.type()));
    d.set("entityType", Value::integer(n.entityType()));
    d.set("URI", Value(n.URI()));
    d.set("title", Value(n.title()));
    d.set("status", Value::integer(n.status()));
    d.set("participationStatus", Value::integer(n.participationStatus()));
    d.set("alerted", Value(n.alerted()));
    d.set("hidden", Value(n.hiddenFromNotificationCenter()));
    // No date is written as no key, since notificationFrom would refuse a date key of another
    // type.
    if (n.startDate()) d.set("start", Value::date(*n.startDate()));
    if (n.endDate()) d.set("end", Value::date(*n.endDate()));
    d.set("allDay", Value(n.allDay()));
    d.set("hasRecurrenceRules", Value(n.hasRecurrenceRules()));
    d.set("location", Value(n.location()));
    d.set("identityName", Value(n.identity().name));
    d.set("identityEmail", Value(n.identity().emailAddress));
    d.set("timeChanged", Value(n.timeChanged()));
    d.set("dateChanged", Value(n.dateChanged()));
    d.set("locationChanged", Value(n.locationChanged()));
    d.set("titleChanged", Value(n.titleChanged()));
    d.set("attendeeReplyChanged", Value(n.attendeeReplyChanged()));
    std::vector<Value> attendees;
    for (const auto& a : n.attendees()) attendees.push_back(participantValue(a.participant));
    d.set("attendees", Value::array(std::move(attendees)));
    d.set("changeType", Value::integer(n.changeType()));
    d.set("eventID", Value::integer(n.eventID()));
    d.set("calendarItemURI", Value(n.calendarItemURI()));
    d.set("calendarName", Value(n.calendarName()));
    d.set("eventIdentifier", Value(n.eventIdentifier()));
    d.set("calendarIdentifier", Value(n.calendarIdentifier()));
    return std::move(d).freeze();
}

}  // namespace

// Encodes the item and decodes it again; a null result means a reader would drop it. Using the
// real reader keeps this test in step with the loading rules. The item needs its positive row
// first: with row 0 the answer is false.
bool CalItemIsStorable(const CalCalendarItem& item) {
    // Read back as another process would read the file: its calendar is found by name there.
    const std::map<std::string, std::shared_ptr<CalCalendar>, std::less<>> calendars;
    // Starts with no rows taken, so only the item itself is judged; a clash of rows or identifiers
    // with other items does not show here.
    std::set<int32_t> alarmRows;
    CalNextRowIDs next;
    if (item.isEvent()) return eventFrom(eventValue(static_cast<const CalEvent&>(item)), calendars, alarmRows, next) != nullptr;
    return reminderFrom(reminderValue(static_cast<const CalReminder&>(item)), calendars, alarmRows, next) != nullptr;
}

// The same round trip for notifications: one with row 0, an unknown type or a non-finite date
// answers false.
bool CalNotificationIsStorable(const CalNotification& notification) {
    return notificationFrom(notificationValue(notification)) != nullptr;
}

// Compares the written form, so a field that is not saved cannot make two alarms differ, while a
// different row number does.
bool CalSameAlarm(const CalAlarm& a, const CalAlarm& b) {
    return alarmValue(a) == alarmValue(b);
}

bool CalSameItem(const CalCalendarItem& a, const CalCalendarItem& b) {
    // Must come first: the casts below rely on both items being of the same kind.
    if (a.isEvent() != b.isEvent()) return false;
    if (a.isEvent()) return eventValue(static_cast<const CalEvent&>(a)) == eventValue(static_cast<const CalEvent&>(b));
    return reminderValue(static_cast<const CalReminder&>(a)) == reminderValue(static_cast<const CalReminder&>(b));
}

// Equality of the written form apart from the alerted flag, so showing a notification to the user
// does not turn it into a different one. The row number still counts.
bool CalNotification::isEqual(const CalNotification& other) const {
    auto strip = [](const CalNotification& n) {
        plist::Dictionary d(notificationValue(n));
        d.remove("alerted");
        return std::move(d).freeze();
    };
    return strip(*this) == strip(other);
}

// Besides making the file, this is how readLocked decides whether a reload brought different data,
// so the output may depend on nothing but the state.
plist::Value CalEncodeState(const CalDatabase::State& state) {
    std::vector<Value> sources, calendars, events, reminders, notifications, changes;
    for (const auto& s : state.sources) sources.push_back(sourceValue(*s));
    for (const auto& c : state.calendars) calendars.push_back(calendarValue(*c));
    for (const auto& item : state.items) {
        // Events and reminders go into separate lists, each in its own order. Items held as
        // reminder, event come back as event, reminder; the encoded form is the same for both.
        if (auto e = std::dynamic_pointer_cast<const CalEvent>(item))
            events.push_back(eventValue(*e));
        else
            reminders.push_back(reminderValue(static_cast<const CalReminder&>(*item)));
    }
    for (const auto& n : state.notifications) notifications.push_back(notificationValue(*n));
    for (const auto& c : state.changes)
        changes.push_back(Value::dictionary({{"sequence", Value::integer(int64_t(c.sequence))},
                                             {"kind", Value(c.kind)},
                                             {"rowID", Value::integer(int64_t(c.rowID))}}));
    return Value::dictionary(
        {{"calendars", Value::array(std::move(calendars))},
         {"events", Value::array(std::move(events))},
         {"reminders", Value::array(std::move(reminders))},
         {"sources", Value::array(std::move(sources))},
         {"notifications", Value::array(std::move(notifications))},
         {"sequence", Value::integer(int64_t(state.sequence))},
         {"changesFloor", Value::integer(int64_t(state.changesFloor))},
         {"changes", Value::array(std::move(changes))},
         {"nextRowIDs", Value::dictionary({{"item", Value::integer(int64_t(state.next.item))},
                                           {"alarm", Value::integer(int64_t(state.next.alarm))},
                                           {"calendar", Value::integer(int64_t(state.next.calendar))},
                                           {"source", Value::integer(int64_t(state.next.source))},
                                           {"notification", Value::integer(int64_t(state.next.notification))}})},
         {"defaultEventCalendar", Value(state.defaultEventCalendar)},
         {"defaultReminderCalendar", Value(state.defaultReminderCalendar)}});
}

// Reads in the order of references: sources, then the calendars that name them, then the items
// that name calendars. A bad entry is skipped and counted and the rest is kept, so this answers a
// usable state for any input.
CalDatabase::State CalDecodeState(const plist::Value& value, size_t* droppedOut) {
    CalDatabase::State state;
    size_t dropped = 0;
    if (!value.isDictionary()) {
        // A value that is no dictionary counts as a single drop and gives an empty state.
        if (droppedOut) *droppedOut = 1;
        return state;
    }
    Reader top{value};
    int64_t seq = top.integer("sequence");
    // A negative or too large sequence becomes 0 and the loading goes on. The reader's ok flag is
    // not looked at for these top-level fields; each one falls back by itself.
    state.sequence = seq >= 0 && seq <= INT32_MAX ? static_cast<int32_t>(seq) : 0;
    int64_t floor = top.integer("changesFloor", state.sequence);
    // A floor outside 0 to sequence becomes the sequence, which says that no earlier changes are
    // known. With sequence 40, a floor of 50 turns into 40 and a floor of 25 is kept.
    state.changesFloor = floor >= 0 && floor <= state.sequence ? static_cast<int32_t>(floor) : state.sequence;
    if (const Value* next = top.dictionary("nextRowIDs")) {
        Reader r{*next};
        // Row numbers start at 1, so an absent, malformed or zero counter becomes 1. The counters
        // need not be right in the file: loading the entries raises them past the rows found.
        auto at = [&](const char* key) { return std::max<int32_t>(1, r.row(key)); };
        state.next = CalNextRowIDs{at("item"), at("alarm"), at("calendar"), at("source"), at("notification")};
    }
    state.defaultEventCalendar = top.string("defaultEventCalendar");
    state.defaultReminderCalendar = top.string("defaultReminderCalendar");

    // An absent list is simply empty, but one of the wrong type counts as one dropped entry. The
    // span points into value and is valid only as long as that is.
    auto list = [&](const char* key) -> std::span<const Value> {
        const Value* v = value.get(key);
        if (!v) return {};
        if (!v->isArray()) {
            ++dropped;
            return {};
        }
        return v->elements();
    };

    std::set<std::string> sourceIDs;
    std::set<int32_t> sourceRows;
    for (const auto& e : list("sources")) {
        auto s = sourceFrom(e);
        // The first source with an identifier wins; later ones with the same identifier are
        // dropped.
        if (!s || !sourceIDs.insert(s->sourceIdentifier()).second) {
            ++dropped;
            continue;
        }
        int32_t row = s->objectID().rowID;
        // With two sources at row 3 and a counter of 1, the first keeps 3 and moves the counter to
        // 4; the second then becomes 4 and the counter 5.
        if (row <= 0 || sourceRows.count(row)) row = state.next.source++;
        CalObjectAccess::setObjectID(*s, CalObjectID{kCalEntityKindSource, row});
        sourceRows.insert(row);
        if (row >= state.next.source) state.next.source = row + 1;
        state.sources.push_back(std::move(s));
    }

    std::map<std::string, std::shared_ptr<CalCalendar>, std::less<>> calendars;
    std::set<int32_t> calendarRows;
    for (const auto& e : list("calendars")) {
        auto c = calendarFrom(e);
        if (!c || calendars.count(c->calendarIdentifier())) {
            ++dropped;
            continue;
        }
        if (c->source()) {
            const std::string sid = c->source()->sourceIdentifier();
            auto it = std::find_if(state.sources.begin(), state.sources.end(),
                                   [&](const auto& s) { return s->sourceIdentifier() == sid; });
            // Replaces the stub with the shared source object. When the file has no such source
            // the stub stays, so its name survives the next save.
            if (it != state.sources.end()) c->setSource(*it);
        }
        int32_t row = c->objectID().rowID;
        if (row <= 0 || calendarRows.count(row)) row = state.next.calendar++;
        CalObjectAccess::setObjectID(*c, CalObjectID{kCalEntityKindCalendar, row});
        calendarRows.insert(row);
        if (row >= state.next.calendar) state.next.calendar = row + 1;
        // The map is what the item readers look calendars up in. It has to be filled before the
        // move on the next line empties c.
        calendars.emplace(c->calendarIdentifier(), c);
        state.calendars.push_back(std::move(c));
    }

    std::set<int32_t> itemRows, alarmRows;
    std::set<std::string> itemIDs;
    // Adds a decoded item unless its row or identifier is taken. Events and reminders go through
    // the same two sets, so a reminder with the row of an event is dropped as well. The row is
    // checked first: an item refused for it does not reserve its identifier.
    auto accept = [&](std::shared_ptr<CalCalendarItem> item) {
        const int32_t row = item->objectID().rowID;
        if (itemRows.count(row) || !itemIDs.insert(item->uniqueIdentifier()).second) return false;
        itemRows.insert(row);
        if (row >= state.next.item) state.next.item = row + 1;
        state.items.push_back(std::move(item));
        return true;
    };
    size_t events = 0;
    for (const auto& e : list("events")) {
        // Counts accepted events only, so malformed entries do not use up the limit. Entries
        // beyond it are counted as dropped.
        if (events == kMaxStoredEvents) {
            ++dropped;
            continue;
        }
        // eventFrom undoes its own failures, but accept can still refuse a well-formed event;
        // these copies keep its alarm rows from being taken in that case.
        std::set<int32_t> rows = alarmRows;
        CalNextRowIDs next = state.next;
        auto ev = eventFrom(e, calendars, rows, next);
        if (!ev || !accept(ev)) {
            ++dropped;
            continue;
        }
        alarmRows = std::move(rows);
        // Only the alarm counter is taken over. Assigning the whole of next would undo the item
        // counter that accept has just raised.
        state.next.alarm = next.alarm;
        ++events;
    }
    size_t reminders = 0;
    for (const auto& e : list("reminders")) {
        if (reminders == kCalMaxStoredReminders) {
            ++dropped;
            continue;
        }
        // The alarm rows of the events are already in this set, so an alarm of a reminder that
        // repeats one of them gets a new number.
        std::set<int32_t> rows = alarmRows;
        CalNextRowIDs next = state.next;
        auto rem = reminderFrom(e, calendars, rows, next);
        if (!rem || !accept(rem)) {
            ++dropped;
            continue;
        }
        alarmRows = std::move(rows);
        state.next.alarm = next.alarm;
        ++reminders;
    }

    std::set<int32_t> notificationRows;
    for (const auto& e : list("notifications")) {
        auto n = notificationFrom(e);
        // The limit is tested before the row is inserted. A repeated row drops the later
        // notification and does not renumber it.
        if (!n || state.notifications.size() == kCalMaxStoredNotifications ||
            !notificationRows.insert(n->objectID().rowID).second) {
            ++dropped;
            continue;
        }
        if (n->objectID().rowID >= state.next.notification) state.next.notification = n->objectID().rowID + 1;
        state.notifications.push_back(std::move(n));
    }

    // Unlike the other lists, one bad entry here spoils the whole record: a reader asking what
    // changed since a sequence would miss something without knowing it.
    bool changesComplete = true;
    for (const auto& e : list("changes")) {
        Reader r{e};
        if (!e.isDictionary()) {
            ++dropped;
            changesComplete = false;
            continue;
        }
        // The clamp makes the narrowing to 32 bits harmless: a sequence of -3 becomes 0, which the
        // next check refuses because the floor is at least 0.
        CalChangeEntry c{static_cast<int32_t>(std::clamp<int64_t>(r.integer("sequence"), 0, INT32_MAX)),
                         r.string("kind"), r.row("rowID")};
        // Sequences must lie above the floor, not above the state's sequence, and must not go
        // down. With floor 10 and sequence 14, entries 11, 11, 13 pass; a 10, a 15 or a 12 after
        // the 13 does not.
        if (!r.ok || c.sequence <= state.changesFloor || c.sequence > state.sequence || c.kind.empty() ||
            (!state.changes.empty() && c.sequence < state.changes.back().sequence) ||
            state.changes.size() == kCalMaxChangeRecord) {
            ++dropped;
            changesComplete = false;
            continue;
        }
        state.changes.push_back(std::move(c));
    }
    // A record with a hole says nothing reliable: what changed before now is unknown.
    if (!changesComplete || (state.changes.empty() && state.changesFloor < state.sequence)) {
        // Clearing the record and raising the floor belong together. With sequence 14, floor 10
        // and no entries, the steps 11 to 14 are unaccounted for, so the floor moves to 14 and the
        // record claims nothing about them.
        state.changes.clear();
        state.changesFloor = state.sequence;
    }
    if (droppedOut) *droppedOut = dropped;
    return state;
}

}  // namespace kestros::calendar
