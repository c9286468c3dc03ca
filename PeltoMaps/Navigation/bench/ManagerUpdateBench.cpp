// The phone pushes route details and status many times during guidance; each push is decoded,
// composed into a route, matched against the status and announced on the main queue, where the
// guidance screens redraw. This times one push of a 300-step drive from the call (as the relay's
// connection makes it) to the details-changed notification on the main queue, route match
// included, and a status-only push to its notification.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "PeltoMaps/Navigation/CompanionNavigationManager.h"
#include "kestros/log/Sink.h"
#include "kestros/maps/GuidanceRouteFixture.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/qpc/Testing.h"
#include "kestros/runloop/RunLoop.h"

namespace {

using namespace kestros;
using peltomaps::CompanionNavigationManager;

constexpr size_t kSteps = 300;

struct Setup {
    std::shared_ptr<CompanionNavigationManager> manager;
    std::vector<uint8_t> details, status;
    std::atomic<int> heard{0};
    std::vector<notify::ObserverToken> tokens;
};

Setup& setup() {
    static Setup* s = [] {
        log::setStderrEnabled(false);
        // No phone here: the relay's name resolves in this process and finds nobody.
        qpc::testing::useInProcessTransport(true);
        auto* out = new Setup;
        auto fixture = maps::GuidanceRouteFixture::longDrive(kSteps);
        out->details = fixture.details.data();
        out->status = fixture.status.data();
        out->manager = CompanionNavigationManager::create();
        for (const char* name : {peltomaps::kPeltoNavigationRouteDetailsAndStatusChangedNotification,
                                 peltomaps::kPeltoNavigationRouteStatusChangedNotification})
            out->tokens.push_back(notify::NotificationCenter::defaultCenter().addObserver(
                name, out->manager.get(), [out](const notify::Notification&) { ++out->heard; }));
        return out;
    }();
    return *s;
}

// Runs the main run loop until the notification count reaches target.
bool waitFor(Setup& s, int target) {
    auto loop = runloop::RunLoop::main();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (s.heard.load() < target) {
        loop->runInMode(runloop::kDefaultMode, std::chrono::duration_cast<time::Duration>(std::chrono::milliseconds(1)), true);
        if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
}

void BM_DetailsUpdateToNotification(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        const int target = s.heard.load() + 1;
        s.manager->updateNavigationRouteDetails(s.details, s.status, std::nullopt);
        if (!waitFor(s, target)) {
            state.SkipWithError("no notification within 5 s");
            return;
        }
    }
    auto snapshot = s.manager->snapshot();
    if (!snapshot->routeMatch || !snapshot->routeDetails || snapshot->routeDetails->steps().size() != kSteps)
        state.SkipWithError("the update was not applied with its route match");
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_DetailsUpdateToNotification)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_StatusUpdateToNotification(benchmark::State& state) {
    auto& s = setup();
    {
        const int target = s.heard.load() + 1;
        s.manager->updateNavigationRouteDetails(s.details, s.status, std::nullopt);
        if (!waitFor(s, target)) {
            state.SkipWithError("the route did not arrive");
            return;
        }
    }
    for (auto _ : state) {
        const int target = s.heard.load() + 1;
        s.manager->updateNavigationRouteStatus(s.status);
        if (!waitFor(s, target)) {
            state.SkipWithError("no notification within 5 s");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_StatusUpdateToNotification)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
