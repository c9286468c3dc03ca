// Decoding a message body that is one dictionary of many distinct keys: the time per body should
// grow about linearly with the key count.

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kestros/qpc/Wire.h"

namespace {

using namespace kestros::qpc;

std::vector<uint8_t> body(int keys) {
    auto d = Object::dictionary();
    for (int i = 0; i < keys; ++i) d->set("key." + std::to_string(i), Object::int64(i));
    std::vector<uint8_t> out;
    std::vector<int> fds;
    (void)wire::encodeBody(*d, out, fds);
    return out;
}

void BM_DecodeDictionary(benchmark::State& state) {
    auto bytes = body(int(state.range(0)));
    for (auto _ : state) {
        auto d = wire::decodeBody(bytes, {});
        if (!d) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecodeDictionary)->ArgName("keys")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
