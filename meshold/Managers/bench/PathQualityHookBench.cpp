// The quality manager's path hook, as the connection library runs it on every path it evaluates
// for a client: an ordinary connection (only the satisfied mark), and a conditional connection
// over cellular with Wi-Fi tracked and a prediction list to walk (the most expensive case).

#include <benchmark/benchmark.h>

#include <filesystem>

#include "kestros/dispatch/Scheduler.h"
#include "kestros/net/ConnectionPath.h"
#include "kestros/net/Interfaces.h"
#include "kestros/net/NetworkOfInterest.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"
#include "meshold/Managers/NETQualityManager.h"

namespace {

using namespace kestros;

// The manager and its two networks are built once, on the first call, and shared by both
// benchmarks. Each benchmark calls this before its loop, so the setup is never part of the
// measured time.
std::shared_ptr<NETQualityManager> qualityManager() {
    static std::shared_ptr<NETQualityManager> m = [] {
        static const auto root = std::filesystem::temp_directory_path() / "meshold-quality-bench";
        std::filesystem::create_directories(root);
        root::setRoot(root);
        // The manual scheduler has to be in place before the manager is made, so that its
        // main-queue work waits for the drain below.
        dispatch::useManualScheduler();
        auto manager = NETQualityManager::sharedManager();
        auto wifi = net::NetworkOfInterest::create(net::kNOIInterfaceWiFi);
        std::vector<net::NetworkPrediction> predictions;
        for (int i = 0; i < 12; ++i) {
            net::NetworkPrediction p;
            // Change points run from 4 hours ahead (i = 0) to 15 hours ahead (i = 11), past the
            // manager's look-ahead of 10800 s, or 3 hours.
            p.changePointAt = time::wallNanoseconds() + int64_t(i + 4) * 3600 * 1'000'000'000LL;
            p.toQuality = i % 2 ? net::kNOIQualityNone : net::kNOIQualityFair;
            predictions.push_back(p);
        }
        wifi->setPredictionModel(time::wallNanoseconds(), predictions);
        auto cellular = net::NetworkOfInterest::create(net::kNOIInterfaceCellular);
        cellular->setWillGetDiscretionaryTrafficInvites(true);
        cellular->setDiscretionaryTrafficInvited(true);
        net::NetworkOfInterestService::shared().addNetwork(wifi);
        net::NetworkOfInterestService::shared().addNetwork(cellular);
        // Without this drain the queued reports of the two added networks would still be waiting
        // when the first path is evaluated.
        dispatch::drain();
        return manager;
    }();
    return m;
}

void BM_QualityHookOrdinary(benchmark::State& state) {
    qualityManager();
    auto path = net::nw_path_create(net::nw_parameters_create());
    for (auto _ : state) benchmark::DoNotOptimize(net::nw_path_evaluate_with_helpers(path)->networkQualitySatisfied);
}
BENCHMARK(BM_QualityHookOrdinary);

void BM_QualityHookConditionalOverCellular(benchmark::State& state) {
    qualityManager();
    auto parameters = net::nw_parameters_create();
    parameters->conditionalConnection = true;
    parameters->startTime = net::dispatchWallTimeNow();
    // One hour in nanoseconds, counted from now, so a run of some seconds stays far from the
    // deadline.
    parameters->duration = 3'600'000'000'000;
    auto path = net::nw_path_create(parameters);
    // The cellular interface is set on the path itself; over another interface the hook could
    // answer without looking at the networks.
    path->interfaceIndex = net::interfaceIndex("pdp_ip0");
    for (auto _ : state) {
        net::nw_path_evaluate_with_helpers(path);
        benchmark::DoNotOptimize(path->networkQualitySatisfied);
    }
}
BENCHMARK(BM_QualityHookConditionalOverCellular);

}  // namespace

BENCHMARK_MAIN();
