/*
 * Keeps one MapLayer for each MapView and models when its scene counts as fully drawn. Region
 * changes are passed on to the view, which the layer holds weakly; the remaining settings are kept
 * in the layer. A change goes through sceneChanged(), which clears the drawn flag and starts a
 * timed wait, and loadFinished() sets the flag and posts the notification if nothing newer has
 * happened. The table and the fields have no lock while the timed work runs on the main queue, so
 * callers belong there too.
 */
#include "kestros/maps/MapLayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "kestros/dispatch/Queue.h"
#include "kestros/maps/MapView.h"
#include "kestros/notify/NotificationCenter.h"

namespace kestros::maps {

namespace {

struct LayerEntry {
    // Weak, so that the table does not keep a closed view alive; its expiry is also what marks the
    // entry for removal.
    std::weak_ptr<MapView> map;
    std::shared_ptr<MapLayer> layer;
};

// One renderer per map view, found by the view's address; an entry whose view has gone is
// dropped at the next look-up (and never handed to a new view at the same address).
std::map<const MapView*, LayerEntry>& layers() {
    static std::map<const MapView*, LayerEntry> m;
    return m;
}

dispatch::Duration toDuration(double seconds) {
    // Negative input becomes zero, and so does NaN, because max() keeps its first argument when
    // the comparison is false.
    return std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
}

bool isFiniteRegion(const MapRegion& r) {
    return std::isfinite(r.northLat) && std::isfinite(r.southLat) && std::isfinite(r.eastLng) && std::isfinite(r.westLng);
}

}  // namespace

MapRendererDebugSettings& MapRendererDebugSettings::shared() {
    static MapRendererDebugSettings settings;
    return settings;
}

std::shared_ptr<MapLayer> MapLayer::forMapView(const std::shared_ptr<MapView>& map) {
    if (!map) return nullptr;
    auto& table = layers();
    std::erase_if(table, [](const auto& e) { return e.second.map.expired(); });
    auto& entry = table[map.get()];
    if (!entry.layer) {
        entry.map = map;
        entry.layer = std::shared_ptr<MapLayer>(new MapLayer());
        entry.layer->map_ = map;
        // This cannot move into the constructor: sceneChanged() uses weak_from_this(), which is
        // empty until a shared_ptr owns the layer.
        entry.layer->sceneChanged();
    }
    return entry.layer;
}

MapLayer::~MapLayer() {
    for (auto& a : animations_) a->stop();
}

void MapLayer::setMapRegion(const MapRegion& region, double pitch, double yaw, bool) {
    // Pitch and yaw are taken even when the region is not finite; in that case the view simply
    // stays where it is.
    pitch_ = pitch;
    yaw_ = yaw;
    if (auto map = mapView(); map && isFiniteRegion(region)) map->setVisibleMapRect(mapRectForRegion(region), 0.0, {});
    sceneChanged();
}

void MapLayer::animateToMapRegion(const MapRegion& region, double pitch, double yaw, double duration,
                                  std::function<void(bool)> completion) {
    pitch_ = pitch;
    yaw_ = yaw;
    // The copies of done share this flag, so the completion runs at most once, whether the view or
    // the queued fallback below gets there first.
    auto called = std::make_shared<bool>(false);
    std::weak_ptr<MapLayer> weak = weak_from_this();
    auto done = [weak, called, completion = std::move(completion)](bool finished) {
        if (*called) return;
        *called = true;
        if (auto self = weak.lock()) self->sceneChanged();
        if (completion) completion(finished);
    };
    auto map = mapView();
    if (map && isFiniteRegion(region)) {
        // Clears the drawn state before the move begins. When the move ends, done calls
        // sceneChanged() again, so the load wait restarts from the final position.
        sceneChanged();
        map->setVisibleMapRect(mapRectForRegion(region), duration, done);
    }
    // A region the map cannot show starts no move: the move still ends, as not finished.
    if (!*called && !(map && map->isAnimatingRegion()))
        dispatch::Queue::main()->async([done] { done(false); });
}

MapRegion MapLayer::mapRegion() const {
    auto map = mapView();
    return map ? mapRegionForMapRect(map->visibleMapRect()) : MapRegion{};
}

Coordinate MapLayer::convertPointToCoordinateFromLayer(ui::Point p) const {
    auto map = mapView();
    return map ? map->convertPointToCoordinate(p) : Coordinate{};
}

void MapLayer::setNeedsDisplay() {
    ++displayRequests_;
    if (auto map = mapView()) map->setNeedsLayout();
}

void MapLayer::runAnimation(const TimedAnimationPtr& animation) {
    if (!animation) return;
    // Finished animations are dropped here, when the next one arrives, and before it is added: it
    // has not been started yet and might not count as running.
    std::erase_if(animations_, [](const auto& a) { return !a->isRunning(); });
    animations_.push_back(animation);
    animation->runOnMarker(nullptr);
}

void MapLayer::setSwitch(bool& field, bool value) {
    // Setting the value already held must not restart the load or cause another notification.
    if (field == value) return;
    field = value;
    sceneChanged();
}

void MapLayer::setTrafficEnabled(bool e) { setSwitch(traffic_, e); }
void MapLayer::setDisablePolygons(bool d) { setSwitch(disablePolygons_, d); }
void MapLayer::setDisableRoads(bool d) { setSwitch(disableRoads_, d); }
void MapLayer::setDisableLabels(bool d) { setSwitch(disableLabels_, d); }
void MapLayer::setDisableBuildingFootprints(bool d) { setSwitch(disableBuildings_, d); }
void MapLayer::setDisableRasters(bool d) { setSwitch(disableRasters_, d); }
void MapLayer::setDisableGrid(bool d) { setSwitch(disableGrid_, d); }

void MapLayer::setViewMode(int mode) {
    if (mode == viewMode_) return;
    viewMode_ = mode;
    sceneChanged();
}

void MapLayer::sceneChanged() {
    fullyDrawn_ = false;
    // Each change outdates the timers before it. If changes 5 and 6 come close together, timer 5
    // finds loadGeneration_ at 6 and does nothing, and timer 6 reports the finished scene.
    const uint64_t generation = ++loadGeneration_;
    std::weak_ptr<MapLayer> weak = weak_from_this();
    dispatch::Queue::main()->after(toDuration(loadDuration_), [weak, generation] {
        if (auto self = weak.lock()) self->loadFinished(generation);
    });
}

void MapLayer::loadFinished(uint64_t generation) {
    if (generation != loadGeneration_) return;
    // A moving map is still loading what comes into view.
    if (auto map = mapView(); map && map->isAnimatingRegion()) {
        sceneChanged();
        return;
    }
    // Set before posting, so that an observer asking the layer during the notification already
    // sees it as drawn.
    fullyDrawn_ = true;
    notify::NotificationCenter::defaultCenter().post(kMapLayerDidBecomeFullyDrawnNotification, this);
}

}  // namespace kestros::maps
