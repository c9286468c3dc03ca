#pragma once

// Map geometry: coordinates, coordinate regions, the geo services' map regions (a box of
// latitudes and longitudes) and the projected map plane (spherical Mercator in map units, the
// whole world kWorldSize units wide), with the conversions between them.

#include <optional>

#include "kestros/location/LocationManager.h"

namespace kestros::maps {

using location::Coordinate;

// True for a latitude within [-90, 90] and a longitude within [-180, 180].
bool isValidCoordinate(const Coordinate& c);

struct CoordinateSpan {
    double latitudeDelta = 0;
    double longitudeDelta = 0;
};

struct CoordinateRegion {
    Coordinate center;
    CoordinateSpan span;
};

// The geo services' region: the box between two latitudes and two longitudes.
struct MapRegion {
    double northLat = 0;
    double southLat = 0;
    double eastLng = 0;
    double westLng = 0;
    bool operator==(const MapRegion&) const = default;
};

inline constexpr double kWorldSize = 268435456.0;  // map units across the world

struct MapPoint {
    double x = 0;
    double y = 0;
};

struct MapSize {
    double width = 0;
    double height = 0;
};

struct MapRect {
    MapPoint origin;
    MapSize size;
    bool operator==(const MapRect& o) const {
        return origin.x == o.origin.x && origin.y == o.origin.y && size.width == o.size.width &&
               size.height == o.size.height;
    }
};

// The null rectangle: it contains no point and is the answer for nothing to show.
MapRect mapRectNull();
bool isNull(const MapRect& r);
// Containment with the origin edges included and the far edges excluded; false for the null
// rectangle.
bool contains(const MapRect& r, const MapPoint& p);

MapPoint mapPointForCoordinate(const Coordinate& c);
Coordinate coordinateForMapPoint(const MapPoint& p);
MapRect mapRectForRegion(const MapRegion& region);
MapRect mapRectForCoordinateRegion(const CoordinateRegion& region);
MapRegion mapRegionForMapRect(const MapRect& rect);
// The region around a centre at a zoom level (0: the whole world across 256 points) for a view
// of the given size in points.
CoordinateRegion coordinateRegionForZoomLevel(const Coordinate& center, double zoomLevel, double widthPoints,
                                              double heightPoints);

}  // namespace kestros::maps
