// One firing of an event with a parameter to ten subscribers, with the event log off: the cost
// every firing pays (the parameter text included).
#include <benchmark/benchmark.h>

#include "Telvane/Source/Events/EventLogger.h"
#include "Telvane/Source/Logging/FNKLogServer.h"

namespace {

void BM_FireToTenSubscribers(benchmark::State& state) {
    FNKLogServer::instance()->setDomainLevel("evt", 255);
    event::EventLogger<int, bool> e{"benchEvent"};
    long sum = 0;
    for (int i = 0; i < 10; ++i) e.connect([&sum](int v, bool b) { sum += v + b; });
    int v = 0;
    for (auto _ : state) e(++v, true);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FireToTenSubscribers);

}  // namespace
BENCHMARK_MAIN();
