/*
 * Checks worker threads that run posted calls one after another, and the registry that finds such
 * a thread by its key. Many tests hold a worker inside a gate call, queue, replace or drop calls
 * behind it, open the gate, wait until the thread is idle and compare the recorded order. Delayed
 * calls follow the fixture's clock, which the tests advance by hand. Threads made directly with
 * create belong to whoever holds the pointer and are not covered by the wait for keyed threads, a
 * difference the last tests depend on.
 */
#include "kestros/accessibility/SRThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <cmath>
#include <functional>
#include <limits>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace kestros::accessibility {
namespace {

using namespace std::chrono_literals;

// What the calls saw, guarded: they run on the worker, the test reads after waiting.
struct Record {
    // Guards the three vectors, which grow together: index i in each of them belongs to the same
    // call.
    std::mutex m;
    std::vector<std::string> order;
    std::vector<std::thread::id> threads;
    std::vector<std::string> names;
    void add(std::string what) {
        std::lock_guard l(m);
        order.push_back(std::move(what));
        threads.push_back(std::this_thread::get_id());
        names.push_back(SRCurrentThreadName());
    }
    // Returns a copy, so that the caller compares it without holding the lock.
    std::vector<std::string> snapshot() {
        std::lock_guard l(m);
        return order;
    }
};

// Holds the worker in a call so that what is posted next waits behind it.
struct Gate {
    // Good for one block: the entered promise is moved out by it, and a second call would find it
    // without a state.
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    std::promise<void> entered;
    void block(const SRWorkerThreadPtr& t) {
        auto f = opened;
        // The call shares ownership of the promise, so it stays alive until set_value has
        // returned, even if the waiting thread has gone on by then.
        auto in = std::make_shared<std::promise<void>>(std::move(entered));
        auto entry = in->get_future();
        ASSERT_TRUE(t->perform([f, in] {
            in->set_value();
            f.wait();
        }));
        // Returns once the worker is inside the call. From then on the gate call is running rather
        // than waiting, so it is not part of the pending count.
        entry.wait();
    }
};

class SRThreadTest : public testing::DeviceTest {};

TEST_F(SRThreadTest, CallsOfOneKeyRunInOrderOnOneNamedThread) {
    Record r;
    std::atomic<int> onKeyThread{0};
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(SRThreadKeys::performWithThreadKey("SPTElementManager", [&r, &onKeyThread, i] {
            if (SRThreadKeys::isOnThreadForKey("SPTElementManager")) onKeyThread.fetch_add(1);
            r.add(std::to_string(i));
        }));
    // The calls hold references to locals of this test, so they must be finished before the
    // results are read and before the test returns.
    ASSERT_TRUE(SRThreadKeys::threadForKey("SPTElementManager")->waitUntilIdle());
    auto order = r.snapshot();
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], std::to_string(i));
    std::lock_guard l(r.m);
    for (size_t i = 0; i < r.threads.size(); ++i) {
        EXPECT_EQ(r.threads[i], r.threads[0]);
        // The full name, though the kernel keeps only 15 bytes of it.
        EXPECT_EQ(r.names[i], "SPTElementManager");
    }
    // The calls ran on a thread of their own, not on the one that posted them.
    EXPECT_NE(r.threads[0], std::this_thread::get_id());
    EXPECT_EQ(onKeyThread.load(), 200);
    EXPECT_FALSE(SRThreadKeys::isOnThreadForKey("SPTElementManager"));
    EXPECT_EQ(SRThreadKeys::threadForKey("SPTElementManager"), SRThreadKeys::threadForKey("SPTElementManager"));
}

TEST_F(SRThreadTest, TwoKeysAreTwoThreads) {
    std::promise<std::thread::id> a, b;
    SRThreadKeys::performWithThreadKey("A", [&] { a.set_value(std::this_thread::get_id()); });
    SRThreadKeys::performWithThreadKey("B", [&] { b.set_value(std::this_thread::get_id()); });
    // Each get blocks until its call has stored the thread id, so no separate wait for idle is
    // needed.
    EXPECT_NE(a.get_future().get(), b.get_future().get());
}

