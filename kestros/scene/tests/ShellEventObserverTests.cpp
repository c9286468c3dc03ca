/*
 * Drives a ShellEventObserver with posts of the screen-dim notification and checks what reaches
 * its handler. Posting only queues a delivery, so the tests post, call drain() to run the queue,
 * and then compare the events that the fixture's handler has appended. The cases cover delivery
 * order, filtering by observed event, stopping before a queued delivery runs, restarting, and
 * posts whose payload names no event.
 */
#include <gtest/gtest.h>

#include "kestros/dispatch/Queue.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/scene/ShellEventObserver.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::scene {
namespace {

class ShellEventObserverTest : public kestros::testing::DeviceTest {
protected:
    std::vector<ShellEvent> events;
    // The handler captures the fixture, so it must not run after the test ends. The list is never
    // cleared, so expectations after a second drain() include what earlier ones delivered.
    ShellEventObserver::Handler record() {
        return [this](ShellEvent e) { events.push_back(e); };
    }
};

TEST_F(ShellEventObserverTest, DeliversEachObservedEventInOrder) {
    ShellEventObserver o;
    ASSERT_TRUE(o.start(dispatch::Queue::main(), record()).ok());
    o.observe(ShellEvent::Dimmed);
    o.observe(ShellEvent::Undimmed);
    EXPECT_TRUE(o.isRunning());
    // A dim and an undim before the queue runs: both arrive, in order.
    ASSERT_TRUE(postScreenDimmed(true).ok());
    ASSERT_TRUE(postScreenDimmed(false).ok());
    ASSERT_TRUE(postScreenDimmed(true).ok());
    drain();
    EXPECT_EQ(events, (std::vector<ShellEvent>{ShellEvent::Dimmed, ShellEvent::Undimmed, ShellEvent::Dimmed}));
    // The state follows the last post, which was true.
    EXPECT_TRUE(isScreenDimmed());
}

TEST_F(ShellEventObserverTest, OnlyObservedEventsAndNothingAfterStop) {
    ShellEventObserver o;
    // A null queue is accepted, and drain() still runs the deliveries.
    ASSERT_TRUE(o.start(nullptr, record()).ok());
    ASSERT_TRUE(postScreenDimmed(true).ok());  // nothing observed yet
    drain();
    EXPECT_TRUE(events.empty());
    o.observe(ShellEvent::Undimmed);
    ASSERT_TRUE(postScreenDimmed(true).ok());
    ASSERT_TRUE(postScreenDimmed(false).ok());
    drain();
    // The dim posted first is filtered out because only Undimmed is observed.
    EXPECT_EQ(events, std::vector<ShellEvent>{ShellEvent::Undimmed});
    o.stopObserving(ShellEvent::Undimmed);
    o.observe(ShellEvent::Dimmed);
    ASSERT_TRUE(postScreenDimmed(true).ok());
    o.stop();  // the queued event is not delivered
    drain();
    // The single entry is the one from the earlier drain.
    EXPECT_EQ(events, std::vector<ShellEvent>{ShellEvent::Undimmed});
    EXPECT_FALSE(o.isRunning());
    // A restart observes afresh: nothing carried over.
    ASSERT_TRUE(o.start(nullptr, record()).ok());
    ASSERT_TRUE(postScreenDimmed(false).ok());
    drain();
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(ShellEventObserverTest, PostsWithoutAKnownEventAreDropped) {
    ShellEventObserver o;
    ASSERT_TRUE(o.start(nullptr, record()).ok());
    o.observe(ShellEvent::Dimmed);
    o.observe(ShellEvent::Undimmed);
    auto& center = notify::DistributedCenter::defaultCenter();
    // Three malformed posts follow: no payload at all, an integer that matches no event, and a
    // string where an integer is expected. The post itself succeeds each time; the observer does
    // the dropping.
    ASSERT_TRUE(center.post(kShellScreenDimNotification).ok());
    ASSERT_TRUE(center.post(kShellScreenDimNotification, std::nullopt,
                            plist::Value::dictionary({{"ShellEvent", plist::Value(int64_t(7))}}))
                    .ok());
    ASSERT_TRUE(center.post(kShellScreenDimNotification, std::nullopt,
                            plist::Value::dictionary({{"ShellEvent", plist::Value(std::string("1"))}}))
                    .ok());
    drain();
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(logs().contains("a post without a known event"));
    // Dropped posts leave the dim state as it was.
    EXPECT_FALSE(isScreenDimmed());
}

}  // namespace
}  // namespace kestros::scene
