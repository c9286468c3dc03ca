/*
 * Collects the times and flags of a request and turns them into a metrics record of named timings.
 * The set and mark methods store values as things happen; metrics() later subtracts pairs of them
 * and leaves out an entry when one of its times is missing. Many durations count from the
 * baseline, and a request that neither failed nor was cancelled gets no record without one.
 * Building the record also uses up some of the stored values. The free function at the end merges
 * connection measurements into a record that already exists.
 */
#include "velorad/Session/VLDRequestStatistics.h"

#include <cstdlib>
#include <string>
#include <type_traits>

#include "kestros/af/AFLog.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/af/AFRequestInfo.h"
#include "kestros/audio/VoiceController.h"
#include "kestros/audio/VoiceTrigger.h"
#include "kestros/plist/Value.h"
#include "kestros/time/Clock.h"
#include "velorad/Connection/VLDConnectionMetrics.h"
#include "velorad/Connection/VLDConnectionTCPInfoMetrics.h"
#include "velorad/Daemon/VLDDaemon.h"
#include "velorad/Daemon/VLDSystemMuteModeObserver.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::plist::Dictionary;
using kestros::plist::Value;
using kestros::vco::VCOMetrics;

namespace {

double now() { return kestros::time::uptimeSeconds(); }

// Also used with a list index in place of the event: ("PartialRecognition", 0) gives
// "PartialRecognition.0".
std::string eventKey(const char* name, uint64_t event) { return std::string(name) + "." + std::to_string(event); }

}  // namespace

// The logging preferences are read once, here, so a change made later is not noticed by this
// object. metrics() reports each name found as its own entry.
VLDRequestStatistics::VLDRequestStatistics() {
    if (kestros::af::AFLogWantsToLogParsedCommandObjects()) enabledLogging_.emplace_back(kestros::af::kAFCommandLoggingEnabledKey);
    for (const char* key : {kestros::af::kAFOutputLevelKey, kestros::af::kAFLogLevelKey})
        if (kestros::af::AFLogPreferenceIntegerForKey(key) != 0) enabledLogging_.emplace_back(key);
}

// Clears the values of one request. The activation event and its times, the recording start, the
// connection route and the delay are not touched here; their own setters replace them.
void VLDRequestStatistics::reset() {
    baselineTime_.reset();
    addViewsReceivedTimes_.reset();
    launchAppTime_.reset();
    requestCompletedTime_.reset();
    partialRecognitionTimes_.reset();
    speechRecognizedTime_.reset();
    homeButtonUpFromBeep_.reset();
    usedManualEndpointing_ = false;
    requestId_.reset();
    isFailure_ = false;
    failureError_.reset();
    isCancelled_ = false;
    usedMotionUpGesture_ = false;
    connectionPolicyId_.reset();
    musicWasDetected_ = false;
    endpointWasExtendedDueToMusicClassifier_ = false;
    partialResultAcousticIdTimerScheduled_ = false;
    partialResultAcousticIdTimerFired_ = false;
}

void VLDRequestStatistics::setValuesForSpeechRequestOptions(const kestros::af::AFSpeechRequestOptions& options) {
    setActivationEventTimeExpectedActivationEventTimeForEvent(options.activationEventTime,
                                                              options.expectedActivationEventTime,
                                                              uint64_t(options.activationEvent));
    homeButtonUpFromBeep_ = options.homeButtonUpFromBeep;
    // The option says whether endpointing is automatic, the statistic whether it was manual, hence
    // the negation.
    usedManualEndpointing_ = !options.useAutomaticEndpointing;
}

void VLDRequestStatistics::setActivationEventTimeExpectedActivationEventTimeForEvent(double activationTime,
                                                                                     double expectedTime,
                                                                                     uint64_t event) {
    activationEvent_ = event;
    activationEventTime_ = activationTime;
    // A time of zero or less means that no expected time is known. metrics() then leaves out
    // BeepTime as well as the process launch and load entries.
    if (expectedTime > 0) expectedActivationEventTime_ = expectedTime;
    else expectedActivationEventTime_.reset();
    // A recording start kept from an earlier activation would otherwise be measured against the
    // new activation time, so this call has to come before markStartedRecordingWithSystemUptime.
    startedRecordingTime_.reset();
}

