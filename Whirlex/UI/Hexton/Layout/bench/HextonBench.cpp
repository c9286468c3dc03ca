// One layout pass of the icon field (200 icons through the fish-eye, and through the zoom's
// interpolation from the fish-eye to the full-screen layout), and the graph work of one drag frame
// (a preview move on a 300-icon field).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "Whirlex/UI/Hexton/Layout/WLXInterpolatedHexLayout.h"
#include "Whirlex/UI/Hexton/Layout/WLXOverviewHexLayout.h"
#include "Whirlex/UI/Hexton/Layout/WLXUniformHexLayout.h"
#include "Whirlex/UI/Hexton/Layout/WLXWarpCacheWriter.h"
#include "Whirlex/UI/Hexton/Layout/WLXWarpedHexLayout.h"
#include "Whirlex/UI/Hexton/Models/WLXHexAppGraph.h"
#include "kestros/root/Root.h"

namespace {

using namespace whirlex;
using namespace kestros;

// The origin is put in by hand, which is why the spiral is asked for count - 1 hexes.
std::vector<WLX::Hex> field(int count) {
    std::vector<WLX::Hex> hexes{WLX::Hex()};
    WLX::HexSpiralIterator it({}, count - 1);
    for (auto s = it.next(); s.valid; s = it.next()) hexes.push_back(s.hex);
    return hexes;
}

std::shared_ptr<WLXWarpedHexLayout> warpedLayout() {
    // Static, so the tables are written once per process, on the first call. They must exist
    // before a warped layout is built, because its constructor stops the process when it cannot
    // open one.
    static const std::filesystem::path dir = [] {
        // mkdtemp fills in the X characters in place, so this has to be a writable array.
        char tmpl[] = "/tmp/hexton-bench-XXXXXX";
        std::filesystem::path p = mkdtemp(tmpl);
        root::setRoot(p);
        (void)WLXWriteInstalledWarpCaches(root::path("/System/Library/Whirlex"));
        return p;
    }();
    // Constructed after dir and therefore destroyed before it, so the path is still alive when the
    // folder is removed at exit.
    static struct Remover {
        ~Remover() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } remover;
    return std::make_shared<WLXWarpedHexLayout>(std::make_shared<WLXUniformHexLayout>());
}

void BM_FishEyeLayoutPass200(benchmark::State& state) {
    auto layout = warpedLayout();
    auto hexes = field(200);
    float x = 0;
    for (auto _ : state) {
        layout->setContentOffset({x, 0});
        // Moving by half a point per pass shifts the table lookups, as a scroll does, instead of
        // timing the same positions again.
        x += 0.5f;
        // DoNotOptimize keeps the compiler from dropping results that nothing reads.
        for (auto& h : hexes) benchmark::DoNotOptimize(layout->layoutAttributesForItemAtHex(h));
    }
}
BENCHMARK(BM_FishEyeLayoutPass200);

void BM_ZoomLayoutPass200(benchmark::State& state) {
    auto full = std::make_shared<WLXFullScreenIconHexLayout>();
    // Set once, outside the loop: a new target empties the full-screen layout's cache, so with a
    // fixed one each hex is worked out there only the first time.
    full->setTargetHex({1, 0});
    WLXInterpolatedHexLayout zoom(warpedLayout(), full);
    auto hexes = field(200);
    float t = 0.1f;
    for (auto _ : state) {
        zoom.setPercentComplete(t);
        // Sweeps from 0.1 to just past 0.9 and starts over, so the timed passes stay clear of both
        // ends of the blend.
        t = t > 0.9f ? 0.1f : t + 0.01f;
        for (auto& h : hexes) benchmark::DoNotOptimize(zoom.layoutAttributesForItemAtHex(h));
    }
}
BENCHMARK(BM_ZoomLayoutPass200);

void BM_DragPreviewOn300(benchmark::State& state) {
    WLXHexAppGraph g;
    // Each node gets its own identifier, with the clock's going to the first.
    for (int i = 0; i < 300; ++i) g.addNodeWithBundleIdentifier(i == 0 ? kWLXClockBundleIdentifier : "com.example.a" + std::to_string(i));
    auto dragged = g.nodeAtHex({3, -1});
    std::vector<WLX::Hex> targets = {{-4, 2}, {5, -5}, {0, 6}, {-3, -3}, {7, 0}};
    size_t i = 0;
    // Cycling through five different targets means no move repeats the one before it. Building the
    // graph and finding the dragged node stay outside the timing.
    for (auto _ : state) g.moveNode(dragged, targets[i++ % targets.size()], false);
}
BENCHMARK(BM_DragPreviewOn300);

}  // namespace

BENCHMARK_MAIN();
