#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "PeltoMaps/Foundation/tests/MapsTestSupport.h"
#include "PeltoMaps/Navigation/InstructionsRouteDetails.h"
#include "PeltoMaps/Navigation/InstructionsSignContents.h"
#include "PeltoMaps/Navigation/TransitCompanionStep.h"
#include "PeltoMaps/Navigation/TransitMapsMap.h"
#include "PeltoMaps/Navigation/tests/TextsTestRoutes.h"

namespace {

using namespace peltomaps;
using namespace peltomaps::PeltoNavExtras;
using namespace peltomaps::textstest;
using kestros::ui::Font;

using TextsInstructionsTest = mapstest::MapsTest;

// A transit sign with the given lines and nothing behind it.
std::shared_ptr<GEOComposedCompanionTransitStep> transitSign(std::vector<std::string> primary,
                                                            std::vector<std::string> secondary = {}) {
    static const auto emptyRoute = GeoComposedRoute::initWithCompanionRoute(GeoCompanionRouteDetails());
    auto sign = std::make_shared<GEOComposedCompanionTransitStep>(nullptr, *emptyRoute, TransitStepIndexRange{});
    sign->setPrimaryInstructions(std::move(primary));
    sign->setSecondaryInstructions(std::move(secondary));
    return sign;
}

TEST_F(TextsInstructionsTest, TransitLinesJoinTheirSecondaryLineAndTheRestAreAlternatives) {
    const auto details = detailsWithSteps({});
    const auto sign = transitSign({"p1", "p2", "p3"}, {"s1", "s2"});
    std::vector<std::string> alternatives;
    EXPECT_EQ(instructionForStep(details, *sign, &alternatives), "p1\ns1");
    EXPECT_EQ(alternatives, (std::vector<std::string>{"p2\ns2", "p3"}));

    // More secondary lines than primary ones: the extra ones are not used.
    EXPECT_EQ(instructionForStep(details, *transitSign({"p1"}, {"s1", "s2"}), nullptr), "p1\ns1");

    // One line: the caller's list is left as it was.
    std::vector<std::string> untouched{"kept"};
    EXPECT_EQ(instructionForStep(details, *transitSign({"only"}), &untouched), "only");
    EXPECT_EQ(untouched, (std::vector<std::string>{"kept"}));
    EXPECT_EQ(instructionForStep(details, *transitSign({}), &untouched), std::nullopt);
    EXPECT_EQ(untouched, (std::vector<std::string>{"kept"}));
}

TEST_F(TextsInstructionsTest, FittingTakesTheFirstAlternativeThatFitsElseTheStrictlyShortest) {
    struct Case {
        const char* what;
        int64_t instructionLines;
        std::vector<int64_t> alternativeLines;
        std::string expected;
    };
    const Case cases[] = {
        {"5 -> (4, 4, 2): the 2-line one", 5, {4, 4, 2}, "a2"},
        {"5 -> (4, 3, 3): the first 3-line one", 5, {4, 3, 3}, "a1"},
        {"2 lines fit even with a shorter alternative", 2, {1}, "i"},
        {"1 line", 1, {}, "i"},
        {"no alternative shorter", 4, {4, 5}, "i"},
        {"3 lines are too many", 3, {3, 2, 1}, "a1"},
        {"no alternatives", 7, {}, "i"},
    };
    for (const auto& c : cases) {
        std::map<std::string, int64_t> lines{{"i", c.instructionLines}};
        std::vector<std::string> alternatives;
        for (size_t k = 0; k < c.alternativeLines.size(); ++k) {
            alternatives.push_back("a" + std::to_string(k));
            lines["a" + std::to_string(k)] = c.alternativeLines[k];
        }
        EXPECT_EQ(_bestFittingInstruction("i", alternatives, [&](const std::string& s) { return lines.at(s); }), c.expected)
            << c.what;
    }
}

TEST_F(TextsInstructionsTest, FittingMeasuresWithTheFontAndWidth) {
    const Font font = Font::system(15);
    const auto step = ordinaryStep(1, 1, "Harjuvaarankatu", {}, "Vaarala");
    const auto details = detailsWithSteps({step});
    // Wide enough for the whole text; narrow enough that only the short words fit in 2 lines.
    const std::string full = "Turn left onto Harjuvaarankatu toward Vaarala";
    EXPECT_EQ(instructionForStep(details, *step, font, 1000), full);
    const double narrow = _widthForString("Turn left onto", font) + 1;
    const auto fitted = instructionForStep(details, *step, font, narrow);
    ASSERT_TRUE(fitted);
    EXPECT_NE(*fitted, full);
    EXPECT_LT(_linesForString(*fitted, font, narrow), 3);

    EXPECT_EQ(_linesForString("one line", font, 1000), 1);
    EXPECT_EQ(_linesForString("a\nb\nc", font, 1000), 3);
    // No width fits nothing, and a font without height is not divided by.
    EXPECT_EQ(_linesForString("x", font, 0), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(_linesForString("x", font, std::nan("")), std::numeric_limits<int64_t>::max());
    EXPECT_GE(_linesForString("x y", Font::system(0), 10), 0);
    EXPECT_EQ(_widthForString("", font), 0);
    EXPECT_GT(_widthForString("Vaarala", font), 0);
}

TEST_F(TextsInstructionsTest, OrdinaryStepWordsItsManeuverWithTheFirstMarkedJunctionAngle) {
    const auto sharp = GeoJunctionElement::make(150, 2, 4);
    const auto slight = GeoJunctionElement::make(-30, 2, 0x0C);
    const auto unmarked = GeoJunctionElement::make(30, 2, 0);
    const auto otherKind = GeoJunctionElement::make(30, 1, 4);
    struct Case {
        const char* what;
        std::vector<GeoJunctionElement> junction;
        std::string expected;
    };
    const Case cases[] = {
        {"no junction elements: the angle stays unset", {}, "Turn left onto Harjutie"},
        {"a marked kind-2 road sets it", {sharp}, "Make a sharp left onto Harjutie"},
        {"the first marked one wins", {unmarked, otherKind, slight, sharp}, "Bear left onto Harjutie"},
        {"unmarked or other kinds do not count", {unmarked, otherKind}, "Turn left onto Harjutie"},
    };
    for (const auto& c : cases) {
        const auto step = ordinaryStep(1, 1, "Harjutie", c.junction);
        EXPECT_EQ(instructionForStep(detailsWithSteps({step}), *step, nullptr), c.expected) << c.what;
    }
}

TEST_F(TextsInstructionsTest, SignContentsTakeTheManeuversTransportTypeAndNames) {
    for (int32_t transport : {0, 2, 3}) {
        GeoCompanionStep::Fields f;
        f.stepID = 5;
        f.roadName = "Harjutie";
        GeoCompanionManeuverStep m;
        m.maneuverType = 2;
        m.transportType = transport;
        m.junctionElements = {GeoJunctionElement::make(-150, 2, 4)};
        f.maneuverStep = std::move(m);
        const GeoCompanionStep step(std::move(f));
        const auto contents = signContentsForStep(step);
        ASSERT_NE(contents, nullptr);
        EXPECT_EQ(contents->transportType(), transport);
        EXPECT_TRUE(contents->useNames());
        EXPECT_EQ(contents->junctionAngle(), -150);
        EXPECT_EQ(contents->step().roadName, step.geoStep().roadName);
    }
    EXPECT_EQ(signContentsForStep(*ordinaryStep(1, std::nullopt, "Kalliontie")), nullptr);
}

TEST_F(TextsInstructionsTest, StepWithoutManeuverTypeGivesItsRoadName) {
    std::vector<std::string> untouched{"kept"};
    const auto named = ordinaryStep(1, std::nullopt, "Kalliontie", {GeoJunctionElement::make(10, 2, 4)});
    EXPECT_EQ(instructionForStep(detailsWithSteps({named}), *named, &untouched), "Kalliontie");
    const auto nameless = ordinaryStep(2, std::nullopt);
    EXPECT_EQ(instructionForStep(detailsWithSteps({nameless}), *nameless, &untouched), std::nullopt);
    EXPECT_EQ(untouched, (std::vector<std::string>{"kept"}));
    EXPECT_EQ(instructionForStep(detailsWithSteps({nameless}), *nameless, Font::system(15), 100), std::nullopt);
}

TEST_F(TextsInstructionsTest, SignContentsGiveProgressivelyShorterWordings) {
    GeoStep step;
    step.maneuverType = 2;
    step.roadName = "Harjutie";
    step.intersectionName = "Tori";
    step.towardName = "Vaarala";
    std::vector<std::string> alternatives;
    auto contents = RNVSignInstructionContents::contentsWithStep(step, 0, true);
    EXPECT_EQ(contents->instructionWithShorterAlternatives(&alternatives), "Turn right at Tori onto Harjutie toward Vaarala");
    EXPECT_EQ(alternatives, (std::vector<std::string>{"Turn right onto Harjutie", "Turn right", "Right"}));

    // Without names only the maneuver's words.
    auto nameless = RNVSignInstructionContents::contentsWithStep(step, 0, false);
    EXPECT_EQ(nameless->instructionWithShorterAlternatives(&alternatives), "Turn right");
    EXPECT_EQ(alternatives, (std::vector<std::string>{"Right"}));

    struct Case {
        int32_t maneuverType;
        std::optional<std::string> destination;
        std::string expected;
    };
    const Case cases[] = {
        {34, "Kirjasto", "Arrive at Kirjasto, on the right"},
        {18, std::nullopt, "Arrive"},
        {3, std::nullopt, "Continue straight on Harjutie"},
        {999, std::nullopt, "Continue on Harjutie"},  // an unknown maneuver continues
    };
    for (const auto& c : cases) {
        GeoStep s;
        s.maneuverType = c.maneuverType;
        s.destinationName = c.destination;
        s.roadName = "Harjutie";
        EXPECT_EQ(RNVSignInstructionContents::contentsWithStep(s, 0, true)->instructionWithShorterAlternatives(nullptr),
                  c.expected)
            << c.maneuverType;
    }
    EXPECT_EQ(RNVSignInstructionContents::contentsWithStep(GeoStep{}, 0, true)->instructionWithShorterAlternatives(nullptr),
              std::nullopt);
}

TEST_F(TextsInstructionsTest, RecordOfAnOrdinaryStepHoldsOnlyTheFittedInstruction) {
    const auto step = ordinaryStep(1, 1, "Harjutie");
    const auto record = instructionsForStep(detailsWithSteps({step}), *step, Font::system(15), 1000);
    EXPECT_EQ(record.primaryInstruction, "Turn left onto Harjutie");
    EXPECT_EQ(record.secondaryInstruction, std::nullopt);
    EXPECT_EQ(record.tertiaryInstruction, std::nullopt);
    EXPECT_EQ(record.departureInstruction, std::nullopt);
    EXPECT_TRUE(record.alternateVehicleShields.empty());
}

TEST_F(TextsInstructionsTest, FooterTakesTheRoadNameElseTheNarrowestCandidate) {
    const Font font = Font::monospacedDigitSystem(15);
    const auto details = detailsWithSteps({});
    const auto named = ordinaryStep(1, 1, "Harjutie");
    EXPECT_EQ(instructionForFooterStep(details, *named, font), "Harjutie");
    EXPECT_EQ(instructionForFooterStep(details, *transitSign({"Board line 7 toward Vaarala", "Line 7"}), font), "Line 7");
    // Equal widths: the earlier one stays.
    EXPECT_EQ(instructionForFooterStep(details, *transitSign({"12", "21"}), font), "12");
    EXPECT_EQ(instructionForFooterStep(details, *ordinaryStep(2, std::nullopt), font), std::nullopt);
}

TEST_F(TextsInstructionsTest, StepLookUpsByIdentifier) {
    const auto details = detailsWithSteps({ordinaryStep(10, 1), ordinaryStep(20, 2), ordinaryStep(0xFFFFFFF0u, 3)});
    struct Case {
        uint32_t id;
        uint32_t index;
    };
    const Case cases[] = {
        {kNoStepIndex, kNoStepIndex}, {0, 0}, {10, 0}, {11, 1}, {20, 1},
        {21, 2},  // unsigned: 0xFFFFFFF0 is not below 21
        {0xFFFFFFF1u, 2},  // every identifier below it: the last index
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stepIndexWithID(&details, c.id), c.index) << c.id;
        const auto step = stepWithID(&details, c.id);
        if (c.index == kNoStepIndex) {
            EXPECT_EQ(step, nullptr);
        } else {
            EXPECT_EQ(step, details.steps()[c.index]) << c.id;
        }
    }
    // Without steps or details there is no step at all (not count - 1).
    const auto empty = detailsWithSteps({});
    EXPECT_EQ(stepIndexWithID(&empty, 5), kNoStepIndex);
    EXPECT_EQ(stepWithID(&empty, 5), nullptr);
    EXPECT_EQ(stepIndexWithID(nullptr, 5), kNoStepIndex);
    EXPECT_EQ(stepWithID(nullptr, 5), nullptr);

    EXPECT_TRUE(stepIsLast(details, *details.steps()[2]));
    EXPECT_FALSE(stepIsLast(details, *details.steps()[1]));
    const GeoCompanionStep equalCopy = *details.steps()[2];
    EXPECT_FALSE(stepIsLast(details, equalCopy)) << "the very object, not an equal one";
    EXPECT_FALSE(stepIsLast(empty, equalCopy));
}

TEST_F(TextsInstructionsTest, ArrivedIsFeedbackTypeSeven) {
    GeoCompanionRouteStatus status;
    EXPECT_FALSE(isArrived(status));
    for (int32_t type : {0, 1, 8}) {
        status.setFeedbackType(type);
        EXPECT_FALSE(isArrived(status)) << type;
    }
    status.setFeedbackType(7);
    EXPECT_TRUE(isArrived(status));
}

TEST_F(TextsInstructionsTest, MapsMapKeepsTheResultsThatAreNotEmpty) {
    const std::vector<int> numbers{1, 2, 3, 4};
    const auto evensTimesIndex = MapsMap(numbers, [](const int& n, size_t i) -> std::optional<int> {
        if (n % 2) return std::nullopt;
        return n * 10 + int(i);
    });
    EXPECT_EQ(evensTimesIndex, (std::vector<int>{21, 43}));
    const std::vector<int>* none = nullptr;
    EXPECT_EQ(MapsMap(none, [](const int& n, size_t) { return std::optional<int>(n); }), std::nullopt);
    const auto pointers = MapsMap(numbers, [](const int& n, size_t) -> std::shared_ptr<int> { return n > 2 ? std::make_shared<int>(n) : nullptr; });
    ASSERT_EQ(pointers.size(), 2u);
    EXPECT_EQ(*pointers[1], 4);
}

}  // namespace
