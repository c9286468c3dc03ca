#pragma once

// The route line on the map: one overlay group holding the current route as its selected line,
// kept on the chrome's map view (it gets every new one). Main thread only.

#include <memory>

#include "kestros/maps/MapView.h"
#include "kestros/maps/VectorOverlay.h"

namespace peltomaps {

class PeltoRouteAnnotationManager {
public:
    const kestros::maps::MapViewPtr& mapView() const { return mapView_; }
    void setMapView(kestros::maps::MapViewPtr mapView) { mapView_ = std::move(mapView); }

    const kestros::maps::PolylinePtr& routeLine() const { return routeLine_; }
    // A different line replaces the overlay group (none: the line goes).
    void setRouteLine(const kestros::maps::PolylinePtr& line);
    // The overlay group on the map now, if any.
    const kestros::maps::PolylineGroupOverlayPtr& routeOverlay() const { return overlay_; }

    // A new painter for the manager's own overlay group; none for any other overlay.
    std::shared_ptr<kestros::maps::OverlayRenderer> painterForVectorOverlay(kestros::maps::MapView& mapView,
                                                                            const kestros::maps::OverlayPtr& overlay) const;

private:
    kestros::maps::MapViewPtr mapView_;
    kestros::maps::PolylinePtr routeLine_;
    kestros::maps::PolylineGroupOverlayPtr overlay_;
};

}  // namespace peltomaps
