// Analytics events as clients may stage them (any type, category, time and context): grouping keeps
// every event, and a metrics command keys its event information only under its timings, never a crash.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "kestros/plist/Serialization.h"
#include "velorad/Daemon/VLDAnalyticsMetricsUtilities.h"

// Decodes the input as a property list, turns the dictionaries of its top-level array into
// analytics events, and passes them through grouping and then metrics creation. Two totals tie the
// stages together: the events built, and the events found in the groups afterwards.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    auto decoded = kestros::plist::decode(kestros::fuzz::text(data, size));
    if (!decoded || !decoded->isArray()) return 0;
    std::vector<kestros::af::AFAnalyticsEvent> events;
    for (const auto& item : decoded->elements()) {
        // Skipped elements never enter events, so the final count is compared only with what
        // grouping was really given.
        if (!item.isDictionary()) continue;
        kestros::af::AFAnalyticsEvent e;
        e.type = item.getInt("type").value_or(0);
        e.categoryType = item.getInt("categoryType").value_or(0);
        e.machAbsoluteTime = item.getUInt("machAbsoluteTime").value_or(0);
        if (const auto* context = item.get("context")) e.context = *context;
        events.push_back(std::move(e));
    }
    const auto groups = VLDAnalyticsEventGroupsCreate(events);
    size_t grouped = 0;
    for (const auto& g : groups) {
        // Counted before metrics are made, since a group that yields none still holds its events.
        grouped += g->events().size();
        (void)g->description();
        auto m = VLDAnalyticsMetricsCreateWithEventGroup(*g);
        if (!m) continue;
        const auto timings = m->timings();
        // Metrics may be absent, but once made they must hold at least one timing; the key check
        // below relies on that dictionary.
        if (!timings || timings->size() == 0) kestros::fuzz::fail("metrics without timings");
        if (const auto info = m->eventInformation())
            for (const auto& [key, value] : info->entries())
                if (!timings->get(key)) kestros::fuzz::fail("event information without a timing");
    }
    if (grouped != events.size()) kestros::fuzz::fail("grouping lost events");
    return 0;
}
