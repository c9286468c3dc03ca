// The calendar database's objects, URLs and object identifiers.

#include <charconv>
#include <cstdio>

#include "CalendarDatabaseInternal.h"
#include "kestros/base/UUID.h"
#include "kestros/calendar/CalTimeZone.h"
#include "kestros/calendar/CalendarLibrary.h"

namespace kestros::calendar {

// ---------------------------------------------------------------------------------------------
// URLs.

namespace {

// The unreserved characters of a URI. The ranges are spelled out, so the result does not depend on
// the locale as isalnum would.
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts 1 to 2147483647 in plain digits, without a sign or spaces. At most ten digits are read,
// so the sum stays within 9999999999 and cannot overflow the int64_t before the range check.
// "2147483648" and "0" are refused; "007" gives 7.
std::optional<int32_t> parsePositive(std::string_view text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v <= 0 || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
}

}  // namespace

std::string CalPercentEscape(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The bytes must be unsigned: with a signed char, a byte above 127 would give a negative index
    // into hex. UTF-8 text is escaped byte by byte.
    for (unsigned char c : text) {
        if (isUnreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // The high half of the byte comes first: a space is 0x20, so 2 and 0 make "%20".
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string CalPercentUnescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text. A lone or malformed "%" is kept as it stands, so
        // "100%" and "%zz" come back unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                // Skips the two digits; the loop's own increment steps over the "%".
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

namespace {
// Appended piece by piece: the chained operator+ form trips a false array-bounds warning at -O1.
std::string entityURL(std::string_view scheme, std::string_view uniqueIdentifier) {
    // Escaping turns "/" and "?" inside an identifier into "%2F" and "%3F", so
    // CalIdentifierFromEntityURL can cut at a real "?" and still get the whole identifier back.
    const std::string escaped = CalPercentEscape(uniqueIdentifier);
    std::string url;
    url.reserve(scheme.size() + 3 + escaped.size());
    url.append(scheme);
    url.append("://");
    url.append(escaped);
    return url;
}
}  // namespace

std::string CalEventURLForIdentifier(std::string_view uniqueIdentifier) {
    return entityURL(kCalEventURLScheme, uniqueIdentifier);
}

std::string CalReminderURLForIdentifier(std::string_view uniqueIdentifier) {
    return entityURL(kCalReminderURLScheme, uniqueIdentifier);
}

// Returns the scheme as written, without changing its case, or an empty string if there is no
// valid scheme followed by a colon.
std::string CalURLScheme(std::string_view url) {
    // A scheme: a letter, then letters, digits, "+", "-", "."; then ":".
    if (url.empty() || !((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z'))) return {};
    for (size_t i = 1; i < url.size(); ++i) {
        char c = url[i];
        if (c == ':') return std::string(url.substr(0, i));
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '-' || c == '.';
        if (!ok) return {};
    }
    return {};
}

std::string CalURLResourceSpecifier(std::string_view url) {
    std::string scheme = CalURLScheme(url);
    if (scheme.empty()) return {};
    return std::string(url.substr(scheme.size() + 1));
}

std::optional<std::string> CalIdentifierFromEntityURL(std::string_view url, std::string_view scheme) {
    // The comparison is case-sensitive, so the scheme has to be spelled exactly as the caller
    // passes it.
    if (CalURLScheme(url) != scheme) return std::nullopt;
    std::string_view rest = url.substr(scheme.size() + 1);
    if (rest.substr(0, 2) == "//") rest.remove_prefix(2);
    // An occurrence part or query a caller added ("?...") is not part of the identifier.
    if (auto q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
    // Unescaping has to follow the cut at "?". A rest of "a%3Fb?x=1" is cut to "a%3Fb" and becomes
    // "a?b"; the other way round it would end as "a".
    std::string id = CalPercentUnescape(rest);
    if (id.empty()) return std::nullopt;
    return id;
}

std::string CalNewIdentifier() {
    return UUID::random().string();
}

// ---------------------------------------------------------------------------------------------
// Object identifiers.

std::optional<CalObjectID> CalObjectID::objectIDWithURL(std::string_view url) {
    if (CalURLScheme(url) != kCalObjectIDURLScheme) return std::nullopt;
    // sizeof on a char array counts the closing null, which makes up for the colon here. This
    // holds only while the constant is an array and not a pointer.
    std::string_view rest = url.substr(sizeof(kCalObjectIDURLScheme));  // after "<scheme>:"
    if (rest.substr(0, 2) != "//") return std::nullopt;
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto kind = parsePositive(rest.substr(0, slash));
    auto row = parsePositive(rest.substr(slash + 1));
    // parsePositive already refuses 0 and negative numbers, so only the upper bound of the kind is
    // left to check. A further slash, as in "1/2/3", fails because "2/3" is no number.
    if (!kind || !row || *kind > kCalEntityKindNotification) return std::nullopt;
    return CalObjectID{*kind, *row};
}

// The counterpart of objectIDWithURL: kind 2 and row 17 end in "://2/17". Nothing is checked here,
// so an ID with row 0 gives a URI that objectIDWithURL refuses.
std::string CalObjectID::URIRepresentation() const {
    std::string uri(kCalObjectIDURLScheme);
    uri += "://";
    uri += std::to_string(entityType);
    uri += '/';
    uri += std::to_string(rowID);
    return uri;
}

// ---------------------------------------------------------------------------------------------
// Date components.

CalDateComponents CalDateComponents::fromDate(CalDate date, std::string_view timeZone, bool withTime) {
    // An empty name means the calendar's current time zone; an unknown name falls back to GMT.
    // date() resolves the zone in the same way, so keep the two alike or a round trip shifts the
    // date.
    auto zone = timeZone.empty() ? std::optional<TimeZone>(CalCalendarTimeZone()) : TimeZone::named(timeZone);
    GregorianCalendar calendar(zone.value_or(TimeZone::gmt()));
    DateComponents c = calendar.components(date);
    CalDateComponents out;
    out.year = c.year.value_or(kCalUndefinedDateComponent);
    out.month = c.month.value_or(kCalUndefinedDateComponent);
    out.day = c.day.value_or(kCalUndefinedDateComponent);
    // Without a time the three fields keep their defaults from CalDateComponents.
    if (withTime) {
        out.hour = c.hour.value_or(0);
        out.minute = c.minute.value_or(0);
        out.second = c.second.value_or(0);
    }
    // Stores the name as given, not the zone it resolved to, so an empty name is resolved anew by
    // each later date().
    out.timeZone = std::string(timeZone);
    return out;
}

// Year, month and day must all be defined. Missing time fields count as 0, so a bare day gives its
// midnight in the zone.
std::optional<CalDate> CalDateComponents::date() const {
    if (year == kCalUndefinedDateComponent || month == kCalUndefinedDateComponent || day == kCalUndefinedDateComponent)
        return std::nullopt;
    auto zone = timeZone.empty() ? std::optional<TimeZone>(CalCalendarTimeZone()) : TimeZone::named(timeZone);
    GregorianCalendar calendar(zone.value_or(TimeZone::gmt()));
    DateComponents c;
    c.year = year;
    c.month = month;
    c.day = day;
    c.hour = hour == kCalUndefinedDateComponent ? 0 : hour;
    c.minute = minute == kCalUndefinedDateComponent ? 0 : minute;
    c.second = second == kCalUndefinedDateComponent ? 0 : second;
    return calendar.dateFromComponents(c);
}

// ---------------------------------------------------------------------------------------------
// Objects.

CalObject::~CalObject() = default;

std::shared_ptr<CalSource> CalSource::create() {
    auto s = CalObjectAccess::newSource();
    s->sourceIdentifier_ = CalNewIdentifier();
    return s;
}

// A stored title wins; otherwise the source type picks a fixed English name. The argument has no
// effect.
std::string CalSource::displayTitle(int) const {
    if (!title_.empty()) return title_;
    switch (sourceType_) {
        case kCalSourceTypeLocal: return "On My Watch";
        case kCalSourceTypeSubscribed: return "Subscribed";
        case kCalSourceTypeBirthdays: return "Birthdays";
        default: return "Account";
    }
}

std::shared_ptr<CalCalendar> CalCalendar::create(int64_t entityType) {
    auto c = std::shared_ptr<CalCalendar>(new CalCalendar());
    c->calendarIdentifier_ = CalNewIdentifier();
    c->entityType_ = entityType;
    return c;
}

// Orders by order_, then title, then identifier, and returns -1, 0 or 1. The identifier settles
// ties, so two calendars named alike with the same order_ keep a stable place. Titles are compared
// byte by byte, so "Z" sorts before "a".
int CalCalendar::compare(const CalCalendar& a, const CalCalendar& b) {
    if (a.order_ != b.order_) return a.order_ < b.order_ ? -1 : 1;
    if (int c = a.title_.compare(b.title_)) return c < 0 ? -1 : 1;
    if (int c = a.calendarIdentifier_.compare(b.calendarIdentifier_)) return c < 0 ? -1 : 1;
    return 0;
}

CalAlarm::CalAlarm() = default;

std::shared_ptr<CalAlarm> CalAlarm::alarmWithAbsoluteDate(CalDate date) {
    auto a = CalObjectAccess::newAlarm();
    // The new external ID is what removeAlarm and snoozeAlarm use to recognize an alarm, apart
    // from the object itself.
    a->externalID_ = CalNewIdentifier();
    a->absoluteDate_ = date;
    return a;
}

// The offset is added to the item's date in fireDate, so -900 means 15 minutes before it.
std::shared_ptr<CalAlarm> CalAlarm::alarmWithRelativeOffset(double seconds) {
    auto a = CalObjectAccess::newAlarm();
    a->externalID_ = CalNewIdentifier();
    a->relativeOffset_ = seconds;
    return a;
}

// Uses the live owner if there is one; otherwise looks ownerRowID_ up in the store, first as an
// event and then as a reminder. Returns null without a store or a positive row ID.
std::shared_ptr<CalCalendarItem> CalAlarm::owner() const {
    if (auto o = owner_.lock()) return o;
    auto store = eventStore();
    if (!store || ownerRowID_ <= 0) return nullptr;
    if (auto e = std::dynamic_pointer_cast<CalCalendarItem>(
            store->publicObjectWithObjectID(CalObjectID{kCalEntityKindEvent, ownerRowID_})))
        return e;
    return std::dynamic_pointer_cast<CalCalendarItem>(
        store->publicObjectWithObjectID(CalObjectID{kCalEntityKindReminder, ownerRowID_}));
}

std::optional<CalDate> CalAlarm::fireDate() const {
    // An absolute date wins over the offset and needs no owner, which is how a snooze gets its
    // time.
    if (absoluteDate_) return absoluteDate_;
    // An alarm set off by arriving at or leaving a place has no time that could be computed.
    if (structuredLocation_ && proximity_ != kCalAlarmProximityNone) return std::nullopt;
    auto item = owner();
    if (!item) return std::nullopt;
    if (auto e = std::dynamic_pointer_cast<CalEvent>(item)) return e->startDate() + relativeOffset_;
    if (auto r = std::dynamic_pointer_cast<CalReminder>(item)) {
        // A reminder without a due date has nothing to add the offset to, so there is no fire
        // date.
        if (auto due = r->dueDate()) return *due + relativeOffset_;
    }
    return std::nullopt;
}

bool CalAlarm::isEqual(const CalAlarm& other) const {
    return CalSameAlarm(*this, other);
}

// The identifier exists from construction, so URL() works before the item has a row in the
// database.
CalCalendarItem::CalCalendarItem(int32_t kind) : kind_(kind), uniqueIdentifier_(CalNewIdentifier()) {}

std::string CalCalendarItem::URL() const {
    return kind_ == kCalEntityKindReminder ? CalReminderURLForIdentifier(uniqueIdentifier_)
                                           : CalEventURLForIdentifier(uniqueIdentifier_);
}

void CalCalendarItem::addAlarm(std::shared_ptr<CalAlarm> alarm) {
    if (!alarm) return;
    // The item must already be held by a shared_ptr, so alarms cannot be added from a constructor.
    auto self = std::static_pointer_cast<CalCalendarItem>(shared_from_this());
    CalObjectAccess::setOwner(*alarm, self, objectID().rowID);
    alarms_.push_back(std::move(alarm));
}

void CalCalendarItem::removeAlarm(const std::shared_ptr<CalAlarm>& alarm) {
    // Matches the same object or an equal external ID, so a copy of the alarm removes the stored
    // one. More than one entry may go.
    std::erase_if(alarms_, [&](const std::shared_ptr<CalAlarm>& a) {
        return a == alarm || (alarm && a->externalID() == alarm->externalID());
    });
}

// The list is taken by value, so clearing alarms_ cannot empty the list being added. Going through
// addAlarm sets the owner of each alarm and drops null entries.
void CalCalendarItem::setAlarms(std::vector<std::shared_ptr<CalAlarm>> alarms) {
    alarms_.clear();
    for (auto& a : alarms) addAlarm(std::move(a));
}

void CalCalendarItem::snoozeAlarm(const std::shared_ptr<CalAlarm>& alarm, double interval) {
    if (!alarm) return;
    // Snoozing a snooze refers back to the first alarm, so snoozes never form a chain.
    const std::string original = alarm->isSnoozed() ? alarm->snoozedFromExternalID() : alarm->externalID();
    const CalDate when = CalSimulatedDateForNow() + interval;
    for (auto& a : alarms_)
        if (a->snoozedFromExternalID() == original) {
            // An existing snooze of the same alarm is moved, not doubled: snoozed for 300 seconds
            // at 9:00 and again at 9:05, it ends as one alarm at 9:10. The original alarm keeps
            // its own time.
            a->setAbsoluteDate(when);
            // The moved alarm is due again, so an acknowledgement from its last firing must not
            // remain.
            a->setAcknowledgedDate(std::nullopt);
            return;
        }
    auto snooze = CalAlarm::alarmWithAbsoluteDate(when);
    CalObjectAccess::setSnoozedFrom(*snooze, original);
    addAlarm(std::move(snooze));
}

CalEvent::CalEvent() : CalCalendarItem(kCalEntityKindEvent) {}

std::shared_ptr<CalEvent> CalEvent::create() {
    return CalObjectAccess::newEvent();
}

std::shared_ptr<CalEvent> CalEvent::eventWithEventStore(const std::shared_ptr<CalStore>& store) {
    auto e = create();
    // Without a store the event is still returned, but with no calendar, time zone or store set
    // here.
    if (store) {
        e->setCalendar(store->defaultCalendarForNewEvents());
        e->setTimeZone(store->timeZone());
        CalObjectAccess::setStore(*e, store);
    }
    return e;
}

bool CalEvent::isEqual(const CalEvent& other) const {
    return CalSameItem(*this, other);
}

CalReminder::CalReminder() : CalCalendarItem(kCalEntityKindReminder) {}

std::shared_ptr<CalReminder> CalReminder::create() {
    return CalObjectAccess::newReminder();
}

std::shared_ptr<CalReminder> CalReminder::reminderWithEventStore(const std::shared_ptr<CalStore>& store) {
    auto r = create();
    if (store) {
        // Unlike eventWithEventStore, this sets no time zone.
        r->setCalendar(store->defaultCalendarForNewReminders());
        CalObjectAccess::setStore(*r, store);
    }
    return r;
}

void CalReminder::setCompleted(bool completed) {
    // The completion date itself is the completed state. Completing a reminder again keeps the
    // first date; clearing the state drops it, so the next completion gets a new one.
    if (!completed)
        completionDate_.reset();
    else if (!completionDate_)
        completionDate_ = CalSimulatedDateForNow();
}

bool CalReminder::isEqual(const CalReminder& other) const {
    return CalSameItem(*this, other);
}

// ---------------------------------------------------------------------------------------------
// Copies.

std::shared_ptr<CalSource> CalObjectAccess::copy(const CalSource& s) {
    auto c = std::make_shared<CalSource>(s);
    // A copy belongs to no store until one is set on it.
    c->store_.reset();
    return c;
}

std::shared_ptr<CalCalendar> CalObjectAccess::copy(const CalCalendar& cal) {
    auto c = std::make_shared<CalCalendar>(cal);
    c->store_.reset();
    return c;
}

std::shared_ptr<CalAlarm> CalObjectAccess::copy(const CalAlarm& a) {
    auto c = std::make_shared<CalAlarm>(a);
    c->store_.reset();
    // The copied alarm would otherwise still point to the original's item. The copy of a whole
    // item sets the new owner itself.
    c->owner_.reset();
    return c;
}

std::shared_ptr<CalCalendarItem> CalObjectAccess::copy(const CalCalendarItem& item) {
    std::shared_ptr<CalCalendarItem> c;
    // Whatever is not an event is taken for a reminder, without a check. A third subclass of
    // CalCalendarItem would need its own branch here.
    if (auto e = dynamic_cast<const CalEvent*>(&item))
        c = std::make_shared<CalEvent>(*e);
    else
        c = std::make_shared<CalReminder>(static_cast<const CalReminder&>(item));
    c->store_.reset();
    // The copy constructor copied only the pointers, so both items share their alarms at this
    // point. Replacing each one by its own copy keeps a change to the copy's alarms out of the
    // original.
    for (auto& a : c->alarms_) {
        a = copy(*a);
        // The owner is the new item, with the row ID that was copied along with it.
        setOwner(*a, c, c->objectID().rowID);
    }
    return c;
}

std::shared_ptr<CalNotification> CalObjectAccess::copy(const CalNotification& n) {
    auto c = std::make_shared<CalNotification>(n);
    c->store_.reset();
    return c;
}

}  // namespace kestros::calendar
