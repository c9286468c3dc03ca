/*
 * Loads JSON guidance files through GuidanceRouteFixture and compares the resulting details and
 * status pair with values written out here. The three route files go through the same path: load,
 * read the members, encode with data(), decode again and compare. Malformed JSON given to parse()
 * has to come back as an error whose text locates the offending member. A generated route of 300
 * steps then goes through the wire format and into a composed route. Loading yields a result that
 * is either a value or an error, so the tests assert it before reading members.
 */
#include <gtest/gtest.h>

#include "kestros/maps/ComposedRoute.h"
#include "kestros/maps/GuidanceRouteFixture.h"

namespace kestros::maps {
namespace {

std::string path(const char* name) { return std::string(MAPS_FIXTURES_DIR) + "/guidance/" + name; }

// The ASSERT macros leave the whole test, so a file that fails to load also stops the rows after
// it from running.
TEST(GuidanceRouteFixtureFiles, TheThreeRoutesLoadAndSurviveTheWire) {
    struct Case {
        const char* file;
        const char* routeID;
        int32_t transport;
        size_t steps;
        // Transit routes keep their steps in a separate list: the transit row expects 0 ordinary
        // steps and 7 here, the drive and walk rows the reverse.
        size_t transitSteps;
    } cases[] = {
        {"drive-harjuvaara.json", "drive-harjuvaara-1", kGeoTransportAutomobile, 12, 0},
        {"walk-kaislaranta.json", "walk-kaislaranta-1", kGeoTransportWalking, 5, 0},
        {"transit-tammisto.json", "transit-tammisto-1", kGeoTransportTransit, 0, 7},
    };
    for (const auto& c : cases) {
        auto f = GuidanceRouteFixture::load(path(c.file));
        ASSERT_TRUE(f) << c.file << ": " << f.error().localizedDescription();
        // Route identifiers are raw bytes, copied into a string so that they can be compared with
        // the literal and printed on failure.
        const std::string id(f->details.routeID().begin(), f->details.routeID().end());
        EXPECT_EQ(id, c.routeID);
        EXPECT_EQ(f->status.routeID(), f->details.routeID()) << c.file;
        EXPECT_EQ(f->details.transportType(), c.transport) << c.file;
        EXPECT_EQ(f->details.steps().size(), c.steps) << c.file;
        // A route without a transit part has none to dereference, so its absence counts as 0
        // steps.
        EXPECT_EQ(f->details.transitRoute() ? f->details.transitRoute()->steps.size() : 0u, c.transitSteps) << c.file;
        EXPECT_TRUE(f->details.canNavigate());
        EXPECT_TRUE(f->details.hasOrigin() && f->details.hasDestination());
        EXPECT_TRUE(f->status.hasFeedbackType());
        EXPECT_TRUE(f->status.isNavigating());
        // Both halves are encoded and decoded independently. The details are compared by encoding
        // them a second time, which also shows that encoding is repeatable; the status is compared
        // by value.
        const auto details = GeoCompanionRouteDetails::initWithData(f->details.data());
        const auto status = GeoCompanionRouteStatus::initWithData(f->status.data());
        ASSERT_TRUE(details && status) << c.file;
        EXPECT_EQ(details->data(), f->details.data());
        EXPECT_EQ(*status, f->status);
    }
}

TEST(GuidanceRouteFixtureFiles, DriveThroughHarjuvaaraReadsAsWritten) {
    auto f = GuidanceRouteFixture::load(path("drive-harjuvaara.json"));
    ASSERT_TRUE(f);
    const auto& steps = f->details.steps();
    EXPECT_EQ(steps[0]->roadName(), "Harjuvaarantie");
    EXPECT_EQ(steps[0]->maneuverStep()->maneuverType, 17);
    EXPECT_EQ(steps[1]->roadName(), "Kotkankallionkatu");
    EXPECT_EQ(steps[1]->maneuverStep()->maneuverType, 2);
    EXPECT_EQ(steps[4]->driveStep()->shieldType, 3);
    EXPECT_EQ(steps[4]->driveStep()->shieldText, "45");
    EXPECT_EQ(steps[4]->geoStep().towardName, "Lumivaara");
    EXPECT_EQ(steps[11]->maneuverStep()->maneuverType, 18);
    // The reference points into a step owned by the loaded fixture, so f has to stay alive while
    // it is used. The size is asserted first because the lines after it index the list.
    const auto& junction = steps[2]->maneuverStep()->junctionElements;
    ASSERT_EQ(junction.size(), 3u);
    EXPECT_EQ(junction[0].kind(), 2u);
    EXPECT_EQ(junction[0].flags(), 4u);
    EXPECT_EQ(junction[1].angle(), 90);
    // Guidance stands at the first turn.
    EXPECT_EQ(f->status.stepID(), 1u);
    EXPECT_EQ(f->status.effectiveStepID(), 1u);
    EXPECT_EQ(f->status.timestamp(), 820000000.0);
}

TEST(GuidanceRouteFixtureFiles, TransitFormattedStringsKeepTheirTokens) {
    auto f = GuidanceRouteFixture::load(path("transit-tammisto.json"));
    ASSERT_TRUE(f);
    // Index 1 is the second transit step. Its instructions and departure bar are both optional,
    // hence the assertion before the dereference.
    const auto& step = f->details.transitRoute()->steps[1];
    ASSERT_TRUE(step.instructions && step.instructions->departureBar);
    const auto& bar = *step.instructions->departureBar;
    EXPECT_EQ(bar.formatString, "Departs {0}");
    ASSERT_EQ(bar.formatTokens.size(), 1u);
    EXPECT_EQ(bar.formatTokens[0].type, 7);
    EXPECT_EQ(bar.formatTokens[0].token, "{0}");
    EXPECT_EQ(bar.formatTokens[0].value1, 820000400u);
    // An empty notice stays in the data; the texts drop it.
    ASSERT_EQ(step.instructions->transitSignInstruction->notices.size(), 1u);
    EXPECT_EQ(step.instructions->transitSignInstruction->notices[0].formatString, "");
    // Two entries that are both zero remain two entries; zero is a real ride index here, not a
    // sign of absence.
    EXPECT_EQ(f->status.selectedRideIndices(), (std::vector<uint32_t>{0, 0}));
}

// Each row breaks one member. The expected path uses dots for members and brackets for zero-based
// indices: in a junction of [[1, 2, 256]] the third number is at fault, giving junction[0][2].
TEST(GuidanceRouteFixtureFiles, BadMembersAreErrorsNamingTheMember) {
    struct Case {
        const char* json;
        const char* member;
    } cases[] = {
        {"[1, 2]", "file"},
        {"{\"routeID\": 5}", "file.routeID"},
        {"{\"steps\": {}}", "file.steps"},
        {"{\"steps\": [{\"id\": -1}]}", "file.steps[0].id"},
        {"{\"steps\": [{\"id\": 1.5}]}", "file.steps[0].id"},
        {"{\"steps\": [{\"maneuver\": {\"kind\": \"fly\"}}]}", "file.steps[0].maneuver.kind"},
        {"{\"steps\": [{\"maneuver\": {\"junction\": [[1, 2]]}}]}", "file.steps[0].maneuver.junction[0]"},
        {"{\"steps\": [{\"maneuver\": {\"junction\": [[1, 2, 256]]}}]}", "file.steps[0].maneuver.junction[0][2]"},
        {"{\"coordinates\": [[61.0]]}", "file.coordinates[0]"},
        {"{\"origin\": {\"lat\": 61.0}}", "origin"},
        {"{\"transit\": {\"legs\": [{\"kind\": \"rocket\"}]}}", "transit.legs[0].kind"},
        {"{\"transit\": {\"steps\": [{\"instructions\": {\"sign\": {\"commands\": [7]}}}]}}", "transit.steps[0].instructions.sign.commands[0]"},
        {"{\"status\": {\"selectedRides\": [\"a\"]}}", "status.selectedRides[0]"},
        {"{\"status\": {\"timestamp\": \"soon\"}}", "status.timestamp"},
        {"{\"canNavigate\": 1}", "file.canNavigate"},
        {"{\"routeID\": ", "Guidance fixture"},
    };
    for (const auto& c : cases) {
        auto f = GuidanceRouteFixture::parse(c.json);
        ASSERT_FALSE(f) << c.json;
        // This is a substring search, so the message may carry more text around the path and its
        // exact wording can change.
        EXPECT_NE(f.error().localizedDescription().find(c.member), std::string::npos)
            << c.json << " -> " << f.error().localizedDescription();
    }
    // One byte over the text cap, built at run time so that it follows the constant if the cap
    // changes.
    const std::string longRoad = "{\"steps\": [{\"road\": \"" + std::string(kMaxCompanionTextBytes + 1, 'r') + "\"}]}";
    auto tooLong = GuidanceRouteFixture::parse(longRoad);
    ASSERT_FALSE(tooLong);
    EXPECT_NE(tooLong.error().localizedDescription().find("file.steps[0].road"), std::string::npos);
    EXPECT_FALSE(GuidanceRouteFixture::load(path("no-such-route.json")));
    // One byte over the size limit for a whole fixture. Failure alone is expected here, with no
    // particular message.
    EXPECT_FALSE(GuidanceRouteFixture::parse(std::string(kMaxGuidanceFixtureBytes + 1, ' ')));
}

// Step identifiers count from 0, so 300 steps end at 299. The count of coordinates is in doubles:
// 300 * 4 + 1 = 1201 points, two numbers each, makes 2402.
TEST(GuidanceRouteFixtureFiles, LongDriveHasTheAskedStepsAndDecodes) {
    const auto f = GuidanceRouteFixture::longDrive(300);
    ASSERT_EQ(f.details.steps().size(), 300u);
    EXPECT_EQ(f.details.coordinatesCount(), 2u * (300 * 4 + 1));
    EXPECT_EQ(f.details.steps()[299]->stepID(), 299u);
    EXPECT_EQ(f.details.steps()[0]->maneuverStep()->maneuverType, 17);
    EXPECT_EQ(f.details.steps()[299]->maneuverStep()->maneuverType, 18);
    // Neighbouring steps need different road names, or a mix-up between them would not show.
    EXPECT_NE(f.details.steps()[1]->roadName(), f.details.steps()[2]->roadName());
    EXPECT_EQ(f.status.effectiveStepID(), 0u);
    const auto back = GeoCompanionRouteDetails::initWithData(f.details.data());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->steps().size(), 300u);
    // The composed route is built from the decoded copy, so a step lost in either conversion would
    // change this count.
    EXPECT_EQ(GeoComposedRoute::initWithCompanionRoute(*back)->steps().size(), 300u);
}

}  // namespace
}  // namespace kestros::maps
