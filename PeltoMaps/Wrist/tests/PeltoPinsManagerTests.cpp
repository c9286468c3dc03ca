#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PeltoMaps/Wrist/PassThroughViewController.h"
#include "PeltoMaps/Wrist/PeltoChromeViewController.h"
#include "PeltoMaps/Wrist/PeltoDroppedPinMapItem.h"
#include "PeltoMaps/Wrist/PeltoPinsManager.h"
#include "PeltoMaps/Wrist/PeltoRouteAnnotationManager.h"
#include "kestros/location/Geocoder.h"
#include "kestros/maps/MapView.h"
#include "kestros/maps/VectorOverlay.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/PairedPreferences.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Window.h"

namespace peltomaps {
namespace {

using kestros::maps::AnnotationPtr;
using kestros::maps::Coordinate;
using kestros::maps::MapColors;
using kestros::maps::MapItem;
using kestros::maps::MapView;
using kestros::maps::PointAnnotation;
using kestros::plist::Value;
using kestros::prefs::UserDefaults;

kestros::location::Location fixAt(double lat, double lon) {
    kestros::location::Location l;
    l.coordinate = {lat, lon};
    return l;
}

std::shared_ptr<PeltoDroppedPinMapItemAnnotation> droppedPinAt(double lat, double lon) {
    return PeltoDroppedPinMapItemAnnotation::create(PeltoDroppedPinMapItem::createWithLocation(fixAt(lat, lon)));
}

class Observer : public PeltoPinsManagerObserver {
public:
    void pinsManagerUpdatedAnnotation(PeltoPinsManager&, const AnnotationPtr& a) override { updated.push_back(a); }
    std::vector<AnnotationPtr> updated;
};

class PinsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        map = MapView::create({0, 0, 156, 195});
        pins = PeltoPinsManager::create();
        pins->setMapView(map);
    }
    std::optional<Coordinate> stored() const { return PeltoPinsController::shared().droppedPinCoordinate(); }

    std::shared_ptr<MapView> map;
    std::shared_ptr<PeltoPinsManager> pins;
};

TEST_F(PinsTest, PinViewsAreReusedUnderOneIdentifierAndColouredByRole) {
    auto dropped = droppedPinAt(60.1, 24.9);
    auto start = std::make_shared<PointAnnotation>(Coordinate{60.2, 24.8});
    auto other = std::make_shared<PointAnnotation>(Coordinate{60.3, 24.7});
    pins->setDroppedPin(dropped);
    pins->setStartPin(start);
    struct Case {
        AnnotationPtr annotation;
        kestros::ui::Color colour;
        bool draggable;
    };
    for (const auto& c : std::vector<Case>{{dropped, MapColors::droppedPinTint(), true},
                                           {start, MapColors::greenPin(), false},
                                           {other, MapColors::redPin(), false}}) {
        auto view = pins->mapViewViewForAnnotation(*map, c.annotation);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->reuseIdentifier(), "PeltoPin");
        EXPECT_EQ(view->pinTintColor(), c.colour);
        EXPECT_EQ(view->isDraggable(), c.draggable);
        EXPECT_TRUE(view->animatesDrop());
        EXPECT_EQ(view->annotation(), c.annotation);
    }
}

TEST_F(PinsTest, TheDroppedPinIsKeptInTheDefaultsAndTakenOverAtStart) {
    EXPECT_EQ(pins->droppedPin(), nullptr);
    auto pin = droppedPinAt(60.17, 24.94);
    pins->setDroppedPin(pin, true);
    EXPECT_EQ(map->annotations(), (std::vector<AnnotationPtr>{pin}));
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->latitude, 60.17);

    // A second pin replaces the first on the map.
    auto second = droppedPinAt(61, 25);
    pins->setDroppedPin(second);
    EXPECT_EQ(map->annotations(), (std::vector<AnnotationPtr>{second}));

    // A new manager (the next start) takes the stored pin over.
    auto next = PeltoPinsManager::create();
    ASSERT_NE(next->droppedPin(), nullptr);
    EXPECT_EQ(next->droppedPin()->coordinate().latitude, 61);
    EXPECT_TRUE(_pelto_isDroppedPin(next->droppedPin()->item()));
    EXPECT_EQ(next->droppedPin()->title(), MapItem::droppedPinTitle());

    // Hiding removes it from the map and brings it back; the same value again does nothing.
    pins->setHideDroppedPin(true);
    pins->setHideDroppedPin(true);
    EXPECT_TRUE(map->annotations().empty());
    pins->setHideDroppedPin(false);
    EXPECT_EQ(map->annotations(), (std::vector<AnnotationPtr>{second}));

    pins->setDroppedPin(nullptr);
    EXPECT_TRUE(map->annotations().empty());
    EXPECT_FALSE(stored());
    EXPECT_EQ(PeltoPinsManager::create()->droppedPin(), nullptr);
}

