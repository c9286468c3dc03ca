#pragma once

// The timings of the request the command centre is running: reset for each request, measured
// from its baseline on the system-uptime clock (seconds). Used on the command centre's queue.
//
// What is here so far: the request identifier, the baseline and the per-request flags a reset
// clears. The milestones and the metrics record come with the metrics recording.

#include <optional>
#include <string>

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

private:
    std::optional<double> baselineTime_;
    std::optional<std::string> requestId_;
    bool isFailure_ = false;
    bool isCancelled_ = false;
    bool usedManualEndpointing_ = false;
    std::optional<double> recordingWillStartTime_;  // kept across requests
};
