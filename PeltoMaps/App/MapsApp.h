#pragma once

// The maps app's application object: the tile group in its scripted tests' results, the running
// test's name cleared as a test ends, and whether the app is behind another screen. Beside it the
// two plain functions the scripted tests use for their options.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestros/maps/Geometry.h"
#include "kestros/plist/Value.h"
#include "kestros/scene/Application.h"

namespace peltomaps {

inline constexpr char kMapsAppClassName[] = "MapsApp";
inline constexpr char kAppDelegateClassName[] = "AppDelegate";
inline constexpr char kTileGroupResultKey[] = "tilegroup";

// The layers of the map the scripted tests switch, one bit a word of the option text.
enum MapLayers : uint32_t {
    kMapLayerRoads = 2,
    kMapLayerLabels = 4,
    kMapLayerPolygons = 8,
    kMapLayerBuildings = 16,
    kMapLayerRasters = 32,
    kMapLayerGrid = 64,
    kMapLayerTraffic = 128,
};

// The name of the scripted test being run: the test runner sets it when a test starts; nothing
// while no test runs.
const std::optional<std::string>& runningTestName();
void setRunningTestName(std::optional<std::string> name);

// The identifier of the map data in use: the geo services' active tile group.
uint32_t activeTileGroupIdentifier();

class MapsApp : public kestros::scene::Application {
public:
    // Reports the test with "tilegroup" and the extra results (an extra "tilegroup" wins), then
    // clears the running test's name.
    void finishedTest(const std::string& name, const std::optional<kestros::plist::Value>& extraResults);
    void finishedTest(const std::string& name, const kestros::plist::Value& results) override;
    // Clears the running test's name, then reports the failure.
    void failedTest(const std::string& name) override;

    // Whether the app is inactive or in the background.
    bool isInBackground() const;

    // The process's application object when it is the maps app's.
    static std::shared_ptr<MapsApp> shared();
};

// The layer mask of the words in options[key]: each word of the table found anywhere in the text
// (case-sensitive, any separators or none) sets its bit; 0 without the key or with an empty text.
uint32_t _selectedWhat(const kestros::plist::Value& options, const std::string& key);

// A square region of size degrees around the centre, neither clamped nor wrapped.
std::shared_ptr<kestros::maps::MapRegion> mapRegionWithCenterSize(double latitude, double longitude, double size);

}  // namespace peltomaps
