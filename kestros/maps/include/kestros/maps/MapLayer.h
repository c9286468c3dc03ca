#pragma once

// The renderer under a map view, headless: the region it shows with the pitch and yaw it was
// given (the map view itself draws north up; the two are kept for the renderer), moves with a
// duration, whether the scene in view is fully drawn (a new scene takes a short load time on the
// main queue, then the layer posts kMapLayerDidBecomeFullyDrawnNotification with itself as the
// object), layer points to coordinates, redraw requests, timed animations, the switchable map
// layers and the view mode; beside it the renderer's process-wide debug settings. One layer per
// map view (forMapView), alive as long as its map view. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kestros/maps/Geometry.h"
#include "kestros/maps/UserLocationView.h"
#include "kestros/ui/Geometry.h"

namespace kestros::maps {

class MapView;

// Posted on the default centre (object: the layer) when the scene in view finished drawing.
inline constexpr const char* kMapLayerDidBecomeFullyDrawnNotification = "MapLayerDidBecomeFullyDrawnNotification";

// The renderer's debug settings, shared by every layer of the process.
struct MapRendererDebugSettings {
    // Redraw every frame, not only when something changed (frame-rate measurements).
    bool drawContinuously = false;
    static MapRendererDebugSettings& shared();
};

class MapLayer : public std::enable_shared_from_this<MapLayer> {
public:
    // The map view's renderer, made on first use. Null for a null map view.
    static std::shared_ptr<MapLayer> forMapView(const std::shared_ptr<MapView>& map);
    ~MapLayer();

    std::shared_ptr<MapView> mapView() const { return map_.lock(); }

    // The region at once (a renderer region change is never animated here).
    void setMapRegion(const MapRegion& region, double pitch, double yaw, bool animated = false);
    // A move to the region over the duration; the completion gets whether it finished (false when
    // another move ended it or the region cannot be shown) and always runs, on the main queue.
    void animateToMapRegion(const MapRegion& region, double pitch, double yaw, double duration,
                            std::function<void(bool)> completion);
    // The region in view (the map view's visible rectangle).
    MapRegion mapRegion() const;
    double pitch() const { return pitch_; }
    double yaw() const { return yaw_; }

    // Whether the scene in view is fully drawn; any change of the scene starts a new load.
    bool isFullyDrawn() const { return fullyDrawn_; }
    // How long a new scene takes to draw (0.05 s unless set).
    void setSceneLoadDuration(double seconds) { loadDuration_ = seconds; }
    double sceneLoadDuration() const { return loadDuration_; }

    // A point of the layer (the map view's own points) to the coordinate under it.
    Coordinate convertPointToCoordinateFromLayer(ui::Point p) const;

    // A redraw request; counted for inspection.
    void setNeedsDisplay();
    uint64_t displayRequests() const { return displayRequests_; }

    // Runs a timed animation on the renderer's frame timing; the layer keeps it until it ends.
    void runAnimation(const TimedAnimationPtr& animation);

    // The switchable map layers and the view mode (0 standard; others the renderer's).
    bool trafficEnabled() const { return traffic_; }
    void setTrafficEnabled(bool e);
    bool disablePolygons() const { return disablePolygons_; }
    void setDisablePolygons(bool d);
    bool disableRoads() const { return disableRoads_; }
    void setDisableRoads(bool d);
    bool disableLabels() const { return disableLabels_; }
    void setDisableLabels(bool d);
    bool disableBuildingFootprints() const { return disableBuildings_; }
    void setDisableBuildingFootprints(bool d);
    bool disableRasters() const { return disableRasters_; }
    void setDisableRasters(bool d);
    bool disableGrid() const { return disableGrid_; }
    void setDisableGrid(bool d);
    int viewMode() const { return viewMode_; }
    void setViewMode(int mode);

private:
    MapLayer() = default;
    // The scene changed: not fully drawn until the load that starts now ends.
    void sceneChanged();
    void loadFinished(uint64_t generation);
    void setSwitch(bool& field, bool value);

    std::weak_ptr<MapView> map_;
    double pitch_ = 0, yaw_ = 0;
    bool fullyDrawn_ = false;
    double loadDuration_ = 0.05;
    uint64_t loadGeneration_ = 0;
    uint64_t displayRequests_ = 0;
    std::vector<TimedAnimationPtr> animations_;
    bool traffic_ = false;
    bool disablePolygons_ = false, disableRoads_ = false, disableLabels_ = false, disableBuildings_ = false,
         disableRasters_ = false, disableGrid_ = false;
    int viewMode_ = 0;
};

using MapLayerPtr = std::shared_ptr<MapLayer>;

}  // namespace kestros::maps
