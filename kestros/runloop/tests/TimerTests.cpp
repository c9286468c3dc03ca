/*
 * Checks when timers and display links fire by running the current thread's loop for a limited
 * time and comparing the recorded times with exact milliseconds. The fixture supplies the loop and
 * the zero point of those times. Callbacks append to vectors local to the test, and the run's
 * result tells whether the mode ran out of timers (Finished) or reached its limit (TimedOut). The
 * exact values depend on the fixture's clock, which a test can also advance by hand.
 */
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/runloop/DisplayLink.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Timer.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::runloop {
namespace {

using namespace std::chrono_literals;

// A mode apart from the default one, so a run in it can end as Finished once the test's own timers
// are gone.
constexpr char kMode[] = "TimerTestMode";

class TimerTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        loop = RunLoop::current();
        start_ = time::monotonicNanoseconds();
    }
    // Time since the test began, in milliseconds.
    int64_t nowMs() const { return (time::monotonicNanoseconds() - start_) / 1'000'000; }

    RunLoopPtr loop;

private:
    // Subtracted in nowMs(), whose integer division drops any part of a millisecond.
    int64_t start_ = 0;
};

TEST_F(TimerTest, OneShotFiresOnceAtItsDateAndIsInvalidated) {
    std::vector<int64_t> fired;
    auto timer = Timer::create(1500ms, 0s, [&](Timer&) { fired.push_back(nowMs()); });
    EXPECT_FALSE(timer->repeats());
    loop->addTimer(timer, kMode);
    EXPECT_EQ(loop->runInMode(kMode, 10s), RunResult::Finished);
    EXPECT_EQ(fired, std::vector<int64_t>{1500});
    EXPECT_FALSE(timer->isValid());
    EXPECT_FALSE(loop->containsTimer(timer, kMode));
}

TEST_F(TimerTest, RepeatingTimerFiresEveryInterval) {
    std::vector<int64_t> fired;
    auto timer = Timer::create(1s, 1s, [&](Timer&) { fired.push_back(nowMs()); });
    loop->addTimer(timer, kMode);
    // The limit lies between the third date (3000) and the fourth (4000), so the count does not
    // hang on a boundary.
    EXPECT_EQ(loop->runInMode(kMode, 3500ms), RunResult::TimedOut);
    EXPECT_EQ(fired, (std::vector<int64_t>{1000, 2000, 3000}));
}

TEST_F(TimerTest, RepeatingTimerFiresOnceAfterALongGapAndKeepsItsPhase) {
    std::vector<int64_t> fired;
    auto timer = Timer::create(1s, 1s, [&](Timer&) { fired.push_back(nowMs()); });
    loop->addTimer(timer, kMode);
    // The limit equals the first fire date: a timer due exactly at the limit still fires.
    EXPECT_EQ(loop->runInMode(kMode, 1s), RunResult::TimedOut);
    ASSERT_EQ(fired, std::vector<int64_t>{1000});

    // Time goes from 1000 to 11500, past the dates 2000 to 11000. The zero-length run below must
    // fire once for all of them, and the next date is 12000, on the original one-second grid, not
    // 12500.
    clock().advance(10500ms);  // the loop did not run for ten intervals
    EXPECT_EQ(loop->runInMode(kMode, 0s), RunResult::TimedOut);
    EXPECT_EQ(fired, (std::vector<int64_t>{1000, 11500}));
    EXPECT_EQ(loop->runInMode(kMode, 1s), RunResult::TimedOut);
    EXPECT_EQ(fired, (std::vector<int64_t>{1000, 11500, 12000}));
}

