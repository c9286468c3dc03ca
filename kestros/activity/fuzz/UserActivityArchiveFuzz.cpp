// A calendar item's app link as synced data brings it: whatever reads back is an activity with a
// type, and its stored form reads back the same.
#include "FuzzSupport.h"
#include "kestros/activity/UserActivityArchive.h"

using namespace kestros;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    auto activity = activity::userActivityFromArchivedData(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!activity) return 0;
    if (activity->activityType().empty()) fuzz::fail("an activity without type", "");
    auto again = activity::userActivityFromArchivedData(activity::archivedDataForUserActivity(*activity));
    if (!again || again->activityType() != activity->activityType() || again->title() != activity->title())
        fuzz::fail("a stored activity does not read back", "");
    return 0;
}
