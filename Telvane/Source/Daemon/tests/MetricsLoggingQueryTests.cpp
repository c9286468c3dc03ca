#include "Telvane/Source/Daemon/MetricsLoggingQuery.h"

#include <gtest/gtest.h>

#include <optional>

#include <string>
#include <vector>

#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "Telvane/Source/Daemon/TelvaneDaemon.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/Logging/tests/LoggingTestSupport.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;

// Records what the requests ask of the radio module.
class RecordingRadio final : public QRMRadioModule {
public:
    void start(int, const std::string&, const std::string&) override {}
    std::shared_ptr<DataServiceInterface> getDataService() override { return nullptr; }
    std::string getOsVersion() override { return {}; }
    std::string getFirmwareVersion() override { return {}; }
    void requestDumpState(const char* reason, bool terminate, int, int) override {
        calls.push_back(std::string("dump:") + reason + (terminate ? ":terminate" : ""));
    }
    bool setTraceProperty(const std::string& trace, const std::string& key, const std::string& value) override {
        calls.push_back(trace + "." + key + "=" + value);
        return true;
    }
    std::vector<std::string> calls;
};

class MetricsLoggingQueryTest : public kestros::testing::DeviceTest {};

TEST_F(MetricsLoggingQueryTest, FlagsAreSetOnlyByTheTextTrue) {
    const RadioStackLogRequest defaults = parseRadioStackLogRequest(Value::dictionary({}));
    EXPECT_FALSE(defaults.enableQRM);
    EXPECT_EQ(defaults.qrmSize, "128");
    EXPECT_EQ(defaults.reason, "Dumping Telvane logging because of MTX Logging callback");

    const RadioStackLogRequest r = parseRadioStackLogRequest(Value::dictionary(
        {{"enableQRM", "true"}, {"dump", true}, {"terminate", "TRUE"}, {"qrmSize", 512}, {"reason", "why"}}));
    EXPECT_TRUE(r.enableQRM);
    EXPECT_FALSE(r.dump) << "a boolean is not the text \"true\"";
    EXPECT_FALSE(r.terminate);
    EXPECT_EQ(r.qrmSize, "128") << "a number keeps the default";
    EXPECT_EQ(r.reason, "why");

    const DiagLogRequest d = parseDiagLogRequest(Value::dictionary({{"enableDIAG", "true"}, {"logView", "7"}}));
    EXPECT_TRUE(d.enableDIAG);
    EXPECT_EQ(d.logView, "7");
    EXPECT_EQ(d.stallInterval, "60000");
    EXPECT_EQ(d.snapshotDelayTiime, "8");
}

TEST_F(MetricsLoggingQueryTest, RadioStackLogSwitchesTheLogTrace) {
    struct Case {
        bool enable;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {true, {"QRMLog.enabled=true", "QRMLog.enableGlobalLogging=false", "QRMLog.history=64"}},
        {false, {"QRMLog.enabled=false", "QRMLog.enableGlobalLogging=false", "QRMLog.history=-1"}},
    };
    for (const Case& c : cases) {
        RecordingRadio radio;
        RadioStackLogRequest request;
        request.enableQRM = c.enable;
        request.qrmSize = "64";
        applyRadioStackLogRequest(radio, request);
        EXPECT_EQ(radio.calls, c.expected);
    }
}

TEST_F(MetricsLoggingQueryTest, DiagPropertiesFollowInOrderOnlyWhenEnabled) {
    RecordingRadio radio;
    DiagLogRequest request;
    request.enableDIAG = true;
    applyDiagLogRequest(radio, request);
    const std::vector<std::string> expected = {
        "DIAG.enabled=true",           "DIAG.history=256",           "DIAG.log_view=3",
        "DIAG.message_view=3",         "DIAG.event_view=3",          "DIAG.generate_plaintext=false",
        "DIAG.enabled_during_sleep=false", "DIAG.stall_probe_interval=60000", "DIAG.stall_probe_behavior=0",
        "DIAG.stop_wait_time=8"};
    EXPECT_EQ(radio.calls, expected);

    RecordingRadio off;
    applyDiagLogRequest(off, DiagLogRequest{});
    EXPECT_EQ(off.calls, (std::vector<std::string>{"DIAG.enabled=false", "DIAG.history=-1"}));
}

TEST_F(MetricsLoggingQueryTest, DumpChangesNoTraceSetting) {
    RecordingRadio radio;
    RadioStackLogRequest request;
    request.dump = true;
    request.terminate = true;
    request.reason = "asked";
    applyRadioStackLogRequest(radio, request);
    EXPECT_EQ(radio.calls, (std::vector<std::string>{"dump:asked:terminate"}));
}

