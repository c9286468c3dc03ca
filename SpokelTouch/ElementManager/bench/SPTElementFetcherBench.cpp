// The element fetcher over a 10,000-element screen: the latency of a search (from the call to the
// delegate's answer, on the filler thread) for a match 1, 10, 100 and 1,000 elements away from the
// focus, and the rate at which a count walks the whole screen.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "SpokelTouch/ElementManager/SPTElementFetcher.h"
#include "SpokelTouch/ElementManager/tests/SPTFetchTestApplication.h"

namespace {

using namespace spokeltouch;
using spokeltouch::testing::SPTFetchTestApplication;
namespace ax = kestros::accessibility;

constexpr int kElements = 10000;

// Turns the fetcher's callbacks into one blocking answer for the benchmark thread. The order is
// arm, start the request, wait; without arm, wait would return at once with the previous answer.
class WaitingDelegate : public SPTElementFetchDelegateProtocol {
public:
    void elementFetchFoundElement(SPTElementPtr element, bool) override { done(element ? 1 : 0); }
    void elementsRetrieved(std::vector<SPTElementPtr>, bool) override {}
    void elementsCounted(int32_t count) override { done(count); }
    void elementFetchFoundDirectTouchElements(std::optional<std::vector<SPTElementPtr>>) override {}
    void didSearchForOpaqueElement() override {}

    void arm() {
        std::lock_guard lock(m_);
        answered_ = false;
    }
    // Has no time limit, so it returns only once a callback has called done after the last arm.
    // The flag is checked under the lock, so an answer that comes before the wait is not lost.
    int64_t wait() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return answered_; });
        return value_;
    }

private:
    void done(int64_t value) {
        std::lock_guard lock(m_);
        value_ = value;
        answered_ = true;
        cv_.notify_all();
    }
    std::mutex m_;
    std::condition_variable cv_;
    bool answered_ = false;
    int64_t value_ = 0;
};

struct Screen {
    Screen() {
        app = SPTFetchTestApplication::install(7411);
        // The rows repeat every 40 elements, so 250 elements share each frame; the labels are what
        // tell them apart.
        for (int i = 1; i <= kElements; ++i)
            app->add("B" + std::to_string(i), ax::AXRect{0, 20.0 * (i % 40), 100, 20});
        delegate = std::make_shared<WaitingDelegate>();
        fetcher = SPTElementFetcher::create();
        fetcher->setDelegate(delegate);
    }
    std::shared_ptr<SPTFetchTestApplication> app;
    std::shared_ptr<WaitingDelegate> delegate;
    std::shared_ptr<SPTElementFetcher> fetcher;
};

// Built on first use and shared by both benchmarks, before their timed loops start. It is never
// deleted, so no destructor runs at exit.
Screen& screen() {
    static Screen* s = new Screen();
    return *s;
}

void BM_SearchLatency(benchmark::State& state) {
    auto& s = screen();
    const int distance = static_cast<int>(state.range(0));
    // This is 4500, so the farthest target, 1,000 away, is "B5500" and every distance stays inside
    // the 10,000 elements.
    const uint64_t start = kElements / 2 - 500;
    const std::string target = "B" + std::to_string(start + distance);
    auto focus = s.app->element(start);
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration rebuilds the cache around the focus with the clock stopped, so one search
        // cannot profit from what the last one loaded. Arming comes after the fetcher is idle, so
        // that a late callback cannot count as the answer.
        s.fetcher->forceUpdate();
        s.fetcher->updateCacheWithElement(focus);
        s.fetcher->waitUntilIdle();
        s.delegate->arm();
        state.ResumeTiming();
        // The target is captured by reference, which holds because the loop waits for the answer
        // before going on.
        s.fetcher->searchForElementInDirection(
            kSPTDirectionNext, focus, [&target](const SPTElementPtr& e) { return e->originalLabel() == target; }, 0);
        if (s.delegate->wait() != 1) state.SkipWithError("not found");
    }
}
// The search runs on another thread, so the CPU time of this one would leave it out; real time is
// measured instead.
BENCHMARK(BM_SearchLatency)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CountRate(benchmark::State& state) {
    auto& s = screen();
    auto first = s.app->element(1);
    int64_t counted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.fetcher->forceUpdate();
        s.fetcher->updateCacheWithElement(first);
        s.fetcher->waitUntilIdle();
        s.delegate->arm();
        state.ResumeTiming();
        s.fetcher->countElementsMatchingBlock([](const SPTElementPtr&) { return true; });
        counted = s.delegate->wait();
        // Running out of time also arrives through elementsCounted, as this special value, and
        // must not be taken for a number of elements.
        if (counted == kSPTElementCountTimedOut) state.SkipWithError("the count ran out of time (1.1 s)");
    }
    // Multiplies the last count by the iterations, which is right because the screen does not
    // change between them.
    state.SetItemsProcessed(state.iterations() * counted);
    state.counters["elements"] = static_cast<double>(counted);
}
BENCHMARK(BM_CountRate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
