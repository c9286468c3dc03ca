#include <gtest/gtest.h>

#include "kestros/fku/DispatchTimerService.h"
#include "kestros/testing/DeviceTest.h"

namespace fku = kestros::fku;
namespace dispatch = kestros::dispatch;
using namespace std::chrono_literals;
using fku::TimeType;

namespace {

class TimerServiceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        service = fku::make_shared_ptr<fku::DispatchTimerService>(nullptr);
        service->execute_async([s = service] { s->init_sync(); });
        drain();
    }
    void TearDown() override {
        service.reset();
        drain();
        DeviceTest::TearDown();
    }
    std::shared_ptr<fku::DispatchTimerService> service;
    dispatch::QueuePtr q = dispatch::Queue::createSerial("client");
};

TEST_F(TimerServiceTest, OneShotFiresOnceAtItsDeadlineOnTheGivenQueue) {
    int fired = 0;
    bool onQueue = false;
    auto t = service->createOneShotTimer("DTMFSoftPauseTimer", TimeType::kMonotonic, 3000000us, q, [&] {
        ++fired;
        onQueue = q->isCurrent();
    });
    advance(2999ms);
    EXPECT_EQ(fired, 0);
    advance(1ms);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(onQueue);
    advance(10s);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(t->getName(), "DTMFSoftPauseTimer");
}

TEST_F(TimerServiceTest, PeriodicFiresEveryPeriodUntilReleased) {
    int fired = 0;
    auto t = service->createPeriodicTimer("tick", TimeType::kUptime, 1000000us, q, [&] { ++fired; });
    advance(3500ms);
    EXPECT_EQ(fired, 3);
    t.reset();
    advance(5s);
    EXPECT_EQ(fired, 3);
}

TEST_F(TimerServiceTest, ReleasingAPendingTimerCancelsIt) {
    int fired = 0;
    auto t = service->createOneShotTimer("never", TimeType::kMonotonic, 1000us, [&] { ++fired; });
    t.reset();
    advance(1s);
    EXPECT_EQ(fired, 0);
}

TEST_F(TimerServiceTest, ScheduleAfterFiresOnceWithNothingToKeep) {
    int onClient = 0, onService = 0;
    service->scheduleAfter("later", TimeType::kMonotonic, 500000us, q, [&] { ++onClient; });
    service->scheduleAfter("own", TimeType::kMonotonic, 500000us, [&] {
        EXPECT_TRUE(service->isOnQueue());
        ++onService;
    });
    advance(499ms);
    EXPECT_EQ(onClient + onService, 0);
    advance(2s);
    EXPECT_EQ(onClient, 1);
    EXPECT_EQ(onService, 1);
}

TEST_F(TimerServiceTest, NowFollowsThePlatformClock) {
    int64_t before = service->now();
    clock().advance(1500ms);
    EXPECT_EQ(service->now() - before, 1500000);
}

}  // namespace
