/*
 * Exercises the place card as a whole: the sections it builds for an item, the heights of its
 * rows, and what taps, location fixes, geocodes and pins do to the card, the chrome and the usage
 * log. Tests that need a current card start from pushedCard(), which builds a chrome and pushes
 * the card on it; others create a bare card and fill it with updateWithMapItem(). Much of the work
 * finishes later, so its effects are checked after drain(), answer() or advance(). The usage log
 * is cleared just before the step under test, so that only the actions of that step are compared.
 * The geocoder, the country configuration and the system service are shared state that outlives a
 * single card.
 */
#include <gtest/gtest.h>

#include "PeltoMaps/App/AppDelegate.h"
#include "PeltoMaps/PlaceCard/PeltoMapsWrapperModeController.h"
#include "PeltoMaps/PlaceCard/PeltoPlaceCardViewController.h"
#include "PeltoMaps/PlaceCard/tests/PlaceCardTestSupport.h"
#include "PeltoMaps/Navigation/CompanionNavigationManager.h"
#include "PeltoMaps/Navigation/tests/ManagerMirror.h"
#include "PeltoMaps/Root/PeltoAlertSheetController.h"
#include "PeltoMaps/State/MapsActivity.h"
#include "PeltoMaps/Root/PeltoAppChromeViewController.h"
#include "PeltoMaps/Wrist/PeltoDroppedPinMapItem.h"
#include "kestros/location/Geocoder.h"
#include "kestros/maps/GeoCountryConfiguration.h"
#include "kestros/maps/ResourceManifest.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/scene/SystemService.h"
#include "kestros/ui/Screen.h"

