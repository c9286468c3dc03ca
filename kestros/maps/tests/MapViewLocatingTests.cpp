#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "kestros/base/Singleton.h"
#include "kestros/location/SimulatedLocation.h"
#include "kestros/maps/MapView.h"
#include "kestros/maps/MapsLocationManager.h"
#include "kestros/maps/UserLocationView.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Window.h"

namespace kestros::maps {
namespace {

using namespace std::chrono_literals;

// The calls about the wearer's location, one line each.
class LocatingDelegate : public MapViewDelegate {
public:
    std::vector<std::string> calls;
    void didUpdateUserLocation(MapView&, UserLocation& u) override {
        calls.push_back("userLocation " + std::to_string(u.coordinate().latitude).substr(0, 5));
    }
    void didFailToLocateUser(MapView&, const std::optional<Error>& error) override {
        calls.push_back("failed " + (error ? std::to_string(error->code()) : std::string("-")));
    }
    std::vector<std::string> take() { return std::exchange(calls, {}); }
    // The view the app gives for the wearer, if any.
    std::shared_ptr<UserLocationView> puck;
    AnnotationViewPtr viewForAnnotation(MapView& map, const AnnotationPtr& a) override {
        return a == map.userLocation() ? puck : nullptr;
    }
};

// An app's puck made without the platform's look.
class BarePuck : public UserLocationView {
public:
    static std::shared_ptr<BarePuck> create() { return ui::makeView<BarePuck>(nullptr); }

protected:
    template <class T, class... A>
    friend std::shared_ptr<T> ui::makeView(A&&...);
    explicit BarePuck(AnnotationPtr a) : UserLocationView(std::move(a)) {}
};

class MapViewLocatingTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        window = ui::Window::create(ui::Rect(0, 0, 200, 200));
        window->makeKeyAndVisible();
        map = MapView::create({0, 0, 200, 200});
        delegate = std::make_shared<LocatingDelegate>();
        map->setDelegate(delegate);
        map->setZoomLevel(12);
    }
    void TearDown() override {
        map.reset();
        window.reset();
        delegate.reset();
        DeviceTest::TearDown();
    }
    location::SimulatedLocation& sim() { return location::SimulatedLocation::shared(); }

    std::shared_ptr<ui::Window> window;
    MapViewPtr map;
    std::shared_ptr<LocatingDelegate> delegate;
};

TEST_F(MapViewLocatingTest, FixesBecomeTheUserLocationWhileTheMapShowsItInAWindow) {
    auto puck = UserLocationView::create();
    map->setUserLocationView(puck);
    map->setShowsUserLocation(true);
    // Out of a window the map does not locate.
    EXPECT_FALSE(map->isLocatingUser());
    sim().deliverLocation(61.20, 25.70, 20);
    drain();
    EXPECT_FALSE(map->hasUserLocation());
    EXPECT_TRUE(delegate->take().empty());

    // In one it starts from the fix the service holds, then follows every new one.
    window->addSubview(map);
    EXPECT_TRUE(map->isLocatingUser());
    drain();
    ASSERT_TRUE(map->hasUserLocation());
    EXPECT_DOUBLE_EQ(map->userLocation()->coordinate().latitude, 61.20);
    EXPECT_EQ(puck->superview(), map);
    EXPECT_EQ(delegate->take(), (std::vector<std::string>{"userLocation 61.20"}));

    map->setUserTrackingMode(kUserTrackingModeFollow);
    sim().deliverLocation(61.25, 25.75, 20);
    drain();
    EXPECT_DOUBLE_EQ(map->userLocation()->coordinate().latitude, 61.25);
    EXPECT_DOUBLE_EQ(puck->presentationCoordinate().latitude, 61.25);
    // Following moves the map to the wearer.
    EXPECT_NEAR(map->centerCoordinate().latitude, 61.25, 1e-9);
    EXPECT_EQ(delegate->take(), (std::vector<std::string>{"userLocation 61.25"}));

    // Leaving the window stops the updates and keeps the last location.
    map->removeFromSuperview();
    EXPECT_FALSE(map->isLocatingUser());
    EXPECT_FALSE(MapsLocationManager::sharedLocationManager().isUpdating());
    sim().deliverLocation(61.30, 25.80, 20);
    drain();
    EXPECT_DOUBLE_EQ(map->userLocation()->coordinate().latitude, 61.25);
    EXPECT_TRUE(delegate->take().empty());
}

