// The logger's costs: a message in a disabled category (one mask test, nothing formatted), one in
// an enabled category with both outputs off, and the making of a file line.
#include <benchmark/benchmark.h>

#include "coexordd/Coex/CXN_Logging.h"

namespace {

void BM_DisabledCategory(benchmark::State& state) {
    CXN_Logging::setCurrentLogLevel(COEX_Error);
    int n = 0;
    for (auto _ : state) {
        CXN_Logging::logLevel(COEX_Detail, "CXN_Session: Received Message :%s %d", "a dictionary", ++n);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DisabledCategory);

void BM_EnabledCategoryWithOutputsOff(benchmark::State& state) {
    CXN_Logging::setCurrentLogLevel(0xFFFFFFFF);
    CXN_Logging::setLogToSyslog(false);
    CXN_Logging::setLogToFile(false);
    int n = 0;
    for (auto _ : state) {
        CXN_Logging::logLevel(COEX_Detail, "CXN_Session: Received Message :%s %d", "a dictionary", ++n);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EnabledCategoryWithOutputsOff);

void BM_FileLine(benchmark::State& state) {
    std::string message = "<COEX_Trace>: CXN_Session: Received message-id: 300";
    for (auto _ : state) benchmark::DoNotOptimize(CXN_Logging::formatFileLine(0, message));
}
BENCHMARK(BM_FileLine);

}  // namespace

BENCHMARK_MAIN();
