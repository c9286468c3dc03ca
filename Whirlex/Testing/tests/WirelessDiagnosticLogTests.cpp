// The application metrics: each foreground or exit metric reports what happened to that
// application since its last report, then forgets it.

#include <gtest/gtest.h>

#include "Whirlex/Testing/HDRSHLWirelessDiagnosticLog.h"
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

}  // namespace
}  // namespace whirlex
