#include "velorad/Daemon/VLDAnalyticsMetricsUtilities.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "kestros/af/AFLog.h"
#include "kestros/plist/Serialization.h"

using namespace kestros;
using namespace kestros::af;
using kestros::vco::VCOMetrics;

namespace {

// The event types the server keeps metrics for.
constexpr int64_t kFirstRecordedEventType = 5;
constexpr int64_t kLastRecordedEventType = 104;
// A group is worth sending only when it holds a step of a request (speech sent, finished or
// cancelled, the request sent, or one of 78 to 81): bit (type - 61) of the mask.
constexpr int64_t kFirstRelevantEventType = 61;
constexpr int64_t kLastRelevantEventType = 81;
constexpr uint64_t kRelevantEventTypeMask = 0x1E000F;

bool isRelevantEventType(int64_t type) {
    if (type < kFirstRelevantEventType || type > kLastRelevantEventType) return false;
    return (kRelevantEventTypeMask >> (type - kFirstRelevantEventType)) & 1;
}

std::string countedKey(const std::string& name, uint64_t count) { return fmt::format("{}.{}", name, count); }

// The context as compact JSON text; none when it has no JSON form.
std::optional<std::string> _VLDAnalyticsMetricsGetEventInformationValue(const AFAnalyticsEvent& event) {
    if (!event.context) return std::nullopt;
    auto json = plist::encodeJson(*event.context, false);
    if (!json) {
        AFLog(3, AFLogContext::Analytics, "{} {}", __func__, json.error().description());
        return std::nullopt;
    }
    return std::move(*json);
}

// Moves an entry to a new key, keeping its value.
void renameKey(plist::Dictionary& d, const std::string& from, const std::string& to) {
    const plist::Value* v = d.get(from);
    if (!v) return;
    plist::Value kept = *v;
    d.remove(from);
    d.set(to, std::move(kept));
}

}  // namespace

std::vector<VLDAnalyticsEventGroupPtr> VLDAnalyticsEventGroupsCreate(const std::vector<AFAnalyticsEvent>& events) {
    std::vector<AFAnalyticsEvent> sorted = events;
    const std::string_view timeKey = AFAnalyticsEventKey[1];
    std::stable_sort(sorted.begin(), sorted.end(), [timeKey](const AFAnalyticsEvent& a, const AFAnalyticsEvent& b) {
        return AFAnalyticsEventIsOrderedBefore(a, b, timeKey);
    });
    std::unordered_map<int32_t, std::vector<AFAnalyticsEvent>> byCategory;
    for (auto& e : sorted) byCategory[int32_t(e.categoryType)].push_back(std::move(e));
    std::vector<VLDAnalyticsEventGroupPtr> groups;
    groups.reserve(byCategory.size());
    for (auto& [category, list] : byCategory)
        groups.push_back(
            VLDAnalyticsEventGroup::initWithCategoryTypeSpeechRequestIdEvents(category, std::nullopt, std::move(list)));
    return groups;
}

std::shared_ptr<VCOMetrics> VLDAnalyticsMetricsCreateWithEventGroup(const VLDAnalyticsEventGroup& group) {
    if (group.events().empty()) return nullptr;
    plist::Dictionary timings;
    plist::Dictionary eventInformation;
    std::map<std::string, uint64_t> seen;
    bool relevant = false;
    for (const auto& event : group.events()) {
        const int64_t t = event.type;
        if (t < kFirstRecordedEventType || t > kLastRecordedEventType) continue;
        if (isRelevantEventType(t)) relevant = true;
        const std::string name = AFAnalyticsEventTypeGetName(t);
        auto found = seen.find(name);
        const uint64_t n = found == seen.end() ? 0 : found->second;
        std::string key;
        if (n == 0) {
            key = name;
        } else {
            // The second of a name numbers the first too.
            if (n == 1) {
                renameKey(timings, name, countedKey(name, 0));
                renameKey(eventInformation, name, countedKey(name, 0));
            }
            key = countedKey(name, n);
        }
        timings.set(key, plist::Value(uint64_t(AFMachAbsoluteTimeGetNanoseconds(event.machAbsoluteTime))));
        if (auto information = _VLDAnalyticsMetricsGetEventInformationValue(event))
            eventInformation.set(key, plist::Value(std::move(*information)));
        seen[name] = n + 1;
    }
    if (!relevant || timings.size() == 0) return nullptr;
    auto metrics = VCOMetrics::metrics();
    metrics->setCategory(AFAnalyticsCategoryTypeGetName(group.categoryType()));
    metrics->setEventInformation(std::move(eventInformation).freeze());
    metrics->setOriginalCommandId(group.speechRequestId());
    metrics->setTimings(std::move(timings).freeze());
    return metrics;
}
