/*
 * Checks the map framing helpers: how long a camera move lasts, where it ends, and which rectangle
 * is reported for a route step, leg or station. The fixture holds one small map view and builds a
 * five-step route, and its helper turns the handler-based rectangle calls into plain return values
 * by draining queued work first. Station footprints are put into the transit map that the helpers
 * look up, reached through a shared accessor. Tests that treat a station as unknown therefore need
 * that map to hold no entry for it when they begin.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "PeltoMaps/Browsing/MapsAdditions.h"
#include "kestros/testing/DeviceTest.h"

namespace peltomaps {
namespace {

using namespace std::chrono_literals;
namespace km = kestros::maps;
namespace MA = MapsAdditions;

// Takes a centre rather than an origin, so changing only the width keeps the centre still. Around
// 1,000,000, widths of 10,000 and 1,010,000 put the left edge at 995,000 and 495,000.
km::MapRect rectAt(double cx, double cy, double w, double h) { return km::MapRect{{cx - w / 2, cy - h / 2}, {w, h}}; }

TEST(MapsAdditionsDuration, GrowsWithDistanceAndWidthChangeWithinItsBounds) {
    // The distance rows pin both limits. At the rate of the 50,000-unit row, 0.5 s, a move of
    // 10,000 would take 0.1 s and one of 300,000 would take 3 s, but 0.2 and 1.0 are expected.
    struct Case {
        const char* name;
        km::MapRect from, to;
        double seconds;
    } cases[] = {
        {"10,000 units across", rectAt(1e6, 1e6, 5000, 5000), rectAt(1e6 + 10'000, 1e6, 5000, 5000), 0.2},
        {"50,000 units across", rectAt(1e6, 1e6, 5000, 5000), rectAt(1e6 + 50'000, 1e6, 5000, 5000), 0.5},
        {"300,000 units across", rectAt(1e6, 1e6, 5000, 5000), rectAt(1e6 + 300'000, 1e6, 5000, 5000), 1.0},
        {"50,000 units down", rectAt(1e6, 1e6, 5000, 5000), rectAt(1e6, 1e6 + 50'000, 5000, 5000), 0.5},
        {"width by 1,000,000", rectAt(1e6, 1e6, 10'000, 10'000), rectAt(1e6, 1e6, 1'010'000, 10'000), 1.0},
        {"width by 100,000", rectAt(1e6, 1e6, 10'000, 10'000), rectAt(1e6, 1e6, 110'000, 10'000), 0.8660254037844388},
    };
    for (const auto& c : cases) {
        // Adds the row's name to a failure message, since every row fails at the same line.
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(MA::animationDurationFromMapRect(c.from, c.to), c.seconds, 1e-9);
    }
}

class MapsAdditionsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // The width of 156 points is relied on again by the padding arithmetic and the snapshot
        // size check.
        map = km::MapView::create(kestros::ui::Rect{0, 0, 156, 195});
        map->setCenterCoordinate({61.5, 23.8});
        map->setZoomLevel(14);
    }

    // A walk to a station, a two-stop ride, a walk away.
    km::ComposedRoutePtr transitRoute(int32_t rideLegType = km::kRouteLegTypeTransit) {
        using F = km::RouteStep::Fields;
        // Each step starts where the one before it ends. Stops 11 to 13 belong to the ride's
        // steps; both walks have none, which makes the last step usable as the case without a
        // station.
        std::vector<F> steps = {
            F{km::kRouteLegTypeWalkingToStation, 1, {61.500, 23.800}, {61.501, 23.801}, std::nullopt, false, false},
            F{km::kRouteLegTypeTransit, km::kRouteManeuverAtStation, {61.501, 23.801}, {61.510, 23.810}, 11, true, false},
            F{km::kRouteLegTypeTransit, 0, {61.510, 23.810}, {61.520, 23.820}, 12, false, false},
            F{km::kRouteLegTypeTransit, 0, {61.520, 23.820}, {61.530, 23.830}, 13, false, true},
            F{2, 0, {61.530, 23.830}, {61.531, 23.832}, std::nullopt, false, false},
        };
        // Legs are given as first step, last step and type, so the ride covers steps 1 to 3. The
        // last table links stops to stations: stop 11 leads to station 9011, the id under which a
        // footprint must be added.
        return km::ComposedRoute::create(steps, {{0, 0, 5}, {1, 3, rideLegType}, {4, 4, 2}},
                                         {{11, {9011}}, {12, {9012}}, {13, {9013}}});
    }

    // The handler writes to a local by reference, so it has to fire before this returns; draining
    // gives queued answers that chance. The result stays empty if no answer came, and callers
    // dereference it directly, so use this only for calls that must answer.
    std::optional<km::MapRect> run(const std::function<void(MA::RectHandler)>& ask) {
        std::optional<km::MapRect> got;
        ask([&got](const km::MapRect& r) { got = r; });
        drain();
        return got;
    }

    km::MapViewPtr map;
};

TEST_F(MapsAdditionsTest, AMoveToTheNullRectangleDoesNothing) {
    const auto before = map->visibleMapRect();
    bool called = false;
    MA::animateToVisibleMapRect(*map, km::mapRectNull(), true, false, [&](bool) { called = true; });
    // Two seconds outlasts the longest duration in the table above, 1 s, so a late completion
    // would be noticed.
    advance(2s);
    EXPECT_FALSE(called);
    EXPECT_EQ(map->visibleMapRect(), before);
}

TEST_F(MapsAdditionsTest, AMoveRunsForTheComputedDurationAndPaddingKeepsSixtyPointsFree) {
    const auto start = map->visibleMapRect();
    auto target = start;
    target.origin.x += 50'000;  // 0.5 s
    std::optional<bool> finished;
    MA::animateToVisibleMapRect(*map, target, false, false, [&](bool f) { finished = f; });
    advance(450ms);
    // Tests whether the optional is still empty, not the flag inside it. The checks at 450 ms and
    // 550 ms bracket the 0.5 s move.
    EXPECT_FALSE(finished);
    advance(100ms);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(*finished);
    EXPECT_NEAR(map->visibleMapRect().origin.x, target.origin.x, 1.0);

    // Emptied so that the first move's result can't satisfy the assertion after the second.
    finished.reset();
    MA::animateToVisibleMapRect(*map, start, true, true, [&](bool f) { finished = f; });
    advance(2s);
    ASSERT_TRUE(finished);
    const auto shown = map->visibleMapRect();
    EXPECT_GT(shown.size.width, start.size.width);
    // The original area lies inside with the padding around it.
    const double unitsPerPoint = shown.size.width / 156.0;
    // Only the left edge is checked. If 15,600 units were shown, a point would be 100 units, and
    // the view would have to begin 6,000 units left of the old area, with one unit of tolerance.
    EXPECT_LE(shown.origin.x + 60 * unitsPerPoint, start.origin.x + 1);
}

TEST_F(MapsAdditionsTest, SnapshotsDrawOffScreenWithoutLeavingBackgroundRenderingOn) {
    EXPECT_FALSE(map->window());
    auto image = MA::snapshotImageWithScale(*map, 1);
    ASSERT_TRUE(image);
    // At scale 1 the image is as wide as the view is in points.
    EXPECT_EQ(image->size().width, 156);
    EXPECT_FALSE(map->rendersInBackground());
}

TEST_F(MapsAdditionsTest, AWalkToAStationIsFramedAtOnceByTheRectangleAroundItsStart) {
    auto route = transitRoute();
    std::optional<km::MapRect> got;
    // Called without the draining helper on purpose: the answer must arrive during the call
    // itself, with no station lookup made.
    MA::rectForTransitRouteStep(route->stepAtIndex(0), [&](const km::MapRect& r) { got = r; });
    ASSERT_TRUE(got);  // before any queue ran
    EXPECT_EQ(*got, MA::rectForCoordinate({61.500, 23.800}));
    EXPECT_EQ(km::TransitMapAccess::transitMap().lookupCount(), 0u);
}

// Absent input still gets an answer, a null rectangle, so a caller waiting on its handler is not
// left hanging. An absent handler must simply be tolerated.
TEST_F(MapsAdditionsTest, AbsentInputsGiveTheNullRectangle) {
    auto& access = km::TransitMapAccess::transitMap();
    auto route = transitRoute();
    EXPECT_TRUE(km::isNull(*run([&](auto h) { MA::rectForTransitRouteStep(nullptr, h); })));
    EXPECT_TRUE(km::isNull(*run([&](auto h) { MA::rectForTransitRouteStep(route->stepAtIndex(1), 1, nullptr, h); })));
    EXPECT_TRUE(km::isNull(*run([&](auto h) { MA::rectForLeg(nullptr, 0, &access, h); })));
    // A step whose stop the route has no station for.
    EXPECT_TRUE(km::isNull(*run([&](auto h) { MA::rectForTransitStationIfExistsAtStep(route->stepAtIndex(4), &access, h); })));
    // No handler: nothing at all.
    MA::rectForTransitRouteStep(route->stepAtIndex(0), nullptr);
}

TEST_F(MapsAdditionsTest, StationsFallBackOrStretchToTheStepStart) {
    auto& access = km::TransitMapAccess::transitMap();
    auto route = transitRoute();
    const auto step = route->stepAtIndex(1);
    const auto start = km::mapPointForCoordinate(step->startGeoCoordinate());

    // Not in the map data: the 150 m around the start.
    EXPECT_EQ(*run([&](auto h) { MA::rectForTransitStationAtStep(step, &access, h); }), MA::rectForCoordinate(step->startGeoCoordinate()));

    // Found, but without a footprint: not found either.
    access.addTransitPoint(9011, km::mapRectNull());
    // This variant reports a null rectangle when there is no usable station, whereas the one
    // checked above falls back to an area around the start.
    EXPECT_TRUE(km::isNull(*run([&](auto h) { MA::rectForTransitStationIfExistsAtStep(step, &access, h); })));

    // Found away from the start: stretched to hold it.
    const km::MapRect footprint{{start.x + 100, start.y + 100}, {50, 50}};
    // Adding the same id again has to replace the null footprint. The new one lies 100 units right
    // of and below the start and is 50 wide, so the stretched result spans 150 units from the
    // start.
    access.addTransitPoint(9011, footprint);
    const auto got = *run([&](auto h) { MA::rectForTransitStationIfExistsAtStep(step, &access, h); });
    EXPECT_DOUBLE_EQ(got.origin.x, start.x);
    EXPECT_DOUBLE_EQ(got.origin.y, start.y);
    EXPECT_DOUBLE_EQ(got.origin.x + got.size.width, footprint.origin.x + 50);
}

TEST_F(MapsAdditionsTest, ALegIsFramedFromTheCurrentStepWithItsStations) {
    auto& access = km::TransitMapAccess::transitMap();
    auto route = transitRoute();
    auto leg = route->legForStepIndex(2);
    ASSERT_TRUE(leg);
    const auto p = [&](uint32_t i, bool end) {
        auto s = route->stepAtIndex(i);
        return km::mapPointForCoordinate(end ? s->endGeoCoordinate() : s->startGeoCoordinate());
    };

    // Current step outside the leg: from its first step; its own first and last steps' stations
    // are unknown to the map data, so the points alone.
    auto whole = *run([&](auto h) { MA::rectForLeg(leg, 0, &access, h); });
    // Step 0 is outside the leg's range of 1 to 3, so framing begins at step 1.
    EXPECT_EQ(whole, km::mapRectBoundingPoints({p(1, false), p(2, false), p(3, true)}));

    // The current step is the last: from the second-to-last on.
    auto tail = *run([&](auto h) { MA::rectForLeg(leg, 3, &access, h); });
    // Beginning at step 3 itself would put the left edge at longitude 23.820; going one step back
    // moves it to 23.810.
    EXPECT_EQ(tail, km::mapRectBoundingPoints({p(2, false), p(3, true)}));

    // A station the map data knows widens the frame.
    const auto far = km::mapPointForCoordinate({61.6, 23.9});
    // Station 9013 belongs to stop 13 on the leg's last step. It is added only now because the two
    // results above depend on it being unknown. Lying east of the leg's end at 23.830, it sets the
    // right edge.
    access.addTransitPoint(9013, km::MapRect{far, {10, 10}});
    auto withStation = *run([&](auto h) { MA::rectForLeg(leg, 3, &access, h); });
    EXPECT_DOUBLE_EQ(withStation.origin.x + withStation.size.width, far.x + 10);
}

TEST_F(MapsAdditionsTest, AOneStepLegFramesThatStepsStation) {
    auto& access = km::TransitMapAccess::transitMap();
    using F = km::RouteStep::Fields;
    auto route = km::ComposedRoute::create({F{km::kRouteLegTypeTransit, 0, {61.5, 23.8}, {61.6, 23.9}, 21, true, true}},
                                           {{0, 0, km::kRouteLegTypeTransit}}, {{21, {9021}}});
    const auto start = km::mapPointForCoordinate({61.5, 23.8});
    // The footprint is centred on the step's start, so including that point does not enlarge it.
    // The expected 10 by 10 result also shows that the step's distant end is left out.
    access.addTransitPoint(9021, km::MapRect{{start.x - 5, start.y - 5}, {10, 10}});
    auto got = *run([&](auto h) { MA::rectForLeg(route->legs()[0], 7, &access, h); });
    EXPECT_EQ(got, (km::MapRect{{start.x - 5, start.y - 5}, {10, 10}}));
}

TEST_F(MapsAdditionsTest, TransitStepsGoByTheirManeuver) {
    auto& access = km::TransitMapAccess::transitMap();
    // Steps 1 and 2 belong to the same ride and differ in maneuver, which is what selects the
    // station or the whole leg.
    auto route = transitRoute();
    // Maneuver 3: its station (unknown here: the 150 m around its start).
    EXPECT_EQ(*run([&](auto h) { MA::rectForTransitRouteStep(route->stepAtIndex(1), 1, &access, h); }),
              MA::rectForCoordinate(route->stepAtIndex(1)->startGeoCoordinate()));
    // Any other maneuver of a ride: its leg.
    EXPECT_EQ(*run([&](auto h) { MA::rectForTransitRouteStep(route->stepAtIndex(2), 0, &access, h); }),
              *run([&](auto h) { MA::rectForLeg(route->legForStepIndex(2), 0, &access, h); }));
}

}  // namespace
}  // namespace peltomaps