TEST_F(PinsTest, ARestoredPinIsDrawnOnTheMapItIsGiven) {
    pins->setDroppedPin(droppedPinAt(60.2, 24.8));
    // The next start: the stored pin is held and shows on the first map it gets.
    auto next = PeltoPinsManager::create();
    auto nextMap = MapView::create({0, 0, 156, 195});
    next->setMapView(nextMap);
    ASSERT_NE(next->droppedPin(), nullptr);
    EXPECT_EQ(nextMap->annotations(), (std::vector<AnnotationPtr>{next->droppedPin()}));
    // A later map takes it over from the earlier one; a hidden pin goes on no map.
    auto later = MapView::create({0, 0, 156, 195});
    next->setMapView(later);
    EXPECT_TRUE(nextMap->annotations().empty());
    EXPECT_EQ(later->annotations(), (std::vector<AnnotationPtr>{next->droppedPin()}));
    next->setHideDroppedPin(true);
    next->setMapView(nextMap);
    EXPECT_TRUE(nextMap->annotations().empty());
    EXPECT_TRUE(later->annotations().empty());
}

TEST_F(PinsTest, TheDroppedPinTravelsToAndFromThePhone) {
    std::vector<Value> backups;
    ASSERT_TRUE(kestros::notify::DistributedCenter::defaultCenter().addObserver(
        kestros::prefs::kPairedPreferencesBackupNotification, std::nullopt, nullptr,
        [&](const kestros::notify::DistributedNotification& n) { backups.push_back(n.userInfo); }));
    auto observer = std::make_shared<Observer>();
    pins->addObserver(observer);

    // A pin dropped here is handed to the paired sync (cleared ones too).
    pins->setDroppedPin(droppedPinAt(60.3, 24.7));
    drain();
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0].getString("domain"), kestros::prefs::currentApplication());
    EXPECT_EQ(backups[0]["keys"], Value::array({Value(kPeltoDroppedPinDefaultsKey)}));

    // The phone moved it: the sync wrote the record, the phone's message arrives off the main
    // thread, and the map follows once the main queue runs.
    ASSERT_TRUE(UserDefaults::standard().setObject(
        Value::dictionary({{"latitude", Value::real(62)}, {"longitude", Value::real(26)}}), kPeltoDroppedPinDefaultsKey));
    std::thread([] { PeltoPinsController::shared().phoneUpdatedPins(); }).join();
    EXPECT_EQ(pins->droppedPin()->coordinate().latitude, 60.3);
    drain();
    ASSERT_NE(pins->droppedPin(), nullptr);
    EXPECT_EQ(pins->droppedPin()->coordinate().latitude, 62);
    EXPECT_EQ(map->annotations(), (std::vector<AnnotationPtr>{pins->droppedPin()}));
    ASSERT_EQ(observer->updated.size(), 1u);
    EXPECT_EQ(observer->updated[0], AnnotationPtr(pins->droppedPin()));

    // The same record again changes nothing; the phone clearing it removes the pin.
    PeltoPinsController::shared().phoneUpdatedPins();
    drain();
    EXPECT_EQ(observer->updated.size(), 1u);
    ASSERT_TRUE(UserDefaults::standard().removeObject(kPeltoDroppedPinDefaultsKey));
    PeltoPinsController::shared().phoneUpdatedPins();
    drain();
    EXPECT_EQ(pins->droppedPin(), nullptr);
    EXPECT_TRUE(map->annotations().empty());

    EXPECT_EQ(backups.size(), 1u);  // the phone's own changes are not sent back to it

    // The paired sync writing the record into the app's domain is heard without a report.
    kestros::prefs::setAppValue(kPeltoDroppedPinDefaultsKey,
                                Value::dictionary({{"latitude", Value::real(63)}, {"longitude", Value::real(27)}}),
                                kestros::prefs::currentApplication());
    kestros::prefs::appSynchronize(kestros::prefs::currentApplication());
    drain();
    ASSERT_NE(pins->droppedPin(), nullptr);
    EXPECT_EQ(pins->droppedPin()->coordinate().latitude, 63);
    EXPECT_EQ(map->annotations(), (std::vector<AnnotationPtr>{pins->droppedPin()}));
    pins->removeObserver(observer.get());
}

