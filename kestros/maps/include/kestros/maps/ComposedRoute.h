#pragma once

// The route composed from the phone's route details: its steps grouped in legs, with the stops
// and stations of a transit route and the ride options of its trip legs, and the match of a route
// status against it (which step guidance is at).
//
// A driving or walking route has one leg with one composed step per step of the details. A
// transit route is built from the details' transit data. A trip leg's selected ride option
// changes what the route reports: its ride selections, the boarding step's instructions and the
// leg steps' artwork. Selecting a ride option is the one change a route takes; a holder that
// shares the route with readers selects on a copy() and shares that.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/maps/CompanionRoute.h"
#include "kestros/maps/Geometry.h"

namespace kestros::maps {

class GeoComposedRoute;
class GeoComposedRouteLeg;
class GeoComposedTransitTripRouteLeg;
class GeoComposedWalkingRouteLeg;
using GeoComposedRoutePtr = std::shared_ptr<const GeoComposedRoute>;
using GeoComposedRouteLegPtr = std::shared_ptr<const GeoComposedRouteLeg>;

class GeoComposedRouteStep {
public:
    GeoComposedRouteStep(uint32_t index, uint32_t legIndex, GeoCompanionTransitStep data, std::weak_ptr<const GeoComposedRoute> route)
        : index_(index), legIndex_(legIndex), d_(std::move(data)), route_(std::move(route)) {}

    uint32_t stepIndex() const { return index_; }
    GeoComposedRouteStepKind kind() const { return d_.kind; }
    bool isTransitTripRouteStep() const { return d_.kind == GeoComposedRouteStepKind::TransitTrip; }
    bool isTransitWalkingRouteStep() const { return d_.kind == GeoComposedRouteStepKind::TransitWalking; }
    bool hasStepID() const { return d_.stepID.has_value(); }
    uint32_t stepID() const { return d_.stepID.value_or(0); }
    int32_t transportType() const { return d_.transportType; }
    // The maneuver of the step (3: board at a station).
    int32_t maneuver() const { return d_.maneuver; }
    double distance() const { return d_.distance; }
    std::optional<uint32_t> startCoordinateIndex() const { return d_.startCoordinateIndex; }

    // The step's instruction set: the selected ride's boarding instructions on a trip leg's
    // boarding step when it has them, else the step's own; none without either.
    std::optional<GeoInstructionSet> instructions() const;
    const std::optional<std::string>& timeZone() const { return d_.timeZone; }
    // The artwork of the step's line: the selected ride's on a trip leg when it has any.
    std::vector<GeoArtworkDataSource> steppingArtwork() const;
    const std::optional<uint64_t>& originStopID() const { return d_.originStopID; }
    // The stop the step starts at, in its route; none when unknown.
    std::optional<GeoTransitStop> originStop() const;
    const std::optional<GeoTransitArrivalInfo>& arrivalInfo() const { return d_.arrivalInfo; }

    uint32_t legIndex() const { return legIndex_; }
    GeoComposedRouteLegPtr leg() const;
    // The trip leg of a transit trip step; null otherwise.
    std::shared_ptr<const GeoComposedTransitTripRouteLeg> tripLeg() const;
    GeoComposedRoutePtr composedRoute() const { return route_.lock(); }
    const GeoCompanionTransitStep& data() const { return d_; }

private:
    uint32_t index_;
    uint32_t legIndex_;
    GeoCompanionTransitStep d_;
    std::weak_ptr<const GeoComposedRoute> route_;
};
using GeoComposedRouteStepPtr = std::shared_ptr<const GeoComposedRouteStep>;

// A clustered vehicle of a trip leg: one ride option's line.
struct GeoTransitVehicleItem {
    uint32_t rideOptionIndex = 0;
    std::optional<std::string> lineName;
    std::vector<GeoArtworkDataSource> routeDetailArtworks;
};

class GeoComposedRouteLeg {
public:
    GeoComposedRouteLeg(uint32_t index, GeoComposedRouteLegKind kind, uint32_t startStepIndex, uint32_t stepCount,
                        std::weak_ptr<const GeoComposedRoute> route)
        : index_(index), kind_(kind), start_(startStepIndex), count_(stepCount), route_(std::move(route)) {}
    virtual ~GeoComposedRouteLeg() = default;

    uint32_t legIndex() const { return index_; }
    GeoComposedRouteLegKind kind() const { return kind_; }
    uint32_t startStepIndex() const { return start_; }
    uint32_t stepCount() const { return count_; }
    // Exclusive.
    uint32_t endStepIndex() const { return start_ + count_; }
    // The route's steps of this leg, in order.
    std::vector<GeoComposedRouteStepPtr> steps() const;
    GeoComposedRouteStepPtr firstStep() const;
    GeoComposedRouteStepPtr lastStep() const;
    GeoComposedRoutePtr composedRoute() const { return route_.lock(); }

