// The nearby-device monitor over the identity-services fabric: the start count (default paired
// devices only, also when 0), changes counted the same way, repeats that change nothing.
#include "Telvane/Source/Entitlements/HttpCommandDriver.h"
#include "Telvane/Source/Entitlements/EntitlementSettings.h"
#include "Telvane/Source/Relay/LKSProximityMonitor.h"
#include "Telvane/Source/Relay/tests/RelayTestSupport.h"
#include "kestros/lks/Fabric.h"

namespace {

namespace lks = kestros::lks;
using relay_testing::CapturingWriter;

class ProximityTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKLogServer::instance()->addWriter(log_);
        makeStaticLogger("nearby").setLevel(fku::level::kTrace);
        watch_ = *lks::Endpoint::attach({"WATCH-1", "Watch", "Watch5,1", "acct", false});
    }
    void TearDown() override {
        monitor_.reset();
        peers_.clear();
        watch_.reset();
        drain();
        DeviceTest::TearDown();
    }
    void start() {
        monitor_ = LKSProximityMonitor::create(queue_, [this](uint32_t n) { counts_.push_back(n); }, watch_);
        drain();
    }
    void join(const char* id, bool paired) {
        peers_.push_back(*lks::Endpoint::attach({id, id, "Phone14,2", "acct", paired}));
        drain();
    }
    void leave(size_t i) {
        peers_.erase(peers_.begin() + long(i));
        drain();
    }

    kestros::dispatch::QueuePtr queue_ = kestros::dispatch::Queue::createSerial("nearby-test");
    std::shared_ptr<CapturingWriter> log_ = std::make_shared<CapturingWriter>();
    lks::EndpointPtr watch_;
    std::vector<lks::EndpointPtr> peers_;
    std::shared_ptr<LKSProximityMonitor> monitor_;
    std::vector<uint32_t> counts_;
};

TEST_F(ProximityTest, NoDevicesAtStartReportsZeroOnce) {
    start();
    EXPECT_EQ(counts_, std::vector<uint32_t>{0});
    EXPECT_FALSE(monitor_->isNearby());
    EXPECT_TRUE(log_->contains(" Initial set of devices: 0 device(s)"));
}

TEST_F(ProximityTest, OnlyTheDefaultPairedDeviceCounts) {
    join("PHONE-1", true);
    join("TABLET-1", false);
    start();
    EXPECT_EQ(counts_, std::vector<uint32_t>{1});
    EXPECT_TRUE(monitor_->isNearby());
    EXPECT_EQ(monitor_->devicesCount(), 1u);

    // Another device of the account going and coming is not the phone.
    leave(1);
    join("TABLET-2", false);
    EXPECT_EQ(counts_, std::vector<uint32_t>{1});
    EXPECT_FALSE(log_->contains("Set of devices changed"));

    // The phone goes: 0, not nearby.
    leave(0);
    EXPECT_EQ(counts_, (std::vector<uint32_t>{1, 0}));
    EXPECT_FALSE(monitor_->isNearby());
    EXPECT_TRUE(log_->contains(" Set of devices changed: 0 device(s)"));
}

TEST_F(ProximityTest, RelayEntitlementDriverFollowsThePairedPhone) {
    makeStaticLogger("dvent.dri").setLevel(fku::level::kTrace);
    // The paired phone of this process's own device (its account is the local one).
    peers_.push_back(*lks::Endpoint::attach({"PHONE-L", "Phone", "Phone14,2", "local-account", true}));
    drain();
    auto driver = entitlements::HttpCommandDriver::create(entitlements::kDriverContextDrumvel, 0);
    driver->start();
    drain();
    EXPECT_EQ(log_->count("Handrel proximity is changing"), 1u);
    EXPECT_TRUE(log_->contains("Handrel is in proximity, issuing any pending transactions"));
    peers_.clear();
    drain();
    EXPECT_EQ(log_->count("Handrel proximity is changing"), 2u);
    driver.reset();
    drain();
}

}  // namespace
