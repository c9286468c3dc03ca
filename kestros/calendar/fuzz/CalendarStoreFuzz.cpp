// The calendar app's store file as another program (or a damaged disk) may leave it: whatever
// loads is well formed and writes back to the same calendars and events; the calendar database's
// reading of the same file keeps only well-formed entries and reads back what it writes.
#include <set>

#include "../src/CalendarDatabaseInternal.h"
#include "FuzzSupport.h"
#include "kestros/calendar/CalendarStore.h"
#include "kestros/plist/Serialization.h"

using namespace kestros;

// Runs one decoded value through two readers, EventStore and then CalDecodeState. Oversized input,
// or bytes that do not decode as a property list, return early with nothing checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    (void)fuzz::temporaryRoot();
    auto value = plist::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    auto store = calendar::EventStore::fromValue(*value);
    if (store.events.size() > calendar::kMaxStoredEvents) fuzz::fail("more events than the cap", "");
    for (const auto& c : store.calendars)
        if (c.calendarIdentifier.empty()) fuzz::fail("a calendar without identifier", "");
    // Holds every loaded calendar's identifier, so the query below admits events from all of them.
    // Its result is discarded; the call just exercises the search over 604800 seconds, one week.
    std::set<std::string> all;
    for (const auto& c : store.calendars) all.insert(c.calendarIdentifier);
    for (const auto& e : store.events)
        if (e.endDate < e.startDate) fuzz::fail("an event that ends before it starts", "");
    (void)store.eventsMatching(0, 7 * 86400, all);
    // This round trip compares counts, not contents.
    auto again = calendar::EventStore::fromValue(store.value());
    if (again.calendars.size() != store.calendars.size() || again.events.size() != store.events.size())
        fuzz::fail("a loaded store does not read back", "");

    // Not checked afterwards, since damaged input may lose entries on the first reading.
    size_t dropped = 0;
    auto state = calendar::CalDecodeState(*value, &dropped);
    std::set<int32_t> rows, alarmRows;
    for (const auto& item : state.items) {
        // Events and reminders share one set of rows, so a number used by both kinds fails too.
        if (!rows.insert(item->objectID().rowID).second || item->objectID().rowID <= 0) fuzz::fail("an item row twice or not positive", "");
        if (auto e = std::dynamic_pointer_cast<const calendar::CalEvent>(item); e && e->endDate() < e->startDate())
            fuzz::fail("a database event that ends before it starts", "");
        for (const auto& a : item->alarms()) {
            if (a->externalID().empty()) fuzz::fail("an alarm without identity", "");
            // The set outlives the item loop, making alarm rows unique across all items. With
            // next.alarm at 8, row 7 passes and row 8 fails.
            if (!alarmRows.insert(a->objectID().rowID).second || a->objectID().rowID >= state.next.alarm)
                fuzz::fail("an alarm row twice or not below the next row", "");
        }
        if (item->objectID().rowID >= state.next.item) fuzz::fail("an item row not below the next row", "");
    }
    // The floor is exclusive and the current sequence inclusive: with floor 10 and sequence 12,
    // changes 11 and 12 pass.
    for (const auto& c : state.changes)
        if (c.sequence <= state.changesFloor || c.sequence > state.sequence) fuzz::fail("a change outside the record", "");
    auto encoded = calendar::CalEncodeState(state);
    size_t droppedAgain = 0;
    auto reread = calendar::CalDecodeState(encoded, &droppedAgain);
    // Unlike the first reading, this one may drop nothing. Comparing encoded values covers the
    // contents, where comparing the items' pointers would not.
    if (droppedAgain != 0 || !(calendar::CalEncodeState(reread) == encoded))
        fuzz::fail("the database does not read back what it writes", "");
    return 0;
}
