// The elapsed-time page redraws its time many times a second. This times setDuration on the
// elapsed-time label view for 10,000 ticks 1/60 s apart (about 2 min 47 s of workout): the main
// text changes once per second, the sub-second digits on nearly every tick. Reported per call.
#include <benchmark/benchmark.h>

#include "Stridelo/InSession/SRLSessionElapsedTimeInfoLabelView.h"
#include "kestros/fitness/MetricColors.h"
#include "kestros/log/Sink.h"
#include "kestros/ui/Window.h"

namespace {

using stridelo::SRLSessionElapsedTimeInfoLabelView;
using stridelo::SRLSessionInfoLabelView;

constexpr int kTicks = 10000;

class TextChanges : public stridelo::SRLSessionInfoLabelViewDelegate {
public:
    void infoLabelViewDidUpdate(SRLSessionInfoLabelView&) override { ++count; }
    int64_t count = 0;
};

void BM_ElapsedTimeTicks(benchmark::State& state) {
    kestros::log::setStderrEnabled(false);
    auto window = kestros::ui::Window::create();
    auto view = SRLSessionElapsedTimeInfoLabelView::create({0, 0, 156, 70},
                                                           kestros::fitness::MetricColors::elapsedTimeColors());
    window->addSubview(view);
    auto changes = std::make_shared<TextChanges>();
    view->setDelegate(changes);
    // Every round replays the workout's first ticks: later ones would pass 90 minutes, from where
    // the sub-seconds are hidden and no longer drawn.
    for (auto _ : state)
        for (int i = 0; i < kTicks; ++i) view->setDuration(i / 60.0);
    const int64_t calls = int64_t(state.iterations()) * kTicks;
    state.SetItemsProcessed(calls);
    // Seconds per setDuration call.
    state.counters["per_call"] =
        benchmark::Counter(double(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["text_changes_per_10k"] = double(changes->count) / double(state.iterations());
}
BENCHMARK(BM_ElapsedTimeTicks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
