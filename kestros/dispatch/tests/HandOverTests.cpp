// A thread that marks work scheduled and is paused before it hands that work to the manual
// scheduler: drain() and manual waits must wait for it instead of finding nothing and stopping.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/dispatch/Group.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/dispatch/Source.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "../src/Core.h"

namespace kestros::dispatch {
namespace {

using namespace std::chrono_literals;

// The pausing thread stops at its pauseAt-th hand-over gap until a drain or wait reports that it
// waits for a hand-over (or the test gives up).
struct Pause {
    // Static because the hook is a plain function pointer with no state of its own; atomic because
    // the posting thread and the test thread both use them.
    static inline std::atomic<std::thread::id> pauser{};
    static inline std::atomic<int> pauseAt{1};
    static inline std::atomic<int> gaps{0};
    static inline std::atomic<bool> paused{false};
    static inline std::atomic<bool> release{false};
    static inline std::atomic<bool> awaited{false};

    // Called by the dispatch code at both kinds of point. An Awaited report, from whichever
    // thread, lets the paused thread go; at a hand-over gap the posting thread may stop here.
    static void hook(detail::HandOverPoint at) {
        if (at == detail::HandOverPoint::Awaited) {
            awaited = true;
            release = true;
            return;
        }
        // Gaps of other threads are neither counted nor paused, so the test thread can post while
        // the poster is stopped.
        if (std::this_thread::get_id() != pauser.load()) return;
        // Equality makes it stop once: with pauseAt 2 the first gap passes, the second pauses and
        // a third would pass again.
        if (++gaps != pauseAt.load()) return;
        paused = true;
        while (!release.load()) std::this_thread::yield();
    }
};

class HandOverTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Clears what an earlier test left in the static fields before the hook can read them.
        rearm();
        detail::gHandOverHookForTests = &Pause::hook;
    }
    static void rearm() {
        // A default id matches no running thread, so nothing pauses until the posting thread
        // stores its own.
        Pause::pauser = std::thread::id();
        Pause::gaps = 0;
        Pause::paused = false;
        Pause::release = false;
        Pause::awaited = false;
    }
    void TearDown() override {
        // Release comes first: a poster still spinning in the hook would make the join hang. The
        // hook is removed only after the join, when the poster can no longer be inside it.
        Pause::release = true;
        if (poster_.joinable()) poster_.join();
        detail::gHandOverHookForTests = nullptr;
        DeviceTest::TearDown();
    }

