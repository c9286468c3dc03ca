#pragma once

// Routes for the guidance text tests: ordinary steps with maneuvers and junctions, and a transit
// trip through invented stops (walk to Harjula station, ride line 7 to Vaarala, walk on) whose
// composed route is built the way the phone's details arrive.

#include <memory>
#include <string>
#include <vector>

#include "kestros/maps/ComposedRoute.h"

namespace peltomaps::textstest {

using namespace kestros::maps;

inline GeoFormattedString text(std::string format) { return GeoFormattedString{std::move(format), {}}; }

inline std::vector<GeoFormattedString> texts(std::initializer_list<const char*> formats) {
    std::vector<GeoFormattedString> out;
    for (const char* f : formats) out.push_back(text(f));
    return out;
}

inline GeoTransitInstruction lines(std::initializer_list<const char*> commands, std::initializer_list<const char*> details = {},
                                   std::initializer_list<const char*> notices = {}) {
    return GeoTransitInstruction{texts(commands), texts(details), texts(notices)};
}

inline GeoArtworkDataSource shieldArtwork(std::string text, std::string color) {
    GeoArtworkDataSource a;
    a.artworkSourceType = 1;
    a.shieldDataSource = GeoShieldDataSource{std::move(text), std::move(color), 12};
    return a;
}

// An ordinary step: a drive maneuver of the type, with junction elements.
inline std::shared_ptr<GeoCompanionStep> ordinaryStep(uint32_t id, std::optional<int32_t> maneuverType,
                                                      std::optional<std::string> road = std::nullopt,
                                                      std::vector<GeoJunctionElement> junction = {},
                                                      std::optional<std::string> toward = std::nullopt) {
    GeoCompanionStep::Fields f;
    f.stepID = id;
    f.roadName = std::move(road);
    f.towardName = std::move(toward);
    if (maneuverType || !junction.empty()) {
        GeoCompanionManeuverStep m;
        m.maneuverType = maneuverType;
        m.junctionElements = std::move(junction);
        f.maneuverStep = std::move(m);
    }
    return std::make_shared<GeoCompanionStep>(std::move(f));
}

inline GeoCompanionRouteDetails detailsWithSteps(std::vector<GeoCompanionStepPtr> steps) {
    GeoCompanionRouteDetails d;
    d.setRouteID({'r', '1'});
    d.setSteps(std::move(steps));
    return d;
}

// Steps of the transit trip, by index:
//   0, 1  walking to Harjula (leg 0)
//   2     board line 7 at Harjula platform 2 (trip leg 1: rides 7, 9 and 12, 7 selected)
//   3     ride
//   4     get off at Vaarala (a stop without a station)
//   5     walk to the destination (leg 2), arriving at the stop
inline GeoCompanionRouteDetails transitTripDetails() {
    GeoCompanionTransitRoute t;
    t.stops = {{501, 900, "Harjula laituri 2"}, {502, std::nullopt, "Vaarala"}, {503, 999, "Kallio"}, {504, std::nullopt, std::nullopt}};
    t.stations = {{900, "Harjula"}};

    GeoCompanionTransitStep walk;
    walk.kind = GeoComposedRouteStepKind::TransitWalking;
    walk.transportType = kGeoTransportWalking;
    walk.stepID = 10;
    walk.instructions = GeoInstructionSet{lines({"Walk to Harjula"}, {"About 5 min"}), lines({"Walk 400 m to Harjula"}),
                                          text("Next train in 6 min"), std::nullopt};
    GeoCompanionTransitStep walk2 = walk;
    walk2.stepID = 11;
    walk2.instructions.reset();

    GeoCompanionTransitStep board;
    board.kind = GeoComposedRouteStepKind::TransitTrip;
    board.stepID = 20;
    board.maneuver = 3;
    board.originStopID = 501;
    board.timeZone = "Europe/Helsinki";
    board.steppingArtwork = {shieldArtwork("7", "#00AA00")};
    GeoFormattedString departure{"Departs in {m}", {GeoFormatToken{3, "{m}", 240, 0, std::nullopt}}};
    board.instructions = GeoInstructionSet{lines({"Board line 7", "Line 7"}, {"toward Vaarala", "Platform 2"}, {"Step-free"}),
                                           lines({"Take line 7 toward Vaarala"}, {"3 stops"}), departure, text("3 stops")};

    GeoCompanionTransitStep ride = board;
    ride.stepID = 21;
    ride.maneuver = 0;
    ride.originStopID.reset();
    ride.instructions = GeoInstructionSet{lines({"Ride 3 stops"}), std::nullopt, std::nullopt, std::nullopt};

    GeoCompanionTransitStep alight = ride;
    alight.stepID = 22;
    alight.maneuver = 4;
    alight.originStopID = 502;
    alight.instructions = GeoInstructionSet{lines({"Get off at Vaarala"}), std::nullopt, std::nullopt, std::nullopt};

    GeoCompanionTransitStep last = walk;
    last.stepID = 30;
    last.instructions = GeoInstructionSet{lines({"Walk to Kirjasto"}), std::nullopt, std::nullopt, std::nullopt};
    last.arrivalInfo = GeoTransitArrivalInfo{2};
    t.steps = {walk, walk2, board, ride, alight, last};

    GeoTransitRideOption seven{"7", {shieldArtwork("7", "#00AA00")}, std::nullopt, std::nullopt};
    GeoTransitRideOption nine{"9", {shieldArtwork("9", "#0000AA")}, std::nullopt, std::nullopt};
    GeoTransitRideOption twelve{"12", {shieldArtwork("12", "#AA0000"), shieldArtwork("12N", "#AA0000")}, std::nullopt, std::nullopt};
    t.legs = {GeoCompanionTransitLeg{GeoComposedRouteLegKind::Walking, 0, 2, {}, 0},
              GeoCompanionTransitLeg{GeoComposedRouteLegKind::TransitTrip, 2, 3, {seven, nine, twelve}, 0},
              GeoCompanionTransitLeg{GeoComposedRouteLegKind::Walking, 5, 1, {}, 0}};

    GeoCompanionRouteDetails d;
    d.setRouteID({'t', '7'});
    d.setTransportType(kGeoTransportTransit);
    d.setCanNavigate(true);
    d.setTransitRoute(std::move(t));
    GeoMapItem destination;
    destination.name = "Kirjasto";
    d.setDestination(MapItemStorage(destination));
    return d;
}

}  // namespace peltomaps::textstest
