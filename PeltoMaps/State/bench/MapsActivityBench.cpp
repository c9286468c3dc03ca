// The hand-over save runs synchronously on the main queue when the platform collects the activity:
// assembling a record of 50 result places, encoding it and compressing it. Also the capped form in
// its worst case (every place dropped one compression at a time) and reading a payload back.
#include <benchmark/benchmark.h>

#include <random>

#include "PeltoMaps/State/MapsActivityExtras.h"
#include "kestros/log/Sink.h"

namespace {

using peltomaps::MapsActivity;

// Places as a result list has them: names from a small set of words, a centre, an address, two
// travel times.
std::vector<kestros::maps::GeoMapItem> places(size_t count) {
    static const char* words[] = {"Kahvila", "Tori", "Satama", "Puisto", "Kirjasto", "Asema", "Halli", "Ranta"};
    std::mt19937 random(41);
    std::vector<kestros::maps::GeoMapItem> out;
    for (size_t i = 0; i < count; ++i) {
        kestros::maps::GeoMapItem p;
        p.muid = 1000 + i;
        p.name = std::string(words[random() % 8]) + " " + words[random() % 8];
        p.center = kestros::maps::Coordinate{61.4 + (random() % 1000) * 1e-4, 23.7 + (random() % 1000) * 1e-4};
        kestros::maps::GeoAddress address;
        address.street = std::to_string(1 + random() % 90) + " " + words[random() % 8] + "katu";
        address.locality = "Tampere";
        address.countryCode = "FI";
        p.address = address;
        p.categoryNames = {words[random() % 8]};
        p.normalizedUserRatingScore = float(random() % 50) / 10;
        p.travelTimes = {{0, uint32_t(random() % 3600)}, {2, uint32_t(random() % 7200)}};
        out.push_back(std::move(p));
    }
    return out;
}

MapsActivity assemble(const std::vector<kestros::maps::GeoMapItem>& list) {
    MapsActivity a;
    kestros::maps::URLOptions options;
    options.camera.emplace().latitude = 61.5;
    options.camera->longitude = 23.75;
    options.userTrackingMode = 1;
    a.setDisplayOptions(options);
    a.setSearchString("kahvila");
    for (const auto& p : list) a.addSearchPlaces(peltomaps::MapsActivityPlaceStorage(p, peltomaps::MapsActivityFidelityHandover));
    return a;
}

void BM_HandOverSave(benchmark::State& state) {
    kestros::log::setStderrEnabled(false);
    const auto list = places(50);
    for (auto _ : state) {
        const MapsActivity a = assemble(list);
        auto bytes = peltomaps::MapsActivityExtras::bzip2CompressedData(a);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_HandOverSave);

void BM_CappedWorstCase(benchmark::State& state) {
    kestros::log::setStderrEnabled(false);
    const MapsActivity full = assemble(places(50));
    for (auto _ : state) {
        MapsActivity a = full;
        // A cap no record meets: every place is dropped, one compression each.
        auto bytes = peltomaps::MapsActivityExtras::bzip2DataByIterativelyReducingIfNeeded(a, 1);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_CappedWorstCase);

void BM_ReadHandOverPayload(benchmark::State& state) {
    kestros::log::setStderrEnabled(false);
    const auto payload = *peltomaps::MapsActivityExtras::bzip2CompressedData(assemble(places(50)));
    for (auto _ : state) {
        auto record = peltomaps::MapsActivityExtras::initWithBzip2CompressedData(payload);
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_ReadHandOverPayload);

}  // namespace

BENCHMARK_MAIN();
