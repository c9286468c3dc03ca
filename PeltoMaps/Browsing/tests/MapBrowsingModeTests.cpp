/*
 * Drives the map browsing mode inside a chrome and checks the map, the mode stack, the usage
 * reports and the recorded sounds. Each test calls start() to put the mode on top of a list, then
 * acts on the mode, the map or the window. Answers of the map service are delayed, so a test steps
 * time with advance() and lets pending work finish with drain() before it looks. The second
 * fixture builds on the first and sends its touches as messages to the event service, to settle
 * whether the status bar or the page below gets them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "PeltoMaps/App/PeltoMapsProgram.h"
#include "PeltoMaps/Browsing/ContactPickerViewControllers.h"
#include "PeltoMaps/Browsing/PeltoMapBrowsingModeController.h"
#include "PeltoMaps/Coordinator/PeltoMapsLoadingModeController.h"
#include "PeltoMaps/Lists/PeltoSearchViewController.h"
#include "PeltoMaps/Nearby/PeltoNearbyViewController.h"
#include "PeltoMaps/PlaceCard/PeltoMapsWrapperModeController.h"
#include "PeltoMaps/PlaceCard/PeltoPlaceCardViewController.h"
#include "PeltoMaps/Root/PeltoAlertSheetController.h"
#include "PeltoMaps/Root/tests/PeltoAppChromeTestSupport.h"
#include "PeltoMaps/State/MapsActivity.h"
#include "PeltoMaps/Theme/PeltoErrorExtras.h"
#include "PeltoMaps/Theme/PeltoTheme.h"
#include "PeltoMaps/Wrist/PeltoMapItemAnnotation.h"
#include "PeltoMaps/Wrist/PeltoPinsManager.h"
#include "kestros/audio/SystemSound.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/maps/MapService.h"
#include "kestros/maps/ResourceManifest.h"
#include "kestros/maps/ServiceFixture.h"
#include "kestros/maps/UsageLog.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/PressForce.h"
#include "kestros/scene/Application.h"
#include "kestros/ui/EventInjectionService.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/TextField.h"
#include "kestros/ui/Window.h"

namespace peltomaps {
namespace {

using namespace std::chrono_literals;
namespace km = kestros::maps;
namespace ui = kestros::ui;

// The tests depend on these values. Ids 601 and 602 are looked up by number, the city is the title
// expected at the town, and the geocode query is the street and city of the contact's address
// joined by a comma. A change here has to be repeated in the expectations.
constexpr char kFixture[] = R"({
  "categories": [{"id": "food", "name": "Food & Drink", "style": {"1": 3}}],
  "places": [
    {"muid": 601, "name": "Kivisilta Bakery", "latitude": 61.5001, "longitude": 23.8001,
     "address": {"Street": "2 Torikatu", "City": "Kivisilta", "Country": "Valkonia"}},
    {"muid": 602, "name": "Aunt Ilse's House", "latitude": 61.4900, "longitude": 23.7900,
     "address": {"Street": "5 Koivutie", "City": "Kivisilta", "Country": "Valkonia"}}
  ],
  "geocodes": [{"query": "5 Koivutie, Kivisilta", "places": [602]}],
  "reverseGeocodeRadius": 3000
})";

// Lies 0.0001 degrees from the bakery in both directions, roughly a dozen metres, so the town
// geocodes to Kivisilta.
constexpr km::Coordinate kTown{61.5, 23.8};

// Holds what start() builds: the list mode at the bottom, the chrome's map and the browsing mode.
// Building is left to start() and not to SetUp() because some tests must change the map before the
// mode becomes current.
class MapBrowsingModeTest : public testsupport::ChromeTest {
protected:
    void SetUp() override {
        ChromeTest::SetUp();
        // The app's own string tables, in English.
        setEnvironment("KESTROS_BUNDLE_PATH", PELTOMAPS_RESOURCES_DIR);
        // Pinned because the tests compare visible words such as "Map", "Search" and "OK".
        kestros::bundle::setPreferredLanguages({"en"});
        const auto path = kestros::root::path(km::kMapServiceFixturePath);
        ASSERT_TRUE(kestros::root::createDirectories(path.parent_path()));
        ASSERT_TRUE(kestros::root::writeFileAtomically(path, kFixture));
        // The delay leaves a gap between asking and answering, in which a test can see the state
        // before the answer, such as a placeholder card or the default title.
        km::MapService::sharedService().setAnswerDelay(100ms);
        // soundsPlayed() counts everything on record, so each test has to begin with an empty one.
        kestros::audio::clearRecordedSounds();
    }
    void TearDown() override {
        // The language choice reaches beyond this object, so it is taken back before the base
        // tears down.
        kestros::bundle::setPreferredLanguages({});
        ChromeTest::TearDown();
    }

    // A chrome with a list below and the browsing mode on top, the map at the town.
    void start(std::function<void(km::MapView&)> before = {}) {
        list = listMode("list");
        chrome = makeChrome({list});
        map = chrome->mapView();
        ASSERT_TRUE(map);
        map->setCenterCoordinate(kTown);
        map->setZoomLevel(14);
        // Runs once the map has its place and zoom but before the mode exists, so whatever differs
        // afterwards was done by the mode becoming current.
        if (before) before(*map);
        mode = PeltoMapBrowsingModeController::create();
        chrome->pushMode(mode, false);
        // The first drain finishes the push, and the one after the layout finishes whatever the
        // layout set off.
        drain();
        window->layoutIfNeeded();
        drain();
        // A fatal assertion in a helper leaves only the helper. The test body carries on, so a
        // failure here brings others after it.
        ASSERT_EQ(chrome->currentMode(), mode);
    }

    // Reports without an action are left out and the order of the log is kept, so back() is the
    // last action logged.
    std::vector<int32_t> reportedActions() {
        std::vector<int32_t> out;
        for (const auto& r : km::usage::readReports()) {
            if (r.action) out.push_back(*r.action);
        }
        return out;
    }
    // Entries without the start flag are skipped, so they do not count as a second play.
    size_t soundsPlayed(SystemSoundID id) {
        auto sounds = kestros::audio::recordedSounds();
        return std::count_if(sounds.begin(), sounds.end(), [id](const auto& s) { return s.id == id && s.start; });
    }
    bool recognizerOnMap() {
        // This local hides the fixture's member of the same name; here it means the map's
        // recognizers and not the list mode.
        const auto& list = map->gestureRecognizers();
        return std::find(list.begin(), list.end(), mode->longPressRecognizer()) != list.end();
    }

    std::shared_ptr<testsupport::TestMode> list;
    km::MapViewPtr map;
    PeltoMapBrowsingModePtr mode;
};

TEST_F(MapBrowsingModeTest, BecomingCurrentFacesNorthFollowsTheWearerOnceAndShowsTheDefaultTitle) {
    // The map is turned to 40 before the push, so the heading of 0 below can only come from the
    // mode.
    start([](km::MapView& m) {
        auto camera = m.camera();
        camera.heading = 40;
        m.setCamera(camera);
    });
    EXPECT_EQ(map->camera().heading, 0);
    EXPECT_EQ(map->userTrackingMode(), km::kUserTrackingModeFollow);
    // The wish to centre is used up by the first appearance, which is why tracking stays off after
    // the pop at the end of this test.
    EXPECT_FALSE(mode->shouldCenterMapOnUserLocation());
    EXPECT_TRUE(map->canSelectPOIs());
    EXPECT_TRUE(map->showsUserLocation());
    EXPECT_TRUE(recognizerOnMap());
    EXPECT_EQ(mode->browsingViewController()->title(), "Map");
    EXPECT_EQ(mode->browsingViewController()->mapView(), map);
    // Touches on the page's empty area reach the map.
    auto page = mode->viewController()->view();
    page->setFrame(ui::Rect{0, 0, 156, 195});
    auto hit = page->hitTest({80, 40});
    ASSERT_TRUE(hit);
    // Either the map or one of its subviews may answer; what matters is that the page does not
    // keep the touch.
    EXPECT_TRUE(hit == map || hit->isDescendantOf(*map));

    // Covered: the press is off the map; back on top it faces north again but does not recentre.
    auto card = listMode("card");
    chrome->pushMode(card, false);
    drain();
    EXPECT_FALSE(recognizerOnMap());
    // Tracking and heading are both changed while the mode is covered. After the pop the heading
    // must be back at 0 while tracking stays off, which tells the repeated step from the one done
    // once.
    map->setUserTrackingMode(km::kUserTrackingModeNone);
    auto camera = map->camera();
    camera.heading = 90;
    map->setCamera(camera);
    chrome->popModeAnimated(false);
    drain();
    EXPECT_EQ(map->camera().heading, 0);
    EXPECT_EQ(map->userTrackingMode(), km::kUserTrackingModeNone);
    EXPECT_TRUE(recognizerOnMap());
}

TEST_F(MapBrowsingModeTest, TheMapTypeFollowsThePreferenceAndTheMenuOffersTheOther) {
    // Only the stored 13 gives the transit map. No value and a 5 both lead to the standard one, so
    // an unexpected number falls back rather than failing.
    struct Case {
        std::optional<int64_t> stored;
        int type;
        PeltoMapBrowsingMenuItem::Kind offered;
    } cases[] = {
        {std::nullopt, km::kMapTypeStandard, PeltoMapBrowsingMenuItem::Kind::Transit},
        {5, km::kMapTypeStandard, PeltoMapBrowsingMenuItem::Kind::Transit},
        {13, km::kMapTypeTransit, PeltoMapBrowsingMenuItem::Kind::Standard},
    };
    start();
    for (const auto& c : cases) {
        // A trace of -1 marks the case with nothing stored.
        SCOPED_TRACE(c.stored.value_or(-1));
        auto& defaults = kestros::prefs::UserDefaults::standard();
        if (c.stored) {
            ASSERT_TRUE(defaults.setInteger(*c.stored, kPeltoPreferredMapTypeKey));
        } else {
            // Removing the key makes this case independent of what ran before it.
            defaults.removeObject(kPeltoPreferredMapTypeKey);
        }
        mode->updateMapTypeToDefault();
        EXPECT_EQ(map->mapType(), c.type);
        EXPECT_EQ(mode->menuItems().back().kind, c.offered);
    }
    // Choosing from the menu stores the choice.
    mode->menuItems().back().action();  // Standard
    EXPECT_EQ(kestros::prefs::UserDefaults::standard().integerForKey(kPeltoPreferredMapTypeKey), 0);
    EXPECT_EQ(map->mapType(), km::kMapTypeStandard);
    auto actions = reportedActions();
    EXPECT_EQ(actions.back(), kPeltoBrowsingUsageStandardChosen);
}

TEST_F(MapBrowsingModeTest, TheMenuOffersNearbyOnlyOnceCategoriesAreAvailable) {
    using K = PeltoMapBrowsingMenuItem::Kind;
    start();
    // Every call builds the menu afresh and adds a usage report, which matters for the count
    // further down.
    auto kinds = [&] {
        std::vector<K> out;
        for (const auto& i : mode->menuItems()) out.push_back(i.kind);
        return out;
    };
    // Checked straight after start(), before the answer about categories has had time to come.
    EXPECT_FALSE(mode->showNearby());
    EXPECT_EQ(kinds(), (std::vector<K>{K::Search, K::Contacts, K::Transit}));
    EXPECT_EQ(mode->menuItems()[0].imageName, "quass_search-regular");
    // The size word goes into the picture name when the menu is built, so the very next build
    // shows the change. The screen is shared, so the variant is put back at once.
    ui::Screen::main().setVariant(ui::DeviceVariant::Compact);
    EXPECT_EQ(mode->menuItems()[2].imageName, "quass_transit-compact");
    ui::Screen::main().setVariant(ui::DeviceVariant::Regular);
    advance(3s);  // the availability check and its answer
    EXPECT_TRUE(mode->showNearby());
    EXPECT_EQ(kinds(), (std::vector<K>{K::Search, K::Nearby, K::Contacts, K::Transit}));
    // The 4 comes from two kinds() calls and two direct menuItems() calls. Another build above
    // this line would change it, while actionGroup() runs after the log was read and does not
    // count.
    const auto actions = reportedActions();
    // One report for every build of the menu above.
    EXPECT_EQ(std::count(actions.begin(), actions.end(), kPeltoBrowsingUsageMenuShown), 4);
    // The toolkit's group carries the same titles in the same order.
    auto group = mode->actionGroup();
    ASSERT_EQ(group->actions().size(), 4u);
    EXPECT_EQ(group->actions()[0]->title(), "Search");
    EXPECT_EQ(group->actions()[1]->title(), "Nearby");
}

TEST_F(MapBrowsingModeTest, ALongPressDropsAPinSnappingToTheWearerWithinThirtyPoints) {
    start();
    map->updateUserLocation(kestros::location::Location::make(kTown.latitude, kTown.longitude, 10));
    // Taken once before the presses, so both cases measure from the same point.
    const auto puck = map->convertCoordinateToPoint(kTown);
    struct Case {
        const char* name;
        double offset;
        bool snaps;
    } cases[] = {{"20 points away", 20, true}, {"31 points away", 31, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only x is shifted, so the offset is the whole distance: 20 lies within thirty points and
        // snaps, 31 lies outside and keeps the finger's own place.
        const ui::Point at{puck.x + c.offset, puck.y};
        mode->handleLongPressState(ui::GestureState::Began, at);
        const auto pin = chrome->pinsManager()->droppedPin();
        ASSERT_TRUE(pin);
        // The snapped pin must have the wearer's exact coordinate, not merely one close to it.
        const auto expected = c.snaps ? kTown : map->convertPointToCoordinate(at);
        EXPECT_DOUBLE_EQ(pin->coordinate().latitude, expected.latitude);
        EXPECT_DOUBLE_EQ(pin->coordinate().longitude, expected.longitude);
    }
    // Other states of the press do nothing.
    const auto before = chrome->pinsManager()->droppedPin();
    for (auto s : {ui::GestureState::Changed, ui::GestureState::Ended, ui::GestureState::Cancelled}) {
        mode->handleLongPressState(s, {puck.x + 40, puck.y + 40});
    }
    // Compares pointers, so even a new pin at the same place would fail.
    EXPECT_EQ(chrome->pinsManager()->droppedPin(), before);
    const auto actions = reportedActions();
    // The two Began calls account for both reports; the three other states must add none.
    EXPECT_EQ(std::count(actions.begin(), actions.end(), kPeltoBrowsingUsagePinDropped), 2);
}

TEST_F(MapBrowsingModeTest, APinLandingBumpsOnce) {
    start();
    mode->dropPinAtCoordinate(kTown);
    // The bump may still be waiting for the landing or may have sounded during the call, and
    // either is accepted here. The sum is settled below, where two landing callbacks must still
    // leave exactly one sound.
    EXPECT_TRUE(mode->shouldBumpOnPinDrop() || soundsPlayed(kPeltoSoundPinDropped) == 1);
    mode->didAnimateInAnnotationViews(*map);
    mode->didAnimateInAnnotationViews(*map);
    EXPECT_EQ(soundsPlayed(kPeltoSoundPinDropped), 1u);
    EXPECT_FALSE(mode->shouldBumpOnPinDrop());
}

TEST_F(MapBrowsingModeTest, ZoomingByTheUserToTheClosestLevelTicksOnce) {
    start();
    // This flag tells whose zoom it is. With it off, reaching the limit has to stay silent.
    chrome->setZoomLevelChangedByUser(false);
    map->setZoomLevel(map->maximumZoomLevel());  // by code
    drain();
    EXPECT_EQ(soundsPlayed(kPeltoSoundZoomLimit), 0u);
    // Leaves the limit while the flag is still off, so that the next zoom is a real change to the
    // maximum and not a repeat of the same level.
    map->setZoomLevel(15);
    chrome->setZoomLevelChangedByUser(true);
    map->setZoomLevel(map->maximumZoomLevel());
    // Moves the map without changing the zoom: the region changes at the limit, and that must not
    // tick a second time.
    map->setCenterCoordinate({61.501, 23.8});  // same zoom again
    drain();
    EXPECT_EQ(soundsPlayed(kPeltoSoundZoomLimit), 1u);
}

TEST_F(MapBrowsingModeTest, MapLoadingAlertsComeAtMostOnceAMinute) {
    const kestros::Error transport(kPLMDeviceConnectionErrorDomain, kPLMDeviceConnectionErrorTransport);
    struct Case {
        kestros::time::Duration apart;
        int alerts;
    } cases[] = {{30s, 1}, {61s, 2}};
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alerts);
        // Longer than the minute between alerts, so the first failure of the second case is not
        // held back by the last one of the first case.
        advance(2min);  // clear of any earlier alert
        int shown = 0;
        // An alert is recognised by a new time stamp, as the sheet of an earlier alert may still
        // be up. With 30 seconds between failures only the first changes the stamp; with 61 both
        // do.
        double last = mode->lastErrorShownTime();
        for (int i = 0; i < 2; ++i) {
            if (i) advance(c.apart);
            mode->didFailLoadingMap(*map, transport);
            if (mode->lastErrorShownTime() != last) ++shown;
            last = mode->lastErrorShownTime();
        }
        EXPECT_EQ(shown, c.alerts);
    }
    auto sheet = std::dynamic_pointer_cast<PeltoAlertSheetController>(chrome->presentedViewController());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->message(), "Quillon Vantle couldn't load Maps because it couldn't connect to your Handrel.");
    EXPECT_EQ(sheet->actions().at(0)->title(), "OK");
    // Other errors show nothing while the network is reachable.
    advance(2min);
    const double before = mode->lastErrorShownTime();
    // The service has not been set offline in this test, and two minutes have passed, so neither
    // the network nor the minute limit explains the outcome: the error itself is of a kind that
    // stays quiet.
    mode->didFailLoadingMap(*map, kestros::Error("SomeOtherDomain", 1));
    EXPECT_EQ(mode->lastErrorShownTime(), before);
}

TEST_F(MapBrowsingModeTest, AnUnreachableNetworkAlertsAgainOnlyAfterReachabilityOrTheBackground) {
    start();
    const kestros::Error other("SomeOtherDomain", 1);
    auto& service = km::MapService::sharedService();
    // Offline is what makes this same error worth an alert; the test before shows it being ignored
    // while online.
    service.setOffline(true);
    advance(2min);
    mode->didFailLoadingMap(*map, other);
    EXPECT_TRUE(mode->hasShownErrorSinceLastReachable());
    EXPECT_TRUE(mode->isRegisteredForReachability());
    const double first = mode->lastErrorShownTime();
    // Waiting alone is not enough. The minute is over, yet the flag from the first alert still
    // holds the second back.
    advance(2min);
    mode->didFailLoadingMap(*map, other);
    EXPECT_EQ(mode->lastErrorShownTime(), first);

    service.setOffline(false);
    // The return of the network reaches the mode as pending work, so it has to be drained before
    // the flag is read.
    drain();
    EXPECT_FALSE(mode->hasShownErrorSinceLastReachable());
    EXPECT_FALSE(mode->isRegisteredForReachability());
    service.setOffline(true);
    // No wait is needed: the first alert is already two minutes old, so only the cleared flag
    // decides here.
    mode->didFailLoadingMap(*map, other);
    EXPECT_NE(mode->lastErrorShownTime(), first);

    // The background clears the flag and the time stamp.
    kestros::notify::NotificationCenter::defaultCenter().post(kPeltoApplicationDidEnterBackgroundNotification);
    // Read with no drain() in between, so the mode has to react while the notification is being
    // posted.
    EXPECT_FALSE(mode->hasShownErrorSinceLastReachable());
    EXPECT_EQ(mode->lastErrorShownTime(), 0);
    EXPECT_FALSE(mode->isRegisteredForReachability());
    // The service is shared, so it must not stay offline for the tests that follow.
    service.setOffline(false);
}

TEST_F(MapBrowsingModeTest, RegionChangesWithinASecondLeadToOneNearbyCheck) {
    start();
    advance(3s);  // the check of becoming current
    EXPECT_FALSE(mode->isNearbyCheckScheduled());
    // Inside the area of the last check: nothing.
    map->setCenterCoordinate({kTown.latitude + 0.0001, kTown.longitude});
    drain();
    EXPECT_FALSE(mode->isNearbyCheckScheduled());
    // Out of it twice, half a second apart: one check a second after the second.
    map->setCenterCoordinate({62.5, 25.0});
    drain();
    EXPECT_TRUE(mode->isNearbyCheckScheduled());
    advance(500ms);
    map->setCenterCoordinate({63.5, 26.0});
    drain();
    // Now 1400 ms after the first move and 900 ms after the second. A timer counted from the first
    // move would have fired by now, so the pending check shows that the second move started the
    // wait again.
    advance(900ms);
    EXPECT_TRUE(mode->isNearbyCheckScheduled());
    advance(100ms);
    EXPECT_FALSE(mode->isNearbyCheckScheduled());
    // The check has taken the new area as its own, so the same visible rectangle asks for no
    // further check.
    EXPECT_FALSE(mode->shouldRefreshNearbyForUpdatedVisibleMapRect(map->visibleMapRect()));
}

TEST_F(MapBrowsingModeTest, TheTrackingButtonHidesOnTheNextFixWithADelayedFade) {
    start();
    // Following would be on after start(); it is switched off so that the button has a reason to
    // show.
    map->setUserTrackingMode(km::kUserTrackingModeNone);
    map->updateUserLocation(kestros::location::Location::make(kTown.latitude, kTown.longitude, 10));
    drain();
    mode->viewController()->view();  // the page as the chrome shows it
    const auto& button = mode->browsingViewController()->userTrackingButton();
    ASSERT_TRUE(button);
    EXPECT_FALSE(button->isHidden());
    EXPECT_EQ(button->tintColor(), PeltoTheme::peltoBlue().withAlpha(0.85));
    EXPECT_FALSE(button->selectsWhenTracking());
    EXPECT_EQ(button->activityIndicatorStyle(), 5);
    EXPECT_EQ(button->mapView(), map);
    // Four points from the left and bottom edges on the larger device.
    auto page = mode->viewController()->view();
    page->setFrame(ui::Rect{0, 0, 156, 195});
    page->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(button->frame().origin.x, 4);
    // The bottom edge must lie at 191, four points above the page's height of 195.
    EXPECT_DOUBLE_EQ(button->frame().origin.y + button->frame().size.height, 195 - 4);
    // Centring turns following on, but the button waits for a location fix before it goes, so it
    // must still be there after the drain.
    mode->centerMapOnUserLocation();  // the change keeps the button
    drain();
    EXPECT_FALSE(button->isHidden());
    map->updateUserLocation(kestros::location::Location::make(kTown.latitude, kTown.longitude, 10));
    drain();
    // The controller counts the button as hidden from here on, while the view itself stays visible
    // until the fade is over; the two are checked separately for that reason.
    EXPECT_TRUE(mode->browsingViewController()->isTrackingButtonHidden());
    auto fade = button->layer()->animation(PeltoMapBrowsingViewController::kHiddenToggleAnimationKey);
    ASSERT_TRUE(fade);
    EXPECT_NEAR(fade->beginTime - ui::mediaTime(), 0.25, 1e-6);
    // The button is still drawn through the wait and the fade (the renderer skips hidden
    // layers), fully opaque until the fade begins.
    EXPECT_FALSE(button->isHidden());
    EXPECT_DOUBLE_EQ(button->layer()->presentation().opacity, 1.0);
    // At 200 ms the fade has not begun, as it starts at 250.
    advance(200ms);
    EXPECT_FALSE(button->isHidden());
    // By 600 ms in all, the wait and the fade must both be over, the view hidden and the animation
    // removed.
    advance(400ms);
    EXPECT_TRUE(button->isHidden());
    EXPECT_FALSE(button->layer()->animation(PeltoMapBrowsingViewController::kHiddenToggleAnimationKey));
    // Shown again while a hide is under way: the pending fade is dropped and never hides it.
    mode->browsingViewController()->setTrackingButtonHidden(false, false);
    mode->browsingViewController()->setTrackingButtonHidden(true, true);
    mode->browsingViewController()->setTrackingButtonHidden(false, true);
    advance(1s);
    EXPECT_FALSE(button->isHidden());
    EXPECT_DOUBLE_EQ(button->layer()->opacity(), 1.0);
    const auto actions = reportedActions();
    EXPECT_NE(std::find(actions.begin(), actions.end(), kPeltoBrowsingUsageTrackingFollow), actions.end());
}

TEST_F(MapBrowsingModeTest, TheTitleIsTheGeocodedNameOrTheDefault) {
    start();
    // More than enough for the 100 ms answer, after which the default title gives way to the city.
    advance(2s);  // the forced update answers
    EXPECT_EQ(mode->browsingViewController()->title(), "Kivisilta");
    EXPECT_EQ(chrome->title(), "Kivisilta");
    // The same title again does not make the chrome read it.
    chrome->setTitle("stale");
    // The chrome's title was overwritten just before, so it would change back if the mode asked
    // the chrome to read it again. That it stays shows that an equal title stops inside the mode.
    mode->reverseGeocodeProviderGeocodedTitle(*mode->geocodeProvider(), std::string("Kivisilta"));
    EXPECT_EQ(chrome->title(), "stale");
    // A geocode without a name falls back to the default, and being a change it does reach the
    // chrome.
    mode->reverseGeocodeProviderGeocodedTitle(*mode->geocodeProvider(), std::nullopt);
    EXPECT_EQ(mode->browsingViewController()->title(), "Map");
    EXPECT_EQ(chrome->title(), "Map");
    // A forced update brings back the default title while it waits.
    mode->reverseGeocodeProviderGeocodedTitle(*mode->geocodeProvider(), std::string("Lammi"));
    // A geocode started by moving keeps the old title until its answer, so the title does not
    // flicker while the map is dragged.
    mode->reverseGeocodeProviderStartedGeocodeType(*mode->geocodeProvider(), PeltoReverseGeocodeTypeMoved);
    EXPECT_EQ(mode->browsingViewController()->title(), "Lammi");
    mode->reverseGeocodeProviderStartedGeocodeType(*mode->geocodeProvider(), PeltoReverseGeocodeTypeForced);
    EXPECT_EQ(mode->browsingViewController()->title(), "Map");
}

TEST_F(MapBrowsingModeTest, ATappedLabelOpensACardThatFillsFromTheLookup) {
    start();
    // The label's own name differs from the place's on purpose: the card opens at once with the
    // first, and the lookup of 601 then replaces it with the second.
    mode->didSelectLabelMarker(*map, km::LabelMarker{"Bakery label", {61.5001, 23.8001}, 601});
    drain();
    auto card = std::dynamic_pointer_cast<PeltoPlaceCardViewController>(chrome->topMode());
    ASSERT_TRUE(card);
    ASSERT_TRUE(card->mapItem());
    EXPECT_EQ(card->mapItem()->name(), std::optional<std::string>("Bakery label"));
    advance(1s);
    EXPECT_EQ(card->mapItem()->name(), std::optional<std::string>("Kivisilta Bakery"));
    const auto reports = km::usage::readReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().action, std::optional<int32_t>(kPeltoBrowsingUsageLabelTapped));
    EXPECT_EQ(reports.back().muid, std::optional<uint64_t>(601));
    // Result index -1 is what a tap on a label reports.
    EXPECT_EQ(reports.back().resultIndex, std::optional<int32_t>(-1));
}

TEST_F(MapBrowsingModeTest, ATappedPinOpensItsCardAndADraggedPinReportsItsEnd) {
    start();
    mode->dropPinAtCoordinate(kTown);
    drain();
    auto pin = chrome->pinsManager()->droppedPin();
    ASSERT_TRUE(pin);
    auto view = map->viewForAnnotation(pin);
    ASSERT_TRUE(view);

    // Pointer identity is the test: the pin's item is exchanged for another only when the drag is
    // over.
    const auto itemBefore = pin->item();
    pin->setCoordinate({61.51, 23.81});
    // The new state is given before the old one. Going from Starting to Dragging leaves the item
    // alone; leaving Ending for None is the moment that renews it.
    mode->didChangeDragState(*map, view, km::AnnotationDragState::Dragging, km::AnnotationDragState::Starting);
    EXPECT_EQ(chrome->pinsManager()->droppedPin()->item(), itemBefore);
    mode->didChangeDragState(*map, view, km::AnnotationDragState::None, km::AnnotationDragState::Ending);
    EXPECT_NE(chrome->pinsManager()->droppedPin()->item(), itemBefore);

    mode->didSelectAnnotationView(*map, view);
    drain();
    auto card = std::dynamic_pointer_cast<PeltoPlaceCardViewController>(chrome->topMode());
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->fromPinAnnotation());
    EXPECT_EQ(km::usage::readReports().back().action, std::optional<int32_t>(kPeltoBrowsingUsagePinTapped));
    advance(2s);  // the card's travel-time request answers before the test ends
}

TEST_F(MapBrowsingModeTest, AStillHoldOnTheDroppedPinDragsItAndDropsNoNewPin) {
    start();
    mode->dropPinAtCoordinate(kTown);
    drain();
    const auto pin = chrome->pinsManager()->droppedPin();
    ASSERT_TRUE(pin);
    auto view = map->viewForAnnotation(pin);
    ASSERT_TRUE(view);
    ASSERT_TRUE(view->isDraggable());
    // Touches are sent in the window's coordinates, so the map point has to be converted first.
    const ui::Point at = map->convertPointTo(map->convertCoordinateToPoint(kTown), window.get());
    // Makes sure the finger lands on the pin's view. If the bare map answered, the hold below
    // would test the wrong gesture.
    ASSERT_EQ(window->hitTest(at), std::static_pointer_cast<ui::View>(view));

    // Held still past both the drag press and the pin-drop press, then moved and lifted.
    window->sendTouch(41, ui::TouchPhase::Began, at);
    // Long enough for either press to fire, so the outcome depends on which of them wins the
    // touch.
    advance(1500ms);
    EXPECT_EQ(chrome->pinsManager()->droppedPin(), pin);
    EXPECT_EQ(view->dragState(), int(km::AnnotationDragState::Dragging));
    window->sendTouch(41, ui::TouchPhase::Moved, {at.x + 20, at.y + 10});
    window->sendTouch(41, ui::TouchPhase::Ended, {at.x + 20, at.y + 10});
    drain();
    const auto kept = chrome->pinsManager()->droppedPin();
    // The same pin object must survive the drag; a dropped one would be a new object.
    ASSERT_EQ(kept, pin);
    const auto moved = map->convertPointTo(map->convertCoordinateToPoint(kept->coordinate()), window.get());
    // The pin moves by exactly the finger's 20 and 10 points, so picking it up must not make it
    // jump to the touch.
    EXPECT_NEAR(moved.x, at.x + 20, 1e-6);
    EXPECT_NEAR(moved.y, at.y + 10, 1e-6);
    // The pin's place is stored where the drag left it.
    ASSERT_TRUE(kept->item()->coordinate());
    EXPECT_DOUBLE_EQ(kept->item()->coordinate()->latitude, kept->coordinate().latitude);
    EXPECT_DOUBLE_EQ(kept->item()->coordinate()->longitude, kept->coordinate().longitude);
    auto actions = reportedActions();
    // Dropping the pin by code at the top is not reported, so the count is still 0 and the real
    // press further down brings it to 1.
    EXPECT_EQ(std::count(actions.begin(), actions.end(), kPeltoBrowsingUsagePinDropped), 0);

    // The same still hold on empty map drops a pin where the finger is.
    const ui::Point empty{at.x - 60, at.y + 40};
    // Sixty points left and forty down has to be clear of the pin, or the second hold would start
    // another drag.
    ASSERT_EQ(window->hitTest(empty), std::static_pointer_cast<ui::View>(map));
    window->sendTouch(42, ui::TouchPhase::Began, empty);
    advance(1500ms);
    window->sendTouch(42, ui::TouchPhase::Ended, empty);
    drain();
    const auto dropped = chrome->pinsManager()->droppedPin();
    ASSERT_TRUE(dropped);
    // A press on empty map replaces the dropped pin by a new one, unlike the drag above.
    EXPECT_NE(dropped, pin);
    const auto where = map->convertPointTo(map->convertCoordinateToPoint(dropped->coordinate()), window.get());
    EXPECT_NEAR(where.x, empty.x, 1e-6);
    EXPECT_NEAR(where.y, empty.y, 1e-6);
    actions = reportedActions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), kPeltoBrowsingUsagePinDropped), 1);
    advance(2s);
}

TEST_F(MapBrowsingModeTest, HandOverCarriesTheSearchPinsOnlyForThePlacesBit) {
    start();
    MapsActivity empty;
    // Asking for everything with no search pins on the map must still give an empty list.
    mode->populateMapsActivity(empty, MapsActivityFidelityAll);
    EXPECT_TRUE(empty.searchPlaces().empty());
    auto a = PeltoMapItemAnnotation::create(km::MapItem::create(testsupport::place(601, "Kivisilta Bakery", 61.5001, 23.8001)));
    chrome->pinsManager()->setSearchPins(std::vector<PeltoMapItemAnnotationPtr>{a}, false);
    MapsActivity withoutPlaces;
    // The pin is on the map by now, so an empty list here is due to the missing places bit alone.
    mode->populateMapsActivity(withoutPlaces, MapsActivityFidelityDisplayOptions);
    EXPECT_TRUE(withoutPlaces.searchPlaces().empty());
    MapsActivity withPlaces;
    mode->populateMapsActivity(withPlaces, MapsActivityFidelityPlaces);
    ASSERT_EQ(withPlaces.searchPlaces().size(), 1u);
    EXPECT_EQ(withPlaces.searchPlaces()[0].geoMapItem().muid, 601u);
}

TEST_F(MapBrowsingModeTest, AUserLocationResetDropsTrackingASecondLaterOnlyWhileCurrent) {
    start();
    ASSERT_EQ(map->userTrackingMode(), km::kUserTrackingModeFollow);
    map->resetUserLocation();
    // One millisecond short of the delay and then exactly on it, which fixes the delay at a full
    // second.
    advance(999ms);
    EXPECT_EQ(map->userTrackingMode(), km::kUserTrackingModeFollow);
    advance(1ms);
    EXPECT_EQ(map->userTrackingMode(), km::kUserTrackingModeNone);

    map->setUserTrackingMode(km::kUserTrackingModeFollow);
    map->resetUserLocation();
    // The other mode covers this one within the second, so when the delay ends the mode is no
    // longer current and must leave tracking alone.
    chrome->pushMode(listMode("over"), false);
    advance(2s);
    EXPECT_EQ(map->userTrackingMode(), km::kUserTrackingModeFollow);
}

TEST_F(MapBrowsingModeTest, AContactsAddressOpensACardNamedAfterTheContact) {
    start();
    kestros::contacts::Contact aunt;
    aunt.identifier = "aunt";
    aunt.fullName = "Ilse Marjala";
    // Street and city together have to give the query in the fixture, or the search finds nothing.
    const auto address = kestros::plist::Value::dictionary(
        {{"Street", kestros::plist::Value("5 Koivutie")}, {"City", kestros::plist::Value("Kivisilta")}});
    kestros::contacts::ContactStore::open()->addContact(aunt);

    // Nothing to search, or an entry of another kind: nothing.
    mode->searchForContact(aunt, std::nullopt, std::nullopt);
    mode->contactDetailDidPickEntry("ilse@example.invalid", 4, std::nullopt, aunt);
    EXPECT_EQ(chrome->topMode(), mode);

    mode->contactDetailDidPickAddress(address, std::nullopt, aunt);
    drain();
    auto card = std::dynamic_pointer_cast<PeltoPlaceCardViewController>(chrome->topMode());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->mapItem()->name(), std::optional<std::string>("Ilse Marjala"));
    EXPECT_TRUE(card->mapItem()->isPlaceHolder());
    advance(1s);
    EXPECT_FALSE(card->mapItem()->isPlaceHolder());
    // The found place is called "Aunt Ilse's House" in the fixture, so this shows that the
    // contact's name wins over the place's own.
    EXPECT_EQ(card->mapItem()->name(), std::optional<std::string>("Ilse Marjala"));
    // The found place carries the contact it was searched for.
    auto joined = std::dynamic_pointer_cast<const PeltoContactMapItem>(card->mapItem());
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->contact().identifier, "aunt");
    EXPECT_EQ(joined->geoMapItem().muid, 602u);
    EXPECT_EQ(km::usage::readReports().back().action, std::optional<int32_t>(kPeltoBrowsingUsageContactAddressSearched));
}

TEST_F(MapBrowsingModeTest, APinDropCancelsAForcePressStillBuildingUp) {
    start();
    const ui::Point centre{78, 97};
    // Shared with the callback, because the recognizer belongs to the chrome and can outlive this
    // test's locals.
    auto seen = std::make_shared<std::vector<ui::GestureState>>();
    chrome->forcePressRecognizer()->addTarget([seen](ui::GestureRecognizer& g) { seen->push_back(g.state()); });
    const auto& states = *seen;
    ui::sendTouchWithForce(*window, 5, ui::TouchPhase::Began, centre, 0);
    ui::sendTouchWithForce(*window, 5, ui::TouchPhase::Moved, centre, 0.5);
    // Half force begins the gesture without completing it, the state in which a pin drop has to
    // interrupt it.
    ASSERT_EQ(states, std::vector<ui::GestureState>{ui::GestureState::Began});
    mode->handleLongPressState(ui::GestureState::Began, {centre.x, centre.y - 20});
    EXPECT_EQ(states.back(), ui::GestureState::Cancelled);
    // Cancelling must not leave the recognizer switched off, or no later press would open the
    // menu.
    EXPECT_TRUE(chrome->forcePressRecognizer()->isEnabled());
    // Pressing harder with the same finger no longer opens the menu.
    ui::sendTouchWithForce(*window, 5, ui::TouchPhase::Moved, centre, 1.0);
    ui::sendTouchWithForce(*window, 5, ui::TouchPhase::Ended, centre, 0);
    advance(2s);
    // The finger reached full force after the cancel, so a menu here would mean the same touch had
    // been taken up again.
    EXPECT_FALSE(chrome->presentedViewController());
}

TEST_F(MapBrowsingModeTest, MenuChoicesOpenSearchNearbyAndTheContactsScreens) {
    using K = PeltoMapBrowsingMenuItem::Kind;
    start();
    advance(3s);  // nearby becomes available
    // As the wearer does: a press into the screen opens the menu, a tap on the row chooses.
    auto choose = [&](K kind) {
        // Built just before the press so that its order matches the rows on screen; the index
        // found here is used to pick the row.
        const auto items = mode->menuItems();
        const auto it = std::find_if(items.begin(), items.end(), [kind](const auto& i) { return i.kind == kind; });
        // Leaves only this lambda on failure, so the checks after choose() still run and fail as
        // well.
        ASSERT_NE(it, items.end()) << "no such item";
        const size_t index = size_t(it - items.begin());
        const ui::Point centre{78, 97};
        ui::sendTouchWithForce(*window, 9, ui::TouchPhase::Began, centre, 0);
        ui::sendTouchWithForce(*window, 9, ui::TouchPhase::Moved, centre, 1.0);
        ui::sendTouchWithForce(*window, 9, ui::TouchPhase::Ended, centre, 0);
        advance(1s);
        auto menu = std::dynamic_pointer_cast<ActionController>(chrome->presentedViewController());
        ASSERT_TRUE(menu);
        window->layoutIfNeeded();
        const auto rows = menu->rowViews();
        ASSERT_EQ(rows.size(), items.size());
        // Each row shows its item's picture from the app's artwork, then the title.
        for (size_t i = 0; i < rows.size(); ++i) {
            auto image = std::dynamic_pointer_cast<ui::ImageView>(rows[i]->subviews().front());
            ASSERT_TRUE(image && image->image()) << items[i].imageName;
            EXPECT_EQ(image->image()->renderingMode(), ui::ImageRenderingMode::AlwaysTemplate);
            EXPECT_EQ(rows[i]->accessibilityLabel(), items[i].title);
        }
        auto b = rows[index]->bounds();
        // The null target gives window coordinates, which is what tap() is given here. Tapping the
        // row's middle tests the real path from touch to choice instead of calling the item's
        // action.
        window->tap(rows[index]->convertPointTo({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2}, nullptr));
        drain();
        EXPECT_FALSE(chrome->presentedViewController());
    };
    // A tap on a row of a screen of the contact picker.
    auto tapRow = [&](const ui::ViewPtr& page, size_t index) {
        window->layoutIfNeeded();
        ASSERT_GT(page->subviews().size(), index);
        const auto& row = page->subviews()[index];
        ASSERT_TRUE(row->window()) << "the page is not on screen";
        auto b = row->bounds();
        window->tap(row->convertPointTo({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2}, nullptr));
    };
    auto backToBrowsing = [&] {
        // Lets transitions and requests of the opened screen end before it is popped.
        advance(2s);
        chrome->popToMode(mode, false);
        drain();
        ASSERT_EQ(chrome->topMode(), mode);
    };

    choose(K::Search);
    EXPECT_TRUE(std::dynamic_pointer_cast<PeltoSearchViewController>(chrome->topMode()));
    EXPECT_EQ(reportedActions().back(), kPeltoBrowsingUsageSearchChosen);
    backToBrowsing();

    choose(K::Nearby);
    EXPECT_EQ(reportedActions().back(), kPeltoBrowsingUsageNearbyChosen);
    auto top = chrome->topMode();
    // Which of the two is on top depends on whether the nearby results are there yet, so both
    // count as success.
    EXPECT_TRUE(std::dynamic_pointer_cast<PeltoNearbyViewController>(top) ||
                std::dynamic_pointer_cast<PeltoMapsLoadingModeController>(top));
    backToBrowsing();

    // Contacts: the list, a contact's addresses, then the card for the chosen address.
    kestros::contacts::Contact aunt;
    aunt.identifier = "aunt";
    aunt.fullName = "Ilse Marjala";
    aunt.postalAddresses.push_back({-1, std::nullopt,
                                    kestros::plist::Value::dictionary({{"Street", kestros::plist::Value("5 Koivutie")},
                                                                       {"City", kestros::plist::Value("Kivisilta")}})});
    kestros::contacts::ContactStore::open()->addContact(aunt);
    choose(K::Contacts);
    EXPECT_EQ(reportedActions().back(), kPeltoBrowsingUsageContactsChosen);
    auto contacts = std::dynamic_pointer_cast<PeltoContactsModeController>(chrome->topMode());
    ASSERT_TRUE(contacts);
    auto listPage = std::dynamic_pointer_cast<ContactListViewController>(contacts->viewController());
    ASSERT_TRUE(listPage);
    ASSERT_EQ(listPage->contacts().size(), 1u);
    // One past the end of a list of one: the pick is refused and nothing is opened.
    EXPECT_FALSE(listPage->pickContactAtIndex(1));
    advance(2s);  // the push ends
    tapRow(listPage->view(), 0);
    drain();
    // The contact's detail page has no mode of its own on the stack; it sits inside a wrapper, so
    // the view controller has to be taken from there.
    auto wrapper = std::dynamic_pointer_cast<PeltoMapsWrapperModeController>(chrome->topMode());
    ASSERT_TRUE(wrapper);
    auto detail = std::dynamic_pointer_cast<ContactDetailViewController>(wrapper->viewController());
    ASSERT_TRUE(detail);
    advance(2s);
    tapRow(detail->view(), 0);
    drain();
    auto card = std::dynamic_pointer_cast<PeltoPlaceCardViewController>(chrome->topMode());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->mapItem()->name(), std::optional<std::string>("Ilse Marjala"));
    advance(2s);
}

TEST_F(MapBrowsingModeTest, AStatusBarTapShowsTheAttributionOnlyWhenThereIsOne) {
    start();
    // Without an active tile group there is no attribution, so the tap must leave the stack as it
    // is.
    mode->statusBarWasTapped();
    drain();
    EXPECT_EQ(chrome->topMode(), mode);
    km::GeoResourceManifest::sharedManifest().setActiveTileGroup(km::TileGroup{1, {"Pelto Cartography"}});
    mode->statusBarWasTapped();
    drain();
    EXPECT_TRUE(std::dynamic_pointer_cast<PeltoAttributionModeController>(chrome->topMode()));
    advance(2s);  // the page transition ends before the test does
}

}  // namespace
}  // namespace peltomaps

namespace peltomaps {
namespace {

// Counts the status-bar touches that reach the application, which lets a test tell a tap taken by
// the bar from one that went to the page.
class StatusBarTaps : public kestros::scene::ApplicationDelegate {
public:
    bool applicationDidFinishLaunching(kestros::scene::Application&, const kestros::plist::Value&) override { return true; }
    void applicationStatusBarTouchesEnded(kestros::scene::Application&) override { ++taps; }
    int taps = 0;
};

// Events as another program sends them: through the app's own intake, then to the window.
class MapBrowsingIntakeTest : public MapBrowsingModeTest {
protected:
    // The order counts: the in-process transport must be on before the service starts and before a
    // connection is made, and the shared application must be in place before the first event
    // arrives.
    void SetUp() override {
        MapBrowsingModeTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        application = std::make_shared<kestros::scene::Application>();
        application->setDelegate(statusBar);
        kestros::scene::Application::setShared(application);
        ASSERT_TRUE(ui::EventInjectionService::start(PeltoMapsEventIntake(), kService).ok());
    }
    // Takes things down in reverse: the clients, then the service, then the application, and only
    // then the chrome that the events were sent to.
    void TearDown() override {
        for (auto& c : connections) kestros::qpc::qpc_connection_cancel(c);
        ui::EventInjectionService::stop();
        kestros::scene::Application::setShared(nullptr);
        MapBrowsingModeTest::TearDown();
    }
    // A tap at a point of the screen (or a drag from it to `to`), answered before it returns.
    void inject(ui::Point from, std::optional<ui::Point> to = std::nullopt) {
        using namespace kestros::qpc;
        // A delay is written only when above zero, so the first step carries none.
        auto step = [](const char* phase, ui::Point p, double delay) {
            auto s = qpc_dictionary_create();
            qpc_dictionary_set_string(s, "phase", phase);
            qpc_dictionary_set_double(s, "x", p.x);
            qpc_dictionary_set_double(s, "y", p.y);
            if (delay > 0) qpc_dictionary_set_double(s, "delay", delay);
            return s;
        };
        auto m = qpc_dictionary_create();
        qpc_dictionary_set_string(m, "kind", "touch");
        auto steps = qpc_array_create();
        qpc_array_append_value(steps, step("began", from, 0));
        if (to) {
            for (int i = 1; i <= 4; ++i) {
                // Four equal parts of the way. From (78, 10) to (78, 60) the moves are at y 22.5,
                // 35, 47.5 and 60, so the drag crosses the strip's edge in steps and ends where it
                // was asked to.
                const ui::Point p{from.x + (to->x - from.x) * i / 4, from.y + (to->y - from.y) * i / 4};
                qpc_array_append_value(steps, step("moved", p, 0.02 * i));
            }
        }
        qpc_array_append_value(steps, step("ended", to.value_or(from), to ? 0.1 : 0.05));
        qpc_dictionary_set_value(m, "steps", steps);
        auto identity = kestros::qpc::testing::selfIdentity();
        identity.entitlements =
            kestros::plist::Value::dictionary({{ui::kEventInjectionEntitlement, kestros::plist::Value(true)}});
        // Applies to the next client only, so it is set again for each call and before the
        // connection is made. The identity is the test's own plus the entitlement for sending
        // events.
        kestros::qpc::testing::setNextClientIdentity(identity);
        auto c = qpc_connection_create_mach_service(kService, nullptr, 0);
        qpc_connection_set_event_handler(c, [](qpc_object_t) {});
        qpc_connection_resume(c);
        // Kept so that TearDown() can cancel it.
        connections.push_back(c);
        // Shared with the reply handler, which may still run after this function has given up
        // waiting.
        auto answered = std::make_shared<bool>(false);
        qpc_connection_send_message_with_reply(c, m, nullptr, [answered](qpc_object_t r) {
            *answered = r && qpc_get_type(r) == QPC_TYPE_DICTIONARY && qpc_dictionary_get_bool(r, "ok");
        });
        // Waits at most ten rounds of 100 ms, one second in all, and stops at the first answer
        // that says ok.
        for (int i = 0; i < 10 && !*answered; ++i) {
            advance(100ms);
            drain();
        }
        ASSERT_TRUE(*answered) << "the intake did not take the touch";
    }
    // Opens the press-into-the-screen menu over the browsing mode.
    std::shared_ptr<ActionController> openMenu() {
        const ui::Point centre{78, 97};
        ui::sendTouchWithForce(*window, 9, ui::TouchPhase::Began, centre, 0);
        ui::sendTouchWithForce(*window, 9, ui::TouchPhase::Moved, centre, 1.0);
        ui::sendTouchWithForce(*window, 9, ui::TouchPhase::Ended, centre, 0);
        advance(1s);
        window->layoutIfNeeded();
        return std::dynamic_pointer_cast<ActionController>(chrome->presentedViewController());
    }
    // Gives the point in the coordinates that inject() sends, so a view's centre can be passed on
    // directly.
    static ui::Point centreOnScreen(const ui::ViewPtr& v) {
        auto b = v->bounds();
        return v->convertPointTo({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2}, nullptr);
    }

    static constexpr const char* kService = "com.quillon.PeltoMaps.tests.event-injection";
    std::shared_ptr<StatusBarTaps> statusBar = std::make_shared<StatusBarTaps>();
    std::shared_ptr<kestros::scene::Application> application;
    std::vector<kestros::qpc::qpc_connection_t> connections;
};

TEST_F(MapBrowsingIntakeTest, ATapOnTheStatusBarStripIsTheStatusBarsAndTheMenusFirstRowLiesBelowIt) {
    start();
    auto menu = openMenu();
    ASSERT_TRUE(menu);
    ASSERT_FALSE(menu->rowViews().empty());
    const auto first = menu->rowViews().front();
    // The row's top edge is compared, not its centre, so no part of it may lie under the strip.
    EXPECT_GE(first->convertPointTo({0, 0}, nullptr).y, PeltoStatusBarHeight());

    // On the strip: a status-bar tap, and neither the row nor the backdrop beneath hears it.
    inject({78, 10});
    EXPECT_EQ(statusBar->taps, 1);
    EXPECT_EQ(chrome->presentedViewController(), menu) << "the tap on the strip also reached the menu";
    EXPECT_EQ(chrome->topMode(), mode);

    // A touch that starts on the strip and is dragged off it stays the status bar's, and is no tap.
    inject({78, 10}, ui::Point{78, 60});
    // Still 1 from the tap before: the drag was no tap for the bar, and the menu did not hear it
    // either.
    EXPECT_EQ(statusBar->taps, 1);
    EXPECT_EQ(chrome->presentedViewController(), menu);

    // The first row's centre chooses it, and only it.
    inject(centreOnScreen(first));
    // The count has not moved, so the choice went to the row alone.
    EXPECT_EQ(statusBar->taps, 1);
    EXPECT_FALSE(chrome->presentedViewController());
    EXPECT_TRUE(std::dynamic_pointer_cast<PeltoSearchViewController>(chrome->topMode()));
    advance(2s);
}

// A page may lay its rows and fields under the status bar's strip: a touch on one is theirs, the
// strip over the map is the status bar's.
TEST_F(MapBrowsingIntakeTest, ARowOrFieldUnderTheStripTakesItsTouchAndTheStripOverTheMapIsTheStatusBars) {
    start();
    // Nothing but the map lies under this point, so the strip takes the touch.
    inject({20, 5});
    EXPECT_EQ(statusBar->taps, 1) << "the strip over the map is not the status bar's";
    EXPECT_EQ(chrome->topMode(), mode);

    auto search = PeltoSearchViewController::createForCurrentLocation();
    chrome->pushMode(search, false);
    drain();
    window->layoutIfNeeded();
    auto table = search->tableView();
    auto first = table->cellForRow({PeltoSearchSectionNewSearch, 0});
    ASSERT_TRUE(first);
    const auto top = first->convertPointTo({0, 0}, nullptr);
    // The tap goes two points below the row's top, and that spot has to be inside the strip for
    // the test to mean anything.
    ASSERT_LT(top.y + 2, PeltoStatusBarHeight()) << "the first row starts below the strip: nothing to test";

    // The top part of the first row, under the strip, opens the text entry.
    inject({78, top.y + 2});
    EXPECT_EQ(statusBar->taps, 1) << "the row's touch was also a status-bar tap";
    auto picker = search->textPicker();
    ASSERT_TRUE(picker) << "the row's top part did not take its tap";
    // Gives the text entry time to appear, so that the field's position is final when it is
    // measured.
    advance(1s);
    window->layoutIfNeeded();

    // The text-entry field's top part, under the strip, takes its tap too.
    auto field = picker->textField();
    ASSERT_TRUE(field);
    const auto fieldTop = field->convertPointTo({0, 0}, nullptr);
    ASSERT_LT(fieldTop.y + 2, PeltoStatusBarHeight()) << "the field starts below the strip: nothing to test";
    // Focus must be absent beforehand, or the check after the tap would prove nothing.
    ASSERT_FALSE(field->isFirstResponder());
    inject({fieldTop.x + field->bounds().size.width / 2, fieldTop.y + 2});
    EXPECT_TRUE(field->isFirstResponder()) << "the field's top part did not take its tap";
    EXPECT_EQ(statusBar->taps, 1);
}

// Keeps each picked name in order, so a wrong pick, a double pick and a pick made by a drag all
// show up.
class PickedContacts : public ContactListViewControllerDelegate {
public:
    void contactListDidPickContact(const kestros::contacts::Contact& contact) override { picked.push_back(contact.fullName); }
    std::vector<std::string> picked;
};

TEST_F(MapBrowsingIntakeTest, EveryContactOfALongListCanBeScrolledToAndPickedByATap) {
    start();
    constexpr int kContacts = 30;
    for (int i = 0; i < kContacts; ++i) {
        kestros::contacts::Contact c;
        c.identifier = "c" + std::to_string(i);
        // The zero keeps order by name and order by number the same. Without it "Contact 9" would
        // sort after "Contact 29", and the last row would depend on how the list is sorted.
        c.fullName = "Contact " + std::string(i < 10 ? "0" : "") + std::to_string(i);
        kestros::contacts::ContactStore::open()->addContact(c);
    }
    auto picks = std::make_shared<PickedContacts>();
    auto page = ContactListViewController::create(picks);
    // The page gets a window of its own, placed over the chrome's, so that injected touches go to
    // the list and not to the map.
    auto screen = ui::Window::create(ui::Screen::main().bounds());
    screen->setRootViewController(page);
    screen->makeKeyAndVisible();
    drain();
    screen->layoutIfNeeded();
    ASSERT_EQ(page->view()->subviews().size(), size_t(kContacts));
    const auto first = page->view()->subviews().front();
    const auto last = page->view()->subviews().back();
    const double height = ui::Screen::main().bounds().size.height;
    EXPECT_GE(centreOnScreen(first).y, PeltoStatusBarHeight()) << "the first row lies under the status bar";
    ASSERT_GT(centreOnScreen(last).y, height) << "the list fits the screen: no scrolling to test";

    // The wearer drags the list up until the last contact shows whole, then taps it.
    for (int drags = 0; drags < 20 && centreOnScreen(last).y > height - 12; ++drags) {
        // Each drag covers the screen's height less 70 points, starting near the bottom edge. The
        // wait afterwards lets the scrolling come to rest before the last row is measured again,
        // and the limit of 20 keeps a list that does not scroll from looping for ever.
        inject({78, height - 30}, ui::Point{78, 40});
        advance(3s);
    }
    ASSERT_LE(centreOnScreen(last).y, height - 12) << "the last contact cannot be scrolled to";
    // Checked before the tap, so that a name picked by a drag is not taken for the tap's own.
    EXPECT_TRUE(picks->picked.empty()) << "a drag picked a contact";
    inject(centreOnScreen(last));
    EXPECT_EQ(picks->picked, (std::vector<std::string>{"Contact 29"}));
}

}  // namespace
}  // namespace peltomaps
