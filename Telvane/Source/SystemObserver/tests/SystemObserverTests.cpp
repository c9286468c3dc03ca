#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "Telvane/Source/Events/PacketDataEvents.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/SystemObserver/SystemObserver.h"
#include "Telvane/Source/SystemObserver/tests/GlueTestSupport.h"
#include "kestros/device/System.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/notify/Notify.h"

namespace q = kestros::qpc;
namespace notify = kestros::notify;
using kestros::net::SimulatedNetwork;

namespace {

void setNotificationState(const char* name, uint64_t state, bool post = true) {
    int token = -1;
    ASSERT_EQ(notify::notify_register_check(name, &token), notify::NOTIFY_STATUS_OK);
    notify::notify_set_state(token, state);
    if (post) notify::notify_post(name);
    notify::notify_cancel(token);
}

std::vector<kestros::metrics::Record> submissionsOf(uint32_t id) {
    std::vector<kestros::metrics::Record> out;
    for (auto& r : kestros::metrics::recorder().submissions()) {
        if (r.metricId == id) out.push_back(r);
    }
    return out;
}

class SystemObserverTest : public glue::testing::GlueTest {
protected:
    void SetUp() override {
        GlueTest::SetUp();
        mtx::metrics::resetMTXMetricsForTests();
        kestros::metrics::recorder().clear();
        SimulatedNetwork::shared().setReachable(false, false);
        connections_.emplace_back(event::global::statusBarVisible.connect([this](bool v) { display.push_back(v); }));
        connections_.emplace_back(event::global::displayLocked.connect([this](bool v) { locked.push_back(v); }));
        connections_.emplace_back(event::global::wifiAvailable.connect([this](bool v) { wifi.push_back(v); }));
        connections_.emplace_back(
            event::global::internetAvailable.connect([this](bool v) { internet.push_back(v); }));
    }
    void TearDown() override {
        connections_.clear();
        SimulatedNetwork::shared().setReachable(false, false);
        mtx::metrics::resetMTXMetricsForTests();
        GlueTest::TearDown();
    }
    std::shared_ptr<SystemObserver> startObserver() {
        auto observer = SystemObserver::instance();
        drain();
        return observer;
    }
    std::string wifiStatus() {
        auto v = property(kWifiStatusPropertyPath);
        const char* s = q::qpc_get_type(v) == q::QPC_TYPE_DICTIONARY ? q::qpc_dictionary_get_string(v, "status") : nullptr;
        return s ? s : "<none>";
    }
    void firePacketContext(int mask, packet::State state) {
        event::global::pdpContextStateChange.fire(1, state, mask, false, kIPFamilyV4);
        drain();
    }

