/*
 * Measures two run-loop costs: one pass that runs a queued block, and a signal and wake-up sent to
 * another thread's loop and back. The second benchmark publishes the worker's loop through an
 * atomic pointer only after its source is added, so the first signal finds the source in place.
 */
#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>

#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Source.h"

namespace kestros::runloop {
namespace {

// Not in the common set, so passes in this mode leave the main queue alone.
constexpr char kBenchMode[] = "BenchMode";

// The cost of one pass that runs one performed block.
void BM_PerformBlockPass(benchmark::State& state) {
    auto loop = RunLoop::current();
    int64_t ran = 0;
    for (auto _ : state) {
        loop->performBlock({kBenchMode}, [&] { ++ran; });
        loop->runInMode(kBenchMode, Duration::zero());
    }
    benchmark::DoNotOptimize(ran);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PerformBlockPass);

// A source ping-pong between two threads' loops: signal + wakeUp each way.
void BM_CrossThreadSourceRoundTrip(benchmark::State& state) {
    auto here = RunLoop::current();
    auto pong = Source::create([] {});
    here->addSource(pong, kBenchMode);

    std::atomic<RunLoop*> there{nullptr};
    SourcePtr ping = Source::create([&] {
        pong->signal();
        here->wakeUp();
    });
    std::thread worker([&] {
        auto loop = RunLoop::current();
        loop->addSource(ping, kBenchMode);
        there.store(loop.get());
        while (loop->runInMode(kBenchMode, kForever) != RunResult::Stopped) {
        }
    });
    while (!there.load()) std::this_thread::yield();

    for (auto _ : state) {
        ping->signal();
        there.load()->wakeUp();
        // Returns once pong is handled, which ends one round trip.
        here->runInMode(kBenchMode, kForever, true);
    }
    there.load()->stop();
    worker.join();
    here->removeSource(pong, kBenchMode);
    state.SetItemsProcessed(state.iterations());
}
// Wall time is needed because half of each trip happens on the worker thread.
BENCHMARK(BM_CrossThreadSourceRoundTrip)->UseRealTime();

}  // namespace
}  // namespace kestros::runloop

BENCHMARK_MAIN();
