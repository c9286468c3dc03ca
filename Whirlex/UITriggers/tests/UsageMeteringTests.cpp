// Usage metering: which stays end when, what they add to the counters, the dark screen, sticky
// applications and the navigation path.

#include <gtest/gtest.h>

#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/UITriggers/WLXUIUsageMeteringManager.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/wlx/RetailDemoSupport.h"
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
    m_->logGlanceName("");  // no glance name: ignored
    drain();
    EXPECT_EQ(counter("com.quillon.Whirlex.uiActivationCount.Glance.Weather"), 0) << "nothing replaced the glance";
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

// In the store demo, the demo host hears what shows again once the alert in front goes.
TEST_F(UsageMeteringTest, TheStoreDemoHostHearsWhatShowsOnceTheAlertIsDismissed) {
    std::vector<std::string> events;
    ASSERT_TRUE(notify::DistributedCenter::defaultCenter().addObserver(
        retaildemo::kRetailDemoShellEventNotification, std::nullopt, nullptr,
        [&](const notify::DistributedNotification& n) {
            auto e = n.userInfo.getString("event").value_or("?");
            if (auto a = n.userInfo.getString("argument")) e += *a;
            events.push_back(e);
        }));
    // The manager's first list (empty here) comes before the glances the test sets.
    WLXGlanceManager::sharedGlanceManager();
    drain();
    WLXGlanceManager::sharedGlanceManager()->setGlances(
        {WLXGlance::create("com.example.weather", std::nullopt, "Weather", true, false, false, true, 2, 1, std::nullopt),
         WLXGlance::create("com.example.music", std::nullopt, "Music", true, false, false, true, 2, 1,
                           kestros::plist::Value::dictionary({{WUISGlanceContextViewControllerGlanceNameKey, "musicGlance"}}))});
    struct Case {
        bool demo;
        bool alert;
        std::string mode;
        std::optional<std::string> plugin;
        int64_t level;
        std::vector<std::string> heard;
    };
    for (const auto& c : std::vector<Case>{
             {true, true, W::WLXUIUsageMeteringClock, "Utility", 100, {"whirlexShowingClock"}},
             {true, true, W::WLXUIUsageMeteringNotificationCenter, std::nullopt, 100, {"whirlexShowingNotificationCenter"}},
             {true, true, W::WLXUIUsageMeteringLauncher, std::nullopt, 100, {"whirlexShowingAppLauncher"}},
             {true, true, W::WLXUIUsageMeteringGlance, "com.example.music", 100, {"whirlexShowingGlanceWithID:com.example.musicmusicGlance"}},
             {true, true, W::WLXUIUsageMeteringGlance, "com.example.unknown", 100, {}},
             {true, true, W::WLXUIUsageMeteringApp, "com.example.maps.app.tapped", 300,
              {"whirlexLaunchingAppWithBundleID:com.example.maps.app"}},
             {true, false, W::WLXUIUsageMeteringClock, "Utility", 100, {}},
             {false, true, W::WLXUIUsageMeteringClock, "Utility", 100, {}},
         }) {
        SCOPED_TRACE(c.mode + (c.demo ? " demo" : "") + (c.alert ? " alert" : ""));
        WLXStoreDemoSupport::sharedInstance()->setIsRunningInDemoMode(c.demo);
        m_->logPushUIMode(c.mode, c.plugin, c.level);
        auto alerts = WLXAlertManager::sharedInstance();
        if (c.alert) alerts->activateAlertItem(std::make_shared<WLXGenericAlertItem>(), "com.example.alert", false);
        drain();
        events.clear();
        alerts->dismissAllAlerts();
        drain();
        std::erase_if(events, [](const std::string& e) { return e.rfind("whirlexShowingAlertWithID:", 0) == 0; });
        EXPECT_EQ(events, c.heard);
        auto layers = m_->layers();
        EXPECT_TRUE(std::none_of(layers.begin(), layers.end(), [](auto& l) { return l.uiLevel == 200; }))
            << "the alert's layer is popped";
        m_->logPopUIMode(c.level);
        drain();
    }
    WLXStoreDemoSupport::sharedInstance()->setIsRunningInDemoMode(false);
}

