#include "coexordd/LinkEval/CXO_MTXService.h"

#include <string>

#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/LinkEval/CXO_MetricsService.h"
#include "kestros/metrics/Metrics.h"

using kestros::plist::Value;

CXO_MTXService::CXO_MTXService() : mConnection(kestros::metrics::MetricsConnection::create(std::to_string(kCXOMetricsComponent), false)) {
    if (!mConnection) CXN_Logging::logLevel(1, "failed to create the MTX server connection");
}

CXO_MTXService::~CXO_MTXService() = default;

void CXO_MTXService::submitMericStreaming() {
    const char* name = "submitMericStreaming";
    if (!mConnection) {
        CXN_Logging::logLevel(IRAT_Error, "%s: mtx server connection is not ready", name);
        return;
    }
    auto* metrics = CXO_MetricsService::sharedInstance();
    CXOMetricsiRATStreaming* record = metrics->getCXOStreaming();
    if (!record) {
        CXN_Logging::logLevel(IRAT_Error, "%s: Streaming metric is not ready", name);
        return;
    }
    auto container = mConnection->containerForMetric(kCXOMetricStreaming, "Streaming");
    if (!container) {
        CXN_Logging::logLevel(IRAT_Error, "%s: metricContainer is not ready", name);
        return;
    }
    const auto u = [](uint32_t v) { return Value(uint64_t(v)); };
    const Value evaluation = Value::dictionary({{"actualHighBandwidth", u(record->actualHighBandwidth)},
                                                {"actualLowBandwidth", u(record->actualLowBandwidth)},
                                                {"maxOfActualLowBandwidth", u(record->maxOfActualLowBandwidth)},
                                                {"deviation", Value(int64_t(record->deviation))},
                                                {"estimatedHighBandwidth", u(record->estimatedHighBandwidth)},
                                                {"estimatedLowBandwidth", u(record->estimatedLowBandwidth)},
                                                {"movingAvgHighBandwidth", u(record->movingAvgHighBandwidth)},
                                                {"movingAvgLowBandwidth", u(record->movingAvgLowBandwidth)},
                                                {"wifiRssi", Value(record->wifiRssi)},
                                                {"phyRate", u(record->phyRate)},
                                                {"cca", u(record->cca)},
                                                {"qbssLoad", u(record->StationCount)}});
    container->setMetric(Value::dictionary({{"counter", u(record->counter)}, {"instValues", Value::array({evaluation})}}));
    if (mConnection->submit(kCXOMetricStreaming, *container))
        CXN_Logging::logLevel(IRAT_TrMetric, "Submitted mtx metric Streaming with no error timestamp=%d", int(record->timestamp));
    else CXN_Logging::logLevel(IRAT_Error, "Failed to submit mtx metric Streaming");
    record->metricsUpdate = false;
    metrics->resetStreaming();
}
