#include <gtest/gtest.h>

#include <functional>

#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Session/AFDiagnostics.h"

namespace {

using namespace kestros;
using namespace std::chrono_literals;

class DiagnosticsTest : public kestros::testing::DeviceTest {
protected:
    AFDiagnostics& d() { return AFDiagnostics::sharedDiagnostics(); }
    std::vector<metrics::Record> submitted() {
        drain();
        return metrics::recorder().submissions();
    }
};

TEST_F(DiagnosticsTest, EveryEventIsSubmittedAsAMetricAndAHotShipMetricOfComponent27) {
    d().logConnectionStart();
    auto s = submitted();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].metricId, (27u << 16) | 1u);
    EXPECT_EQ(s[0].name, "MTXVeloraServerConnectionStart");
    EXPECT_FALSE(s[0].payload.contains("timestamp"));
    EXPECT_EQ(s[1].metricId, (27u << 16) | 10u);
    auto stamp = s[1].payload.getUInt("timestamp");
    ASSERT_TRUE(stamp);
    EXPECT_EQ(*stamp % 3600000u, 0u);
    EXPECT_LE(metrics::getMTXTimestamp() - *stamp, 3600000u);
    EXPECT_TRUE(logs().contains("logConnectionStart"));
}

TEST_F(DiagnosticsTest, DurationsRunFromTheStartEventsAndMissingStartsAreLogged) {
    d().logVoiceSendEnd();
    auto s = submitted();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_FALSE(s[0].payload.contains("duration"));
    EXPECT_TRUE(logs().contains("Received -logVoiceSendEnd with no corresponding -logVoiceSendStart."));
    metrics::recorder().clear();

    d().logConnectionStart();
    clock().advance(1500ms);
    d().logConnectionOpenWithConnectionType(1000);
    clock().advance(500ms);
    d().logConnectionOpenWithConnectionType(2008);  // measured from the same start again
    d().logVoiceRecordingStart();
    clock().advance(2250ms);
    d().logVoiceRecordingEnd();
    d().logVoiceSendStart();
    clock().advance(125ms);
    d().logVoiceSendEnd();
    clock().advance(500ms);
    d().logSpeechRecognized();
    s = submitted();
    auto metric = [&](uint32_t n) -> const metrics::Record& {
        for (const auto& r : s)
            if (r.metricId == ((27u << 16) | n)) return r;
        ADD_FAILURE() << "no metric " << n;
        return s.front();
    };
    std::vector<uint64_t> opens;
    for (const auto& r : s)
        if (r.metricId == ((27u << 16) | 6u)) opens.push_back(*r.payload.getUInt("duration"));
    EXPECT_EQ(opens, (std::vector<uint64_t>{1500, 2000}));
    EXPECT_EQ(metric(3).payload.getUInt("duration"), 2250u);
    EXPECT_EQ(metric(5).payload.getUInt("duration"), 125u);
    EXPECT_EQ(metric(9).payload.getUInt("durationFromVoiceRecordingEnd"), 625u);
    EXPECT_EQ(metric(9).payload.getUInt("durationFromVoiceSendEnd"), 500u);
    EXPECT_EQ(metric(15).payload.getInt("connectionType"), 1000);
}

