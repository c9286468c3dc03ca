// The touch surface reports a held contact about 100 times a second, and each report is handled on
// the main queue: the record read, the cell found, the pressure ratio taken and the ring redrawn.
// One handling must stay far below the 10 ms between reports (the goal is under 1 ms) so that the
// ring follows the finger.
#include <benchmark/benchmark.h>

#include "PeltoDiagnostics/Support/DAMessages.h"
#include "PeltoDiagnostics/TestFramework/DATestViewOperation.h"
#include "PeltoDiagnostics/TestScreens/DAForceTouchViewController.h"
#include "kestros/device/Multitouch.h"
#include "kestros/log/Sink.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/ui/Window.h"

namespace {

using kestros::plist::Value;
namespace mt = kestros::device::multitouch;

std::shared_ptr<diagnostics::DATestViewOperation> forceTest() {
    auto test = std::make_shared<diagnostics::DATestViewOperation>();
    test->setParameters(Value::dictionary({{"pressurePoints", Value::array({Value(1000.0)})},
                                           {"forceTouchSensitivityText", Value("Press firmly")}}));
    test->setSpecifications(Value::dictionary({{"startingCircleRatio", Value(0.3)},
                                               {"endingCircleRatio", Value(1.0)},
                                               {"gridRows", Value(int64_t(3))},
                                               {"gridColumns", Value(int64_t(3))}}));
    test->setPredicates(Value::dictionary({}));
    test->setTestResult(diagnostics::DATestResult::resultsWithPredicates(test->predicates(), 3942));
    return test;
}

// A finger held on the first target with a rising and falling force (never reaching the
// threshold, so every report redraws the ring).
void BM_ContactUpdate(benchmark::State& state) {
    kestros::log::setStderrEnabled(false);
    auto test = forceTest();
    auto screen = diagnostics::DAForceTouchViewController::initWithTest(test, true);
    if (!screen) {
        state.SkipWithError("no screen");
        return;
    }
    auto window = kestros::ui::Window::create();
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    std::vector<std::vector<uint8_t>> records;
    for (int i = 0; i < 100; ++i)
        records.push_back(mt::encodeContact({2, 0.1f, 0.9f, float(i < 50 ? i * 19 : (100 - i) * 19)}));
    size_t n = 0;
    for (auto _ : state) {
        const auto& r = records[n++ % records.size()];
        screen->handleContactRecord(r.data(), r.size());
        benchmark::DoNotOptimize(screen->pressureRatio());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ContactUpdate)->Unit(benchmark::kMicrosecond);

// The same reports as the surface delivers them: queued by the device, handed over by its run-loop
// source on the main loop, and read by the screen's contact callback.
void BM_ContactUpdateThroughTheSurface(benchmark::State& state) {
    kestros::log::setStderrEnabled(false);
    auto test = forceTest();
    auto screen = diagnostics::DAForceTouchViewController::initWithTest(test, true);
    if (!screen || !screen->builtInDevice()) {
        state.SkipWithError("no screen bound to the surface");
        return;
    }
    auto window = kestros::ui::Window::create();
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    auto loop = kestros::runloop::RunLoop::main();
    int i = 0;
    for (auto _ : state) {
        const int step = i++ % 100;
        mt::simulator::deliverContact(2, 0.1f, 0.9f, float(step < 50 ? step * 19 : (100 - step) * 19));
        loop->runInMode(kestros::runloop::kDefaultMode, 0.0);
        benchmark::DoNotOptimize(screen->pressureRatio());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ContactUpdateThroughTheSurface)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
