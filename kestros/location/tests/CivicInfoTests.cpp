/*
 * Checks the civic info service through its shared instance: requests need authorization, and an
 * observer hears only of an address that has a state. Deliveries reach the observer through a
 * serial queue, so each is followed by a drain before the result is read.
 */
#include <gtest/gtest.h>

#include "kestros/dispatch/Queue.h"
#include "kestros/location/CivicInfo.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::location::CivicInfo;
using kestros::location::CivicInfoService;

class CivicInfoTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        CivicInfoService::shared().resetForTesting();
    }
    void TearDown() override {
        // A token of 0 means no observer is registered.
        if (token) CivicInfoService::shared().removeObserver(token);
        CivicInfoService::shared().resetForTesting();
        DeviceTest::TearDown();
    }
    uint64_t token = 0;
};

TEST_F(CivicInfoTest, LookupsNeedAuthorisationAndOnlyAnAddressWithAStateIsAnnounced) {
    auto& service = CivicInfoService::shared();
    auto queue = kestros::dispatch::Queue::createSerial("civic.test");
    std::vector<CivicInfo> seen;
    token = service.addObserver(queue, [&](const CivicInfo& info) { seen.push_back(info); });

    service.setAuthorized(false);
    EXPECT_FALSE(service.requestCivicInfo());
    service.setAuthorized(true);
    EXPECT_TRUE(service.requestCivicInfo());
    // The refused request is not counted.
    EXPECT_EQ(service.requestCount(), 1u);

    service.deliver({1, 2, "US", "", "", ""});  // no state: stored, not announced
    drain();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(service.current()->country, "US");

    CivicInfo full{12.2, -45.4, "US", "CA", "Fernwick Bay", "99955"};
    service.deliver(full);
    drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], full);

    service.removeObserver(token);
    // Cleared so that TearDown does not remove the same observer again.
    token = 0;
    // The address that was announced before now goes unheard, so the count stays at one.
    service.deliver(full);
    drain();
    EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
