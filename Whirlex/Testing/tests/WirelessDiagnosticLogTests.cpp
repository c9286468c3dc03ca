// The application metrics: each foreground or exit metric reports what happened to that
// application since its last report, then forgets it.

#include <gtest/gtest.h>

#include "Whirlex/Testing/HDRSHLWirelessDiagnosticLog.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

using namespace kestros;
using namespace std::chrono_literals;
using plist::Value;

class WirelessDiagnosticLogTest : public kestros::testing::DeviceTest {
protected:
    std::vector<metrics::Record> submissions() {
        drain();
        return metrics::recorder().submissions();
    }
};

TEST_F(WirelessDiagnosticLogTest, ReasonsMapToTheMetricsCodes) {
    struct Case {
        uint64_t reason;
        int64_t foreground, exit;
    };
    for (auto c : {Case{0, 0, 0}, Case{2, 2, 2}, Case{3, 3, 0}, Case{8, 8, 0}, Case{9, 0, 0}, Case{1001, 1, 0},
                   Case{1006, 6, 0}, Case{1007, 0, 0}, Case{1000, 0, 0}}) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(HDRSHLMetricForegroundReason(c.reason), c.foreground);
        EXPECT_EQ(HDRSHLMetricExitReason(c.reason), c.exit);
    }
}

TEST_F(WirelessDiagnosticLogTest, AForegroundMetricReportsWhatCameBeforeAndForgetsIt) {
    auto log = HDRSHLWirelessDiagnosticLog::sharedInstance();
    log->logBackgroundActivationForAppWithBundleID("com.x.app", 1002);
    clock().advance(5s);
    log->logBackgroundActivationForAppWithBundleID("com.x.app", 1002);  // replaces the earlier time
    clock().advance(3s);
    log->logExitForAppWithBundleID("com.x.app", 8);
    clock().advance(10s);
    log->logForegroundActivationForAppWithBundleID("com.x.app", 1001);
    log->logForegroundActivationForAppWithBundleID("", 1001);  // no bundle identifier: nothing
    clock().advance(7s);
    log->logForegroundActivationForAppWithBundleID("com.x.app", 4);

    auto s = submissions();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].metricId, kHDRSHLExitEventMetric);
    EXPECT_EQ(s[0].component, "57");
    EXPECT_EQ(s[0].payload, Value::dictionary({{"bundleID", Value("com.x.app")},
                                               {"reason", Value(int64_t(0))},
                                               {"prewarms", Value::array({Value::dictionary(
                                                                {{"elapsedTime", Value(int64_t(3))},
                                                                 {"reason", Value(int64_t(2))}})})}}));
    EXPECT_EQ(s[1].metricId, kHDRSHLForegroundEventMetric);
    EXPECT_EQ(s[1].payload, Value::dictionary({{"bundleID", Value("com.x.app")},
                                               {"reason", Value(int64_t(1))},
                                               {"prewarms", Value::array({})},
                                               {"previousExit", Value::dictionary({{"elapsedTime", Value(int64_t(10))},
                                                                                   {"reason", Value(int64_t(0))}})}}));
    // The second foreground sees only the first one.
    EXPECT_EQ(s[2].payload, Value::dictionary({{"bundleID", Value("com.x.app")},
                                               {"reason", Value(int64_t(4))},
                                               {"prewarms", Value::array({})},
                                               {"previousActivation",
                                                Value::dictionary({{"elapsedTime", Value(int64_t(7))},
                                                                   {"reason", Value(int64_t(1))}})}}));
}

TEST_F(WirelessDiagnosticLogTest, TheConnectionIsMadeOnTheQueueWhenTheLogIsCreated) {
    int mask = log::setlogmask(log::logUpTo(log::kDebug));
    auto log = HDRSHLWirelessDiagnosticLog::sharedInstance();
    drain();
    EXPECT_EQ(logs().count("Creating MTXServerConnection..."), 1u);
    log::setlogmask(mask);
    auto connection = log->connection();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->componentId(), "57");
    EXPECT_TRUE(connection->blocksOnConfiguration());
    EXPECT_TRUE(metrics::recorder().submissions().empty());
}

Value entry(int64_t seconds, int64_t reason) {
    return Value::dictionary({{"elapsedTime", Value(seconds)}, {"reason", Value(reason)}});
}

TEST_F(WirelessDiagnosticLogTest, EventsCarryWhatCameBeforeOnlyOnce) {
    auto log = HDRSHLWirelessDiagnosticLog::sharedInstance();
    // Two background reasons that map to the same metric reason stay two prewarms.
    log->logBackgroundActivationForAppWithBundleID("com.y.app", 3);
    clock().advance(2s);
    log->logBackgroundActivationForAppWithBundleID("com.y.app", 1003);
    clock().advance(1s);
    log->logForegroundActivationForAppWithBundleID("com.y.app", 2);  // the first foreground of another app
    log->logForegroundActivationForAppWithBundleID("com.z.app", 0);
    clock().advance(4s);
    log->logExitForAppWithBundleID("com.y.app", 5);  // sent as 0
    clock().advance(6s);
    log->logForegroundActivationForAppWithBundleID("com.y.app", 1);

    auto s = submissions();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].payload, Value::dictionary({{"bundleID", Value("com.y.app")},
                                               {"reason", Value(int64_t(2))},
                                               {"prewarms", Value::array({entry(3, 3), entry(1, 3)})}}));
    EXPECT_EQ(s[1].payload, Value::dictionary({{"bundleID", Value("com.z.app")},
                                               {"reason", Value(int64_t(0))},
                                               {"prewarms", Value::array({})}}));
    EXPECT_EQ(s[2].metricId, kHDRSHLExitEventMetric);
    EXPECT_EQ(s[2].name, "MTXWhirlexApplicationExitEvent");
    EXPECT_EQ(s[2].payload, Value::dictionary({{"bundleID", Value("com.y.app")},
                                               {"reason", Value(int64_t(0))},
                                               {"prewarms", Value::array({})},
                                               {"previousActivation", entry(4, 2)}}));
    EXPECT_EQ(s[3].name, "MTXWhirlexApplicationForegroundEvent");
    EXPECT_EQ(s[3].payload, Value::dictionary({{"bundleID", Value("com.y.app")},
                                               {"reason", Value(int64_t(1))},
                                               {"prewarms", Value::array({})},
                                               {"previousExit", entry(6, 0)}}));
}

TEST_F(WirelessDiagnosticLogTest, AMetricTheServiceDoesNotWantIsDroppedButStillRemembered) {
    metrics::setMetricWanted(kHDRSHLExitEventMetric, false);
    auto log = HDRSHLWirelessDiagnosticLog::sharedInstance();
    log->logForegroundActivationForAppWithBundleID("com.y.app", 1);
    clock().advance(3s);
    log->logExitForAppWithBundleID("com.y.app", 1);
    clock().advance(2s);
    log->logForegroundActivationForAppWithBundleID("com.y.app", 1);
    auto s = submissions();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].metricId, kHDRSHLForegroundEventMetric);
    EXPECT_EQ(s[1].metricId, kHDRSHLForegroundEventMetric);
    // The dropped exit still took the activation and left itself as the previous exit.
    EXPECT_EQ(s[1].payload, Value::dictionary({{"bundleID", Value("com.y.app")},
                                               {"reason", Value(int64_t(1))},
                                               {"prewarms", Value::array({})},
                                               {"previousExit", entry(2, 1)}}));
    metrics::setMetricWanted(kHDRSHLExitEventMetric, true);
}

}  // namespace
}  // namespace whirlex
