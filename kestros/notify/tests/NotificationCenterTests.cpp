/*
 * Checks the in-process centre, where observers are matched by name and by the address of an
 * object. Observers without a queue run inside post(), while those with one run later, when
 * drain() works the queue. Much of the file is about changes made between a post and its delivery:
 * observers removed, added or destroyed in that gap. Most tests use a centre owned by the fixture,
 * and the last one covers the shared default centre and its reset.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestros/base/Singleton.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::notify {
namespace {

class NotificationCenterTest : public testing::DeviceTest {
protected:
    // Being a member, the centre starts out empty for each test and needs no reset.
    NotificationCenter center;
    // Only the addresses of these two matter; their values are never read.
    int objectA = 0, objectB = 0;
};

TEST_F(NotificationCenterTest, MatchesByNameAndObject) {
    struct Case {
        const char* observedName;
        const void* observedObject;
        const char* postedName;
        const void* postedObject;
        bool heard;
    };
    // An empty name matches any name and a null object matches any object, but both filters must
    // agree. In the last row the name would match "Anything", yet objectB is not objectA, so
    // nothing is heard.
    const Case cases[] = {
        {"Changed", nullptr, "Changed", nullptr, true},
        {"Changed", nullptr, "Changed", &objectA, true},
        {"Changed", nullptr, "Other", nullptr, false},
        {"Changed", &objectA, "Changed", &objectA, true},
        {"Changed", &objectA, "Changed", &objectB, false},
        {"Changed", &objectA, "Changed", nullptr, false},
        {"", nullptr, "Anything", &objectB, true},
        {"", &objectA, "Anything", &objectA, true},
        {"", &objectA, "Anything", &objectB, false},
    };
    for (const auto& c : cases) {
        int heard = 0;
        auto token = center.addObserver(c.observedName, c.observedObject, [&](const Notification& n) {
            ++heard;
            EXPECT_EQ(n.name, c.postedName);
            EXPECT_EQ(n.object, c.postedObject);
        });
        center.post(c.postedName, c.postedObject);
        EXPECT_EQ(heard, c.heard ? 1 : 0) << c.observedName << " / " << c.postedName;
        // The callback refers to this round's counter and row, so it must be gone before the next
        // round posts.
        center.removeObserver(token);
    }
}

TEST_F(NotificationCenterTest, CarriesUserInfo) {
    std::string seen;
    center.addObserver("Changed", nullptr, [&](const Notification& n) {
        seen = n.userInfo.getString("reason").value_or("");
    });
    center.post("Changed", nullptr, plist::Value::dictionary({{"reason", "wake"}}));
    EXPECT_EQ(seen, "wake");
}

TEST_F(NotificationCenterTest, ObserverRemovedDuringPostIsNotCalled) {
    std::vector<std::string> calls;
    // Declared before the first observer because that callback refers to it, and filled in only
    // after the second is added. This is fine since the callback reads it during the post.
    ObserverToken second;
    center.addObserver("Changed", nullptr, [&](const Notification&) {
        calls.push_back("first");
        center.removeObserver(second);
    });
    second = center.addObserver("Changed", nullptr, [&](const Notification&) { calls.push_back("second"); });
    center.post("Changed");
    // The first observer was added first and runs first, so the second is already removed when its
    // turn comes. post() must look at each observer again just before calling it.
    EXPECT_EQ(calls, std::vector<std::string>{"first"});
    EXPECT_EQ(center.observerCount(), 1u);
}

TEST_F(NotificationCenterTest, ObserverAddedDuringPostWaitsForTheNextPost) {
    int late = 0;
    bool added = false;
    center.addObserver("Changed", nullptr, [&](const Notification&) {
        // Without this guard the second post would add yet another observer; with it, late counts
        // the calls of a single one.
        if (added) return;
        added = true;
        center.addObserver("Changed", nullptr, [&](const Notification&) { ++late; });
    });
    center.post("Changed");
    // The new observer matches the very post that is being delivered, but it is not part of that
    // round.
    EXPECT_EQ(late, 0);
    center.post("Changed");
    EXPECT_EQ(late, 1);
}

TEST_F(NotificationCenterTest, RemovesByOwnerNameAndObject) {
    int owner = 0, otherOwner = 0;
    struct Case {
        const char* name;
        const void* object;
        size_t left;  // of the four observations below
    };
    const Case cases[] = {
        {"", nullptr, 1},         // every observation of the owner
        {"Changed", nullptr, 2},  // both objects of one name
        {"Changed", &objectA, 3},
        {"Missing", nullptr, 4},
    };
    for (const auto& c : cases) {
        // Each row needs all four observations back, so it works on a centre of its own.
        NotificationCenter local;
        auto noop = [](const Notification&) {};
        local.addObserver("Changed", &objectA, noop, &owner);
        local.addObserver("Changed", &objectB, noop, &owner);
        local.addObserver("Moved", nullptr, noop, &owner);
        // Same name and object as the first observation but another owner, so it survives every
        // row. For "Changed" with objectA, only the first of the four goes, and three are left.
        local.addObserver("Changed", &objectA, noop, &otherOwner);
        local.removeObservers(&owner, c.name, c.object);
        EXPECT_EQ(local.observerCount(), c.left) << c.name;
    }
}

TEST_F(NotificationCenterTest, QueueObserverRunsOnItsQueueWhenTheQueueRuns) {
    auto queue = dispatch::Queue::createSerial("test.observer");
    std::vector<std::string> heard;
    bool onQueue = false;
    center.addObserver("Changed", nullptr, queue, [&](const Notification& n) {
        onQueue = queue->isCurrent();
        if (auto v = n.userInfo.getInt("seq")) heard.push_back(n.name + std::to_string(*v));
    });
    center.post("Changed", nullptr, plist::Value::dictionary({{"seq", 1}}));
    center.post("Changed", nullptr, plist::Value::dictionary({{"seq", 2}}));
    // Both posts are waiting on the queue, each with its own user info, and must arrive in posting
    // order.
    EXPECT_TRUE(heard.empty());
    drain();
    EXPECT_EQ(heard, (std::vector<std::string>{"Changed1", "Changed2"}));
    EXPECT_TRUE(onQueue);
}

TEST_F(NotificationCenterTest, QueuedDeliveryIsDroppedWhenRemovedBeforeItRuns) {
    auto queue = dispatch::Queue::createSerial("test.observer");
    int heard = 0;
    auto token = center.addObserver("Changed", nullptr, queue, [&](const Notification&) { ++heard; });
    center.post("Changed");
    // The delivery is already on the queue at this point, so the removal has to be noticed again
    // when the block runs.
    center.removeObserver(token);
    drain();
    EXPECT_EQ(heard, 0);
}

struct Listener {
    int heard = 0;
};

TEST_F(NotificationCenterTest, WeakObserverIsCalledOnlyWhileAliveAndThenDropped) {
    auto listener = std::make_shared<Listener>();
    center.addWeakObserver<Listener>(listener, "Changed", nullptr,
                                     [](Listener& l, const Notification&) { ++l.heard; });
    center.post("Changed");
    EXPECT_EQ(listener->heard, 1);
    std::weak_ptr<Listener> watch = listener;
    // This was the only strong reference, as the weak pointer above does not count, so the
    // listener is destroyed here.
    listener.reset();
    // The dead observer is left out of the count at once, before another post has had the chance
    // to drop it.
    EXPECT_EQ(center.observerCount(), 0u);
    center.post("Changed");
    EXPECT_TRUE(watch.expired());
    // Compaction really dropped it: a strong observer added now is alone.
    int strong = 0;
    center.addObserver("Changed", nullptr, [&](const Notification&) { ++strong; });
    center.post("Changed");
    EXPECT_EQ(strong, 1);
    EXPECT_EQ(center.observerCount(), 1u);
}

TEST_F(NotificationCenterTest, WeakObserverReleasedDuringPostIsNotCalled) {
    auto listener = std::make_shared<Listener>();
    bool called = false;
    // Runs before the weak observer and destroys the listener in the middle of the post. The
    // centre must therefore test for life right before each call; taking strong references up
    // front would keep the listener alive and call it.
    center.addObserver("Changed", nullptr, [&](const Notification&) { listener.reset(); });
    center.addWeakObserver<Listener>(listener, "Changed", nullptr,
                                     [&](Listener&, const Notification&) { called = true; });
    center.post("Changed");
    EXPECT_FALSE(called);
}

TEST_F(NotificationCenterTest, QueuedDeliveryToAWeakObserverChecksItIsStillAlive) {
    auto queue = dispatch::Queue::createSerial("test.observer");
    auto listener = std::make_shared<Listener>();
    bool called = false;
    center.addWeakObserver<Listener>(listener, "Changed", nullptr,
                                     [&](Listener&, const Notification&) { called = true; }, queue);
    center.post("Changed");
    // The listener dies between the post and the delivery, so the queued block itself must not
    // hold a strong reference to it.
    listener.reset();
    drain();
    EXPECT_FALSE(called);
}

TEST_F(NotificationCenterTest, WeakObserverIsRemovableByItsAddress) {
    auto listener = std::make_shared<Listener>();
    center.addWeakObserver<Listener>(listener, "Changed", nullptr, [](Listener& l, const Notification&) { ++l.heard; });
    // The address of the weakly held object serves as its owner, and with no name or object given,
    // all of its observations go.
    center.removeObservers(listener.get());
    center.post("Changed");
    EXPECT_EQ(listener->heard, 0);
}

TEST_F(NotificationCenterTest, DefaultCenterIsEmptiedByTheTestReset) {
    int heard = 0;
    NotificationCenter::defaultCenter().addObserver("Changed", nullptr, [&](const Notification&) { ++heard; });
    resetSingletonsForTests();
    // The default centre is looked up afresh, so the test holds whether the reset empties the
    // centre or replaces it.
    NotificationCenter::defaultCenter().post("Changed");
    EXPECT_EQ(heard, 0);
}

}  // namespace
}  // namespace kestros::notify
