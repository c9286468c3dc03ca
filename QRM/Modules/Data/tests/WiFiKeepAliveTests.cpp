#include <gtest/gtest.h>

#include "QRM/Modules/Data/WiFiKeepAliveController.h"
#include "QRM/Modules/Data/WiFiDataEvents.h"
#include "kestros/net/DynamicStore.h"
#include "kestros/net/WiFiManagerClient.h"
#include "kestros/testing/DeviceTest.h"

using namespace std::chrono_literals;

namespace {

class WiFiKeepAliveTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::net::WiFiManagerClient::setDeviceAttached("en0", true);
        controller_ = std::make_unique<WiFiKeepAliveController>(4, queue_);
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(controller_->createScheduler(i));
    }
    void TearDown() override {
        controller_.reset();
        DeviceTest::TearDown();
    }
    kestros::dispatch::QueuePtr queue_ = kestros::dispatch::Queue::createSerial("ka.test");
    std::unique_ptr<WiFiKeepAliveController> controller_;
};

TEST_F(WiFiKeepAliveTest, WakeOnWifiStaysOnWhileAnyContextKeepsAlive) {
    controller_->startKeepAlive(0);
    controller_->startKeepAlive(1);
    controller_->stopKeepAlive(0);
    EXPECT_TRUE(kestros::net::WiFiManagerClient::isWakeOnWirelessEnabled("en0"));
    controller_->stopKeepAlive(1);
    EXPECT_FALSE(kestros::net::WiFiManagerClient::isWakeOnWirelessEnabled("en0"));
    EXPECT_FALSE(controller_->isWakeOnWifiEnabled());
}

TEST_F(WiFiKeepAliveTest, DueKeepAliveFiresTheEventForItsContext) {
    std::vector<int32_t> handled, fired;
    controller_->setKeepAliveHandler([&](int32_t id) { handled.push_back(id); });
    auto c = event::data::TechKeepAlive.connect([&](int32_t id) { fired.push_back(id); });
    controller_->startKeepAlive(3);
    advance(60s);
    c.disconnect();
    EXPECT_EQ(handled, std::vector<int32_t>{3});
    EXPECT_EQ(fired, std::vector<int32_t>{3});
    EXPECT_EQ(controller_->manager(3)->serviceId(), "TechKeepAlive-3");
}

TEST_F(WiFiKeepAliveTest, BadIdsDuplicatesAndMissingSchedulersAreRefused) {
    EXPECT_FALSE(controller_->createScheduler(0)) << "duplicate";
    EXPECT_FALSE(controller_->createScheduler(4)) << "out of range";
    controller_->releaseScheduler(2);
    controller_->startKeepAlive(2);
    EXPECT_FALSE(controller_->isKeepAliveActive(2));
    controller_->startKeepAlive(-1);
    controller_->growKeepAliveInterval(9);
    EXPECT_FALSE(controller_->isWakeOnWifiEnabled());
}

TEST_F(WiFiKeepAliveTest, StayAwakeSupportAppearingFiresWakeOnWifiChangedOnce) {
    const std::string key = kestros::net::DynamicStoreKeyCreateNetworkInterfaceEntity(
        kestros::net::kDynamicStoreDomainState, "en0", "ActiveDuringSleepSupported");
    std::vector<std::pair<bool, std::string>> seen;
    controller_->setWakeOnWifiChangedHandler([&](bool s, const std::string& n) { seen.emplace_back(s, n); });
    kestros::net::DynamicStore::setValue(key, kestros::plist::Value::dictionary({}));
    drain();
    kestros::net::DynamicStore::setValue(key, kestros::plist::Value::dictionary({{"x", 1}}));  // still there
    drain();
    kestros::net::DynamicStore::removeValue(key);
    drain();
    EXPECT_EQ(seen, (std::vector<std::pair<bool, std::string>>{{true, "en0"}, {false, "en0"}}));
}

}  // namespace
