// Every change of the current mode runs the chrome's one transition on the main queue while input
// is ignored: a push of a mode over the current one and the pop back, with their callbacks, the
// saved view state, a queued action and the insets of the mode that becomes current.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "PeltoMaps/Chrome/ChromeViewController.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/log/Sink.h"

namespace {

using peltomaps::ChromeModeController;
using peltomaps::ChromeModePtr;

class BenchMode : public ChromeModeController {
public:
    void becomeCurrentModeWithViews(peltomaps::MapsChromeViews& views, bool, const std::optional<kestros::plist::Value>&,
                                    const ChromeModePtr&) override {
        benchmark::DoNotOptimize(views.mapView());
    }
    void resignCurrentModeAnimated(bool, const ChromeModePtr&) override {}
    bool hasViewState() const override { return true; }
    kestros::plist::Value viewState() override { return kestros::plist::Value("centre"); }
};

// An animated change leaves its group's completions on the main queue; they are part of the
// change, and left there they would pile up across iterations.
void runMainQueue() {
    for (int round = 0; round < 16 && kestros::dispatch::mainqueue::drain(); ++round) {
    }
}

void BM_ChromePushAndPop(benchmark::State& state) {
    kestros::log::setStderrEnabled(false);
    auto chrome = peltomaps::ChromeViewController::create();
    auto root = std::make_shared<BenchMode>();
    chrome->pushMode(root, false);
    chrome->view()->setFrame({0, 0, 156, 195});
    chrome->setMapEdgeInsets({20, 0, 10, 0}, false, root);
    int ran = 0;
    for (auto _ : state) {
        auto card = std::make_shared<BenchMode>();
        chrome->pushMode(card, true);
        chrome->whenModeNextBecomesCurrent(root, "reload", [&](bool) { ++ran; });
        chrome->popModeAnimated(true);
        runMainQueue();
    }
    benchmark::DoNotOptimize(ran);
}
BENCHMARK(BM_ChromePushAndPop);

}  // namespace

BENCHMARK_MAIN();
