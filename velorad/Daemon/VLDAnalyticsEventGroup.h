#pragma once

// One category's share of a flushed set of analytics events, in the order they happened; the
// unit that becomes one metrics command for the server. Immutable: copies share the object.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/af/AFAnalytics.h"

class VLDAnalyticsEventGroup;
using VLDAnalyticsEventGroupPtr = std::shared_ptr<const VLDAnalyticsEventGroup>;

class VLDAnalyticsEventGroup {
public:
    static VLDAnalyticsEventGroupPtr initWithCategoryTypeSpeechRequestIdEvents(
        int32_t categoryType, std::optional<std::string> speechRequestId,
        std::vector<kestros::af::AFAnalyticsEvent> events);

    VLDAnalyticsEventGroup(int32_t categoryType, std::optional<std::string> speechRequestId,
                           std::vector<kestros::af::AFAnalyticsEvent> events)
        : categoryType_(categoryType), speechRequestId_(std::move(speechRequestId)), events_(std::move(events)) {}

    int32_t categoryType() const { return categoryType_; }
    const std::optional<std::string>& speechRequestId() const { return speechRequestId_; }
    const std::vector<kestros::af::AFAnalyticsEvent>& events() const { return events_; }

    // The category's name, the request and one line per event: its time and its type.
    std::string description() const;

private:
    int32_t categoryType_;
    std::optional<std::string> speechRequestId_;
    std::vector<kestros::af::AFAnalyticsEvent> events_;
};
