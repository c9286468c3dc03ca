#pragma once

// Zooming the map with the crown. The chrome's continuous crown sequencer turns crown steps into
// offset deltas (kCrownOffsetPerRevolution per revolution) and tells when the crown leaves and
// returns to rest; these helpers turn the deltas into zoom, and the focus keeps the place the
// wearer chose (a double tap, a voice request) under the zoom for as long as it is used at least
// every 20 seconds and stays on screen. Main thread only.

#include <cstdint>
#include <memory>

#include "kestros/maps/MapView.h"
#include "kestros/ui/Input.h"

namespace peltomaps {

// Crown offset units per revolution of the map's crown zoom.
inline constexpr double kCrownOffsetPerRevolution = 9.0;

// The pinch scale after one crown step: (delta + 1) times the last scale, with the step's
// multiplier kept at kMinimumStepScale or more, so that a fast turn toward the wrist (a delta of
// -1 or less) still zooms out instead of giving a zero or negative scale.
double PeltoCrownScaleFactorAfterDelta(double lastScaleFactor, double delta);
inline constexpr double kMinimumCrownStepScale = 0.1;

// The map zoomed by scale (2 is one zoom level in) around a point of the map view: the coordinate
// under the point stays there.
void PeltoZoomMapAroundPoint(kestros::maps::MapView& mapView, kestros::ui::Point focus, double scale);

// The remembered zoom focus.
class PeltoCrownZoomFocus {
public:
    static constexpr double kFocusLifetimeSeconds = 20.0;
    static constexpr double kUserLocationSnapDistance = 30.0;

    // The coordinate becomes the focus, used now; it does not follow the wearer.
    void setCoordinate(const kestros::maps::Coordinate& coordinate, double now);
    // A double tap at a point of the map view: the coordinate there; it follows the wearer when
    // the visible location dot is 30 points or less away.
    void doubleTapped(const kestros::maps::MapView& mapView, kestros::ui::Point point, double now);
    // Where the zoom centres, in the map view's points: the inset centre, or the remembered place
    // while it is fresh, on screen and the map does not follow the wearer. A place found off
    // screen is forgotten; a use renews the time.
    kestros::ui::Point focusPoint(const kestros::maps::MapView& mapView, double now);

    const kestros::maps::Coordinate& coordinate() const { return coordinate_; }
    double useTimestamp() const { return useTimestamp_; }
    bool isUserLocation() const { return isUserLocation_; }
    bool isValid() const;

private:
    kestros::maps::Coordinate coordinate_;  // zero until set
    double useTimestamp_ = 0;
    bool isUserLocation_ = false;
    bool set_ = false;
};

// The platform's invalid coordinate.
kestros::maps::Coordinate PeltoInvalidCoordinate();

}  // namespace peltomaps