TEST_F(PinsTest, AStoredRecordThatIsNotACoordinateIsNoPin) {
    for (const auto& bad : {Value("pin"), Value::dictionary({{"latitude", Value::real(91)}, {"longitude", Value::real(0)}}),
                            Value::dictionary({{"latitude", Value::real(10)}}),
                            Value::dictionary({{"latitude", Value("10")}, {"longitude", Value::real(0)}})}) {
        ASSERT_TRUE(UserDefaults::standard().setObject(bad, kPeltoDroppedPinDefaultsKey));
        EXPECT_FALSE(stored());
        EXPECT_EQ(PeltoPinsManager::create()->droppedPin(), nullptr);
    }
}

TEST_F(PinsTest, ADraggedPinIsStoredGetsANewItemAndItsPlace) {
    kestros::location::Placemark place;
    place.coordinate = {60.5, 25.5};
    place.locality = "Vantaala";
    kestros::location::geocoding::addPlace(place, 5000);
    auto observer = std::make_shared<Observer>();
    pins->addObserver(observer);
    auto pin = droppedPinAt(60.1, 24.9);
    pins->setDroppedPin(pin);
    auto firstItem = pin->item();
    pin->setCoordinate({60.5, 25.5});
    pins->setDroppedPinCoordinateDidChange();
    EXPECT_EQ(stored()->latitude, 60.5);
    EXPECT_NE(pin->item(), firstItem);
    EXPECT_EQ(pin->item()->coordinate()->latitude, 60.5);
    EXPECT_TRUE(_pelto_isDroppedPin(pin->item()));
    EXPECT_EQ(observer->updated.size(), 1u);
    drain();
    ASSERT_TRUE(pin->item()->geoMapItem().address.has_value());
    EXPECT_EQ(pin->item()->geoMapItem().address->locality, "Vantaala");
    EXPECT_EQ(pin->item()->name(), MapItem::droppedPinTitle());
    EXPECT_EQ(observer->updated.size(), 2u);
    // An ordinary map item is no dropped pin.
    EXPECT_FALSE(_pelto_isDroppedPin(MapItem::createWithLocation(fixAt(1, 1))));
    pins->removeObserver(observer.get());
}

TEST_F(PinsTest, TheWearerDragsTheDroppedPinOnTheMap) {
    // The map asks the pins manager for views, as the chrome does.
    class PinViews : public kestros::maps::MapViewDelegate {
    public:
        explicit PinViews(PeltoPinsManager& pins) : pins(pins) {}
        kestros::maps::AnnotationViewPtr viewForAnnotation(MapView& m, const AnnotationPtr& a) override {
            return pins.mapViewViewForAnnotation(m, a);
        }
        void didChangeDragState(MapView&, const kestros::maps::AnnotationViewPtr&, kestros::maps::AnnotationDragState state,
                                kestros::maps::AnnotationDragState) override {
            if (state == kestros::maps::AnnotationDragState::None) pins.setDroppedPinCoordinateDidChange();
        }
        PeltoPinsManager& pins;
    };
    auto views = std::make_shared<PinViews>(*pins);
    map->setDelegate(views);
    auto window = kestros::ui::Window::create(kestros::ui::Rect(0, 0, 156, 195));
    window->addSubview(map);
    window->makeKeyAndVisible();
    map->setCenterCoordinate({60.2, 24.9});
    map->setZoomLevel(12);
    auto pin = droppedPinAt(60.2, 24.9);
    pins->setDroppedPin(pin);
    auto view = map->viewForAnnotation(pin);
    ASSERT_NE(view, nullptr);
    EXPECT_GT(view->bounds().size.width, 0);  // a pin one can see and press

    const auto at = map->convertCoordinateToPoint(pin->coordinate());
    window->sendTouch(1, kestros::ui::TouchPhase::Began, at);
    advance(std::chrono::milliseconds(600));
    window->sendTouch(1, kestros::ui::TouchPhase::Moved, {at.x + 20, at.y + 15});
    window->sendTouch(1, kestros::ui::TouchPhase::Ended, {at.x + 20, at.y + 15});
    drain();
    const auto moved = map->convertPointToCoordinate({at.x + 20, at.y + 15});
    EXPECT_NEAR(pin->coordinate().latitude, moved.latitude, 1e-9);
    ASSERT_TRUE(stored());
    EXPECT_NEAR(stored()->latitude, moved.latitude, 1e-9);
    EXPECT_NEAR(pin->item()->coordinate()->longitude, moved.longitude, 1e-9);
    window->setHidden(true);
}

