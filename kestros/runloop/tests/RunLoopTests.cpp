/*
 * Exercises a run loop on the test thread: how timers, sources, performed blocks and pipe-backed
 * port sources are served mode by mode, and which RunResult ends a run. A case adds items to a
 * mode, calls runInMode() and checks what ran, often with the exact clock time that passed. Those
 * exact times need a test clock that moves only as far as the loop takes it, while waits between
 * threads are bounded by the real steady_clock.
 */
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/runloop/PortSource.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Source.h"
#include "kestros/runloop/Timer.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::runloop {
namespace {

using namespace std::chrono_literals;

// Outside the common modes until a case passes it to addCommonMode(), so the main queue does not
// hold it open and a run in it can return Finished.
constexpr char kPrivateMode[] = "MmsRunLoopMode";

class RunLoopTest : public testing::DeviceTest {
protected:
    int64_t elapsed() const { return time::monotonicNanoseconds() - start_; }
    void SetUp() override {
        DeviceTest::SetUp();
        loop = RunLoop::current();
        // Taken after the base set-up, so elapsed() leaves out any clock time that passes there.
        start_ = time::monotonicNanoseconds();
    }
    RunLoopPtr loop;

private:
    int64_t start_ = 0;
};

// Spins (no sleeping) until cond holds; gives up after a generous real-time bound.
bool eventually(const std::function<bool()>& cond) {
    auto until = std::chrono::steady_clock::now() + 20s;
    while (!cond()) {
        // The clock is looked at only after cond() has failed, so a condition that already holds
        // gives true whatever the time.
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST_F(RunLoopTest, TimerInTrackingModeDoesNotFireWhileRunningDefault) {
    int fired = 0;
    auto timer = Timer::create(1s, 0s, [&](Timer&) { ++fired; });
    loop->addTimer(timer, kTrackingMode);

    // The 3 s run passes the timer's fire time at 1 s without firing it. The timer stays due, so
    // the tracking run below fires it even with a zero time-out, and its zero interval makes it
    // one-shot and therefore invalid afterwards.
    EXPECT_EQ(loop->runInMode(kDefaultMode, 3s), RunResult::TimedOut);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(timer->isValid());

    // The main loop's common modes never finish (the main queue counts as a source there).
    EXPECT_EQ(loop->runInMode(kTrackingMode, 0s), RunResult::TimedOut);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isValid());
}

TEST_F(RunLoopTest, CommonModesReachEveryModeOfTheSetIncludingOnesAddedLater) {
    int performed = 0;
    auto source = Source::create([&] { ++performed; });
    loop->addSource(source, kCommonModes);

    // The order of the rows matters: the last two run the same mode before and after it joins the
    // common set, and the source, added to kCommonModes beforehand, must follow it there.
    struct Case {
        const char* mode;
        bool addToCommonFirst;
        RunResult expected;
    } cases[] = {
        {kDefaultMode, false, RunResult::HandledSource},
        {kTrackingMode, false, RunResult::HandledSource},
        {kPrivateMode, false, RunResult::Finished},
        {kPrivateMode, true, RunResult::HandledSource},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.mode);
        if (c.addToCommonFirst) loop->addCommonMode(c.mode);
        int before = performed;
        // In the third row nothing performs and the signal stays pending. The fourth row signals
        // again and still expects a single perform, because the two signals coalesce.
        source->signal();
        EXPECT_EQ(loop->runInMode(c.mode, 0s, true), c.expected);
        EXPECT_EQ(performed - before, c.expected == RunResult::HandledSource ? 1 : 0);
        EXPECT_EQ(loop->containsSource(source, c.mode), c.expected == RunResult::HandledSource);
    }
    // Removal through kCommonModes must also reach kPrivateMode, which joined the set after the
    // source was added.
    loop->removeSource(source, kCommonModes);
    EXPECT_FALSE(loop->containsSource(source, kTrackingMode));
    EXPECT_FALSE(loop->containsSource(source, kPrivateMode));
}

TEST_F(RunLoopTest, PrivateModeRunsOnlyItsOwnItems) {
    std::vector<std::string> seen;
    auto own = Timer::create(1s, 0s, [&](Timer&) { seen.push_back(loop->currentMode()); });
    // Due at the same 1 s as own, so the mode alone decides which of the two fires.
    auto other = Timer::create(1s, 0s, [&](Timer&) { seen.push_back("default timer"); });
    loop->addTimer(own, kPrivateMode);
    loop->addTimer(other, kDefaultMode);

    EXPECT_EQ(loop->runInMode(kPrivateMode, 5s), RunResult::Finished);
    EXPECT_EQ(seen, std::vector<std::string>{kPrivateMode});
    EXPECT_EQ(elapsed(), int64_t(1'000'000'000)) << "the run ends when its last timer is gone";
    EXPECT_TRUE(other->isValid());
    // The mode name is set only for the length of a run; with no run active it is empty again.
    EXPECT_EQ(loop->currentMode(), "");
}

TEST_F(RunLoopTest, RunInModeReportsWhyItReturned) {
    // A row fills kPrivateMode through setup and gives the expected result with the exact clock
    // time used. A 10 s timer under a 3 s time-out, for example, must give TimedOut after 3 s,
    // while a 2 s one-shot under a 10 s time-out empties the mode and gives Finished after 2 s.
    struct Case {
        const char* name;
        std::function<void(RunLoop&, std::vector<TimerPtr>&, std::vector<SourcePtr>&)> setup;
        Duration timeout;
        bool once;
        RunResult expected;
        Duration elapsed;
    } cases[] = {
        {"empty mode", [](auto&, auto&, auto&) {}, 10s, false, RunResult::Finished, 0s},
        {"timer later than the deadline",
         [](RunLoop& l, auto& timers, auto&) {
             timers.push_back(Timer::create(10s, 0s, [](Timer&) {}));
             l.addTimer(timers.back(), kPrivateMode);
         },
         3s, false, RunResult::TimedOut, 3s},
        {"last one-shot timer fired",
         [](RunLoop& l, auto& timers, auto&) {
             timers.push_back(Timer::create(2s, 0s, [](Timer&) {}));
             l.addTimer(timers.back(), kPrivateMode);
         },
         10s, false, RunResult::Finished, 2s},
        {"signalled source",
         [](RunLoop& l, auto&, auto& sources) {
             sources.push_back(Source::create([] {}));
             l.addSource(sources.back(), kPrivateMode);
             sources.back()->signal();
         },
         10s, true, RunResult::HandledSource, 0s},
        {"stopped before the run",
         [](RunLoop& l, auto& timers, auto&) {
             timers.push_back(Timer::create(10s, 0s, [](Timer&) {}));
             l.addTimer(timers.back(), kPrivateMode);
             // No run is active here, so the stop has to be remembered and must end the next run
             // before any clock time passes.
             l.stop();
         },
         10s, false, RunResult::Stopped, 0s},
        {"stopped by a timer",
         [](RunLoop& l, auto& timers, auto&) {
             // The 1 s interval keeps the timer in the mode after it fires at 4 s, so the result
             // can only come from stop() and not from an emptied mode.
             timers.push_back(Timer::create(4s, 1s, [&l](Timer&) { l.stop(); }));
             l.addTimer(timers.back(), kPrivateMode);
         },
         10s, false, RunResult::Stopped, 4s},
        {"a source signalled without asking to return after it",
         [](RunLoop& l, auto&, auto& sources) {
             sources.push_back(Source::create([] {}));
             l.addSource(sources.back(), kPrivateMode);
             // With once set to false, handling the source does not end the run. The source stays
             // in the mode without a signal and holds the run open until its 5 s time-out.
             sources.back()->signal();
         },
         5s, false, RunResult::TimedOut, 5s},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TimerPtr> timers;
        std::vector<SourcePtr> sources;
        c.setup(*loop, timers, sources);
        int64_t before = time::monotonicNanoseconds();
        EXPECT_EQ(loop->runInMode(kPrivateMode, c.timeout, c.once), c.expected);
        EXPECT_EQ(time::monotonicNanoseconds() - before, c.elapsed.count());
        // Takes the row's items out of the mode, which the next row uses again; a leftover timer
        // would change its result and its elapsed time.
        for (auto& t : timers) t->invalidate();
        for (auto& s : sources) s->invalidate();
    }
}

TEST_F(RunLoopTest, StopOnlyEndsTheInnermostRun) {
    std::vector<RunResult> inner;
    // Due long after the 20 s run, so it never fires here. It keeps the private mode from
    // finishing once outer has fired.
    auto keepAlive = Timer::create(100s, 0s, [](Timer&) {});
    loop->addTimer(keepAlive, kPrivateMode);
    loop->addTimer(keepAlive, kTrackingMode);
    auto outer = Timer::create(1s, 0s, [&](Timer&) {
        // The first nested run uses up this stop and returns Stopped at once. The second lasts its
        // full second, from 1 s to 2 s, and the outer run goes on to its own deadline at 20 s.
        loop->stop();
        inner.push_back(loop->runInMode(kTrackingMode, 5s));
        inner.push_back(loop->runInMode(kTrackingMode, 1s));
    });
    loop->addTimer(outer, kPrivateMode);

    EXPECT_EQ(loop->runInMode(kPrivateMode, 20s), RunResult::TimedOut);
    EXPECT_EQ(inner, (std::vector<RunResult>{RunResult::Stopped, RunResult::TimedOut}));
    EXPECT_EQ(elapsed(), Duration(20s).count());
}

TEST_F(RunLoopTest, ReadySourcesPerformByOrderAndOnePerRunWhenAskedToReturn) {
    std::vector<int> performed;
    std::vector<SourcePtr> sources;
    // Added as 3, 1, 2, so that neither the order of adding nor its reverse can pass for the
    // sorted order.
    for (int order : {3, 1, 2}) {
        sources.push_back(Source::create([&performed, order] { performed.push_back(order); }, order));
        loop->addSource(sources.back(), kPrivateMode);
    }
    for (auto& s : sources) s->signal();
    EXPECT_EQ(loop->runInMode(kPrivateMode, 0s, true), RunResult::HandledSource);
    EXPECT_EQ(performed, std::vector<int>{1});
    // The first run returned after one source and left 2 and 3 signalled. Without the early
    // return, a single run performs both, even with a zero time-out.
    EXPECT_EQ(loop->runInMode(kPrivateMode, 0s), RunResult::TimedOut);
    EXPECT_EQ(performed, (std::vector<int>{1, 2, 3}));
}

TEST_F(RunLoopTest, SignalsCoalesceUntilThePerform) {
    int performed = 0;
    auto source = Source::create([&] { ++performed; });
    loop->addSource(source, kPrivateMode);
    source->signal();
    // signal() sets a flag that is already set, so one perform answers both calls.
    source->signal();
    EXPECT_EQ(loop->runInMode(kPrivateMode, 1s), RunResult::TimedOut);
    EXPECT_EQ(performed, 1);
}

TEST_F(RunLoopTest, ScheduleAndCancelCallbacksFollowTheConcreteModes) {
    std::vector<std::string> scheduled, cancelled;
    auto source = Source::create(Source::Callbacks{
        [] {},
        [&](RunLoop&, const std::string& m) { scheduled.push_back(m); },
        [&](RunLoop&, const std::string& m) { cancelled.push_back(m); },
    });
    loop->addSource(source, kCommonModes);
    loop->addSource(source, kDefaultMode);  // already there
    loop->addSource(source, kPrivateMode);
    // Adding to kCommonModes is reported once for each concrete mode of the set, not under the
    // common name, and adding to the default mode again is not reported a second time.
    EXPECT_EQ(scheduled, (std::vector<std::string>{kDefaultMode, kTrackingMode, kPrivateMode}));

    source->invalidate();
    // The order of the cancel calls is not part of what is checked, so both lists are sorted
    // before they are compared.
    std::sort(cancelled.begin(), cancelled.end());
    std::vector<std::string> expected{kDefaultMode, kPrivateMode, kTrackingMode};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(cancelled, expected);
    EXPECT_FALSE(loop->containsSource(source, kCommonModes));

    // signal() sets the flag only while the source is valid, so after invalidate() it has no
    // effect.
    source->signal();
    EXPECT_FALSE(source->isSignalled());
    EXPECT_EQ(loop->runInMode(kPrivateMode, 1s), RunResult::Finished);
}

TEST_F(RunLoopTest, PerformedBlocksRunInTheirModesInOrder) {
    std::vector<std::string> ran;
    loop->performBlock({kTrackingMode}, [&] { ran.push_back("tracking"); });
    loop->performBlock({kPrivateMode}, [&] { ran.push_back("private 1"); });
    // Given no modes, this block goes to the common modes: the private run passes over it, and the
    // tracking run takes it after the tracking block queued earlier.
    loop->performBlock([&] { ran.push_back("common"); });
    loop->performBlock({kPrivateMode, kDefaultMode}, [&] { ran.push_back("private 2"); });

    // A pending block is enough to keep a mode from being empty.
    EXPECT_EQ(loop->runInMode(kPrivateMode, 10s), RunResult::Finished);
    EXPECT_EQ(ran, (std::vector<std::string>{"private 1", "private 2"}));
    // The mode is empty as soon as both blocks have run, so the run finishes with none of its 10 s
    // used.
    EXPECT_EQ(elapsed(), 0);

    ran.clear();
    EXPECT_EQ(loop->runInMode(kTrackingMode, 0s), RunResult::TimedOut);
    EXPECT_EQ(ran, (std::vector<std::string>{"tracking", "common"}));
}

TEST_F(RunLoopTest, PerformAfterDelayRunsOnceAtItsTimeUnlessCancelled) {
    std::vector<std::pair<std::string, int64_t>> ran;
    auto kept = loop->performAfterDelay(5s, [&] { ran.emplace_back("kept", elapsed()); }, {kPrivateMode});
    // Due at 2 s, ahead of kept, so a cancel that did not work would show up as the first entry in
    // ran.
    auto dropped = loop->performAfterDelay(2s, [&] { ran.emplace_back("dropped", elapsed()); }, {kPrivateMode});
    EXPECT_TRUE(dropped.isPending());
    dropped.cancel();
    EXPECT_FALSE(dropped.isPending());
    EXPECT_TRUE(kept.isPending());

    EXPECT_EQ(loop->runInMode(kPrivateMode, 10s), RunResult::Finished);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0], (std::pair<std::string, int64_t>{"kept", Duration(5s).count()}));
    EXPECT_FALSE(kept.isPending());
    kept.cancel();  // harmless after it ran
}

TEST_F(RunLoopTest, LoopsArePerThreadAndOnlyTheMainLoopIsMain) {
    EXPECT_EQ(RunLoop::current(), RunLoop::main());
    EXPECT_TRUE(loop->isMain());
    RunLoopPtr workerLoop, workerAgain;
    RunResult workerResult{};
    std::thread worker([&] {
        workerLoop = RunLoop::current();
        workerAgain = RunLoop::current();
        // A worker's default mode has no main queue to hold it open, so this run ends at once and
        // not after 10 s.
        workerResult = workerLoop->runInMode(kDefaultMode, 10s);
    });
    // The join orders the worker's writes before the reads below. The copied pointers keep its
    // loop alive past the end of the thread, so comparing it with the main loop stays meaningful.
    worker.join();
    EXPECT_EQ(workerLoop, workerAgain);
    EXPECT_NE(workerLoop, loop);
    EXPECT_FALSE(workerLoop->isMain());
    EXPECT_EQ(workerResult, RunResult::Finished) << "a plain thread's default mode starts empty";
}

// Gives each case a pipe of its own. The fixture owns both descriptors and closes them in
// TearDown(), where -1 marks a slot with nothing to close, as after a failed pipe().
class PortSourceTest : public RunLoopTest {
protected:
    void SetUp() override {
        RunLoopTest::SetUp();
        ASSERT_EQ(::pipe(fds_), 0);
    }
    void TearDown() override {
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
        RunLoopTest::TearDown();
    }
    int readEnd() const { return fds_[0]; }
    int writeEnd() const { return fds_[1]; }
    void closeReadEnd() {
        ::close(fds_[0]);
        // Without this, TearDown() would close the same number again, which the system may have
        // given to another file by then.
        fds_[0] = -1;
    }
    void writeByte(char c) { ASSERT_EQ(::write(writeEnd(), &c, 1), 1); }

private:
    int fds_[2] = {-1, -1};
};

TEST_F(PortSourceTest, ReadablePipePerformsAndConsumedInputDoesNotPerformAgain) {
    std::string got;
    auto port = PortSource::create(readEnd(), [&](PortSource& p) {
        char c;
        // Taking the byte empties the pipe, so the second run finds nothing to read and lasts
        // until its 1 s time-out.
        if (::read(p.fd(), &c, 1) == 1) got += c;
    });
    loop->addSource(port, kPrivateMode);

    writeByte('a');
    EXPECT_EQ(loop->runInMode(kPrivateMode, 1s, true), RunResult::HandledSource);
    EXPECT_EQ(got, "a");
    EXPECT_EQ(elapsed(), 0);
    EXPECT_EQ(loop->runInMode(kPrivateMode, 1s, true), RunResult::TimedOut);
    EXPECT_EQ(got, "a");
}

// Work handed to a loop that waits with no time-out, from another thread. The other thread waits
// for the loop to park and then for the run to return; when either never happens it stops the
// loop, so that the fault fails the case instead of hanging the test.
using CrossThreadTest = PortSourceTest;

TEST_F(CrossThreadTest, WorkFromAnotherThreadWakesAWaitingLoopOnItsOwnThread) {
    const std::thread::id loopThread = std::this_thread::get_id();
    std::thread::id ranOn;
    std::string got;
    // Never signalled; it holds the mode open in rows whose work is not a source.
    auto idle = Source::create([] {});
    auto signalled = Source::create([&] { ranOn = std::this_thread::get_id(); });
    auto port = PortSource::create(readEnd(), [&](PortSource& p) {
        char c;
        if (::read(p.fd(), &c, 1) == 1) got += c;
    });
    struct Case {
        const char* name;
        SourcePtr source;  // one of the two keeps the mode from being empty
        PortSourcePtr portSource;
        bool returnAfterSourceHandled;
        std::function<void()> fromOtherThread;
        RunResult expected;
        std::function<void()> check;
    } cases[] = {
        {"stop", idle, nullptr, false, [&] { loop->stop(); }, RunResult::Stopped, [] {}},
        {"signalled source", signalled, nullptr, true,
         [&] {
             // Signalling only sets a flag on the source. The wakeUp() that follows is what gets
             // the parked loop to look at it.
             signalled->signal();
             loop->wakeUp();
         },
         RunResult::HandledSource,
         [&] {
             EXPECT_EQ(ranOn, loopThread);
             EXPECT_FALSE(signalled->isSignalled());
         }},
        {"performed block", idle, nullptr, false,
         [&] {
             loop->performBlock({kPrivateMode}, [&] {
                 ranOn = std::this_thread::get_id();
                 // The block has to stop the loop itself: the idle source stays in the mode and
                 // there is no time-out, so running a block alone would not end the run.
                 loop->stop();
             });
         },
         RunResult::Stopped, [&] { EXPECT_EQ(ranOn, loopThread); }},
        {"pipe write", nullptr, port, true, [&] { writeByte('z'); }, RunResult::HandledSource,
         [&] { EXPECT_EQ(got, "z"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share these variables, so they are reset before the row's thread starts and
        // cannot carry over a result from the row before.
        ranOn = {};
        got.clear();
        if (c.source) loop->addSource(c.source, kPrivateMode);
        if (c.portSource) loop->addSource(c.portSource, kPrivateMode);
        std::atomic<bool> returned{false}, neverWaited{false}, neverWoken{false};
        std::thread other([&] {
            if (!eventually([&] { return loop->isWaiting(); })) {
                neverWaited = true;
                loop->stop();
                return;
            }
            c.fromOtherThread();
            if (!eventually([&] { return returned.load(); })) {
                neverWoken = true;
                loop->stop();
            }
        });
        EXPECT_EQ(loop->runInMode(kPrivateMode, kForever, c.returnAfterSourceHandled), c.expected);
        // Must come before the join: the other thread polls this flag and would otherwise spin for
        // its full 20 s and report a wake-up that never came.
        returned = true;
        other.join();
        EXPECT_FALSE(neverWaited) << "the loop never waited";
        EXPECT_FALSE(neverWoken) << "the work never woke the loop";
        EXPECT_FALSE(loop->isWaiting());
        c.check();
        if (c.source) loop->removeSource(c.source, kPrivateMode);
        if (c.portSource) loop->removeSource(c.portSource, kPrivateMode);
    }
}

TEST_F(PortSourceTest, EqualSourcesShareOnePlaceInAMode) {
    int first = 0, second = 0;
    auto a = PortSource::create(readEnd(), [&](PortSource& p) {
        char c;
        ++first;
        // Reading the byte leaves the pipe empty, so it cannot make the source ready again and
        // first stays at 1.
        [[maybe_unused]] auto n = ::read(p.fd(), &c, 1);
    });
    // Made on the same descriptor as a, which makes the two equal with equal hashes. Adding b
    // after a therefore leaves a in place, and only a's callback runs.
    auto b = PortSource::create(readEnd(), [&](PortSource&) { ++second; });
    EXPECT_TRUE(a->equals(*b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_EQ(a->description(), "<PortSource fd=" + std::to_string(readEnd()) + ">");

    loop->addSource(a, kPrivateMode);
    loop->addSource(b, kPrivateMode);
    EXPECT_TRUE(loop->containsSource(b, kPrivateMode));
    writeByte('x');
    EXPECT_EQ(loop->runInMode(kPrivateMode, 0s), RunResult::TimedOut);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

TEST_F(PortSourceTest, CustomEqualityAndDescriptionAreUsed) {
    // The sources share one descriptor, so only the name can tell them apart. Equality compares
    // the other source's description with the one built from this name, and the hash uses the same
    // name, so equal sources hash alike.
    auto make = [&](std::string name) {
        return PortSource::create(readEnd(), PortSource::Callbacks{
            [](PortSource&) {},
            [name](const PortSource&) { return "<port " + name + ">"; },
            [name](const PortSource&, const PortSource& other) { return other.description() == "<port " + name + ">"; },
            [name](const PortSource&) { return std::hash<std::string>()(name); },
        });
    };
    auto a = make("a"), a2 = make("a"), b = make("b");
    EXPECT_TRUE(a->equals(*a2));
    EXPECT_FALSE(a->equals(*b));
    EXPECT_EQ(b->description(), "<port b>");
    loop->addSource(a, kPrivateMode);
    // a2 was never added itself; it is found because its callbacks make it equal to a.
    EXPECT_TRUE(loop->containsSource(a2, kPrivateMode));
    EXPECT_FALSE(loop->containsSource(b, kPrivateMode));
}

TEST_F(PortSourceTest, ClosedDescriptorInvalidatesItsSource) {
    int performed = 0;
    auto port = PortSource::create(readEnd(), [&](PortSource&) { ++performed; });
    loop->addSource(port, kPrivateMode);
    // The source is still in the mode when its descriptor goes away. The run has to notice this,
    // invalidate the source without performing it, and finish because the mode is then empty.
    closeReadEnd();
    EXPECT_EQ(loop->runInMode(kPrivateMode, 1s), RunResult::Finished);
    EXPECT_FALSE(port->isValid());
    EXPECT_EQ(performed, 0);
}

}  // namespace
}  // namespace kestros::runloop
