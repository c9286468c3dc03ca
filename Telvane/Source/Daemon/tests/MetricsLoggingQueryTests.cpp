#include "Telvane/Source/Daemon/MetricsLoggingQuery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QRM/Modules/Registration/QRMRadioModule.h"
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

}  // namespace
