/*
 * Converts between degrees of latitude and longitude and a flat Mercator square kWorldSize units
 * wide, with x growing eastward and y southward. Rectangle, region and zoom conversions all pass
 * through the two point conversions, which are inverses and must change together. No state is kept
 * between calls.
 */
#include "kestros/maps/Geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestros::maps {

namespace {
constexpr double kPi = 3.14159265358979323846;
// Mercator stops short of the poles; latitudes beyond it land on the plane's edge.
constexpr double kMaxMercatorLatitude = 85.0511287798066;
}  // namespace

// Both ends of each range count as valid; NaN fails the comparisons and is rejected.
bool isValidCoordinate(const Coordinate& c) {
    return c.latitude >= -90.0 && c.latitude <= 90.0 && c.longitude >= -180.0 && c.longitude <= 180.0;
}

// The infinite origin marks the null rectangle, not the zero size: an empty rectangle at a finite
// origin isn't null.
MapRect mapRectNull() {
    const double inf = std::numeric_limits<double>::infinity();
    return MapRect{{inf, inf}, {0, 0}};
}

bool isNull(const MapRect& r) { return std::isinf(r.origin.x) || std::isinf(r.origin.y); }

// Left and top edges are inside, right and bottom edges outside, so rectangles sharing an edge
// don't both claim a point.
bool contains(const MapRect& r, const MapPoint& p) {
    if (isNull(r)) return false;
    return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
           p.y < r.origin.y + r.size.height;
}

MapPoint mapPointForCoordinate(const Coordinate& c) {
    // Without the clamp, a pole would make the logarithm below infinite. Latitude 0 gives s = 0
    // and y at half of kWorldSize.
    const double lat = std::clamp(c.latitude, -kMaxMercatorLatitude, kMaxMercatorLatitude);
    const double x = (c.longitude + 180.0) / 360.0 * kWorldSize;
    const double s = std::sin(lat * kPi / 180.0);
    const double y = (0.5 - std::log((1 + s) / (1 - s)) / (4 * kPi)) * kWorldSize;
    return {x, y};
}

Coordinate coordinateForMapPoint(const MapPoint& p) {
    const double lng = p.x / kWorldSize * 360.0 - 180.0;
    const double n = kPi - 2.0 * kPi * p.y / kWorldSize;
    const double lat = 180.0 / kPi * std::atan(std::sinh(n));
    return {lat, lng};
}

MapRect mapRectForRegion(const MapRegion& region) {
    const MapPoint nw = mapPointForCoordinate({region.northLat, region.westLng});
    const MapPoint se = mapPointForCoordinate({region.southLat, region.eastLng});
    return MapRect{{std::min(nw.x, se.x), std::min(nw.y, se.y)}, {std::fabs(se.x - nw.x), std::fabs(se.y - nw.y)}};
}

MapRect mapRectForCoordinateRegion(const CoordinateRegion& region) {
    MapRegion box{region.center.latitude + region.span.latitudeDelta / 2,
                  region.center.latitude - region.span.latitudeDelta / 2,
                  region.center.longitude + region.span.longitudeDelta / 2,
                  region.center.longitude - region.span.longitudeDelta / 2};
    return mapRectForRegion(box);
}

MapRegion mapRegionForMapRect(const MapRect& rect) {
    const Coordinate nw = coordinateForMapPoint(rect.origin);
    const Coordinate se = coordinateForMapPoint({rect.origin.x + rect.size.width, rect.origin.y + rect.size.height});
    return MapRegion{nw.latitude, se.latitude, se.longitude, nw.longitude};
}

CoordinateRegion coordinateRegionForZoomLevel(const Coordinate& center, double zoomLevel, double widthPoints,
                                              double heightPoints) {
    // At zoom 0 the world is 256 points wide; each level doubles that.
    const double unitsPerPoint = kWorldSize / (256.0 * std::exp2(zoomLevel));
    const MapPoint c = mapPointForCoordinate(center);
    const MapRect r{{c.x - widthPoints * unitsPerPoint / 2, c.y - heightPoints * unitsPerPoint / 2},
                    {widthPoints * unitsPerPoint, heightPoints * unitsPerPoint}};
    const MapRegion box = mapRegionForMapRect(r);
    // The span comes from the unprojected edges, while the center is passed through unchanged.
    return CoordinateRegion{center, {box.northLat - box.southLat, box.eastLng - box.westLng}};
}

}  // namespace kestros::maps
