// The writer thread must keep up with 64 KiB files arriving at the log rate: each iteration fills
// a batch of files in memory, hands them to the writer and waits until they are on disk, so the
// rate is what the writer sustains, not what the queue can swallow.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "QRM/TraceModuleExtreme/KernixTraceFile.h"
#include "QRM/TraceModuleExtreme/TraceFileWriter.h"

namespace {

void BM_WriterKeepsUpWith64KiBFiles(benchmark::State& state) {
    char pattern[] = "/tmp/tracefiles-bench-XXXXXX";
    std::string folder = mkdtemp(pattern);
    const std::string line(128, 'x');
    uint64_t files = 0;
    {
        TraceFileWriter writer;
        constexpr int kBatch = 16;
        for (auto _ : state) {
            for (int i = 0; i < kBatch; ++i) {
                auto* file = new KernixTraceFile(folder + "/f" + std::to_string(files % 64), 64 * 1024, 0);
                while (file->freeSpace() >= line.size()) {
                    file->append(line.data(), static_cast<uint32_t>(line.size()));
                }
                writer.enqueue(true, file);
                ++files;
            }
            writer.waitUntilIdle();
        }
    }
    std::filesystem::remove_all(folder);
    state.SetItemsProcessed(static_cast<int64_t>(files));
    state.SetBytesProcessed(static_cast<int64_t>(files) * 64 * 1024);
}
BENCHMARK(BM_WriterKeepsUpWith64KiBFiles)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
