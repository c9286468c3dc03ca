// Cached reads are what programs do most (the shell reads after every synchronize); writes go
// through to the file under the lock.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"

namespace {

using namespace kestros;

// Times a cached read, a synchronize with the file unchanged and a write-through, all against one
// throwaway device root. Each benchmark calls tempRoot() ahead of its timed loop, so the first to
// run pays for the setup outside the measurement.
struct TempRoot {
    TempRoot() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kestros-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data())) path = tmpl;
        // Must precede the writes below, which would otherwise go to the root in use before.
        root::setRoot(path);
        for (int i = 0; i < 50; ++i) (void)prefs::setAppValue("key" + std::to_string(i), prefs::Value(i), "com.example.bench");
    }
    ~TempRoot() {
        // Taking an error code keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

TempRoot& tempRoot() {
    static TempRoot r;
    return r;
}

void BM_CopyAppValue(benchmark::State& state) {
    tempRoot();
    for (auto _ : state) benchmark::DoNotOptimize(prefs::copyAppValue("key25", "com.example.bench"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyAppValue);

void BM_SynchronizeUnchanged(benchmark::State& state) {
    tempRoot();
    for (auto _ : state) benchmark::DoNotOptimize(prefs::appSynchronize("com.example.bench"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SynchronizeUnchanged);

void BM_SetAppValue(benchmark::State& state) {
    tempRoot();
    int64_t i = 0;
    // The counter makes each write store a new value.
    for (auto _ : state) benchmark::DoNotOptimize(prefs::setAppValue("counter", prefs::Value(i++), "com.example.bench"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetAppValue);

}  // namespace

BENCHMARK_MAIN();
