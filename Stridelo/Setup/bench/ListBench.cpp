// The activity list is the app's first screen: its first frame is what the wearer waits for at
// launch. This times, from nothing to a drawn screen, the list over the ten supported activity
// types with a last workout: creation (the fitting of the ten names when the font cache misses,
// the gradient bitmap and its slices), the first layout of the rows and the first render. The
// second case keeps the font cache, as every launch after the first does.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Stridelo/App/tests/StrideloBenchSupport.h"
#include "Stridelo/Setup/SRLActivityListViewController.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "Stridelo/Setup/SRLSmartGoalStore.h"
#include "kestros/health/HealthStore.h"
#include "kestros/health/HealthUnits.h"
#include "kestros/health/Quantity.h"
#include "kestros/health/Workout.h"
#include "kestros/log/Sink.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Window.h"

namespace {

using namespace stridelo;

struct Setup {
    std::filesystem::path root;
    std::shared_ptr<kestros::health::HealthStore> store;
    kestros::ui::WindowPtr window;
};

Setup& setup() {
    static Setup* s = [] {
        auto* out = new Setup;
        out->root = stridelo::testing::useBenchDeviceRoot("stridelo-list-bench");
        out->store = kestros::health::HealthStore::create();
        // The last workout comes from the cache, so that no query answer races the frame.
        auto metadata = kestros::plist::Value::dictionary(
            {{kestros::health::kMetadataKeyIndoorWorkout, kestros::plist::Value(false)}});
        auto run = kestros::health::Workout::workoutWithActivityType(
            kSRLActivityTypeRunning, 820670400.0, 820672200.0, {},
            kestros::health::Quantity::quantityWithUnit(kestros::health::kUnitKilocalorie, 320),
            kestros::health::Quantity::quantityWithUnit(kestros::health::kUnitMeter, 5000), metadata);
        SRLSmartGoalStore(out->store).setCachedLastWorkout(run);
        out->window = kestros::ui::Window::create();
        out->window->makeKeyAndVisible();
        return out;
    }();
    return *s;
}

void firstFrame(benchmark::State& state, bool fontCacheHit) {
    auto& s = setup();
    const auto types = SRLSessionActivityType::supportedActivityTypes();
    int64_t rows = 0;
    for (auto _ : state) {
        if (!fontCacheHit) {
            state.PauseTiming();
            (void)kestros::prefs::UserDefaults::standard().removeObject(kSRLActivityListFontCacheKey);
            state.ResumeTiming();
        }
        auto list = SRLActivityListViewController::initWithHealthStore(s.store, types);
        // The first update settles the rows (as the list's first appearance does).
        list->_updateActivityListWithLastWorkout(list->lastWorkout());
        s.window->setRootViewController(list);
        s.window->layoutIfNeeded();
        auto frame = kestros::ui::renderView(*s.window);
        benchmark::DoNotOptimize(frame);
        rows = list->numberOfItems(*list->collectionView(), 0);
        state.PauseTiming();
        s.window->setRootViewController(nullptr);
        list.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = double(rows);
}

void BM_ActivityListFirstFrameFontCacheMiss(benchmark::State& state) { firstFrame(state, false); }
void BM_ActivityListFirstFrameFontCacheHit(benchmark::State& state) { firstFrame(state, true); }
BENCHMARK(BM_ActivityListFirstFrameFontCacheMiss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActivityListFirstFrameFontCacheHit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
