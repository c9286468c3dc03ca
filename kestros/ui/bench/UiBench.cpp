// Layout plus render of a 300-view tree and of 300 labels: one iteration is one frame.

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
    // The root, 20 rows and 20 times 14 cells make 1 + 20 + 280 = 301 views.
    for (int r = 0; r < 20; ++r) {
        auto row = View::create({0, double(r) * 10, 156, 10});
        // Lets the row follow the root's width, which the benchmarks change on each iteration.
        row->setAutoresizingMask(kFlexibleWidth);
        // The cells share the row's width: at 156 each gets 156 / 14, about 11.14, and is drawn 1
        // narrower to leave a gap. The handler uses the view it is passed; capturing the row would
        // make the row own a pointer to itself and never be freed.
        row->setLayoutHandler([](View& v) {
            double w = v.bounds().size.width / double(v.subviews().size());
            for (size_t i = 0; i < v.subviews().size(); ++i) v.subviews()[i]->setFrame({double(i) * w, 1, w - 1, 8});
        });
        for (int c = 0; c < 14; ++c) {
            auto cell = View::create();
            cell->setBackgroundColor(Color{c / 14.0, r / 20.0, 0.5, 1});
            cell->setCornerRadius(2);
            // Columns 0, 3, 6, 9 and 12 are translucent, so five cells in each row need blending.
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
        // Marks the rows themselves, so that their handlers place the cells again in each
        // iteration.
        for (auto& row : root->subviews()) row->setNeedsLayout();
        root->layoutIfNeeded();
        auto s = renderView(*root);
        // Keeps the compiler from dropping a render whose result is not otherwise used.
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LayoutAndRender300Views)->Unit(benchmark::kMillisecond);

// The same tree and width changes without the render, so the gap between the two benchmarks is the
// cost of drawing. Items here are views, 301 to an iteration, whereas the rendering benchmark
// counts frames.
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

// 300 labels in 30 rows of 10, of mixed sizes, weights and scripts, some wrapping to two lines and
// truncating: every change of width lays each one out again (shaping, line breaking, ellipsis).
const char* const kLabelTexts[] = {
    "10:09", "Messages", "3 unread from Mia", "Heart rate 72 BPM", "\u05e9\u05dc\u05d5\u05dd",
    "\u0645\u0631\u062d\u0628\u0627", "Workout summary for today", "\u901a\u77e5", "Reply", "Dismiss",
};

// Fills the caller's vector and leaves the root's layout handler with a reference to it. The
// vector must therefore outlive any layout of the root; the callers declare it first, so it is
// destroyed last.
ViewPtr makeLabels(std::vector<std::shared_ptr<Label>>& labels) {
    auto root = View::create({0, 0, 156, 195});
    root->setBackgroundColor(Color::black());
    for (int i = 0; i < 300; ++i) {
        auto l = Label::create({}, kLabelTexts[i % 10]);
        // Sizes run from 9 to 12 and every third label is semibold, so neighbouring labels differ
        // in font.
        l->setFont(Font::system(9 + i % 4, i % 3 == 0 ? FontWeight::Semibold : FontWeight::Regular));
        l->setTextColor(Color::whiteColor());
        l->setNumberOfLines(i % 5 == 0 ? 2 : 1);
        root->addSubview(l);
        labels.push_back(l);
    }
    root->setLayoutHandler([&labels](View& v) {
        // Ten columns: a width of 156 gives 15.6 each, and 150 gives 15. Label 37 sits in column 7
        // of row 3, at x 109.2 and y 19.5 for the wider root. The row number relies on integer
        // division.
        double w = v.bounds().size.width / 10;
        for (size_t i = 0; i < labels.size(); ++i)
            labels[i]->setFrame({double(i % 10) * w, double(i / 10) * 6.5, w - 1, 12});
    });
    return root;
}

void BM_LayoutAndDraw300Labels(benchmark::State& state) {
    std::vector<std::shared_ptr<Label>> labels;
    auto root = makeLabels(labels);
    double width = 156;
    for (auto _ : state) {
        // The root is made at 156, so the first pass already changes it to 150. The handler
        // depends on this change, as nothing else here asks for layout.
        width = width == 156 ? 150 : 156;
        root->setFrame({0, 0, width, 195});
        root->layoutIfNeeded();
        auto s = renderView(*root);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * 300);
    // The rate counter divides the iterations by the elapsed time, which gives frames per second.
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LayoutAndDraw300Labels)->Unit(benchmark::kMillisecond);

// Leaves out the render, so it times placing the labels and whatever text work their layout does.
void BM_Layout300Labels(benchmark::State& state) {
    std::vector<std::shared_ptr<Label>> labels;
    auto root = makeLabels(labels);
    double width = 156;
    for (auto _ : state) {
        width = width == 156 ? 150 : 156;
        root->setFrame({0, 0, width, 195});
        root->layoutIfNeeded();
    }
    state.SetItemsProcessed(state.iterations() * 300);
}
BENCHMARK(BM_Layout300Labels)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