TEST_F(MapViewLocatingTest, AFailedUpdateReachesTheDelegateAndMakesThePuckStale) {
    auto puck = UserLocationView::create();
    map->setUserLocationView(puck);
    window->addSubview(map);
    map->setShowsUserLocation(true);
    sim().deliverLocation(61.20, 25.70, 20);
    drain();
    delegate->take();
    EXPECT_FALSE(puck->isStale());

    sim().deliverError(location::kLocationErrorDomain, location::kLocationErrorLocationUnknown);
    drain();
    EXPECT_EQ(delegate->take(), (std::vector<std::string>{"failed 0"}));
    EXPECT_TRUE(puck->isStale());
    // The location stays what it was; the next fix freshens the puck.
    EXPECT_TRUE(map->hasUserLocation());
    sim().deliverLocation(61.21, 25.70, 20);
    drain();
    EXPECT_FALSE(puck->isStale());
    delegate->take();

    // A refusal is told once: the map does not start the refused service again by itself.
    sim().setAuthorization(location::AuthorizationStatus::Denied);
    drain();
    map->setShowsUserLocation(false);
    map->setShowsUserLocation(true);
    drain();
    advance(5s);
    EXPECT_EQ(delegate->take(), (std::vector<std::string>{"failed 1"}));
    EXPECT_FALSE(MapsLocationManager::sharedLocationManager().isUpdating());
    EXPECT_FALSE(map->hasUserLocation());
    // The wearer asking to be followed asks the service again: the refusal is told once more,
    // and only once; after tracking is turned off a second ask is told again.
    for (int ask = 0; ask < 2; ++ask) {
        map->setUserTrackingModeFromTrackingButton(kUserTrackingModeFollow, true);
        drain();
        advance(5s);
        EXPECT_EQ(delegate->take(), (std::vector<std::string>{"failed 1"})) << "ask " << ask;
        EXPECT_FALSE(MapsLocationManager::sharedLocationManager().isUpdating());
        map->setUserTrackingMode(kUserTrackingModeNone);
    }
    // Access given back resumes the updates, from the fix the service holds.
    sim().setAuthorization(location::AuthorizationStatus::AuthorizedWhenInUse);
    drain();
    EXPECT_TRUE(MapsLocationManager::sharedLocationManager().isUpdating());
    sim().deliverLocation(61.22, 25.70, 20);
    drain();
    EXPECT_EQ(delegate->take(), (std::vector<std::string>{"userLocation 61.21", "userLocation 61.22"}));
}

TEST_F(MapViewLocatingTest, HidingTheLocationStopsTheUpdatesAndForgetsIt) {
    window->addSubview(map);
    map->setShowsUserLocation(true);
    sim().deliverLocation(61.20, 25.70, 20);
    drain();
    ASSERT_TRUE(map->hasUserLocation());
    delegate->take();

    map->setShowsUserLocation(false);
    EXPECT_FALSE(map->isLocatingUser());
    EXPECT_FALSE(MapsLocationManager::sharedLocationManager().isUpdating());
    sim().deliverLocation(61.30, 25.80, 20);
    sim().deliverError(location::kLocationErrorDomain, location::kLocationErrorLocationUnknown);
    drain();
    EXPECT_FALSE(map->hasUserLocation());
    EXPECT_TRUE(delegate->take().empty());
    // Failures told to a map that no longer shows the location are dropped.
    map->failToLocateUser(std::nullopt);
    EXPECT_TRUE(delegate->take().empty());

    // A map destroyed while it locates (its window went first) leaves the service to the others.
    map->setShowsUserLocation(true);
    EXPECT_TRUE(MapsLocationManager::sharedLocationManager().isUpdating());
    window.reset();
    map.reset();
    EXPECT_FALSE(MapsLocationManager::sharedLocationManager().isUpdating());
}

TEST_F(MapViewLocatingTest, TheFirstFixPlacesTheDelegatesPuckOrThePlatformsDot) {
    for (bool appGivesOne : {true, false}) {
        SCOPED_TRACE(appGivesOne ? "the app's" : "the platform's");
        auto bare = BarePuck::create();
        delegate->puck = appGivesOne ? bare : nullptr;
        auto m = MapView::create({0, 0, 200, 200});
        m->setDelegate(delegate);
        window->addSubview(m);
        m->setShowsUserLocation(true);
        sim().deliverLocation(61.20, 25.70, 20);
        drain();
        const auto& placed = m->userLocationView();
        ASSERT_TRUE(placed);
        EXPECT_EQ(placed == bare, appGivesOne);
        EXPECT_EQ(placed->superview(), m);
        EXPECT_EQ(placed->annotation(), m->userLocation());
        // Drawn as a dot, with the renderer's marker.
        EXPECT_DOUBLE_EQ(placed->frame().size.width, 14);
        EXPECT_TRUE(placed->platformMarker());
        m->removeFromSuperview();
    }
}

TEST_F(MapViewLocatingTest, TheDevicesSeedFixShowsOnTheMap) {
    const auto path = root::path(location::kSimulatedFixPath);
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(plist::writeFile(path, plist::Value::dictionary({{"Latitude", 62.60}, {"Longitude", 29.76}}),
                                 plist::Format::Xml));
    // The seed is read when the back end starts.
    resetSingletonsForTests();
    window->addSubview(map);
    map->setShowsUserLocation(true);
    drain();
    ASSERT_TRUE(map->hasUserLocation());
    EXPECT_DOUBLE_EQ(map->userLocation()->coordinate().longitude, 29.76);
    EXPECT_EQ(delegate->take(), (std::vector<std::string>{"userLocation 62.60"}));
}

}  // namespace
}  // namespace kestros::maps
