// While a workout runs, every distance report reaches the laid-out in-session pages: the distance
// binding formats the value (switching units as it grows), the distance and pace views take the
// new texts and the next layout pass places them. This times one such update followed by the
// layout pass, over a 10 km run reported in 1 m steps.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Stridelo/App/tests/StrideloBenchSupport.h"
#include "Stridelo/InSession/SRLSessionInfoViewController.h"
#include "Stridelo/Session/SRLSessionActivity.h"
#include "Stridelo/Session/SRLSessionActivityGoal.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "kestros/log/Sink.h"
#include "kestros/root/Root.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Transaction.h"
#include "kestros/ui/Window.h"

namespace {

using namespace stridelo;

constexpr int kSteps = 10000;

struct Setup {
    std::filesystem::path root;
    std::shared_ptr<SRLSessionActivity> session;
    std::shared_ptr<SRLSessionInfoViewController> controller;
    kestros::ui::WindowPtr window;
};

Setup& setup() {
    static Setup* s = [] {
        auto* out = new Setup;
        out->root = stridelo::testing::useBenchDeviceRoot("stridelo-pages-bench");
        out->session = SRLSessionActivity::create(
            SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(kSRLActivityTypeRunning, false),
            SRLSessionActivityGoal::goalWithGoalTypeIdentifier(SRLSessionGoalTypeDistance,
                                                               SRLQuantityForGoalValue(SRLSessionGoalTypeDistance, 5000)));
        out->controller = SRLSessionInfoViewController::initWithActivity(out->session);
        // A recovered workout: no countdown over the pages.
        out->controller->setDidRecoverWorkout(true);
        out->window = kestros::ui::Window::create(kestros::ui::Screen::main().bounds());
        out->window->setRootViewController(out->controller);
        out->window->makeKeyAndVisible();
        out->window->layoutIfNeeded();
        kestros::ui::Transaction::flush();
        return out;
    }();
    return *s;
}

void BM_DistanceUpdateToLaidOutPage(benchmark::State& state) {
    auto& s = setup();
    auto page = s.controller->distanceInfoOption()->primaryView();
    int step = 0;
    for (auto _ : state) {
        s.controller->updateDistance(double(step++ % kSteps));
        s.window->layoutIfNeeded();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel(page->text());
}
BENCHMARK(BM_DistanceUpdateToLaidOutPage);

void BM_EnergyUpdateToLaidOutPage(benchmark::State& state) {
    auto& s = setup();
    int step = 0;
    for (auto _ : state) {
        s.controller->updateEnergyBurnedWithActiveCalories(double(step % 2000), double(step % 2000) / 10);
        ++step;
        s.window->layoutIfNeeded();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_EnergyUpdateToLaidOutPage);

}  // namespace

BENCHMARK_MAIN();