    virtual const GeoComposedTransitTripRouteLeg* asTransitTripLeg() const { return nullptr; }
    virtual GeoComposedTransitTripRouteLeg* asTransitTripLeg() { return nullptr; }
    virtual const GeoComposedWalkingRouteLeg* asWalkingLeg() const { return nullptr; }
    // The same leg in another route (what GeoComposedRoute::copy() uses).
    virtual std::shared_ptr<GeoComposedRouteLeg> cloneInto(std::weak_ptr<const GeoComposedRoute> route) const;

private:
    uint32_t index_;
    GeoComposedRouteLegKind kind_;
    uint32_t start_;
    uint32_t count_;

protected:
    std::weak_ptr<const GeoComposedRoute> route_;
};

class GeoComposedWalkingRouteLeg : public GeoComposedRouteLeg {
public:
    using GeoComposedRouteLeg::GeoComposedRouteLeg;
    const GeoComposedWalkingRouteLeg* asWalkingLeg() const override { return this; }
    std::shared_ptr<GeoComposedRouteLeg> cloneInto(std::weak_ptr<const GeoComposedRoute> route) const override;
};

class GeoComposedTransitTripRouteLeg : public GeoComposedRouteLeg {
public:
    GeoComposedTransitTripRouteLeg(uint32_t index, uint32_t startStepIndex, uint32_t stepCount, std::vector<GeoTransitRideOption> options,
                                   uint32_t selected, std::weak_ptr<const GeoComposedRoute> route);

    const GeoComposedTransitTripRouteLeg* asTransitTripLeg() const override { return this; }
    GeoComposedTransitTripRouteLeg* asTransitTripLeg() override { return this; }
    std::shared_ptr<GeoComposedRouteLeg> cloneInto(std::weak_ptr<const GeoComposedRoute> route) const override;

    size_t rideOptionsCount() const { return options_.size(); }
    const std::vector<GeoTransitRideOption>& rideOptions() const { return options_; }
    uint32_t selectedRideOptionIndex() const { return selected_; }
    // An index at or beyond the count is ignored.
    void setSelectedRideOptionIndex(uint32_t index);
    // None for a leg without options.
    const GeoTransitRideOption* selectedRideOption() const;
    // One item per ride option but the selected one, in order.
    std::vector<GeoTransitVehicleItem> clusteredVehicleItems() const;

private:
    std::vector<GeoTransitRideOption> options_;
    uint32_t selected_ = 0;
};

class GeoComposedRoute : public std::enable_shared_from_this<GeoComposedRoute> {
public:
    // The route of the details; never null.
    static std::shared_ptr<GeoComposedRoute> initWithCompanionRoute(const GeoCompanionRouteDetails& details);
    // An independent route with the same content and ride selections.
    std::shared_ptr<GeoComposedRoute> copy() const;

    const std::vector<uint8_t>& routeID() const { return routeID_; }
    int32_t transportType() const { return transportType_; }
    bool isTransit() const { return transportType_ == kGeoTransportTransit; }
    std::vector<GeoComposedRouteLegPtr> legs() const;
    // The legs to change ride selections on.
    const std::vector<std::shared_ptr<GeoComposedRouteLeg>>& mutableLegs() { return legs_; }
    const std::vector<GeoComposedRouteStepPtr>& steps() const { return steps_; }
    GeoComposedRouteStepPtr stepAtIndex(uint32_t index) const { return index < steps_.size() ? steps_[index] : nullptr; }
    GeoComposedRouteLegPtr legAtIndex(uint32_t index) const;
    // The selected ride option of each transit trip leg, in leg order; empty without trip legs.
    std::vector<uint32_t> rideSelections() const;

    const std::vector<Coordinate>& coordinates() const { return coordinates_; }
    size_t pointCount() const { return coordinates_.size(); }
    const std::optional<GeoMapItemStorage>& origin() const { return origin_; }
    const std::optional<GeoMapItemStorage>& destination() const { return destination_; }
    // The destination's name as guidance shows it.
    std::optional<std::string> destinationDisplayName() const;
    // A route composed from the phone's details has no server route behind it.
    std::shared_ptr<const void> geoRoute() const { return nullptr; }

    std::optional<GeoTransitStop> stopForID(uint64_t muid) const;
    std::optional<GeoTransitStation> stationForStop(const GeoTransitStop& stop) const;

private:
    GeoComposedRoute() = default;
    void build(const GeoCompanionRouteDetails& details);

    std::vector<uint8_t> routeID_;
    int32_t transportType_ = kGeoTransportAutomobile;
    std::vector<std::shared_ptr<GeoComposedRouteLeg>> legs_;
    std::vector<GeoComposedRouteStepPtr> steps_;
    std::vector<Coordinate> coordinates_;
    std::optional<GeoMapItemStorage> origin_;
    std::optional<GeoMapItemStorage> destination_;
    std::vector<GeoTransitStop> stops_;
    std::vector<GeoTransitStation> stations_;
};

// Where a route status stands on a composed route.
class GeoRouteMatch {
public:
    GeoRouteMatch(GeoComposedRoutePtr route, const GeoCompanionRouteStatus& status);
    static std::shared_ptr<GeoRouteMatch> initWithComposedRoute(GeoComposedRoutePtr route, const GeoCompanionRouteStatus& status) {
        return std::make_shared<GeoRouteMatch>(std::move(route), status);
    }

    const GeoComposedRoutePtr& route() const { return route_; }
    // The step whose identifier is the status's step identifier; kGeoNoStep and null without one.
    uint32_t stepIndex() const { return stepIndex_; }
    const GeoComposedRouteStepPtr& step() const { return step_; }
    // The point of the route the status is at: its own when it says, else the step's first.
    uint32_t routeCoordinateIndex() const { return coordinateIndex_; }
    std::optional<Coordinate> locationCoordinate() const;

private:
    GeoComposedRoutePtr route_;
    uint32_t stepIndex_ = kGeoNoStep;
    GeoComposedRouteStepPtr step_;
    uint32_t coordinateIndex_ = 0;
};
using GeoRouteMatchPtr = std::shared_ptr<const GeoRouteMatch>;

}  // namespace kestros::maps
