/*
 * Turns crown deltas into a pinch scale, applies a scale to the map while one point holds still,
 * and remembers which place that point should be. The focus reads no clock itself, so
 * setCoordinate, doubleTapped and focusPoint must be given times in seconds from the same clock.
 */
#include "PeltoMaps/Root/PeltoCrownZoom.h"

#include <algorithm>
#include <cmath>


namespace peltomaps {

using namespace kestros;

double PeltoCrownScaleFactorAfterDelta(double lastScaleFactor, double delta) {
    if (!std::isfinite(delta)) delta = 0;
    if (!std::isfinite(lastScaleFactor) || lastScaleFactor <= 0) lastScaleFactor = 1.0;
    // With a last scale of 2, a delta of 0.5 gives 1.5 * 2 = 3, while a delta of -3 is held at 0.1
    // * 2 = 0.2.
    double step = std::max(delta + 1.0, kMinimumCrownStepScale);
    double factor = step * lastScaleFactor;
    // Many steps toward the wrist shrink the scale, but it never reaches zero.
    return std::max(factor, 1e-9);
}

void PeltoZoomMapAroundPoint(maps::MapView& mapView, ui::Point focus, double scale) {
    if (!(scale > 0) || !std::isfinite(scale)) return;
    auto size = mapView.bounds().size;
    if (size.width <= 0 || size.height <= 0) return;
    // Must be read before the zoom changes, since afterwards the same point shows another
    // coordinate.
    maps::Coordinate anchor = mapView.convertPointToCoordinate(focus);
    double zoom = std::clamp(mapView.zoomLevel() + std::log2(scale), mapView.minimumZoomLevel(), mapView.maximumZoomLevel());
    mapView.setZoomLevel(zoom);
    // Keep the anchor under the focus: move the centre by how far the anchor drifted.
    ui::Point drifted = mapView.convertCoordinateToPoint(anchor);
    ui::Point centre = mapView.focusPoint();
    // With the focus at x 50 and the anchor drifted to 80, a centre at 100 moves to 130, which
    // brings the anchor back to 50.
    ui::Point shifted{centre.x + (drifted.x - focus.x), centre.y + (drifted.y - focus.y)};
    mapView.setCenterCoordinate(mapView.convertPointToCoordinate(shifted));
}

maps::Coordinate PeltoInvalidCoordinate() { return maps::Coordinate{-180.0, -180.0}; }

bool PeltoCrownZoomFocus::isValid() const {
    return coordinate_.latitude >= -90 && coordinate_.latitude <= 90 && coordinate_.longitude >= -180 &&
           coordinate_.longitude <= 180;
}

void PeltoCrownZoomFocus::setCoordinate(const maps::Coordinate& coordinate, double now) {
    coordinate_ = coordinate;
    useTimestamp_ = now;
    isUserLocation_ = false;
    set_ = true;
}

void PeltoCrownZoomFocus::doubleTapped(const maps::MapView& mapView, ui::Point point, double now) {
    // This clears isUserLocation_, so it has to run before the distance test sets it.
    setCoordinate(mapView.convertPointToCoordinate(point), now);
    if (mapView.hasUserLocation() && mapView.isUserLocationVisible()) {
        ui::Point dot = mapView.convertCoordinateToPoint(mapView.userLocation()->coordinate());
        if (std::hypot(dot.x - point.x, dot.y - point.y) <= kUserLocationSnapDistance) isUserLocation_ = true;
    }
}

ui::Point PeltoCrownZoomFocus::focusPoint(const maps::MapView& mapView, double now) {
    auto bounds = mapView.bounds();
    auto insets = mapView.edgeInsets();
    ui::Point centre{bounds.origin.x + insets.left + (bounds.size.width - insets.left - insets.right) / 2,
                     bounds.origin.y + insets.top + (bounds.size.height - insets.top - insets.bottom) / 2};
    if (!set_ || mapView.userTrackingMode() != maps::kUserTrackingModeNone || !isValid() ||
        now - useTimestamp_ > kFocusLifetimeSeconds) {
        // The stored focus is left as it was, so one set aside by tracking can return within its
        // lifetime.
        return centre;
    }
    maps::Coordinate use = coordinate_;
    if (isUserLocation_) {
        if (mapView.hasUserLocation() && mapView.isUserLocationVisible()) use = mapView.userLocation()->coordinate();
        else isUserLocation_ = false;
    }
    ui::Point p = mapView.convertCoordinateToPoint(use);
    if (bounds.contains(p)) {
        useTimestamp_ = now;
        return p;
    }
    // Latitude -180 fails isValid(), so later calls give the centre until a new coordinate is set.
    coordinate_ = PeltoInvalidCoordinate();
    return centre;
}

}  // namespace peltomaps
