// Metric records on the metrics queue, power-log events through the library loaded by path, and
// the log files that follow "ShouldLog".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kestros/device/DeviceInfo.h"
#include "kestros/log/LogFiles.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/metrics/PowerLogLibrary.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLLog.h"
#include "nearbeld/NBLLogging.h"
#include "nearbeld/NBLMetrics.h"
#include "nearbeld/NBLUtilities/NBLPowerLog.h"
#include "nearbeld/tests/NBLTestSupport.h"

namespace nearbeld {
namespace {

namespace fs = std::filesystem;
namespace mtx = kestros::metrics;
using kestros::plist::Value;

class MetricsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::log::addSink(log);
        mtx::recorder().clear();
    }
    void TearDown() override {
        NBLResetMetricsForTesting();
        NBLResetPowerLogForTesting();
        NBLResetLoggingForTesting();
        drain();
        kestros::log::removeSink(log);
        DeviceTest::TearDown();
    }
    std::vector<mtx::Record> submitted(uint32_t id) {
        std::vector<mtx::Record> out;
        for (auto& r : mtx::recorder().submissions())
            if (r.metricId == id) out.push_back(r);
        return out;
    }
    std::shared_ptr<testing::LogCapture> log = std::make_shared<testing::LogCapture>();
};

TEST_F(MetricsTest, RecordsAreBuiltOnTheMetricsQueueWithTheFieldsGiven) {
    submitLeConnectionResultMetric("wristclient", "peer-1", std::nullopt, 7);
    EXPECT_TRUE(submitted(kMetricLeConnectionResult).empty()) << "the caller never waits for the record";
    drain();
    auto records = submitted(kMetricLeConnectionResult);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "MTXMetricId_Nearbel_LeConnectionResult");
    const Value& p = records[0].payload;
    EXPECT_EQ(p.get("sessionId")->stringValue(), "wristclient");
    EXPECT_EQ(p.get("peerId")->stringValue(), "peer-1");
    EXPECT_EQ(p.get("resultCode")->asInt64(), 7);
    EXPECT_EQ(p.get("resultText"), nullptr) << "a result without text carries the code only";
    EXPECT_NE(p.get("timestamp"), nullptr);
    EXPECT_TRUE(log->has("NBLMTX: Created MTX server connection with component ID 0x28"));

    submitLeScanStartRequestMetric(std::nullopt, std::vector<std::string>{"a", "b"}, 12, 4, 2);
    drain();
    auto scans = submitted(kMetricLeScanStartRequest);
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].payload.get("sessionId"), nullptr);
    EXPECT_EQ(scans[0].payload.get("peers")->size(), 2u);
    EXPECT_EQ(scans[0].payload.get("numberOfPeers")->asInt64(), 2);
    EXPECT_EQ(log->count("NBLMTX: Created MTX server connection"), 1u) << "one connection for every record";
    EXPECT_EQ(NBLMetricName(kMetricLeDeviceLost), "MTXMetricId_Nearbel_LeDeviceLost");
    EXPECT_EQ(NBLMetricName(0x280017), "");
}

TEST_F(MetricsTest, AnExcludedMetricGivesNoRecordAndARefusedOrClasslessOneIsLogged) {
    mtx::setMetricWanted(kMetricLeConnectionRequest, false);
    mtx::setSubmissionFails(kMetricLeScanStopRequest, true);
    submitLeConnectionRequestMetric("wristclient", "peer-1");
    submitLeScanStopRequestMetric("wristclient", 12);
    drain();
    mtx::setMetricWanted(kMetricLeConnectionRequest, true);
    mtx::setSubmissionFails(kMetricLeScanStopRequest, false);
    EXPECT_TRUE(submitted(kMetricLeConnectionRequest).empty());
    EXPECT_TRUE(submitted(kMetricLeScanStopRequest).empty());
    EXPECT_EQ(log->count("NBLMTX: Failed to submit MTX metric MTXMetricId_Nearbel_LeScanStopRequest"), 1u);
    EXPECT_FALSE(log->has("MTXMetricId_Nearbel_LeConnectionRequest"));

    // A record class the metrics framework lacks gives no record to submit.
    mtx::setMetricRecordClassAvailable("MTXMetricId_Nearbel_LeDeviceLost", false);
    submitLeDeviceLostMetric("wristclient", "peer-1", 12);
    drain();
    mtx::setMetricRecordClassAvailable("MTXMetricId_Nearbel_LeDeviceLost", true);
    EXPECT_TRUE(submitted(kMetricLeDeviceLost).empty());
    EXPECT_EQ(log->count("NBLMTX: No metric to submit"), 1u);
}

TEST_F(MetricsTest, EveryCentralUpdateAndEveryQuerySubmitsTheBluetoothState) {
    auto owner = DaemonBluetooth::shared();
    drain();
    owner->centralManagerDidUpdateState(kestros::bt::ManagerState::PoweredOff);
    drain();
    auto states = submitted(kMetricBluetoothState);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].payload.get("state")->asInt64(), 5);
    EXPECT_EQ(states[1].payload.get("state")->asInt64(), 4);
    owner->peripheralManagerDidUpdateState(kestros::bt::ManagerState::PoweredOff);
    drain();
    EXPECT_EQ(submitted(kMetricBluetoothState).size(), 2u) << "peripheral updates submit nothing";

    EXPECT_EQ(mtx::queryMetric("0x28", kMetricBluetoothState), 1u);
    drain();
    states = submitted(kMetricBluetoothState);
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[2].payload.get("state"), nullptr);
}

