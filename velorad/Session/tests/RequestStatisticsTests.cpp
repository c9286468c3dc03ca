#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>

#include "kestros/af/AFLog.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/af/AFRequestInfo.h"
#include "kestros/audio/VoiceController.h"
#include "kestros/audio/VoiceTrigger.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "velorad/Connection/VLDConnectionMetrics.h"
#include "velorad/Connection/VLDConnectionTCPInfoMetrics.h"
#include "velorad/Daemon/VLDSystemMuteModeObserver.h"
#include "velorad/Session/VLDRequestStatistics.h"

namespace {

using namespace kestros;
using namespace std::chrono_literals;
using vco::VCOMetrics;

class RequestStatisticsTest : public kestros::testing::DeviceTest {
protected:
    void step(time::Duration d) { clock().advance(d); }
    // The system-wide ringer state the mute-mode observer reads: 0 muted.
    static void setRingerState(uint64_t state) {
        int token = -1;
        ASSERT_EQ(notify::notify_register_check(kVLDRingerStateNotification, &token), notify::NOTIFY_STATUS_OK);
        notify::notify_set_state(token, state);
        notify::notify_cancel(token);
    }
    static std::vector<std::string> keysWithPrefix(const plist::Value& timings, std::string_view prefix) {
        std::vector<std::string> out;
        for (const auto& e : timings.entries())
            if (e.first.starts_with(prefix)) out.push_back(e.first);
        return out;
    }
};

TEST_F(RequestStatisticsTest, ASuccessWithoutBaselineIsRefusedButACancelledOneGetsTheAlwaysPresentKeys) {
    VLDRequestStatistics s;
    EXPECT_FALSE(s.metrics());
    EXPECT_TRUE(logs().contains("No baseline time set for successful request metrics"));

    s.setRequestId("REQ-1");
    s.setIsCancelled(true);
    auto record = s.metrics();
    ASSERT_TRUE(record && record->timings());
    EXPECT_EQ(record->originalCommandId(), "REQ-1");
    const auto t = *record->timings();
    EXPECT_EQ(t.getInt("IsCancelled"), 1);
    EXPECT_EQ(t.getDouble("ConnectionRouteID.none"), 1.0);
    EXPECT_EQ(t.getDouble("ConnectionDelay"), 0.0);
    EXPECT_EQ(t.getInt("VeloraRespectsSystemMute"), 0);
    EXPECT_FALSE(t.get("IsFailure"));
    EXPECT_FALSE(t.get("SystemIsMuted"));  // no shared mute observer: mode 0
}

TEST_F(RequestStatisticsTest, MilestonesBecomeDurationsFromTheirBases) {
    VLDRequestStatistics s;
    const double t0 = time::uptimeSeconds();
    af::AFSpeechRequestOptions options;
    options.activationEvent = 7;
    options.activationEventTime = t0;
    options.expectedActivationEventTime = t0 + 0.25;
    options.useAutomaticEndpointing = false;
    options.homeButtonUpFromBeep = 0.4;
    s.setValuesForSpeechRequestOptions(options);
    s.markBaselineTime();
    step(500ms);
    s.setRecordingWillStartTime(time::uptimeSeconds());
    s.markStartedRecordingWithSystemUptime(t0 + 1.0);
    EXPECT_TRUE(logs().contains("Time from Activation(7) to recording was 1.000s"));
    step(1500ms);  // t0 + 2.0
    for (int i = 0; i < 3; ++i) {
        s.markPartialSpeechRecognition();
        step(250ms);
    }
    s.markSpeechRecognized();  // t0 + 2.75
    EXPECT_TRUE(s.hasSpeechRecognized());
    step(250ms);
    s.markAddViewsReceived();
    step(250ms);
    s.markAddViewsReceived();  // t0 + 3.25
    s.markLaunchApp();
    EXPECT_FALSE(s.hasValidTimingsForCompletedRequest());
    EXPECT_FALSE(s.requestDuration());
    step(750ms);
    s.markRequestCompleted();  // t0 + 4.0
    EXPECT_TRUE(s.hasValidTimingsForCompletedRequest());
    EXPECT_DOUBLE_EQ(*s.requestDuration(), 4.0);

    auto record = s.metrics();
    ASSERT_TRUE(record && record->timings());
    const auto t = *record->timings();
    struct Case {
        const char* key;
        double value;
    };
    const Case cases[] = {
        {"BeepTime.7", 0.25},          {"StartedRecording.7", 1.0},   {"PartialRecognition.0", 1.0},
        {"PartialRecognition.1", 1.25}, {"PartialRecognition.2", 1.5}, {"SpeechRecognized", 2.75},
        {"FinalRecognition", 1.75},     {"AddViewsReceived.0", 3.0},   {"AddViewsReceived.1", 3.25},
        {"RequestCompleted", 4.0},      {"LaunchApp", 3.25},           {"HomeButtonUpFromBeepTime", 0.4},
        {"UsedManualEndpointing", 1.0}, {"ExpectedActivationTime", t0 + 0.25},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(t.getDouble(c.key)) << c.key;
        EXPECT_NEAR(*t.getDouble(c.key), c.value, 1e-9) << c.key;
    }
    EXPECT_EQ(keysWithPrefix(t, "PartialRecognition.").size(), 3u);
    EXPECT_TRUE(t.get("ProcessLaunchTime"));
    EXPECT_TRUE(t.get("Load.0") && t.get("Load.1") && t.get("Load.2"));
    EXPECT_FALSE(t.get("CutOffForHomeButtonUpFromBeepTime"));  // no threshold stored
}

TEST_F(RequestStatisticsTest, PartialResultsNeedTheStartOfRecordingAndANewActivationForgetsIt) {
    VLDRequestStatistics s;
    s.markStartedRecordingWithSystemUptime(time::uptimeSeconds());
    // A new activation drops the start of recording, and the expected time only counts when positive.
    s.setActivationEventTimeExpectedActivationEventTimeForEvent(time::uptimeSeconds(), 0, 2);
    s.markBaselineTime();
    s.markPartialSpeechRecognition();
    s.markSpeechRecognized();
    auto record = s.metrics();
    ASSERT_TRUE(record && record->timings());
    const auto t = *record->timings();
    EXPECT_TRUE(keysWithPrefix(t, "PartialRecognition").empty());
    EXPECT_TRUE(keysWithPrefix(t, "StartedRecording").empty());
    EXPECT_TRUE(t.get("SpeechRecognized"));
    EXPECT_FALSE(t.get("FinalRecognition"));
    EXPECT_FALSE(t.get("ExpectedActivationTime"));
    EXPECT_FALSE(t.get("ProcessLaunchTime"));
    EXPECT_FALSE(t.get("Load.0"));
}

TEST_F(RequestStatisticsTest, ResetClearsThePolicyAndTheRequestFlagsButKeepsTheRoute) {
    VLDRequestStatistics s;
    s.setConnectionPolicyIdRouteIdConnectionDelay("policy-a", "route-b", 0.125);
    s.setUsedBluetooth(true);
    s.setAggressivelyPrewarmed(true);
    s.setUsedMotionUpGesture(true);
    s.setMusicWasDetected();
    s.setEndpointWasExtendedDueToMusicClassifier();
    s.setPartialResultAcousticIdTimerScheduled();
    s.setPartialResultAcousticIdTimerFired();
    s.markBaselineTime();
    auto first = s.metrics();
    ASSERT_TRUE(first && first->timings());
    for (const char* key : {"MusicDetected", "EndpointExtendedForMusic", "PartialResultAcousticIdTimerScheduled",
                            "PartialResultAcousticIdTimer", "MotionUpGestureUsed"})
        EXPECT_EQ(first->timings()->getInt(key), 1) << key;
    for (const char* key : {"ConnectionPolicyID.policy-a", "ConnectionRouteID.route-b", "UsedBluetooth", "AggressivelyPrewarmed"})
        EXPECT_EQ(first->timings()->getDouble(key), 1.0) << key;
    EXPECT_EQ(first->timings()->getDouble("ConnectionDelay"), 0.125);

    s.reset();
    s.markBaselineTime();
    auto second = s.metrics();
    ASSERT_TRUE(second && second->timings());
    const auto t = *second->timings();
    EXPECT_EQ(t.getDouble("ConnectionRouteID.route-b"), 1.0);
    EXPECT_FALSE(t.get("ConnectionRouteID.none"));
    EXPECT_TRUE(keysWithPrefix(t, "ConnectionPolicyID.").empty());
    for (const char* key : {"MusicDetected", "EndpointExtendedForMusic", "PartialResultAcousticIdTimerScheduled",
                            "PartialResultAcousticIdTimer", "MotionUpGestureUsed"})
        EXPECT_FALSE(t.get(key)) << key;
    EXPECT_EQ(t.getDouble("UsedBluetooth"), 1.0);  // a device fact, kept
}

TEST_F(RequestStatisticsTest, AFailureNamesItsErrorAndTheUnderlyingOne) {
    VLDRequestStatistics s;
    Error error("com.example.transport", 42);
    error.setUnderlying(Error::posix(54));
    s.setIsFailure(true);
    s.setFailureError(error);
    auto record = s.metrics();
    ASSERT_TRUE(record && record->timings());
    const auto t = *record->timings();
    EXPECT_EQ(t.getInt("IsFailure"), 1);
    EXPECT_EQ(t.getInt("FailureDomain.com.example.transport"), 42);
    EXPECT_EQ(t.getInt(std::string("UnderlyingFailureDomain.") + Error::kPosixDomain), 54);
    EXPECT_NEAR(*t.getDouble("ClientTimestamp"), time::wallSeconds(), 1e-6);
}

TEST_F(RequestStatisticsTest, PreferencesAddLoggingSwitchesHapticsAndTheManualEndpointingCutOff) {
    af::_RIVevodazuvudSetValueForKey(af::kAFLogParsedCommandObjectsKey, plist::Value(true));
    ASSERT_TRUE(prefs::setValue(af::kAFLogLevelKey, plist::Value(int64_t(7)), af::kAFLogPreferencesDomain, "mobile",
                                prefs::kAnyHost));
    ASSERT_TRUE(prefs::setValue(audio::kAVVoiceControllerUseNonBlockingHapticKey, plist::Value(true),
                                audio::kAVVoiceControllerPreferencesDomain, "mobile", prefs::kAnyHost));
    af::RIVevodazuvud::sharedPreferences().setManualEndpointingThreshold(0.8);
    af::RIVevodazuvud::sharedPreferences().setUseDeviceSpeakerForTTS(1);
    VLDRequestStatistics s;
    EXPECT_EQ(s.enabledLogging(), (std::vector<std::string>{af::kAFCommandLoggingEnabledKey, af::kAFLogLevelKey}));
    s.markBaselineTime();
    s.setHomeButtonUpFromBeep(0.3);
    auto record = s.metrics();
    ASSERT_TRUE(record && record->timings());
    const auto t = *record->timings();
    EXPECT_EQ(t.getDouble(std::string("EnabledLogging.") + af::kAFCommandLoggingEnabledKey), 1.0);
    EXPECT_EQ(t.getDouble(std::string("EnabledLogging.") + af::kAFLogLevelKey), 1.0);
    EXPECT_FALSE(t.get(std::string("EnabledLogging.") + af::kAFOutputLevelKey));
    EXPECT_EQ(t.getDouble("CutOffForHomeButtonUpFromBeepTime"), 0.8);
    EXPECT_EQ(t.getBool("use_nonblocking_haptic"), true);
    EXPECT_EQ(t.getInt("VeloraRespectsSystemMute"), 1);

    // The haptics preference is read once for the life of the object.
    ASSERT_TRUE(prefs::setValue(audio::kAVVoiceControllerUseNonBlockingHapticKey, plist::Value(false),
                                audio::kAVVoiceControllerPreferencesDomain, "mobile", prefs::kAnyHost));
    s.markBaselineTime();
    auto again = s.metrics();
    EXPECT_EQ(again->timings()->getBool("use_nonblocking_haptic"), true);
}

TEST_F(RequestStatisticsTest, TheDeviceFactsRecordHasTimingsOnlyWhenVoiceTriggerIsOn) {
    auto none = VLDRequestStatistics::requestIndifferentMetrics();
    ASSERT_TRUE(none);
    EXPECT_EQ(none->category(), "RequestIndifferent");
    EXPECT_FALSE(none->timings());

    audio::VTPreferences::sharedPreferences().setVoiceTriggerEnabled(true);
    auto on = VLDRequestStatistics::requestIndifferentMetrics();
    ASSERT_TRUE(on->timings());
    EXPECT_EQ(on->timings()->getDouble("VTEnabled"), 1.0);
    EXPECT_FALSE(on->timings()->get("VTEnabledBattery"));
    audio::VTPreferences::sharedPreferences().setVoiceTriggerEnabledWhenChargerDisconnected(true);
    EXPECT_EQ(VLDRequestStatistics::requestIndifferentMetrics()->timings()->getDouble("VTEnabledBattery"), 1.0);
}

}  // namespace

