/*
 * Checks that racing first callers get one shared timer service, and that a periodic timer fires
 * on its client's queue for as long as its handle is held.
 */
#include "Telvane/Source/Utilities/FNKTimerService.h"

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"

namespace {

using namespace std::chrono_literals;

class FNKTimerServiceTest : public kestros::testing::DeviceTest {};

TEST_F(FNKTimerServiceTest, OneServiceForConcurrentFirstCallers) {
    std::shared_ptr<FNKTimerService> a, b;
    std::thread t1([&] { a = FNKTimerService::instance(); });
    std::thread t2([&] { b = FNKTimerService::instance(); });
    // Both threads must end before a and b are read.
    t1.join();
    t2.join();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, FNKTimerService::instance());
}

TEST_F(FNKTimerServiceTest, PeriodicTimerRunsOnItsQueueUntilReleased) {
    auto queue = kestros::dispatch::Queue::createSerial("client");
    int fired = 0;
    bool onQueue = true;
    auto timer = FNKTimerService::instance()->createPeriodicTimer(
        "QpcCallbackWatchdog", fku::TimeType::kMonotonic, 15'000'000us, queue, [&] {
            ++fired;
            // Accumulated with &&, so a single run off the queue leaves it false.
            onQueue = onQueue && queue->isCurrent();
        });
    EXPECT_EQ(timer->getName(), "QpcCallbackWatchdog");
    // 15,000,000 µs is 15 s, so 45 s holds three firings.
    advance(45s);
    EXPECT_EQ(fired, 3);
    EXPECT_TRUE(onQueue);
    timer.reset();
    advance(45s);
    EXPECT_EQ(fired, 3);
}

}  // namespace
