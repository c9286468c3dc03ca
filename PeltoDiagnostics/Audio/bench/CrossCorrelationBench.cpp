// The audio test's level of one recording: the cross-correlation of a 1 s signal at 44.1 kHz
// over the 1100 lags of the delay window (about 45 M multiply-adds). It runs tens of times per
// test, so it is timed against a plain scalar loop over the same data, and the ratio is printed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "PeltoDiagnostics/Audio/DAAudioCalculation.h"

namespace {

constexpr size_t kFrames = 44100;

diagnostics::DASignalData& oneSecond() {
    static diagnostics::DASignalData* data = [] {
        auto source = std::make_shared<std::vector<float>>(kFrames);
        auto received = std::make_shared<std::vector<float>>(kFrames, 0.0f);
        uint32_t s = 7;
        for (auto& v : *source) {
            s = s * 1664525u + 1013904223u;
            v = float(double(s >> 8) / double(1u << 24) - 0.5);
        }
        for (size_t i = 2400; i < kFrames; ++i) (*received)[i] = 0.5f * (*source)[i - 2400];
        return new diagnostics::DASignalData(source, received, 1900, 3000, float(kFrames), 0, 0, "noise.wav");
    }();
    return *data;
}

// The correlation as a straight loop: one running sum per lag.
float scalarLevel(const diagnostics::DASignalData& s) {
    const auto& src = *s.sourceSignal();
    const auto& rx = *s.receivedSignal();
    const size_t lags = s.maximumDelay() - s.minimumDelay();
    const size_t count = size_t(s.fileTimeInFrames() - float(s.maximumDelay()));
    float peak = -INFINITY;
    for (size_t n = 0; n < lags; ++n) {
        float c = 0;
        for (size_t p = 0; p < count; ++p) c += rx[s.minimumDelay() + n + p] * src[p];
        peak = std::max(peak, c);
    }
    return 10.0f * std::log10(peak);
}

void BM_CrossCorrelationOneSecond(benchmark::State& state) {
    const auto& s = oneSecond();
    for (auto _ : state) benchmark::DoNotOptimize(diagnostics::DAAudioCalculation::calculateCrossCorrelation(s));
    state.SetItemsProcessed(int64_t(state.iterations()) * 1100 * int64_t(kFrames - 3000));
}
BENCHMARK(BM_CrossCorrelationOneSecond)->Unit(benchmark::kMillisecond);

void BM_CrossCorrelationScalarLoop(benchmark::State& state) {
    const auto& s = oneSecond();
    for (auto _ : state) benchmark::DoNotOptimize(scalarLevel(s));
    state.SetItemsProcessed(int64_t(state.iterations()) * 1100 * int64_t(kFrames - 3000));
}
BENCHMARK(BM_CrossCorrelationScalarLoop)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration so that the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const auto& s = oneSecond();
    const float fast = diagnostics::DAAudioCalculation::calculateCrossCorrelation(s);
    const float plain = scalarLevel(s);
    std::printf("levels: %.4f dB (engine), %.4f dB (scalar loop)\n", fast, plain);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double engine = reporter.times["BM_CrossCorrelationOneSecond"];
    const double scalar = reporter.times["BM_CrossCorrelationScalarLoop"];
    if (engine > 0 && scalar > 0) std::printf("scalar loop / engine: %.2fx\n", scalar / engine);
    benchmark::Shutdown();
    return 0;
}