// With nothing to measure from, each duration is left out and its error says which start was missing.
TEST_F(DiagnosticsTest, AnOpenWithoutAStartAndARecognitionWithoutEndsLeaveTheirDurationsOut) {
    d().logConnectionOpenWithConnectionType(2008);
    d().logSpeechRecognized();
    auto s = submitted();
    ASSERT_EQ(s.size(), 4u);
    for (const auto& r : s) {
        EXPECT_FALSE(r.payload.contains("duration")) << r.metricId;
        EXPECT_FALSE(r.payload.contains("durationFromVoiceRecordingEnd")) << r.metricId;
        EXPECT_FALSE(r.payload.contains("durationFromVoiceSendEnd")) << r.metricId;
    }
    EXPECT_EQ(s[0].metricId, AFDiagnosticsMetricId(6));
    EXPECT_EQ(s[0].payload.getInt("connectionType"), 2008) << "the type is reported all the same";
    EXPECT_EQ(s[2].metricId, AFDiagnosticsMetricId(9));

    const auto messages = logs().messages();
    const auto priorities = logs().priorities();
    auto levelOf = [&](std::string_view text) -> int {
        for (size_t i = 0; i < messages.size(); ++i)
            if (messages[i].find(text) != std::string::npos) return priorities[i];
        ADD_FAILURE() << "not logged: " << text;
        return -1;
    };
    EXPECT_EQ(levelOf("Received -logConnectionOpenWithConnectionType: with no corresponding -logConnectionStart. "
                      "Unable to determine how long it took to open the connection."),
              log::kErr);
    EXPECT_EQ(levelOf("Received -logSpeechRecognized with no corresponding -logVoiceRecordingEnd. Unable to determine "
                      "duration since voice recording completed."),
              log::kErr);
    EXPECT_EQ(levelOf("Received -logSpeechRecognized with no corresponding -logVoiceSendEnd. Unable to determine "
                      "duration since voice send completed."),
              log::kErr);
}

// Each operation names itself at info level as it is called, before its work is queued.
TEST_F(DiagnosticsTest, EveryOperationLogsItsNameAtInfoLevel) {
    const struct {
        const char* name;
        std::function<void()> log;
    } cases[] = {
        {"logConnectionStart", [this] { d().logConnectionStart(); }},
        {"logVoiceRecordingStart", [this] { d().logVoiceRecordingStart(); }},
        {"logVoiceRecordingEnd", [this] { d().logVoiceRecordingEnd(); }},
        {"logVoiceSendStart", [this] { d().logVoiceSendStart(); }},
        {"logVoiceSendEnd", [this] { d().logVoiceSendEnd(); }},
        {"logConnectionOpenWithConnectionType:", [this] { d().logConnectionOpenWithConnectionType(1); }},
        {"logConnectionFailedWithError:connectionType:", [this] { d().logConnectionFailedWithError(Error::posix(61), 1); }},
        {"logNetworkAnalyzeRunWithResults:", [this] { d().logNetworkAnalyzeRunWithResults({}); }},
        {"logSpeechRecognized", [this] { d().logSpeechRecognized(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        c.log();
        const auto messages = logs().messages();
        const auto priorities = logs().priorities();
        ASSERT_EQ(messages.size(), 1u) << "nothing else before the queue runs";
        EXPECT_NE(messages[0].find(std::string("-[AFDiagnostics ") + c.name + "]"), std::string::npos) << messages[0];
        EXPECT_EQ(priorities[0], log::kInfo);
        drain();
    }
}

TEST_F(DiagnosticsTest, TheSpeechCommandsMarkTheVoiceSendingTheyAreWrittenFor) {
    d().logConnectionStart();
    vco::VCOSStartSpeechRequest::create()->afLogDiagnostics();
    clock().advance(250ms);
    vco::VCOStartRequest::create()->afLogDiagnostics();  // no speech: no event
    vco::VCOSFinishSpeech::create()->afLogDiagnostics();
    auto s = submitted();
    std::vector<uint32_t> numbers;
    for (const auto& r : s) {
        numbers.push_back(r.metricId & 0xFFFFu);
        if (r.metricId == ((27u << 16) | 5u)) {
            EXPECT_EQ(r.payload.getUInt("duration"), 250u);
        }
    }
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 10, 4, 13, 5, 14}));
}

// What shutdown relies on: flush returns only once every event logged before it was submitted.
TEST_F(DiagnosticsTest, FlushReturnsOnceEveryLoggedEventIsSubmitted) {
    d().logConnectionStart();
    d().logVoiceSendStart();
    EXPECT_TRUE(metrics::recorder().submissions().empty()) << "the work runs on the diagnostics queue";
    d().flush();
    const auto s = metrics::recorder().submissions();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[1].payload.getUInt("timestamp"), s[3].payload.getUInt("timestamp")) << "the same hour, the same stamp";
}