TEST_F(MetricsTest, PowerLogEventsGoThroughTheLibraryAtItsPath) {
    // Without the library nothing is written.
    logPowerEvent("NBLDeviceScan", "Start", "wristclient", 321);
    EXPECT_TRUE(mtx::recorder().ofKind(mtx::Kind::PowerLog).empty());

    NBLResetPowerLogForTesting();
    const fs::path library = kestros::root::path(mtx::kPowerLogLibraryPath);
    fs::create_directories(library.parent_path());
    fs::copy_file(NBL_POWERLOG_LIBRARY, library);
    logPowerEvent("NBLDeviceScan", "Start", "wristclient", 321);
    logPowerEvent("NBLDeviceScan", "Stop", std::nullopt, 0);
    mtx::setPowerLogAcceptsRegisteredEvents(kNBLPowerLogEvent, "NBRSeamloScan", false);
    logPowerEvent("NBRSeamloScan", "Start", "wristclient", 321);
    mtx::setPowerLogAcceptsRegisteredEvents(kNBLPowerLogEvent, "NBRSeamloScan", true);

    auto events = mtx::recorder().ofKind(mtx::Kind::PowerLog);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "NBLDeviceScan");
    EXPECT_EQ(events[0].payload, Value::dictionary({{"State", Value("Start")}, {"pid", Value::integer(int64_t(321))},
                                                    {"id", Value("wristclient")}}));
    EXPECT_EQ(events[1].payload, Value::dictionary({{"State", Value("Stop")}})) << "no pid entry for pid 0";
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(MetricsTest, ShouldLogTurnsFileLoggingToEverything) {
    const fs::path file = kestros::root::path(kNBLLogDirectory) / "nearbeld.log";
    applyLogLevels(readShouldLog());
    EXPECT_EQ(NBLFileLogLevel(), -1) << "not an internal build";
    NBLLog(kNBLLogNotable, "before ShouldLog");
    EXPECT_FALSE(fs::exists(file) && readFile(file).find("before ShouldLog") != std::string::npos);

    ASSERT_TRUE(kestros::prefs::setValue(kNBLShouldLogKey, Value(false), kNBLDebugDomain, kestros::prefs::kCurrentUser,
                                         kestros::prefs::kAnyHost));
    applyLogLevels(readShouldLog());
    EXPECT_EQ(NBLFileLogLevel(), 7) << "any value counts";
    NBLLog(kNBLLogDetail, "a detail line");
    const std::string text = readFile(file);
    EXPECT_NE(text.find("nearbeld logging began"), std::string::npos) << text;
    EXPECT_NE(text.find("a detail line"), std::string::npos) << text;
    EXPECT_EQ(kestros::log::logFileSettings(kNBLLogFileName)->maxFiles, 5);
    EXPECT_EQ(kestros::log::logFileSettings(kNBLLogFileName)->maxSystemLogLevel, 3);

    ASSERT_TRUE(kestros::prefs::setValue(kNBLShouldLogKey, std::nullopt, kNBLDebugDomain, kestros::prefs::kCurrentUser,
                                         kestros::prefs::kAnyHost));
    applyLogLevels(readShouldLog());
    EXPECT_EQ(NBLFileLogLevel(), -1);
}

TEST_F(MetricsTest, WithoutShouldLogOnlyAnInternalBuildKeepsNotableLinesInTheFile) {
    struct Case {
        bool internal;
        int fileLevel;
    };
    for (const Case c : {Case{false, -1}, Case{true, kNBLLogNotable}}) {
        SCOPED_TRACE(c.internal ? "internal build" : "customer build");
        kestros::device::setAnswerForTests("InternalBuild", Value(c.internal));
        applyLogLevels(false);
        EXPECT_EQ(NBLFileLogLevel(), c.fileLevel);
        EXPECT_EQ(kestros::log::logFileSettings(kNBLLogFileName)->maxSystemLogLevel, kNBLLogError);
    }
    kestros::device::clearAnswersForTests();
}

// The debug domain is read again when the configuration profiles change, as on the user signal.
TEST_F(MetricsTest, AProfileListChangeReadsShouldLogAgain) {
    setUpLogging();
    drain();
    EXPECT_EQ(NBLFileLogLevel(), -1);
    ASSERT_TRUE(kestros::prefs::setValue(kNBLShouldLogKey, Value(true), kNBLDebugDomain, kestros::prefs::kCurrentUser,
                                         kestros::prefs::kAnyHost));
    kestros::notify::notify_post(kNBLProfileListChangedNotification);
    drain();
    EXPECT_EQ(NBLFileLogLevel(), kNBLLogEverything);

    ASSERT_TRUE(kestros::prefs::setValue(kNBLShouldLogKey, std::nullopt, kNBLDebugDomain, kestros::prefs::kCurrentUser,
                                         kestros::prefs::kAnyHost));
    kestros::notify::notify_post(kNBLProfileListChangedNotification);
    drain();
    EXPECT_EQ(NBLFileLogLevel(), -1);
}

}  // namespace
}  // namespace nearbeld
