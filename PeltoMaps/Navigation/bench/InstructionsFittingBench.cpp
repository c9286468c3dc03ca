// Fitting a step's instruction to the guidance card: the sign text with its shorter alternatives
// measured at the card's font and width until one fits in two lines. One iteration fits every
// step of a 300-step drive; the rate is per step. A wide card takes the first wording, a narrow
// one walks the alternatives; the footer measures every candidate on one line.
#include <benchmark/benchmark.h>

#include "PeltoMaps/Navigation/InstructionsRouteDetails.h"
#include "kestros/log/Sink.h"
#include "kestros/maps/GuidanceRouteFixture.h"

namespace {

constexpr size_t kSteps = 300;

const kestros::maps::GeoCompanionRouteDetails& longDrive() {
    static const auto* fixture = new kestros::maps::GuidanceRouteFixture(kestros::maps::GuidanceRouteFixture::longDrive(kSteps));
    return fixture->details;
}

void BM_InstructionFittingPerStep(benchmark::State& state) {
    kestros::log::setStderrEnabled(false);
    const auto& details = longDrive();
    if (details.steps().size() != kSteps) {
        state.SkipWithError("the long drive fixture did not build");
        return;
    }
    const auto font = kestros::ui::Font::system(17, kestros::ui::FontWeight::Semibold);
    const double width = double(state.range(0));
    for (auto _ : state) {
        for (const auto& step : details.steps()) {
            auto text = peltomaps::PeltoNavExtras::instructionForStep(details, *step, font, width);
            benchmark::DoNotOptimize(text);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(details.steps().size()));
}
BENCHMARK(BM_InstructionFittingPerStep)->Arg(140)->Arg(60)->Unit(benchmark::kMicrosecond);

void BM_FooterInstructionPerStep(benchmark::State& state) {
    kestros::log::setStderrEnabled(false);
    // The footer of a step without its road name measures every candidate.
    auto details = longDrive();
    std::vector<kestros::maps::GeoCompanionStepPtr> unnamed;
    for (const auto& step : details.steps()) {
        auto fields = step->fields();
        fields.roadName.reset();
        unnamed.push_back(std::make_shared<kestros::maps::GeoCompanionStep>(std::move(fields)));
    }
    details.setSteps(std::move(unnamed));
    const auto font = kestros::ui::Font::system(15, kestros::ui::FontWeight::Bold);
    for (auto _ : state) {
        for (const auto& step : details.steps()) {
            auto text = peltomaps::PeltoNavExtras::instructionForFooterStep(details, *step, font);
            benchmark::DoNotOptimize(text);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(details.steps().size()));
}
BENCHMARK(BM_FooterInstructionPerStep)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