// A missing policy produces no entry in the record, while a missing route is reported as "none".
void VLDRequestStatistics::setConnectionPolicyIdRouteIdConnectionDelay(std::optional<std::string> policyId,
                                                                       std::optional<std::string> routeId,
                                                                       double delay) {
    connectionPolicyId_ = std::move(policyId);
    connectionRouteId_ = std::move(routeId);
    connectionDelay_ = delay;
}

// The uptime must come from the same clock as the activation time, since the two are subtracted.
// The fallback to 0 affects only the log line; metrics() omits StartedRecording when there is no
// activation time.
void VLDRequestStatistics::markStartedRecordingWithSystemUptime(double uptime) {
    startedRecordingTime_ = uptime;
    AFLog(6, AFLogContext::Performance, "Time from Activation({}) to recording was {:3.3f}s", activationEvent_,
          uptime - activationEventTime_.value_or(0));
}

// These four marks keep only the latest call, as each one overwrites the time before it.
void VLDRequestStatistics::markBaselineTime() { baselineTime_ = now(); }
void VLDRequestStatistics::markLaunchApp() { launchAppTime_ = now(); }
void VLDRequestStatistics::markRequestCompleted() { requestCompletedTime_ = now(); }
void VLDRequestStatistics::markSpeechRecognized() { speechRecognizedTime_ = now(); }

// Unlike the single marks, this keeps every arrival. The position in the list becomes the number
// in the key, so order matters.
void VLDRequestStatistics::markAddViewsReceived() {
    if (!addViewsReceivedTimes_) addViewsReceivedTimes_.emplace();
    addViewsReceivedTimes_->push_back(now());
}

void VLDRequestStatistics::markPartialSpeechRecognition() {
    if (!partialRecognitionTimes_) partialRecognitionTimes_.emplace();
    partialRecognitionTimes_->push_back(now());
}

// Gives no value until both ends are marked, so a request still running is not mistaken for one of
// zero length.
std::optional<double> VLDRequestStatistics::requestDuration() const {
    if (!baselineTime_ || !requestCompletedTime_) return std::nullopt;
    return *requestCompletedTime_ - *baselineTime_;
}

