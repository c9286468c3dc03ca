/*
 * Keeps the running scripted test's name in one process-wide slot and clears it when a test
 * finishes or fails. A finish also merges the active tile group into the results before the base
 * Application reports them. The functions at the end turn test options into a layer mask and a map
 * region and share no state with the rest.
 */
#include "PeltoMaps/App/MapsApp.h"

#include "kestros/maps/ResourceManifest.h"

namespace peltomaps {

namespace {

std::optional<std::string>& runningTest() {
    static std::optional<std::string> name;
    return name;
}

}  // namespace

const std::optional<std::string>& runningTestName() { return runningTest(); }
void setRunningTestName(std::optional<std::string> name) { runningTest() = std::move(name); }

uint32_t activeTileGroupIdentifier() {
    return kestros::maps::GeoResourceManifest::sharedManifest().activeTileGroup().identifier;
}

void MapsApp::finishedTest(const std::string& name, const std::optional<kestros::plist::Value>& extraResults) {
    kestros::plist::Dictionary results;
    results.set(kTileGroupResultKey, kestros::plist::Value(activeTileGroupIdentifier()));
    if (extraResults && extraResults->isDictionary())
        for (const auto& [key, value] : extraResults->entries()) results.set(key, value);
    // The name is cleared only after the report, so runningTestName() still answers during it;
    // failedTest clears first.
    Application::finishedTest(name, std::move(results).freeze());
    setRunningTestName(std::nullopt);
}

void MapsApp::finishedTest(const std::string& name, const kestros::plist::Value& results) {
    // The explicit optional picks the other overload; passing results as it is would call this one
    // again without end.
    finishedTest(name, std::optional<kestros::plist::Value>(results));
}

void MapsApp::failedTest(const std::string& name) {
    setRunningTestName(std::nullopt);
    Application::failedTest(name);
}

bool MapsApp::isInBackground() const {
    const auto state = applicationState();
    return state == kestros::scene::ApplicationLifecycleState::Inactive || state == kestros::scene::ApplicationLifecycleState::Background;
}

// Null when there is no application object or it is of another class.
std::shared_ptr<MapsApp> MapsApp::shared() { return std::dynamic_pointer_cast<MapsApp>(Application::shared()); }

uint32_t _selectedWhat(const kestros::plist::Value& options, const std::string& key) {
    const auto* value = options.isDictionary() ? options.get(key) : nullptr;
    if (!value || !value->isString() || value->stringValue().empty()) return 0;
    const std::string& text = value->stringValue();
    static constexpr std::pair<const char*, uint32_t> kWords[] = {
        {"roads", kMapLayerRoads},         {"labels", kMapLayerLabels}, {"polygons", kMapLayerPolygons},
        {"buildings", kMapLayerBuildings}, {"rasters", kMapLayerRasters}, {"grid", kMapLayerGrid},
        {"traffic", kMapLayerTraffic},
    };
    uint32_t mask = 0;
    // "roads,traffic" gives 2 | 128 = 130; "crossroads" sets the roads bit too.
    for (const auto& [word, bit] : kWords)
        if (text.find(word) != std::string::npos) mask |= bit;
    return mask;
}

// For longitude 179.5 and size 2 the edges are 178.5 and 180.5.
std::shared_ptr<kestros::maps::MapRegion> mapRegionWithCenterSize(double latitude, double longitude, double size) {
    const double half = size * 0.5;
    auto region = std::make_shared<kestros::maps::MapRegion>();
    region->westLng = longitude - half;
    region->eastLng = longitude + half;
    region->southLat = latitude - half;
    region->northLat = latitude + half;
    return region;
}

}  // namespace peltomaps
