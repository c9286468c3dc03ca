#pragma once

// Flushed analytics events become metrics commands for the server: grouped by category, and each
// group flattened into timings and event information keyed by event-type name.

#include <memory>
#include <vector>

#include "kestros/af/AFAnalytics.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Daemon/VLDAnalyticsEventGroup.h"

// One group per category, each with its events in time order and no speech request; the order of
// the groups means nothing.
std::vector<VLDAnalyticsEventGroupPtr> VLDAnalyticsEventGroupsCreate(
    const std::vector<kestros::af::AFAnalyticsEvent>& events);

// None for a group without events, without any event of a request's main steps, or without any
// event of the types the server keeps.
std::shared_ptr<kestros::vco::VCOMetrics> VLDAnalyticsMetricsCreateWithEventGroup(const VLDAnalyticsEventGroup& group);
