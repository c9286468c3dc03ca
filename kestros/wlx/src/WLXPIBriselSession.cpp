/*
 * Stores glance linger events in a plist file, and keeps the focused bundle identifiers of each
 * client and the recent glance visits in memory. Recording events reads the whole file, appends
 * the new ones, trims the oldest and writes everything back. The in-memory data belongs to one
 * state object shared by the sessions, and its mutex also keeps writers of the file apart. A reset
 * clears the memory and leaves the file alone.
 */
#include "kestros/wlx/WLXPIBriselSession.h"

#include <fmt/format.h>

#include <cmath>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::wlx {

namespace {
constexpr const char* kBundleKey = "bundle";
constexpr const char* kStartKey = "startDate";
constexpr const char* kEndKey = "endDate";

Error storeError(int64_t code, std::string text) { return Error(kBriselErrorDomain, code, std::move(text)); }
}  // namespace

plist::Value BriselGlanceLingerEvent::toValue() const {
    std::vector<plist::Entry> entries = {{kBundleKey, bundle}, {kStartKey, plist::Value::date(startDate)}};
    // An event without an end has no end key, and from reads the missing key back as no end.
    if (endDate) entries.push_back({kEndKey, plist::Value::date(*endDate)});
    return plist::Value::dictionary(std::move(entries));
}

// Code 1 marks a fault in a single event, which the store decoder answers by dropping that event.
Result<BriselGlanceLingerEvent> BriselGlanceLingerEvent::from(const plist::Value& value) {
    if (!value.isDictionary()) return storeError(1, "a linger event is not a dictionary");
    auto bundle = value.getString(kBundleKey);
    if (!bundle || bundle->empty()) return storeError(1, "a linger event has no bundle");
    auto start = value.getDate(kStartKey);
    // A NaN has to be stopped here, because comparisons with it are false and it would pass the
    // order check below.
    if (!start || !std::isfinite(*start)) return storeError(1, "a linger event has no start date");
    BriselGlanceLingerEvent e{*bundle, *start, std::nullopt};
    // A missing end is allowed, but one that is present must be a valid date. With a start of 100,
    // an end of 100 is accepted and an end of 90 is rejected.
    if (value.get(kEndKey)) {
        auto end = value.getDate(kEndKey);
        if (!end || !std::isfinite(*end)) return storeError(1, "a linger event's end date is not a date");
        if (*end < *start) return storeError(1, "a linger event ends before it starts");
        e.endDate = end;
    }
    return e;
}

std::string BriselGlanceLingerEvent::description() const {
    return fmt::format("<GlanceLingerEvent bundle: {}, start: {}, end: {}>", bundle, startDate,
                       endDate ? fmt::format("{}", *endDate) : std::string("(null)"));
}

// Fails as a whole only when the bytes do not decode or the top level is not an array. Of three
// events with a bad second one, the first and third are returned in their order.
Result<std::vector<BriselGlanceLingerEvent>> decodeBriselGlanceDwellEvents(std::span<const uint8_t> bytes) {
    auto value = plist::decode(bytes);
    if (!value) return value.error();
    if (!value->isArray()) return storeError(2, "the glance dwell event store is not an array");
    std::vector<BriselGlanceLingerEvent> out;
    for (size_t i = 0; i < value->size(); ++i) {
        auto e = BriselGlanceLingerEvent::from(*value->get(i));
        if (!e) {
            KESTROS_LOG(log::kWarning, "Dropped glance dwell event {} of the store: {}", i, e.error().localizedDescription());
            continue;
        }
        out.push_back(std::move(*e));
    }
    return out;
}

Result<std::vector<BriselGlanceLingerEvent>> readBriselGlanceDwellEvents() {
    auto path = root::path(kBriselGlanceDwellEventsPath);
    std::error_code ec;
    // A store that does not exist yet reads as an empty one, so the first recording does not treat
    // it as unreadable.
    if (!std::filesystem::exists(path, ec)) return std::vector<BriselGlanceLingerEvent>{};
    auto text = root::readFile(path);
    if (!text) return text.error();
    return decodeBriselGlanceDwellEvents(std::span(reinterpret_cast<const uint8_t*>(text->data()), text->size()));
}

