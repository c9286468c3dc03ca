/*
 * Exercises the root chrome through its public calls and through touches in a window: crown zoom,
 * edge swipes, saved and handed-over activity, alerts, guidance pins, the force-press menu and the
 * status bar. The usual path is to script a TestMode, push it with makeChrome, act, and then read
 * the map view, the presented controller, the fake service's records or the usage reports. Work
 * posted to the main queue runs in drain, while animations and delays need advance, so where an
 * expectation stands relative to these calls also fixes when the effect must happen.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <csignal>

#include "PeltoMaps/Navigation/CompanionNavigationManager.h"
#include "PeltoMaps/Navigation/tests/ManagerMirror.h"
#include "PeltoMaps/Root/PeltoAlertSheetController.h"
#include "PeltoMaps/UI/PeltoLoadingIndicatorController.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/ui/TextField.h"
#include "PeltoMaps/Root/PeltoAppChromeViewController.h"
#include "PeltoMaps/Root/tests/PeltoAppChromeTestSupport.h"
#include "PeltoMaps/State/MapsActivityExtras.h"
#include "PeltoMaps/Wrist/PassThroughViewController.h"
#include "PeltoMaps/Wrist/PeltoMapItemAnnotation.h"
#include "kestros/activity/UserActivity.h"
#include "kestros/maps/UsageLog.h"
#include "kestros/ui/PressForce.h"
#include "kestros/ui/Surface.h"

namespace peltomaps {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;
using kestros::maps::GeoMapItem;
using kestros::maps::MapItemStorage;

class AppChromeTest : public ChromeTest {};

TEST_F(AppChromeTest, RegistersAsSnapshotProviderAtStartAndAfterAnInterruption) {
    chrome = makeChrome({listMode("Home")});
    drain();
    EXPECT_EQ(listenerDelegate->service->registrations, 1);
    ASSERT_FALSE(listenerDelegate->accepted.empty());
    // The break is made on the chrome's own end of the connection. No new chrome is built, so the
    // second registration must come from the chrome reacting to the interruption.
    kestros::qpc::testing::interruptConnection(chrome->stateSnapshotListenerConnection()->qpcConnection());
    drain();
    EXPECT_EQ(listenerDelegate->service->registrations, 2);
}

TEST_F(AppChromeTest, ServiceSnapshotAndDiagnosticSignalGiveTheModesAndPagesDump) {
    auto home = listMode("Home");
    auto map = mapMode("Map");
    chrome = makeChrome({home, map});
    std::string dump = chrome->diagnosticString();
    // "<map layer>\nModes <modes>\nVCs <pages>\n"
    auto modesAt = dump.find("\nModes (");
    auto vcsAt = dump.find("\nVCs (");
    ASSERT_NE(modesAt, std::string::npos);
    ASSERT_NE(vcsAt, std::string::npos);
    EXPECT_LT(modesAt, vcsAt);
    EXPECT_EQ(dump.back(), '\n');
    EXPECT_NE(dump.find("<ViewController: Home>"), std::string::npos);
    EXPECT_NE(dump.find("<ViewController: Map>"), std::string::npos);

    ASSERT_FALSE(listenerDelegate->accepted.empty());
    std::vector<std::string> snapshots;
    // The request travels from the service's side back to the app over the connection the chrome
    // opened, so the reply is there only after the drain.
    listenerDelegate->accepted.front()->remoteObjectProxy<PLMGadrelQPC>().call<&PLMGadrelQPC::debugFetchStateSnapshot>(
        std::function<void(std::string, std::string)>([&](std::string s, std::string e) {
            snapshots.push_back(s);
            EXPECT_EQ(e, "");
        }));
    drain();
    ASSERT_EQ(snapshots.size(), 1u);
    // The fetched text must equal the one built directly above. Anything that changes from call to
    // call, such as a time, would break this if it were added to the dump.
    EXPECT_EQ(snapshots[0], dump);

    // Checked before the signal is raised, so the lines found afterwards cannot stem from the two
    // dumps already made; those are not logged.
    EXPECT_FALSE(logs().contains("\nModes ("));
    // raise returns after the handler has run on this thread, but the log is read after the drain,
    // which leaves the chrome free to write its dump from the main queue.
    raise(kPeltoDiagnosticSignal);
    drain();
    EXPECT_TRUE(logs().contains("\nModes ("));
    EXPECT_TRUE(logs().contains("<ViewController: Map>"));
}

TEST_F(AppChromeTest, CrownZoomsTheMapOnlyUnderAMapModeAndReportsTheGesture) {
    auto list = listMode("List");
    chrome = makeChrome({list});
    auto map = chrome->mapView();
    ASSERT_NE(map, nullptr);
    double zoom = map->zoomLevel();
    // With a list on top the turn must leave no trace: the sequencer stays idle, the zoom level
    // stays put and the zoom is not marked as the wearer's.
    chrome->crownRotated({0.2, 1, 0});
    EXPECT_TRUE(chrome->crownSequencer().isIdle());
    EXPECT_DOUBLE_EQ(map->zoomLevel(), zoom);
    EXPECT_FALSE(chrome->zoomLevelChangedByUser());

    chrome->pushMode(mapMode("Map"), false);
    drain();
    kestros::maps::usage::clear();
    // Turning forward reports action 50 and turning back 51. The turn of 0.0 is a gesture too: it
    // is accepted, wakes the sequencer, sets the wearer's flag and is reported, although the map
    // does not move.
    struct Case {
        double revolutions;
        int32_t action;
    } cases[] = {{0.1, 50}, {-0.05, 51}, {0.0, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.revolutions);
        double before = map->zoomLevel();
        EXPECT_TRUE(chrome->crownRotated({c.revolutions, 1, 0}));
        EXPECT_FALSE(chrome->crownSequencer().isIdle());
        EXPECT_TRUE(chrome->zoomLevelChangedByUser());
        if (c.revolutions > 0) {
            EXPECT_GT(map->zoomLevel(), before);
        } else if (c.revolutions < 0) {
            EXPECT_LT(map->zoomLevel(), before);
        } else {
            // A final factor of exactly 1.0 counts as zooming in.
            EXPECT_DOUBLE_EQ(map->zoomLevel(), before);
        }
        // A crown gesture has no closing event here. 200 ms without a further turn make the
        // sequencer idle again, and the report is read after that.
        advance(200ms);
        EXPECT_TRUE(chrome->crownSequencer().isIdle());
        auto reports = kestros::maps::usage::readReports();
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().action, c.action);
    }
    // A turn toward the wrist of more than one step per unit never inverts the zoom.
    double before = map->zoomLevel();
    chrome->crownRotated({-0.5, 1, 0});
    EXPECT_LT(map->zoomLevel(), before);
    // A zoom level is a base-2 logarithm of the scale, so a zoom factor of zero or less would
    // leave no finite level.
    EXPECT_TRUE(std::isfinite(map->zoomLevel()));
}

TEST_F(AppChromeTest, EdgeSwipeIsBlockedBetweenTwoMapScreensUnlessTheTopModeSays) {
    struct Case {
        const char* name;
        bool lowerMap, upperMap;
        std::optional<bool> topAllows;
        bool blocked;
    } cases[] = {
        {"map over map", true, true, std::nullopt, true},
        {"map over list", false, true, std::nullopt, false},
        {"list over map", true, false, std::nullopt, false},
        {"top allows", true, true, true, false},
        {"top forbids", false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto lower = std::make_shared<TestMode>("lower", c.lowerMap);
        auto upper = std::make_shared<TestMode>("upper", c.upperMap);
        // With no value the mode reports that it does not implement the question, and the chrome
        // falls back on the two map flags. A value overrides them: true frees map over map, and
        // false blocks even list over list.
        upper->edgeSwipe = c.topAllows;
        chrome = makeChrome({lower, upper});
        ASSERT_NE(chrome->dummyEdgeSwipe(), nullptr);
        // The sense is inverted: when the dummy recognizer begins, it takes the swipe and the page
        // is not popped, so true means blocked.
        EXPECT_EQ(chrome->gestureRecognizerShouldBegin(*chrome->dummyEdgeSwipe()), c.blocked);
        kestros::ui::TapGestureRecognizer other;
        // Another recognizer gets false in each row, also in those where the edge swipe is
        // blocked.
        EXPECT_FALSE(chrome->gestureRecognizerShouldBegin(other));
    }
    // A lone map mode has no map screen beneath it, so there is nothing to block.
    chrome = makeChrome({mapMode("only")});
    EXPECT_FALSE(chrome->gestureRecognizerShouldBegin(*chrome->dummyEdgeSwipe()));
}

TEST_F(AppChromeTest, SavedStateRestoresOnePlaceToACardAndSeveralToAResultList) {
    auto cafe = place(11, "Cafe Aalto", 60.1699, 24.9384);
    auto bakery = place(12, "Leipomo Sini", 60.1712, 24.9402);
    struct Case {
        const char* name;
        std::vector<GeoMapItem> places;
        const char* topClass;
    } cases[] = {
        {"one place", {cafe}, "PeltoPlaceCardViewController"},
        {"two places", {cafe, bakery}, "PeltoSearchResultsViewController"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = mapMode("Results");
        // The lambda refers to the current case, which is sound because the chrome is asked for
        // its activity within the same turn of the loop.
        source->populate = [&](MapsActivity& a, MapsActivityFidelity) {
            for (const auto& p : c.places) a.addSearchPlaces(MapItemStorage(p));
            a.setSearchString(std::string("leipa"));
        };
        chrome = makeChrome({listMode("Home"), source});
        chrome->mapView()->setMapType(kestros::maps::kMapTypeTransit);
        chrome->mapView()->setUserTrackingMode(kestros::maps::kUserTrackingModeFollow);
        auto saved = chrome->mapsActivity();
        ASSERT_NE(saved, nullptr);
        ASSERT_TRUE(saved->hasDisplayOptions());
        // Display options hold stored numbers, not the map's own constants: the transit type is
        // written as 3 and following as 1.
        EXPECT_EQ(saved->displayOptions()->mapType, 3);
        EXPECT_EQ(saved->displayOptions()->userTrackingMode, 1);
        // From here on just the bytes carry the state. The second chrome gets what survives data()
        // and initWithData, and shares no objects with the first.
        auto bytes = saved->data();

        auto parsed = MapsActivity::initWithData(bytes);
        ASSERT_TRUE(parsed.ok());
        auto restored = makeChrome({listMode("Home")});
        // The restored mode goes on top of Home, and its kind follows from the number of places:
        // one gives a place card, two give a result list.
        restored->setMapsActivity(parsed.value());
        drain();
        ASSERT_NE(restored->topMode(), nullptr);
        EXPECT_EQ(restored->topMode()->className(), c.topClass);
        EXPECT_EQ(restored->mapView()->mapType(), kestros::maps::kMapTypeTransit);
        EXPECT_EQ(restored->mapView()->userTrackingMode(), kestros::maps::kUserTrackingModeFollow);
        restored.reset();
    }
}

TEST_F(AppChromeTest, AssemblyFollowsTheFidelityMask) {
    chrome = makeChrome({mapMode("Map")});
    // An empty mask gives null rather than an empty record.
    EXPECT_EQ(chrome->mapsActivityWithFidelity(0), nullptr);
    auto placesOnly = chrome->mapsActivityWithFidelity(MapsActivityFidelityPlaces);
    // Asking for places gives a record even though this mode adds none.
    ASSERT_NE(placesOnly, nullptr);
    EXPECT_FALSE(placesOnly->hasDisplayOptions());
    // A map of no width has no display options to give.
    auto frame = chrome->mapView()->frame();
    chrome->mapView()->setFrame({frame.origin, {0, frame.size.height}});
    auto zeroWidth = chrome->mapsActivityWithFidelity(MapsActivityFidelityDisplayOptions);
    // The record itself still comes back. A caller therefore has to test hasDisplayOptions and
    // cannot take a non-null record as proof of display options.
    ASSERT_NE(zeroWidth, nullptr);
    EXPECT_FALSE(zeroWidth->hasDisplayOptions());
}

TEST_F(AppChromeTest, VoiceRequestItemsIgnoreASelectedIndexOutsideTheCandidates) {
    auto a = place(1, "Alpha", 60.0, 24.0), b = place(2, "Beta", 60.1, 24.1);
    // The index counts from zero, so 1 picks Beta out of two candidates. 7 and UINT64_MAX lie past
    // the end and give both names, just as no index does. The largest value matters because it
    // turns into -1 when cast to a signed 64-bit number and would then pass a plain "less than
    // size" test.
    struct Case {
        const char* name;
        std::optional<uint64_t> index;
        std::vector<std::string> names;
    } cases[] = {
        {"selected", 1, {"Beta"}},
        {"no index", std::nullopt, {"Alpha", "Beta"}},
        {"index past the list", 7, {"Alpha", "Beta"}},
        {"huge index", UINT64_MAX, {"Alpha", "Beta"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mode = mapMode("Results");
        mode->populate = [&](MapsActivity& activity, MapsActivityFidelity) {
            activity.addSearchPlaces(MapItemStorage(a));
            activity.addSearchPlaces(MapItemStorage(b));
            // Set in each row, so the index alone decides between one item and the whole list.
            activity.setIsPresentingSelectedPlace(true);
            if (c.index) activity.setSelectedPlaceIndex(*c.index);
        };
        chrome = makeChrome({mode});
        std::vector<std::string> names;
        for (const auto& item : chrome->mapItemsForContext()) names.push_back(item->name().value_or("?"));
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(AppChromeTest, HandOverPayloadUnpacksToTheAssembledRecord) {
    auto mode = mapMode("Card");
    mode->populate = [](MapsActivity& a, MapsActivityFidelity f) {
        a.setPresentedMapItem(MapItemStorage(place(5, "Tori", 60.168, 24.95)));
        // This runs each time the chrome asks the mode for its part, so an assembly at another
        // fidelity during this test fails here.
        EXPECT_EQ(f, MapsActivityFidelityHandover);
    };
    chrome = makeChrome({mode});
    auto activity = chrome->dedoZeduzede();
    ASSERT_NE(activity, nullptr);
    EXPECT_EQ(activity->activityType(), kPeltoMapsActivityType);
    // A foreign key is put in before the save, which must add its payload to the dictionary and
    // not replace it.
    activity->setUserInfo(kestros::plist::Value::dictionary({{"other", kestros::plist::Value("kept")}}));
    // The platform asks the activity's delegate, the chrome.
    ASSERT_NE(activity->delegate(), nullptr);
    activity->delegate()->userActivityWillSave(*activity);
    auto payload = activity->userInfo().getData(kPeltoMapsActivityPayloadKey);
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(activity->userInfo().getString("other"), "kept");
    // Unpacked from the stored bytes, so the compression and the record format are both tested,
    // not just the presence of a payload.
    auto record = MapsActivityExtras::initWithBzip2CompressedData(*payload);
    ASSERT_TRUE(record.ok());
    ASSERT_TRUE(record.value().hasPresentedMapItem());
    EXPECT_EQ(record.value().presentedMapItem()->geoMapItem().name, "Tori");

    // A mode that refuses continuation drops the activity.
    mode->continuation = false;
    // The chrome is told to look again after the mode has changed its mind; the mode's flag sends
    // no notice of its own.
    chrome->updateDedoZeduzede();
    EXPECT_FALSE(chrome->hasDedoZeduzede());
}

TEST_F(AppChromeTest, RegionChangesScheduleTheActivityUpdateOnlyForAVisibleMove) {
    chrome = makeChrome({mapMode("Map")});
    auto map = chrome->mapView();
    auto activity = chrome->dedoZeduzede();
    chrome->dedoZeduzedeWillSave(*activity);  // remembers centre and zoom
    double zoom = map->zoomLevel();
    struct Case {
        const char* name;
        double zoomChange;
        bool scheduled;
    } cases[] = {{"0.0009 levels", 0.0009, false}, {"0.001 levels", 0.0011, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit is 0.001 levels. The sum is rounded, so a change of exactly 0.001 could fall
        // on either side of it; 0.0009 and 0.0011 keep clear.
        map->setZoomLevel(zoom + c.zoomChange);
        chrome->regionDidChangeAnimated(*map, false);
        EXPECT_EQ(chrome->isActivityUpdateScheduled(), c.scheduled);
        // A new region change cancels the waiting update. It also clears the flag before the next
        // row, which would otherwise start as scheduled.
        chrome->regionWillChangeAnimated(*map, false);
        EXPECT_FALSE(chrome->isActivityUpdateScheduled());
        map->setZoomLevel(zoom);
    }
    // A pan counts in tiles of the current zoom level (the world is 2^zoom tiles across).
    map->setZoomLevel(12);
    // Saving again makes level 12 and the current centre the new reference. Without it, the jump
    // in zoom alone would schedule an update and the shorter pan could not stay below the limit.
    chrome->dedoZeduzedeWillSave(*activity);
    const auto centre = map->centerCoordinate();
    // At level 12 the world is 4096 tiles across, so a tile spans 360 / 4096, or about 0.0879
    // degrees of longitude. The two pans are then about 0.870 and 0.888 degrees, one on each side
    // of ten tiles.
    const double degreesPerTile = 360.0 / std::exp2(map->zoomLevel());
    struct Pan {
        const char* name;
        double tiles;
        bool scheduled;
    } pans[] = {{"9.9 tiles", 9.9, false}, {"10.1 tiles", 10.1, true}};
    for (const auto& p : pans) {
        SCOPED_TRACE(p.name);
        map->setCenterCoordinate({centre.latitude, centre.longitude + p.tiles * degreesPerTile}, false);
        chrome->regionDidChangeAnimated(*map, false);
        EXPECT_EQ(chrome->isActivityUpdateScheduled(), p.scheduled);
        chrome->regionWillChangeAnimated(*map, false);
        // Both pans start from the remembered centre, so their distances do not add up.
        map->setCenterCoordinate(centre, false);
    }
    map->setZoomLevel(12.5);
    // Half a level from the remembered 12 is far over the limit. After a second nothing may be
    // left scheduled.
    chrome->regionDidChangeAnimated(*map, false);
    advance(1s);
    EXPECT_FALSE(chrome->isActivityUpdateScheduled());
}

TEST_F(AppChromeTest, SafetyWarningTextsByTypeAndNoneForUnknownTypes) {
    struct Case {
        uint32_t type;
        const char* message;
    } cases[] = {
        {0, "Please be safe and always pay attention to the road.\rRoad conditions and directions may change or be "
            "inaccurate.\rAlways observe posted road signs and current road conditions."},
        {1, "Please be safe and always pay attention to your surroundings.\rWalking directions may be inaccurate and may "
            "be missing sidewalks or pedestrian paths."},
        {2, "Always observe posted road signs and current road conditions.\rRoad conditions and directions may change or "
            "be inaccurate.\rWalking directions may be missing sidewalks or pedestrian paths."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        chrome = makeChrome({mapMode("Map")});
        chrome->showNavSafetyWarningForType(c.type);
        drain();
        auto sheet = std::dynamic_pointer_cast<PeltoAlertSheetController>(chrome->presentedViewController());
        ASSERT_NE(sheet, nullptr);
        // Compared character by character, with \r between the sentences, so a changed separator
        // fails just as a changed word does.
        EXPECT_EQ(sheet->message(), c.message);
        ASSERT_EQ(sheet->actions().size(), 1u);
        EXPECT_EQ(sheet->actions()[0]->title(), "OK");
        // The fake service lives through the whole loop and its count keeps growing, hence a
        // difference and not a fixed number.
        int before = listenerDelegate->service->dismissals;
        // The wearer taps the OK row on the screen.
        tapActionRow(*sheet, 0);
        drain();
        advance(1s);
        // Choosing OK does more than close the sheet: the service has to hear that the warning was
        // dismissed.
        EXPECT_EQ(listenerDelegate->service->dismissals, before + 1);
        EXPECT_EQ(chrome->presentedViewController(), nullptr);
    }
    chrome = makeChrome({mapMode("Map")});
    chrome->showNavSafetyWarningForType(3);
    drain();
    EXPECT_EQ(chrome->presentedViewController(), nullptr);
}

TEST_F(AppChromeTest, LocationAlertOnlyForALocationErrorWithASuggestion) {
    chrome = makeChrome({mapMode("Map")});
    int handled = 0;
    kestros::Error other("OtherDomain", 1);
    other.set("NSLocalizedRecoverySuggestion", std::string("Turn it on"));
    // The two errors refused here each lack one half of the condition: this one has a suggestion
    // but a foreign domain, the next has the location domain but no suggestion.
    chrome->presentLocationAuthorizationError(other, [&] { ++handled; });
    chrome->presentLocationAuthorizationError(kestros::Error(kestros::location::kLocationErrorDomain, 1),
                                              [&] { ++handled; });
    drain();
    EXPECT_EQ(chrome->presentedViewController(), nullptr);

    kestros::Error denied(kestros::location::kLocationErrorDomain, 1);
    denied.set("NSLocalizedRecoverySuggestion", std::string("Allow location access in Settings."));
    chrome->presentLocationAuthorizationError(denied, [&] { ++handled; });
    // Presented on the next main-queue turn.
    EXPECT_EQ(chrome->presentedViewController(), nullptr);
    drain();
    auto sheet = std::dynamic_pointer_cast<PeltoAlertSheetController>(chrome->presentedViewController());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->message(), "Allow location access in Settings.");
    tapActionRow(*sheet, 0);
    // One count after three calls also shows that the handlers of the two refused errors were not
    // run; refusing an error is silent to the caller.
    EXPECT_EQ(handled, 1);
    advance(1s);
    EXPECT_EQ(chrome->presentedViewController(), nullptr);
}

TEST_F(AppChromeTest, GuidancePinsUseTheLastCompletePairOfTheRealCoordinates) {
    chrome = makeChrome({mapMode("Nav")});
    // The manager is shared by the whole process, so each row mirrors its own details into it and
    // replaces those of the row before.
    auto& manager = CompanionNavigationManager::sharedInstance();
    // The list is flat, latitude before longitude. Five numbers make the pairs (60.0, 24.0) and
    // (60.1, 24.1) and leave 60.2 without a partner, so the end pin stands at 60.1. A single
    // number makes no pair and gives no end pin.
    struct Case {
        const char* name;
        std::vector<double> coordinates;
        bool pins;
        double endLat;
    } cases[] = {
        {"pairs", {60.0, 24.0, 60.1, 24.1, 60.2, 24.2}, true, 60.2},
        {"odd count", {60.0, 24.0, 60.1, 24.1, 60.2}, true, 60.1},
        {"too few", {60.0}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The chrome is kept for all rows, so the pins are removed by hand. Otherwise a pin from
        // the row before could satisfy the checks, or spoil the one that expects none.
        chrome->pinsManager()->setStartPin(nullptr);
        chrome->pinsManager()->setEndPin(nullptr);
        kestros::maps::GeoCompanionRouteDetails details;
        details.setCoordinates(c.coordinates);
        navtest::mirror(manager, 1, details);
        drain();
        chrome->updateNavigationAnnotations();
        if (!c.pins) {
            EXPECT_EQ(chrome->pinsManager()->endPin(), nullptr);
            continue;
        }
        ASSERT_NE(chrome->pinsManager()->startPin(), nullptr);
        ASSERT_NE(chrome->pinsManager()->endPin(), nullptr);
        EXPECT_DOUBLE_EQ(chrome->pinsManager()->startPin()->coordinate().latitude, 60.0);
        EXPECT_DOUBLE_EQ(chrome->pinsManager()->endPin()->coordinate().latitude, c.endLat);
    }
    // A route line for the composed route, once; the end of guidance clears pins and line.
    kestros::maps::GeoCompanionRouteDetails details;
    details.setCoordinates({60.0, 24.0, 60.1, 24.1});
    navtest::mirror(manager, 1, details);
    drain();
    ASSERT_NE(manager.route(), nullptr);
    chrome->updateNavigationAnnotations();
    auto line = chrome->routeManager()->routeLine();
    ASSERT_NE(line, nullptr);
    // Updating again with an unchanged route must keep the same line object, not put a second line
    // on the map.
    chrome->updateNavigationAnnotations();
    EXPECT_EQ(chrome->routeManager()->routeLine(), line);
    chrome->configureForEndNavigation();
    EXPECT_EQ(chrome->routeManager()->routeLine(), nullptr);
    EXPECT_EQ(chrome->pinsManager()->startPin(), nullptr);
}

TEST_F(AppChromeTest, MapLoadingHoldsOneTokenUntilItEnds) {
    chrome = makeChrome({mapMode("Map")});
    auto map = chrome->mapView();
    chrome->willStartLoadingMap(*map);
    chrome->willStartLoadingMap(*map);
    EXPECT_TRUE(chrome->holdsMapLoadingToken());
    // A failure ends the loading as well. One end is enough after two starts, so the token is held
    // or not held and starts are not counted.
    chrome->didFailLoadingMap(*map, kestros::Error("GeoErrorDomain", -8));
    EXPECT_FALSE(chrome->holdsMapLoadingToken());
}

TEST_F(AppChromeTest, StatusBarTapAndMenuComeFromTheTopMode) {
    auto top = mapMode("Map");
    chrome = makeChrome({listMode("Home"), top});
    chrome->statusBarTapped();
    EXPECT_EQ(top->statusBarTaps, 1);
    // A top mode without an action group gives no controller at all, rather than an empty menu.
    EXPECT_EQ(chrome->actionController(), nullptr);
    top->group = ActionGroup::actionGroupWithActions(
        {kestros::ui::VUKActionSheetItem::actionWithTitle("Search", 0, nullptr)});
    auto menu = chrome->actionController();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actionGroup(), top->group);
    // The title is taken from the top mode's page, which TestMode names after the mode.
    chrome->invalidateTitle();
    EXPECT_EQ(chrome->title(), "Map");
}

// A finger pressing into the window at p, its force rising step by step, then lifting.
void forcePress(kestros::ui::Window& window, kestros::ui::Point p, std::vector<double> forces, uint64_t id = 7) {
    // The touch starts and ends without force; the shared id makes all these events one finger.
    kestros::ui::sendTouchWithForce(window, id, kestros::ui::TouchPhase::Began, p, 0);
    for (double f : forces) kestros::ui::sendTouchWithForce(window, id, kestros::ui::TouchPhase::Moved, p, f);
    kestros::ui::sendTouchWithForce(window, id, kestros::ui::TouchPhase::Ended, p, 0);
}

TEST_F(AppChromeTest, AForcePressShowsTheTopModesMenuWhoseRowsAreChosenByATap) {
    auto top = mapMode("Map");
    chrome = makeChrome({listMode("Home"), top});
    // The class-wide recognizer has to be this chrome's own, or presses in the window would be
    // judged by another one.
    ASSERT_EQ(ActionController::quassTapGestureRecognizer(), chrome->forcePressRecognizer());
    std::vector<std::string> chosen;
    auto item = [&](const std::string& title) {
        // The title is captured by value because the handler runs long after this lambda has
        // returned, while the vector outlives the menu and is captured by reference.
        return kestros::ui::VUKActionSheetItem::actionWithTitle(
            title, 0, [&chosen, title](kestros::ui::VUKActionSheetItem&) { chosen.push_back(title); });
    };
    auto picture = kestros::ui::Image::fromSurface(kestros::ui::Surface::make(8, 8), 2);
    // Pictures are matched to actions by position, and null marks an action without one.
    top->group = ActionGroup::actionGroupWithActions({item("Search"), item("Transit")}, 0, {picture, nullptr});
    const kestros::ui::Point centre{78, 97};

    // A light press (below the completing force) opens nothing.
    forcePress(*window, centre, {0.3, 0.6});
    drain();
    EXPECT_EQ(chrome->presentedViewController(), nullptr);
    EXPECT_EQ(top->menuWillAppear, 0);

    // A full press opens the menu once, while the finger is still down, the mode told first.
    kestros::ui::sendTouchWithForce(*window, 8, kestros::ui::TouchPhase::Began, centre, 0);
    kestros::ui::sendTouchWithForce(*window, 8, kestros::ui::TouchPhase::Moved, centre, 0.5);
    kestros::ui::sendTouchWithForce(*window, 8, kestros::ui::TouchPhase::Moved, centre, 0.95);
    // No drain has run since the press, so the menu must be presented while the touch event itself
    // is being handled.
    auto menu = std::dynamic_pointer_cast<ActionController>(chrome->presentedViewController());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actionGroup(), top->group);
    EXPECT_EQ(top->menuWillAppear, 1);
    // More force from the same finger must not open a second menu; the count of 1 below holds it
    // to that.
    kestros::ui::sendTouchWithForce(*window, 8, kestros::ui::TouchPhase::Moved, centre, 1.0);
    kestros::ui::sendTouchWithForce(*window, 8, kestros::ui::TouchPhase::Ended, centre, 0);
    advance(1s);
    EXPECT_EQ(top->menuWillAppear, 1);
    EXPECT_EQ(chrome->presentedViewController(), menu);
    EXPECT_TRUE(chosen.empty()) << "lifting the pressing finger chooses nothing";

    // Rows: the item's image (when it has one) beside its title; a tap on a row runs its item.
    window->layoutIfNeeded();
    const auto rows = menu->rowViews();
    ASSERT_EQ(rows.size(), 2u);
    // The picture, when there is one, is the row's first subview. The second row has none, so its
    // first subview must be something other than an image view.
    auto image = std::dynamic_pointer_cast<kestros::ui::ImageView>(rows[0]->subviews().front());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->image(), picture);
    EXPECT_EQ(nullptr, std::dynamic_pointer_cast<kestros::ui::ImageView>(rows[1]->subviews().front()));
    ASSERT_NE(rows[1]->window(), nullptr) << "the menu is not on screen";
    auto b = rows[1]->bounds();
    window->tap(rows[1]->convertPointTo({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2}, nullptr));
    advance(1s);
    EXPECT_EQ(chosen, std::vector<std::string>{"Transit"});
    EXPECT_EQ(chrome->presentedViewController(), nullptr);

    // A tap below the rows closes the menu without choosing anything.
    forcePress(*window, centre, {0.5, 1.0});
    advance(1s);
    ASSERT_TRUE(std::dynamic_pointer_cast<ActionController>(chrome->presentedViewController()));
    window->layoutIfNeeded();
    window->tap({78, 180});
    advance(1s);
    EXPECT_EQ(chrome->presentedViewController(), nullptr);
    EXPECT_EQ(chosen, std::vector<std::string>{"Transit"});
    // Two full presses, two notices: the light press at the start is not counted.
    EXPECT_EQ(top->menuWillAppear, 2);

    // A mode without a menu: a full press opens nothing.
    chrome->pushMode(listMode("List"), false);
    advance(1s);
    forcePress(*window, centre, {0.5, 1.0});
    drain();
    EXPECT_EQ(chrome->presentedViewController(), nullptr);
}

TEST_F(AppChromeTest, CornersHideTogether) {
    chrome = makeChrome({mapMode("Map")});
    auto masks = chrome->cornerMasks();
    ASSERT_EQ(masks.size(), 4u);
    for (const auto& m : masks) ASSERT_NE(m, nullptr);
    EXPECT_FALSE(chrome->cornersHidden());
    // One call must reach all four masks, which were fetched beforehand and are therefore the same
    // views the chrome had on screen.
    chrome->setCornersHidden(true);
    for (const auto& m : masks) EXPECT_TRUE(m->isHidden());
    EXPECT_TRUE(chrome->cornersHidden());
}

}  // namespace
}  // namespace peltomaps

#include "kestros/location/SimulatedLocation.h"

namespace peltomaps {
namespace {

TEST_F(AppChromeTest, TrackingButtonWithoutAnAnswerAboutAccessAsksAndStopsFollowing) {
    using kestros::location::AuthorizationStatus;
    struct Case {
        const char* name;
        bool servicesOn;
        AuthorizationStatus status;
        bool asks;
        bool prompts;
    } cases[] = {
        {"authorized", true, AuthorizationStatus::AuthorizedWhenInUse, false, false},
        {"not yet asked", true, AuthorizationStatus::NotDetermined, true, true},
        // With services off there is no prompt to show, but the map still stops following.
        {"services off", false, AuthorizationStatus::AuthorizedWhenInUse, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& simulated = kestros::location::SimulatedLocation::shared();
        simulated.setEnabled(c.servicesOn);
        simulated.setAuthorization(CompanionNavigationManager::kBundleIdentifier, c.status);
        // The simulated service is shared and its prompt count keeps growing, so the rows compare
        // a difference.
        int promptsBefore = simulated.authorizationPrompts(CompanionNavigationManager::kBundleIdentifier);
        chrome = makeChrome({mapMode("Map")});
        auto map = chrome->mapView();
        // This goes in as a tap on the tracking button, because the question about access belongs
        // to the button and not to setUserTrackingMode.
        map->setUserTrackingModeFromTrackingButton(kestros::maps::kUserTrackingModeFollow, false);
        drain();
        // The location service was asked and its answer recorded as the wearer's choice.
        EXPECT_EQ(simulated.authorizationPrompts(CompanionNavigationManager::kBundleIdentifier) - promptsBefore,
                  c.prompts ? 1 : 0);
        if (c.prompts) {
            // The simulated prompt is answered with a grant, yet the map has stopped following by
            // the check below. The wearer's tap is not carried out later, once access is given.
            EXPECT_EQ(simulated.userAuthorization(CompanionNavigationManager::kBundleIdentifier),
                      AuthorizationStatus::AuthorizedWhenInUse);
        }
        EXPECT_EQ(map->userTrackingMode(), c.asks ? kestros::maps::kUserTrackingModeNone : kestros::maps::kUserTrackingModeFollow);
        // Either way the hand-over activity is brought up to date.
        EXPECT_TRUE(chrome->hasDedoZeduzede());
        // The setting would outlast this row, so services are switched on again for whatever runs
        // next.
        simulated.setEnabled(true);
    }
}

}  // namespace
}  // namespace peltomaps

namespace peltomaps {
namespace {

TEST_F(AppChromeTest, TheFirstModeShowsBeforeTheMapWhichArrivesOneTurnLater) {
    chrome = PeltoAppChromeViewController::create();
    auto home = listMode("Home");
    chrome->pushMode(home, false);
    // Loads the view by hand. makeChrome would also load the map, and the moment before the map
    // exists could not be seen.
    auto root = chrome->view();
    EXPECT_TRUE(chrome->isCurrentMode(home));
    // Nothing has been drained yet: the mode is already current while the map is still to come.
    EXPECT_EQ(chrome->mapViewIfLoaded(), nullptr);
    auto containing = chrome->containingViewIfLoaded();
    ASSERT_NE(containing, nullptr);
    EXPECT_EQ(containing->superview(), root);
    EXPECT_EQ(containing->backgroundColor(), kestros::ui::Color::black());
    drain();
    auto map = chrome->mapViewIfLoaded();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->superview(), containing);
    // The pages lie above the map.
    auto nav = chrome->navController()->view();
    const auto& subviews = root->subviews();
    // Later siblings are drawn over earlier ones, so a smaller index means lying further down.
    auto at = [&](const kestros::ui::ViewPtr& v) { return std::find(subviews.begin(), subviews.end(), v) - subviews.begin(); };
    EXPECT_LT(at(containing), at(nav));
}

}  // namespace
}  // namespace peltomaps

namespace peltomaps {
namespace {

TEST_F(AppChromeTest, ADoubleTapOnTheMapBecomesTheZoomFocus) {
    // A map page lets touches on its empty parts through to the map, as the browsing page does.
    struct ToTheMap : PassThroughViewControllerDelegate {
        // The map does not exist yet when the page needs its delegate, so the pointer is filled in
        // after makeChrome. Being weak, it gives null until then and does not keep the map alive.
        std::weak_ptr<kestros::maps::MapView> map;
        kestros::ui::ViewPtr passThroughView() override { return map.lock(); }
    };
    auto toTheMap = std::make_shared<ToTheMap>();
    auto mode = mapMode("Map");
    auto page = PassThroughViewController::create();
    page->setDelegate(toTheMap);
    mode->page = page;
    chrome = makeChrome({mode});
    auto map = chrome->mapView();
    toTheMap->map = map;
    ASSERT_FALSE(map->isHidden());
    kestros::ui::Point at{40, 60};
    // Worked out before the taps, because a zoom started by them could change which coordinate
    // lies under the point.
    auto expected = map->convertPointToCoordinate(at);
    window->tap(at, 1);
    advance(100ms);
    // The second tap carries a tap count of 2 and follows 100 ms after the first, so the pair is
    // taken as a double tap.
    window->tap(at, 2);
    advance(1s);
    // A tolerance of 0.000001 degrees of latitude is roughly 0.1 metres on the ground.
    EXPECT_NEAR(chrome->crownZoomFocus().coordinate().latitude, expected.latitude, 1e-6);
    EXPECT_NEAR(chrome->crownZoomFocus().coordinate().longitude, expected.longitude, 1e-6);
}

}  // namespace
}  // namespace peltomaps

namespace peltomaps {
namespace {

using namespace testsupport;

class AppChromeCrownTest : public ChromeTest {};

// Counts the crown steps that reach it and turns each one down, so the step stays unhandled and
// the window's own result can be checked as well.
struct CountingView : kestros::ui::View {
    explicit CountingView(const kestros::ui::Rect& frame) : View(frame) {}
    int steps = 0;
    bool crownRotated(const kestros::ui::CrownEvent&) override {
        ++steps;
        return false;
    }
};

TEST_F(AppChromeCrownTest, AStepTheChromeLeavesReachesEachLaterResponderOnce) {
    auto container = kestros::ui::ViewController::create();
    auto holder = kestros::ui::makeView<CountingView>(kestros::ui::Rect{{0, 0}, {156, 195}});
    // The chrome's view is placed inside another controller's view instead of being the window's
    // root, which gives the chain a responder after the chrome.
    container->setView(holder);
    window->setRootViewController(container);
    window->makeKeyAndVisible();
    chrome = PeltoAppChromeViewController::create();
    chrome->pushMode(listMode("Home"), false);
    holder->addSubview(chrome->view());
    drain();
    // The window's crown chain runs from a field on the chrome's view through the chrome to the
    // view holding it.
    auto field = kestros::ui::TextField::create({{0, 0}, {40, 20}});
    chrome->view()->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    EXPECT_FALSE(window->sendCrownRotation(0.1));
    // Exactly one step: a chrome that passed the event on by itself and also left it to the chain
    // would make this 2.
    EXPECT_EQ(holder->steps, 1);
}

}  // namespace
}  // namespace peltomaps

namespace peltomaps {
namespace {

using namespace testsupport;

class AppChromeStateTest : public ChromeTest {};

TEST_F(AppChromeStateTest, TraitsTakeTheMapModeFromTheMapTypeAndLeaveOthersUnset) {
    chrome = makeChrome({mapMode("Map")});
    auto map = chrome->mapView();
    ASSERT_NE(map, nullptr);
    // Several map types share a mode: 0 and 6 give 1, 1 and 3 give 2, 2 and 4 give 3, and 13 alone
    // gives 4. The remaining rows name types that must not set a mode.
    struct Case {
        int mapType;
        std::optional<int32_t> mode;
    } cases[] = {{0, 1},  {1, 2},  {2, 3},  {3, 2},  {4, 3},  {6, 1},  {13, 4}, {5, std::nullopt},
                 {7, std::nullopt}, {12, std::nullopt}, {14, std::nullopt}, {40, std::nullopt}};
    // The expected value for those types is read from the service's default traits, not assumed to
    // be empty.
    const auto unset = kestros::maps::MapService::sharedService().defaultTraits().mode;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mapType);
        // One map goes through all the rows, so a mode left over from an earlier type would show:
        // 5 follows 13 and must not come out as 4.
        map->setMapType(c.mapType);
        auto traits = chrome->newTraits();
        ASSERT_TRUE(traits);
        EXPECT_EQ(traits->mode, c.mode ? c.mode : unset);
        // A level of zero or less is left out of the traits instead of being sent as a number.
        EXPECT_EQ(traits->mapZoomLevel, map->zoomLevel() > 0 ? std::optional<double>(map->zoomLevel()) : std::nullopt);
    }
}

TEST_F(AppChromeStateTest, RestoredDisplayOptionsSetTheMapTypeAndTrackingByTheStoredRule) {
    // Stored type 3 gives transit and stored type 2 gives standard, while 0 or nothing leaves the
    // map's type alone. Tracking has no such "keep" value: a stored 5, or none, ends as 0.
    struct Case {
        const char* name;
        int before;
        std::optional<int32_t> storedType;
        std::optional<int32_t> storedTracking;
        int type;
        int tracking;
    } cases[] = {
        {"stored transit", 0, 3, 1, kestros::maps::kMapTypeTransit, 1},
        {"other stored type", kestros::maps::kMapTypeTransit, 2, 2, kestros::maps::kMapTypeStandard, 2},
        {"type 0 keeps the map's", kestros::maps::kMapTypeTransit, 0, 5, kestros::maps::kMapTypeTransit, 0},
        {"nothing stored", kestros::maps::kMapTypeTransit, std::nullopt, std::nullopt, kestros::maps::kMapTypeTransit, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chrome = makeChrome({mapMode("Map")});
        auto map = chrome->mapView();
        ASSERT_NE(map, nullptr);
        map->setMapType(c.before);
        // Following is switched on first, so the rows that expect 0 prove that restoring turns it
        // off.
        map->setUserTrackingMode(kestros::maps::kUserTrackingModeFollow);
        kestros::maps::URLOptions options;
        options.mapType = c.storedType;
        options.userTrackingMode = c.storedTracking;
        MapsActivity record;
        record.setDisplayOptions(options);
        chrome->setMapsActivity(record);
        // No drain comes first: the type and the tracking mode must be in place when
        // setMapsActivity returns.
        EXPECT_EQ(map->mapType(), c.type);
        EXPECT_EQ(map->userTrackingMode(), c.tracking);
        // Saved again, the type and mode come back in their stored forms.
        auto saved = chrome->mapsActivity();
        ASSERT_TRUE(saved && saved->displayOptions());
        // Saving does not give back what was stored. The second row stored 2, the map became
        // standard, and standard is written as 0.
        EXPECT_EQ(saved->displayOptions()->mapType, std::optional<int32_t>(c.type == kestros::maps::kMapTypeTransit ? 3 : 0));
        EXPECT_EQ(saved->displayOptions()->userTrackingMode, std::optional<int32_t>(c.tracking));
    }
}

TEST_F(AppChromeStateTest, AFailedLocateWhileFollowingAlertsWithTheRefusalThenStopsFollowing) {
    chrome = makeChrome({mapMode("Map")});
    auto map = chrome->mapView();
    ASSERT_NE(map, nullptr);
    map->setUserTrackingMode(kestros::maps::kUserTrackingModeFollow);
    kestros::Error denied(kestros::location::kLocationErrorDomain, kestros::location::kLocationErrorDenied);
    denied.set(kestros::location::kLocationRecoverySuggestionKey,
               std::string(kestros::location::kLocationDeniedRecoverySuggestion));
    chrome->didFailToLocateUser(*map, denied);
    // Following has already stopped when the call returns, whereas the sheet is looked for after
    // the next turn of the main queue.
    EXPECT_EQ(map->userTrackingMode(), kestros::maps::kUserTrackingModeNone);
    drain();
    auto sheet = std::dynamic_pointer_cast<PeltoAlertSheetController>(chrome->presentedViewController());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->message(), kestros::location::kLocationDeniedRecoverySuggestion);
    tapActionRow(*sheet, 0);
    advance(1s);
    EXPECT_EQ(chrome->presentedViewController(), nullptr);
}

TEST_F(AppChromeStateTest, TheIndicatorStaysQuietWhileTheWearerHandlesTheMap) {
    // The suppression is read from the shared controller, so that controller has to be in place
    // before the chrome and the map are used.
    PeltoLoadingIndicatorController::installAsSharedInstance();
    chrome = makeChrome({mapMode("Map")});
    auto map = chrome->mapView();
    auto indicator = PeltoLoadingIndicatorController::sharedController();
    chrome->didStartUserInteraction(*map);
    EXPECT_TRUE(indicator->isSuppressed());
    chrome->didStopUserInteraction(*map);
    EXPECT_FALSE(indicator->isSuppressed());
}

TEST_F(AppChromeStateTest, TheHandOverSavedOffTheMainThreadIsAssembledOnIt) {
    auto mode = mapMode("Map");
    bool onMain = false;
    // Records which queue the mode was asked on, since the mode's pages and map belong to the main
    // thread.
    mode->populate = [&](MapsActivity&, MapsActivityFidelity) { onMain = kestros::dispatch::Queue::main()->isCurrent(); };
    chrome = makeChrome({mode});
    auto activity = chrome->dedoZeduzede();
    // Written by the saving thread and polled by this one, hence atomic.
    std::atomic<bool> done{false};
    std::thread saver([&] {
        chrome->dedoZeduzedeWillSave(*activity);
        done = true;
    });
    // The saving thread waits for the main queue, which this thread serves.
    for (int i = 0; i < 1000 && !done; ++i) {
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    saver.join();
    EXPECT_TRUE(onMain);
    const auto* payload = activity->userInfo().get(kPeltoMapsActivityPayloadKey);
    EXPECT_TRUE(payload && payload->isData());
}

TEST_F(AppChromeStateTest, PansAndZoomsAreReportedWithTheMapsRegionAndZoomLevel) {
    chrome = makeChrome({mapMode("Map")});
    auto map = chrome->mapView();
    map->setZoomLevel(11.5);
    // Gesture 0 is reported as 52. Gesture 1 depends on its direction, 0 giving 51 and 1 giving
    // 50, the same two numbers the crown produces. Gesture 2 is not reported, whatever the table's
    // direction says.
    struct Case {
        const char* name;
        int gesture, direction;
        std::optional<int32_t> action;
    } cases[] = {
        {"pan", 0, 0, 52}, {"zoom out", 1, 0, 51}, {"zoom in", 1, 1, 50}, {"other gesture", 2, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so that exactly one report, or none, can be asked for below.
        kestros::maps::usage::clear();
        chrome->didStopRespondingToGesture(*map, c.gesture, c.direction, false);
        auto reports = kestros::maps::usage::readReports();
        if (!c.action) {
            EXPECT_TRUE(reports.empty());
            continue;
        }
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].action, c.action);
        ASSERT_TRUE(reports[0].traits.isDictionary());
        const auto* region = reports[0].traits.get("hasMapRegion");
        ASSERT_TRUE(region && region->isBool());
        EXPECT_TRUE(region->boolValue());
        const auto* zoom = reports[0].traits.get("mapZoomLevel");
        ASSERT_TRUE(zoom && zoom->isNumber());
        EXPECT_DOUBLE_EQ(zoom->asDouble(), map->zoomLevel());
    }
}

TEST_F(AppChromeStateTest, EveryModeChangeBringsTheHandOverUpToDate) {
    auto closed = listMode("Private");
    // Refuses continuation, so there must be no activity while this mode is on top.
    closed->continuation = false;
    chrome = makeChrome({closed});
    drain();
    EXPECT_FALSE(chrome->hasDedoZeduzede());
    chrome->pushMode(mapMode("Map"), false);
    // The test does not ask for an update itself; the push, and later the pop, must bring it about
    // by the end of the drain.
    drain();
    EXPECT_TRUE(chrome->hasDedoZeduzede());
    chrome->popModeAnimated(false);
    drain();
    EXPECT_FALSE(chrome->hasDedoZeduzede());
}

TEST_F(AppChromeStateTest, StatusBarTransitionsStartFromACommittedCopyOfTheTopPagesItem) {
    // Takes note of which of the two entry points was used and with what, and leaves completing
    // the transition to the test.
    struct Transition : StatusBarTransition {
        std::shared_ptr<PeltoStatusBarAnimationController> animated, interactive;
        float percentage = -1;
        kestros::ui::ViewController* in = nullptr;
        void animate(const std::shared_ptr<PeltoStatusBarAnimationController>& c) override { animated = c; }
        void startInteractiveTransition(const std::shared_ptr<PeltoStatusBarAnimationController>& c, float p,
                                        kestros::ui::ViewController& vc) override {
            interactive = c;
            percentage = p;
            in = &vc;
        }
    };
    auto mode = listMode("Guidance");
    chrome = makeChrome({mode});
    auto top = chrome->topViewController();
    ASSERT_NE(top, nullptr);
    auto pageItem = PeltoStatusBarItem::itemForViewController(*top);
    // Changed on the page's own item just before the transitions, so the title found on the
    // from-item shows that the copy was made from the current state.
    pageItem->setTitle("Guidance");
    for (bool interactive : {false, true}) {
        SCOPED_TRACE(interactive);
        auto target = PeltoStatusBarItem::create();
        target->setTitle("Arriving");
        Transition transition;
        std::vector<bool> completions;
        auto done = [&](bool finished) { completions.push_back(finished); };
        if (interactive) chrome->beginInteractiveStatusBarTransitionToItem(target, transition, 0.25f, done);
        else chrome->updateStatusBarItem(target, transition, done);
        auto controller = interactive ? transition.interactive : transition.animated;
        ASSERT_NE(controller, nullptr);
        // Each call must use its own entry point and leave the other untouched.
        EXPECT_EQ(interactive ? transition.animated : transition.interactive, nullptr);
        // The from-item is a copy of the page's own, both committed without animation.
        EXPECT_NE(controller->fromItem(), pageItem);
        EXPECT_EQ(controller->fromItem()->title(), "Guidance");
        EXPECT_FALSE(controller->fromItem()->hasPendingChanges());
        EXPECT_EQ(controller->toItem(), target);
        EXPECT_FALSE(target->hasPendingChanges());
        ASSERT_NE(controller->containerView(), nullptr);
        EXPECT_EQ(controller->containerView()->superview(), chrome->view());
        if (interactive) {
            EXPECT_FLOAT_EQ(transition.percentage, 0.25f);
            // The interactive start is also given the controller it runs in, which must be the
            // chrome itself and not its top page.
            EXPECT_EQ(transition.in, chrome.get());
        }
        // Completed by hand inside the loop, while the vector that the callback refers to still
        // exists.
        controller->completeTransition(true);
        EXPECT_EQ(completions, std::vector<bool>{true});
    }
}

TEST_F(AppChromeStateTest, TheObscuredTopIsAtLeastTheStatusBarsHeight) {
    chrome = makeChrome({mapMode("Map")});
    for (int32_t options : {0, 1, 2, 3}) {
        SCOPED_TRACE(options);
        // The qualified call bypasses the override and gives the base class's insets for the same
        // object in the same state.
        auto inherited = chrome->PeltoChromeViewController::obscuredInsetsForBoundsOptions(options);
        auto insets = chrome->obscuredInsetsForBoundsOptions(options);
        // The wrist chrome leaves the bar out of its own insets.
        EXPECT_LT(inherited.top, PeltoStatusBarHeight());
        // Given the check above, the larger value here is the bar's height in each row; the
        // maximum would keep a taller inherited inset. The other three sides pass through
        // unchanged.
        EXPECT_DOUBLE_EQ(insets.top, std::max(inherited.top, PeltoStatusBarHeight()));
        EXPECT_DOUBLE_EQ(insets.left, inherited.left);
        EXPECT_DOUBLE_EQ(insets.bottom, inherited.bottom);
        EXPECT_DOUBLE_EQ(insets.right, inherited.right);
    }
}

TEST_F(AppChromeStateTest, GoingBackReportsThePoppedPagesTitle) {
    auto lower = listMode("Home");
    auto upper = listMode("Eateries near Tampere");
    chrome = makeChrome({lower, upper});
    // Clears what building the chrome and pushing the two modes may have reported, so the reports
    // read below belong to the pop.
    kestros::maps::usage::clear();
    chrome->popModeAnimated(false);
    drain();
    auto reports = kestros::maps::usage::readReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().eventKey, std::optional<std::string>("GO_BACK"));
    // The value names the page that was left, not Home, which the pop uncovers, so the title has
    // to be taken before the page is gone.
    EXPECT_EQ(reports.back().eventValue, std::optional<std::string>("Eateries near Tampere"));
}

}  // namespace
}  // namespace peltomaps
