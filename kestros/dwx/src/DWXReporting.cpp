/*
 * Forwards power log events, wireless metrics and aggregate counters to the metrics library,
 * keeping no figures of its own.
 */
#include "kestros/dwx/DWXReporting.h"

#include <memory>
#include <string>

#include "kestros/metrics/Metrics.h"

void DWXPowerLogAddEvent(std::string_view category, std::string_view name, const kestros::plist::Value& payload) {
    kestros::metrics::powerLogEvent(category, name, payload);
}

bool DWXWirelessMetricSubmit(uint32_t metricId, std::string_view name, const kestros::plist::Value& payload) {
    // Created on the first submission and shared by all later ones; the language makes this
    // initialization happen once even when threads race to it.
    static const auto connection = kestros::metrics::MetricsConnection::create("com.quillon.dialwick");
    return connection->submit(metricId, kestros::metrics::MetricContainer::withDictionary(std::string(name), payload));
}

void DWXAggregateCounterAdd(std::string_view key, int64_t value) { kestros::metrics::addValueForScalarKey(key, value); }
void DWXAggregateDistributionPush(std::string_view key, double value) {
    kestros::metrics::pushValueForDistributionKey(key, value);
}
