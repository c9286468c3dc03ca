#pragma once

// The timings of the request the command centre is running: reset for each request, measured
// from its baseline on the system-uptime clock (seconds), turned into one metrics record for the
// server when the request ends. Used on the command centre's queue only; no lock.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/vco/VCOClasses.h"

class VLDSystemMuteModeObserver;

class VLDConnectionMetrics;
namespace kestros::af {
struct AFSpeechRequestOptions;
}

// The client metric whose earliest time after the baseline is kept.
inline constexpr const char* AFRequestMetricUsefulUserResult = "UsefulUserResult";

class VLDRequestStatistics {
public:
    // Takes the names of the logging switches that are on now.
    VLDRequestStatistics();

    // Clears what belongs to one request; activation times, the start of recording, the route,
    // the delay, the client metrics and the logging switches stay.
    void reset();

    void setValuesForSpeechRequestOptions(const kestros::af::AFSpeechRequestOptions& options);
    // The expected time only counts when positive. Forgets the start of recording.
    void setActivationEventTimeExpectedActivationEventTimeForEvent(double activationTime, double expectedTime,
                                                                   uint64_t event);
    void setConnectionPolicyIdRouteIdConnectionDelay(std::optional<std::string> policyId,
                                                     std::optional<std::string> routeId, double delay);
    void markStartedRecordingWithSystemUptime(double uptime);
    void markBaselineTime();
    void markLaunchApp();
    void markRequestCompleted();
    void markSpeechRecognized();
    void markAddViewsReceived();
    void markPartialSpeechRecognition();
    bool hasSpeechRecognized() const { return speechRecognizedTime_.has_value(); }
    bool hasValidTimingsForCompletedRequest() const { return baselineTime_ && requestCompletedTime_; }
    std::optional<double> requestDuration() const;

    void setMusicWasDetected() { musicWasDetected_ = true; }
    void setEndpointWasExtendedDueToMusicClassifier() { endpointWasExtendedDueToMusicClassifier_ = true; }
    void setPartialResultAcousticIdTimerScheduled() { partialResultAcousticIdTimerScheduled_ = true; }
    void setPartialResultAcousticIdTimerFired() { partialResultAcousticIdTimerFired_ = true; }

    // A metric the client reported, on the same uptime clock.
    void recordRequestMetric(const std::string& name, double timestamp);
    void recordDefrostQPCMessageToProcessLaunchDuration(double seconds) { defrostDuration_ = seconds; }

    // The record of the request, or none when a successful request has no baseline. Consumes the
    // client metrics and the defrost duration.
    std::shared_ptr<kestros::vco::VCOMetrics> metrics();
    // The same with the mute mode read from the given observer (none: mute mode 0). metrics()
    // asks the shared observer, which this daemon does not have.
    std::shared_ptr<kestros::vco::VCOMetrics> metrics(VLDSystemMuteModeObserver* muteModeObserver);
    // The device facts that belong to no request.
    static std::shared_ptr<kestros::vco::VCOMetrics> requestIndifferentMetrics();

    // Plain properties.
    std::optional<double> baselineTime() const { return baselineTime_; }
    const std::optional<std::string>& requestId() const { return requestId_; }
    void setRequestId(std::optional<std::string> requestId) { requestId_ = std::move(requestId); }
    bool isFailure() const { return isFailure_; }
    void setIsFailure(bool v) { isFailure_ = v; }
    const std::optional<kestros::Error>& failureError() const { return failureError_; }
    void setFailureError(std::optional<kestros::Error> e) { failureError_ = std::move(e); }
    bool isCancelled() const { return isCancelled_; }
    void setIsCancelled(bool v) { isCancelled_ = v; }
    bool usedManualEndpointing() const { return usedManualEndpointing_; }
    void setUsedManualEndpointing(bool v) { usedManualEndpointing_ = v; }
    std::optional<double> homeButtonUpFromBeep() const { return homeButtonUpFromBeep_; }
    void setHomeButtonUpFromBeep(std::optional<double> v) { homeButtonUpFromBeep_ = v; }
    std::optional<double> recordingWillStartTime() const { return recordingWillStartTime_; }
    void setRecordingWillStartTime(std::optional<double> v) { recordingWillStartTime_ = v; }
    bool usedBluetooth() const { return usedBluetooth_; }
    void setUsedBluetooth(bool v) { usedBluetooth_ = v; }
    bool aggressivelyPrewarmed() const { return aggressivelyPrewarmed_; }
    void setAggressivelyPrewarmed(bool v) { aggressivelyPrewarmed_ = v; }
    bool usedMotionUpGesture() const { return usedMotionUpGesture_; }
    void setUsedMotionUpGesture(bool v) { usedMotionUpGesture_ = v; }
    const std::vector<std::string>& enabledLogging() const { return enabledLogging_; }
    void setEnabledLogging(std::vector<std::string> v) { enabledLogging_ = std::move(v); }
    double processLaunchTime() const { return processLaunchTime_; }
    void setProcessLaunchTime(double v) { processLaunchTime_ = v; }
    const std::optional<std::map<std::string, double>>& requestTimestamps() const { return requestTimestamps_; }
    const std::optional<std::string>& connectionRouteId() const { return connectionRouteId_; }
    const std::optional<std::string>& connectionPolicyId() const { return connectionPolicyId_; }

private:
    bool useNonBlockingHaptics();

    std::optional<double> baselineTime_;
    std::optional<std::vector<double>> addViewsReceivedTimes_;
    std::optional<double> launchAppTime_;
    std::optional<double> requestCompletedTime_;
    std::optional<std::vector<double>> partialRecognitionTimes_;
    std::optional<double> speechRecognizedTime_;
    std::optional<double> startedRecordingTime_;
    std::optional<double> activationEventTime_;
    std::optional<double> expectedActivationEventTime_;
    uint64_t activationEvent_ = 0;
    std::optional<std::map<std::string, double>> requestTimestamps_;
    std::optional<std::string> connectionPolicyId_;
    std::optional<std::string> connectionRouteId_;
    double connectionDelay_ = 0;
    std::optional<double> recordingWillStartTime_;
    bool usedBluetooth_ = false;
    bool aggressivelyPrewarmed_ = false;
    std::vector<std::string> enabledLogging_;
    std::optional<std::string> requestId_;
    bool isFailure_ = false;
    std::optional<kestros::Error> failureError_;
    bool isCancelled_ = false;
    bool usedMotionUpGesture_ = false;
    bool musicWasDetected_ = false;
    bool endpointWasExtendedDueToMusicClassifier_ = false;
    bool partialResultAcousticIdTimerScheduled_ = false;
    bool partialResultAcousticIdTimerFired_ = false;
    std::optional<bool> useNonBlockingHaptics_;  // read once
    double defrostDuration_ = 0;
    bool usedManualEndpointing_ = false;
    std::optional<double> homeButtonUpFromBeep_;
    double processLaunchTime_ = 0;
};

// Adds the server connection's metrics (and those of the paired device's end, suffixed "r") to the
// record's timings; nothing for none.
void VLDRequestStatisticsSetConnectionMetrics(kestros::vco::VCOMetrics& record, const VLDConnectionMetrics* metrics);
