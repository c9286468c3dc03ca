/*
 * Builds a navigable route of legs and steps from companion route data, and matches a status
 * report onto it. The factory makes the route object first and then fills it: raw steps and legs
 * are gathered and trimmed, legs are created, and steps are created with the index of the leg that
 * covers them. Legs and steps hold a weak reference back to the route and look each other up
 * through it by index, so they give empty answers once the route is gone. The ride chosen on a
 * transit leg is shared state that changes what its steps report.
 */
#include "kestros/maps/ComposedRoute.h"

#include <algorithm>

namespace kestros::maps {

namespace {

// Marks a step that no leg covers. Such steps occur when incoming legs leave gaps or are dropped
// in build().
constexpr uint32_t kNoLeg = 0xFFFFFFFF;

// Picks the class from the leg's kind, so that ride options and the selection reach the class that
// stores them; other kinds ignore both. The route is passed as a weak pointer because it owns its
// legs through shared pointers, and a strong pointer back would keep the two alive forever.
std::shared_ptr<GeoComposedRouteLeg> makeLeg(uint32_t index, const GeoCompanionTransitLeg& l, std::weak_ptr<const GeoComposedRoute> route) {
    switch (l.kind) {
        case GeoComposedRouteLegKind::TransitTrip:
            return std::make_shared<GeoComposedTransitTripRouteLeg>(index, l.startStepIndex, l.stepCount, l.rideOptions,
                                                                    l.selectedRideOptionIndex, std::move(route));
        case GeoComposedRouteLegKind::Walking:
            return std::make_shared<GeoComposedWalkingRouteLeg>(index, l.kind, l.startStepIndex, l.stepCount, std::move(route));
        default: return std::make_shared<GeoComposedRouteLeg>(index, l.kind, l.startStepIndex, l.stepCount, std::move(route));
    }
}

}  // namespace

// ---- steps ----

std::optional<GeoInstructionSet> GeoComposedRouteStep::instructions() const {
    // Only the first step of a trip takes the boarding text of the selected ride. For a trip that
    // starts at step 4 and has 3 steps, step 4 can show it while steps 5 and 6 keep their own
    // instructions. The selection is read at each call, so the answer follows a change of ride.
    if (auto trip = tripLeg(); trip && trip->startStepIndex() == index_)
        if (const auto* ride = trip->selectedRideOption(); ride && ride->boardingInstructions) return ride->boardingInstructions;
    return d_.instructions;
}

std::vector<GeoArtworkDataSource> GeoComposedRouteStep::steppingArtwork() const {
    // Unlike the boarding text, the selected ride's artwork applies to every step of the trip. An
    // empty artwork list counts as none and falls back to the step's own.
    if (auto trip = tripLeg())
        if (const auto* ride = trip->selectedRideOption(); ride && !ride->routeDetailArtworks.empty()) return ride->routeDetailArtworks;
    return d_.steppingArtwork;
}

std::optional<GeoTransitStop> GeoComposedRouteStep::originStop() const {
    auto route = composedRoute();
    if (!route || !d_.originStopID) return std::nullopt;
    return route->stopForID(*d_.originStopID);
}

GeoComposedRouteLegPtr GeoComposedRouteStep::leg() const {
    auto route = composedRoute();
    return route && legIndex_ != kNoLeg ? route->legAtIndex(legIndex_) : nullptr;
}

std::shared_ptr<const GeoComposedTransitTripRouteLeg> GeoComposedRouteStep::tripLeg() const {
    if (!isTransitTripRouteStep()) return nullptr;
    auto l = leg();
    if (!l || !l->asTransitTripLeg()) return nullptr;
    // The aliasing constructor shares ownership with the leg pointer but points at its trip view,
    // so the result keeps the leg alive without a second control block.
    return std::shared_ptr<const GeoComposedTransitTripRouteLeg>(l, l->asTransitTripLeg());
}

// ---- legs ----

std::vector<GeoComposedRouteStepPtr> GeoComposedRouteLeg::steps() const {
    auto route = composedRoute();
    if (!route) return {};
    std::vector<GeoComposedRouteStepPtr> out;
    // Steps are looked up through the route by index, since a leg stores only its range and not
    // the steps themselves.
    for (uint32_t i = start_; i < endStepIndex(); ++i)
        if (auto s = route->stepAtIndex(i)) out.push_back(std::move(s));
    return out;
}

GeoComposedRouteStepPtr GeoComposedRouteLeg::firstStep() const {
    auto route = composedRoute();
    return route && count_ > 0 ? route->stepAtIndex(start_) : nullptr;
}

GeoComposedRouteStepPtr GeoComposedRouteLeg::lastStep() const {
    auto route = composedRoute();
    // The count is tested first because an empty leg has no step before its end index.
    return route && count_ > 0 ? route->stepAtIndex(endStepIndex() - 1) : nullptr;
}

// copy() clones legs through base pointers, so a leg class with data or a type of its own needs
// its own version of this method. Without one, its clone would be a plain leg.
std::shared_ptr<GeoComposedRouteLeg> GeoComposedRouteLeg::cloneInto(std::weak_ptr<const GeoComposedRoute> route) const {
    return std::make_shared<GeoComposedRouteLeg>(index_, kind_, start_, count_, std::move(route));
}

std::shared_ptr<GeoComposedRouteLeg> GeoComposedWalkingRouteLeg::cloneInto(std::weak_ptr<const GeoComposedRoute> route) const {
    return std::make_shared<GeoComposedWalkingRouteLeg>(legIndex(), kind(), startStepIndex(), stepCount(), std::move(route));
}

GeoComposedTransitTripRouteLeg::GeoComposedTransitTripRouteLeg(uint32_t index, uint32_t startStepIndex, uint32_t stepCount,
                                                               std::vector<GeoTransitRideOption> options, uint32_t selected,
                                                               std::weak_ptr<const GeoComposedRoute> route)
    : GeoComposedRouteLeg(index, GeoComposedRouteLegKind::TransitTrip, startStepIndex, stepCount, std::move(route)),
      options_(std::move(options)),
      selected_(selected < options_.size() ? selected : 0) {}

// The clone gets its own options and starts with the current selection. Later selections on one
// leg leave the other unchanged.
std::shared_ptr<GeoComposedRouteLeg> GeoComposedTransitTripRouteLeg::cloneInto(std::weak_ptr<const GeoComposedRoute> route) const {
    return std::make_shared<GeoComposedTransitTripRouteLeg>(legIndex(), startStepIndex(), stepCount(), options_, selected_, std::move(route));
}

// An index out of range is ignored and the earlier choice stays, which keeps selected_ valid
// whenever there are options.
void GeoComposedTransitTripRouteLeg::setSelectedRideOptionIndex(uint32_t index) {
    if (index < options_.size()) selected_ = index;
}

// Null only when the leg has no ride options, as the constructor turns a selection out of range
// into 0. With 3 options, a selection of 5 becomes 0. The pointer leads into options_, so it must
// not outlive the leg.
const GeoTransitRideOption* GeoComposedTransitTripRouteLeg::selectedRideOption() const {
    return selected_ < options_.size() ? &options_[selected_] : nullptr;
}

// Lists the rides that were not chosen. The index stored in an item is its position among all
// options, so it can be given to setSelectedRideOptionIndex(). With 3 options and 1 selected, the
// items carry 0 and 2.
std::vector<GeoTransitVehicleItem> GeoComposedTransitTripRouteLeg::clusteredVehicleItems() const {
    std::vector<GeoTransitVehicleItem> items;
    for (uint32_t i = 0; i < options_.size(); ++i) {
        if (i == selected_) continue;
        items.push_back({i, options_[i].lineName, options_[i].routeDetailArtworks});
    }
    return items;
}

// ---- the route ----

std::shared_ptr<GeoComposedRoute> GeoComposedRoute::initWithCompanionRoute(const GeoCompanionRouteDetails& details) {
    // A shared pointer must own the route before build() runs, because build() calls
    // weak_from_this(), which is empty until then. Every leg and step would otherwise get a dead
    // route reference.
    std::shared_ptr<GeoComposedRoute> route(new GeoComposedRoute);
    route->build(details);
    return route;
}

void GeoComposedRoute::build(const GeoCompanionRouteDetails& details) {
    routeID_ = details.routeID();
    transportType_ = details.transportType();
    origin_ = details.origin();
    destination_ = details.destination();
    const auto& flat = details.coordinates();
    coordinates_.reserve(flat.size() / 2);
    // The flat list alternates the two values of a point. Testing i + 1 drops an unpaired last
    // value, so 5 numbers give 2 points, and it also copes with an empty list.
    for (size_t i = 0; i + 1 < flat.size(); i += 2) coordinates_.push_back(Coordinate{flat[i], flat[i + 1]});

    const std::weak_ptr<const GeoComposedRoute> self = weak_from_this();
    std::vector<GeoCompanionTransitStep> stepData;
    std::vector<GeoCompanionTransitLeg> legData;
    if (const auto& transit = details.transitRoute()) {
        stepData = transit->steps;
        stops_ = transit->stops;
        stations_ = transit->stations;
        // Legs hold consecutive steps in order: one that starts before the previous one ends, or
        // past the last step, is dropped, and one that runs past the end is cut.
        uint32_t next = 0;
        for (const auto& l : transit->legs) {
            // With 6 steps and legs given as start and count (0,3), (2,2), (3,10), the second is
            // dropped because 2 is below next, which is 3. The third is cut to 3 steps and ends at
            // 6. The start test also keeps the subtraction below from wrapping.
            if (l.startStepIndex < next || l.startStepIndex >= stepData.size() || l.stepCount == 0) continue;
            GeoCompanionTransitLeg leg = l;
            leg.stepCount = std::min<uint32_t>(l.stepCount, uint32_t(stepData.size()) - l.startStepIndex);
            next = leg.startStepIndex + leg.stepCount;
            legData.push_back(std::move(leg));
        }
    } else {
        for (const auto& s : details.steps()) {
            // Null steps are left out, so a step's index in the composed route can be lower than
            // its position in the incoming list.
            if (!s) continue;
            GeoCompanionTransitStep d;
            d.kind = GeoComposedRouteStepKind::Ordinary;
            d.stepID = s->fields().stepID;
            d.transportType = details.transportType();
            if (const auto* m = s->maneuverStep()) {
                d.transportType = m->transportType;
                d.maneuver = m->maneuverType.value_or(0);
            }
            d.startCoordinateIndex = s->fields().startCoordinateIndex;
            d.distance = s->distance();
            stepData.push_back(std::move(d));
        }
        // A route without transit data gets one leg over all its steps, with a kind taken from the
        // route's transport type. With no steps there is no leg either.
        if (!stepData.empty()) {
            GeoCompanionTransitLeg leg;
            leg.kind = transportType_ == kGeoTransportWalking      ? GeoComposedRouteLegKind::Walking
                       : transportType_ == kGeoTransportAutomobile ? GeoComposedRouteLegKind::Driving
                                                                   : GeoComposedRouteLegKind::Other;
            leg.stepCount = uint32_t(stepData.size());
            legData.push_back(std::move(leg));
        }
    }

    // Maps steps to positions in the trimmed leg list, not the incoming one. In the example above
    // the third incoming leg becomes leg 1. The writes stay in range because legs were cut to the
    // number of steps.
    std::vector<uint32_t> legOfStep(stepData.size(), kNoLeg);
    for (uint32_t li = 0; li < legData.size(); ++li) {
        legs_.push_back(makeLeg(li, legData[li], self));
        for (uint32_t i = legData[li].startStepIndex; i < legData[li].startStepIndex + legData[li].stepCount; ++i) legOfStep[i] = li;
    }
    steps_.reserve(stepData.size());
    for (uint32_t i = 0; i < stepData.size(); ++i)
        steps_.push_back(std::make_shared<const GeoComposedRouteStep>(i, legOfStep[i], std::move(stepData[i]), self));
}

// Legs and steps are made anew instead of shared, because each refers to its route. Shared ones
// would still resolve stops and ride selections through the original. Step data and leg indices
// carry over unchanged.
std::shared_ptr<GeoComposedRoute> GeoComposedRoute::copy() const {
    std::shared_ptr<GeoComposedRoute> r(new GeoComposedRoute);
    r->routeID_ = routeID_;
    r->transportType_ = transportType_;
    r->coordinates_ = coordinates_;
    r->origin_ = origin_;
    r->destination_ = destination_;
    r->stops_ = stops_;
    r->stations_ = stations_;
    const std::weak_ptr<const GeoComposedRoute> self = r;
    for (const auto& l : legs_) r->legs_.push_back(l->cloneInto(self));
    for (const auto& s : steps_) r->steps_.push_back(std::make_shared<const GeoComposedRouteStep>(s->stepIndex(), s->legIndex(), s->data(), self));
    return r;
}

std::vector<GeoComposedRouteLegPtr> GeoComposedRoute::legs() const { return {legs_.begin(), legs_.end()}; }

GeoComposedRouteLegPtr GeoComposedRoute::legAtIndex(uint32_t index) const { return index < legs_.size() ? legs_[index] : nullptr; }

// Holds one entry per transit trip leg, in leg order, so a position here is not a leg index. Walk,
// trip with ride 2, walk, trip with ride 0 gives {2, 0}.
std::vector<uint32_t> GeoComposedRoute::rideSelections() const {
    std::vector<uint32_t> out;
    for (const auto& l : legs_)
        if (const auto* trip = l->asTransitTripLeg()) out.push_back(trip->selectedRideOptionIndex());
    return out;
}

std::optional<std::string> GeoComposedRoute::destinationDisplayName() const {
    if (!destination_) return std::nullopt;
    return destination_->geoMapItem().name;
}

std::optional<GeoTransitStop> GeoComposedRoute::stopForID(uint64_t muid) const {
    for (const auto& s : stops_)
        if (s.muid == muid) return s;
    return std::nullopt;
}

std::optional<GeoTransitStation> GeoComposedRoute::stationForStop(const GeoTransitStop& stop) const {
    if (!stop.stationID) return std::nullopt;
    for (const auto& s : stations_)
        if (s.muid == *stop.stationID) return s;
    return std::nullopt;
}

// ---- route match ----

GeoRouteMatch::GeoRouteMatch(GeoComposedRoutePtr route, const GeoCompanionRouteStatus& status) : route_(std::move(route)) {
    if (!route_) return;
    // The first step with the reported ID wins. Steps without an ID are passed over, and with no
    // match step_ stays null.
    if (status.hasStepID()) {
        for (const auto& s : route_->steps())
            if (s->hasStepID() && s->stepID() == status.stepID()) {
                step_ = s;
                stepIndex_ = s->stepIndex();
                break;
            }
    }
    // A coordinate index in the status takes precedence, and the start of the matched step is the
    // fallback.
    if (auto i = status.routeCoordinateIndex())
        coordinateIndex_ = *i;
    else if (step_ && step_->startCoordinateIndex())
        coordinateIndex_ = *step_->startCoordinateIndex();
    // The index is held to the last point: with 10 points, 25 becomes 9. A route without points
    // gets 0, which locationCoordinate() then rejects.
    if (route_->pointCount() > 0) coordinateIndex_ = std::min<uint32_t>(coordinateIndex_, uint32_t(route_->pointCount() - 1));
    else coordinateIndex_ = 0;
}

std::optional<Coordinate> GeoRouteMatch::locationCoordinate() const {
    if (!route_ || coordinateIndex_ >= route_->pointCount()) return std::nullopt;
    return route_->coordinates()[coordinateIndex_];
}

}  // namespace kestros::maps
