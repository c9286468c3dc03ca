#pragma once

// The timings of the request the command centre is running: reset for each request, measured
// from its baseline on the system-uptime clock (seconds). Used on the command centre's queue.
//
// What is here so far: the request identifier, the baseline, the per-request flags a reset
// clears, the client-reported metrics, the defrost duration and the record built from them.
// The speech and result milestones come with the speech path.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/vco/VCOClasses.h"

class VLDConnectionMetrics;

// The client metric whose earliest time after the baseline is kept.
inline constexpr const char* AFRequestMetricUsefulUserResult = "UsefulUserResult";

class VLDRequestStatistics {
public:
    // Clears what belongs to one request; activation times, the route and the logging switches stay.
    void reset();
    void markBaselineTime();
    std::optional<double> baselineTime() const { return baselineTime_; }

    const std::optional<std::string>& requestId() const { return requestId_; }
    void setRequestId(std::optional<std::string> requestId) { requestId_ = std::move(requestId); }
    bool isFailure() const { return isFailure_; }
    void setIsFailure(bool v) { isFailure_ = v; }
    bool isCancelled() const { return isCancelled_; }
    void setIsCancelled(bool v) { isCancelled_ = v; }
    bool usedManualEndpointing() const { return usedManualEndpointing_; }
    void setUsedManualEndpointing(bool v) { usedManualEndpointing_ = v; }
    std::optional<double> recordingWillStartTime() const { return recordingWillStartTime_; }
    void setRecordingWillStartTime(std::optional<double> v) { recordingWillStartTime_ = v; }
    const std::optional<kestros::Error>& failureError() const { return failureError_; }
    void setFailureError(std::optional<kestros::Error> e) { failureError_ = std::move(e); }

    // A metric the client reported, on the same uptime clock.
    void recordRequestMetric(const std::string& name, double timestamp);
    void recordDefrostQPCMessageToProcessLaunchDuration(double seconds) { defrostDuration_ = seconds; }
    const std::optional<std::map<std::string, double>>& requestTimestamps() const { return requestTimestamps_; }

    // The record of the request, or none when a successful request has no baseline. Consumes the
    // client metrics and the defrost duration.
    std::shared_ptr<kestros::vco::VCOMetrics> metrics();
    // The device facts that belong to no request.
    static std::shared_ptr<kestros::vco::VCOMetrics> requestIndifferentMetrics();

private:
    std::optional<double> baselineTime_;
    std::optional<std::string> requestId_;
    bool isFailure_ = false;
    bool isCancelled_ = false;
    bool usedManualEndpointing_ = false;
    std::optional<double> recordingWillStartTime_;  // kept across requests
    std::optional<kestros::Error> failureError_;
    std::optional<std::map<std::string, double>> requestTimestamps_;  // kept across requests until a record takes them
    double defrostDuration_ = 0;
    uint64_t activationEvent_ = 0;
};

// Adds the server connection's metrics (and those of the paired device's end, suffixed "r") to the
// record's timings; nothing for none.
void VLDRequestStatisticsSetConnectionMetrics(kestros::vco::VCOMetrics& record, const VLDConnectionMetrics* metrics);