TEST_F(SRThreadTest, AMaskRemovesWaitingCallsThatShareABit) {
    auto t = SRThreadKeys::threadForKey("SPTSpeech");
    Gate gate;
    gate.block(t);
    Record r;
    t->perform([&] { r.add("0x500"); }, 0x500);
    t->perform([&] { r.add("0x200"); }, 0x200);
    t->perform([&] { r.add("mask 0"); }, 0);
    // Mask 0 removes nothing.
    t->perform([&] { r.add("another mask 0"); }, 0);
    // Four calls wait; the one held by the gate is already running and does not count.
    EXPECT_EQ(t->pendingCount(), 4u);
    // 0x500 is 0x400 with 0x100, so it shares a bit with this call and is removed. 0x200 shares
    // none, and 0 can share none with any mask. One call out and one in leaves the count at 4.
    t->perform([&] { r.add("0x100"); }, 0x100);
    EXPECT_EQ(t->pendingCount(), 4u);
    gate.open.set_value();
    ASSERT_TRUE(t->waitUntilIdle());
    EXPECT_EQ(r.snapshot(), (std::vector<std::string>{"0x200", "mask 0", "another mask 0", "0x100"}));
}

TEST_F(SRThreadTest, ALaterCallOfTheSameMaskReplacesTheWaitingOne) {
    auto t = SRThreadKeys::threadForKey("SPTSpeech");
    Gate gate;
    gate.block(t);
    Record r;
    // Each post removes the one before it, which still waits behind the gate, so just the last,
    // number 4, is left. The mask of the rate call has no bit in common with it.
    for (int i = 0; i < 5; ++i) t->perform([&r, i] { r.add("volume " + std::to_string(i)); }, 0x100000);
    t->perform([&] { r.add("rate"); }, 0x400000);
    // Cancelling with mask 0 matches no call, just as posting with it removes none.
    EXPECT_EQ(t->cancelCalls(0), 0u);
    gate.open.set_value();
    ASSERT_TRUE(t->waitUntilIdle());
    EXPECT_EQ(r.snapshot(), (std::vector<std::string>{"volume 4", "rate"}));
}

TEST_F(SRThreadTest, TheKeyedFormPassesTheMask) {
    auto t = SRThreadKeys::threadForKey("SPTRunner");
    Gate gate;
    gate.block(t);
    Record r;
    SRThreadKeys::performWithThreadKey("SPTRunner", 0, 0x1, [&] { r.add("old"); });
    // 0x3 and 0x1 share the lowest bit, so the masks need not be equal for the new call to replace
    // the old one.
    SRThreadKeys::performWithThreadKey("SPTRunner", 0, 0x3, [&] { r.add("new"); });
    gate.open.set_value();
    ASSERT_TRUE(t->waitUntilIdle());
    EXPECT_EQ(r.snapshot(), (std::vector<std::string>{"new"}));
}

TEST_F(SRThreadTest, AMaskAlsoRemovesADelayedCall) {
    auto t = SRWorkerThread::create("delayed");
    Record r;
    t->performAfter(1.0, 0x4, [&] { r.add("delayed"); });
    t->perform([&] { r.add("replacement"); }, 0x4);
    // Goes past the second after which the removed call was due, to show that it is gone and not
    // merely late.
    clock().advance(2s);
    ASSERT_TRUE(t->waitUntilIdle());
    EXPECT_EQ(r.snapshot(), (std::vector<std::string>{"replacement"}));
}

TEST_F(SRThreadTest, ADelayedCallRunsWhenTheClockReachesIt) {
    auto t = SRWorkerThread::create("delays");
    Record r;
    t->performAfter(0.5, 0, [&] { r.add("late"); });
    t->perform([&] { r.add("now"); });
    // A thread counts as idle while a delayed call is not yet due, so this wait returns although
    // one is still pending.
    ASSERT_TRUE(t->waitUntilIdle());
    EXPECT_EQ(r.snapshot(), (std::vector<std::string>{"now"}));
    clock().advance(499ms);
    ASSERT_TRUE(t->waitUntilIdle());
    EXPECT_EQ(r.snapshot(), (std::vector<std::string>{"now"}));
    EXPECT_EQ(t->pendingCount(), 1u);
    // Completes the 500 ms exactly: a call is due when the clock reaches its time, not after it.
    clock().advance(1ms);
    ASSERT_TRUE(t->waitUntilIdle());
    EXPECT_EQ(r.snapshot(), (std::vector<std::string>{"now", "late"}));
    EXPECT_EQ(t->pendingCount(), 0u);
}

