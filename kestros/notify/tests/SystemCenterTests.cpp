/*
 * Checks that SystemCenter keeps observers by identity and name and calls them from inside post,
 * over the same broker that notify_post uses. Each test adds callbacks under the address of a
 * fixture member, posts, and counts what was heard. Removal is followed down to the broker, where
 * the observers of one name share a single registration that must go with the last of them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestros/notify/Broker.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::notify {
namespace {

class SystemCenterTest : public testing::DeviceTest {
protected:
    SystemCenter& center = SystemCenter::shared();
    // Only their addresses matter, as two distinct observer identities.
    int alice = 0, bob = 0;

    size_t brokerRegistrations() {
        // Another kind of broker gives 0 as well, so the removal test first expects 2 before it
        // trusts a 0.
        auto b = std::dynamic_pointer_cast<InProcessBroker>(broker());
        return b ? b->registrationCount() : 0;
    }
};

TEST_F(SystemCenterTest, DeliversBeforePostReturns) {
    std::vector<std::string> heard;
    ASSERT_TRUE(center.addObserver(&alice, "com.example.lock", [&](const std::string& n) { heard.push_back(n); }));
    ASSERT_TRUE(center.post("com.example.lock"));
    // A post that nobody observes still succeeds.
    ASSERT_TRUE(center.post("com.example.other"));
    EXPECT_EQ(heard, std::vector<std::string>{"com.example.lock"});
}

TEST_F(SystemCenterTest, SharesNamesWithNotifyPost) {
    int heard = 0;
    ASSERT_TRUE(center.addObserver(&alice, "com.example.lock", [&](const std::string&) { ++heard; }));
    ASSERT_EQ(notify_post("com.example.lock"), NOTIFY_STATUS_OK);
    EXPECT_EQ(heard, 1);
}

TEST_F(SystemCenterTest, AddingAgainReplacesTheCallback) {
    int first = 0, second = 0;
    ASSERT_TRUE(center.addObserver(&alice, "n", [&](const std::string&) { ++first; }));
    ASSERT_TRUE(center.addObserver(&alice, "n", [&](const std::string&) { ++second; }));
    ASSERT_TRUE(center.post("n"));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(center.observerCount(), 1u);
}

TEST_F(SystemCenterTest, RemovalStopsDeliveryAndReleasesTheBrokerRegistration) {
    int aliceHeard = 0, bobHeard = 0;
    ASSERT_TRUE(center.addObserver(&alice, "n", [&](const std::string&) { ++aliceHeard; }));
    ASSERT_TRUE(center.addObserver(&alice, "m", [&](const std::string&) { ++aliceHeard; }));
    ASSERT_TRUE(center.addObserver(&bob, "n", [&](const std::string&) { ++bobHeard; }));
    EXPECT_EQ(brokerRegistrations(), 2u);  // one per name

    // Bob still observes "n", so the registration they share has to outlive Alice's removal.
    center.removeObserver(&alice, "n");
    ASSERT_TRUE(center.post("n"));
    EXPECT_EQ(aliceHeard, 0);
    EXPECT_EQ(bobHeard, 1);

    center.removeEveryObserver(&alice);
    center.removeObserver(&bob, "n");
    ASSERT_TRUE(center.post("m"));
    EXPECT_EQ(aliceHeard, 0);
    EXPECT_EQ(center.observerCount(), 0u);
    EXPECT_EQ(brokerRegistrations(), 0u);
}

TEST_F(SystemCenterTest, ObserverRemovedDuringDeliveryIsNotCalled) {
    int bobHeard = 0;
    // Relies on Alice, added first, being called first. The centre must check that Bob is still
    // registered just before his turn, not only when the post begins.
    ASSERT_TRUE(center.addObserver(&alice, "n", [&](const std::string&) { center.removeObserver(&bob, "n"); }));
    ASSERT_TRUE(center.addObserver(&bob, "n", [&](const std::string&) { ++bobHeard; }));
    ASSERT_TRUE(center.post("n"));
    EXPECT_EQ(bobHeard, 0);
}

TEST_F(SystemCenterTest, RefusesEmptyNames) {
    EXPECT_FALSE(center.addObserver(&alice, "", [](const std::string&) {}));
    EXPECT_FALSE(center.post(""));
    EXPECT_EQ(center.observerCount(), 0u);
}

}  // namespace
}  // namespace kestros::notify