namespace {

// The key's name: what comes before its first full stop.
std::string nameOf(const std::string& key) { return key.substr(0, key.find('.')); }

TEST_F(RequestStatisticsTest, TheRecordsKeysComeInTheTablesOrder) {
    af::RIVevodazuvud::sharedPreferences().setManualEndpointingThreshold(0.8);
    ASSERT_TRUE(prefs::setValue(audio::kAVVoiceControllerUseNonBlockingHapticKey, plist::Value(true),
                                audio::kAVVoiceControllerPreferencesDomain, "mobile", prefs::kAnyHost));
    setRingerState(0);
    VLDSystemMuteModeObserver muted;
    VLDRequestStatistics s;
    const double t0 = time::uptimeSeconds();
    af::AFSpeechRequestOptions options;
    options.activationEvent = 6;
    options.activationEventTime = t0;
    options.expectedActivationEventTime = t0 + 0.25;
    options.useAutomaticEndpointing = false;
    options.homeButtonUpFromBeep = 0.4;
    s.setValuesForSpeechRequestOptions(options);
    s.recordDefrostQPCMessageToProcessLaunchDuration(0.125);
    s.markBaselineTime();
    step(500ms);
    s.setRecordingWillStartTime(time::uptimeSeconds());
    s.markStartedRecordingWithSystemUptime(t0 + 0.5);
    step(250ms);
    s.markPartialSpeechRecognition();
    step(250ms);
    s.markSpeechRecognized();
    s.markAddViewsReceived();
    s.recordRequestMetric("ClientMark", 0.75);
    s.markLaunchApp();
    s.markRequestCompleted();
    s.setUsedBluetooth(true);
    s.setAggressivelyPrewarmed(true);
    s.setEnabledLogging({"Alpha"});
    s.setConnectionPolicyIdRouteIdConnectionDelay(std::string("POLICY-2"), std::string("ROUTE-5"), 0.5);
    s.setIsFailure(true);
    Error failure("com.example.relay", 7, "relay gave up");
    failure.setUnderlying(Error::posix(54));
    s.setFailureError(failure);
    s.setIsCancelled(true);
    s.setMusicWasDetected();
    s.setEndpointWasExtendedDueToMusicClassifier();
    s.setPartialResultAcousticIdTimerScheduled();
    s.setPartialResultAcousticIdTimerFired();
    s.setUsedMotionUpGesture(true);

    auto record = s.metrics(&muted);
    ASSERT_TRUE(record && record->timings());
    std::vector<std::string> names;
    for (const auto& e : record->timings()->entries())
        if (names.empty() || names.back() != nameOf(e.first)) names.push_back(nameOf(e.first));
    EXPECT_EQ(names, (std::vector<std::string>{
                         "BeepTime", "DefrostToLaunchTime", "StartedRecording", "PartialRecognition", "SpeechRecognized",
                         "FinalRecognition", "AddViewsReceived", "RequestCompleted", "ClientMark", "LaunchApp",
                         "UsedBluetooth", "AggressivelyPrewarmed", "EnabledLogging", "HomeButtonUpFromBeepTime",
                         "CutOffForHomeButtonUpFromBeepTime", "UsedManualEndpointing", "use_nonblocking_haptic",
                         "ConnectionPolicyID", "ConnectionRouteID", "ConnectionDelay", "IsFailure", "FailureDomain",
                         "UnderlyingFailureDomain", "ClientTimestamp", "IsCancelled", "MusicDetected",
                         "EndpointExtendedForMusic", "PartialResultAcousticIdTimerScheduled", "PartialResultAcousticIdTimer",
                         "ProcessLaunchTime", "ExpectedActivationTime", "Load", "SystemIsMuted",
                         "VeloraRespectsSystemMute", "MotionUpGestureUsed"}));
}

// The key is there only while the mute mode is known: 1 for a muted ringer, 0 for a ringing one.
// The daemon itself has no shared observer, so its records never carry it.
TEST_F(RequestStatisticsTest, TheSystemMuteKeyFollowsAKnownMuteMode) {
    const struct {
        uint64_t ringerState;
        int64_t systemIsMuted;
    } cases[] = {{0, 1}, {1, 0}};
    VLDSystemMuteModeObserver observer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ringerState);
        setRingerState(c.ringerState);
        VLDRequestStatistics s;
        s.setIsCancelled(true);
        auto record = s.metrics(&observer);
        ASSERT_TRUE(record && record->timings());
        EXPECT_EQ(record->timings()->getInt("SystemIsMuted"), c.systemIsMuted);
        EXPECT_FALSE(s.metrics(nullptr)->timings()->get("SystemIsMuted")) << "no observer: mute mode 0";
        EXPECT_FALSE(s.metrics()->timings()->get("SystemIsMuted")) << "the daemon's records";
    }
}

