/*
 * Drives the keep-alive timer through the test's clock and counts the due events that reach a
 * delegate. An event does not arm the next one: the owner has to call `resume`, which also says
 * whether the interval grows or shrinks. The interval starts at 60 seconds here and stays within
 * its two limits.
 */
#include <gtest/gtest.h>

#include "kestros/net/KeepAliveManager.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros;
using namespace kestros::net;
using namespace std::chrono_literals;

namespace {

struct Recorder : KeepAliveDelegate {
    int due = 0;
    void connectionManagerHandleEvent(KeepAliveManager&, int32_t event) override {
        if (event == KeepAliveManager::kEventKeepAliveDue) ++due;
    }
};

class KeepAliveManagerTest : public kestros::testing::DeviceTest {};

TEST_F(KeepAliveManagerTest, IntervalGrowsToTheMaximumAndShrinksToTheMinimum) {
    auto delegate = std::make_shared<Recorder>();
    auto m = KeepAliveManager::create(0, delegate, dispatch::Queue::createSerial("ka"), "TechKeepAlive-0");
    ASSERT_TRUE(m);
    // Only 0 is accepted here as the first argument; 1 gives no manager at all.
    EXPECT_FALSE(KeepAliveManager::create(1, delegate, dispatch::Queue::createSerial("ka"), "x"));
    EXPECT_FALSE(m->setAllowedStyles(1));
    m->setMaximumInterval(200s);
    m->start();
    // One second short of the interval nothing may fire; the next second makes it 60.
    advance(59s);
    EXPECT_EQ(delegate->due, 0);
    advance(1s);
    EXPECT_EQ(delegate->due, 1);
    advance(10min);
    EXPECT_EQ(delegate->due, 1) << "the next one waits for resume";
    m->resume(KeepAliveManager::kGrow);
    m->resume(KeepAliveManager::kGrow);
    // Two growth steps from 60 seconds are held at the maximum of 200 set above. Three shrinking
    // steps then end at 60, the lower limit.
    EXPECT_EQ(m->interval(), 200s);
    m->resume(KeepAliveManager::kShrink);
    m->resume(KeepAliveManager::kShrink);
    m->resume(KeepAliveManager::kShrink);
    EXPECT_EQ(m->interval(), 60s);
    m->stop();
    advance(10min);
    EXPECT_EQ(delegate->due, 1) << "stopped: the armed timers are void";
}

}  // namespace
