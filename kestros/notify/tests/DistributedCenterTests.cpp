/*
 * Drives the process-wide distributed centre through registration, posting and removal, and checks
 * what each observer is handed. A post travels through the broker under a prefixed name and comes
 * back to the observers whose name and object string match. Immediate observers run inside post(),
 * so their results are checked straight after it; queued ones run only once drain() lets the
 * queues work. The centre is shared, so the exact counts here hold only when no observer is left
 * over from an earlier test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "kestros/notify/Broker.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::notify {
namespace {

class DistributedCenterTest : public testing::DeviceTest {
protected:
    DistributedCenter& center = DistributedCenter::defaultCenter();
};

TEST_F(DistributedCenterTest, ImmediateObserverGetsObjectAndUserInfo) {
    std::vector<DistributedNotification> heard;
    // The token is tested but not kept, so this observer stays registered until the end of the
    // test; its callback writes to the local vector.
    ASSERT_TRUE(center.addImmediateObserver("com.example.sync", std::nullopt,
                                            [&](const DistributedNotification& n) { heard.push_back(n); }));
    ASSERT_TRUE(center.post("com.example.sync", "account-1", plist::Value::dictionary({{"count", int64_t(3)}})));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].name, "com.example.sync");
    EXPECT_EQ(heard[0].object, "account-1");
    EXPECT_EQ(heard[0].userInfo.getInt("count"), 3);
}

TEST_F(DistributedCenterTest, QueuedObserversRunOnTheMainQueueUnlessGivenOne) {
    auto queue = dispatch::Queue::createSerial("test.distributed");
    std::vector<std::string> heard;
    bool onMain = false, onQueue = false;
    ASSERT_TRUE(center.addObserver("com.example.sync", std::nullopt, nullptr, [&](const DistributedNotification& n) {
        onMain = dispatch::Queue::main()->isCurrent();
        heard.push_back("main:" + n.userInfo.getString("who").value_or("?"));
    }));
    ASSERT_TRUE(center.addObserver("com.example.sync", std::nullopt, queue, [&](const DistributedNotification& n) {
        onQueue = queue->isCurrent();
        heard.push_back("queue:" + n.userInfo.getString("who").value_or("?"));
    }));
    ASSERT_TRUE(center.post("com.example.sync", std::nullopt, plist::Value::dictionary({{"who", "me"}})));
    // Neither queued observer may run inside post(), not even the one on the main queue.
    EXPECT_TRUE(heard.empty());
    drain();
    // Nothing fixes the order in which the two queues run, so the results are sorted before they
    // are compared.
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string>{"main:me", "queue:me"}));
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(onQueue);
}

TEST_F(DistributedCenterTest, MatchesTheObjectString) {
    struct Case {
        std::optional<std::string> observed;
        std::optional<std::string> posted;
        bool heard;
    };
    // An observer without an object hears every object, while one with an object needs an equal
    // string. Observing "a" therefore misses both a post of "b" and a post that names no object.
    const Case cases[] = {
        {std::nullopt, std::nullopt, true},
        {std::nullopt, "a", true},
        {"a", "a", true},
        {"a", "b", false},
        {"a", std::nullopt, false},
    };
    for (const auto& c : cases) {
        int heard = 0;
        auto token = center.addImmediateObserver("n", c.observed, [&](const DistributedNotification&) { ++heard; });
        ASSERT_TRUE(token);
        ASSERT_TRUE(center.post("n", c.posted));
        EXPECT_EQ(heard, c.heard ? 1 : 0) << c.observed.value_or("(any)") << " / " << c.posted.value_or("(none)");
        // The callback refers to this round's counter, which ends with the round. Left registered,
        // the first row's observer would also match the later posts and write to a counter that is
        // gone.
        center.removeObserver(*token);
    }
}

TEST_F(DistributedCenterTest, PostFromTheBrokerAloneArrivesWithTheNameOnly) {
    std::vector<DistributedNotification> heard;
    ASSERT_TRUE(center.addImmediateObserver("com.example.sync", "account-1",
                                            [&](const DistributedNotification& n) { heard.push_back(n); }));
    ASSERT_TRUE(center.addImmediateObserver("com.example.sync", std::nullopt,
                                            [&](const DistributedNotification& n) { heard.push_back(n); }));
    // Posting the prefixed name straight to the broker skips the centre's own post(), so there is
    // no object or user info to go with it. Of the two observers, only the unfiltered one is told.
    ASSERT_TRUE(broker()->post(std::string(kDistributedNamePrefix) + "com.example.sync"));
    ASSERT_EQ(heard.size(), 1u);  // the object filter cannot match a post without an object
    EXPECT_EQ(heard[0].name, "com.example.sync");
    EXPECT_FALSE(heard[0].object);
    EXPECT_TRUE(heard[0].userInfo.isNull());
}

// Receivers that act only on a trusted process's posts read the poster the broker names, which
// the payload cannot change, on queued observers too.
TEST_F(DistributedCenterTest, EachDeliveryNamesThePosterAsTheBrokerKnowsIt) {
    auto queue = dispatch::Queue::createSerial("test.poster");
    std::vector<int32_t> immediate, queued;
    ASSERT_TRUE(center.addImmediateObserver("com.example.who", std::nullopt,
                                            [&](const DistributedNotification& n) { immediate.push_back(n.poster); }));
    ASSERT_TRUE(center.addObserver("com.example.who", std::nullopt, queue,
                                   [&](const DistributedNotification& n) { queued.push_back(n.poster); }));
    // The user info claims poster 1, yet both observers must see this process's own id, taken from
    // outside the payload.
    ASSERT_TRUE(center.post("com.example.who", std::nullopt, plist::Value::dictionary({{"poster", int64_t(1)}})));
    {
        // As a broker serving other processes names the posting one.
        detail::PostPosterScope served(4242);
        ASSERT_TRUE(center.post("com.example.who"));
    }
    // The queued deliveries run here, after the scope naming 4242 has closed. They still report
    // 4242, so the poster has to be stored with each delivery when it is posted and not looked up
    // when it runs.
    drain();
    const std::vector<int32_t> expected{int32_t(::getpid()), 4242};
    EXPECT_EQ(immediate, expected);
    EXPECT_EQ(queued, expected);
}

TEST_F(DistributedCenterTest, NestedPostKeepsEachPayload) {
    std::vector<std::string> seen;
    ASSERT_TRUE(center.addImmediateObserver("outer", std::nullopt, [&](const DistributedNotification& n) {
        seen.push_back(n.name + ":" + n.object.value_or(""));
        (void)center.post("inner", "second");
        // Reads the same notification again after the nested post. If the payload sat in one
        // shared slot, this would now give the inner object, "second", instead of "first".
        seen.push_back(n.name + ":" + n.object.value_or(""));
    }));
    ASSERT_TRUE(center.addImmediateObserver("inner", std::nullopt, [&](const DistributedNotification& n) {
        seen.push_back(n.name + ":" + n.object.value_or(""));
    }));
    ASSERT_TRUE(center.post("outer", "first"));
    EXPECT_EQ(seen, (std::vector<std::string>{"outer:first", "inner:second", "outer:first"}));
}

TEST_F(DistributedCenterTest, NamesDoNotCollideWithNotifyNames) {
    int heard = 0;
    ASSERT_TRUE(center.addImmediateObserver("n", std::nullopt, [&](const DistributedNotification&) { ++heard; }));
    // The centre registers with the broker under the prefixed form of "n", so a plain broker post
    // of "n" reaches nobody here.
    ASSERT_TRUE(broker()->post("n"));
    EXPECT_EQ(heard, 0);
}

TEST_F(DistributedCenterTest, RemovedObserverIsNotCalled) {
    int heard = 0;
    auto token = center.addImmediateObserver("n", std::nullopt, [&](const DistributedNotification&) { ++heard; });
    ASSERT_TRUE(token);
    center.removeObserver(*token);
    ASSERT_TRUE(center.post("n"));
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST_F(DistributedCenterTest, RefusesEmptyAndOverlongNames) {
    // A name of exactly this length is still accepted by notify_register_check(), so the refusal
    // comes from the prefix using up part of the same limit.
    const std::string tooLong(kMaxNameLength, 'x');  // too long once prefixed
    // The empty name has to be refused before the prefix is added, since the prefix alone would
    // look like a usable name to the broker.
    for (const std::string& name : {std::string(), tooLong}) {
        EXPECT_FALSE(center.addImmediateObserver(name, std::nullopt, [](const DistributedNotification&) {}));
        EXPECT_FALSE(center.post(name));
    }
}

}  // namespace
}  // namespace kestros::notify