TEST_F(DiagnosticsTest, ARefusedSubmissionIsLoggedWithItsIdentifier) {
    d()._submitMetricWithIdentifier(AFDiagnosticsMetricId(7), [] { return AFDiagnosticsMetric{"", {}, true}; });
    EXPECT_TRUE(metrics::recorder().submissions().empty());
    EXPECT_TRUE(logs().contains("Unable to submit MTX metric 0x1b0007"));
    d()._submitMetricWithIdentifier(AFDiagnosticsMetricId(7), nullptr);  // no generator: nothing, silently
    EXPECT_EQ(logs().count("Unable to submit MTX metric"), 1u);
}

TEST_F(DiagnosticsTest, ADurationIsNeverNegative) {
    EXPECT_EQ(AFDiagnostics::_durationInMillisecondsFromTime(10.0, 10.0), 0u);
    EXPECT_EQ(AFDiagnostics::_durationInMillisecondsFromTime(10.0, 9.5), 0u);
    EXPECT_EQ(AFDiagnostics::_durationInMillisecondsFromTime(10.0, 10.0015), 1u);
}

TEST_F(DiagnosticsTest, FailuresAndNetworkAnalysesCarryTheirFields) {
    d().logConnectionFailedWithError(Error::posix(54), 3002);
    AFDiagnosticsNetworkAnalyzerResults r;
    r.forUserRequest = true;
    r.connectionInterface = 2;
    r.knownURLLoadDuration = 0.25;
    r.gatewayStatus = -3;
    r.gatewayPingsSent = 4;
    d().logNetworkAnalyzeRunWithResults(r);
    auto s = submitted();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].payload.getString("errorDomain"), Error::kPosixDomain);
    EXPECT_EQ(s[0].payload.getInt("errorCode"), 54);
    EXPECT_EQ(s[0].payload.getInt("connectionType"), 3002);
    const auto& run = s[2].payload;
    EXPECT_EQ(s[2].metricId, (27u << 16) | 8u);
    EXPECT_EQ(run.getBool("isUserRequest"), true);
    EXPECT_EQ(run.getInt("interface"), 2);
    EXPECT_EQ(run.getUInt("knownURLLoadDuration"), 250u);
    EXPECT_EQ(run.getInt("gatewayStatus"), -3);
    EXPECT_EQ(run.getUInt("gatewayPingsSent"), 4u);
    EXPECT_FALSE(run.contains("veloraURLLoadDuration"));
    EXPECT_FALSE(run.contains("gatewayPingsDropped"));
}

TEST_F(DiagnosticsTest, AHotShipMetricWithoutATimeStampIsStillSubmitted) {
    d()._submitMetricWithIdentifier(AFDiagnosticsMetricId(1), AFDiagnosticsMetricId(10), 7200000,
                                    [] { return AFDiagnosticsMetric{"MTXVeloraServerConnectionStart", {}, false}; });
    auto s = metrics::recorder().submissions();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_FALSE(s[1].payload.contains("timestamp"));
    EXPECT_TRUE(logs().contains("Hot-ship metric 0x1b000a does not respond to -setTimestamp:. Will not set timestamp."));
}

TEST_F(DiagnosticsTest, UnwantedMetricsAreNotSubmitted) {
    metrics::setMetricWanted(AFDiagnosticsMetricId(10), false);
    d().logConnectionStart();
    auto s = submitted();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].metricId, AFDiagnosticsMetricId(1));
}

// Without a container the metric is not even made, so nothing about it is logged.
TEST_F(DiagnosticsTest, AnUnwantedHotShipMetricIsNeitherMadeNorLogged) {
    metrics::setMetricWanted(AFDiagnosticsMetricId(10), false);
    int made = 0;
    d()._submitMetricWithIdentifier(AFDiagnosticsMetricId(1), AFDiagnosticsMetricId(10), 7200000, [&made] {
        ++made;
        return AFDiagnosticsMetric{"MTXVeloraServerConnectionStart", {}, false};
    });
    EXPECT_EQ(made, 1);
    EXPECT_EQ(metrics::recorder().submissions().size(), 1u);
    EXPECT_FALSE(logs().contains("does not respond to -setTimestamp:"));
    metrics::setMetricWanted(AFDiagnosticsMetricId(10), true);
}

}  // namespace
