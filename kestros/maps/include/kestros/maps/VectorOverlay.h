#pragma once

// Overlays the map renderer draws itself from vector data (a route line), with painters instead
// of the view-drawn renderers: the map view asks its delegate's painterForVectorOverlay for them.

#include <algorithm>
#include <memory>
#include <vector>

#include "kestros/maps/MapAnnotation.h"

namespace kestros::maps {

// A line through coordinates, in order.
class Polyline {
public:
    explicit Polyline(std::vector<Coordinate> coordinates) : coordinates_(std::move(coordinates)) {}
    const std::vector<Coordinate>& coordinates() const { return coordinates_; }
    // The smallest rectangle around its points; null for no points.
    MapRect boundingMapRect() const {
        if (coordinates_.empty()) return mapRectNull();
        MapPoint lo = mapPointForCoordinate(coordinates_.front()), hi = lo;
        for (const auto& c : coordinates_) {
            const MapPoint p = mapPointForCoordinate(c);
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
        }
        return MapRect{lo, {hi.x - lo.x, hi.y - lo.y}};
    }

private:
    std::vector<Coordinate> coordinates_;
};
using PolylinePtr = std::shared_ptr<Polyline>;

// An overlay the renderer draws from vector data.
class VectorOverlay : public Overlay {};

// A group of polylines drawn as one overlay, one of them selected (drawn on top, emphasised).
class PolylineGroupOverlay : public VectorOverlay {
public:
    explicit PolylineGroupOverlay(std::vector<PolylinePtr> polylines = {}, PolylinePtr selected = nullptr)
        : polylines_(std::move(polylines)), selected_(std::move(selected)) {
        if (selected_ && std::find(polylines_.begin(), polylines_.end(), selected_) == polylines_.end())
            polylines_.push_back(selected_);
    }
    const std::vector<PolylinePtr>& polylines() const { return polylines_; }
    const PolylinePtr& selectedPolyline() const { return selected_; }
    // Around every line's rectangle; null without lines.
    MapRect boundingMapRect() const override {
        MapRect out = mapRectNull();
        for (const auto& l : polylines_) {
            const MapRect r = l->boundingMapRect();
            if (isNull(r)) continue;
            if (isNull(out)) {
                out = r;
                continue;
            }
            const double x0 = std::min(out.origin.x, r.origin.x), y0 = std::min(out.origin.y, r.origin.y);
            const double x1 = std::max(out.origin.x + out.size.width, r.origin.x + r.size.width);
            const double y1 = std::max(out.origin.y + out.size.height, r.origin.y + r.size.height);
            out = MapRect{{x0, y0}, {x1 - x0, y1 - y0}};
        }
        return out;
    }

private:
    std::vector<PolylinePtr> polylines_;
    PolylinePtr selected_;
};
using PolylineGroupOverlayPtr = std::shared_ptr<PolylineGroupOverlay>;

// The painter of a polyline group.
class PolylineGroupOverlayPainter : public OverlayRenderer {
public:
    explicit PolylineGroupOverlayPainter(std::shared_ptr<PolylineGroupOverlay> group)
        : OverlayRenderer(group), group_(std::move(group)) {}
    const std::shared_ptr<PolylineGroupOverlay>& polylineGroup() const { return group_; }

private:
    std::shared_ptr<PolylineGroupOverlay> group_;
};

}  // namespace kestros::maps