// Stores two kinds of value in one map. An ordinary name keeps the timestamp as given, and the
// last call wins. The useful user result is stored as seconds since the baseline, and the smallest
// wins: with a baseline of 100, results at 103, 102.5 and 104 leave 2.5.
void VLDRequestStatistics::recordRequestMetric(const std::string& name, double timestamp) {
    if (!requestTimestamps_) requestTimestamps_.emplace();
    if (name != AFRequestMetricUsefulUserResult) {
        (*requestTimestamps_)[name] = timestamp;
        return;
    }
    // Without a baseline there is nothing to measure from and the result is dropped, so
    // markBaselineTime has to come first.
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

// The preference is looked up on first use and then remembered by this object.
bool VLDRequestStatistics::useNonBlockingHaptics() {
    if (!useNonBlockingHaptics_)
        useNonBlockingHaptics_ =
            kestros::audio::AVVoiceControllerPreferenceBool(kestros::audio::kAVVoiceControllerUseNonBlockingHapticKey);
    return *useNonBlockingHaptics_;
}

std::shared_ptr<VCOMetrics> VLDRequestStatistics::metrics() { return metrics(VLDSystemMuteModeObserver::sharedInstance()); }

// Not a plain read: the defrost duration and, when there is a baseline, the recorded request
// timestamps are cleared once written, so a second call returns a record without them. The
// observer may be null, which is treated as a mute mode of 0.
std::shared_ptr<VCOMetrics> VLDRequestStatistics::metrics(VLDSystemMuteModeObserver* observer) {
    // Failed and cancelled requests may have ended before the baseline, so they still get a
    // record, only without the entries that count from it.
    if (!baselineTime_ && !isFailure_ && !isCancelled_) {
        AFLog(3, AFLogContext::Daemon, "No baseline time set for successful request metrics");
        return nullptr;
    }
    auto record = VCOMetrics::metrics();
    if (requestId_) record->setOriginalCommandId(*requestId_);
    Dictionary timings;
    const auto one = Value(1.0);
    const auto yes = Value::integer(int64_t(1));

    // Positive when recording is due to start after the expected activation: 20.25 against 20.0
    // gives 0.25.
    if (recordingWillStartTime_ && expectedActivationEventTime_)
        timings.set(eventKey("BeepTime", activationEvent_), Value(*recordingWillStartTime_ - *expectedActivationEventTime_));
    // Reset after use so that one defrost is reported with one request only.
    if (defrostDuration_ > 0) {
        timings.set(eventKey("DefrostToLaunchTime", activationEvent_), Value(defrostDuration_));
        defrostDuration_ = 0;
    }
    if (startedRecordingTime_ && activationEventTime_)
        timings.set(eventKey("StartedRecording", activationEvent_), Value(*startedRecordingTime_ - *activationEventTime_));
    // Each partial result is measured from the start of recording, not from the one before.
    // Recording at 10.0 with partials at 10.5 and 11.0 gives 0.5 under index 0 and 1.0 under index
    // 1.
    if (startedRecordingTime_ && partialRecognitionTimes_)
        for (size_t i = 0; i < partialRecognitionTimes_->size(); ++i)
            timings.set(eventKey("PartialRecognition", i), Value((*partialRecognitionTimes_)[i] - *startedRecordingTime_));
    // The same moment is reported against two origins, the baseline and the recording start. The
    // second needs both, as it sits inside the baseline check.
    if (baselineTime_ && speechRecognizedTime_) {
        timings.set("SpeechRecognized", Value(*speechRecognizedTime_ - *baselineTime_));
        if (startedRecordingTime_) timings.set("FinalRecognition", Value(*speechRecognizedTime_ - *startedRecordingTime_));
    }
    if (baselineTime_ && addViewsReceivedTimes_)
        for (size_t i = 0; i < addViewsReceivedTimes_->size(); ++i)
            timings.set(eventKey("AddViewsReceived", i), Value((*addViewsReceivedTimes_)[i] - *baselineTime_));
    if (baselineTime_ && requestCompletedTime_) timings.set("RequestCompleted", Value(*requestCompletedTime_ - *baselineTime_));
    if (baselineTime_ && requestTimestamps_) {
        // Values go out as recordRequestMetric stored them: the useful result is already a
        // duration, and the others are not reduced by the baseline.
        for (const auto& [name, value] : *requestTimestamps_) timings.set(name, Value(value));
        requestTimestamps_.reset();
    }
    if (baselineTime_ && launchAppTime_) timings.set("LaunchApp", Value(*launchAppTime_ - *baselineTime_));
    // Flags like these are written only when true, so a missing key means false.
    if (usedBluetooth_) timings.set("UsedBluetooth", one);
    if (aggressivelyPrewarmed_) timings.set("AggressivelyPrewarmed", one);
    for (const auto& name : enabledLogging_) timings.set("EnabledLogging." + name, one);
    if (homeButtonUpFromBeep_) {
        timings.set("HomeButtonUpFromBeepTime", Value(*homeButtonUpFromBeep_));
        if (auto cutOff = kestros::af::RIVevodazuvud::sharedPreferences().manualEndpointingThreshold())
            timings.set("CutOffForHomeButtonUpFromBeepTime", Value(*cutOff));
    }
    if (usedManualEndpointing_) timings.set("UsedManualEndpointing", one);
    if (useNonBlockingHaptics()) timings.set(kestros::audio::kAVVoiceControllerUseNonBlockingHapticKey, Value(true));
    // The identifier is part of the key and the value is a constant 1, which lets records be
    // counted by identifier.
    if (connectionPolicyId_) timings.set("ConnectionPolicyID." + *connectionPolicyId_, one);
    timings.set("ConnectionRouteID." + connectionRouteId_.value_or("none"), one);
    timings.set("ConnectionDelay", Value(connectionDelay_));
    if (isFailure_) {
        timings.set("IsFailure", yes);
        // The domain goes into the key and the code into the value, so an error with an empty
        // domain is skipped. The underlying error is checked separately and can appear even when
        // the outer one does not.
        if (failureError_) {
            if (!failureError_->domain().empty())
                timings.set("FailureDomain." + failureError_->domain(), Value::integer(failureError_->code()));
            if (const auto& under = failureError_->underlying(); under && !under->domain().empty())
                timings.set("UnderlyingFailureDomain." + under->domain(), Value::integer(under->code()));
        }
        // Wall time, unlike the uptime values used for the durations above.
        timings.set("ClientTimestamp", Value(kestros::time::wallSeconds()));
    }
    if (isCancelled_) timings.set("IsCancelled", yes);
    if (musicWasDetected_) timings.set("MusicDetected", yes);
    if (endpointWasExtendedDueToMusicClassifier_) timings.set("EndpointExtendedForMusic", yes);
    if (partialResultAcousticIdTimerScheduled_) timings.set("PartialResultAcousticIdTimerScheduled", yes);
    if (partialResultAcousticIdTimerFired_) timings.set("PartialResultAcousticIdTimer", yes);
    if (expectedActivationEventTime_) {
        timings.set("ProcessLaunchTime", Value(VLDDaemon::processLaunchTime()));
        timings.set("ExpectedActivationTime", Value(*expectedActivationEventTime_));
        double load[3];
        // getloadavg returns how many samples it could get; with fewer than three, none are
        // written, so uninitialized slots are never read.
        if (getloadavg(load, 3) == 3)
            for (int i = 0; i < 3; ++i) timings.set("Load." + std::to_string(i), Value(load[i]));
    }
    // Mode 0 writes no entry, mode 1 writes 1 and any other mode writes 0.
    if (const int64_t mute = observer ? observer->muteMode() : 0; mute != 0)
        timings.set("SystemIsMuted", Value::integer(int64_t(mute == 1 ? 1 : 0)));
    timings.set("VeloraRespectsSystemMute",
                Value::integer(int64_t(kestros::af::RIVevodazuvud::sharedPreferences().useDeviceSpeakerForTTS() ? 1 : 0)));
    if (usedMotionUpGesture_) timings.set("MotionUpGestureUsed", yes);

    if (timings.size() > 0) record->setTimings(std::move(timings).freeze());
    return record;
}

// Uses no request state, only the voice trigger preferences, so it needs no baseline. With both
// preferences off the record carries its category but no timings.
std::shared_ptr<VCOMetrics> VLDRequestStatistics::requestIndifferentMetrics() {
    auto record = VCOMetrics::metrics();
    record->setCategory("RequestIndifferent");
    Dictionary timings;
    auto& vt = kestros::audio::VTPreferences::sharedPreferences();
    if (vt.voiceTriggerEnabled()) timings.set("VTEnabled", Value(1.0));
    if (vt.voiceTriggerEnabledWhenChargerDisconnected()) timings.set("VTEnabledBattery", Value(1.0));
    if (timings.size() > 0) record->setTimings(std::move(timings).freeze());
    return record;
}

namespace {

// Keeps floating, signed and unsigned values apart, so a large unsigned counter is not forced
// through a signed type or a double.
template <class T>
Value number(T v) {
    if constexpr (std::is_floating_point_v<T>) return Value(double(v));
    else if constexpr (std::is_signed_v<T>) return Value::integer(int64_t(v));
    else return Value::integer(uint64_t(v));
}

// Empty parts add no dot: ("TCPRTTBest", "en0", "r") gives "TCPRTTBest.en0.r", and with both parts
// empty the name stays as it is.
std::string joined(const std::string& name, const std::string& a, const std::string& b = {}) {
    std::string key = name;
    if (!a.empty()) key += "." + a;
    if (!b.empty()) key += "." + b;
    return key;
}

template <class T>
void addIfPresent(Dictionary& d, const std::string& key, const std::optional<T>& v) {
    // A measured 0 is written, an absent value is not.
    if (v) d.set(key, number(*v));
}

void addTCP(Dictionary& d, const VLDConnectionTCPInfoMetrics& t, const std::string& interface, const std::string& suffix) {
    auto key = [&](const char* name) { return joined(name, interface, suffix); };
    addIfPresent(d, key("TCPRTTCurrent"), t.rttCurrent());
    addIfPresent(d, key("TCPRTTSmoothed"), t.rttSmoothed());
    addIfPresent(d, key("TCPRTTVariance"), t.rttVariance());
    addIfPresent(d, key("TCPRTTBest"), t.rttBest());
    addIfPresent(d, key("TCPPacketsSent"), t.packetsSent());
    addIfPresent(d, key("TCPBytesSent"), t.bytesSent());
    addIfPresent(d, key("TCPBytesRetransmitted"), t.bytesRetransmitted());
    addIfPresent(d, key("TCPBytesUnacked"), t.bytesUnacked());
    addIfPresent(d, key("TCPPacketsReceived"), t.packetsReceived());
    addIfPresent(d, key("TCPBytesReceived"), t.bytesReceived());
    addIfPresent(d, key("TCPDuplicateBytesReceived"), t.duplicateBytesReceived());
    addIfPresent(d, key("TCPOOOBytesReceived"), t.outOfOrderBytesReceived());
    addIfPresent(d, key("TCPSendBandwidth"), t.sendBandwidth());
    addIfPresent(d, key("TCPSynRetransmits"), t.synRetransmits());
}

// The suffix keeps two sets of measurements apart in one dictionary: "ConnectionOpenTime" for the
// local set, "ConnectionOpenTime.r" for the remote one.
void updateTimings(Dictionary& d, const VLDConnectionMetrics& m, const std::string& suffix) {
    addIfPresent(d, joined("ConnectionOpenTime", suffix), m.timeUntilOpen());
    addIfPresent(d, joined("ConnectionFirstByteTime", suffix), m.timeUntilFirstByteRead());
    addIfPresent(d, joined("ConnectionAttemptCount", suffix), m.attemptCount());
    addIfPresent(d, joined("ConnectionMetricsCount", suffix), m.metricsCount());
    addIfPresent(d, joined("ConnectionMeanPing", suffix), m.meanPing());
    addIfPresent(d, joined("ConnectionPingCount", suffix), m.pingCount());
    if (const auto& byInterface = m.tcpInfoMetricsByInterfaceName()) {
        // With one interface its name is left out of the keys.
        const bool single = byInterface->size() == 1;
        // Interfaces without metrics are skipped but still count towards the size, so with two
        // entries the name stays in the keys even if only one has data.
        for (const auto& [interface, t] : *byInterface)
            if (t) addTCP(d, *t, single ? std::string() : interface, suffix);
    }
    addIfPresent(d, joined("MPTCPSubflowCount", suffix), m.subflowCount());
    addIfPresent(d, joined("MPTCPConnectedSubflowCount", suffix), m.connectedSubflowCount());
    // These name their value in the key and never take the suffix.
    if (m.primarySubflowInterfaceName())
        d.set("MPTCPPrimarySubflowInterfaceName." + *m.primarySubflowInterfaceName(), Value::integer(int64_t(1)));
    if (const auto& switches = m.subflowSwitchCounts())
        for (const auto& [name, count] : *switches) d.set("MPTCPSubflowSwitch." + name, Value::integer(count));
    if (m.connectionMethod()) d.set("ConnectionMethod." + *m.connectionMethod(), Value::integer(int64_t(1)));
    if (const auto& history = m.connectionMethodHistory())
        for (size_t i = 0; i + 1 < history->size(); ++i)
            d.set("ConnectionFallbackFrom." + (*history)[i] + "To" + (*history)[i + 1], Value::integer(int64_t(1)));
    if (m.connectionEdgeID()) d.set("ConnectionEdgeId." + *m.connectionEdgeID(), Value::integer(int64_t(1)));
}

}  // namespace

// Null metrics leave the record as it was.
void VLDRequestStatisticsSetConnectionMetrics(VCOMetrics& record, const VLDConnectionMetrics* metrics) {
    if (!metrics) return;
    Dictionary timings;
    // Starts from the timings already in the record, so those set by metrics() are carried over
    // into the dictionary that is stored at the end.
    if (const auto& t = record.timings(); t && t->isDictionary()) timings = Dictionary(*t);
    updateTimings(timings, *metrics, "");
    // Goes one level deep: remote metrics held by the remote set itself are not visited.
    if (metrics->remoteMetrics()) updateTimings(timings, *metrics->remoteMetrics(), "r");
    record.setTimings(std::move(timings).freeze());
}