// The callback the metrics service calls, with the daemon's radio module in place.
class MetricsLoggingCallbackTest : public MetricsLoggingQueryTest {
protected:
    void SetUp() override {
        MetricsLoggingQueryTest::SetUp();
        writer = std::make_shared<RecordingWriter>();
        FNKLogServer::instance()->addWriter(writer);
        setRadioModuleForTesting(&radio);
    }
    void TearDown() override {
        setRadioModuleForTesting(nullptr);
        MetricsLoggingQueryTest::TearDown();
    }
    std::vector<std::string> miscLines() {
        drain();
        std::vector<std::string> out;
        for (const auto& line : writer->lines())
            if (line.name == "misc") out.push_back(line.text);
        return out;
    }
    RecordingRadio radio;
    std::shared_ptr<RecordingWriter> writer;
};

TEST_F(MetricsLoggingCallbackTest, ADumpRequestedWithDiagDumpsTheStateAndChangesNoTraceSetting) {
    handleMetricsLoggingQuery(Value::dictionary({{"dump", "true"},
                                                 {"terminate", "true"},
                                                 {"reason", "field report"},
                                                 {"enableQRM", "true"},
                                                 {"enableDIAG", "true"},
                                                 {"diagSize", "512"}}));
    EXPECT_EQ(radio.calls, (std::vector<std::string>{"dump:field report:terminate"}));
    EXPECT_EQ(miscLines(), (std::vector<std::string>{
                               "Toggling Telvane logging because of MTX callback",
                               "MTX Log Dict - QRM - (1, 128, 1, field report, 1)",
                               "Requested to DUMP logs",
                               "MTX Log Dict - DIAG - (1, 512, 3, 3, 3, false, false, 60000, 0, 8)",
                           }));
}

TEST_F(MetricsLoggingCallbackTest, WithoutADumpTheLogTraceAndThenTheDiagTraceAreSwitched) {
    handleMetricsLoggingQuery(Value::dictionary(
        {{"enableQRM", "true"}, {"qrmSize", "64"}, {"enableDIAG", "true"}, {"logView", "7"}, {"stallBehavior", "2"}}));
    const std::vector<std::string> expected = {
        "QRMLog.enabled=true",         "QRMLog.enableGlobalLogging=false", "QRMLog.history=64",
        "DIAG.enabled=true",           "DIAG.history=256",                 "DIAG.log_view=7",
        "DIAG.message_view=3",         "DIAG.event_view=3",                "DIAG.generate_plaintext=false",
        "DIAG.enabled_during_sleep=false", "DIAG.stall_probe_interval=60000", "DIAG.stall_probe_behavior=2",
        "DIAG.stop_wait_time=8"};
    EXPECT_EQ(radio.calls, expected);
    EXPECT_EQ(miscLines(), (std::vector<std::string>{
                               "Toggling Telvane logging because of MTX callback",
                               "MTX Log Dict - QRM - (1, 64, 0, Dumping Telvane logging because of MTX Logging "
                               "callback, 0)",
                               "Requested to enable QRM logs",
                               "MTX Log Dict - DIAG - (1, 256, 7, 3, 3, false, false, 60000, 2, 8)",
                               "MTX Log Callback: Requested to enable DIAG logging",
                           }));
}

// Start-up registers the handler with the metrics connection: the service's query, posted as
// another process posts it, reaches the handler on the service's queue and is answered.
TEST_F(MetricsLoggingCallbackTest, TheServicesQueryReachesTheHandlerOnceTheDaemonRegistered) {
    namespace km = kestros::metrics;
    std::vector<Value> answers;
    auto& center = kestros::notify::DistributedCenter::defaultCenter();
    auto token = center.addImmediateObserver(km::loggingAnswerNotificationName("8"), std::nullopt,
                                             [&](const kestros::notify::DistributedNotification& n) { answers.push_back(n.userInfo); });
    ASSERT_TRUE(token);
    const auto ask = [&](int64_t id) {
        ASSERT_TRUE(center
                        .post(km::loggingQueryNotificationName("8"), std::nullopt,
                              Value::dictionary({{"id", Value::integer(id)},
                                                 {"request", Value::dictionary({{"dump", "true"}, {"reason", "asked"}})}}))
                        .ok());
        drain();
    };
    StartupOptions options;
    TelvaneDaemon daemon(options);
    daemon.initMetrics();
    ask(1);
    EXPECT_TRUE(radio.calls.empty()) << "nothing is registered before the start-up step";

    daemon.registerMetricsLoggingQuery();
    ask(2);
    EXPECT_EQ(radio.calls, (std::vector<std::string>{"dump:asked"}));
    ASSERT_EQ(answers.size(), 1u) << "a query nobody listens for goes unanswered";
    EXPECT_EQ(answers[0].getInt("id"), 2);
    EXPECT_EQ(answers[0].getInt("handled"), 1);
    center.removeObserver(*token);
}

}  // namespace