TEST_F(SRThreadTest, OddDelaysAreAtOnceOrTheLongest) {
    EXPECT_EQ(SRDelayNanoseconds(-1), 0);
    EXPECT_EQ(SRDelayNanoseconds(std::nan("")), 0);
    EXPECT_EQ(SRDelayNanoseconds(0.001), 1000000);
    // 60 hours still convert exactly. The 64-bit factor keeps the product, 216,000,000,000,000,
    // from overflowing an int.
    EXPECT_EQ(SRDelayNanoseconds(216000), int64_t{216000} * 1000000000);
    // 1e12 seconds would be 1e21 nanoseconds, more than the 64-bit maximum of about 9.2e18, so
    // both inputs end at the same longest delay.
    EXPECT_EQ(SRDelayNanoseconds(std::numeric_limits<double>::infinity()), SRDelayNanoseconds(1e12));
    auto t = SRWorkerThread::create("odd delays");
    Record r;
    t->performAfter(std::nan(""), 0, [&] { r.add("nan"); });
    t->performAfter(std::numeric_limits<double>::infinity(), 0, [&] { r.add("never"); });
    ASSERT_TRUE(t->waitUntilIdle());
    EXPECT_EQ(r.snapshot(), (std::vector<std::string>{"nan"}));
    // The infinite delay is held as a pending call and does not keep the thread from being idle.
    EXPECT_EQ(t->pendingCount(), 1u);
}

// Exit takes the process apart while worker threads still run: waiting calls must not run into
// what the exit handlers destroyed, and the running call gets to finish first.
TEST(SRThreadExitTest, ExitDropsWaitingCallsAndLetsTheRunningOneFinish) {
    // This style runs the test binary anew for the child instead of continuing from a fork, which
    // matters in a process that may already have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code shows that the waiting call did not run, as it would have ended the process
    // with 3. The text on stderr shows that the running call got to its end.
    EXPECT_EXIT(
        {
            auto t = SRWorkerThread::create("exiting");
            std::promise<void> started;
            auto running = started.get_future();
            t->perform([&started] {
                started.set_value();
                std::this_thread::sleep_for(100ms);  // a long call in progress when exit comes
                fprintf(stderr, "running call finished\n");
            });
            t->perform([] { _exit(3); });  // a waiting call: must never run
            running.wait();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "running call finished");
}

TEST_F(SRThreadTest, InvalidatedThreadsDropCalls) {
    auto t = SRThreadKeys::threadForKey("gone");
    Gate gate;
    gate.block(t);
    std::atomic<int> ran{0};
    t->perform([&] { ran.fetch_add(1); });
    // The running call finishes after the invalidation; the waiting one is dropped.
    SRThreadKeys::invalidateThreadKey("gone");
    // The gate opens after the invalidation, so the counting call is certainly still waiting when
    // its thread is invalidated.
    gate.open.set_value();
    EXPECT_FALSE(t->isValid());
    // Later calls are refused through the return value: false from the posting forms, an empty
    // optional from the value form. Callers have to check it, as the work does not run.
    EXPECT_FALSE(SRThreadKeys::performWithThreadKey("gone", [&] { ran.fetch_add(1); }));
    EXPECT_FALSE(t->runAndWait([&] { ran.fetch_add(1); }));
    EXPECT_FALSE(t->valueOnThread([] { return 1; }).has_value());
    // An invalidated thread can still be waited for, which here lets the gate call end before the
    // gate goes out of scope.
    ASSERT_TRUE(t->waitUntilIdle());
    EXPECT_EQ(ran.load(), 0);
    EXPECT_TRUE(logs().contains("dropped"));
}

TEST_F(SRThreadTest, ValueOnThreadRunsTheGetterThere) {
    auto t = SRThreadKeys::threadForKey("SPTElementManager");
    auto name = SRThreadKeys::valueForThreadKey("SPTElementManager", [] { return SRCurrentThreadName(); });
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, "SPTElementManager");
    // On the thread itself the getter runs at once instead of waiting for itself.
    std::promise<std::optional<int>> nested;
    t->perform([&] { nested.set_value(t->valueOnThread([] { return 7; })); });
    // Blocks until the call has run, so the locals it refers to are still there when it uses them.
    EXPECT_EQ(nested.get_future().get(), std::optional<int>(7));
}

