// Cost of one logger call: with its level off (the test alone), and on, into the memory writer.
#include <benchmark/benchmark.h>

#include "kestros/fku/LogServer.h"
#include "kestros/fku/MemoryBufferedLogWriter.h"
#include "kestros/fku/StaticLogger.h"

namespace {

std::shared_ptr<kestros::fku::LogServer> makeServer() {
    auto memory = kestros::fku::MemoryBufferedLogWriter::create(2000, kestros::fku::MemoryBufferedLogWriter::UNLIMITED);
    return kestros::fku::make_shared_ptr<kestros::fku::LogServer>("bench", memory);
}

void BM_DisabledMessage(benchmark::State& state) {
    auto server = makeServer();
    kestros::fku::StaticLogger logger("evt", server);
    int n = 0;
    for (auto _ : state) {
        // ++n is an argument, so it is evaluated even though the level is off; the loop's cost
        // includes that increment.
        logger.log(kestros::fku::level::kDebug, "Firing event '{}': with params= {}", "switching", ++n);
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DisabledMessage);

void BM_EnabledMessageIntoMemoryWriter(benchmark::State& state) {
    auto server = makeServer();
    kestros::fku::StaticLogger logger("evt", server);
    int n = 0;
    for (auto _ : state) {
        logger.log(kestros::fku::level::kInfo, "Firing event '{}': with params= {}", "switching", ++n);
    }
    // The timed part ended with the loop, so waiting for the flush is not counted: the result is
    // what the calling thread pays per message.
    server->flush().wait();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnabledMessageIntoMemoryWriter);

}  // namespace

BENCHMARK_MAIN();
