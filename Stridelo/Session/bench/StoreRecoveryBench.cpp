// Every 15 s of a workout, and at each state and screen-lock change, the app saves a recovery
// point: the whole session archived and "recovery.data" replaced atomically, then a few
// preference keys. This times that save for a 3-hour run whose heart-rate accumulator holds about
// 2000 readings, and the archiving alone, and reports the file's size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Stridelo/App/tests/StrideloBenchSupport.h"
#include "Stridelo/Session/SRLSessionActivity.h"
#include "Stridelo/Session/SRLSessionActivityHeartRateAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityRecoveryStore.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "kestros/log/Log.h"
#include "kestros/log/Sink.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

namespace {

using namespace stridelo;

constexpr double kSessionSeconds = 3 * 3600;
constexpr size_t kHeartRateReadings = 2000;

struct Setup {
    std::filesystem::path root;
    std::shared_ptr<SRLSessionActivity> session;
    size_t readings = 0;
};

// Built on the first call and shared by both benchmarks, however often the library reruns them.
// The object is never deleted, so the session stays valid until the process exits. Callers fetch
// it before their timing loop, which keeps the construction out of the results.
Setup& setup() {
    static Setup* s = [] {
        auto* out = new Setup;
        out->root = stridelo::testing::useBenchDeviceRoot("stridelo-recovery-bench");
        out->session = SRLSessionActivity::create(
            SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(kSRLActivityTypeRunning, false), nullptr);
        // Without an accumulator, readings stays 0, and the heartRateReadings counter then shows
        // that the session was measured empty.
        if (const auto& heartRate = out->session->heartRateAccumulator()) {
            const double start = kestros::time::absoluteTime() - kSessionSeconds;
            // 10800 s over 2000 readings is one every 5.4 s; the last falls 5.4 s before now.
            const double step = kSessionSeconds / double(kHeartRateReadings);
            std::vector<SRLHeartRateSample> samples;
            samples.reserve(kHeartRateReadings);
            for (size_t i = 0; i < kHeartRateReadings; ++i) {
                const double date = start + double(i) * step;
                // Values climb from 120 to 159 and start over every 40 readings, so the archive
                // does not hold one repeated number.
                samples.push_back({120.0 + double(i % 40), date, date});
            }
            heartRate->receivedNewHeartRateSamples(samples);
            out->readings = kHeartRateReadings;
        }
        return out;
    }();
    return *s;
}

void BM_ArchiveThreeHourSession(benchmark::State& state) {
    auto& s = setup();
    size_t bytes = 0;
    for (auto _ : state) {
        auto data = SRLArchiveObjectUnderKey(s.session, kSRLRecoveryStoreSessionActivityArchiveKey);
        if (!data) {
            state.SkipWithError("the session does not archive");
            return;
        }
        bytes = data->size();
        // Keeps the compiler from discarding an archive that nothing else reads.
        benchmark::DoNotOptimize(data->data());
    }
    state.counters["archiveBytes"] = double(bytes);
    state.counters["heartRateReadings"] = double(s.readings);
}
BENCHMARK(BM_ArchiveThreeHourSession)->Unit(benchmark::kMicrosecond);

void BM_SaveRecoveryPointOfThreeHourSession(benchmark::State& state) {
    auto& s = setup();
    SRLSessionActivityRecoveryStore store;
    for (auto _ : state) {
        // The point is built inside the loop, so its construction is timed with the save, as is
        // the check below.
        store.saveRecoveryPoint(SRLSessionRecoveryPoint::sessionRecoveryPointWithActivity(s.session, false));
        if (!store.hasActiveRecoveryPoint()) {
            state.SkipWithError("the recovery point was not saved");
            return;
        }
    }
    // Read once after the loop, outside the timing. With the error code, a failed lookup does not
    // throw but returns the largest uintmax_t, which shows up as a counter of about 1.8e19.
    std::error_code ec;
    state.counters["fileBytes"] = double(std::filesystem::file_size(store._dataDirectoryPath() / kSRLRecoveryDataFileName, ec));
    state.counters["heartRateReadings"] = double(s.readings);
}
// Wall-clock time is used because waiting for the file system takes no CPU time and would
// otherwise be missing from the result.
BENCHMARK(BM_SaveRecoveryPointOfThreeHourSession)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
