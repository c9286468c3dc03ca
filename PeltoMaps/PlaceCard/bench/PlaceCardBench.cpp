// Opening a place and going back: the card pushed on the wrist chrome over the list it came
// from, its sections built and its rows laid out and drawn, then the pop back with the list
// drawn again. One iteration is one open and one return, each ending in a frame. The card reads
// its texts from the app's string table, loaded from the app's bundle as the running app loads it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "PeltoMaps/Foundation/MapsLocalizedString.h"
#include "PeltoMaps/PlaceCard/PeltoMapsWrapperModeController.h"
#include "PeltoMaps/PlaceCard/PeltoPlaceCardViewController.h"
#include "PeltoMaps/Wrist/PeltoChromeViewController.h"
#include "kestros/log/Sink.h"
#include "kestros/ui/Renderer.h"

#ifndef PELTOMAPS_RESOURCES_DIR
#error "PELTOMAPS_RESOURCES_DIR names the app's bundle resources"
#endif

namespace {

namespace km = kestros::maps;

// A café as a result list has it: its own travel times, so that no estimate request runs.
km::MapItemPtr cafe() {
    km::GeoMapItem g;
    g.muid = 7001;
    g.name = "Lintukoto Coffee Loft";
    g.center = km::Coordinate{62.11312, 25.02144};
    km::GeoAddress a;
    a.street = "3 Pajupolku";
    a.locality = "Tarnholm";
    a.countryCode = "FI";
    g.address = a;
    g.phoneNumber = "+358 40 555 0101";
    g.categoryNames = {"Cafe"};
    g.normalizedUserRatingScore = 4.5f;
    g.travelTimes = {{1, 780}, {0, 300}, {2, 1320}};
    g.attributionProvider = "Pelto Places";
    return km::MapItem::create(g);
}

void frame(const std::shared_ptr<peltomaps::PeltoChromeViewController>& chrome) {
    chrome->view()->layoutIfNeeded();
    auto s = kestros::ui::renderView(*chrome->view());
    benchmark::DoNotOptimize(s);
}

void BM_PlaceCardPushAndPop(benchmark::State& state) {
    kestros::log::setStderrEnabled(false);
    // As the program does at start: its bundle is the folder of its resources. A table that did
    // not load would time the fallback texts instead.
    ::setenv("KESTROS_BUNDLE_PATH", PELTOMAPS_RESOURCES_DIR, 1);
    if (peltomaps::MapsLocalizedString("[Pelto] No Reviews") == peltomaps::kMapsLocalizedStringNotFound) {
        state.SkipWithError("the app's string table did not load from " PELTOMAPS_RESOURCES_DIR);
        return;
    }
    auto chrome = peltomaps::PeltoChromeViewController::create();
    chrome->view()->setFrame({0, 0, 156, 195});
    auto list = peltomaps::PeltoMapsWrapperModeController::initWithViewController(kestros::ui::ViewController::create());
    chrome->pushMode(list, false);
    frame(chrome);
    const auto item = cafe();
    for (auto _ : state) {
        auto card = peltomaps::PeltoPlaceCardViewController::create();
        chrome->pushMode(card, false);
        card->updateWithMapItem(item, false);
        frame(chrome);
        chrome->popModeAnimated(false);
        frame(chrome);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlaceCardPushAndPop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
