/*
 * Checks the directions plan's byte form and its merge. One test sends a filled plan through
 * writing and reading, another feeds hand-written bytes to the reader, and the last merges two
 * partly filled plans. Absent and false are different outcomes throughout, which is why the
 * expectations compare optionals and not bare values.
 */
#include "PeltoMaps/State/DirectionsPlan.h"

#include <gtest/gtest.h>

#include "PeltoMaps/State/tests/MapsStateTestSupport.h"

namespace {

using namespace peltomaps;
using namespace peltomaps::statetest;

// The plan is filled in place, so after a false answer the caller can still inspect what was read
// before the failure.
bool read(DirectionsPlan& plan, const std::vector<uint8_t>& bytes) {
    kestros::pb::Reader reader(bytes);
    return DirectionsPlanReadFrom(plan, reader);
}

TEST(DirectionsPlanTest, ReadsEveryFieldItWritesWithItsFlag) {
    DirectionsPlan plan;
    plan.routeRequestStorage.emplace().transportType = 1;
    plan.originString = "Koti";
    plan.destinationString = "Satama";
    plan.departureTime = 8.5e8;
    plan.arrivalTime = 8.5e8 + 1800;
    plan.currentRouteIndex = 1;
    plan.currentRouteStep = 7;
    // A negative value shows that the sign survives the trip through the wire encoding.
    plan.displayMethod = -1;
    auto& preferences = plan.transitPreferences.emplace();
    preferences.avoidBusRoutes = true;
    // An explicit false has to come back as present, not as absent, so both values are mixed among
    // the preferences.
    preferences.avoidMetroLightRailRoutes = false;
    preferences.avoidRailRoutes = true;
    preferences.avoidFerryRoutes = false;
    plan.routesPerInitialPage = 3;
    plan.earlierPagesLoaded = 1;
    plan.laterPagesLoaded = 2;
    plan.routesPerEarlierPage = 4;
    plan.routesPerLaterPage = 5;
    plan.transitPrioritization = 2;
    plan.isPlayingTrace = true;

    DirectionsPlan back;
    // Stops the test on a failed read, because the checks below dereference optionals of the plan
    // that was read.
    ASSERT_TRUE(read(back, plan.data()));
    EXPECT_EQ(back, plan);
    EXPECT_EQ(back.hash(), plan.hash());
    EXPECT_EQ(back.displayMethod, -1);
    EXPECT_EQ(back.transitPreferences, plan.transitPreferences);
    EXPECT_EQ(back.routeRequestStorage->transportType, 1);
}

TEST(DirectionsPlanTest, ReadsTheTableSkipsOthersAndFailsOnShortOrBadData) {
    struct Case {
        const char* what;
        const char* bytes;
        bool ok;
        std::optional<bool> isPlayingTrace;
        std::optional<double> departureTime;
        std::optional<bool> avoidFerryRoutes;
    };
    // Keys are varints holding the field number times 8 plus the wire type. For a019, 0x20 + (0x19
    // << 7) = 3232 = 404 * 8 + 0. 4a is field 9, length-delimited, and in 2080 the value byte 80
    // announces another byte that never comes, so the embedded read fails and the outer one with
    // it. 7e is field 15 with wire type 6, which does not exist, so the skip fails before a01901
    // is reached. 0c is an end-group key: the read succeeds, but the departure time after it stays
    // unset.
    const Case cases[] = {
        // Field 404 as a varint: key a019.
        {"field 404 set to 1", "a01901", true, true, std::nullopt, std::nullopt},
        {"field 404 set to 0", "a01900", true, false, std::nullopt, std::nullopt},
        // Field 4: key 21, 1.0 as a little-endian double.
        {"departure time", "21000000000000f03f", true, std::nullopt, 1.0, std::nullopt},
        {"a double that runs past the end", "21000000000000f0", false, std::nullopt, std::nullopt, std::nullopt},
        {"unknown field 16 skipped", "8001 05 a01901", true, true, std::nullopt, std::nullopt},
        {"transit preferences", "4a02 2001", true, std::nullopt, std::nullopt, true},
        {"transit preferences with an unknown field", "4a04 2801 2001", true, std::nullopt, std::nullopt, true},
        {"transit preferences that do not read", "4a02 2080", false, std::nullopt, std::nullopt, std::nullopt},
        {"a failed skip", "7e a01901", false, std::nullopt, std::nullopt, std::nullopt},
        {"an end-group key ends it", "a01901 0c 21000000000000f03f", true, true, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DirectionsPlan plan;
        EXPECT_EQ(read(plan, hex(c.bytes)), c.ok);
        // Compared in failing cases too: a value that could not be read must leave its field
        // unset.
        EXPECT_EQ(plan.isPlayingTrace, c.isPlayingTrace);
        EXPECT_EQ(plan.departureTime, c.departureTime);
        if (c.avoidFerryRoutes) {
            ASSERT_TRUE(plan.transitPreferences);
            EXPECT_EQ(plan.transitPreferences->avoidFerryRoutes, c.avoidFerryRoutes);
        }
    }
}

TEST(DirectionsPlanTest, MergeKeepsWhatTheOtherLacksAndMergesThePreferences) {
    DirectionsPlan plan;
    plan.originString = "Koti";
    plan.transitPreferences.emplace().avoidBusRoutes = true;
    DirectionsPlan other;
    other.destinationString = "Satama";
    // Each side sets a different preference, so replacing the whole embedded record, instead of
    // merging it, would lose avoidBusRoutes and fail the test.
    other.transitPreferences.emplace().avoidRailRoutes = true;
    plan.mergeFrom(other);
    EXPECT_EQ(plan.originString, "Koti");
    EXPECT_EQ(plan.destinationString, "Satama");
    EXPECT_EQ(plan.transitPreferences->avoidBusRoutes, true);
    EXPECT_EQ(plan.transitPreferences->avoidRailRoutes, true);
}

}  // namespace
