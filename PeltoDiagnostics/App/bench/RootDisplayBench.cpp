// An engine display call, made off the main queue as the engine makes it, until the root screen
// shows it: the hop to the main queue in call order and the screen change itself.
#include <benchmark/benchmark.h>

#include <memory>

#include "PeltoDiagnostics/App/PLGViewController.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/log/Sink.h"
#include "kestros/plist/Value.h"
#include "kestros/ui/NavigationController.h"
#include "kestros/ui/Window.h"

namespace {

using kestros::plist::Value;

void runMainQueue() {
    for (int round = 0; round < 16 && kestros::dispatch::mainqueue::drain(); ++round) {
    }
}

struct Root {
    std::shared_ptr<diagnostics::PLGViewController> screen = diagnostics::PLGViewController::create();
    std::shared_ptr<kestros::ui::NavigationController> navigation;
    kestros::ui::WindowPtr window = kestros::ui::Window::create(kestros::ui::Rect{0, 0, 184, 224});
    Root() {
        // No server here: the strings download and the client loop are the engine's, not timed.
        screen->setStringsDownloader([] {});
        screen->setClientLoopStarter([] {});
        navigation = kestros::ui::NavigationController::create(screen);
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        runMainQueue();
    }
};

void BM_DisplayProgressToScreen(benchmark::State& state) {
    kestros::log::setStderrEnabled(false);
    Root root;
    int64_t i = 0;
    for (auto _ : state) {
        root.screen->displayProgress(Value(++i % 100));
        runMainQueue();
    }
    benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_DisplayProgressToScreen);

// The waiting screen and a failure screen in turn: the message views swap each time.
void BM_DisplayWaitingAndFailureToScreen(benchmark::State& state) {
    kestros::log::setStderrEnabled(false);
    Root root;
    bool failure = false;
    for (auto _ : state) {
        if ((failure = !failure)) root.screen->displayFailure(std::string("COULD_NOT_ENROLL"));
        else root.screen->displayWaiting();
        runMainQueue();
    }
}
BENCHMARK(BM_DisplayWaitingAndFailureToScreen);

}  // namespace

BENCHMARK_MAIN();
