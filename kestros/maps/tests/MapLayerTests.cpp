/*
 * Drives a MapLayer over a 200 by 200 map view and checks when its scene counts as fully drawn,
 * how moves complete and how long the layer lives. Each test steps time with advance, so loads and
 * animations progress only as far as the test asks. An observer set up beforehand collects the
 * sender of each fully-drawn notification in drawnPosts, which lets a test count finished loads as
 * well as ask the layer for its state.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "kestros/maps/MapLayer.h"
#include "kestros/maps/MapView.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::maps {
namespace {

using namespace std::chrono_literals;

class MapLayerTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        map = MapView::create({0, 0, 200, 200});
        layer = MapLayer::forMapView(map);
        notify::NotificationCenter::defaultCenter().addObserver(kMapLayerDidBecomeFullyDrawnNotification, nullptr,
                                                                [this](const notify::Notification& n) {
                                                                    drawnPosts.push_back(n.object);
                                                                });
    }
    void TearDown() override {
        layer.reset();
        map.reset();
        DeviceTest::TearDown();
    }
    // Builds a region centred on the given point, with the edges in the order upper latitude,
    // lower latitude, upper longitude, lower longitude. square(60, 25, 1) gives 60.5, 59.5, 25.5
    // and 24.5, which is why the tests can expect the map's centre to land on 25.
    static MapRegion square(double lat, double lng, double size) {
        return MapRegion{lat + size / 2, lat - size / 2, lng + size / 2, lng - size / 2};
    }

    MapViewPtr map;
    MapLayerPtr layer;
    std::vector<const void*> drawnPosts;
};

TEST_F(MapLayerTest, OneLayerPerMapViewAndANewOneForANewView) {
    EXPECT_EQ(MapLayer::forMapView(map), layer);
    EXPECT_EQ(MapLayer::forMapView(nullptr), nullptr);
    auto other = MapView::create({0, 0, 100, 100});
    EXPECT_NE(MapLayer::forMapView(other), layer);
    // A weak pointer is needed here: a strong one would keep the layer alive by itself, and the
    // test could not see whether the look-up let it go.
    std::weak_ptr<MapLayer> old = MapLayer::forMapView(other);
    other.reset();
    // The look-up that follows drops the layer of the view that went.
    MapLayer::forMapView(map);
    EXPECT_TRUE(old.expired());
}

TEST_F(MapLayerTest, ASceneIsFullyDrawnAfterItsLoadAndAMoveKeepsItLoading) {
    EXPECT_FALSE(layer->isFullyDrawn());
    advance(60ms);
    EXPECT_TRUE(layer->isFullyDrawn());
    EXPECT_EQ(drawnPosts, std::vector<const void*>{layer.get()});

    layer->setMapRegion(square(60, 25, 1), 10, 20);
    EXPECT_FALSE(layer->isFullyDrawn());
    EXPECT_EQ(layer->pitch(), 10);
    EXPECT_EQ(layer->yaw(), 20);
    EXPECT_NEAR(map->centerCoordinate().longitude, 25, 1e-9);
    advance(60ms);
    EXPECT_TRUE(layer->isFullyDrawn());

    // The same switch again changes nothing; another one reloads.
    layer->setDisableRoads(false);
    EXPECT_TRUE(layer->isFullyDrawn());
    layer->setViewMode(2);
    EXPECT_FALSE(layer->isFullyDrawn());
    advance(60ms);

    // The move lasts 1 s, so at 500 ms it is still under way. The 1100 ms reached in all leave 100
    // ms after its end for the scene to load; 60 ms were enough above.
    layer->animateToMapRegion(square(61, 26, 1), 0, 0, 1.0, {});
    advance(500ms);
    EXPECT_FALSE(layer->isFullyDrawn());
    advance(600ms);
    EXPECT_TRUE(layer->isFullyDrawn());
    // One post each for the first load, the set region, the new view mode and the animated move.
    // The animation adds a single post, not one for each step.
    EXPECT_EQ(drawnPosts.size(), 4u);
}

TEST_F(MapLayerTest, AMoveAlwaysCompletes) {
    std::vector<bool> done;
    auto record = [&](bool finished) { done.push_back(finished); };
    layer->animateToMapRegion(square(61, 26, 1), 0, 0, 1.0, record);
    advance(1100ms);
    EXPECT_EQ(done, std::vector<bool>{true});
    EXPECT_NEAR(map->centerCoordinate().longitude, 26, 1e-9);

    // A move ended by the next one, and a region the map cannot show.
    layer->animateToMapRegion(square(62, 27, 1), 0, 0, 1.0, record);
    advance(200ms);
    layer->animateToMapRegion(square(63, 28, 1), 0, 0, 1.0, record);
    // The interrupted move reports false from within the call that replaces it, before any more
    // time passes.
    EXPECT_EQ(done, (std::vector<bool>{true, false}));
    advance(1100ms);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    layer->animateToMapRegion(square(nan, 28, 1), 0, 0, 1.0, record);
    // A region that is refused does not call back from inside the call: the count is still 3 here,
    // and the false arrives once the queue is drained.
    EXPECT_EQ(done.size(), 3u);
    drain();
    EXPECT_EQ(done, (std::vector<bool>{true, false, true, false}));
    EXPECT_NEAR(map->centerCoordinate().longitude, 28, 1e-9);
}

TEST_F(MapLayerTest, TimedAnimationsRunToTheEndWhileTheLayerKeepsThem) {
    std::vector<float> steps;
    bool finished = false;
    // The test keeps no pointer to the animation, so it can run to its end only if the layer holds
    // on to it.
    layer->runAnimation(TimedAnimation::create(1.0, [&](float t) { steps.push_back(t); }, [&](bool f) { finished = f; }));
    advance(1100ms);
    ASSERT_FALSE(steps.empty());
    // The first and last steps are exact, so an animation starts at 0 and ends on 1 even though
    // the clock goes 100 ms past its length.
    EXPECT_EQ(steps.front(), 0.f);
    EXPECT_EQ(steps.back(), 1.f);
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace kestros::maps
