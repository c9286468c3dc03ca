/*
 * Drives timers, signals, pipe readers and memory pressure through event sources that deliver to
 * serial queues. The usual path is to create a source, set its handler, resume it, cause the
 * event, and then let the handler run with drain() or advance(). A source starts out suspended, so
 * nothing is delivered before its first resume. Inside the handler, data() tells what was gathered
 * for that delivery, such as merged timer fires, raised signals or readable bytes. The timer tests
 * use two ways to move time: clock().advance() jumps without running handlers, while the fixture's
 * advance() runs what falls due along the way.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/dispatch/Source.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::dispatch {
namespace {

using namespace std::chrono_literals;

class TimerTest : public testing::DeviceTest {
protected:
    int64_t elapsed() const { return time::monotonicNanoseconds() - start_; }
    // Builds a timer on the fixture's queue whose handler appends the time since SetUp(), in whole
    // milliseconds, to fires. The vector is held by reference and must outlive the deliveries.
    // Without an aggregate the timer belongs to none.
    std::shared_ptr<TimerSource> timer(std::vector<int64_t>& fires, std::shared_ptr<TimerAggregate> agg = nullptr) {
        auto t = TimerSource::create(q_, std::move(agg));
        t->setHandler([this, &fires] { fires.push_back(elapsed() / 1'000'000); });
        return t;
    }
    void SetUp() override {
        DeviceTest::SetUp();
        q_ = Queue::createSerial("timers");
        // The zero point for elapsed(), so recorded fires read as offsets from the start of the
        // test.
        start_ = clock().monotonicNanoseconds();
    }
    QueuePtr q_;
    int64_t start_ = 0;
};

TEST_F(TimerTest, OneShotFiresExactlyAtTheDeadlineDespiteLeeway) {
    std::vector<int64_t> fires;
    auto t = timer(fires);
    // The arguments are delay, interval and leeway; a zero interval means a single fire. The clock
    // ends at 1099 ms, yet the one fire is recorded at 100, not at 150 where the leeway would
    // allow it.
    t->setTimer(100ms, 0s, 50ms);
    t->resume();
    advance(99ms);
    EXPECT_TRUE(fires.empty());
    advance(1s);
    EXPECT_EQ(fires, (std::vector<int64_t>{100}));
}

TEST_F(TimerTest, IntervalTimerFiresEveryInterval) {
    std::vector<int64_t> fires;
    auto t = timer(fires);
    t->setTimer(10ms, 20ms);
    t->resume();
    advance(75ms);
    // The first fire comes after the 10 ms delay and the others 20 ms apart; the next would be at
    // 90, beyond the 75 ms advanced.
    EXPECT_EQ(fires, (std::vector<int64_t>{10, 30, 50, 70}));
}

TEST_F(TimerTest, MissedFiresMergeIntoOneDeliveryWithTheirCount) {
    std::vector<int64_t> fires;
    uint64_t data = 0;
    auto t = TimerSource::create(q_);
    t->setHandler([&] { data = t->data(); });
    t->setTimer(10ms, 10ms);
    t->resume();
    clock().advance(35ms);  // straight past three deadlines, without stepping
    drain();
    // The deadlines at 10, 20 and 30 ms had passed, and one handler call reports all three.
    EXPECT_EQ(data, 3u);
    data = 0;
    advance(5ms);  // next deadline at 40 ms
    // The count starts afresh with each delivery: this is 1, not 4.
    EXPECT_EQ(data, 1u);
}

TEST_F(TimerTest, CancelOnTheTimersQueueStopsFurtherHandlers) {
    std::vector<int64_t> fires;
    auto t = TimerSource::create(q_);
    bool cancelHandlerRan = false;
    t->setHandler([&] {
        fires.push_back(elapsed() / 1'000'000);
        // Cancels from inside the second call, at 20 ms. The remaining 80 ms of the advance must
        // bring no further fire, though eight more deadlines would fall in it.
        if (fires.size() == 2) t->cancel();
    });
    t->setCancelHandler([&] { cancelHandlerRan = true; });
    t->setTimer(10ms, 10ms);
    t->resume();
    advance(100ms);
    EXPECT_EQ(fires, (std::vector<int64_t>{10, 20}));
    EXPECT_TRUE(cancelHandlerRan);
    EXPECT_TRUE(t->isCancelled());
}

TEST_F(TimerTest, CancelDropsAFireAlreadyQueued) {
    std::vector<int64_t> fires;
    auto t = timer(fires);
    t->setTimer(10ms);
    t->resume();
    clock().advance(10ms);  // the fire is queued, not run
    // Cancelling after the deadline but before the drain must still keep the handler from running.
    t->cancel();
    drain();
    EXPECT_TRUE(fires.empty());
}

TEST_F(TimerTest, SetTimerAgainReArms) {
    std::vector<int64_t> fires;
    auto t = timer(fires);
    t->setTimer(50ms);
    t->resume();
    advance(20ms);
    t->setTimer(50ms);  // from now: 70 ms
    advance(100ms);
    EXPECT_EQ(fires, (std::vector<int64_t>{70}));
    // Disarms the timer: its deadline becomes INT64_MAX, and an hour of advancing adds no fire.
    t->setTimer(TimerSource::kNever);
    EXPECT_EQ(t->deadline(), INT64_MAX);
    advance(1h);
    EXPECT_EQ(fires.size(), 1u);
}

TEST_F(TimerTest, SuspendedTimerDeliversOnResume) {
    std::vector<int64_t> fires;
    auto t = timer(fires);
    t->setTimer(10ms);
    advance(20ms);  // never resumed yet
    EXPECT_TRUE(fires.empty());
    // The deadline at 10 ms passed while the timer was suspended. The fire is kept and delivered
    // now, so it is recorded at 20.
    t->resume();
    drain();
    EXPECT_EQ(fires, (std::vector<int64_t>{20}));
}

TEST_F(TimerTest, ReArmingDropsAFireThatCameWhileSuspended) {
    std::vector<int64_t> fires;
    auto t = timer(fires);
    t->setTimer(10ms);
    t->resume();
    t->suspend();
    advance(20ms);  // fires while suspended: held for delivery
    t->setTimer(10ms);  // the held fire belongs to the replaced deadline
    // Without the re-arm this resume would deliver the held fire at 20 ms. The new deadline is 20
    // + 10 = 30 ms, which is the one fire recorded.
    t->resume();
    drain();
    EXPECT_TRUE(fires.empty());
    advance(10ms);
    EXPECT_EQ(fires, (std::vector<int64_t>{30}));
}

TEST_F(TimerTest, WallTimerFollowsTheWallClockNotTheMonotonicOne) {
    std::vector<int64_t> fires;
    auto t = timer(fires);
    t->setWallTimer(3600s, 1s);
    t->resume();
    advance(10s);
    EXPECT_TRUE(fires.empty());
    // Only the wall clock jumps past the deadline: the timer fires although the monotonic
    // clock is still far from it.
    clock().setWall(clock().wallNanoseconds() + int64_t(3600) * 1'000'000'000);
    drain();
    // Fires are recorded in monotonic time, which has moved just 10 s, although the wall clock
    // jumped an hour.
    EXPECT_EQ(fires, (std::vector<int64_t>{10000}));

    // A jump backwards puts the fire off by as much.
    t->setWallTimer(100s);
    // The deadline was 100 s of wall time away, and setting the clock back 50 s makes that 150 s.
    // Nothing fires after the next 100 s; after 50 s more the timer fires at 10 + 150 = 160 s of
    // monotonic time.
    clock().setWall(clock().wallNanoseconds() - int64_t(50) * 1'000'000'000);
    advance(100s);
    EXPECT_EQ(fires.size(), 1u);
    advance(50s);
    EXPECT_EQ(fires, (std::vector<int64_t>{10000, 160000}));
}

TEST_F(TimerTest, TimersFireInDeadlineOrderAcrossQueues) {
    std::vector<std::string> log;
    auto other = Queue::createSerial("other");
    auto a = TimerSource::create(q_);
    auto b = TimerSource::create(other);
    a->setHandler([&] { log.push_back("a"); });
    b->setHandler([&] { log.push_back("b"); });
    // The later timer is armed and resumed first, so the expected order can come only from the
    // deadlines.
    a->setTimer(30ms);
    b->setTimer(10ms);
    a->resume();
    b->resume();
    advance(1s);
    EXPECT_EQ(log, (std::vector<std::string>{"b", "a"}));
}

TEST_F(TimerTest, AggregateDelayIsTheEarliestMemberDeadline) {
    auto agg = TimerAggregate::create();
    EXPECT_EQ(agg->getDelay(), kForever);
    std::vector<int64_t> fires;
    auto a = timer(fires, agg);
    auto b = timer(fires, agg);
    auto outsider = timer(fires);
    // Has the nearest deadline of the three but belongs to no aggregate, so it must not affect
    // getDelay().
    outsider->setTimer(1ms);
    a->setTimer(300ms);
    b->setTimer(100ms);
    // None of these timers has been resumed: an armed deadline counts for the aggregate even while
    // its timer is suspended.
    EXPECT_EQ(agg->getDelay(), 100ms);
    clock().advance(40ms);
    EXPECT_EQ(agg->getDelay(), 60ms);
    b->cancel();
    // With b cancelled, a decides: 300 ms less the 40 ms already passed.
    EXPECT_EQ(agg->getDelay(), 260ms);
    a->setTimer(TimerSource::kNever);
    EXPECT_EQ(agg->getDelay(), kForever);
}

TEST_F(TimerTest, AggregateTellsTheEarliestMembersLeeway) {
    auto agg = TimerAggregate::create();
    Duration leeway{};
    // With no member armed, both the returned delay and the leeway written through the pointer are
    // kForever.
    EXPECT_EQ(agg->getDelay(&leeway), kForever);
    EXPECT_EQ(leeway, kForever);
    std::vector<int64_t> fires;
    auto late = timer(fires, agg);
    auto early = timer(fires, agg);
    late->setTimer(600s, 0s, 300s);
    early->setTimer(90s, 0s, 45s);
    EXPECT_EQ(agg->getDelay(&leeway), 90s);
    // The leeway belongs to the member that set the delay. It is not a minimum of its own: once
    // early is cancelled it rises to 300 s along with the delay.
    EXPECT_EQ(leeway, 45s);
    early->cancel();
    EXPECT_EQ(agg->getDelay(&leeway), 600s);
    EXPECT_EQ(leeway, 300s);
}

TEST_F(TimerTest, RegistrationHandlerRunsOnceOnFirstResumeBeforeAnyFire) {
    std::vector<std::string> log;
    auto t = TimerSource::create(q_);
    t->setHandler([&] { log.push_back("fire"); });
    t->setRegistrationHandler([&] { log.push_back("registered"); });
    // Due at once, yet nothing may run until the first resume.
    t->setTimer(0s);
    drain();
    EXPECT_TRUE(log.empty());
    t->resume();
    // Suspending and resuming again before any drain must neither lose the registration call nor
    // repeat it, and it must still come ahead of the fire.
    t->suspend();
    t->resume();
    advance(1ms);
    EXPECT_EQ(log, (std::vector<std::string>{"registered", "fire"}));

    auto cancelled = TimerSource::create(q_);
    bool ran = false;
    cancelled->setRegistrationHandler([&] { ran = true; });
    // Cancelled before its first resume, so the registration handler is never called.
    cancelled->cancel();
    cancelled->resume();
    drain();
    EXPECT_FALSE(ran);
}

class SignalSourceTest : public testing::DeviceTest {};

TEST_F(SignalSourceTest, RaisedSignalReachesTheHandlerOnItsQueue) {
    auto q = Queue::createSerial("signals");
    auto s = SignalSource::create(SIGUSR1, q);
    ASSERT_NE(s, nullptr);
    int calls = 0;
    uint64_t count = 0;
    bool onQueue = false;
    s->setHandler([&] {
        ++calls;
        count = s->data();
        onQueue = q->isCurrent();
    });
    s->resume();
    raise(SIGUSR1);
    // Both signals arrive before the queue gets to run, so they merge into one handler call whose
    // data() is 2.
    raise(SIGUSR1);
    drain();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(onQueue);
    s->cancel();
    drain();
}

// A program that blocks a signal in every thread (so that no handler runs on a thread that may
// never leave its wait) still hears it; once the source is gone the signal stays pending, as the
// program asked.
TEST_F(SignalSourceTest, BlockedSignalReachesTheHandlerWhileTheSourceLives) {
    sigset_t usr1, before;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    // Blocks the signal for this thread and saves the old mask, which is put back at the end.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &before), 0);
    // Asks the system whether SIGUSR1 is waiting undelivered for this thread or the process.
    auto pending = [&] {
        sigset_t set;
        sigpending(&set);
        return sigismember(&set, SIGUSR1) == 1;
    };
    auto q = Queue::createSerial("signals");
    auto s = SignalSource::create(SIGUSR1, q);
    int calls = 0;
    s->setHandler([&] { ++calls; });
    s->resume();
    raise(SIGUSR1);
    drain();
    EXPECT_EQ(calls, 1);
    // The source consumed the signal rather than just noticing it, so nothing is left pending.
    EXPECT_FALSE(pending());
    s->cancel();
    drain();
    // With the source cancelled nobody takes this one: the handler count stays at 1 and the signal
    // remains pending.
    raise(SIGUSR1);
    drain();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(pending());
    // Taken here before the mask is given back, where the default action would end the tests.
    const timespec now{0, 0};
    // The zero timeout makes this a poll: it takes a pending SIGUSR1 if there is one, and fails,
    // ending the loop, when none is left.
    while (sigtimedwait(&usr1, nullptr, &now) == SIGUSR1) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TEST_F(SignalSourceTest, RejectsSignalsThatCannotBeCaught) {
    // SIGKILL cannot be caught or blocked, and 0 is not a signal number, so create() returns null
    // for both.
    EXPECT_EQ(SignalSource::create(SIGKILL, Queue::global()), nullptr);
    EXPECT_EQ(SignalSource::create(0, Queue::global()), nullptr);
}

class ReadSourceTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_EQ(pipe(fds_), 0);
    }
    void TearDown() override {
        // A negative descriptor means already closed or never opened. A test that closes an end
        // itself must store -1 here, or this would close the same number twice.
        if (fds_[0] >= 0) close(fds_[0]);
        if (fds_[1] >= 0) close(fds_[1]);
        DeviceTest::TearDown();
    }
    int fds_[2] = {-1, -1};
};

TEST_F(ReadSourceTest, HandlerRunsWhileThePipeIsReadable) {
    auto q = Queue::createSerial("reader");
    auto r = ReadSource::create(fds_[0], q);
    std::string got;
    std::vector<uint64_t> available;
    r->setHandler([&] {
        available.push_back(r->data());
        char buf[64];
        ssize_t n = read(fds_[0], buf, sizeof buf);
        if (n > 0) got.append(buf, size_t(n));
    });
    r->resume();
    drain();
    // An empty pipe is not readable, so resuming alone brings no call.
    EXPECT_TRUE(available.empty());
    ASSERT_EQ(write(fds_[1], "hello", 5), 5);
    drain();
    EXPECT_EQ(got, "hello");
    // data() gave the number of bytes waiting. The handler read all five, so the pipe was no
    // longer readable and no second call followed.
    EXPECT_EQ(available, (std::vector<uint64_t>{5}));
    ASSERT_EQ(write(fds_[1], "!", 1), 1);
    drain();
    EXPECT_EQ(got, "hello!");
}

TEST_F(ReadSourceTest, AnUncountedSourceDeliversEachReadinessWithDataOne) {
    auto q = Queue::createSerial("reader");
    auto r = ReadSource::createUncounted(fds_[0], q);
    std::string got;
    std::vector<uint64_t> available;
    r->setHandler([&] {
        available.push_back(r->data());
        char buf[64];
        ssize_t n = read(fds_[0], buf, sizeof buf);
        if (n > 0) got.append(buf, size_t(n));
    });
    r->resume();
    ASSERT_EQ(write(fds_[1], "hello", 5), 5);
    drain();
    ASSERT_EQ(write(fds_[1], "!", 1), 1);
    drain();
    EXPECT_EQ(got, "hello!");
    // Five bytes and then one byte both report 1: the value marks readiness and says nothing about
    // how much there is to read.
    EXPECT_EQ(available, (std::vector<uint64_t>{1, 1}));
}

// A handler of an edge source that reads one byte per call: without watchAgain() the bytes left
// wait for the next arrival; with it, they are reported again until read.
TEST_F(ReadSourceTest, AnEdgeSourceReportsArrivalsAndWhatWatchAgainFindsLeft) {
    for (bool again : {false, true}) {
        SCOPED_TRACE(again ? "watching again" : "not watching again");
        int p[2];
        // Each round gets its own pipe, because the round without watchAgain() leaves a byte
        // unread that must not leak into the next one.
        ASSERT_EQ(pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
        auto q = Queue::createSerial("reader");
        auto r = ReadSource::createEdge(p[0], q);
        std::string got;
        std::vector<uint64_t> available;
        r->setHandler([&] {
            available.push_back(r->data());
            char c;
            if (read(p[0], &c, 1) == 1) got.push_back(c);
            if (again) r->watchAgain();
        });
        r->resume();
        ASSERT_EQ(write(p[1], "ab", 2), 2);
        drain();
        // Both bytes arrive in one write. Without watchAgain() that is one call, which reads a;
        // with it, the byte left over brings a second call.
        EXPECT_EQ(got, again ? "ab" : "a");
        ASSERT_EQ(write(p[1], "c", 1), 1);
        drain();
        // The new arrival brings one more call without watchAgain(), and it reads the b left from
        // before, so c stays in the pipe.
        EXPECT_EQ(got, again ? "abc" : "ab");
        // One entry per byte read: no call found the pipe empty, not even after watchAgain() on a
        // drained pipe.
        EXPECT_EQ(available, std::vector<uint64_t>(got.size(), 1));
        // The source is cancelled and the queue drained before the descriptors are closed, so it
        // does not go on watching a closed one.
        r->cancel();
        drain();
        close(p[0]);
        close(p[1]);
    }
}

// Without a poller thread nobody would look after a delay: the watch comes back at once.
TEST_F(ReadSourceTest, AWatchDeferredWithoutAPollerThreadComesBackAtOnce) {
    // The handler below reads until read() fails; on a blocking pipe the last read would hang the
    // test.
    ASSERT_EQ(fcntl(fds_[0], F_SETFL, O_NONBLOCK), 0);
    auto q = Queue::createSerial("reader");
    auto r = ReadSource::createEdge(fds_[0], q);
    std::string got;
    r->setHandler([&] {
        char buf[8];
        for (ssize_t n; (n = read(fds_[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    });
    r->resume();
    // Stopped before the write, so the arrival goes unreported and the byte waits in the pipe.
    r->stopWatching();
    ASSERT_EQ(write(fds_[1], "x", 1), 1);
    drain();
    EXPECT_EQ(got, "");
    r->watchAgainAfter(std::chrono::hours(1));
    // The clock is not moved at all, so the byte can arrive here only if the one-hour delay was
    // dropped.
    drain();
    EXPECT_EQ(got, "x");
    r->cancel();
    drain();
}

TEST_F(ReadSourceTest, CancelRunsTheCancelHandlerAndStopsDelivery) {
    auto q = Queue::createSerial("reader");
    auto r = ReadSource::create(fds_[0], q);
    int calls = 0;
    bool cancelled = false;
    r->setHandler([&] { ++calls; });
    r->setCancelHandler([&] {
        cancelled = true;
        // The descriptor is closed in the cancel handler, once the source has finished with it,
        // and the -1 tells TearDown() to leave it alone.
        close(fds_[0]);
        fds_[0] = -1;
    });
    r->resume();
    r->cancel();
    // The pipe becomes readable after the cancel but before the queue has run, and the handler
    // still must not be called. The read end is open at this point, since the cancel handler that
    // closes it waits for the drain.
    ASSERT_EQ(write(fds_[1], "x", 1), 1);
    drain();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(cancelled);
}

class MemoryStatusTest : public testing::DeviceTest {};

TEST_F(MemoryStatusTest, SimulatedPressureReachesSourcesWhoseMaskMatches) {
    auto q = Queue::createSerial("memory");
    // Created without a mask; the results show that it then hears warning and critical but not the
    // return to normal.
    auto all = MemoryStatusSource::create(q);
    auto critical = MemoryStatusSource::create(q, kMemoryCritical);
    std::vector<uint64_t> allSeen, criticalSeen;
    all->setHandler([&] { allSeen.push_back(all->data()); });
    critical->setHandler([&] { criticalSeen.push_back(critical->data()); });
    all->resume();
    critical->resume();
    simulateMemoryPressure(kMemoryWarning);
    // Draining after each change gives each level its own delivery, so the recorded values can be
    // compared one by one.
    drain();
    simulateMemoryPressure(kMemoryCritical);
    drain();
    simulateMemoryPressure(kMemoryNormal);
    drain();
    EXPECT_EQ(allSeen, (std::vector<uint64_t>{kMemoryWarning, kMemoryCritical}));
    EXPECT_EQ(criticalSeen, (std::vector<uint64_t>{kMemoryCritical}));
}

}  // namespace
}  // namespace kestros::dispatch
