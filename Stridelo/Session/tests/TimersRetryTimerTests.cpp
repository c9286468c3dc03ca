// The reactivation retry timer: waits that grow linearly to the cap, one budget shared by every
// run of a timer, pause or invalidation after a completion, and the budget-exhausted handler that
// lets the session give up on both paths where the attempts run out.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Stridelo/Session/SRLSessionRetryTimer.h"
#include "Stridelo/Session/tests/AccumulatorsTestSupport.h"
#include "kestros/time/Clock.h"

namespace stridelo::accumulatortest {
namespace {

// A client whose attempts answer from a script of results (the last entry repeats); a held
// attempt keeps its result callback for the test to answer.
struct ScriptedClient {
    // Must hold at least one entry, since an attempt past its end is answered with back(). The
    // default fails every attempt.
    std::vector<bool> script{false};
    bool hold = false;
    std::vector<double> attemptTimes;
    std::vector<SRLSessionRetryTimer::ResultCallback> held;
    std::vector<bool> completions;
    int exhausted = 0;

    SRLSessionRetryTimer::RetryAction action() {
        // Captures a plain pointer to the client, as the completion and the exhausted handler do,
        // so the client has to outlive the timer's work. The tests declare it before the timer,
        // which destroys it after.
        return [this](SRLSessionRetryTimer::ResultCallback result) {
            attemptTimes.push_back(kestros::time::absoluteTime());
            if (hold) {
                held.push_back(std::move(result));
                return;
            }
            // The time is already recorded, so the first attempt has index 0. A test that clears
            // attemptTimes also starts the script again from its first entry.
            const size_t i = attemptTimes.size() - 1;
            result(i < script.size() ? script[i] : script.back());
        };
    }
    SRLSessionRetryTimer::Completion completion() {
        return [this](bool success) { completions.push_back(success); };
    }
    // Every timer made here has a first delay of 0.5 s, a retry interval of 1 s and a growth
    // factor of 2. With n attempts counted, the wait is 0.5 for n = 0, 1 for n = 1 and (n - 1) x 1
    // x 2 from n = 2 on, limited by cap when that is above zero.
    std::shared_ptr<SRLSessionRetryTimer> make(int32_t maxRetries, double cap, bool invalidateOnSuccess = false) {
        auto timer = SRLSessionRetryTimer::sessionRetryTimerWithRetryAction(action(), 0.5, 1, 2, maxRetries,
                                                                            invalidateOnSuccess, completion());
        timer->setMaxRetryInterval(cap);
        timer->setRetryBudgetExhaustedHandler([this] { ++exhausted; });
        return timer;
    }
    // The wait before each attempt, the first measured from `start`.
    std::vector<double> waits(double start) const {
        std::vector<double> w;
        double previous = start;
        for (double t : attemptTimes) {
            w.push_back(t - previous);
            previous = t;
        }
        return w;
    }
};

class RetryTimerTest : public AccumulatorTest {};

TEST_F(RetryTimerTest, WaitsGrowLinearlyToTheCapAndTheLastFailureCompletesWithNo) {
    ScriptedClient client;
    auto timer = client.make(30, 30);
    const double start = kestros::time::absoluteTime();
    timer->resume();
    // The capped waits add up to 241.5 s for the first 17 attempts and 13 x 30 s for the rest,
    // 631.5 s in all, so an hour runs the whole budget.
    advance(std::chrono::hours(1));

    std::vector<double> expected = {0.5, 1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30};
    // The 17 listed waits end where the cap is first met, at (16 - 1) x 1 x 2 = 30; attempts 18 to
    // 30 are filled in at the cap.
    expected.resize(30, 30.0);
    const auto waits = client.waits(start);
    ASSERT_EQ(waits.size(), expected.size());
    for (size_t i = 0; i < waits.size(); ++i) EXPECT_NEAR(waits[i], expected[i], 1e-6) << "attempt " << i + 1;
    EXPECT_EQ(client.completions, std::vector<bool>{false});
    EXPECT_EQ(client.exhausted, 1);
    EXPECT_TRUE(timer->isRetryBudgetExhausted());
    EXPECT_EQ(logCount("[WRKT] RetryTimer: Max retries reached, completing"), 1u);
    EXPECT_EQ(logCount("[WRKT] RetryTimer: Completed with success=NO"), 1u);
    EXPECT_EQ(logCount("[WRKT] RetryTimer: Scheduling retry with delay:0.50 retryCount:0"), 1u);
    EXPECT_EQ(logCount("[WRKT] RetryTimer: Scheduling retry with delay:30.00 retryCount:29"), 1u);
    // Running out leaves the timer paused and not yet invalidated, so the resume below gets as far
    // as the budget check.
    EXPECT_TRUE(timer->isPaused());

    // The next interruption finds the budget spent: the timer invalidates itself, without a
    // completion and without a second exhausted call.
    timer->resume();
    drain();
    EXPECT_EQ(logCount("[WRKT] RetryTimer: Can't retry - max retries (30) reached"), 1u);
    EXPECT_TRUE(timer->isInvalidated());
    EXPECT_EQ(client.completions.size(), 1u);
    EXPECT_EQ(client.exhausted, 1);
    EXPECT_EQ(client.attemptTimes.size(), 30u);
}

TEST_F(RetryTimerTest, ABudgetSpentBySuccessesIsReportedWhenTheNextResumeCannotSchedule) {
    ScriptedClient client;
    // The success comes on the second of two attempts, so it uses up the budget and yet completes
    // with yes. isRetryBudgetExhausted stays false until a resume finds no attempt left.
    client.script = {false, true};
    auto timer = client.make(2, 30);
    timer->resume();
    advance(10s);
    EXPECT_EQ(client.completions, std::vector<bool>{true});
    EXPECT_EQ(client.exhausted, 0);
    EXPECT_FALSE(timer->isRetryBudgetExhausted());

    // This path never calls the completion: only the exhausted handler tells the client.
    timer->resume();
    drain();
    EXPECT_EQ(logCount("[WRKT] RetryTimer: Can't retry - max retries (2) reached"), 1u);
    EXPECT_EQ(client.exhausted, 1);
    EXPECT_TRUE(timer->isRetryBudgetExhausted());
    EXPECT_EQ(client.completions.size(), 1u);
    EXPECT_TRUE(timer->isInvalidated());
}

TEST_F(RetryTimerTest, ACapOfZeroLeavesTheWaitsUnbounded) {
    ScriptedClient client;
    auto timer = client.make(25, 0);
    const double start = kestros::time::absoluteTime();
    timer->resume();
    advance(std::chrono::hours(1));
    const auto waits = client.waits(start);
    ASSERT_EQ(waits.size(), 25u);
    // Attempt 17 would wait 30 s under a cap of 30 as well, so it is the last attempt that shows
    // the difference. All 25 waits take 553.5 s, inside the hour.
    EXPECT_NEAR(waits[16], 30, 1e-6);
    EXPECT_NEAR(waits[24], 46, 1e-6);  // (24 - 1) x 1 x 2
}

TEST_F(RetryTimerTest, AResumeAfterASuccessWaitsByTheGrownCountNotTheFirstDelay) {
    struct Case {
        std::vector<bool> script;
        double expectedWait;
    };
    const Case cases[] = {
        {{true}, 1.0},                // retryCount 1: the retry interval
        {{false, false, true}, 4.0},  // retryCount 3: (3 - 1) x 1 x 2
    };
    for (const auto& c : cases) {
        ScriptedClient client;
        client.script = c.script;
        auto timer = client.make(30, 30);
        timer->resume();
        advance(60s);
        ASSERT_EQ(client.completions, std::vector<bool>{true});
        EXPECT_TRUE(timer->isPaused());
        EXPECT_FALSE(timer->isInvalidated());

        client.script = {true};
        // Clearing the times restarts the script at index 0 and makes attemptTimes[0] the attempt
        // after the second resume. The timer's own retryCount is untouched, and that count sets
        // the wait.
        client.attemptTimes.clear();
        const double resumedAt = kestros::time::absoluteTime();
        timer->resume();
        advance(60s);
        ASSERT_EQ(client.attemptTimes.size(), 1u);
        EXPECT_NEAR(client.attemptTimes[0] - resumedAt, c.expectedWait, 1e-6);
        EXPECT_EQ(client.completions, (std::vector<bool>{true, true}));
        // The timer's callbacks point into this pass's client, so the timer is ended and its queue
        // drained before the client goes out of scope.
        timer->invalidateWithCompletion();
        drain();
    }
}

TEST_F(RetryTimerTest, InvalidateOnSuccessEndsTheTimerAfterItsCompletion) {
    ScriptedClient client;
    client.script = {true};
    auto timer = client.make(30, 30, /*invalidateOnSuccess=*/true);
    timer->resume();
    advance(5s);
    EXPECT_EQ(client.completions, std::vector<bool>{true});
    EXPECT_TRUE(timer->isInvalidated());
    timer->resume();
    advance(60s);
    EXPECT_EQ(client.attemptTimes.size(), 1u);
    EXPECT_EQ(client.completions.size(), 1u);
    EXPECT_EQ(client.exhausted, 0);
}

TEST_F(RetryTimerTest, AResumeOfAPausedTimerThatWasInvalidatedOnlyLogs) {
    ScriptedClient client;
    client.script = {true};
    auto timer = client.make(30, 30);
    timer->resume();
    advance(5s);
    ASSERT_TRUE(timer->isPaused());
    timer->invalidateWithCompletion();
    timer->resume();
    advance(60s);
    // A resume is logged even when the timer turns it down as invalidated, so both calls count
    // here though only the first led to an attempt.
    EXPECT_EQ(logCount("[WRKT] RetryTimer: Resuming"), 2u);
    EXPECT_EQ(logCount("[WRKT] RetryTimer: Won't retry because the timer was invalidated"), 1u);
    EXPECT_EQ(client.attemptTimes.size(), 1u);
}

TEST_F(RetryTimerTest, AResumeWhileAnAttemptIsScheduledOrInFlightIsIgnored) {
    ScriptedClient client;
    client.hold = true;
    auto timer = client.make(30, 30);
    timer->resume();
    timer->resume();  // scheduled
    drain();
    advance(1s);
    ASSERT_EQ(client.held.size(), 1u);
    timer->resume();  // in flight
    advance(60s);
    EXPECT_EQ(logCount("[WRKT] RetryTimer: Cannot resume - retry in progress"), 2u);
    EXPECT_EQ(client.attemptTimes.size(), 1u);
    timer->invalidateWithCompletion();
    drain();
}

TEST_F(RetryTimerTest, AResultReportedTwiceCountsTwiceAndResultsAfterInvalidationAreIgnored) {
    ScriptedClient client;
    client.hold = true;
    auto timer = client.make(30, 30);
    timer->resume();
    advance(1s);
    ASSERT_EQ(client.held.size(), 1u);
    client.held[0](false);
    // Results are counted as they arrive, not per attempt, so one attempt moves retryCount to 2.
    // The clock stands still here, so no further attempt has run when the timer is invalidated.
    client.held[0](false);
    drain();
    EXPECT_EQ(timer->retryCount(), 2);

    int callbacks = 0;
    timer->invalidateWithCompletion([&] { ++callbacks; });
    drain();
    // Again on an invalidated timer: the callback still runs.
    timer->invalidateWithCompletion([&] { ++callbacks; });
    drain();
    EXPECT_EQ(callbacks, 2);
    EXPECT_EQ(logCount("[WRKT] RetryTimer: Invalidating"), 2u);

    // A late success changes neither the count nor the completions, and the minute that follows
    // shows that no retry survived the invalidation.
    client.held[0](true);
    advance(60s);
    EXPECT_EQ(timer->retryCount(), 2);
    EXPECT_TRUE(client.completions.empty());
    EXPECT_EQ(client.attemptTimes.size(), 1u);
}

TEST_F(RetryTimerTest, ATimerReleasedBeforeItEverRanGoesSafely) {
    ScriptedClient client;
    {
        auto untouched = client.make(30, 30);
        drain();
    }
    {
        auto invalidated = client.make(30, 30);
        invalidated->invalidateWithCompletion();
        drain();
    }
    // A result callback that outlives its timer does nothing.
    client.hold = true;
    auto timer = client.make(30, 30);
    timer->resume();
    advance(1s);
    ASSERT_EQ(client.held.size(), 1u);
    timer.reset();
    drain();
    client.held[0](true);
    drain();
    EXPECT_TRUE(client.completions.empty());
}

// Real worker threads: the client answers from a thread of its own while the test thread resumes
// and sets the cap; the timer's state stays on its queue.
class RetryTimerThreadsTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(RetryTimerThreadsTest, ResultsFromAnotherThreadReachTheCompletion) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<bool> completions;
    std::vector<std::thread> answerers;
    std::atomic<int> attempts{0};
    auto timer = SRLSessionRetryTimer::sessionRetryTimerWithRetryAction(
        [&](SRLSessionRetryTimer::ResultCallback result) {
            const int n = ++attempts;
            std::lock_guard l(m);
            // The answer is given on the new thread, which does not hold m. The completion locks m
            // itself, and one thread cannot lock a std::mutex twice.
            answerers.emplace_back([result = std::move(result), n] { result(n >= 3); });
        },
        0.5, 1, 2, 30, false,
        [&](bool success) {
            std::lock_guard l(m);
            completions.push_back(success);
            cv.notify_all();
        });
    timer->setMaxRetryInterval(30);
    timer->resume();
    timer->resume();
    // Move the clock until the third attempt has answered.
    for (int i = 0; i < 200; ++i) {
        {
            std::unique_lock l(m);
            // Up to 20 ms of real waiting goes with each 500 ms of test clock, so 200 turns cover
            // 100 s, far more than the 0.5 + 1 + 2 = 3.5 s that three attempts need. The block
            // ends before the clock moves, which frees m for the action and the completion.
            if (cv.wait_for(l, std::chrono::milliseconds(20), [&] { return !completions.empty(); })) break;
        }
        clock().advance(500ms);
    }
    {
        std::lock_guard l(m);
        EXPECT_EQ(completions, std::vector<bool>{true});
    }
    EXPECT_EQ(attempts.load(), 3);
    EXPECT_EQ(timer->retryCount(), 3);
    bool invalidated = false;
    // The callback writes to locals of this test, so the wait below has to see it run before they
    // go away.
    timer->invalidateWithCompletion([&] {
        std::lock_guard l(m);
        invalidated = true;
        cv.notify_all();
    });
    std::unique_lock l(m);
    EXPECT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return invalidated; }));
    // The threads are taken out under the lock but joined after its release, because one still
    // inside its result may need m to finish. Destroying a joinable std::thread ends the process,
    // so none may be left unjoined.
    auto threads = std::move(answerers);
    l.unlock();
    for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace stridelo::accumulatortest