TEST_F(PinsTest, SearchAndRoutePinsReplaceTheirPredecessors) {
    auto item = [](double lat) {
        return PeltoMapItemAnnotation::create(MapItem::createWithLocation(fixAt(lat, 24)));
    };
    auto a = item(60), b = item(61), c = item(62);
    pins->setSearchPins(std::vector<PeltoMapItemAnnotationPtr>{a, b});
    EXPECT_EQ(map->annotations(), (std::vector<AnnotationPtr>{a, b}));
    EXPECT_EQ(a->coordinate().latitude, 60);
    pins->setSearchPins(std::vector<PeltoMapItemAnnotationPtr>{c}, true);
    EXPECT_EQ(map->annotations(), (std::vector<AnnotationPtr>{c}));
    pins->setSearchPins(std::nullopt);
    EXPECT_TRUE(map->annotations().empty());
    EXPECT_FALSE(pins->searchPins().has_value());

    pins->setStartPin(a);
    pins->setEndPin(b);
    pins->setStartPin(c, true);
    EXPECT_EQ(map->annotations(), (std::vector<AnnotationPtr>{b, c}));
    pins->setEndPin(nullptr);
    EXPECT_EQ(map->annotations(), (std::vector<AnnotationPtr>{c}));
}

TEST_F(PinsTest, TheRouteLineIsOneOverlayGroupPaintedThroughTheChrome) {
    auto chrome = PeltoChromeViewController::create();
    chrome->view();  // loads the map view, whose delegate the chrome is
    auto chromeMap = chrome->mapViewIfLoaded();
    ASSERT_NE(chromeMap, nullptr);
    auto& route = *chrome->routeManager();
    auto line = std::make_shared<kestros::maps::Polyline>(std::vector<Coordinate>{{60, 24}, {60.1, 24.1}});
    route.setRouteLine(line);
    ASSERT_EQ(chromeMap->overlays().size(), 1u);
    auto group = std::dynamic_pointer_cast<kestros::maps::PolylineGroupOverlay>(chromeMap->overlays().front());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->selectedPolyline(), line);
    auto painter = std::dynamic_pointer_cast<kestros::maps::PolylineGroupOverlayPainter>(chromeMap->rendererForOverlay(group));
    ASSERT_NE(painter, nullptr);
    EXPECT_EQ(painter->polylineGroup(), group);

    route.setRouteLine(line);  // the same line: nothing changes
    EXPECT_EQ(chromeMap->overlays().front(), group);
    auto other = std::make_shared<kestros::maps::Polyline>(std::vector<Coordinate>{{61, 25}});
    route.setRouteLine(other);
    ASSERT_EQ(chromeMap->overlays().size(), 1u);
    EXPECT_NE(chromeMap->overlays().front(), group);
    // Overlays that are not the manager's get no painter.
    EXPECT_EQ(route.painterForVectorOverlay(*chromeMap, group), nullptr);
    route.setRouteLine(nullptr);
    EXPECT_TRUE(chromeMap->overlays().empty());
    EXPECT_EQ(route.routeOverlay(), nullptr);
}

