/*
 * Checks how companion route details are composed into a route of legs and steps, and how a status
 * is then matched to a step and a point on it. Several tests load a driving or transit fixture,
 * compose it and read the result through the route, its legs or its steps, which refer back to
 * each other. Others build details by hand to reach leg ranges that do not fit and a route with
 * nothing in it. Ride choices live in the transit legs, so changing one alters what the steps and
 * the route report.
 */
#include <gtest/gtest.h>

#include "kestros/maps/ComposedRoute.h"
#include "kestros/maps/GuidanceRouteFixture.h"

namespace kestros::maps {
namespace {

// A fixture that fails to load records a failure and gives an empty one back, so the test carries
// on to its own assertions instead of dereferencing an error.
GuidanceRouteFixture fixture(const char* name) {
    auto f = GuidanceRouteFixture::load(std::string(MAPS_FIXTURES_DIR) + "/guidance/" + name);
    EXPECT_TRUE(f) << (f ? "" : f.error().localizedDescription());
    return f ? std::move(*f) : GuidanceRouteFixture{};
}

// Returns an empty string when a level is missing, so a comparison fails with readable text rather
// than reading an empty optional or list.
std::string firstCommand(const std::optional<GeoInstructionSet>& set) {
    if (!set || !set->transitSignInstruction || set->transitSignInstruction->commands.empty()) return "";
    return set->transitSignInstruction->commands[0].formatString;
}

TEST(GuidanceRouteComposed, DrivingRouteHasOneLegWithAStepPerDetailsStep) {
    const auto f = fixture("drive-harjuvaara.json");
    const auto route = GeoComposedRoute::initWithCompanionRoute(f.details);
    EXPECT_FALSE(route->isTransit());
    ASSERT_EQ(route->legs().size(), 1u);
    EXPECT_EQ(route->legs()[0]->kind(), GeoComposedRouteLegKind::Driving);
    ASSERT_EQ(route->steps().size(), f.details.steps().size());
    for (size_t i = 0; i < route->steps().size(); ++i) {
        const auto& s = *route->steps()[i];
        EXPECT_EQ(s.stepIndex(), i);
        EXPECT_EQ(s.stepID(), f.details.steps()[i]->stepID());
        // Reading maneuverType without a check requires each step of this fixture to have a
        // maneuver step with a type.
        EXPECT_EQ(s.maneuver(), *f.details.steps()[i]->maneuverStep()->maneuverType);
        EXPECT_EQ(s.leg(), route->legs()[0]);
        EXPECT_EQ(s.composedRoute(), route);
    }
    // coordinatesCount reports two for each point of the route, hence the division.
    EXPECT_EQ(route->coordinates().size(), f.details.coordinatesCount() / 2);
    EXPECT_TRUE(route->rideSelections().empty());
    EXPECT_EQ(route->destinationDisplayName(), "Mesikämmen sauna");
    EXPECT_EQ(route->geoRoute(), nullptr);
}

TEST(GuidanceRouteComposed, TransitRouteHasLegsStopsAndStations) {
    const auto f = fixture("transit-tammisto.json");
    const auto route = GeoComposedRoute::initWithCompanionRoute(f.details);
    ASSERT_TRUE(route->isTransit());
    const auto legs = route->legs();
    ASSERT_EQ(legs.size(), 5u);
    const GeoComposedRouteLegKind kinds[] = {GeoComposedRouteLegKind::Walking, GeoComposedRouteLegKind::TransitTrip,
                                             GeoComposedRouteLegKind::Walking, GeoComposedRouteLegKind::TransitTrip,
                                             GeoComposedRouteLegKind::Walking};
    for (size_t i = 0; i < legs.size(); ++i) EXPECT_EQ(legs[i]->kind(), kinds[i]) << i;
    ASSERT_TRUE(legs[0]->asWalkingLeg());
    EXPECT_EQ(legs[0]->firstStep()->isTransitWalkingRouteStep(), true);
    const auto* trip = legs[1]->asTransitTripLeg();
    ASSERT_TRUE(trip);
    EXPECT_EQ(trip->rideOptionsCount(), 2u);
    // One entry per transit trip, not per leg: five legs with two trips give two selections.
    EXPECT_EQ(route->rideSelections(), (std::vector<uint32_t>{0, 0}));

    const auto boarding = route->stepAtIndex(1);
    ASSERT_TRUE(boarding && boarding->isTransitTripRouteStep());
    EXPECT_EQ(boarding->maneuver(), 3);
    // The step and the leg list must lead to the same leg object, or a ride chosen through the leg
    // would not show in the step.
    EXPECT_EQ(boarding->tripLeg().get(), trip);
    EXPECT_EQ(boarding->timeZone(), "Europe/Helsinki");
    EXPECT_EQ(firstCommand(boarding->instructions()), "Board bus 14");
    ASSERT_TRUE(boarding->instructions()->departureBar);
    EXPECT_EQ(boarding->instructions()->departureBar->formatTokens.size(), 1u);
    const auto stop = boarding->originStop();
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->bestName(), "Tammisto stop B");
    EXPECT_EQ(route->stationForStop(*stop)->bestName(), "Tammisto");

