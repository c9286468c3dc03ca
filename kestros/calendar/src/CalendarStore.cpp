#include "kestros/calendar/CalendarStore.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"

namespace kestros::calendar {

namespace {

using plist::Value;

// A date as the file may hold it: a date value, or a number of seconds.
std::optional<double> dateOf(const Value& entry, const char* key) {
    const Value* v = entry.get(key);
    if (!v) return std::nullopt;
    double d;
    if (v->isDate())
        d = v->dateValue();
    else if (v->isNumber() && v->type() != plist::Type::Bool)
        d = v->asDouble();
    else
        return std::nullopt;
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<Calendar> calendarFrom(const Value& entry) {
    if (!entry.isDictionary()) return std::nullopt;
    auto id = entry.getString("identifier");
    if (!id || id->empty()) return std::nullopt;
    Calendar c;
    c.calendarIdentifier = *id;
    c.title = entry.getString("title").value_or("");
    if (entry.contains("type")) {
        auto type = entry.getInt("type");
        if (!type) return std::nullopt;
        c.type = *type;
    }
    if (entry.contains("entityType")) {
        auto type = entry.getInt("entityType");
        if (!type) return std::nullopt;
        c.entityType = *type;
    }
    return c;
}

std::optional<Event> eventFrom(const Value& entry) {
    if (!entry.isDictionary()) return std::nullopt;
    auto row = entry.getInt("rowID");
    auto calendar = entry.getString("calendar");
    auto start = dateOf(entry, "start");
    auto end = dateOf(entry, "end");
    if (!row || !calendar || !start || !end || *end < *start) return std::nullopt;
    Event e;
    e.rowID = *row;
    e.calendarIdentifier = *calendar;
    e.title = entry.getString("title").value_or("");
    e.startDate = *start;
    e.endDate = *end;
    e.isAllDay = entry.getBool("allDay").value_or(false);
    e.status = entry.getInt("status").value_or(kEventStatusNone);
    e.hasAttendees = entry.getBool("hasAttendees").value_or(false);
    e.organizerIsCurrentUser = entry.getBool("organizerIsCurrentUser").value_or(true);
    e.selfParticipantStatus = entry.getInt("selfParticipantStatus").value_or(kParticipantStatusUnknown);
    return e;
}

}  // namespace

EventStore EventStore::fromValue(const Value& value) {
    EventStore store;
    if (!value.isDictionary()) {
        KESTROS_LOG(log::kNotice, "EventStore: the store is not a dictionary; reading it as empty");
        return store;
    }
    size_t dropped = 0;
    if (const Value* list = value.get("calendars"); list && list->isArray())
        for (const auto& entry : list->elements()) {
            if (auto c = calendarFrom(entry))
                store.calendars.push_back(std::move(*c));
            else
                ++dropped;
        }
    if (const Value* list = value.get("events"); list && list->isArray())
        for (const auto& entry : list->elements()) {
            if (store.events.size() == kMaxStoredEvents) {
                ++dropped;
                continue;
            }
            if (auto e = eventFrom(entry))
                store.events.push_back(std::move(*e));
            else
                ++dropped;
        }
    if (dropped) KESTROS_LOG(log::kNotice, "EventStore: dropped {} entries that are not well formed", dropped);
    return store;
}

Result<EventStore> EventStore::open() {
    const auto path = root::path(kCalendarStoreFile);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return EventStore{};
    auto value = plist::readFile(path);
    if (!value) return value.error();
    return fromValue(*value);
}

Value EventStore::value() const {
    std::vector<Value> cs, es;
    for (const auto& c : calendars)
        cs.push_back(Value::dictionary({{"identifier", Value(c.calendarIdentifier)},
                                        {"title", Value(c.title)},
                                        {"type", Value::integer(c.type)},
                                        {"entityType", Value::integer(c.entityType)}}));
    for (const auto& e : events)
        es.push_back(Value::dictionary({{"rowID", Value::integer(e.rowID)},
                                        {"calendar", Value(e.calendarIdentifier)},
                                        {"title", Value(e.title)},
                                        {"start", Value::date(e.startDate)},
                                        {"end", Value::date(e.endDate)},
                                        {"allDay", Value(e.isAllDay)},
                                        {"status", Value::integer(e.status)},
                                        {"hasAttendees", Value(e.hasAttendees)},
                                        {"organizerIsCurrentUser", Value(e.organizerIsCurrentUser)},
                                        {"selfParticipantStatus", Value::integer(e.selfParticipantStatus)}}));
    return Value::dictionary({{"calendars", Value::array(std::move(cs))}, {"events", Value::array(std::move(es))}});
}

Status EventStore::save() const {
    const auto path = root::path(kCalendarStoreFile);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    return plist::writeFile(path, value(), plist::Format::Binary);
}

std::vector<Calendar> EventStore::calendarsForEntityType(int64_t entityType) const {
    std::vector<Calendar> out;
    for (const auto& c : calendars)
        if (c.entityType == entityType) out.push_back(c);
    return out;
}

std::vector<Event> EventStore::eventsMatching(double start, double end, const std::set<std::string>& calendarIdentifiers) const {
    std::vector<Event> out;
    for (const auto& e : events) {
        if (!calendarIdentifiers.count(e.calendarIdentifier)) continue;
        // An event that ends as the range starts is over; an instant event at the start is not.
        const bool overlaps = e.startDate < end && (e.endDate > start || (e.endDate == e.startDate && e.startDate >= start));
        if (overlaps) out.push_back(e);
    }
    return out;
}

std::string calendarSyncHash(const Calendar& calendar) {
    // FNV-1a over the identifier: the phone computes the same for the same calendar.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : calendar.calendarIdentifier) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

std::vector<std::string> deselectedCalendarSyncHashes() {
    prefs::synchronize(kCalendarUIPreferencesDomain, prefs::kCurrentUser, prefs::kAnyHost);
    auto value = prefs::copyAppValue(kDeselectedCalendarSyncHashesKey, kCalendarUIPreferencesDomain);
    std::vector<std::string> out;
    if (!value || !value->isArray()) return out;
    for (const auto& e : value->elements())
        if (e.isString()) out.push_back(e.stringValue());
    return out;
}

Status setDeselectedCalendarSyncHashes(const std::vector<std::string>& hashes) {
    std::vector<Value> list;
    for (const auto& h : hashes) list.emplace_back(h);
    return prefs::setAppValue(kDeselectedCalendarSyncHashesKey, Value::array(std::move(list)), kCalendarUIPreferencesDomain);
}

}  // namespace kestros::calendar
