#pragma once

// The call utilities' reporting services: the power log, the wireless metrics service and the
// aggregate counters, all recorded by the platform's metrics module (metrics.log under the root).

#include <cstdint>
#include <string_view>

#include "kestros/plist/Value.h"

void DWXPowerLogAddEvent(std::string_view category, std::string_view name, const kestros::plist::Value& payload);
bool DWXWirelessMetricSubmit(uint32_t metricId, std::string_view name, const kestros::plist::Value& payload);
void DWXAggregateCounterAdd(std::string_view key, int64_t value);
void DWXAggregateDistributionPush(std::string_view key, double value);