    // The last stop has no station: its own name is what is left.
    const auto last = route->stepAtIndex(5)->originStop();
    ASSERT_TRUE(last);
    EXPECT_FALSE(route->stationForStop(*last));
    EXPECT_EQ(route->stepAtIndex(5)->arrivalInfo()->destinationLocation, 1);
    EXPECT_FALSE(route->stopForID(4242));
}

TEST(GuidanceRouteComposed, SelectedRideChangesWhatTheRouteReports) {
    const auto f = fixture("transit-tammisto.json");
    const auto original = GeoComposedRoute::initWithCompanionRoute(f.details);
    // Legs have to be copied along with the route. If the copy shared them, choosing ride 1 below
    // would also change the original, which the last two checks rule out.
    const auto chosen = original->copy();
    chosen->mutableLegs()[1]->asTransitTripLeg()->setSelectedRideOptionIndex(1);

    EXPECT_EQ(chosen->rideSelections(), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(firstCommand(chosen->stepAtIndex(1)->instructions()), "Board bus 16");
    ASSERT_EQ(chosen->stepAtIndex(2)->steppingArtwork().size(), 1u);
    EXPECT_EQ(chosen->stepAtIndex(2)->steppingArtwork()[0].shieldDataSource->shieldText, "16");
    // The ride that is not selected is the clustered vehicle left to show.
    const auto items = chosen->legs()[1]->asTransitTripLeg()->clusteredVehicleItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].rideOptionIndex, 0u);
    EXPECT_EQ(items[0].lineName, "14");
    EXPECT_EQ(items[0].routeDetailArtworks[0].shieldDataSource->shieldText, "14");
    // The copy's steps answer for the copy, and the original keeps its selection.
    EXPECT_EQ(chosen->stepAtIndex(1)->composedRoute(), chosen);
    EXPECT_EQ(original->rideSelections(), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(firstCommand(original->stepAtIndex(1)->instructions()), "Board bus 14");
}

TEST(GuidanceRouteComposed, RideIndexAtOrPastTheOptionCountIsIgnored) {
    const auto f = fixture("transit-tammisto.json");
    const auto route = GeoComposedRoute::initWithCompanionRoute(f.details);
    auto* trip = route->mutableLegs()[3]->asTransitTripLeg();
    ASSERT_TRUE(trip);
    // This trip has a single ride, so index 1 is already one past the last and 99 is far beyond;
    // both calls leave 0 selected. With its only ride selected, no clustered vehicle remains.
    trip->setSelectedRideOptionIndex(1);
    trip->setSelectedRideOptionIndex(99);
    EXPECT_EQ(trip->selectedRideOptionIndex(), 0u);
    EXPECT_TRUE(trip->clusteredVehicleItems().empty());
}

TEST(GuidanceRouteComposed, LegsOutsideOrOverlappingTheStepsAreDroppedOrCut) {
    GeoCompanionRouteDetails d;
    d.setTransportType(kGeoTransportTransit);
    GeoCompanionTransitRoute t;
    t.steps.resize(4);
    // Entries give kind, first step, step count, ride options and selected ride. Only four steps
    // exist: the leg starting at 1 falls inside the first and is dropped, the one starting at 2
    // with 9 steps is cut to 2, and the one starting at 7 is dropped.
    t.legs = {{GeoComposedRouteLegKind::Walking, 0, 2, {}, 0},
              {GeoComposedRouteLegKind::TransitTrip, 1, 2, {}, 0},  // overlaps the first
              {GeoComposedRouteLegKind::TransitTrip, 2, 9, {}, 5},  // runs past the end
              {GeoComposedRouteLegKind::Walking, 7, 1, {}, 0}};    // past the last step
    d.setTransitRoute(t);
    const auto route = GeoComposedRoute::initWithCompanionRoute(d);
    const auto legs = route->legs();
    ASSERT_EQ(legs.size(), 2u);
    EXPECT_EQ(legs[1]->startStepIndex(), 2u);
    EXPECT_EQ(legs[1]->stepCount(), 2u);
    EXPECT_EQ(legs[1]->lastStep(), route->stepAtIndex(3));
    // The stored ride index 5 has no option behind it, since the list is empty: the leg gives no
    // selected option and the route reports 0.
    EXPECT_EQ(legs[1]->asTransitTripLeg()->selectedRideOption(), nullptr);
    EXPECT_EQ(route->rideSelections(), (std::vector<uint32_t>{0}));
}

TEST(GuidanceRouteComposed, RouteMatchFindsTheStatusStepAndPoint) {
    const auto f = fixture("drive-harjuvaara.json");
    const GeoComposedRoutePtr route = GeoComposedRoute::initWithCompanionRoute(f.details);
    // Step and point are worked out separately. The unknown step ID 99 gives no step, and with no
    // index from the status the point falls back to 0. An index of 100000 is cut to 36, the last
    // point, while the step stays 2.
    struct Case {
        std::optional<uint32_t> stepID;
        std::optional<uint32_t> coordinateIndex;
        uint32_t expectedStep;
        uint32_t expectedPoint;
    } cases[] = {
        {4, std::nullopt, 4, 12},       // the step's first point
        {4, 13, 4, 13},                 // the status's own point
        {99, std::nullopt, kGeoNoStep, 0},
        {std::nullopt, 5, kGeoNoStep, 5},
        {2, 100000, 2, 36},             // past the end: the last point
    };
    for (const auto& c : cases) {
        auto s = GeoCompanionRouteStatus::initWithRouteID(f.details.routeID());
        if (c.stepID) s.setStepID(*c.stepID);
        s.setRouteCoordinateIndex(c.coordinateIndex);
        const auto match = GeoRouteMatch::initWithComposedRoute(route, s);
        EXPECT_EQ(match->stepIndex(), c.expectedStep) << c.stepID.value_or(0);
        EXPECT_EQ(match->step() != nullptr, c.expectedStep != kGeoNoStep);
        EXPECT_EQ(match->routeCoordinateIndex(), c.expectedPoint);
        ASSERT_TRUE(match->locationCoordinate());
        EXPECT_EQ(match->locationCoordinate()->latitude, route->coordinates()[c.expectedPoint].latitude);
    }
    // Without a route the match must answer with no step and no coordinate instead of
    // dereferencing null.
    const GeoRouteMatch none(nullptr, GeoCompanionRouteStatus{});
    EXPECT_EQ(none.stepIndex(), kGeoNoStep);
    EXPECT_FALSE(none.locationCoordinate());
}

TEST(GuidanceRouteComposed, CompanionStepOfAComposedStepTakesItsIdentifier) {
    const auto f = fixture("transit-tammisto.json");
    const auto route = GeoComposedRoute::initWithCompanionRoute(f.details);
    // The new step carries the identifier, 4 for the step at index 4, but no maneuver step, so
    // that pointer has to be tested before use.
    const GeoCompanionStep step(*route->stepAtIndex(4), *route);
    EXPECT_TRUE(step.hasStepID());
    EXPECT_EQ(step.stepID(), 4u);
    EXPECT_EQ(step.maneuverStep(), nullptr);
}

TEST(GuidanceRouteComposed, EmptyDetailsComposeAnEmptyRoute) {
    const auto route = GeoComposedRoute::initWithCompanionRoute(GeoCompanionRouteDetails{});
    EXPECT_TRUE(route->legs().empty());
    EXPECT_TRUE(route->steps().empty());
    // An index past the end gives null, and in an empty route index 0 is already past it.
    EXPECT_EQ(route->stepAtIndex(0), nullptr);
    EXPECT_FALSE(route->destinationDisplayName());
    const auto match = GeoRouteMatch::initWithComposedRoute(route, GeoCompanionRouteStatus{});
    EXPECT_FALSE(match->locationCoordinate());
}

}  // namespace
}  // namespace kestros::maps
