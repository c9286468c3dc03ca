/*
 * Measures SHA-256 over 4 KiB, and AES-GCM sealing plus opening of 256 bytes under a 32-byte key.
 * Buffers are built before the timed loops.
 */
#include <benchmark/benchmark.h>

#include "kestros/security/Cipher.h"
#include "kestros/security/Digest.h"

namespace {

using namespace kestros::security;

void BM_Sha256_4KiB(benchmark::State& state) {
    std::vector<uint8_t> data(4096, 0x5a);
    for (auto _ : state) benchmark::DoNotOptimize(sha256(data));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(data.size()));
}
BENCHMARK(BM_Sha256_4KiB);

void BM_AesGcmSealOpen_256B(benchmark::State& state) {
    std::vector<uint8_t> key(32, 1), data(256, 2);
    // One iteration is a full round trip, so the time reported covers both directions.
    for (auto _ : state) {
        auto box = aesGcmSeal(key, data);
        benchmark::DoNotOptimize(aesGcmOpen(key, *box));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AesGcmSealOpen_256B);

}  // namespace

BENCHMARK_MAIN();
