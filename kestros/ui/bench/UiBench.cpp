// Layout plus render of a 300-view tree: one iteration is one frame.

#include <benchmark/benchmark.h>

#include "kestros/ui/Label.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/View.h"

namespace {

using namespace kestros::ui;

// 20 rows of 14 cells (280) plus row containers and labels: 301 views.
ViewPtr makeTree() {
    auto root = View::create({0, 0, 156, 195});
    root->setBackgroundColor(Color::black());
    for (int r = 0; r < 20; ++r) {
        auto row = View::create({0, double(r) * 10, 156, 10});
        row->setAutoresizingMask(kFlexibleWidth);
        row->setLayoutHandler([](View& v) {
            double w = v.bounds().size.width / double(v.subviews().size());
            for (size_t i = 0; i < v.subviews().size(); ++i) v.subviews()[i]->setFrame({double(i) * w, 1, w - 1, 8});
        });
        for (int c = 0; c < 14; ++c) {
            auto cell = View::create();
            cell->setBackgroundColor(Color{c / 14.0, r / 20.0, 0.5, 1});
            cell->setCornerRadius(2);
            cell->setAlpha(c % 3 ? 1 : 0.7);
            row->addSubview(cell);
        }
        root->addSubview(row);
    }
    return root;
}

void BM_LayoutAndRender300Views(benchmark::State& state) {
    auto root = makeTree();
    double width = 156;
    for (auto _ : state) {
        width = width == 156 ? 150 : 156;  // a size change makes every row lay out again
        root->setFrame({0, 0, width, 195});
        for (auto& row : root->subviews()) row->setNeedsLayout();
        root->layoutIfNeeded();
        auto s = renderView(*root);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LayoutAndRender300Views)->Unit(benchmark::kMillisecond);

void BM_LayoutOnly300Views(benchmark::State& state) {
    auto root = makeTree();
    double width = 156;
    for (auto _ : state) {
        width = width == 156 ? 150 : 156;
        root->setFrame({0, 0, width, 195});
        for (auto& row : root->subviews()) row->setNeedsLayout();
        root->layoutIfNeeded();
    }
    state.SetItemsProcessed(state.iterations() * 301);
}
BENCHMARK(BM_LayoutOnly300Views);

}  // namespace

BENCHMARK_MAIN();