TEST_F(TimerTest, MovedFireDateIsHonoured) {
    struct Case {
        const char* name;
        Duration initial;
        Duration moveTo;
        int64_t expectedMs;
    } cases[] = {
        {"earlier", 10s, 2s, 2000},
        {"later", 1s, 4s, 4000},
        {"into the past fires at once", 5s, -3s, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one loop and one clock, so each measures from its own start; the second
        // begins about 2000 ms into the test.
        int64_t base = nowMs();
        std::vector<int64_t> fired;
        auto timer = Timer::create(c.initial, 0s, [&](Timer&) { fired.push_back(nowMs() - base); });
        loop->addTimer(timer, kMode);
        // Moved after it was added, so the loop has to follow the new date of a timer it already
        // holds.
        timer->setFireDateFromNow(c.moveTo);
        EXPECT_EQ(loop->runInMode(kMode, 20s), RunResult::Finished);
        EXPECT_EQ(fired, std::vector<int64_t>{c.expectedMs});
    }
}

TEST_F(TimerTest, FireDateInAbsoluteTimeIsKeptAcrossAMove) {
    std::vector<int64_t> fired;
    auto timer = Timer::createWithFireDate(time::absoluteTime() + 3.0, 0s, [&](Timer&) { fired.push_back(nowMs()); });
    // Fire dates are floating-point seconds, hence a tolerance instead of equality.
    EXPECT_NEAR(timer->fireDate() - time::absoluteTime(), 3.0, 1e-6);
    loop->addTimer(timer, kMode);
    timer->setFireDate(time::absoluteTime() + 7.0);
    EXPECT_NEAR(timer->fireDate() - time::absoluteTime(), 7.0, 1e-6);
    EXPECT_EQ(loop->runInMode(kMode, 20s), RunResult::Finished);
    EXPECT_EQ(fired, std::vector<int64_t>{7000});
}

TEST_F(TimerTest, OneShotMovedInsideItsCallbackStaysScheduled) {
    std::vector<int64_t> fired;
    auto timer = Timer::create(1s, 0s, [&](Timer& t) {
        fired.push_back(nowMs());
        // The size already includes this firing: the first and second move the date to 3000 and
        // 5000, the third leaves it alone, and only then does the one-shot end and the run finish.
        if (fired.size() < 3) t.setFireDateFromNow(2s);
    });
    loop->addTimer(timer, kMode);
    EXPECT_EQ(loop->runInMode(kMode, 20s), RunResult::Finished);
    EXPECT_EQ(fired, (std::vector<int64_t>{1000, 3000, 5000}));
}

TEST_F(TimerTest, InvalidateInsideItsOwnCallbackStopsARepeatingTimer) {
    int fired = 0;
    auto timer = Timer::create(1s, 1s, [&](Timer& t) {
        ++fired;
        t.invalidate();
    });
    loop->addTimer(timer, kMode);
    // Only kMode is run, yet invalidating must also take the timer out of this second mode.
    loop->addTimer(timer, kTrackingMode);
    EXPECT_EQ(loop->runInMode(kMode, 10s), RunResult::Finished);
    EXPECT_EQ(fired, 1);
    // The run ended with the invalidation at 1000 ms instead of waiting out its 10 s.
    EXPECT_EQ(nowMs(), 1000);
    EXPECT_FALSE(loop->containsTimer(timer, kTrackingMode));
}

TEST_F(TimerTest, ToleranceLetsOneWakeUpServeSeveralTimers) {
    std::vector<std::pair<char, int64_t>> fired;
    auto a = Timer::create(1s, 0s, [&](Timer&) { fired.emplace_back('a', nowMs()); });
    // Timer a may fire anywhere from 1000 to 2000 ms; b is due at 1500, inside that window, so
    // both are served then.
    a->setTolerance(1s);
    auto b = Timer::create(1500ms, 0s, [&](Timer&) { fired.emplace_back('b', nowMs()); });
    loop->addTimer(a, kMode);
    loop->addTimer(b, kMode);
    EXPECT_EQ(loop->runInMode(kMode, 10s), RunResult::Finished);
    EXPECT_EQ(fired, (std::vector<std::pair<char, int64_t>>{{'a', 1500}, {'b', 1500}}));
}

TEST_F(TimerTest, TimerBelongsToOneLoop) {
    auto timer = Timer::create(1s, 0s, [](Timer&) {});
    loop->addTimer(timer, kMode);
    RunLoopPtr other;
    // Starts as true so that the check below passes only if the worker really stored false.
    bool otherHasIt = true;
    std::thread worker([&] {
        other = RunLoop::current();
        other->addTimer(timer, kMode);
        otherHasIt = other->containsTimer(timer, kMode);
    });
    // Joining before the checks makes the worker's writes visible here and keeps the captured
    // locals alive while it uses them.
    worker.join();
    EXPECT_FALSE(otherHasIt);
    EXPECT_TRUE(loop->containsTimer(timer, kMode));
}

TEST_F(TimerTest, DisplayLinkDeliversFramesUnlessPaused) {
    std::vector<int64_t> frames;
    auto link = DisplayLink::create([&](DisplayLink& l) {
        frames.push_back(nowMs());
        EXPECT_DOUBLE_EQ(l.timestamp(), time::uptimeSeconds());
    });
    link->addToRunLoop(loop);
    // A sixtieth of a second in whole nanoseconds. Six intervals make 99'999'996 ns, so the sixth
    // frame just fits into the 100 ms run below.
    EXPECT_EQ(link->frameInterval(), Duration(16'666'666));

    EXPECT_EQ(loop->runInMode(kDefaultMode, 100ms), RunResult::TimedOut);
    EXPECT_EQ(frames.size(), 6u);

    frames.clear();
    link->setPaused(true);
    // A paused link still keeps this mode from finishing, so the run uses its whole second and
    // time reaches 1100 ms.
    EXPECT_EQ(loop->runInMode(kTrackingMode, 1s), RunResult::TimedOut);
    EXPECT_TRUE(frames.empty());

    link->setPaused(false);
    // 20 frames a second are 50 ms apart: counted from 1100, the frames come at 1150 to 1300, the
    // last one right at the limit.
    link->setPreferredFramesPerSecond(20);
    EXPECT_EQ(loop->runInMode(kTrackingMode, 200ms), RunResult::TimedOut);
    EXPECT_EQ(frames, (std::vector<int64_t>{1150, 1200, 1250, 1300}));

    link->invalidate();
    frames.clear();
    // Expected to time out even with the link gone, unlike kMode, which finishes when its timers
    // are gone.
    EXPECT_EQ(loop->runInMode(kDefaultMode, 1s), RunResult::TimedOut);
    EXPECT_TRUE(frames.empty());
    EXPECT_FALSE(link->isValid());
}

}  // namespace
}  // namespace kestros::runloop
