// The power manager's path hook, as the connection library runs it on every path it evaluates for
// a client: an ordinary connection (only the power flag), and a conditional connection inside its
// window whose policy is looked up and tested (the common, most expensive case), each through
// the library's helper evaluation.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "kestros/dispatch/Scheduler.h"
#include "kestros/net/ConnectionPath.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"
#include "meshold/Power/NETPowerManager.h"
#include "meshold/Util/trelvo_utilities.h"

namespace {

using namespace kestros;

std::shared_ptr<NETPowerManager> powerManager() {
    static std::shared_ptr<NETPowerManager> m = [] {
        static const auto root = std::filesystem::temp_directory_path() / "meshold-power-bench";
        std::filesystem::create_directories(root);
        root::setRoot(root);
        return NETPowerManager::sharedPowerManager();
    }();
    return m;
}

void BM_PathHookOrdinary(benchmark::State& state) {
    powerManager();
    auto path = net::nw_path_create(net::nw_parameters_create());
    for (auto _ : state) benchmark::DoNotOptimize(net::nw_path_evaluate_with_helpers(path)->hasPower);
}
BENCHMARK(BM_PathHookOrdinary);

void BM_PathHookConditional(benchmark::State& state) {
    powerManager();
    auto parameters = net::nw_parameters_create();
    parameters->conditionalConnection = true;
    parameters->startTime = trelvo_dispatch_walltime(time::wallNanoseconds() - 1'300'000'000'000);
    parameters->duration = 3'000'000'000'000;
    parameters->workload = 102'400;
    auto path = net::nw_path_create(parameters);
    path->expensive = true;
    path->lqm = 30;
    for (auto _ : state) {
        net::nw_path_evaluate_with_helpers(path);
        benchmark::DoNotOptimize(path->conditionalConnectionResult);
    }
}
BENCHMARK(BM_PathHookConditional);

}  // namespace

BENCHMARK_MAIN();
