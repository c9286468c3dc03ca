/*
 * Checks how the main run loop serves the main dispatch queue: in which modes it drains, when a
 * delayed block runs, and how a block from another thread wakes it. The cases queue work on
 * Queue::main(), run the loop and compare its result or what the blocks recorded.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Source.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::runloop {
namespace {

using namespace std::chrono_literals;

class MainRunLoopTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        loop = RunLoop::main();
    }
    RunLoopPtr loop;
};

TEST_F(MainRunLoopTest, DrainsTheMainQueueInTheCommonModesOnly) {
    struct Case {
        const char* mode;
        bool drains;
    } cases[] = {{kDefaultMode, true}, {kTrackingMode, true}, {"PrivateMode", false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.mode);
        std::vector<std::string> ran;
        dispatch::Queue::main()->async([&] { ran.push_back(loop->currentMode()); });
        // This source is never signalled. It keeps the mode from being empty, so PrivateMode
        // reports TimedOut and not Finished.
        auto keepAlive = Source::create([] {});
        loop->addSource(keepAlive, c.mode);
        EXPECT_EQ(loop->runInMode(c.mode, 0s, true), c.drains ? RunResult::HandledSource : RunResult::TimedOut);
        EXPECT_EQ(ran, c.drains ? std::vector<std::string>{c.mode} : std::vector<std::string>{});
        keepAlive->invalidate();
        // The block that PrivateMode left queued must still run in the default mode. It also has
        // to run before ran, which it captures by reference, goes out of scope.
        if (!c.drains) {
            EXPECT_EQ(loop->runInMode(kDefaultMode, 0s), RunResult::TimedOut);
            EXPECT_EQ(ran, std::vector<std::string>{kDefaultMode});
        }
    }
}

TEST_F(MainRunLoopTest, DelayedMainQueueBlockRunsAtItsDeadlineUnderTheManualClock) {
    const int64_t start = time::monotonicNanoseconds();
    int64_t ranAt = 0;
    dispatch::Queue::main()->after(1s, [&] { ranAt = time::monotonicNanoseconds(); });
    // The loop must not jump the clock past the after() deadline to its own 5 s time-out.
    loop->runInMode(kDefaultMode, 5s, true);
    EXPECT_EQ(ranAt - start, 1'000'000'000);
}

TEST_F(MainRunLoopTest, MainQueueKeepsTheDefaultModeFromFinishing) {
    EXPECT_EQ(loop->runInMode(kDefaultMode, 2s), RunResult::TimedOut);
    EXPECT_EQ(loop->runInMode("NothingHere", 2s), RunResult::Finished);
}

TEST_F(MainRunLoopTest, AsyncFromAnotherThreadWakesTheWaitingMainLoop) {
    std::thread::id ranOn;
    std::thread other([&] {
        // After 20 s of real time the block is queued anyway, so the spin ends even if the loop
        // never reports that it waits.
        auto until = std::chrono::steady_clock::now() + 20s;
        while (!loop->isWaiting() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        dispatch::Queue::main()->async([&] {
            ranOn = std::this_thread::get_id();
            loop->stop();
        });
    });
    loop->run();
    other.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(MainRunLoopTest, BlocksQueuedByAMainQueueBlockRunOnALaterPass) {
    std::vector<int> order;
    auto q = dispatch::Queue::main();
    q->async([&] {
        order.push_back(1);
        // Queued while the first block runs, so 3 lands behind 2, and the same runInMode() call
        // must make a further pass to reach it.
        q->async([&] { order.push_back(3); });
    });
    q->async([&] { order.push_back(2); });
    EXPECT_EQ(loop->runInMode(kDefaultMode, 1s), RunResult::TimedOut);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace kestros::runloop
