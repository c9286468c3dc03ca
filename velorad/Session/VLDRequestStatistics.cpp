#include "velorad/Session/VLDRequestStatistics.h"

#include <string>

#include "kestros/af/AFLog.h"
#include "kestros/plist/Value.h"
#include "kestros/time/Clock.h"
#include "velorad/Connection/VLDConnectionMetrics.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::plist::Dictionary;
using kestros::plist::Value;
using kestros::vco::VCOMetrics;

void VLDRequestStatistics::reset() {
    baselineTime_.reset();
    requestId_.reset();
    isFailure_ = false;
    failureError_.reset();
    isCancelled_ = false;
    usedManualEndpointing_ = false;
}

void VLDRequestStatistics::markBaselineTime() { baselineTime_ = kestros::time::uptimeSeconds(); }

void VLDRequestStatistics::recordRequestMetric(const std::string& name, double timestamp) {
    if (!requestTimestamps_) requestTimestamps_.emplace();
    if (name != AFRequestMetricUsefulUserResult) {
        (*requestTimestamps_)[name] = timestamp;
        return;
    }
    if (!baselineTime_) return;
    const double d = timestamp - *baselineTime_;
    if (d < 0) {
        AFLog(3, AFLogContext::Daemon, "{} UsefulUserResult ({:f}) should happen after Baseline ({:f})", __func__,
              timestamp, *baselineTime_);
        return;
    }
    auto it = requestTimestamps_->find(name);
    // The earliest useful result wins.
    if (it == requestTimestamps_->end() || d < it->second) (*requestTimestamps_)[name] = d;
}

std::shared_ptr<VCOMetrics> VLDRequestStatistics::metrics() {
    if (!baselineTime_ && !isFailure_ && !isCancelled_) {
        AFLog(3, AFLogContext::Daemon, "No baseline time set for successful request metrics");
        return nullptr;
    }
    auto record = VCOMetrics::metrics();
    if (requestId_) record->setOriginalCommandId(*requestId_);
    Dictionary timings;
    if (defrostDuration_ > 0) {
        timings.set("DefrostToLaunchTime." + std::to_string(activationEvent_), Value(defrostDuration_));
        defrostDuration_ = 0;
    }
    if (baselineTime_ && requestTimestamps_) {
        for (const auto& [name, value] : *requestTimestamps_) timings.set(name, Value(value));
        requestTimestamps_.reset();
    }
    record->setTimings(std::move(timings).freeze());
    return record;
}

std::shared_ptr<VCOMetrics> VLDRequestStatistics::requestIndifferentMetrics() {
    auto record = VCOMetrics::metrics();
    record->setCategory("RequestIndifferent");
    // The voice-trigger preferences are not on this platform: neither fact is present, so no timings.
    return record;
}

namespace {

template <class T>
void addIfPresent(Dictionary& d, const char* name, const std::string& suffix, const std::optional<T>& v) {
    if (!v) return;
    d.set(suffix.empty() ? std::string(name) : std::string(name) + "." + suffix, Value(*v));
}

void updateTimings(Dictionary& d, const VLDConnectionMetrics& m, const std::string& suffix) {
    addIfPresent(d, "ConnectionOpenTime", suffix, m.timeUntilOpen());
    addIfPresent(d, "ConnectionFirstByteTime", suffix, m.timeUntilFirstByteRead());
    addIfPresent(d, "ConnectionAttemptCount", suffix, m.attemptCount());
    addIfPresent(d, "ConnectionMetricsCount", suffix, m.metricsCount());
    addIfPresent(d, "ConnectionMeanPing", suffix, m.meanPing());
    addIfPresent(d, "ConnectionPingCount", suffix, m.pingCount());
    addIfPresent(d, "MPTCPSubflowCount", suffix, m.subflowCount());
    addIfPresent(d, "MPTCPConnectedSubflowCount", suffix, m.connectedSubflowCount());
}

}  // namespace

void VLDRequestStatisticsSetConnectionMetrics(VCOMetrics& record, const VLDConnectionMetrics* metrics) {
    if (!metrics) return;
    Dictionary timings;
    if (const auto& t = record.timings(); t && t->isDictionary()) timings = Dictionary(*t);
    updateTimings(timings, *metrics, "");
    if (metrics->remoteMetrics()) updateTimings(timings, *metrics->remoteMetrics(), "r");
    record.setTimings(std::move(timings).freeze());
}
