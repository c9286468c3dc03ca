#pragma once

// A transit sign of a composed route as a step of the route details: a station, a ride or a walk
// of the route, with its sign texts made plain and its line's artwork, so that the guidance pages
// show it like any other step. The composed route's companion-step builder makes one per sign;
// the steps are shared read-only once built.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/maps/ComposedRoute.h"

namespace peltomaps {

class TransitInstruction;

// A range of route step indices.
struct TransitStepIndexRange {
    uint32_t location = 0;
    uint32_t length = 0;
    bool operator==(const TransitStepIndexRange&) const = default;
};

class GEOComposedCompanionTransitStep : public kestros::maps::GeoCompanionStep {
public:
    // A sign of a transit step: the texts of its sign instruction, and its stepping artwork when
    // it is a transit ride (transport type 1).
    GEOComposedCompanionTransitStep(kestros::maps::GeoComposedRouteStepPtr step, const kestros::maps::GeoComposedRoute& route,
                                    TransitStepIndexRange stepIndexRange);
    // A sign of a walking leg, standing on the leg's last step: the texts of the leg's sign
    // instruction, no artwork.
    GEOComposedCompanionTransitStep(std::shared_ptr<const kestros::maps::GeoComposedWalkingRouteLeg> leg,
                                    const kestros::maps::GeoComposedRoute& route, TransitStepIndexRange stepIndexRange,
                                    kestros::maps::GeoComposedRouteStepPtr lastStep);

    bool isArrivalStep() const { return isArrivalStep_; }
    void setIsArrivalStep(bool v) { isArrivalStep_ = v; }
    const std::vector<std::string>& primaryInstructions() const { return primary_; }
    const std::vector<std::string>& secondaryInstructions() const { return secondary_; }
    const std::vector<std::string>& tertiaryInstructions() const { return tertiary_; }
    void setPrimaryInstructions(std::vector<std::string> v) { primary_ = std::move(v); }
    void setSecondaryInstructions(std::vector<std::string> v) { secondary_ = std::move(v); }
    void setTertiaryInstructions(std::vector<std::string> v) { tertiary_ = std::move(v); }
    const std::optional<std::string>& departureBarInstruction() const { return departureBar_; }
    void setDepartureBarInstruction(std::optional<std::string> v) { departureBar_ = std::move(v); }
    // A plain value for the owner's use; the initialisers leave it 0.
    uint32_t composedRouteStep() const { return composedRouteStep_; }
    void setComposedRouteStep(uint32_t v) { composedRouteStep_ = v; }
    const std::vector<kestros::maps::GeoArtworkDataSource>& transitArtworks() const { return transitArtworks_; }
    void setTransitArtworks(std::vector<kestros::maps::GeoArtworkDataSource> v) { transitArtworks_ = std::move(v); }
    // The walking leg of a walking sign; null for a transit step's.
    const kestros::maps::GeoComposedRouteLegPtr& leg() const { return leg_; }
    // The composed step the sign stands on (a walking leg's last step).
    const kestros::maps::GeoComposedRouteStepPtr& step() const { return step_; }
    const TransitStepIndexRange& stepIndexRange() const { return stepIndexRange_; }

    // The sign's line artwork (the shield of its picture); null without artwork.
    const kestros::maps::GeoArtworkDataSource* firstTransitArtwork() const {
        return transitArtworks_.empty() ? nullptr : &transitArtworks_.front();
    }
    // Where the wearer arrives on the sign's leg (0 unknown, 1 the station, 2 the stop): the
    // arrival information of the leg's last step that has one.
    int32_t arrivalDestinationLocation() const;

    // A walking sign: its composed step is a transit walking step.
    bool isWalking() const;
    // Transit signs have transit transport and no maneuver of their own.
    int32_t transportType() const { return kestros::maps::kGeoTransportTransit; }
    int32_t maneuverType() const { return 0; }
    bool hasValidInstructions() const { return !primary_.empty(); }
    // Every transit sign counts as current: the phone moves the wearer's sign on its own.
    bool isCurrentStepInRoute(const kestros::maps::GeoCompanionRouteDetails* details,
                              const kestros::maps::GeoCompanionRouteStatus* status) const {
        return true;
    }

private:
    void takeTexts(const TransitInstruction& instruction);

    bool isArrivalStep_ = false;
    std::vector<std::string> primary_;
    std::vector<std::string> secondary_;
    std::vector<std::string> tertiary_;
    std::optional<std::string> departureBar_;
    uint32_t composedRouteStep_ = 0;
    std::vector<kestros::maps::GeoArtworkDataSource> transitArtworks_;
    kestros::maps::GeoComposedRouteLegPtr leg_;
    kestros::maps::GeoComposedRouteStepPtr step_;
    TransitStepIndexRange stepIndexRange_;
};

// The app's transit step of a details step, or null when the step is an ordinary one.
inline const GEOComposedCompanionTransitStep* asTransitStep(const kestros::maps::GeoCompanionStep* step) {
    return dynamic_cast<const GEOComposedCompanionTransitStep*>(step);
}

namespace PeltoTransitExtras {

// The steps of a composed route as the route details list them. For a transit route, each walking
// leg gives one walking sign and each step of its other legs one sign (stations and rides), in
// route order, and the last sign is the arrival. Another route has no signs and gives none: its
// details keep their own steps (a composed step has no maneuver or road name to show). At most
// kMaxCompanionSteps.
std::vector<kestros::maps::GeoCompanionStepPtr> companionSteps(const kestros::maps::GeoComposedRoute& route);

}  // namespace PeltoTransitExtras

}  // namespace peltomaps
