// The calendar app's store file as another program (or a damaged disk) may leave it: whatever
// loads is well formed and writes back to the same calendars and events.
#include "FuzzSupport.h"
#include "kestros/calendar/CalendarStore.h"
#include "kestros/plist/Serialization.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    (void)fuzz::temporaryRoot();
    auto value = plist::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    auto store = calendar::EventStore::fromValue(*value);
    if (store.events.size() > calendar::kMaxStoredEvents) fuzz::fail("more events than the cap", "");
    for (const auto& c : store.calendars)
        if (c.calendarIdentifier.empty()) fuzz::fail("a calendar without identifier", "");
    std::set<std::string> all;
    for (const auto& c : store.calendars) all.insert(c.calendarIdentifier);
    for (const auto& e : store.events)
        if (e.endDate < e.startDate) fuzz::fail("an event that ends before it starts", "");
    (void)store.eventsMatching(0, 7 * 86400, all);
    auto again = calendar::EventStore::fromValue(store.value());
    if (again.calendars.size() != store.calendars.size() || again.events.size() != store.events.size())
        fuzz::fail("a loaded store does not read back", "");
    return 0;
}