TEST_F(RequestStatisticsTest, AUsefulResultBeforeTheBaselineIsDroppedWithItsLogLine) {
    VLDRequestStatistics s;
    s.markBaselineTime();
    const double base = time::uptimeSeconds();
    s.recordRequestMetric(AFRequestMetricUsefulUserResult, base - 0.5);
    EXPECT_TRUE(logs().contains(fmt::format("recordRequestMetric UsefulUserResult ({:f}) should happen after Baseline ({:f})",
                                            base - 0.5, base)));
    EXPECT_FALSE(s.requestTimestamps() && s.requestTimestamps()->count(AFRequestMetricUsefulUserResult));
}

// Connection facts with TCP info for two interfaces here and two on the paired device, over a
// multipath connection.
TEST_F(RequestStatisticsTest, ConnectionExtrasNameEachInterfaceAndTheMultipathFacts) {
    auto tcp = [](const char* name, uint64_t bytesSent) {
        return std::make_shared<VLDConnectionTCPInfoMetrics>(name, 7, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                             bytesSent, std::nullopt, std::nullopt, std::nullopt,
                                                             std::nullopt, std::nullopt, std::nullopt, std::nullopt, 2);
    };
    auto local = std::make_shared<VLDConnectionMetrics>();
    local->setTCPInfoMetricsByInterfaceName(VLDTCPInfoMetricsByInterfaceName{{"wl0", tcp("wl0", 10)}, {"cell0", tcp("cell0", 20)}});
    local->setSubflowCount(2);
    local->setConnectedSubflowCount(1);
    local->setPrimarySubflowInterfaceName("cell0");
    local->setSubflowSwitchCounts(std::map<std::string, uint64_t>{{"wl0", 3}, {"cell0", 1}});
    local->setConnectionEdgeID("EDGE-12");
    auto remote = std::make_shared<VLDConnectionMetrics>();
    remote->setTCPInfoMetricsByInterfaceName(VLDTCPInfoMetricsByInterfaceName{{"en1", tcp("en1", 30)}, {"wl1", tcp("wl1", 40)}});
    remote->setSubflowCount(4);
    remote->setPrimarySubflowInterfaceName("wl1");
    local->setRemoteMetrics(remote);
    auto record = VCOMetrics::create();
    VLDRequestStatisticsSetConnectionMetrics(*record, local.get());
    ASSERT_TRUE(record->timings());
    const auto t = *record->timings();
    struct Case {
        const char* key;
        int64_t value;
    };
    const Case cases[] = {
        {"TCPBytesSent.wl0", 10},    {"TCPBytesSent.cell0", 20},       {"TCPBytesSent.en1.r", 30},
        {"TCPBytesSent.wl1.r", 40},  {"TCPRTTCurrent.wl1.r", 7},       {"TCPSynRetransmits.cell0", 2},
        {"MPTCPSubflowCount", 2},    {"MPTCPConnectedSubflowCount", 1}, {"MPTCPSubflowCount.r", 4},
        {"MPTCPPrimarySubflowInterfaceName.cell0", 1}, {"MPTCPPrimarySubflowInterfaceName.wl1", 1},
        {"MPTCPSubflowSwitch.wl0", 3}, {"MPTCPSubflowSwitch.cell0", 1}, {"ConnectionEdgeId.EDGE-12", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(t.getInt(c.key), c.value) << c.key;
    for (const char* absent : {"TCPBytesSent", "TCPBytesSent.r", "MPTCPConnectedSubflowCount.r"})
        EXPECT_FALSE(t.get(absent)) << absent;
}

}  // namespace
