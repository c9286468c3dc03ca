#pragma once

// The geo services' route model as far as apps read it (a composed route of steps grouped in
// legs, with the stations of its stops) and the transit map data: transit points found by a
// station's identifier near a coordinate, each with a bounding rectangle and geometry that loads
// on request. The map data is simulated: the device simulator and tests register the points of
// each station; lookups and geometry loads answer on the access's callback queue (a global queue
// unless set).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/maps/Geometry.h"

namespace kestros::maps {

class ComposedRoute;
class RouteStep;
class RouteLeg;
using RouteStepPtr = std::shared_ptr<RouteStep>;
using RouteLegPtr = std::shared_ptr<RouteLeg>;
using ComposedRoutePtr = std::shared_ptr<ComposedRoute>;

// Leg types of steps and legs, and maneuvers, that apps tell apart.
inline constexpr int32_t kRouteLegTypeWalkingToStation = 5;
inline constexpr int32_t kRouteLegTypeTransit = 6;
inline constexpr int32_t kRouteManeuverAtStation = 3;
inline constexpr int32_t kRouteManeuverContinueFromPrevious = 9;

struct TransitStation {
    uint64_t muid = 0;
};

class RouteStep {
public:
    struct Fields {
        int32_t routeLegType = 0;
        int32_t maneuver = 0;
        Coordinate startGeoCoordinate;
        Coordinate endGeoCoordinate;
        std::optional<uint64_t> endingStop;  // the stop the step ends at
        bool boards = false;                 // the wearer gets on here
        bool alights = false;                // the wearer gets off here
    };
    uint32_t stepIndex() const { return index_; }
    int32_t routeLegType() const { return f_.routeLegType; }
    int32_t maneuver() const { return f_.maneuver; }
    Coordinate startGeoCoordinate() const { return f_.startGeoCoordinate; }
    Coordinate endGeoCoordinate() const { return f_.endGeoCoordinate; }
    const std::optional<uint64_t>& endingStop() const { return f_.endingStop; }
    ComposedRoutePtr composedRoute() const { return route_.lock(); }
    // The step before this one; none for the first.
    RouteStepPtr getPreviousStep() const;
    // The nearest earlier step where the wearer gets off, and the nearest later one where the
    // wearer gets on; none when there is none.
    RouteStepPtr previousAlightingStep() const;
    RouteStepPtr nextBoardingStep() const;

    RouteStep(uint32_t index, Fields f, std::weak_ptr<ComposedRoute> route) : index_(index), f_(std::move(f)), route_(std::move(route)) {}

private:
    uint32_t index_;
    Fields f_;
    std::weak_ptr<ComposedRoute> route_;
};

class RouteLeg {
public:
    uint32_t startStepIndex() const { return start_; }
    uint32_t endStepIndex() const { return end_; }  // inclusive
    int32_t type() const { return type_; }
    // The route's steps from start to end, in order.
    std::vector<RouteStepPtr> steps() const;
    ComposedRoutePtr composedRoute() const { return route_.lock(); }

    RouteLeg(uint32_t start, uint32_t end, int32_t type, std::weak_ptr<ComposedRoute> route)
        : start_(start), end_(end), type_(type), route_(std::move(route)) {}

private:
    uint32_t start_, end_;
    int32_t type_;
    std::weak_ptr<ComposedRoute> route_;
};

class ComposedRoute : public std::enable_shared_from_this<ComposedRoute> {
public:
    struct LegSpec {
        uint32_t startStepIndex = 0;
        uint32_t endStepIndex = 0;
        int32_t type = 0;
    };
    // Legs must lie within the steps (others are dropped); stations are keyed by stop.
    static ComposedRoutePtr create(std::vector<RouteStep::Fields> steps, std::vector<LegSpec> legs,
                                   std::map<uint64_t, TransitStation> stations = {});

    const std::vector<RouteStepPtr>& steps() const { return steps_; }
    const std::vector<RouteLegPtr>& legs() const { return legs_; }
    RouteStepPtr stepAtIndex(uint32_t index) const { return index < steps_.size() ? steps_[index] : nullptr; }
    RouteLegPtr legForStepIndex(uint32_t index) const;
    std::optional<TransitStation> getStationForStop(const std::optional<uint64_t>& stop) const;

private:
    ComposedRoute() = default;
    std::vector<RouteStepPtr> steps_;
    std::vector<RouteLegPtr> legs_;
    std::map<uint64_t, TransitStation> stations_;
};

// A transit point of the map data: a station's footprint.
class TransitPoint : public std::enable_shared_from_this<TransitPoint> {
public:
    TransitPoint(uint64_t muid, MapRect boundingRect, dispatch::QueuePtr queue)
        : muid_(muid), boundingRect_(boundingRect), queue_(std::move(queue)) {}
    uint64_t muid() const { return muid_; }
    // Null until the geometry has loaded.
    MapRect boundingRect() const;
    // Loads the geometry, then calls back on the access's callback queue.
    void findGeometryWithCompletionHandler(std::function<void()> completion);

private:
    const uint64_t muid_;
    const MapRect boundingRect_;
    const dispatch::QueuePtr queue_;
    mutable std::mutex m_;
    bool loaded_ = false;
};
using TransitPointPtr = std::shared_ptr<TransitPoint>;

class TransitMapAccess {
public:
    // transitMap of the geo services' map access.
    static TransitMapAccess& transitMap();

    dispatch::QueuePtr callbackQueue() const;
    void setCallbackQueue(dispatch::QueuePtr queue);
    // Calls pointHandler once per point of the station, then completion once, on the callback
    // queue.
    void findTransitPointWithID(uint64_t muid, const Coordinate& near, std::function<void(const TransitPointPtr&)> pointHandler,
                                std::function<void()> completionHandler);

    // ---- the simulated map data ----
    // A point of the station with the rectangle its geometry gives (a null rectangle: geometry
    // without a footprint).
    void addTransitPoint(uint64_t muid, MapRect boundingRect);
    void removeAllTransitPoints();
    size_t lookupCount() const;

private:
    TransitMapAccess() = default;
    mutable std::mutex m_;
    dispatch::QueuePtr callbackQueue_;
    std::multimap<uint64_t, MapRect> points_;
    size_t lookups_ = 0;
};

// Geometry helpers of the map plane.
MapRect mapRectUnion(const MapRect& a, const MapRect& b);
// The smallest rectangle that holds every point (null for none).
MapRect mapRectBoundingPoints(const std::vector<MapPoint>& points);
// The rectangle around a coordinate with the given distance to each side, in metres.
MapRect mapRectAroundCoordinate(const Coordinate& c, double radiusMetres);

}  // namespace kestros::maps
