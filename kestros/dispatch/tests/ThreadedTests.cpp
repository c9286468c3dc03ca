#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <set>
#include <string>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/dispatch/Group.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/dispatch/Source.h"
#include "kestros/dispatch/Thread.h"
#include "kestros/testing/DeviceTest.h"
#include "../src/Core.h"

namespace kestros::dispatch {
namespace {

using namespace std::chrono_literals;

// Real worker threads. Waits are bounded by generous real time-outs; nothing sleeps.
class ThreadedQueueTest : public testing::ThreadedDeviceTest {
protected:
    // Waits for a group on real time (the manual clock does not move by itself).
    static bool finish(Group& g) {
        std::promise<void> p;
        auto f = p.get_future();
        g.notify(Queue::global(), [&] { p.set_value(); });
        return f.wait_for(30s) == std::future_status::ready;
    }
};

// Counts how many blocks run at once and remembers the most seen.
struct Overlap {
    std::atomic<int> now{0};
    std::atomic<int> most{0};
    void enter() {
        int n = ++now;
        int m = most.load();
        while (n > m && !most.compare_exchange_weak(m, n)) {
        }
        // Give another worker a chance to run into us.
        for (int i = 0; i < 2000; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
        std::this_thread::yield();
    }
    void leave() { --now; }
};

TEST_F(ThreadedQueueTest, QueuesTargetingOneSerialQueueNeverOverlap) {
    auto root = Queue::createSerial("root");
    std::vector<QueuePtr> leaves;
    for (int i = 0; i < 8; ++i) leaves.push_back(Queue::createSerial("leaf" + std::to_string(i), root));
    Overlap o;
    Group g;
    for (int round = 0; round < 200; ++round) {
        for (auto& q : leaves) {
            g.async(q, [&] {
                o.enter();
                o.leave();
            });
        }
    }
    ASSERT_TRUE(finish(g));
    EXPECT_EQ(o.most.load(), 1);
}

TEST_F(ThreadedQueueTest, SerialQueueKeepsOrderUnderConcurrentSync) {
    auto q = Queue::createSerial("s");
    std::vector<int> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                if (i % 3 == 0) {
                    q->sync([&] { seen.push_back(t * 1000 + i); });
                } else {
                    q->async([&, t, i] { seen.push_back(t * 1000 + i); });
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    q->sync([] {});
    ASSERT_EQ(seen.size(), 2000u);
    // Per submitting thread the order holds.
    std::vector<int> last(4, -1);
    for (int v : seen) {
        int t = v / 1000, i = v % 1000;
        EXPECT_GT(i, last[size_t(t)]);
        last[size_t(t)] = i;
    }
}

TEST_F(ThreadedQueueTest, SyncFromOneSerialQueueOntoAnotherBusyOneWaitsForIt) {
    // Both target the default global queue, which the caller runs on: that is no deadlock.
    auto caller = Queue::createSerial("caller");
    auto busy = Queue::createSerial("busy");
    busy->suspend();
    std::promise<void> started;
    std::promise<bool> synced;
    caller->async([&] {
        started.set_value();
        bool ran = false;
        busy->sync([&] { ran = true; });
        synced.set_value(ran);
    });
    started.get_future().wait();
    busy->resume();
    auto result = synced.get_future();
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(result.get());
}

TEST_F(ThreadedQueueTest, BarrierRunsAloneBetweenEarlierAndLaterBlocks) {
    auto q = Queue::createConcurrent("c");
    std::atomic<int> before{0}, after{0};
    std::atomic<bool> barrierDone{false};
    std::atomic<bool> ok{true};
    Overlap o;
    Group g;
    for (int i = 0; i < 50; ++i) {
        g.async(q, [&] {
            o.enter();
            if (barrierDone) ok = false;
            ++before;
            o.leave();
        });
    }
    q->asyncBarrier([&] {
        if (before.load() != 50 || o.now.load() != 0) ok = false;
        barrierDone = true;
    });
    for (int i = 0; i < 50; ++i) {
        g.async(q, [&] {
            if (!barrierDone) ok = false;
            ++after;
        });
    }
    ASSERT_TRUE(finish(g));
    EXPECT_TRUE(ok.load());
    EXPECT_EQ(after.load(), 50);
    // A concurrent queue really runs blocks side by side.
    EXPECT_GE(o.most.load(), 1);
}

TEST_F(ThreadedQueueTest, SyncBarrierWaitsForRunningBlocks) {
    auto q = Queue::createConcurrent("c");
    std::atomic<int> done{0};
    for (int i = 0; i < 20; ++i) q->async([&] { ++done; });
    int seen = -1;
    q->syncBarrier([&] { seen = done.load(); });
    EXPECT_EQ(seen, 20);
}

TEST_F(ThreadedQueueTest, OnceRunsExactlyOnceUnderContention) {
    Once once;
    std::atomic<int> n{0};
    Group g;
    for (int i = 0; i < 64; ++i) g.async(Queue::global(), [&] { once([&] { ++n; }); });
    ASSERT_TRUE(finish(g));
    EXPECT_EQ(n.load(), 1);
}

TEST_F(ThreadedQueueTest, TimersFireWhenTheManualClockMoves) {
    auto q = Queue::createSerial("t");
    std::promise<int64_t> fired;
    auto t = TimerSource::create(q);
    t->setHandler([&] {
        t->cancel();  // before the test thread may go on and release t
        fired.set_value(time::monotonicNanoseconds());
    });
    int64_t start = time::monotonicNanoseconds();
    t->setTimer(1h);
    t->resume();
    auto f = fired.get_future();
    EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);
    clock().advance(1h);
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(f.get() - start, int64_t(3600) * 1'000'000'000);
}

// On the system clock the timer thread looks at a wall-clock timer again and again while it
// waits out the leeway; a deadline already passed must stay due rather than move on with "now".
TEST_F(ThreadedQueueTest, WallTimerWithLeewayFiresOnTheSystemClock) {
    // The process clock changes only while no dispatch thread runs.
    auto manual = time::sharedClock();
    useManualScheduler();
    time::setClock(std::make_shared<time::SystemClock>());
    useThreads();
    auto q = Queue::createSerial("wall");
    std::promise<void> fired;
    auto t = TimerSource::create(q);
    t->setHandler([&] {
        t->cancel();
        fired.set_value();
    });
    t->setWallTimer(10ms, 20ms);
    t->resume();
    auto f = fired.get_future();
    const bool ready = f.wait_for(10s) == std::future_status::ready;
    if (!ready) t->cancel();
    useManualScheduler();
    time::setClock(manual);
    useThreads();
    EXPECT_TRUE(ready);
}

TEST_F(ThreadedQueueTest, SemaphoreHandsOverBetweenQueues) {
    Semaphore ping, pong;
    auto a = Queue::createSerial("a");
    std::atomic<int> rounds{0};
    std::promise<void> done;
    a->async([&] {
        for (int i = 0; i < 100; ++i) {
            ping.wait();
            ++rounds;
            pong.signal();
        }
    });
    std::thread driver([&] {
        for (int i = 0; i < 100; ++i) {
            ping.signal();
            pong.wait();
        }
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
    driver.join();
    EXPECT_EQ(rounds.load(), 100);
}

TEST_F(ThreadedQueueTest, SignalSourceDeliversOnItsQueue) {
    auto q = Queue::createSerial("signals");
    auto s = SignalSource::create(SIGUSR2, q);
    std::promise<bool> got;
    s->setHandler([&] {
        bool onQueue = q->isCurrent();
        s->cancel();
        got.set_value(onQueue);
    });
    s->resume();
    raise(SIGUSR2);
    auto f = got.get_future();
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(f.get());
}

TEST_F(ThreadedQueueTest, MainQueueIsServedByRunMainQueueUntil) {
    std::atomic<bool> ran{false};
    Queue::global()->async([&] { Queue::main()->async([&] { ran = mainqueue::isMainThread(); }); });
    EXPECT_TRUE(runMainQueueUntil([&] { return ran.load(); }, kForever));
}

// The main queue runs only on the main thread: a sync from there that cannot run at once would
// wait for itself.
TEST_F(ThreadedQueueTest, SyncOntoTheBusyMainQueueFromTheMainThreadAsserts) {
    struct Case {
        const char* name;
        bool viaQueueTargetingMain;
        bool suspend;
    };
    for (Case c : {Case{"main queue with pending work", false, false},
                   Case{"suspended main queue", false, true},
                   Case{"queue targeting the busy main queue", true, false}}) {
        SCOPED_TRACE(c.name);
        int ran = 0;
        if (c.suspend) {
            Queue::main()->suspend();
        } else {
            Queue::main()->async([&] { ++ran; });
        }
        auto q = c.viaQueueTargetingMain ? Queue::createSerial("on-main", Queue::main()) : Queue::main();
        try {
            q->sync([&] { ++ran; });
            ADD_FAILURE() << "no assertion";
        } catch (const AssertionFailure& e) {
            EXPECT_NE(std::string(e.what()).find("main queue from the main thread (deadlock)"), std::string::npos)
                << e.what();
        }
        if (c.suspend) Queue::main()->resume();
        EXPECT_TRUE(runMainQueueUntil([&] { return !mainqueue::hasPending(); }, 30s));
        EXPECT_EQ(ran, c.suspend ? 0 : 1);  // the sync block never ran
    }
}

TEST_F(ThreadedQueueTest, SyncOntoTheMainQueueStillWorksWhereItCanFinish) {
    // Idle: runs right here on the main thread.
    bool inline_ = false;
    Queue::main()->sync([&] { inline_ = Queue::main()->isCurrent() && mainqueue::isMainThread(); });
    EXPECT_TRUE(inline_);
    // From another thread while the main thread serves the queue: waits its turn.
    Queue::main()->async([] {});
    std::atomic<bool> done{false};
    std::thread other([&] { Queue::main()->sync([&] { done = mainqueue::isMainThread(); }); });
    EXPECT_TRUE(runMainQueueUntil([&] { return done.load(); }, 30s));
    other.join();
}

// A drain that ran its queue dry keeps its worker a moment for more; syncs and asyncs racing with
// that moment must still see one serial queue: in order, never two blocks at once.
TEST_F(ThreadedQueueTest, SerialQueueStaysSerialWhileItsDrainLingers) {
    auto q = Queue::createSerial("lingering");
    Overlap o;
    std::vector<int> seen;
    auto record = [&](int v) {
        return [&, v] {
            o.enter();
            seen.push_back(v);
            o.leave();
        };
    };
    int next = 0;
    for (int round = 0; round < 300; ++round) {
        q->async(record(next++));
        if (round % 2 == 0) {
            // Waits for the drain to run dry (so that it lingers) before the sync comes in.
            std::promise<void> reached;
            q->async([&] { reached.set_value(); });
            ASSERT_EQ(reached.get_future().wait_for(30s), std::future_status::ready);
        }
        q->sync(record(next++));
    }
    q->sync([] {});
    ASSERT_EQ(seen.size(), size_t(next));
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], int(i));
    EXPECT_EQ(o.most.load(), 1);
}

TEST_F(ThreadedQueueTest, SuspendTakesEffectBetweenBlocksOfARunningDrain) {
    auto q = Queue::createSerial("s");
    std::vector<int> ran;
    std::promise<void> suspended;
    for (int i = 0; i < 40; ++i) {
        q->async([&, i] {
            ran.push_back(i);
            if (i == 3) {
                q->suspend();
                suspended.set_value();
            }
        });
    }
    ASSERT_EQ(suspended.get_future().wait_for(30s), std::future_status::ready);
    // Nothing after the suspending block may start; the rest keeps its order on resume.
    std::promise<void> done;
    q->async([&] { done.set_value(); });
    EXPECT_TRUE(q->isSuspended());
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
    q->resume();
    ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
    ASSERT_EQ(ran.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(ran[size_t(i)], i);
}

// A block run inline on a long chain of queues (longer than a run keeps without an allocation)
// holds every queue of it, sees each as current, and lets each go afterwards.
TEST_F(ThreadedQueueTest, InlineRunsHoldAndReleaseEveryQueueOfALongChain) {
    enum class Way { Sync, Claim };
    for (Way way : {Way::Sync, Way::Claim}) {
        SCOPED_TRACE(int(way));
        // A chain of its own each way: a claim needs every queue idle, and the last way's drains
        // may still be letting theirs go.
        std::vector<QueuePtr> chain{Queue::createSerial("chain.0")};
        for (int i = 1; i < 10; ++i)
            chain.push_back(Queue::createSerial("chain." + std::to_string(i), chain.back()));
        auto allCurrent = [&] {
            for (const auto& q : chain)
                if (!q->isCurrent()) return false;
            return true;
        };
        bool current = false;
        std::atomic<bool> rootRanInside{false};
        std::atomic<bool> inside{false};
        std::promise<void> rootRan;
        auto body = [&] {
            inside = true;
            current = allCurrent();
            // The chain's root is held: its own block waits for this one.
            chain.front()->async([&] {
                rootRanInside = inside.load();
                rootRan.set_value();
            });
            std::this_thread::sleep_for(20ms);
            inside = false;
        };
        if (way == Way::Sync) {
            chain.back()->sync(body);
        } else {
            // Not claimed, the body is queued instead; the wait for the root below then outlasts it.
            auto claim = chain.back()->asyncOrClaim(body);
            EXPECT_TRUE(claim);
            if (claim) claim.run();
        }
        EXPECT_TRUE(current);
        ASSERT_EQ(rootRan.get_future().wait_for(30s), std::future_status::ready);
        EXPECT_FALSE(rootRanInside);
        for (const auto& q : chain) q->sync([] {});
    }
}

// A block is claimed for the caller only when its queue is idle; it then runs there with the
// queue current, and what was queued meanwhile follows it.
TEST_F(ThreadedQueueTest, AsyncOrClaimRunsOnTheCallerOnlyWhenTheQueueIsIdle) {
    auto q = Queue::createSerial("claimed");
    std::vector<std::string> ran;
    auto rec = [&](std::string what) { return [&ran, what] { ran.push_back(what); }; };

    auto claim = q->asyncOrClaim([&] {
        ran.push_back(q->isCurrent() ? "claimed on its queue" : "claimed off its queue");
    });
    ASSERT_TRUE(claim);
    q->async(rec("queued behind"));
    claim.run();
    q->sync([] {});
    EXPECT_EQ(ran, (std::vector<std::string>{"claimed on its queue", "queued behind"}));

    // A claim dropped unrun keeps its place in front. (Each part takes a fresh queue: one that
    // just ran may still be finishing its drain, which is not idle.)
    ran.clear();
    auto dropping = Queue::createSerial("dropping");
    claim = dropping->asyncOrClaim(rec("dropped"));
    ASSERT_TRUE(claim);
    dropping->async(rec("after it"));
    claim = Queue::Claim();
    dropping->sync([] {});
    EXPECT_EQ(ran, (std::vector<std::string>{"dropped", "after it"}));

    // Busy in each way: the block is queued, in order, and never runs beside another.
    enum class Busy { OwnBlock, TargetBlock, Suspended };
    for (Busy busy : {Busy::OwnBlock, Busy::TargetBlock, Busy::Suspended}) {
        SCOPED_TRACE(int(busy));
        ran.clear();
        auto target = Queue::createSerial("target");
        auto queue = Queue::createSerial("queue", busy == Busy::TargetBlock ? target : nullptr);
        std::promise<void> entered, release;
        auto released = release.get_future().share();
        if (busy == Busy::Suspended) {
            queue->suspend();
        } else {
            (busy == Busy::OwnBlock ? queue : target)->async([&, released] {
                ran.push_back("holder");
                entered.set_value();
                released.wait_for(30s);
            });
            ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);
        }
        EXPECT_FALSE(queue->asyncOrClaim(rec("queued")));
        release.set_value();
        if (busy == Busy::Suspended) queue->resume();
        queue->sync([] {});
        target->sync([] {});
        ASSERT_FALSE(ran.empty());
        EXPECT_EQ(ran.back(), "queued");
    }

    // A thread that runs a queue's block never takes another queue's handler inline.
    auto other = Queue::createSerial("other");
    auto idle = Queue::createSerial("idle");
    ran.clear();
    other->sync([&] { EXPECT_FALSE(idle->asyncOrClaim(rec("from another queue"))); });
    idle->sync([] {});
    EXPECT_EQ(ran, (std::vector<std::string>{"from another queue"}));
}

// Threads that claim and run blocks of one serial queue as they bring them, beside others whose
// blocks are queued: each thread's blocks run in its order, one block at a time.
TEST_F(ThreadedQueueTest, ClaimedAndQueuedBlocksKeepEachSendersOrderAndNeverOverlap) {
    auto q = Queue::createSerial("readers");
    Overlap o;
    constexpr int kThreads = 4, kEach = 400;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto block = [&, t, i] {
                    o.enter();
                    seen[size_t(t)].push_back(i);
                    o.leave();
                };
                if (t % 2 == 0) {
                    q->async(block);
                } else if (auto c = q->asyncOrClaim(block)) {
                    c.run();
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    q->sync([] {});
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[size_t(t)].size(), size_t(kEach));
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[size_t(t)][size_t(i)], i) << "thread " << t;
    }
    EXPECT_EQ(o.most.load(), 1);
}

TEST_F(ThreadedQueueTest, FailureInASyncBlockRunOnAnotherThreadReachesTheCaller) {
    // Off the main thread a sync onto the main queue always hands its block over and waits.
    std::promise<bool> threw;
    auto f = threw.get_future();
    std::thread caller([&] {
        try {
            Queue::main()->sync([] { KESTROS_ASSERT(!"sync block fails"); });
            threw.set_value(false);
        } catch (const AssertionFailure&) {
            threw.set_value(true);
        }
    });
    bool served = false;
    try {
        served = runMainQueueUntil([&] { return f.wait_for(0s) == std::future_status::ready; }, 30s);
    } catch (const AssertionFailure&) {
        ADD_FAILURE() << "the failure surfaced on the serving thread instead of the caller";
    }
    if (!served) {
        caller.detach();  // stuck for good
        FAIL() << "the caller never returned";
    }
    caller.join();
    EXPECT_TRUE(f.get());
    // The main queue goes on serving.
    bool ran = false;
    std::thread again([&] { Queue::main()->sync([&] { ran = true; }); });
    EXPECT_TRUE(runMainQueueUntil([&] { return ran; }, 30s));
    again.join();
}

// Switching to the manual scheduler ends the workers. One of them waits in a sync for a block that
// reaches the pool just before the switch or while it waits for that worker: the block must still
// run there, or the switch waits for the worker forever.
TEST_F(ThreadedQueueTest, SwitchingToTheManualSchedulerRunsTheBlockAWaitingWorkerWaitsFor) {
    enum class Queued { JustBefore, During };
    for (Queued when : {Queued::JustBefore, Queued::During}) {
        SCOPED_TRACE(when == Queued::JustBefore ? "queued just before the switch" : "queued during the switch");
        useThreads();  // the round before ended under the manual scheduler
        // Shared with the threads, which outlive this round if the switch hangs.
        struct State {
            QueuePtr waitedOn = Queue::createSerial("waited-on");
            std::atomic<bool> waiting{false};
            std::atomic<bool> ran{false};
            std::atomic<bool> returned{false};
            std::promise<void> switched;
        };
        auto s = std::make_shared<State>();
        s->waitedOn->suspend();
        Queue::global()->async([s] {
            s->waiting = true;
            s->waitedOn->sync([s] { s->ran = true; });
            s->returned = true;
        });
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!s->waiting && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        ASSERT_TRUE(s->waiting);

        std::thread resumer;
        if (when == Queued::JustBefore) {
            s->waitedOn->resume();
        } else {
            resumer = std::thread([s] {
                // Once the switch is under way: it may tell so only when it is done.
                const auto giveUp = std::chrono::steady_clock::now() + 300ms;
                while (!isManualScheduler() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
                s->waitedOn->resume();
            });
        }
        auto switched = s->switched.get_future();
        std::thread switcher([s] {
            useManualScheduler();
            s->switched.set_value();
        });
        bool done = switched.wait_for(30s) == std::future_status::ready;
        if (!done) {
            ADD_FAILURE() << "the switch waits for the worker forever";
            drain();  // the block may wait on the manual queue: run it to let the worker go
            done = switched.wait_for(5s) == std::future_status::ready;
        }
        if (resumer.joinable()) resumer.join();
        if (!done) {
            switcher.detach();  // stuck for good
            return;
        }
        switcher.join();
        EXPECT_TRUE(s->ran);
        EXPECT_TRUE(s->returned);
    }
}

TEST(ThreadTest, SpawnedThreadRunsWithItsName) {
    std::string name;
    auto t = Thread::spawn("kestros.test", ThreadPriority::RealTime, [&] {
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
    });
    t.join();
    EXPECT_EQ(name, "kestros.test");
}

TEST(ThreadTest, ThreadReleasedByItselfLetsItselfRunOut) {
    struct Done {
        std::promise<void> p;
        ~Done() { p.set_value(); }
    };
    // Members go in reverse order: the Thread before the signal that it went.
    struct Owner {
        Done done;
        Thread thread;
    };
    auto owner = std::make_shared<Owner>();
    auto gone = owner->done.p.get_future();
    std::promise<void> go;
    owner->thread = Thread::spawn("kestros.self", ThreadPriority::Default,
                                  [owner, f = go.get_future().share()] { f.wait(); });
    owner.reset();  // the last reference now sits in the thread's own function
    go.set_value();
    EXPECT_EQ(gone.wait_for(30s), std::future_status::ready);
}

// Two blocks queued back to back while one worker waits: the woken worker takes the first, and
// the second needs a worker of its own when the first waits for it.
TEST_F(ThreadedQueueTest, APrivatePoolStartsAWorkerForWorkQueuedBeforeItsIdleWorkerWoke) {
    for (int round = 0; round < 10; ++round) {
        auto pool = Queue::createThreadPool("com.example.pool", 2, 40);
        auto first = Queue::createSerial("com.example.pool.first", pool);
        auto second = Queue::createSerial("com.example.pool.second", pool);
        auto warm = std::make_shared<std::promise<void>>();
        first->async([warm] { warm->set_value(); });
        ASSERT_EQ(warm->get_future().wait_for(30s), std::future_status::ready);
        // Give the one worker time to go back to waiting for work.
        for (auto until = std::chrono::steady_clock::now() + 5ms; std::chrono::steady_clock::now() < until;)
            std::this_thread::yield();
        auto secondRan = std::make_shared<std::promise<void>>();
        auto sawSecond = std::make_shared<std::promise<bool>>();
        first->async([secondRan, sawSecond, f = secondRan->get_future().share()] {
            sawSecond->set_value(f.wait_for(5s) == std::future_status::ready);
        });
        second->async([secondRan] { secondRan->set_value(); });
        auto saw = sawSecond->get_future();
        ASSERT_EQ(saw.wait_for(30s), std::future_status::ready);
        ASSERT_TRUE(saw.get()) << "round " << round;
    }
}

TEST_F(ThreadedQueueTest, APrivatePoolRunsAtMostItsThreadsAtOnce) {
    auto pool = Queue::createThreadPool("com.example.pool", 2, 40);
    EXPECT_EQ(pool->label(), "com.example.pool");
    Overlap overlap;
    Group g;
    std::mutex m;
    std::set<std::string> names;
    for (int i = 0; i < 64; ++i) {
        g.async(pool, [&] {
            overlap.enter();
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            {
                std::lock_guard l(m);
                names.insert(name);
            }
            overlap.leave();
        });
    }
    ASSERT_TRUE(finish(g));
    EXPECT_LE(overlap.most.load(), 2);
    EXPECT_EQ(names, (std::set<std::string>{"com.example.poo"}));
    // Work of a serial queue on the pool stays in order and alone.
    auto serial = Queue::createSerial("com.example.pool.serial", pool);
    Overlap alone;
    std::vector<int> order;
    Group h;
    for (int i = 0; i < 32; ++i) {
        h.async(serial, [&, i] {
            alone.enter();
            order.push_back(i);
            alone.leave();
        });
    }
    ASSERT_TRUE(finish(h));
    EXPECT_EQ(alone.most.load(), 1);
    std::vector<int> expected(32);
    for (int i = 0; i < 32; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
}

// Two blocks that reach the pool together while a single worker is parked: the worker woken for
// them takes the first, which waits, outside the queues' own waits, for the second to start (as a
// handler's send waits for the reader of a full socket). The second must get a worker of its own.
TEST_F(ThreadedQueueTest, BlocksReachingThePoolTogetherGetAWorkerEachWhenOneIsParked) {
    std::promise<void> warmed;
    Queue::global()->async([&] { warmed.set_value(); });
    ASSERT_EQ(warmed.get_future().wait_for(30s), std::future_status::ready);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (detail::parkedWorkers() != 1 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_EQ(detail::parkedWorkers(), 1u);

    auto pair = Queue::createConcurrent("pair");
    pair->suspend();
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    bool metTheOther[2] = {false, false};
    Group g;
    for (int k = 0; k < 2; ++k) {
        g.async(pair, [&, k] {
            std::unique_lock l(m);
            ++started;
            cv.notify_all();
            metTheOther[k] = cv.wait_for(l, 5s, [&] { return started == 2; });
        });
    }
    pair->resume();
    ASSERT_TRUE(finish(g));
    EXPECT_TRUE(metTheOther[0]);
    EXPECT_TRUE(metTheOther[1]);
}

// A watch deferred by a thread that read the descriptor itself: what arrived meanwhile is
// reported once the delay has passed, also when the thread stopped the watch and deferred it again
// in between; watchAgain() instead reports it at once.
TEST_F(ThreadedQueueTest, ADeferredWatchReportsWhatArrivedOnceItsDelayHasPassed) {
    enum class Then { Deferred, DeferredTwice, AtOnce };
    for (Then then : {Then::Deferred, Then::DeferredTwice, Then::AtOnce}) {
        SCOPED_TRACE(int(then));
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
        auto r = ReadSource::createEdge(sv[0], Queue::createSerial("reader"));
        std::promise<void> read;
        std::atomic<int> calls{0};
        r->setHandler([&] {
            char c;
            if (recv(sv[0], &c, 1, 0) == 1 && calls++ == 0) read.set_value();
        });
        r->resume();
        r->stopWatching();
        ASSERT_EQ(send(sv[1], "x", 1, 0), 1);
        if (then == Then::AtOnce) {
            r->watchAgain();
        } else {
            r->watchAgainAfter(std::chrono::milliseconds(5));
            if (then == Then::DeferredTwice) {
                r->stopWatching();
                r->watchAgainAfter(std::chrono::milliseconds(5));
            }
        }
        EXPECT_EQ(read.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(calls.load(), 1);
        r->cancel();
        close(sv[0]);
        close(sv[1]);
    }
}

TEST_F(ThreadedQueueTest, RoundRobinSchedulingIsNotTriedInTests) {
    // Tests keep time-share; the pool's workers run all the same (above).
    EXPECT_FALSE(Thread::setCurrentRoundRobin(40, "test"));
}

}  // namespace
}  // namespace kestros::dispatch