TEST_F(SRThreadTest, APostedValueReadWaitsForTheCallsBeforeIt) {
    auto t = SRWorkerThread::create("owner");
    int field = 0;  // owned by the thread
    for (int i = 1; i <= 50; ++i) t->perform([&field, i] { field = i; });
    // The field needs no lock: it is written and read on the owning thread. The read is queued
    // behind the 50 writes and so sees the last one.
    EXPECT_EQ(t->valueOnThread([&] { return field; }), std::optional<int>(50));
}

TEST_F(SRThreadTest, PriorityIsRecordedOnTheThread) {
    auto t = SRWorkerThread::create("SPTOutputRequestRunner");
    EXPECT_EQ(t->priority(), 31);
    t->setPriority(kSRWorkerThreadPriority);
    ASSERT_TRUE(t->waitUntilIdle());
    EXPECT_EQ(t->priority(), 56);
    // Read from inside the thread, to compare the thread's own view with what the object recorded.
    EXPECT_EQ(t->valueOnThread([] { return SRCurrentThreadPriority(); }), std::optional<int>(56));
    EXPECT_TRUE(SRSetCurrentThreadPriority(kSRMainThreadPriority));
    EXPECT_EQ(SRCurrentThreadPriority(), 62);
    // A refused priority is reported by the return value.
    EXPECT_FALSE(SRSetCurrentThreadPriority(300));
}

TEST_F(SRThreadTest, AThrowingCallIsLoggedAndTheThreadGoesOn) {
    auto t = SRWorkerThread::create("throws");
    Record r;
    t->perform([] { throw std::runtime_error("bad input"); });
    // Runs only if the exception of the call before it was caught on the worker; an exception that
    // left the thread's function would end the process.
    t->perform([&] { r.add("after"); });
    ASSERT_TRUE(t->waitUntilIdle());
    EXPECT_EQ(r.snapshot(), (std::vector<std::string>{"after"}));
    EXPECT_TRUE(logs().contains("bad input"));
}

TEST_F(SRThreadTest, TheLastOwnerMayBeACallOnTheThreadItself) {
    auto t = SRWorkerThread::create("self");
    std::promise<void> done;
    t->perform([keep = t, &done]() mutable {
        // If the test has let go of its pointer by now, this destroys the thread object on its own
        // thread, where waiting for the thread to end would mean waiting for itself. The promise
        // is set afterwards, so the test sees that the call survived this.
        keep.reset();
        done.set_value();
    });
    t.reset();
    done.get_future().wait();
}

TEST_F(SRThreadTest, SettlingRunsWorkThatHopsBetweenThreadsAndTheMainQueue) {
    // An owned (unkeyed) thread posts to the main queue, which posts back to it, a few times.
    auto t = SRWorkerThread::create("hops");
    std::atomic<int> hops{0};
    std::function<void()> step;
    step = [&] {
        // The counter is read before it is raised: calls 1 to 5 see 0 to 4 and post onwards, the
        // sixth sees 5 and stops, which gives the 6 checked below.
        if (hops.fetch_add(1) >= 5) return;
        dispatch::Queue::main()->async([&] { t->perform(step); });
    };
    t->perform(step);
    // Waiting for the worker alone would not do: between two hops it is idle while the next step
    // sits in the main queue.
    ASSERT_TRUE(SRThreadKeys::settleForTests());
    EXPECT_EQ(hops.load(), 6);
    EXPECT_EQ(t->pendingCount(), 0u);
    EXPECT_TRUE(SRThreadKeys::waitUntilEveryThreadIdle(0));
}

TEST_F(SRThreadTest, EveryThreadIdleCoversOwnedThreads) {
    auto t = SRWorkerThread::create("owned");
    Gate gate;
    gate.block(t);
    // The gate call is still running, so this wait has to give up at its time limit and say so.
    EXPECT_FALSE(SRThreadKeys::waitUntilEveryThreadIdle(0.01));
    EXPECT_TRUE(SRThreadKeys::waitUntilAllIdle(0.01));  // keyed threads only
    gate.open.set_value();
    EXPECT_TRUE(SRThreadKeys::waitUntilEveryThreadIdle());
}

