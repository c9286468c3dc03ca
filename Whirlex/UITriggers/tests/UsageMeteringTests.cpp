// Usage metering: which stays end when, what they add to the counters, the dark screen, sticky
// applications and the navigation path.

#include <gtest/gtest.h>

#include "Whirlex/UITriggers/WLXUIUsageMeteringManager.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace whirlex {
namespace {

using namespace kestros;
using namespace std::chrono_literals;
namespace W = kestros::wlx;

class UsageMeteringTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // 2026: after the metering's sunrise date.
        clock().setWall(int64_t(1798761600) * 1000000000);
        m_ = WLXUIUsageMeteringManager::sharedInstance();
        drain();
        metrics::recorder().clear();
    }
    void TearDown() override {
        m_.reset();
        DeviceTest::TearDown();
    }
    int64_t counter(const std::string& key) {
        auto c = metrics::recorder().counters();
        auto it = c.find(key);
        return it == c.end() ? 0 : it->second;
    }
    // The queued calls run first, then the time passes.
    void wait(time::Duration d) {
        drain();
        clock().advance(d);
        drain();
    }
    std::shared_ptr<WLXUIUsageMeteringManager> m_;
};

TEST_F(UsageMeteringTest, AlertFinishesTheClockStayAndItsPopRestartsIt) {
    m_->logPushUIMode(W::WLXUIUsageMeteringClock, std::string("Utility"), 100);
    drain();
    wait(3s);
    m_->logTopAlert(std::string("WLXBatteryAlert"));
    drain();
    EXPECT_EQ(counter("com.quillon.Whirlex.uiActivationCount.Clock.Utility"), 1);
    EXPECT_EQ(counter("com.quillon.Whirlex.uiActiveTime.total.Clock.Utility"), 3);
    EXPECT_EQ(counter("com.quillon.Whirlex.uiActiveTime.distribution.5.Clock.Utility"), 1);
    wait(1500ms);
    m_->logAlertDismissed();
    drain();
    EXPECT_EQ(counter("com.quillon.Whirlex.uiActivationCount.Alert.WLXBatteryAlert"), 1);
    EXPECT_EQ(counter("com.quillon.Whirlex.uiActiveTime.total.Alert.WLXBatteryAlert"), 2);  // rounded up
    EXPECT_EQ(counter("com.quillon.Whirlex.uiActiveTime.distribution.2.Alert.WLXBatteryAlert"), 1);
    ASSERT_EQ(m_->layers().size(), 1u);
    EXPECT_EQ(m_->layers()[0].uiModeName, W::WLXUIUsageMeteringClock);
}

TEST_F(UsageMeteringTest, SameLevelReplacesInPlaceAndSameNamedGlanceChangesNothing) {
    m_->logPushUIMode(W::WLXUIUsageMeteringClock, std::string("Utility"), 100);
    wait(1s);
    m_->logGlanceName("Weather");
    wait(1s);
    m_->logGlanceName("Weather");
    drain();
    EXPECT_EQ(counter("com.quillon.Whirlex.uiActivationCount.Clock.Utility"), 1);
    EXPECT_EQ(counter("com.quillon.Whirlex.uiActivationCount.Glance.Weather"), 0);
    ASSERT_EQ(m_->layers().size(), 1u);
    EXPECT_EQ(m_->layers()[0].uiPluginName, "Weather");
    // A kind without a plug-in name counts a new stay every time; short stays are dropped.
    m_->logPushUIMode(W::WLXUIUsageMeteringLauncher, std::nullopt, 100);
    wait(1s);
    m_->logPushUIMode(W::WLXUIUsageMeteringLauncher, std::nullopt, 100);
    wait(100ms);
    m_->logPushUIMode(W::WLXUIUsageMeteringLauncher, std::nullopt, 100);
    drain();
    EXPECT_EQ(counter("com.quillon.Whirlex.uiActivationCount.Launcher"), 1);
}

TEST_F(UsageMeteringTest, ApplicationUnderTheDarkScreenStartsWhenTheBacklightComesOn) {
    m_->logPushUIMode(W::WLXUIUsageMeteringClock, std::string("Utility"), 100);
    wait(1s);
    notify::NotificationCenter::defaultCenter().post(W::WLXPIBacklightDidTurnOff);
    wait(10s);
    m_->logAppActivation("com.quillon.maps", "tapped");
    wait(1s);
    EXPECT_EQ(counter("com.quillon.Whirlex.uiActivationCount.ScreenOff"), 0);
    notify::NotificationCenter::defaultCenter().post(W::WLXPIBacklightDidTurnOn);
    drain();
    EXPECT_EQ(counter("com.quillon.Whirlex.uiActivationCount.ScreenOff"), 1);
    EXPECT_EQ(counter("com.quillon.Whirlex.uiActiveTime.total.ScreenOff"), 11);
    ASSERT_EQ(m_->layers().back().uiPluginName, "com.quillon.maps.tapped");
    // An activation without a reason of the metered application is not a new stay.
    m_->logAppActivation("com.quillon.maps", "");
    wait(2s);
    m_->logPopUIMode(300);
    drain();
    EXPECT_EQ(counter("com.quillon.Whirlex.uiActivationCount.App.com.quillon.maps.tapped"), 1);
}

TEST_F(UsageMeteringTest, StickyApplicationsCountUnderTheirOwnKeys) {
    m_->logStickyWake(std::string("com.quillon.workout"));
    m_->logAppActivation("com.quillon.workout", "sticky");
    wait(3s);
    m_->logPopUIMode(300);
    drain();
    EXPECT_EQ(counter("com.quillon.Whirlex.uiStickyActivationCount.App.com.quillon.workout.sticky"), 1);
    EXPECT_EQ(counter("com.quillon.Whirlex.uiActivationCount.App.com.quillon.workout.sticky"), 0);
}

TEST_F(UsageMeteringTest, BucketsAndThePathDump) {
    struct Case {
        double seconds;
        const char* bucket;
    };
    for (auto c : {Case{1.9, "2"}, Case{2, "5"}, Case{299, "300"}, Case{300, "max"}})
        EXPECT_EQ(WLXUsageMeteringBucket(c.seconds), c.bucket) << c.seconds;

    for (int i = 0; i < 51; ++i) {
        m_->logGlanceName("G" + std::to_string(i));
        wait(1s);
    }
    auto path = m_->path();
    ASSERT_EQ(path.size(), 50u);
    EXPECT_EQ(path.front(), "Glance.G0");  // "launched" dropped
    m_->dumpPath();
    drain();
    EXPECT_TRUE(logs().contains("pathDump[001]: Glance.G0"));
    EXPECT_TRUE(logs().contains("pathDump[050]: Glance.G49"));
    EXPECT_EQ(m_->path(), std::vector<std::string>{"dumped"});
}

}  // namespace
}  // namespace whirlex
