/*
 * Checks how crown steps change the scale factor and which point of the map stays put while it
 * zooms. The scale tests call a plain function; the others use a MapView that the fixture builds
 * afresh for each test, because they convert between screen points and coordinates. Times are
 * passed in as plain numbers of seconds, so ages are exact and no test has to wait.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "PeltoMaps/Root/PeltoCrownZoom.h"
#include "kestros/testing/DeviceTest.h"

namespace peltomaps {
namespace {

using namespace std::chrono_literals;
using kestros::maps::Coordinate;
using kestros::maps::MapView;
using kestros::ui::Point;

class CrownZoomTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        map = MapView::create(kestros::ui::Rect{{0, 0}, {156, 195}});
        map->setCenterCoordinate({60.17, 24.94});
        map->setZoomLevel(14);
    }
    std::shared_ptr<MapView> map;
};

TEST(CrownScaleFactor, StaysAboveZeroForEveryStep) {
    struct Case {
        // The factor is multiplied by one plus the step: 1.25 with a step of -0.2 gives 1.25 * 0.8
        // = 1.0. A NaN step is expected to leave the factor as it was.
        double last, delta, expected;
    } cases[] = {
        {1.0, 0.25, 1.25},
        {1.25, -0.2, 1.0},
        {2.0, 0.0, 2.0},
        // A fast turn toward the wrist: the step's multiplier stops at the minimum.
        {1.0, -1.0, kMinimumCrownStepScale},
        {1.0, -4.5, kMinimumCrownStepScale},
        {0.5, NAN, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delta);
        EXPECT_DOUBLE_EQ(PeltoCrownScaleFactorAfterDelta(c.last, c.delta), c.expected);
    }
    // Backward steps compound, and a factor that shrinks by a ratio can underflow to zero, so a
    // thousand of them check that it stays positive.
    double factor = 1.0;
    for (int i = 0; i < 1000; ++i) factor = PeltoCrownScaleFactorAfterDelta(factor, -9.0);
    EXPECT_GT(factor, 0.0);
}

TEST_F(CrownZoomTest, ZoomAroundAPointKeepsThePlaceUnderIt) {
    Point focus{30, 40};
    Coordinate before = map->convertPointToCoordinate(focus);
    PeltoZoomMapAroundPoint(*map, focus, 2.0);
    // Doubling the scale is one zoom level, so 14 becomes 15.
    EXPECT_NEAR(map->zoomLevel(), 15, 1e-9);
    Point after = map->convertCoordinateToPoint(before);
    EXPECT_NEAR(after.x, focus.x, 0.01);
    EXPECT_NEAR(after.y, focus.y, 0.01);
}

TEST_F(CrownZoomTest, FocusDefaultsToTheInsetCentre) {
    map->setEdgeInsets({20, 0, 40, 10});
    PeltoCrownZoomFocus focus;
    Point p = focus.focusPoint(*map, 100);
    // The insets are taken off before halving: x is 146 / 2 = 73 and y is 20 + 135 / 2 = 87.5.
    EXPECT_DOUBLE_EQ(p.x, (156 - 10) / 2.0);
    EXPECT_DOUBLE_EQ(p.y, 20 + (195 - 60) / 2.0);
}

TEST_F(CrownZoomTest, ARememberedPlaceLastsTwentySecondsOfDisuseAndOnlyOnScreen) {
    Point tapped{40, 50};
    Coordinate place = map->convertPointToCoordinate(tapped);
    Point centre{78, 97.5};
    struct Case {
        const char* name;
        double laterBy;
        int trackingMode;
        bool offScreen;
        bool keepsPlace;
    } cases[] = {
        {"fresh", 19.9, 0, false, true},
        {"just at 20 s", 20.0, 0, false, true},
        {"too old", 20.01, 0, false, false},
        {"following the wearer", 1, 1, false, false},
        {"off screen", 1, 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PeltoCrownZoomFocus focus;
        focus.setCoordinate(place, 1000);
        map->setUserTrackingMode(c.trackingMode);
        // Coordinate 0, 0 lies far outside a view centred on 60.17, 24.94 at level 14; the focus
        // is then expected to drop it.
        if (c.offScreen) focus.setCoordinate({0, 0}, 1000);
        Point p = focus.focusPoint(*map, 1000 + c.laterBy);
        if (c.keepsPlace) {
            EXPECT_NEAR(p.x, tapped.x, 0.01);
            EXPECT_NEAR(p.y, tapped.y, 0.01);
            // Using the place renews its timestamp, so the twenty seconds run from the last use,
            // not from the tap.
            EXPECT_DOUBLE_EQ(focus.useTimestamp(), 1000 + c.laterBy);
        } else {
            EXPECT_DOUBLE_EQ(p.x, centre.x);
            EXPECT_DOUBLE_EQ(p.y, centre.y);
        }
        if (c.offScreen) {
            EXPECT_FALSE(focus.isValid());
        }
        map->setUserTrackingMode(0);
    }
}

TEST_F(CrownZoomTest, ADoubleTapNearTheWearerFollowsTheWearer) {
    map->setShowsUserLocation(true);
    kestros::location::Location fix;
    fix.coordinate = map->convertPointToCoordinate({78, 97.5});
    fix.horizontalAccuracy = 5;
    map->updateUserLocation(fix);
    // Distances are measured from the dot's converted position. A tap 30 points away still follows
    // and one 31 away does not, so the limit is inclusive.
    Point dot = map->convertCoordinateToPoint(map->userLocation()->coordinate());
    struct Case {
        double distance;
        bool follows;
    } cases[] = {{30, true}, {31, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distance);
        PeltoCrownZoomFocus focus;
        focus.doubleTapped(*map, {dot.x + c.distance, dot.y}, 10);
        EXPECT_EQ(focus.isUserLocation(), c.follows);
    }
}

}  // namespace
}  // namespace peltomaps