// The system clock, with one step run on the armed thread at its next reading: the wait for every
// thread reads the clock when it looks at a thread with a call waiting, so the step runs in the
// middle of the wait's look at the threads.
class SteppingClock : public time::Clock {
public:
    int64_t wallNanoseconds() const override { return system_.wallNanoseconds(); }
    int64_t monotonicNanoseconds() const override {
        // The flag is cleared before the step runs, so the step runs once per arming, and clock
        // readings made within it do not start it again. Readings on other threads leave it armed.
        if (armed_.load() && std::this_thread::get_id() == reader_ && armed_.exchange(false)) step_();
        return system_.monotonicNanoseconds();
    }
    int64_t uptimeNanoseconds() const override { return system_.uptimeNanoseconds(); }
    time::Timebase timebase() const override { return system_.timebase(); }
    uint64_t ticks() const override { return system_.ticks(); }

    void armOnThisThread(std::function<void()> step) {
        step_ = std::move(step);
        reader_ = std::this_thread::get_id();
        // Set last: a thread that sees the flag also sees the step and the reader stored before
        // it.
        armed_.store(true);
    }

private:
    time::SystemClock system_;
    std::function<void()> step_;
    std::thread::id reader_;
    mutable std::atomic<bool> armed_{false};
};

TEST_F(SRThreadTest, EveryThreadIdleWaitsForCallsQueuedWhileItLooks) {
    // A call running when the wait starts ends while the wait looks at the threads, after queuing
    // work on a thread the wait already found idle, or on a thread made after the wait listed them.
    struct Case {
        const char* what;
        bool onANewThread;
    };
    auto clock = std::make_shared<SteppingClock>();
    // Declared before the clock is replaced, so that its member still picks up the previous one.
    // The destructor puts that back even when a failed ASSERT leaves the test early.
    struct ClockRestore {
        std::shared_ptr<time::Clock> previous = time::sharedClock();
        ~ClockRestore() { time::setClock(previous); }
    } restore;
    time::setClock(clock);
    for (const Case& c : {Case{"a thread found idle", false}, Case{"a thread made meanwhile", true}}) {
        SCOPED_TRACE(c.what);
        // Listed in the order made: the one found idle, the one where the clock is read, the poster.
        auto early = SRWorkerThread::create("early");
        auto reading = SRWorkerThread::create("reading");
        // Due in an hour, this call keeps the thread idle yet with a call waiting, which is what
        // makes the wait read the clock here and so run the step.
        ASSERT_TRUE(reading->performAfter(3600, 0, [] {}));
        auto poster = SRWorkerThread::create("poster");
        std::atomic<bool> ran{false};
        SRWorkerThreadPtr made;
        std::promise<void> go;
        std::promise<void> entered;
        ASSERT_TRUE(poster->perform([&, onANewThread = c.onANewThread, release = go.get_future().share()] {
            entered.set_value();
            release.wait();
            // The poster's own thread writes the pointer to the new thread; the test reads it
            // after waiting for the poster to be idle.
            auto target = onANewThread ? (made = SRWorkerThread::create("made")) : early;
            target->perform([&ran] {
                // Keeps the target busy for a while, so that a wait which overlooked it would
                // return with the flag still false.
                std::this_thread::sleep_for(20ms);
                ran = true;
            });
        }));
        entered.get_future().wait();
        bool stepped = false;
        // Releases the poster and waits for its call to end. When the wait goes on to the poster
        // it finds that thread idle, while the new work sits on a thread it has already passed or
        // has not listed.
        clock->armOnThisThread([&] {
            stepped = true;
            go.set_value();
            EXPECT_TRUE(poster->waitUntilIdle());
        });
        EXPECT_TRUE(SRThreadKeys::waitUntilEveryThreadIdle());
        EXPECT_TRUE(ran.load());
        EXPECT_TRUE(stepped) << "the wait read the clock while it looked at the threads";
        // If the step did not run, the poster is still blocked on this promise, and the wait for
        // it below could not succeed.
        if (!stepped) go.set_value();
        EXPECT_TRUE(poster->waitUntilIdle());
        if (made) {
            EXPECT_TRUE(made->waitUntilIdle());
        }
        // The posted calls refer to locals of this loop round, so the threads involved must be
        // idle before it ends.
        EXPECT_TRUE(early->waitUntilIdle());
    }
}

}  // namespace
}  // namespace kestros::accessibility