    std::vector<bool> display, locked, wifi, internet;

private:
    std::vector<boost::signals2::scoped_connection> connections_;
};

TEST_F(SystemObserverTest, StartSendsDisplayAndLockOnceAndMetersOnlyWhatChanged) {
    mtx::metrics::initMTXMetrics(8);
    setNotificationState(kDisplayStatusNotification, 0, false);
    setNotificationState(kLockStateNotification, 0, false);
    auto observer = SystemObserver::instance();
    drain();
    EXPECT_EQ(display, std::vector<bool>{true});
    EXPECT_EQ(locked, std::vector<bool>{false});
    EXPECT_TRUE(submissionsOf(kMetricScreenChange).empty()) << "the model already held the display on";
    auto lockMetrics = submissionsOf(kMetricLockStateChange);
    ASSERT_EQ(lockMetrics.size(), 1u);
    EXPECT_EQ(lockMetrics[0].payload.getBool("v0"), false);
    EXPECT_FALSE(observer->isDisplayLocked());
    EXPECT_TRUE(observer->isDisplayOn());
}

TEST_F(SystemObserverTest, RepeatedNotificationsFireOnlyOnChange) {
    auto observer = startObserver();
    display.clear();
    locked.clear();
    setNotificationState(kDisplayStatusNotification, 1);
    drain();
    setNotificationState(kDisplayStatusNotification, 1);
    drain();
    EXPECT_EQ(display, std::vector<bool>{false});
    EXPECT_FALSE(observer->isDisplayOn());

    setNotificationState(kLockStateNotification, 7);
    drain();
    setNotificationState(kLockStateNotification, 1);
    drain();
    EXPECT_EQ(locked, std::vector<bool>{true}) << "any state but 0 is locked";
    EXPECT_TRUE(observer->isDisplayLocked());
}

TEST_F(SystemObserverTest, BatterySaverIsRepublishedOnEveryNotification) {
    auto observer = startObserver();
    EXPECT_EQ(q::qpc_bool_get_value(property(kBatterySaverModePropertyPath)), false);
    setNotificationState(kBatterySaverModeNotification, 1);
    drain();
    EXPECT_TRUE(observer->isBatterySaverModeOn());
    EXPECT_EQ(q::qpc_bool_get_value(property(kBatterySaverModePropertyPath)), true);
    setNotificationState(kBatterySaverModeNotification, 0);
    drain();
    EXPECT_EQ(q::qpc_bool_get_value(property(kBatterySaverModePropertyPath)), false);
}

TEST_F(SystemObserverTest, WifiIsReachableWithoutTheCellularInterface) {
    auto observer = startObserver();
    EXPECT_EQ(wifiStatus(), "0:kUnavailable");

    SimulatedNetwork::shared().setReachable(true, true);
    drain();
    EXPECT_FALSE(observer->isWifiAvailable());
    EXPECT_TRUE(wifi.empty());

    SimulatedNetwork::shared().setReachable(true, false);
    drain();
    EXPECT_TRUE(observer->isWifiAvailable());
    EXPECT_EQ(wifi, std::vector<bool>{true});
    EXPECT_EQ(internet, std::vector<bool>{true});
    EXPECT_EQ(wifiStatus(), "1:kAvailable");
    EXPECT_TRUE(observer->isInternetAvailable());

    SimulatedNetwork::shared().setReachable(false, false);
    drain();
    EXPECT_EQ(wifi, (std::vector<bool>{true, false}));
    EXPECT_EQ(internet, (std::vector<bool>{true, false}));
    EXPECT_EQ(wifiStatus(), "0:kUnavailable");
}

TEST_F(SystemObserverTest, OnlyTheInternetConnectionCountsAsCellularInternet) {
    auto observer = startObserver();
    firePacketContext(0x2, packet::kActive);
    EXPECT_TRUE(internet.empty());
    EXPECT_FALSE(observer->isInternetAvailable());

    firePacketContext(0x3, packet::kActive);
    EXPECT_EQ(internet, std::vector<bool>{true});

    // Wi-Fi joining an active cellular connection changes nothing about the internet.
    SimulatedNetwork::shared().setReachable(true, false);
    drain();
    EXPECT_EQ(internet, std::vector<bool>{true});

    SimulatedNetwork::shared().setReachable(false, false);
    drain();
    firePacketContext(0x1, packet::kInactive);
    EXPECT_EQ(internet, (std::vector<bool>{true, false}));
}

TEST_F(SystemObserverTest, StartsAreCountedPerBoot) {
    auto bootAt = [](int64_t seconds) {
        ASSERT_TRUE(kestros::device::setKernelValue(
            "kern.boottime", kestros::plist::Value::dictionary({{"tv_sec", seconds}, {"tv_usec", int64_t(0)}})));
    };
    bootAt(0x1000);
    std::vector<uint32_t> counts;
    for (int i = 0; i < 3; ++i) {
        counts.push_back(startObserver()->getStartsThisBoot());
        SystemObserver::resetInstanceForTests();
        drain();
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_TRUE(logged("Telvane starts since device boot: 3"));

    bootAt(0x2000);
    EXPECT_EQ(startObserver()->getStartsThisBoot(), 1u);
    std::string stored;
    EXPECT_TRUE(QRMPersistentProperties::getString("BootTime", stored));
    EXPECT_EQ(stored, "0x2000");
}

TEST_F(SystemObserverTest, DaemonStartMetricCreatesTheObserverAndCarriesTheSecondStart) {
    ASSERT_TRUE(kestros::device::setKernelValue(
        "kern.boottime", kestros::plist::Value::dictionary({{"tv_sec", int64_t(0x3000)}, {"tv_usec", int64_t(0)}})));
    for (bool second : {false, true}) {
        SCOPED_TRACE(second ? "second start" : "first start");
        kestros::metrics::recorder().clear();
        mtx::metrics::initMTXMetrics(8);
        advance(std::chrono::seconds(15));
        drain();
        // The start-up metric made the observer: its properties are published without a dial.
        EXPECT_EQ(wifiStatus(), "0:kUnavailable");
        EXPECT_EQ(q::qpc_bool_get_value(property(kBatterySaverModePropertyPath)), false);
        auto starts = submissionsOf(mtx::metrics::kMetricTelvaneStart);
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].payload.getBool("v0"), second);
        SystemObserver::resetInstanceForTests();
        drain();
    }
}

TEST(WifiStatusText, NamesTheKnownStatuses) {
    EXPECT_EQ(wifiStatusText(0), "0:kUnavailable");
    EXPECT_EQ(wifiStatusText(1), "1:kAvailable");
    EXPECT_EQ(wifiStatusText(5), "5:???");
}

}  // namespace
