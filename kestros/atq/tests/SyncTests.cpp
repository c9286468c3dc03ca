/*
 * Exercises the mutex, condition and thread wrappers with real threads. Results cross threads
 * through locals captured by reference, so a test joins its thread before those locals go away.
 * The timed wait follows the test clock, which moves when the test advances it.
 */
#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "kestros/atq/ATQCondition.h"
#include "kestros/atq/ATQMutex.h"
#include "kestros/atq/ATQThread.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace std::chrono_literals;

#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
// Kept in its own branch because a compiler without __has_feature could not parse this call.
constexpr bool kUnderThreadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

class SyncTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(SyncTest, RecursiveMutexReentersAndNormalOneRefusesTryLockWhileHeld) {
    ATQMutex recursive(ATQMutex::Kind::kRecursive);
    recursive.lock();
    EXPECT_TRUE(recursive.tryLock());
    // Two acquisitions need two unlocks.
    recursive.unlock();
    recursive.unlock();

    ATQMutex normal;
    {
        ATQMutexLocker hold(normal);
        // Starts true, so the check passes only if the probe ran and was refused.
        std::atomic<bool> got{true};
        ATQThreadSpawn("probe", [&] { got = normal.tryLock(); }).join();
        EXPECT_FALSE(got);
    }
    EXPECT_TRUE(normal.tryLock());
    normal.unlock();
}

TEST_F(SyncTest, UnlockingAMutexNotHeldFailsLoudly) {
    if (kUnderThreadSanitizer) GTEST_SKIP() << "the misuse is the point here, and ThreadSanitizer reports it first";
    ATQMutex m;
    EXPECT_THROW(m.unlock(), kestros::AssertionFailure);
}

TEST_F(SyncTest, SignalWakesAWaiterOnAnotherThread) {
    ATQMutex m;
    ATQCondition cond;
    bool ready = false;
    bool woke = false;
    auto t = ATQThreadSpawn("waiter", [&] {
        ATQMutexLocker l(m);
        // Generous bound: the test only fails if the signal is lost.
        woke = cond.waitFor(m, 60000, [&] { return ready; });
    });
    ASSERT_TRUE(t.started());
    {
        ATQMutexLocker l(m);
        // Set under the mutex, so the waiter either sees it before sleeping or is asleep when the
        // broadcast comes; either thread may go first.
        ready = true;
        cond.broadcast();
    }
    t.join();
    EXPECT_TRUE(woke);
}

TEST_F(SyncTest, TimedWaitEndsWhenThePlatformClockPassesTheDeadline) {
    ATQMutex m;
    ATQCondition cond;
    std::atomic<bool> waiting{false};
    std::atomic<bool> result{true};
    std::atomic<bool> done{false};
    auto t = ATQThreadSpawn("waiter", [&] {
        ATQMutexLocker l(m);
        // Set with the mutex held, which the main thread cannot take until the wait releases it.
        waiting = true;
        result = cond.waitFor(m, 5000, [] { return false; });
        done = true;
    });
    ASSERT_TRUE(t.started());
    while (!waiting) std::this_thread::yield();
    // Taking the mutex proves the waiter is inside the wait, its deadline fixed.
    { ATQMutexLocker l(m); }
    // One millisecond short of the 5000 ms deadline, so the waiter must still be blocked.
    clock().advance(4999ms);
    EXPECT_FALSE(done);
    clock().advance(1ms);
    t.join();
    // The predicate never holds, so the wait can end only by timeout, reported as false.
    EXPECT_FALSE(result);
}

TEST_F(SyncTest, SpawnWithoutABodyReportsFailure) {
    auto t = ATQThreadSpawn("empty", nullptr);
    EXPECT_FALSE(t.started());
    auto ok = ATQThreadSpawn("named", [] {});
    EXPECT_TRUE(ok);
    EXPECT_EQ(ok.name(), "named");
    ok.join();
}

}  // namespace