namespace peltomaps {
namespace {

namespace km = kestros::maps;
namespace kl = kestros::location;
using placecardtest::kTarnholmLatitude;
using placecardtest::kTarnholmLongitude;

// Keeps the order in which the page holds its sections, so comparing the whole vector checks their
// order as well as their presence.
std::vector<std::string> sectionNames(const PeltoPlaceCardViewController& card) {
    std::vector<std::string> out;
    for (const auto& s : card.pageViewController()->sections()) out.push_back(s->className());
    return out;
}

class PlaceCardViewControllerTest : public placecardtest::PlaceCardTest {
protected:
    void SetUp() override {
        // The base set-up runs first here and its tear-down last below, so the geocoder is reset
        // while the base fixture stands. Starting with no known places is what makes the first
        // lookup fail in the geocode test.
        PlaceCardTest::SetUp();
        kl::geocoding::resetForTesting();
        wearerAt(kTarnholmLatitude, kTarnholmLongitude);
    }
    void TearDown() override {
        kl::geocoding::resetForTesting();
        PlaceCardTest::TearDown();
    }
    // A card pushed on a wrist chrome and current.
    std::shared_ptr<PeltoPlaceCardViewController> pushedCard() {
        // Kept in the fixture because only the card is returned, and the tests go on to use the
        // chrome's pins, map and modes.
        chrome = PeltoAppChromeViewController::create();
        chrome->view();
        auto card = PeltoPlaceCardViewController::create();
        chrome->pushMode(card, false);
        drain();
        // An EXPECT, because the ASSERT macros return without a value and do not compile in a
        // function that returns one.
        EXPECT_TRUE(chrome->isCurrentMode(card));
        return card;
    }
    std::shared_ptr<PeltoAppChromeViewController> chrome;
};

TEST_F(PlaceCardViewControllerTest, SectionsFollowTheKindOfItem) {
    auto placeholder = [this](uint64_t muid) { return km::MapItem::create(place(muid)->geoMapItem(), true); };
    struct Case {
        const char* name;
        // A function and not a finished item, so each item is created in its own pass of the loop,
        // after that pass has created its card.
        std::function<km::MapItemPtr()> item;
        bool fromPin;
        std::vector<std::string> sections;
        bool showsAddressInline;
    } cases[] = {
        {"business with phone and attribution", [&] { return place(7001); }, false,
         {"PlaceCardHeaderSection", "PlaceCardBusinessSection", "PeltoPlaceCardETADataSource", "PlaceCardMapSection",
          "PlaceCardAttributionSection"},
         false},
        {"no phone", [&] { return place(7002); }, false,
         {"PlaceCardHeaderSection", "PeltoPlaceCardETADataSource", "PlaceCardMapSection"}, false},
        {"opened from a search pin", [&] { return place(7002); }, true,
         {"PlaceCardHeaderSection", "PeltoPlaceCardETADataSource", "PeltoPlaceCardPinDataSource", "PlaceCardMapSection"},
         false},
        {"dropped pin", [&] { return PeltoDroppedPinMapItem::create(place(7002)->geoMapItem(), false); }, false,
         {"PlaceCardHeaderSection", "PeltoPlaceCardETADataSource", "PeltoPlaceCardPinDataSource", "PlaceCardMapSection"},
         true},
        {"the wearer's location", [] { return km::MapItem::mapItemForCurrentLocation(); }, false,
         {"PlaceCardHeaderSection", "PeltoPlaceCardCurrentLocationDataSource", "PlaceCardMapSection"}, true},
        {"placeholder", [&] { return placeholder(7001); }, false,
         {"PlaceCardHeaderSection", "PlaceCardBusinessSection", "PlaceCardAttributionSection"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = PeltoPlaceCardViewController::create();
        // Set before the item, because updateWithMapItem() builds the sections. Place 7002 shows
        // the effect: with the flag it gets a PeltoPlaceCardPinDataSource between the travel times
        // and the map, without it none.
        card->setFromPinAnnotation(c.fromPin);
        card->updateWithMapItem(c.item(), false);
        EXPECT_EQ(sectionNames(*card), c.sections);
        // Only the dropped pin and the wearer's location show the address inline; a place opened
        // from a search pin does not, although it has the same sections as the dropped pin.
        EXPECT_EQ(card->pageViewController()->showsAddressInline(), c.showsAddressInline);
    }
}

TEST_F(PlaceCardViewControllerTest, RowsAreMeasuredAtTheWidthTheListIsShownAt) {
    // The page is loaded, and its rows measured, before anything gives it a frame.
    auto card = PeltoPlaceCardViewController::create();
    card->updateWithMapItem(place(7001), false);
    auto page = card->pageViewController();
    auto table = page->tableView();
    ASSERT_FALSE(page->sections().empty());
    const auto& header = *page->sections().front();
    const double screenWidth = kestros::ui::Screen::main().bounds().size.width;
    EXPECT_EQ(table->bounds().size.width, screenWidth);
    // A narrow list wraps the header's text into more lines: the case tells the widths apart.
    ASSERT_GT(header.heightForRow(0, 60), header.heightForRow(0, screenWidth));
    // Going from the screen's width to 60 and then to 120 makes the rows grow and then be measured
    // again. A height remembered from the previous width would fail here, both in the table's
    // layout and in the frame of the cell shown.
    for (double width : {screenWidth, 60.0, 120.0}) {
        SCOPED_TRACE(width);
        table->setFrame({0, 0, width, 195});
        table->layoutIfNeeded();
        EXPECT_DOUBLE_EQ(table->rectForRow({0, 0}).size.height, header.heightForRow(0, width));
        ASSERT_TRUE(table->cellForRow({0, 0}));
        EXPECT_DOUBLE_EQ(table->cellForRow({0, 0})->frame().size.height, header.heightForRow(0, width));
    }
}

TEST_F(PlaceCardViewControllerTest, TheWearersLocationIsShownAsTheCardsOwnItem) {
    auto card = PeltoPlaceCardViewController::create();
    card->updateWithMapItem(km::MapItem::mapItemForCurrentLocation(), false);
    // The card does not keep the item it was given: it wraps the wearer's location in its own
    // type, which supplies the name and the icon. The cast fails if the given item is shown as it
    // is.
    auto item = std::dynamic_pointer_cast<_PeltoPlaceCardUserLocationMapItem>(card->mapItem());
    ASSERT_TRUE(item);
    EXPECT_EQ(item->name(), "My Location");
    EXPECT_TRUE(item->isCurrentLocation());
    EXPECT_DOUBLE_EQ(item->coordinate()->latitude, kTarnholmLatitude);
    auto icon = item->placeCardIcon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->size().width, 22);
    // A disc: the corners stay clear, the middle is drawn.
    const auto& pixels = icon->surface();
    EXPECT_EQ(pixels.at(0, 0), 0u);
    EXPECT_NE(pixels.at(pixels.width / 2, pixels.height / 2), 0u);
    // A dropped pin's map section takes the dropped-pin tint.
    card->updateWithMapItem(PeltoDroppedPinMapItem::create(place(7002)->geoMapItem(), false), false);
    // The map section is last only because place 7002 brings no attribution section. For a place
    // like 7001, back() would find the attribution and this cast would give null.
    auto map = std::dynamic_pointer_cast<km::PlaceCardMapSection>(card->pageViewController()->sections().back());
    ASSERT_TRUE(map);
    EXPECT_EQ(map->pinTintColor(), km::droppedPinTintColor());
    EXPECT_TRUE(map->showsName());
}

TEST_F(PlaceCardViewControllerTest, TravelTimesFollowTheCountryConfigurationAndOneRequestServesEveryRebuild) {
    auto& config = km::GeoCountryConfiguration::sharedConfiguration();
    auto card = PeltoPlaceCardViewController::create();
    card->updateWithMapItem(place(7001), false);
    // Held across the rebuilds so that the checks below compare identity: the same object has to
    // come back, since a new section would start a request of its own.
    auto section = card->etaDataSource();
    ASSERT_TRUE(section);
    EXPECT_TRUE(section->isRequestRunning());
    // A rebuild keeps the section and its running request.
    card->updateWithMapItem(place(7001), false);
    EXPECT_EQ(card->etaDataSource(), section);
    answer();
    EXPECT_FALSE(section->needsETAs());
    card->updateWithMapItem(place(7001), false);
    EXPECT_EQ(card->etaDataSource(), section);
    // The answer left needsETAs() false, so the rebuild keeps the times and starts nothing.
    EXPECT_FALSE(section->isRequestRunning());

    // The place's country lacks the feature: the section goes.
    config.setCountryCodeSupportsFeature("FI", km::kGeoCountryFeatureDirections, false);
    card->updateWithMapItem(place(7001), false);
    EXPECT_FALSE(card->etaDataSource());
    // The configuration is shared, so the feature is switched back on for whatever uses FI next.
    config.setCountryCodeSupportsFeature("FI", km::kGeoCountryFeatureDirections, true);

    // A country code that is no ISO code is judged by the current country alone.
    auto geo = place(7001)->geoMapItem();
    // Changes a copy of the place's data; the sample place keeps its own country.
    geo.address->countryCode = "ZZ";
    config.setCountryCodeSupportsFeature("ZZ", km::kGeoCountryFeatureDirections, false);
    auto other = PeltoPlaceCardViewController::create();
    other->updateWithMapItem(km::MapItem::create(geo), false);
    // The section appears although ZZ was just marked as lacking directions, so that entry was not
    // consulted.
    EXPECT_TRUE(other->etaDataSource());
}

TEST_F(PlaceCardViewControllerTest, RowTapsReportUsageAndUnknownTransportCodesAreIgnored) {
    auto card = pushedCard();
    card->updateWithMapItem(place(7001), false);
    auto section = card->etaDataSource();
    ASSERT_TRUE(section);
    kestros::maps::usage::clear();
    card->placeCardSectionWantsToStartNavigationWithTransportType(*section, 0);
    card->placeCardSectionWantsToStartNavigationWithTransportType(*section, 2);
    card->placeCardSectionWantsToStartNavigationWithTransportType(*section, 1);
    card->placeCardSectionWantsToStartNavigationWithTransportType(*section, 3);
    card->placeCardSectionWantsToStartNavigationWithTransportType(*section, -1);
    drain();
    // Five calls leave three actions, in call order: type 0 gives 284, type 2 gives 285 and type 1
    // gives 286, while 3 and -1 leave nothing.
    EXPECT_EQ(usageActions(), (std::vector<int32_t>{284, 285, 286}));
}

TEST_F(PlaceCardViewControllerTest, ThePhoneRowCallsUnlessTheStoreDemoForbidsIt) {
    struct Recorder : kestros::scene::SystemServiceDelegate {
        void systemServiceOpenURL(const std::string& url, const kestros::plist::Value&, const kestros::scene::RequestClient&,
                                  const Result& result) override {
            urls.push_back(url);
            // Reports the result within the call, so the opening is complete when selectRow()
            // returns and the checks need no drain().
            result(0);
        }
        std::vector<std::string> urls;
    };
    auto recorder = std::make_shared<Recorder>();
    kestros::scene::SystemService::sharedInstance().setDelegate(recorder);
    auto card = PeltoPlaceCardViewController::create();
    card->updateWithMapItem(place(7001), false);
    kestros::maps::usage::clear();

    ASSERT_TRUE(kestros::prefs::setAppValue(kPeltoStoreDemoModeKey, kestros::plist::Value(true), kPeltoStoreDemoDomain));
    ASSERT_TRUE(kestros::prefs::setAppValue(kPeltoStoreDemoProgramKey, kestros::plist::Value(int64_t(5)), kPeltoStoreDemoDomain));
    card->pageViewController()->selectRow(1, 0);
    // The demo check has to come before both effects: a forbidden tap opens no address and reports
    // no usage either.
    EXPECT_TRUE(recorder->urls.empty());
    EXPECT_TRUE(usageActions().empty());

    // Only the mode is switched off. The program value stays at 5, so it does not forbid the call
    // by itself.
    ASSERT_TRUE(kestros::prefs::setAppValue(kPeltoStoreDemoModeKey, kestros::plist::Value(false), kPeltoStoreDemoDomain));
    card->pageViewController()->selectRow(1, 0);
    EXPECT_EQ(recorder->urls, (std::vector<std::string>{"tel:+358405550101"}));
    EXPECT_EQ(usageActions(), (std::vector<int32_t>{2}));
    // The service is a shared instance and would otherwise stay connected to this test's recorder.
    kestros::scene::SystemService::sharedInstance().setDelegate({});
}

TEST_F(PlaceCardViewControllerTest, HandOverNamesTheSelectedPlaceOrThePresentedOne) {
    auto a = place(7001), b = place(7003);
    struct Case {
        const char* name;
        km::MapItemPtr shown;
        MapsActivityFidelity fidelity;
        bool places;             // search places added
        std::optional<uint64_t> selected;
        bool presented;
        bool fullData;
    } cases[] = {
        {"in the list", b, MapsActivityFidelityAll, true, 1, false, true},
        {"in the list, hand-over", b, MapsActivityFidelityHandover, true, 1, false, false},
        {"not in the list", place(7002), MapsActivityFidelityHandover, true, std::nullopt, true, false},
        {"no places asked for", b, MapsActivityFidelityDisplayOptions, false, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = PeltoPlaceCardViewController::create();
        // The order matters: b stands second, so an activity that selects it has to name index 1.
        card->setAllMapItems({a, b});
        card->updateWithMapItem(c.shown, false);
        MapsActivity activity;
        card->populateMapsActivity(activity, c.fidelity);
        ASSERT_EQ(activity.searchPlaces().size(), c.places ? 2u : 0u);
        if (c.places) {
            // Travel times serve as the mark of full data. Entry 1 is place 7003, which has times
            // of its own, so they are missing only where the fidelity leaves them out.
            EXPECT_EQ(activity.searchPlaces()[1].geoMapItem().travelTimes.empty(), !c.fullData);
        }
        // A shown place is named by its index when it is in the list, and is otherwise carried as
        // the presented item. With display options alone neither is written, even though b is in
        // the list.
        EXPECT_EQ(activity.hasSelectedPlaceIndex(), c.selected.has_value());
        if (c.selected) {
            EXPECT_EQ(activity.selectedPlaceIndex(), *c.selected);
            EXPECT_TRUE(activity.isPresentingSelectedPlace());
        }
        EXPECT_EQ(activity.hasPresentedMapItem(), c.presented);
    }
}

TEST_F(PlaceCardViewControllerTest, TheWearersLocationIsGeocodedAgainOnlyWhenTheFixChangedEnough) {
    struct Case {
        const char* name;
        double northMetres;      // from the first fix
        double accuracy;
        double secondsLater;
        bool geocodes;
    } cases[] = {
        {"59 s and 400 m later", 400, 10, 59, false},
        {"500 m away", 500, 10, 1, true},
        {"60 s later, a little moved", 1, 10, 60, true},
        {"accuracy 50 m worse", 0, 60, 1, true},
        {"accuracy 49 m worse", 0, 59, 1, false},
    };
    // Turns metres north into degrees of latitude: 500 m is about 0.0045 degrees. The cases move
    // only north, because the length of a degree of longitude changes with the latitude.
    constexpr double kMetresPerDegree = 111195.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = pushedCard();
        card->updateWithMapItem(km::MapItem::mapItemForCurrentLocation(), false);
        ASSERT_TRUE(card->isObservingLocation());
        wearerAt(kTarnholmLatitude, kTarnholmLongitude, 10, 1000);
        // The flag is already up although no drain() has run since the fix: it is raised when the
        // lookup starts, and a failed answer takes it down again.
        ASSERT_TRUE(card->isUserLocationReverseGeocoded());
        const double firstTimestamp = card->lastUserLocation()->timestamp;
        wearerAt(kTarnholmLatitude + c.northMetres / kMetresPerDegree, kTarnholmLongitude, c.accuracy, 1000 + c.secondsLater);
        // lastUserLocation() is the fix that was last geocoded, not the last one received, so an
        // ignored fix leaves the first timestamp in place. Each case is at least one second later,
        // so a changed timestamp cannot be missed. With a first accuracy of 10, a second one of 60
        // is 50 worse and counts, while 59 is 49 worse and does not.
        EXPECT_EQ(card->lastUserLocation()->timestamp != firstTimestamp, c.geocodes);
        // Released before the next pass, because pushedCard() creates the new chrome before the
        // assignment would let go of the old one.
        chrome.reset();
    }
}

TEST_F(PlaceCardViewControllerTest, AGeocodeShowsThePlaceAndAFailureRearmsTheNextFix) {
    auto card = pushedCard();
    card->updateWithMapItem(km::MapItem::mapItemForCurrentLocation(), false);
    // No place known there: the lookup fails and the next fix geocodes again.
    wearerAt(kTarnholmLatitude, kTarnholmLongitude, 10, 1000);
    drain();
    EXPECT_FALSE(card->isUserLocationReverseGeocoded());
    EXPECT_EQ(card->mapItem()->singleLineAddress(), "");

    kl::Placemark tarnholm;
    tarnholm.coordinate = {kTarnholmLatitude, kTarnholmLongitude};
    tarnholm.locality = "Tarnholm";
    tarnholm.country = "Finland";
    kl::geocoding::addPlace(tarnholm, 5000);
    // One second later at the same spot is too small a change to geocode by itself. The lookup
    // runs only because the failure lowered the flag.
    wearerAt(kTarnholmLatitude, kTarnholmLongitude, 10, 1001);
    drain();
    EXPECT_TRUE(card->isUserLocationReverseGeocoded());
    auto shown = std::dynamic_pointer_cast<_PeltoPlaceCardUserLocationMapItem>(card->mapItem());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->singleLineAddress(), "Tarnholm");
    EXPECT_EQ(shown->name(), "My Location");

    // Leaving the wearer's location stops the updates and forgets the fix; a late answer changes nothing.
    kl::geocoding::setAnswersHeld(true);
    // 0.01 degrees north is about 1.1 km, past the 500 m step, so this fix starts a lookup. With
    // the answers held, it is still open when the card turns to another place.
    wearerAt(kTarnholmLatitude + 0.01, kTarnholmLongitude, 10, 1002);
    card->updateWithMapItem(place(7001), false);
    EXPECT_FALSE(card->isObservingLocation());
    EXPECT_FALSE(card->lastUserLocation());
    // Releases the answer, and drain() delivers it to a card that now shows place 7001, whose name
    // has to survive.
    kl::geocoding::setAnswersHeld(false);
    drain();
    EXPECT_EQ(card->mapItem()->name(), "Lintukoto Coffee Loft");
}

TEST_F(PlaceCardViewControllerTest, ResigningReportsUsageAndStopsLocationUpdates) {
    auto card = pushedCard();
    card->updateWithMapItem(km::MapItem::mapItemForCurrentLocation(), false);
    EXPECT_TRUE(card->isObservingLocation());
    kestros::maps::usage::clear();
    auto other = PeltoMapsWrapperModeController::initWithViewController(kestros::ui::ViewController::create());
    // Pushing another mode makes the card give up its place as the current one, which ends the
    // updates and reports action 21.
    chrome->pushMode(other, false);
    drain();
    EXPECT_FALSE(card->isObservingLocation());
    EXPECT_EQ(usageActions(), (std::vector<int32_t>{21}));
    chrome->popModeAnimated(false);
    drain();
    // The card still shows the wearer's location, so becoming current again has to resume the
    // updates without a new call to updateWithMapItem().
    EXPECT_TRUE(card->isObservingLocation());
}

TEST_F(PlaceCardViewControllerTest, RemovingThePinOfASearchResultClearsTheSearchPinsOnly) {
    auto card = pushedCard();
    auto item = place(7002);
    chrome->pinsManager()->setSearchPins(std::vector<PeltoMapItemAnnotationPtr>{PeltoMapItemAnnotation::create(item)});
    auto dropped = PeltoDroppedPinMapItemAnnotation::create(PeltoDroppedPinMapItem::create(place(7004)->geoMapItem(), false));
    // Both kinds of pin are on the map, so the test can tell clearing the search pins from
    // clearing everything.
    chrome->pinsManager()->setDroppedPin(dropped);
    card->setFromPinAnnotation(true);
    card->updateWithMapItem(item, false);
    kestros::maps::usage::clear();
    // Index 2 follows from the order of sections for a place without a phone opened from a pin:
    // header, travel times, pin, map. A place with a phone row would move it to 3.
    auto pinSection = std::dynamic_pointer_cast<PeltoPlaceCardPinDataSource>(card->pageViewController()->sections()[2]);
    ASSERT_TRUE(pinSection);
    pinSection->notifyDelegateForActionAtRow(0);
    drain();
    // The search pins end up unset, not as an empty list, while the dropped pin is still the very
    // same object.
    EXPECT_FALSE(chrome->pinsManager()->searchPins());
    EXPECT_EQ(chrome->pinsManager()->droppedPin(), dropped);
    EXPECT_EQ(usageActions().front(), 314);
}

TEST_F(PlaceCardViewControllerTest, AMapTapShowsThePlaceOnTheMapAndAsksFirstDuringGuidance) {
    auto card = pushedCard();
    auto station = place(7006);  // a place with a display region of its own
    card->updateWithMapItem(station, false);
    kestros::maps::usage::clear();

    // Guidance runs: the wearer is asked first; cancelling does nothing.
    navtest::mirror(CompanionNavigationManager::sharedInstance(), 1);
    drain();
    card->placeCardViewControllerDidTapMap(*card->pageViewController());
    advance(std::chrono::seconds(1));  // the sheet's presentation
    auto sheet = std::dynamic_pointer_cast<PeltoAlertSheetController>(chrome->presentedViewController());
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(usageActions().empty());
    // Index 1 is the cancelling choice. Neither the usage report nor the search pin may come
    // before the wearer has agreed, so both are still absent afterwards.
    sheet->chooseActionAtIndex(1);
    advance(std::chrono::seconds(1));
    EXPECT_TRUE(usageActions().empty());
    EXPECT_FALSE(chrome->pinsManager()->searchPins());

    // Ends the mirrored guidance, so the same tap now goes through without a sheet.
    navtest::mirror(CompanionNavigationManager::sharedInstance(), std::nullopt);
    drain();
    card->placeCardViewControllerDidTapMap(*card->pageViewController());
    advance(std::chrono::seconds(1));  // the chrome's move to the map
    ASSERT_FALSE(usageActions().empty());
    EXPECT_EQ(usageActions().front(), 315);
    ASSERT_TRUE(chrome->pinsManager()->searchPins());
    ASSERT_EQ(chrome->pinsManager()->searchPins()->size(), 1u);
    EXPECT_EQ(chrome->pinsManager()->searchPins()->front()->item(), station);
    // The map shows the place's display region (fitted to the view).
    const auto shown = km::mapRegionForMapRect(chrome->mapView()->visibleMapRect());
    const auto wanted = *station->geoMapItem().displayRegion;
    // Fitting the region to the view can widen it on one axis, so the edges need not agree. Only
    // the centres are compared, within 0.001 degrees.
    EXPECT_NEAR((shown.northLat + shown.southLat) / 2, (wanted.northLat + wanted.southLat) / 2, 1e-3);
    EXPECT_NEAR((shown.eastLng + shown.westLng) / 2, (wanted.eastLng + wanted.westLng) / 2, 1e-3);
}

TEST_F(PlaceCardViewControllerTest, MarkingTheLocationDropsAPinAndAMovedPinUpdatesTheCard) {
    auto card = pushedCard();
    card->updateWithMapItem(km::MapItem::mapItemForCurrentLocation(), false);
    // For the wearer's location, section 1 is the one that marks the spot; it takes the place that
    // travel times have for other items.
    auto mark = std::dynamic_pointer_cast<PeltoPlaceCardCurrentLocationDataSource>(card->pageViewController()->sections()[1]);
    ASSERT_TRUE(mark);
    mark->notifyDelegateForActionAtRow(0);
    advance(std::chrono::seconds(1));
    auto pin = chrome->pinsManager()->droppedPin();
    ASSERT_TRUE(pin);
    EXPECT_TRUE(_pelto_isDroppedPin(pin->item()));
    EXPECT_DOUBLE_EQ(pin->coordinate().latitude, kTarnholmLatitude);

    // A card showing that pin follows it when the wearer drags it.
    auto pinCard = PeltoPlaceCardViewController::create();
    // This card is not pushed, so it has to be given its chrome by hand before it can follow the
    // pins of that chrome.
    pinCard->setChromeViewController(chrome.get());
    pinCard->updateWithAnnotation(pin);
    EXPECT_EQ(pinCard->currentAnnotation(), pin);
    const auto before = pinCard->mapItem();
    pin->setCoordinate({kTarnholmLatitude + 0.01, kTarnholmLongitude});
    // Called after the coordinate has changed, because the card takes over the pin's item in
    // response. The item is replaced and not edited in place, hence the different pointer, while
    // the annotation stays the same.
    chrome->pinsManager()->setDroppedPinCoordinateDidChange();
    EXPECT_NE(pinCard->mapItem(), before);
    EXPECT_EQ(pinCard->mapItem(), pin->item());
    EXPECT_EQ(pinCard->currentAnnotation(), pin);
    advance(std::chrono::seconds(1));
}

TEST_F(PlaceCardViewControllerTest, AttributionScreensNameTheProviders) {
    auto geo = place(7002)->geoMapItem();
    // Gives the copied place a provider, as the title and the list of providers are built from it.
    // Whether the place has a rating then decides between "Reviews from" and "Information from".
    geo.attributionProvider = "Satama Listings";
    struct Case {
        const char* name;
        km::MapItemPtr item;
        std::string title;
        std::string providers;
    } cases[] = {
        {"rated place: its reviews", place(7001), "Reviews from Pelto Places", "Pelto Places"},
        {"unrated place: its information", km::MapItem::create(geo), "Information from Satama Listings", "Satama Listings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mode = PeltoAttributionModeController::initWithMapItem(c.item);
        EXPECT_EQ(mode->attributionViewController()->titleText(), c.title);
        EXPECT_EQ(mode->attributionViewController()->providersText(), c.providers);
        EXPECT_EQ(mode->attributionViewController()->titleLabel()->text(), c.title);
        EXPECT_FALSE(mode->showsMapView());
    }
    km::TileGroup group;
    group.attributions = {"Pelto Map Data", "Tarnholm Survey"};
    km::GeoResourceManifest::sharedManifest().setActiveTileGroup(group);
    // With no map view given, the providers come from the active tile group of the shared
    // manifest, one to a line in the group's order. The group therefore has to be set before the
    // controller is created.
    auto map = PeltoAttributionModeController::initWithMapView(nullptr);
    EXPECT_EQ(map->attributionViewController()->providersText(), "Pelto Map Data\nTarnholm Survey");
    EXPECT_EQ(map->attributionViewController()->providersLabel()->textColor(), kestros::ui::Color::whiteColor());

    auto contacts = PeltoContactsModeController::initWithViewController(kestros::ui::ViewController::create());
    MapsActivity activity;
    // The collections mode is written even at fidelity 0, so it does not depend on the amount of
    // data asked for.
    contacts->populateMapsActivity(activity, 0);
    EXPECT_EQ(activity.collectionsMode(), 3);
}

}  // namespace
}  // namespace peltomaps