// The alert manager's alerts are metered under the class of the view controller that shows them.
TEST_F(UsageMeteringTest, AlertsOfTheAlertManagerCountUnderTheirViewControllersClass) {
    m_->logPushUIMode(W::WLXUIUsageMeteringLauncher, std::nullopt, 100);
    wait(1s);
    auto alerts = WLXAlertManager::sharedInstance();
    alerts->activateAlertItem(std::make_shared<WLXGenericAlertItem>(), "com.example.alert", false);
    wait(3s);
    ASSERT_EQ(m_->layers().back().uiPluginName, "WLXGenericAlertViewController");
    alerts->dismissAllAlerts();
    drain();
    EXPECT_EQ(counter("com.quillon.Whirlex.uiActivationCount.Alert.WLXGenericAlertViewController"), 1);
    EXPECT_EQ(counter("com.quillon.Whirlex.uiActiveTime.total.Alert.WLXGenericAlertViewController"), 3);
}

// The branches that leave the counters alone or change a layer without ending a stay.
TEST_F(UsageMeteringTest, StaysBeforeTheSunriseDateAndLayersOutOfFrontCountNothing) {
    // A stay that began before 1 September 2014 is not counted.
    m_->logPushUIMode(W::WLXUIUsageMeteringClock, std::string("Utility"), 100);
    drain();
    clock().setWall(int64_t(1378000000) * 1000000000);  // August 2013
    m_->logTopAlert(std::string("WLXBatteryAlert"));
    wait(3s);
    m_->logAlertDismissed();
    drain();
    EXPECT_EQ(counter("com.quillon.Whirlex.uiActivationCount.Alert.WLXBatteryAlert"), 0);
    clock().setWall(int64_t(1798761600) * 1000000000);
    m_->logPushUIMode(W::WLXUIUsageMeteringLauncher, std::nullopt, 100);
    wait(2s);
    metrics::recorder().clear();

    // The alert view that meters itself is skipped; a pop of a level that is not there does nothing.
    m_->logTopAlert(std::string("ETAppViewController"));
    m_->logTopAlert(std::nullopt);
    m_->logPopUIMode(300);
    drain();
    ASSERT_EQ(m_->layers().size(), 1u);
    EXPECT_EQ(m_->layers()[0].uiModeName, W::WLXUIUsageMeteringLauncher);

    // Under the dark screen a level-100 push changes the layer in place and ends no stay.
    notify::NotificationCenter::defaultCenter().post(W::WLXPIBacklightDidTurnOff);
    wait(2s);
    metrics::recorder().clear();
    m_->logGlanceName("Weather");
    wait(2s);
    EXPECT_TRUE(metrics::recorder().counters().empty());
    auto layers = m_->layers();
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0].uiPluginName, "Weather");
    EXPECT_EQ(layers[1].uiModeName, W::WLXUIUsageMeteringScreenOff);
    notify::NotificationCenter::defaultCenter().post(W::WLXPIBacklightDidTurnOn);
    drain();

    // The workspace's activation notification meters an application with no reason word; the
    // user signal's notification dumps the path.
    notify::NotificationCenter::defaultCenter().post(
        "kHDRSHLWorkspaceApplicationActivatedNotification", nullptr,
        plist::Value::dictionary({{"kHDRSHLWorkspaceApplicationToKey", plist::Value("com.example.maps")}}));
    drain();
    EXPECT_EQ(m_->layers().back().uiPluginName, "com.example.maps.unknown");
    static const int kSignal = 30;
    notify::NotificationCenter::defaultCenter().post("WLXUSR1SignalNotification", &kSignal);
    drain();
    EXPECT_EQ(m_->path(), std::vector<std::string>{"dumped"});
}

}  // namespace
}  // namespace whirlex
