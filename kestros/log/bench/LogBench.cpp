#include <benchmark/benchmark.h>

#include "kestros/log/Log.h"
#include "kestros/log/Sink.h"

namespace {

using namespace kestros::log;

// The common case: a debug line in a hot path with debug off.
void BM_DisabledMessage(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) KESTROS_LOG(kDebug, "value {} of {}", i++, "thing");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DisabledMessage);

class NullSink final : public Sink {
public:
    void write(const Record& r) override { benchmark::DoNotOptimize(r.message.data()); }
};

void BM_EnabledMessageToNullSink(benchmark::State& state) {
    setStderrEnabled(false);
    auto sink = std::make_shared<NullSink>();
    addSink(sink);
    int i = 0;
    for (auto _ : state) KESTROS_LOG(kInfo, "value {} of {}", i++, "thing");
    removeSink(sink);
    setStderrEnabled(true);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnabledMessageToNullSink);

}  // namespace

BENCHMARK_MAIN();