TEST_F(PinsTest, TheTopModeSeesTheViewChosenForAnAnnotation) {
    class WatchingMode : public PeltoChromeModeController {
    public:
        kestros::ui::ViewControllerPtr viewController() override { return page; }
        bool showsMapView() const override { return true; }
        void becomeCurrentModeWithViews(MapsChromeViews&, bool, const std::optional<Value>&, const ChromeModePtr&) override {}
        void resignCurrentModeAnimated(bool, const ChromeModePtr&) override {}
        bool implementsWillProvideAnnotationView() const override { return true; }
        void willProvideAnnotationView(const kestros::maps::AnnotationViewPtr& v, const AnnotationPtr& a) override {
            seen.emplace_back(v, a);
        }
        std::string className() const override { return "WatchingMode"; }
        kestros::ui::ViewControllerPtr page = kestros::ui::ViewController::create();
        std::vector<std::pair<kestros::maps::AnnotationViewPtr, AnnotationPtr>> seen;
    };
    auto chrome = PeltoChromeViewController::create();
    chrome->view();
    auto watching = std::make_shared<WatchingMode>();
    chrome->pushMode(watching, false);
    auto pin = droppedPinAt(60, 24);
    chrome->pinsManager()->setDroppedPin(pin);
    auto chromeMap = chrome->mapViewIfLoaded();
    ASSERT_EQ(watching->seen.size(), 1u);
    EXPECT_EQ(watching->seen[0].first, chromeMap->viewForAnnotation(pin));
    EXPECT_EQ(watching->seen[0].second, AnnotationPtr(pin));
}

TEST_F(PinsTest, TheChromeAsksThePinsManagerForAnnotationViews) {
    auto chrome = PeltoChromeViewController::create();
    chrome->view();
    auto chromeMap = chrome->mapViewIfLoaded();
    auto pin = droppedPinAt(60, 24);
    chrome->pinsManager()->setDroppedPin(pin);
    auto view = chromeMap->viewForAnnotation(pin);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->pinTintColor(), MapColors::droppedPinTint());
    EXPECT_EQ(view->reuseIdentifier(), "PeltoPin");
    EXPECT_TRUE(view->isDraggable());
    // A view the map gave back is used again for the next pin.
    auto first = chromeMap->viewForAnnotation(pin);
    chromeMap->removeAnnotation(pin);
    auto next = std::make_shared<PointAnnotation>(Coordinate{61, 25});
    chromeMap->addAnnotation(next);
    EXPECT_EQ(chromeMap->viewForAnnotation(next), first);
    EXPECT_EQ(first->pinTintColor(), MapColors::redPin());
    EXPECT_FALSE(first->isDraggable());
    // The wearer's own location gets the chrome's user-location view.
    EXPECT_EQ(chrome->viewForAnnotation(*chromeMap, chromeMap->userLocation()), chrome->userLocationView());
}

// ---- pages that let touches through ----

class MapDelegate : public PassThroughViewControllerDelegate {
public:
    kestros::ui::ViewPtr passThroughView() override { return target; }
    kestros::ui::ViewPtr target;
};

TEST_F(PinsTest, TouchesOnAnEmptyPartOfAPageReachTheViewUnderneath) {
    auto behind = kestros::ui::View::create({0, 0, 100, 100});
    auto page = PassThroughViewController::create();
    auto delegate = std::make_shared<MapDelegate>();
    delegate->target = behind;
    page->setDelegate(delegate);
    auto root = std::dynamic_pointer_cast<PassThroughView>(page->view());
    ASSERT_NE(root, nullptr);
    root->setFrame({0, 0, 100, 100});
    auto button = kestros::ui::View::create({10, 10, 20, 20});
    root->addSubview(button);
    EXPECT_EQ(page->passThroughView(), behind);
    EXPECT_EQ(root->hitTest({15, 15}), button);
    EXPECT_EQ(root->hitTest({60, 60}), behind);
    delegate->target = nullptr;
    EXPECT_EQ(root->hitTest({60, 60}), root);
}

TEST_F(PinsTest, TheAlwaysWorkingEdgePanNeitherYieldsNorStopsOthers) {
    PeltoAlwaysWorksEdgePanRecognizer edge;
    kestros::ui::TapGestureRecognizer tap;
    EXPECT_FALSE(edge.canBePreventedByGestureRecognizer(tap));
    EXPECT_FALSE(edge.canPreventGestureRecognizer(tap));
    EXPECT_TRUE(tap.canPreventGestureRecognizer(edge));
}

}  // namespace
}  // namespace peltomaps
