/*
 * Swaps the route's overlay group when the line changes and hands out painters for that group
 * alone.
 */
#include "PeltoMaps/Wrist/PeltoRouteAnnotationManager.h"

namespace peltomaps {

void PeltoRouteAnnotationManager::setRouteLine(const kestros::maps::PolylinePtr& line) {
    // The same line again keeps the existing group on the map.
    if (line == routeLine_) return;
    routeLine_ = line;
    if (overlay_) {
        if (mapView_) mapView_->removeOverlay(overlay_);
        overlay_.reset();
    }
    if (!line) return;
    overlay_ = std::make_shared<kestros::maps::PolylineGroupOverlay>(std::vector<kestros::maps::PolylinePtr>{line}, line);
    if (mapView_) mapView_->addOverlay(overlay_);
}

std::shared_ptr<kestros::maps::OverlayRenderer> PeltoRouteAnnotationManager::painterForVectorOverlay(
    kestros::maps::MapView&, const kestros::maps::OverlayPtr& overlay) const {
    // With no route, overlay_ is null too, so a null overlay has to be refused separately.
    if (!overlay || overlay != overlay_) return nullptr;
    return std::make_shared<kestros::maps::PolylineGroupOverlayPainter>(overlay_);
}

}  // namespace peltomaps
