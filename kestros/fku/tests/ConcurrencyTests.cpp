#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/fku/DispatchSlot.h"
#include "kestros/fku/Monitor.h"
#include "kestros/testing/DeviceTest.h"

namespace fku = kestros::fku;
namespace dispatch = kestros::dispatch;
using fku::concurrency::Monitor;

namespace {

class ConcurrencyTest : public kestros::testing::DeviceTest {};

TEST_F(ConcurrencyTest, HighPriorityWorkRunsBeforeWaitingNormalWork) {
    Monitor monitor("controller");
    std::vector<std::string> order;
    monitor.execute([&] {
        order.push_back("n1");
        // Queued while n1 runs: h2 still overtakes n2.
        monitor.execute(Monitor::kPriorityHigh, [&] { order.push_back("h2"); });
    });
    monitor.execute([&] { order.push_back("n2"); });
    monitor.execute(Monitor::kPriorityHigh, [&] { order.push_back("h1"); });
    drain();
    EXPECT_EQ(order, (std::vector<std::string>{"h1", "n1", "h2", "n2"}));
}

TEST_F(ConcurrencyTest, MonitorGroupHoldsQueuedWorkUntilItRan) {
    Monitor monitor("controller");
    bool ran = false, idle = false;
    monitor.execute([&] { ran = true; });
    monitor.getMonitorGroup().notify(dispatch::Queue::main(), [&] {
        EXPECT_TRUE(ran);
        idle = true;
    });
    EXPECT_FALSE(idle);
    drain();
    EXPECT_TRUE(idle);
    EXPECT_TRUE(monitor.waitIdle(std::chrono::seconds(1)));
}

TEST_F(ConcurrencyTest, ExecuteAfterWaitsForTheGroupThenQueuesBehindWorkAlreadyQueued) {
    Monitor monitor("controller");
    dispatch::Group outside;
    outside.enter();
    std::vector<std::string> order;
    monitor.executeAfter(outside, Monitor::kPriorityHigh, [&] { order.push_back("after"); });
    drain();
    EXPECT_TRUE(order.empty());
    monitor.execute([&] { order.push_back("normal"); });
    outside.leave();
    drain();
    EXPECT_EQ(order, (std::vector<std::string>{"normal", "after"}));
    EXPECT_TRUE(monitor.waitIdle(dispatch::Duration::zero()));
}

// The owner's blocks capture it: once the monitor is gone they are released, never run.
TEST_F(ConcurrencyTest, WorkStillQueuedWhenTheMonitorDiesIsDroppedAndReleased) {
    dispatch::Group firer, outside;
    outside.enter();
    bool ran = false;
    {
        Monitor monitor("controller");
        monitor.execute([&ran, t = firer.token()] { ran = true; });
        monitor.executeAfter(outside, Monitor::kPriorityHigh, [&ran, t = firer.token()] { ran = true; });
    }
    outside.leave();
    drain();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(firer.wait(dispatch::Duration::zero()));
}

TEST_F(ConcurrencyTest, ChildMonitorRunsInTheParentsContext) {
    Monitor parent("parent");
    Monitor child(parent, "child");
    bool onParent = false;
    child.execute([&] { onParent = parent.getMonitorQueue()->isCurrent(); });
    drain();
    EXPECT_TRUE(onParent);
}

TEST_F(ConcurrencyTest, DispatchSlotRunsOnItsQueueWithCopiedArguments) {
    boost::signals2::signal<void(const std::string&, int)> event;
    auto q = dispatch::Queue::createSerial("subscriber");
    std::vector<std::string> got;
    bool onQueue = false;
    fku::connectOnQueue(event, q, [&](const std::string& s, int n) {
        onQueue = q->isCurrent();
        got.push_back(s + ":" + std::to_string(n));
    });
    {
        std::string arg = "first";
        event(arg, 1);
        arg = "changed";  // the slot holds its own copy
    }
    event("second", 2);
    EXPECT_TRUE(got.empty());  // the firing thread never waits for the subscriber
    drain();
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(got, (std::vector<std::string>{"first:1", "second:2"}));
}

TEST_F(ConcurrencyTest, DispatchSlotWithGroupQueuesInsideTheGroup) {
    boost::signals2::signal<void(int)> switching;
    Monitor monitor("ctl");
    int sum = 0;
    switching.connect(fku::DispatchSlotWithGroup<void(int)>(monitor.getMonitorQueue(), monitor.getMonitorGroup(),
                                                            [&](int v) { sum += v; }));
    switching(3);
    switching(4);
    bool done = false;
    monitor.getMonitorGroup().notify(dispatch::Queue::main(), [&] { done = true; });
    drain();
    EXPECT_TRUE(done);
    EXPECT_EQ(sum, 7);
}

TEST_F(ConcurrencyTest, DisconnectedSlotGetsNothingMore) {
    boost::signals2::signal<void()> event;
    auto q = dispatch::Queue::createSerial("s");
    int runs = 0;
    auto c = fku::connectOnQueue(event, q, [&] { ++runs; });
    event();
    c.disconnect();
    event();
    drain();
    EXPECT_EQ(runs, 1);
}

}  // namespace
