/*
 * Answers a usage forecast from the recorded glance dwell events. Each event is reduced to its
 * bundle and start date, and the temporal forecast library turns these into the slots. A refused
 * attribute, unreadable events and a failed forecast each get their own code in the one error
 * domain, so a caller can tell them apart.
 */
#include <vector>

#include "Whirlex/Glances/WLXBriselAppPrelaunchForecaster.h"
#include "Whirlex/Glances/WLXUsagePrediction.h"
#include "kestros/augurel/TemporalForecast.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXPIBriselSession.h"

namespace whirlex {

kestros::Result<WLXUsageForecast> WLXAugurelUsagePrediction::temporalForecast(const WLXUsageForecastRequest& request) {
    // The attribute is only checked, not passed on: both accepted names are answered from the same
    // events.
    if (request.attribute != kGlanceLaunchAttribute && request.attribute != kBundleAttribute)
        return kestros::Error(kWLXUsagePredictionErrorDomain, kWLXUsagePredictionErrorAttribute,
                              "no events are recorded for attribute " + request.attribute);
    auto recorded = kestros::wlx::readBriselGlanceDwellEvents();
    if (!recorded)
        return kestros::Error(kWLXUsagePredictionErrorDomain, kWLXUsagePredictionErrorForecast,
                              "the recorded events cannot be read: " + recorded.error().description());
    std::vector<kestros::augurel::UsageEvent> events;
    events.reserve(recorded->size());
    for (const auto& e : *recorded) events.push_back({e.bundle, e.startDate});
    auto forecast = kestros::augurel::temporalForecast(events, request.window, kestros::time::absoluteTime(), request.value,
                                                       request.maxElements);
    if (!forecast)
        return kestros::Error(kWLXUsagePredictionErrorDomain, kWLXUsagePredictionErrorWindow, forecast.error().description());
    return WLXUsageForecast(std::move(*forecast));
}

}  // namespace whirlex
