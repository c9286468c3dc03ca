#include <gtest/gtest.h>

#include "PeltoMaps/Foundation/MapsTimeZone.h"
#include "PeltoMaps/Foundation/tests/MapsTestSupport.h"
#include "PeltoMaps/Navigation/Artwork.h"
#include "PeltoMaps/Navigation/InstructionsRouteDetails.h"
#include "PeltoMaps/Navigation/TransitCompanionStep.h"
#include "PeltoMaps/Navigation/TransitInstruction.h"
#include "PeltoMaps/Navigation/tests/TextsTestRoutes.h"

namespace {

using namespace peltomaps;
using namespace peltomaps::textstest;

class TextsTransitTest : public mapstest::MapsTest {
protected:
    void SetUp() override {
        MapsTest::SetUp();
        details = transitTripDetails();
        route = GeoComposedRoute::initWithCompanionRoute(details);
    }
    std::vector<std::string> formats(const std::optional<FormattedStringList>& list) {
        std::vector<std::string> out;
        if (list) {
            for (const auto& s : *list) out.push_back(s.formatString);
        }
        return out;
    }
    GeoCompanionRouteDetails details;
    std::shared_ptr<GeoComposedRoute> route;
};

TEST_F(TextsTransitTest, CompanionStepsAreOneSignPerWalkingLegAndPerTransitStep) {
    const auto steps = PeltoTransitExtras::companionSteps(*route);
    ASSERT_EQ(steps.size(), 5u);
    struct Expected {
        uint32_t stepID;
        TransitStepIndexRange range;
        bool walking, arrival, hasLeg;
        std::vector<std::string> primary;
    };
    const Expected expected[] = {
        {11, {0, 2}, true, false, true, {"Walk to Harjula"}},  // the walk stands on its last step
        {20, {2, 1}, false, false, false, {"Board line 7", "Line 7"}},
        {21, {3, 1}, false, false, false, {"Ride 3 stops"}},
        {22, {4, 1}, false, false, false, {"Get off at Vaarala"}},
        {30, {5, 1}, true, true, true, {"Walk to Kirjasto"}},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto* sign = asTransitStep(steps[i].get());
        ASSERT_NE(sign, nullptr) << i;
        EXPECT_EQ(sign->stepID(), expected[i].stepID) << i;
        EXPECT_EQ(sign->stepIndexRange(), expected[i].range) << i;
        EXPECT_EQ(sign->isWalking(), expected[i].walking) << i;
        EXPECT_EQ(sign->isArrivalStep(), expected[i].arrival) << i;
        EXPECT_EQ(sign->leg() != nullptr, expected[i].hasLeg) << i;
        EXPECT_EQ(sign->primaryInstructions(), expected[i].primary) << i;
        EXPECT_EQ(sign->composedRouteStep(), 0u) << "the initialisers leave it unset";
        // Signs carry no maneuver of their own and always count as current.
        EXPECT_EQ(sign->maneuverStep(), nullptr);
        EXPECT_FALSE(sign->hasWalkStep() || sign->hasDriveStep() || sign->hasFerryStep());
        EXPECT_EQ(sign->transportType(), kGeoTransportTransit);
        EXPECT_EQ(sign->maneuverType(), 0);
        EXPECT_TRUE(sign->isCurrentStepInRoute(nullptr, nullptr));
    }
    EXPECT_EQ(asTransitStep(steps[4].get())->arrivalDestinationLocation(), 2);
    EXPECT_EQ(asTransitStep(steps[1].get())->arrivalDestinationLocation(), 0);
}

TEST_F(TextsTransitTest, TransitSignTakesPlainTextsAndTheRidesArtwork) {
    GEOComposedCompanionTransitStep board(route->stepAtIndex(2), *route, {2, 1});
    EXPECT_EQ(board.primaryInstructions(), (std::vector<std::string>{"Board line 7", "Line 7"}));
    EXPECT_EQ(board.secondaryInstructions(), (std::vector<std::string>{"toward Vaarala", "Platform 2"}));
    EXPECT_EQ(board.tertiaryInstructions(), (std::vector<std::string>{"Step-free"}));
    EXPECT_EQ(board.departureBarInstruction(), "Departs in 4 min") << "tokens are formatted";
    EXPECT_TRUE(board.hasValidInstructions());
    ASSERT_NE(board.firstTransitArtwork(), nullptr);
    EXPECT_EQ(board.firstTransitArtwork()->shieldDataSource->shieldText, "7");

    // A walking leg's sign, and a transit step that is no transit ride, have no artwork.
    auto walkingLeg = std::dynamic_pointer_cast<const GeoComposedWalkingRouteLeg>(route->legAtIndex(0));
    ASSERT_NE(walkingLeg, nullptr);
    GEOComposedCompanionTransitStep walk(walkingLeg, *route, {0, 2}, route->stepAtIndex(1));
    EXPECT_TRUE(walk.transitArtworks().empty());
    EXPECT_EQ(walk.departureBarInstruction(), "Next train in 6 min");
    EXPECT_EQ(walk.step(), route->stepAtIndex(1));
    auto notRide = transitTripDetails();
    auto t = *notRide.transitRoute();
    t.steps[2].transportType = kGeoTransportWalking;
    notRide.setTransitRoute(t);
    auto otherRoute = GeoComposedRoute::initWithCompanionRoute(notRide);
    GEOComposedCompanionTransitStep notARide(otherRoute->stepAtIndex(2), *otherRoute, {2, 1});
    EXPECT_TRUE(notARide.transitArtworks().empty());
    EXPECT_FALSE(notARide.primaryInstructions().empty());
}

TEST_F(TextsTransitTest, StepWithoutInstructionSetHasNoLists) {
    GEOComposedCompanionTransitStep sign(route->stepAtIndex(1), *route, {1, 1});
    EXPECT_TRUE(sign.primaryInstructions().empty());
    EXPECT_FALSE(sign.hasValidInstructions());
    EXPECT_EQ(sign.departureBarInstruction(), std::nullopt);

    const auto instruction = TransitStepInstruction::instructionForStep(route->stepAtIndex(1), kTransitInstructionContextSign);
    EXPECT_EQ(instruction->majorFormattedInstruction(), std::nullopt);
    EXPECT_EQ(instruction->minorFormattedInstruction(), std::nullopt);
    EXPECT_EQ(instruction->tertiaryFormattedInstruction(), std::nullopt);
    EXPECT_EQ(instruction->instructionSet(), std::nullopt);
}

TEST_F(TextsTransitTest, ContextPicksTheSignOrListLinesAndUnknownContextsFillNothing) {
    const auto board = route->stepAtIndex(2);
    const auto sign = PeltoTransitExtras::transitInstructionInContext(board, kTransitInstructionContextSign);
    const auto list = PeltoTransitExtras::transitInstructionInContext(board, kTransitInstructionContextList);
    const auto spoken = PeltoTransitExtras::transitInstructionInContext(board, kTransitInstructionContextSpoken);
    ASSERT_TRUE(sign && list && spoken);
    EXPECT_EQ(formats(sign->majorFormattedInstruction()), (std::vector<std::string>{"Board line 7", "Line 7"}));
    EXPECT_EQ(formats(list->majorFormattedInstruction()), (std::vector<std::string>{"Take line 7 toward Vaarala"}));
    EXPECT_EQ(formats(list->minorFormattedInstruction()), (std::vector<std::string>{"3 stops"}));
    EXPECT_EQ(list->tertiaryFormattedInstruction(), std::nullopt);
    EXPECT_EQ(spoken->majorFormattedInstruction(), std::nullopt);
    for (const auto& i : {sign, list, spoken}) {
        ASSERT_TRUE(i->departureBarInstruction());
        EXPECT_EQ(i->departureBarInstruction()->formatString, "Departs in {m}") << i->context();
        ASSERT_TRUE(i->countStopsFormattedString());
        EXPECT_EQ(i->countStopsFormattedString()->formatString, "3 stops");
    }
    EXPECT_EQ(sign->formattedInstructionForType(1), sign->minorFormattedInstruction());
    EXPECT_EQ(sign->formattedInstructionForType(3), std::nullopt);
    EXPECT_EQ(sign->formattedInstructionForType(-1), std::nullopt);
    EXPECT_EQ(sign->timeZoneForFormattedString(), "Europe/Helsinki");
    EXPECT_EQ(sign->destinationName(), "Kirjasto");
    EXPECT_FALSE(sign->locallyGeneratedInstructions());

    // An ordinary composed step has no transit instruction.
    auto drive = detailsWithSteps({ordinaryStep(1, 2, "Harjutie")});
    auto driveRoute = GeoComposedRoute::initWithCompanionRoute(drive);
    EXPECT_EQ(PeltoTransitExtras::transitInstructionInContext(driveRoute->stepAtIndex(0), 1), nullptr);
}

TEST_F(TextsTransitTest, OverrideWinsWhereItHasLinesAndEmptyFormatsAreDropped) {
    const auto board = route->stepAtIndex(2);
    GeoInstructionSet allEmpty{lines({"", ""}), std::nullopt, std::nullopt, std::nullopt};
    GeoInstructionSet replacing{lines({"", "Board the night line"}, {"toward Kallio"}), std::nullopt, std::nullopt,
                                std::nullopt};
    struct Case {
        const char* what;
        TransitInstructionOverrides overrides;
        std::vector<std::string> major, minor;
    };
    const Case cases[] = {
        {"override of empty formats falls back", {{0, {allEmpty}}}, {"Board line 7", "Line 7"}, {"toward Vaarala", "Platform 2"}},
        {"override with lines wins, empty ones dropped", {{0, {replacing}}}, {"Board the night line"},
         {"toward Vaarala", "Platform 2"}},
        {"an override is per kind of line", {{1, {replacing}}}, {"Board line 7", "Line 7"}, {"toward Kallio"}},
        {"an override without instructions", {{0, {std::nullopt}}}, {"Board line 7", "Line 7"},
         {"toward Vaarala", "Platform 2"}},
    };
    for (const auto& c : cases) {
        const auto i = TransitStepInstruction::instructionForStep(board, c.overrides, kTransitInstructionContextSign);
        EXPECT_EQ(formats(i->majorFormattedInstruction()), c.major) << c.what;
        EXPECT_EQ(formats(i->minorFormattedInstruction()), c.minor) << c.what;
        // The departure bar is always the step's own.
        EXPECT_EQ(i->departureBarInstruction()->formatString, "Departs in {m}") << c.what;
    }
}

TEST_F(TextsTransitTest, WalkingLegInstructionReadsItsFirstStep) {
    auto leg0 = std::dynamic_pointer_cast<const GeoComposedWalkingRouteLeg>(route->legAtIndex(0));
    const auto walk = PeltoTransitExtras::transitInstructionInContext(leg0, kTransitInstructionContextList);
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(formats(walk->majorFormattedInstruction()), (std::vector<std::string>{"Walk 400 m to Harjula"}));
    EXPECT_EQ(walk->overridenInstructionsMapping(), nullptr);
    EXPECT_EQ(walk->walkingLeg(), leg0);

    // A leg whose first step is no transit walking step has no instruction set.
    auto d = transitTripDetails();
    auto t = *d.transitRoute();
    t.steps[0].kind = GeoComposedRouteStepKind::Ordinary;
    d.setTransitRoute(t);
    auto r = GeoComposedRoute::initWithCompanionRoute(d);
    auto leg = std::dynamic_pointer_cast<const GeoComposedWalkingRouteLeg>(r->legAtIndex(0));
    EXPECT_EQ(TransitWalkingLegInstruction::instructionForWalkingLeg(leg, 1)->instructionSet(), std::nullopt);
    EXPECT_EQ(PeltoTransitExtras::transitInstructionInContext(std::shared_ptr<const GeoComposedWalkingRouteLeg>(), 1),
              nullptr);
}

TEST_F(TextsTransitTest, UncertainArrivalTexts) {
    auto withOrigin = [&](std::optional<uint64_t> stop) {
        auto d = transitTripDetails();
        auto t = *d.transitRoute();
        t.steps[4].originStopID = stop;
        d.setTransitRoute(t);
        return GeoComposedRoute::initWithCompanionRoute(d);
    };
    struct Case {
        const char* what;
        std::optional<uint64_t> stop;
        int32_t context;
        std::string expected;
    };
    const Case cases[] = {
        {"spoken", 501, kTransitInstructionContextSpoken, "Get ready to get off at your stop"},
        {"the station's name", 501, kTransitInstructionContextSign, "Get off at Harjula"},
        {"a stop without a station", 502, kTransitInstructionContextList, "Get off at Vaarala"},
        {"station missing: the stop's name", 503, kTransitInstructionContextSign, "Get off at Kallio"},
        {"no name at all", 504, kTransitInstructionContextSign, "Get off at your stop"},
        {"an unknown stop", 777, kTransitInstructionContextSign, "Get off at your stop"},
        {"no origin stop", std::nullopt, 5, "Get off at your stop"},
    };
    for (const auto& c : cases) {
        const auto r = withOrigin(c.stop);
        EXPECT_EQ(TransitInstruction::instructionForUncertainArrivalToStationStep(*r->stepAtIndex(4), c.context), c.expected)
            << c.what;
    }
    EXPECT_EQ(LorvexLocalizedString("Transit_No_Such_Key"), "localized string not found");
}

TEST_F(TextsTransitTest, NonTransitRouteHasNoSigns) {
    // A drive keeps its details' own steps: a composed step has no maneuver or road name to show.
    auto drive = detailsWithSteps({ordinaryStep(4, 2, "Harjutie"), ordinaryStep(9, 18)});
    auto driveRoute = GeoComposedRoute::initWithCompanionRoute(drive);
    ASSERT_EQ(driveRoute->steps().size(), 2u);
    EXPECT_TRUE(PeltoTransitExtras::companionSteps(*driveRoute).empty());
}

TEST_F(TextsTransitTest, SignClockTimesAreInTheWatchsZoneNotTheSteps) {
    TimeZone::setDefaultTimeZone(TimeZone::forSecondsFromGMT(0));
    auto d = transitTripDetails();
    auto t = *d.transitRoute();
    t.steps[2].timeZone = "Asia/Tokyo";
    // 2026-03-02 08:15 UTC, seconds since 2001-01-01.
    const uint32_t departure = 794132100;
    t.steps[2].instructions->departureBar =
        GeoFormattedString{"Departs at {t}", {GeoFormatToken{7, "{t}", departure, 0, std::nullopt}}};
    d.setTransitRoute(t);
    auto r = GeoComposedRoute::initWithCompanionRoute(d);
    GEOComposedCompanionTransitStep board(r->stepAtIndex(2), *r, {2, 1});
    EXPECT_EQ(board.departureBarInstruction(), "Departs at 8:15\u202fAM");
    TimeZone::setDefaultTimeZone(std::nullopt);
}

TEST_F(TextsTransitTest, WalkingLegTimeZoneIsItsFirstStepsWhateverItsKind) {
    for (auto kind : {GeoComposedRouteStepKind::TransitWalking, GeoComposedRouteStepKind::Ordinary}) {
        auto d = transitTripDetails();
        auto t = *d.transitRoute();
        t.steps[0].kind = kind;
        t.steps[0].timeZone = "Europe/Riga";
        t.steps[1].timeZone = "Asia/Tokyo";
        d.setTransitRoute(t);
        auto r = GeoComposedRoute::initWithCompanionRoute(d);
        auto leg = std::dynamic_pointer_cast<const GeoComposedWalkingRouteLeg>(r->legAtIndex(0));
        ASSERT_NE(leg, nullptr);
        EXPECT_EQ(TransitWalkingLegInstruction::instructionForWalkingLeg(leg, 1)->timeZoneForFormattedString(),
                  "Europe/Riga");
    }
}

TEST_F(TextsTransitTest, InstructionRecordOfATransitStepAndItsLookUps) {
    auto d = details;
    d.setSteps(PeltoTransitExtras::companionSteps(*route));
    const auto board = PeltoNavExtras::stepWithID(&d, 20);
    ASSERT_NE(board, nullptr);
    const auto record = PeltoNavExtras::instructionsForStep(d, *board, kestros::ui::Font::system(15), 100);
    EXPECT_EQ(record.primaryInstruction, "Line 7");
    EXPECT_EQ(record.secondaryInstruction, "Platform 2");
    EXPECT_EQ(record.tertiaryInstruction, "Step-free");
    EXPECT_EQ(record.departureInstruction, "Departs in 4 min");
    // The first line joined with its detail line; the rest are the alternatives.
    std::vector<std::string> alternatives;
    EXPECT_EQ(PeltoNavExtras::instructionForStep(d, *board, &alternatives), "Board line 7\ntoward Vaarala");
    EXPECT_EQ(alternatives, (std::vector<std::string>{"Line 7\nPlatform 2"}));
}

TEST_F(TextsTransitTest, BoardingStepWithSeveralRidesShowsTheOtherRidesShields) {
    std::vector<std::string> rendered;
    PeltoTransitArtworkManager::setRenderer([&](const GeoArtworkDataSource& source, int64_t size, double) {
        rendered.push_back(source.shieldDataSource->shieldText + "@" + std::to_string(size));
        return kestros::ui::ImagePtr();  // nothing drawn: the record still gets an artwork object
    });
    auto d = details;
    d.setSteps(PeltoTransitExtras::companionSteps(*route));
    const auto font = kestros::ui::Font::system(15);
    const auto board = PeltoNavExtras::instructionsForStep(d, *PeltoNavExtras::stepWithID(&d, 20), font, 100);
    EXPECT_EQ(rendered, (std::vector<std::string>{"9@1", "12@1", "12N@1"})) << "the selected ride 7 is left out";
    ASSERT_EQ(board.alternateVehicleShields.size(), 3u);
    for (const auto& shield : board.alternateVehicleShields) {
        ASSERT_NE(shield, nullptr);
        EXPECT_EQ(shield->image(), nullptr);
    }
    // Not the boarding maneuver, or a single ride: no shields.
    EXPECT_TRUE(PeltoNavExtras::instructionsForStep(d, *PeltoNavExtras::stepWithID(&d, 21), font, 100).alternateVehicleShields.empty());
    auto single = transitTripDetails();
    auto t = *single.transitRoute();
    t.legs[1].rideOptions.resize(1);
    single.setTransitRoute(t);
    auto singleRoute = GeoComposedRoute::initWithCompanionRoute(single);
    single.setSteps(PeltoTransitExtras::companionSteps(*singleRoute));
    EXPECT_TRUE(PeltoNavExtras::instructionsForStep(single, *PeltoNavExtras::stepWithID(&single, 20), font, 100)
                    .alternateVehicleShields.empty());
    PeltoTransitArtworkManager::setRenderer({});
    PeltoTransitArtworkManager::_emptyArtworkCache();
}

}  // namespace
