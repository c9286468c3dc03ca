// What keeps the daemon alive: calls until they are disconnected, sessions until they end, the
// calls that already exist at start-up, and nothing twice.

#include <gtest/gtest.h>

#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/launch/CheckIn.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"
#include "ringwardd/DWXRingwardDaemon/RWDTransactionManager.h"

namespace {

using kestros::plist::Value;

class TransactionsTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        RWDTransactionManager::resetForTests();
        DWXCallCenter::resetForTests();
        DeviceTest::TearDown();
    }
    static void post(const char* name, const void* object, const char* key, int value) {
        kestros::notify::NotificationCenter::defaultCenter().post(
            name, object, Value::dictionary({{"uniqueProxyIdentifier", Value("x")}, {key, Value(value)}}));
    }
};

TEST_F(TransactionsTest, SessionsHoldOneUntilTheyEndAndAgainWhenTheyGoOn) {
    auto manager = RWDTransactionManager::sharedInstance();
    int session = 0;
    struct Step {
        int state;
        bool held;
    } steps[] = {{1, true}, {2, true}, {5, false}, {5, false}, {3, true}, {5, false}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.state);
        post(RWDLKSSessionStateChangedNotification, &session, "state", s.state);
        EXPECT_EQ(manager->holdsTransactionForObject(&session), s.held);
    }
    EXPECT_EQ(manager->transactionCount(), 1u) << "only the start-up grace is left";
}

TEST_F(TransactionsTest, VideoCallsCountLikeAudioCallsAndNothingIsHeldForNoObject) {
    auto manager = RWDTransactionManager::sharedInstance();
    size_t base = kestros::launch::transactionCount();
    int video = 0;
    post(DWXCallCenterVideoCallStatusChangedNotification, &video, "status", DWXCallStatusSending);
    EXPECT_TRUE(manager->holdsTransactionForObject(&video));
    post(DWXCallCenterCallStatusChangedNotification, nullptr, "status", DWXCallStatusRinging);
    EXPECT_EQ(manager->transactionCount(), 2u);
    EXPECT_EQ(kestros::launch::transactionCount(), base + 1);
    post(DWXCallCenterVideoCallStatusChangedNotification, &video, "status", DWXCallStatusDisconnected);
    post(DWXCallCenterVideoCallStatusChangedNotification, &video, "status", DWXCallStatusDisconnected);
    EXPECT_FALSE(manager->holdsTransactionForObject(&video));
    EXPECT_EQ(kestros::launch::transactionCount(), base) << "a second end does not go below what was opened";
    EXPECT_TRUE(logs().contains("Ending transaction for call x. Transaction count is now 1"));
}

TEST_F(TransactionsTest, CallsThatExistAtStartUpAreHeldFromTheStart) {
    auto call = std::make_shared<DWXCall>("EXISTING-1");
    DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({call}, nullptr);
    auto manager = RWDTransactionManager::sharedInstance();
    EXPECT_TRUE(manager->holdsTransactionForObject(call.get()));
    EXPECT_TRUE(manager->holdsTransactionForObject(manager.get())) << "the start-up grace";
    EXPECT_EQ(manager->transactionCount(), 2u);
    advance(std::chrono::milliseconds(9900));
    EXPECT_TRUE(manager->holdsTransactionForObject(manager.get())) << "held for the whole grace period";
    advance(std::chrono::milliseconds(100));
    EXPECT_EQ(manager->transactionCount(), 1u);
    EXPECT_TRUE(manager->holdsTransactionForObject(call.get()));
}

}  // namespace
