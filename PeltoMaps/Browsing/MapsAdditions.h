#pragma once

// What the app adds to the map view: a snapshot of the map as drawn (also while the app is in the
// background), an animated move of the visible area whose duration grows with the distance and
// the zoom change (0.2 to 1.0 s), and the rectangle that frames one step or leg of a transit route
// with the stations at its ends. Station geometry comes from the transit map data, so those
// rectangles are answered through a handler: at once when nothing had to be fetched, on the main
// queue otherwise. Main thread only.

#include <functional>
#include <memory>

#include "kestros/maps/Geometry.h"
#include "kestros/maps/MapView.h"
#include "kestros/maps/TransitRoute.h"
#include "kestros/ui/Image.h"

namespace peltomaps::MapsAdditions {

using RectHandler = std::function<void(const kestros::maps::MapRect&)>;

inline constexpr double kStepRouteLinePadding = 60.0;         // points, each edge
inline constexpr double kCoordinateRectRadius = 150.0;        // metres
inline constexpr double kSecondsPerMapUnit = 1e-05;
inline constexpr double kWidthChangeWeight = 0.8660254037844388;
inline constexpr double kShortestMove = 0.2;
inline constexpr double kLongestMove = 1.0;

// ---- on a map view ----
kestros::ui::ImagePtr snapshotImage(kestros::maps::MapView& map);
kestros::ui::ImagePtr snapshotImageWithScale(kestros::maps::MapView& map, double scale);
// A null target does nothing and never calls the completion.
void animateToVisibleMapRect(kestros::maps::MapView& map, const kestros::maps::MapRect& rect, bool withStepRouteLinePadding,
                             bool usingDefaultAnimationDuration, std::function<void(bool finished)> completion);

// ---- class operations ----
double animationDurationFromMapRect(const kestros::maps::MapRect& from, const kestros::maps::MapRect& to);
// The rectangle 150 m around the coordinate.
kestros::maps::MapRect rectForCoordinate(const kestros::maps::Coordinate& coordinate);
// These two set the shared transit map access to answer on the main queue.
void rectForTransitRouteStep(const kestros::maps::RouteStepPtr& step, RectHandler handler);
void rectForTransitRouteLeg(const kestros::maps::RouteLegPtr& leg, RectHandler handler);
void rectForTransitRouteStep(const kestros::maps::RouteStepPtr& step, uint32_t currentStepIndex,
                             kestros::maps::TransitMapAccess* mapAccess, RectHandler handler);
void rectForLeg(const kestros::maps::RouteLegPtr& leg, uint32_t currentStepIndex, kestros::maps::TransitMapAccess* mapAccess,
                RectHandler handler);
// The station's rectangle, else the 150 m around the step's start.
void rectForTransitStationAtStep(const kestros::maps::RouteStepPtr& step, kestros::maps::TransitMapAccess* mapAccess,
                                 RectHandler handler);
// The station's rectangle stretched to hold the step's start; null when the route or the map data
// do not know the station.
void rectForTransitStationIfExistsAtStep(const kestros::maps::RouteStepPtr& step, kestros::maps::TransitMapAccess* mapAccess,
                                         RectHandler handler);

}  // namespace peltomaps::MapsAdditions
