#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/atq/ATQDPCQueue.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace std::chrono_literals;

class DPCQueueTest : public kestros::testing::DeviceTest {};

TEST_F(DPCQueueTest, RunsPostedCallsLaterInOrderOnItsQueue) {
    ATQDPCQueue dpc("atq.dpc");
    std::vector<int> order;
    bool onQueue = true;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(dpc.post([&, i] {
            onQueue = onQueue && dpc.isCurrent();
            order.push_back(i);
            if (i == 0) dpc.post([&] { order.push_back(9); });  // posted from a call: runs after the rest
        }));
    EXPECT_EQ(dpc.pending(), 3u);
    EXPECT_TRUE(order.empty());
    drain();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 9}));
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(dpc.pending(), 0u);
    EXPECT_TRUE(dpc.waitIdle(0));
}

TEST_F(DPCQueueTest, DelayedCallsRunAtTheirTime) {
    ATQDPCQueue dpc("atq.dpc");
    std::vector<std::string> order;
    dpc.postDelayed(100, [&] { order.push_back("late"); });
    dpc.post([&] { order.push_back("now"); });
    advance(99ms);
    EXPECT_EQ(order, (std::vector<std::string>{"now"}));
    advance(1ms);
    EXPECT_EQ(order, (std::vector<std::string>{"now", "late"}));
}

TEST_F(DPCQueueTest, StopRefusesPostsAndDropsCallsNotYetRun) {
    ATQDPCQueue dpc("atq.dpc");
    int runs = 0;
    dpc.post([&] { ++runs; });
    dpc.stop();
    EXPECT_FALSE(dpc.post([&] { ++runs; }));
    EXPECT_FALSE(dpc.postDelayed(1, [&] { ++runs; }));
    drain();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(dpc.pending(), 0u);
}

TEST_F(DPCQueueTest, CallsStillQueuedAtDestructionAreDropped) {
    int runs = 0;
    {
        ATQDPCQueue dpc("atq.dpc");
        dpc.post([&] { ++runs; });
    }
    drain();
    EXPECT_EQ(runs, 0);
}

TEST_F(DPCQueueTest, WaitIdleRunsTheWorkUnderTheManualScheduler) {
    ATQDPCQueue dpc("atq.dpc");
    int runs = 0;
    dpc.postDelayed(50, [&] { ++runs; });
    EXPECT_FALSE(dpc.waitIdle(10));
    EXPECT_TRUE(dpc.waitIdle(1000));
    EXPECT_EQ(runs, 1);
}

}  // namespace
