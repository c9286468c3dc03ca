/*
 * Measures the cost of dispatching blocks through one and through eight serial queues, of arming
 * and cancelling many timers, and of a hop across two queues, with a bare condition variable
 * exchange as the yardstick. Queues are created outside the timed loops. Each iteration waits for
 * its own work, so the figures include running the blocks and not just queueing them. Real time is
 * used because much of the work happens on other threads than the one being measured.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "kestros/dispatch/Group.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/dispatch/Source.h"

using namespace kestros::dispatch;
using namespace std::chrono_literals;

namespace {

// The default time-out is kForever, so the result has no time-out to report and is dropped.
void waitAll(Group& g) { g.wait(); }

void BM_AsyncOneSerialQueue(benchmark::State& state) {
    auto q = Queue::createSerial("bench.serial");
    const int n = 10000;
    std::atomic<int> sink{0};
    for (auto _ : state) {
        Group g;
        for (int i = 0; i < n; ++i) g.async(q, [&] { sink.fetch_add(1, std::memory_order_relaxed); });
        // The blocks hold sink by reference, so they must all have run before the function can
        // return.
        waitAll(g);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AsyncOneSerialQueue)->UseRealTime();

void BM_AsyncEightSerialQueues(benchmark::State& state) {
    std::vector<QueuePtr> qs;
    for (int i = 0; i < 8; ++i) qs.push_back(Queue::createSerial("bench.q" + std::to_string(i)));
    const int n = 10000;
    // Blocks of different queues may run at the same moment, so the counter must be atomic;
    // relaxed order is enough because nothing else is read through it.
    std::atomic<int> sink{0};
    for (auto _ : state) {
        Group g;
        // Deals the blocks out in turn, 10000 / 8 = 1250 to each queue.
        for (int i = 0; i < n; ++i) g.async(qs[size_t(i % 8)], [&] { sink.fetch_add(1, std::memory_order_relaxed); });
        waitAll(g);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AsyncEightSerialQueues)->UseRealTime();

void BM_ScheduleTimers(benchmark::State& state) {
    auto q = Queue::createSerial("bench.timers");
    const int n = 100000;
    for (auto _ : state) {
        std::vector<std::shared_ptr<TimerSource>> timers;
        timers.reserve(n);
        for (int i = 0; i < n; ++i) {
            auto t = TimerSource::create(q);
            // Each timer gets its own due time, from 1 h to about 0.1 s beyond it, far enough away
            // that none should fire while being measured.
            t->setTimer(1h + std::chrono::microseconds(i), 0s, 1ms);
            timers.push_back(std::move(t));
        }
        for (auto& t : timers) t->cancel();
        // An empty sync on a serial queue returns only after the blocks queued ahead of it, so
        // work that cancelling left on the queue counts in this iteration.
        q->sync([] {});
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ScheduleTimers)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: two threads handing a token back and forth through a condition variable. Runs
// `rounds` round trips and answers their wall time in nanoseconds.
double conditionVariablePingPong(int64_t rounds) {
    std::mutex m;
    std::condition_variable cv;
    // 1 means the peer is to move, 0 the caller. Both flags change only under the mutex, and both
    // sides wait on a predicate, so a notify sent before the other side waits is not lost.
    int turn = 0;
    bool stop = false;
    std::thread peer([&] {
        std::unique_lock l(m);
        for (;;) {
            cv.wait(l, [&] { return turn == 1 || stop; });
            if (stop) return;
            turn = 0;
            cv.notify_all();
        }
    });
    auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < rounds; ++i) {
        std::unique_lock l(m);
        turn = 1;
        cv.notify_all();
        cv.wait(l, [&] { return turn == 0; });
    }
    // Taken before the shutdown, so stopping and joining the peer don't count.
    auto took = std::chrono::steady_clock::now() - start;
    {
        std::lock_guard l(m);
        stop = true;
    }
    cv.notify_all();
    peer.join();
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
}

// One round trip: a block hops to another queue, which hops back. The peer in the same run: a
// bare condition-variable round trip between two threads (ratio_to_cv).
void BM_QueueHopRoundTrip(benchmark::State& state) {
    auto a = Queue::createSerial("bench.a");
    auto b = Queue::createSerial("bench.b");
    Semaphore done;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Waiting in every iteration keeps a single round in flight, so this measures latency and
        // not throughput.
        a->async([&] { b->async([&] { done.signal(); }); });
        done.wait();
    }
    double hopNanos = double(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    // At least 2000 rounds keep the average steady when the benchmark runs few iterations: 10
    // iterations still give 2000 rounds, 50000 give 50000.
    const int64_t cvRounds = std::max<int64_t>(int64_t(state.iterations()), 2000);
    double cvNanos = conditionVariablePingPong(cvRounds);
    if (state.iterations() > 0 && cvNanos > 0) {
        // Worked example: 2000 rounds in 20,000,000 ns are 10,000 ns each, so cv_us is 10; a hop
        // of 30,000 ns then gives a ratio of 3.
        double cvPer = cvNanos / double(cvRounds);
        state.counters["cv_us"] = cvPer / 1000;
        state.counters["ratio_to_cv"] = hopNanos / double(state.iterations()) / cvPer;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueueHopRoundTrip)->UseRealTime();

// The floor: two threads handing a token back and forth through a condition variable.
void BM_ConditionVariablePingPong(benchmark::State& state) {
    std::mutex m;
    std::condition_variable cv;
    int turn = 0;
    bool stop = false;
    std::thread peer([&] {
        std::unique_lock l(m);
        for (;;) {
            cv.wait(l, [&] { return turn == 1 || stop; });
            if (stop) return;
            turn = 0;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock l(m);
        turn = 1;
        cv.notify_all();
        cv.wait(l, [&] { return turn == 0; });
    }
    {
        // The last round left turn at 0, so the peer is waiting or about to wait. Setting stop
        // under the lock keeps it from checking the predicate and then sleeping through the
        // notify.
        std::lock_guard l(m);
        stop = true;
    }
    cv.notify_all();
    // The peer uses the locals by reference, and destroying a thread that is still joinable ends
    // the process.
    peer.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConditionVariablePingPong)->UseRealTime();

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
