#include "QRM/Modules/PhoneServices/DrumvelHandOverMetric.h"

#include "QRM/Modules/CallModule/Call.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"

void submitDrumvelHandOverMetric(bool success, const std::shared_ptr<Call>& call) {
    if (!call || !call->isPulledFromOtherDevice()) return;
    auto logger = makeStaticLogger("call.metrics");
    auto metrics = mtx::metrics::getMetricsServerConnection();
    if (!metrics || !metrics->isWanted(kDrumvelRelavoMetricId)) {
        FKU_LOG(logger, fku::level::kDebug) << "Not submitting Drumvel Relavo metric since it's not collectable";
        return;
    }
    FKU_LOG(logger, fku::level::kDebug) << "Submitting Drumvel Relavo metric with " << (success ? 1 : 0);
    mtx::metrics::MetricRecord record;
    record.add(success).add(int64_t(static_cast<int32_t>(call->getCallSubType()))).add(uint64_t(call->getCallId()));
    if (call->getCallStatus() == CallStatus::kActive) {
        const int64_t ms = call->getElapsedSinceCreation() / 1000000;
        FKU_LOG(logger, fku::level::kDebug) << "Setting duration field of Drumvel Relavo to " << ms << " ms";
        record.add(ms);  // durationMs, present only for an active call
    }
    mtx::metrics::submitMetric(std::move(record), kDrumvelRelavoMetricId);
}