    // Runs post() on another thread, paused in its hand-over, then meanwhile() here.
    void postPaused(std::function<void()> post, int pauseAt = 1) {
        // Set before the thread starts, so the poster cannot reach a gap with the previous case's
        // number.
        Pause::pauseAt = pauseAt;
        poster_ = std::thread([post = std::move(post)] {
            // Stored before post() runs, otherwise its first gap would go uncounted.
            Pause::pauser = std::this_thread::get_id();
            post();
        });
        // The limit turns a hand-over that never happens into a failed test instead of an endless
        // loop.
        auto until = std::chrono::steady_clock::now() + 30s;
        while (!Pause::paused && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        ASSERT_TRUE(Pause::paused.load()) << "the posting thread never reached its hand-over";
    }

    // Lets the posting thread go (when nothing waited for it) and waits for it.
    void finishPoster() {
        Pause::release = true;
        if (poster_.joinable()) poster_.join();
    }

    std::thread poster_;
};

struct Case {
    std::string name;
    // Which of the posting thread's gaps to stop at, counted from 1.
    int pauseAt;
    // Builds the scene: what the other thread posts, what this thread posts while it is paused.
    std::function<void(std::vector<std::string>& ran, std::function<void()>& post,
                       std::function<void()>& meanwhile, std::vector<std::shared_ptr<void>>& keep)>
        scene;
    // The exact order of entries in ran, checked both before and after the poster has finished.
    std::vector<std::string> expected;
};

// In the first case the poster queues "posted" and stops before the drain task is handed over, and
// this thread queues "idle timer" behind it. drain() then has to report that it is waiting, which
// releases the poster, and both blocks run in order. A drain that gave up early would leave ran
// empty.
TEST_F(HandOverTest, DrainWaitsForADrainTaskStillBeingHandedOver) {
    const std::vector<Case> cases = {
        {"serial queue push", 1,
         [](auto& ran, auto& post, auto& meanwhile, auto& keep) {
             auto q = Queue::createSerial("test.handover.serial");
             keep.push_back(q);
             post = [q, &ran] { q->async([&ran] { ran.push_back("posted"); }); };
             // Finds the queue scheduled and queues behind the drain task on its way.
             meanwhile = [q, &ran] { q->async([&ran] { ran.push_back("idle timer"); }); };
         },
         {"posted", "idle timer"}},
        {"serial queue on a serial target", 1,
         [](auto& ran, auto& post, auto& meanwhile, auto& keep) {
             auto outer = Queue::createSerial("test.handover.outer");
             auto inner = Queue::createSerial("test.handover.inner", outer);
             keep.push_back(outer);
             keep.push_back(inner);
             post = [inner, &ran] { inner->async([&ran] { ran.push_back("posted"); }); };
             meanwhile = [inner, &ran] { inner->async([&ran] { ran.push_back("idle timer"); }); };
         },
         {"posted", "idle timer"}},
        {"target's drain task after the forwarded one", 2,
         [](auto& ran, auto& post, auto& meanwhile, auto& keep) {
             auto outer = Queue::createSerial("test.handover.outer");
             auto inner = Queue::createSerial("test.handover.inner", outer);
             keep.push_back(outer);
             keep.push_back(inner);
             post = [inner, &ran] { inner->async([&ran] { ran.push_back("posted"); }); };
             // Posts to outer directly, not through inner as the poster does. With pauseAt 2 the
             // poster has passed its first gap by then and is stopped at the second.
             meanwhile = [outer, &ran] { outer->async([&ran] { ran.push_back("idle timer"); }); };
         },
         {"posted", "idle timer"}},
        {"resume of a serial queue", 1,
         [](auto& ran, auto& post, auto& meanwhile, auto& keep) {
             auto q = Queue::createSerial("test.handover.suspended");
             keep.push_back(q);
             // Suspended before the block is queued, so the drain ahead of the post cannot run
             // "held"; it waits for resume() on the posting thread.
             q->suspend();
             q->async([&ran] { ran.push_back("held"); });
             post = [q] { q->resume(); };
             meanwhile = [q, &ran] { q->async([&ran] { ran.push_back("idle timer"); }); };
         },
         {"held", "idle timer"}},
        {"concurrent queue block ahead of a barrier", 1,
         [](auto& ran, auto& post, auto& meanwhile, auto& keep) {
             auto q = Queue::createConcurrent("test.handover.concurrent");
             keep.push_back(q);
             post = [q, &ran] { q->async([&ran] { ran.push_back("posted"); }); };
             // Waits for the block on its way.
             meanwhile = [q, &ran] { q->asyncBarrier([&ran] { ran.push_back("barrier"); }); };
         },
         {"posted", "barrier"}},
        {"group notification", 1,
         [](auto& ran, auto& post, auto& meanwhile, auto& keep) {
             auto q = Queue::createSerial("test.handover.group");
             auto g = std::make_shared<Group>();
             keep.push_back(q);
             keep.push_back(g);
             // Entered before notify() so that the group is not empty; the notification is then
             // set off by leave() on the posting thread.
             g->enter();
             g->notify(q, [&ran] { ran.push_back("notified"); });
             post = [g] { g->leave(); };
             meanwhile = [] {};
         },
         {"notified"}},
        {"after() block of a timer fired on another thread", 1,
         [](auto& ran, auto& post, auto& meanwhile, auto& keep) {
             auto q = Queue::createSerial("test.handover.after");
             keep.push_back(q);
             // Due after exactly the 1 s that the poster advances the manual clock, so the timer
             // fires on that thread.
             q->after(1s, [&ran] { ran.push_back("after"); });
             post = [] { time::manualClock()->advance(1s); };
             meanwhile = [] {};
         },
         {"after"}},
        {"timer source delivery", 2,
         [](auto& ran, auto& post, auto& meanwhile, auto& keep) {
             auto q = Queue::createSerial("test.handover.timer");
             auto t = TimerSource::create(q);
             keep.push_back(q);
             keep.push_back(t);
             t->setHandler([&ran] { ran.push_back("fired"); });
             t->setTimer(1s);
             t->resume();
             post = [] { time::manualClock()->advance(1s); };
             // Nothing is queued here, so the delivery on its way is all drain() has to find.
             meanwhile = [] {};
         },
         {"fired"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rearm();
        std::vector<std::string> ran;
        std::function<void()> post, meanwhile;
        // Holds queues, groups and sources of different types past the end of scene(), whose local
        // pointers are gone by the time the poster runs.
        std::vector<std::shared_ptr<void>> keep;
        c.scene(ran, post, meanwhile, keep);
        // Runs whatever building the scene set going, so that the poster's hand-over is what the
        // later drain meets. No poster is registered yet, so this cannot pause.
        drain();
        postPaused(post, c.pauseAt);
        meanwhile();
        drain();
        // Shows that drain() really met the gap; the right order alone could also come from a
        // poster that was not held up.
        EXPECT_TRUE(Pause::awaited.load());
        EXPECT_EQ(ran, c.expected);
        // Joins before the next round: assigning a new thread to a joinable poster_ would
        // terminate the process, and the posted blocks write to this round's ran.
        finishPoster();
        // A block that was handed over twice or left behind would show up here as an extra entry.
        drain();
        EXPECT_EQ(ran, c.expected);
        keep.clear();
    }
}

// The signal is stuck with the paused poster when the wait begins. The wait has to report that it
// is waiting, which frees the poster, and then run the block, rather than jump the manual clock
// towards its 5 s timeout.
TEST_F(HandOverTest, ManualWaitTakesWorkOnItsWayBeforeMovingTheClock) {
    auto q = Queue::createSerial("test.handover.wait");
    Semaphore sem;
    postPaused([q, &sem] { q->async([&sem] { sem.signal(); }); });
    int64_t before = time::monotonicNanoseconds();
    EXPECT_TRUE(sem.wait(5s));
    // Exact equality: even a small step of the clock would mean the wait had turned to time before
    // the pending work.
    EXPECT_EQ(time::monotonicNanoseconds(), before);
}

}  // namespace
}  // namespace kestros::dispatch
