#include "velorad/Daemon/VLDAnalyticsEventGroup.h"

#include <fmt/format.h>

using namespace kestros::af;

VLDAnalyticsEventGroupPtr VLDAnalyticsEventGroup::initWithCategoryTypeSpeechRequestIdEvents(
    int32_t categoryType, std::optional<std::string> speechRequestId, std::vector<AFAnalyticsEvent> events) {
    return std::make_shared<const VLDAnalyticsEventGroup>(categoryType, std::move(speechRequestId), std::move(events));
}

std::string VLDAnalyticsEventGroup::description() const {
    std::string lines;
    for (const auto& e : events_)
        lines += fmt::format("\t {} ({:010.3f}) -> {:03d} ({})\n", AFMachAbsoluteTimeGetNanoseconds(e.machAbsoluteTime),
                             AFMachAbsoluteTimeGetTimeInterval(e.machAbsoluteTime), e.type,
                             AFAnalyticsEventTypeGetName(e.type));
    const std::string self = fmt::format("<VLDAnalyticsEventGroup: {}>", fmt::ptr(this));
    const std::string request = speechRequestId_ ? *speechRequestId_ : "(null)";
    if (lines.empty())
        return fmt::format("{} (category = {}, speechRequestId = {})", self, AFAnalyticsCategoryTypeGetName(categoryType_),
                           request);
    return fmt::format("{} (category = {}, speechRequestId = {}, events = \n{})", self,
                       AFAnalyticsCategoryTypeGetName(categoryType_), request, lines);
}