struct WLXPIBriselSession::State {
    mutable std::mutex m;
    // A list of pairs searched by client name; the setter keeps at most one entry for each client.
    std::vector<std::pair<std::string, std::optional<std::vector<std::string>>>> focus;
    std::vector<std::string> visits;
};

// The state is allocated once and not freed, so the pointer captured by the reset stays valid.
WLXPIBriselSession::State& WLXPIBriselSession::state() const {
    static State* s = [] {
        auto* s = new State;
        registerSingletonReset([s] {
            std::lock_guard lock(s->m);
            s->focus.clear();
            s->visits.clear();
        });
        return s;
    }();
    return *s;
}

WLXPIBriselSession& WLXPIBriselSession::whirlexBriselSession() {
    static WLXPIBriselSession session;
    return session;
}

// Replaces the client's entry or appends a new one. Setting nullopt keeps the entry, yet it reads
// back just as an unknown client does, while an empty list stays distinct.
void WLXPIBriselSession::setFocusedBundleIdentifiers(const std::string& client, std::optional<std::vector<std::string>> ids) {
    auto& s = state();
    std::lock_guard lock(s.m);
    for (auto& [c, f] : s.focus)
        if (c == client) {
            f = std::move(ids);
            return;
        }
    s.focus.emplace_back(client, std::move(ids));
}

std::optional<std::vector<std::string>> WLXPIBriselSession::focusedBundleIdentifiers(const std::string& client) const {
    auto& s = state();
    std::lock_guard lock(s.m);
    for (auto& [c, f] : s.focus)
        if (c == client) return f;
    return std::nullopt;
}

void WLXPIBriselSession::recordGlanceVisit(const std::string& briselIdentifier) {
    auto& s = state();
    std::lock_guard lock(s.m);
    s.visits.push_back(briselIdentifier);
    // Each call adds one visit, so removing the oldest one is enough to keep the limit.
    if (s.visits.size() > kBriselMaxStoredGlanceDwellEvents) s.visits.erase(s.visits.begin());
}

std::vector<std::string> WLXPIBriselSession::visits() const {
    auto& s = state();
    std::lock_guard lock(s.m);
    return s.visits;
}

Status WLXPIBriselSession::recordGlanceDwellEvents(const std::vector<BriselGlanceLingerEvent>& events) {
    auto& s = state();
    std::lock_guard lock(s.m);  // one writer of the store at a time
    auto path = root::path(kBriselGlanceDwellEventsPath);
    // Reading does not take the state mutex, so it can be called while the mutex is held here.
    auto stored = readBriselGlanceDwellEvents();
    std::vector<BriselGlanceLingerEvent> all;
    if (stored) {
        all = std::move(*stored);
    } else {
        KESTROS_LOG(log::kErr, "The glance dwell event store does not read ({}); keeping it aside",
                    stored.error().localizedDescription());
        std::error_code ec;
        // The unreadable file is moved away before the write below would replace it. If the move
        // fails, nothing is written and the caller gets the error.
        std::filesystem::rename(path, path.string() + ".unreadable", ec);
        if (ec) return storeError(3, fmt::format("the unreadable store cannot be kept aside: {}", ec.message()));
    }
    // New events go after the stored ones in the order given, without sorting by date, so the trim
    // below goes by position.
    all.insert(all.end(), events.begin(), events.end());
    // Trims from the front: were the limit 10, then 9 stored and 3 new events would make 12, and
    // the first 2 would go. A batch larger than the limit loses its own first events too.
    if (all.size() > kBriselMaxStoredGlanceDwellEvents)
        all.erase(all.begin(), all.begin() + ptrdiff_t(all.size() - kBriselMaxStoredGlanceDwellEvents));
    std::vector<plist::Value> values;
    for (auto& e : all) values.push_back(e.toValue());
    if (auto made = root::createDirectories(path.parent_path()); !made) return made.error();
    return plist::writeFile(path, plist::Value::array(std::move(values)), plist::Format::Binary);
}

void WLXPIBriselSession::resetForTests() {
    auto& s = state();
    std::lock_guard lock(s.m);
    s.focus.clear();
    s.visits.clear();
}

}  // namespace kestros::wlx
