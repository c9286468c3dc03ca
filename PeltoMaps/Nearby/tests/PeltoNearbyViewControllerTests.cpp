/*
 * Drives the nearby list screens inside a full app chrome, with the map service, the clock and the
 * location all simulated. A typical test has shownList fetch and push a first screen, uses tap to
 * select a row, then checks which mode is on top of the chrome. Time moves when a test says so:
 * answer() covers the service's delay and a further second lets a page transition finish, so the
 * loading screen can be examined between the two. Ticket counts taken before and after a step show
 * whether the service was asked again. The last two tests cover the layout and text size of a
 * detail cell by itself.
 */
#include "PeltoMaps/Nearby/PeltoNearbyViewController.h"

#include <filesystem>

#include "kestros/base/Singleton.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/location/SimulatedLocation.h"
#include "kestros/maps/PlaceCard.h"
#include "kestros/maps/UsageLog.h"
#include "PeltoMaps/Coordinator/PeltoMapsLoadingModeController.h"
#include "PeltoMaps/Foundation/MapsSharedExtras.h"
#include "PeltoMaps/Lists/PeltoSearchResultsViewController.h"
#include "PeltoMaps/Nearby/BrowseImageManager.h"
#include "PeltoMaps/Nearby/BrowseManager.h"
#include "PeltoMaps/Nearby/PeltoPillTableViewDetailCell.h"
#include "PeltoMaps/Root/PeltoAlertSheetController.h"
#include "PeltoMaps/Root/PeltoStatusBarAnimationController.h"
#include "PeltoMaps/Theme/PeltoTheme.h"
#include "PeltoMaps/Root/tests/PeltoAppChromeTestSupport.h"
#include "PeltoMaps/Nearby/tests/NearbyTestSupport.h"

namespace peltomaps::nearbytest {
namespace {

using kestros::ui::IndexPath;

// Its base is ChromeTest, not NearbyTest, so it writes the fixture itself and has its own
// service() and answer().
class NearbyListTest : public testsupport::ChromeTest {
protected:
    // The resource path, language, fixture and location are in place before the chrome is built.
    // English is forced because tests compare literal texts such as "Nearby", and the usage log is
    // emptied so that readReports() finds this test's entries alone.
    void SetUp() override {
        ChromeTest::SetUp();
        setEnvironment("KESTROS_BUNDLE_PATH", PELTOMAPS_RESOURCES_DIR);
        kestros::bundle::setPreferredLanguages({"en"});
        writeServiceFixture(kFixture);
        service().setDefaultDeviceLocation(kestros::location::Location::make(61.5, 23.76, 50));
        kestros::maps::usage::clear();
        chrome = makeChrome({listMode("Home")});
    }
    // Drops the forced language again, so that it does not carry over to a later test.
    void TearDown() override {
        kestros::bundle::setPreferredLanguages({});
        ChromeTest::TearDown();
    }
    static kestros::maps::MapService& service() { return kestros::maps::MapService::sharedService(); }
    void answer() { advance(kestros::maps::MapService::kDefaultAnswerDelay); }

    // A first screen with its list fetched, on top of the chrome.
    std::shared_ptr<PeltoNearbyViewController> shownList(bool currentLocation = true) {
        auto list = currentLocation ? PeltoNearbyViewController::createForCurrentLocation()
                                    : PeltoNearbyViewController::create();
        std::optional<bool> available;
        // The fetch comes before the push, so the screen already has its categories when it
        // appears. The completion writes to a local, which works because answer() runs before this
        // function returns.
        list->refreshCategoriesWithTraits(chrome->newTraits(),
                                          [&](bool a, std::optional<kestros::Error>) { available = a; });
        answer();
        // An optional compared with true fails in two cases: the fetch reported false, or the
        // completion never ran.
        EXPECT_EQ(available, true);
        chrome->pushMode(list, false);
        drain();
        return list;
    }
    // The sub-category screen of the first row, on top.
    std::shared_ptr<PeltoNearbyViewController> shownSubList() {
        auto list = shownList();
        // Row 0 is "Eateries", so the screen returned has "Noodle Bars" as row 0 and "Tea Rooms"
        // as row 1.
        tap(list, 0);
        auto sub = std::dynamic_pointer_cast<PeltoNearbyViewController>(chrome->topMode());
        // An EXPECT, since ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(sub);
        return sub;
    }
    // settle: let the page transition (and whatever answers within it) finish.
    void tap(const std::shared_ptr<PeltoNearbyViewController>& list, int row, bool settle = true) {
        auto page = list->page();
        // Calls the page's selection handler directly, without a simulated touch. With settle
        // false the clock is not advanced here, so a search sent by the tap is still open and its
        // loading screen can be inspected.
        page->didSelectRow(*page->tableView(), IndexPath{0, row});
        drain();
        if (settle) advance(1s);
    }
    // Names the top mode for failure messages, with a placeholder when there is none.
    std::string topClass() const { return chrome->topMode() ? chrome->topMode()->className() : "(none)"; }
    // Uses the categories' full names, which can differ from the text in the cells.
    std::vector<std::string> rowNames(const std::shared_ptr<PeltoNearbyViewController>& list) {
        std::vector<std::string> out;
        for (const auto& r : list->rows()) out.push_back(r->name());
        return out;
    }
};

TEST_F(NearbyListTest, RowsShowTheShortNameWithTheIconAndOneLineOnlyForOneWord) {
    auto list = shownList();
    auto page = list->page();
    auto& table = *page->tableView();
    ASSERT_EQ(page->numberOfRows(table, 0), 3);
    EXPECT_EQ(page->heightForRow(table, IndexPath{0, 0}), 44.0);
    struct Case {
        int row;
        const char* text;
        int lines;
    };
    // "Eat" and "Travel" are short names of one word and get one line. "Places to Stay" has no
    // short name, so its full name is shown, and its several words may wrap onto two lines.
    const Case cases[] = {{0, "Eat", 1}, {1, "Places to Stay", 2}, {2, "Travel", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto cell =
            std::dynamic_pointer_cast<kestros::maps::PillLabelCell>(page->cellForRow(table, IndexPath{0, c.row}));
        ASSERT_TRUE(cell);
        EXPECT_TRUE(cell->tightensTitleBeforeTruncating());
        EXPECT_EQ(cell->titleLabel()->text(), c.text);
        EXPECT_EQ(cell->titleLabel()->numberOfLines(), c.lines);
        EXPECT_EQ(cell->titleLabel()->lineBreakMode(), kestros::ui::LineBreakMode::TruncateTail);
        ASSERT_TRUE(cell->leftImageView()->image());
        // The icon is a square 8 points narrower than the column reserved for it.
        const double side = kestros::maps::PillLabelCell::leftImageWidth() - 8;
        EXPECT_EQ(cell->leftImageView()->image()->size(), (kestros::ui::Size{side, side}));
        // The cell was fetched by hand, so the test gives it a frame and a layout pass before
        // reading positions. The 180-point width is narrow enough to test that the title keeps
        // within the cell.
        cell->setFrame({0, 0, 180, 44});
        cell->layoutIfNeeded();
        const auto icon = cell->leftImageView()->frame();
        const auto title = cell->titleLabel()->frame();
        EXPECT_FALSE(cell->leftImageView()->isHidden());
        EXPECT_GE(title.origin.x, icon.origin.x + icon.size.width) << "the name starts right of the icon";
        EXPECT_LE(title.origin.x + title.size.width, 180.0);
    }
    EXPECT_EQ(page->title(), "Nearby");
}

TEST_F(NearbyListTest, EveryScreenTitlesTheStatusBarInBlue) {
    // A list that is not bound to the current location, so that both it and the sub-category
    // screen opened from it are checked.
    auto top = shownList(false);
    tap(top, 0);
    auto sub = std::dynamic_pointer_cast<PeltoNearbyViewController>(chrome->topMode());
    ASSERT_TRUE(sub);
    for (const auto& list : {top, sub}) {
        SCOPED_TRACE(list->title());
        EXPECT_EQ(PeltoStatusBarItem::itemForViewController(*list->page())->titleColor(), PeltoTheme::peltoBlue());
    }
}

TEST_F(NearbyListTest, OfTwoRefreshesWhileAFetchRunsTheFirstIsSupersededAndTheSecondEndsOnce) {
    auto list = PeltoNearbyViewController::createForCurrentLocation();
    std::vector<std::pair<bool, bool>> first, second;  // (available, cancelled)
    // Builds a completion that appends to the given vector. The second value is true only for an
    // error that counts as a cancellation; a call without an error records false.
    auto into = [](std::vector<std::pair<bool, bool>>& calls) {
        return [&calls](bool available, std::optional<kestros::Error> error) {
            calls.emplace_back(available, error && MapsSharedExtras::_maps_isCancellation(*error));
        };
    };
    list->refreshCategoriesWithTraits(chrome->newTraits(), into(first));
    EXPECT_TRUE(list->isFetchingCategories());
    // Starts while the first ticket is still unanswered. The first completion must then report
    // {false, true} and the second {true, false}; comparing whole vectors also proves that each
    // ran exactly once.
    list->refreshCategoriesWithTraits(chrome->newTraits(), into(second));
    answer();
    EXPECT_EQ(first, (std::vector<std::pair<bool, bool>>{{false, true}}));
    EXPECT_EQ(second, (std::vector<std::pair<bool, bool>>{{true, false}}));
    EXPECT_FALSE(list->isFetchingCategories());
}

TEST_F(NearbyListTest, AFailedFetchWithNoCategoriesPopsTheScreenOnTop) {
    service().setOffline(true);
    auto list = PeltoNearbyViewController::createForCurrentLocation();
    // Unlike in shownList, the screen is pushed before its fetch, so it is on top and still empty
    // when the failure arrives.
    chrome->pushMode(list, false);
    drain();
    std::optional<bool> available;
    list->refreshCategoriesWithTraits(chrome->newTraits(), [&](bool a, std::optional<kestros::Error>) { available = a; });
    answer();
    // Gives the pop's transition time to end before the chrome is asked whether it still contains
    // the screen.
    advance(1s);
    EXPECT_EQ(available, false);
    EXPECT_FALSE(chrome->containsMode(list));
}

TEST_F(NearbyListTest, AfterARestartOfflineTheListComesFromTheFile) {
    shownList();
    drain();
    // The file has to be written while the service still answers, as it is the only source left
    // once the memory cache is cleared and the service goes offline.
    ASSERT_TRUE(std::filesystem::exists(defaultCategoriesFile()));
    // As a new process finds it: no list, no traits.
    auto cache = BrowseManager::sharedContentCache(std::nullopt);
    // Clears the shared cache of the current-location lists. If either the categories or the
    // traits stayed, the refresh could be answered from memory and the test would not prove that
    // the file was read.
    cache->setGeoCategories(std::nullopt);
    cache->setLatestTraits(std::nullopt);
    service().setOffline(true);

    auto list = PeltoNearbyViewController::createForCurrentLocation();
    // Confirms that the memory cache really is empty before the refresh.
    EXPECT_FALSE(list->alreadyHasCategoriesForTraits(chrome->newTraits()));
    std::optional<bool> available;
    list->refreshCategoriesWithTraits(chrome->newTraits(), [&](bool a, std::optional<kestros::Error>) { available = a; });
    answer();
    EXPECT_EQ(available, true);
    EXPECT_EQ(rowNames(list), (std::vector<std::string>{"Eateries", "Places to Stay", "Getting About"}));
}

TEST_F(NearbyListTest, ATopCategoryTapPushesItsSubcategoryScreenAndReportsIt) {
    auto list = shownList();
    tap(list, 0);
    auto sub = std::dynamic_pointer_cast<PeltoNearbyViewController>(chrome->topMode());
    ASSERT_TRUE(sub);
    EXPECT_NE(sub, list);
    // The title is the parent's short name, not "Eateries".
    EXPECT_EQ(sub->title(), "Eat");
    EXPECT_TRUE(sub->shouldIgnoreMapRegion());
    EXPECT_EQ(rowNames(sub), (std::vector<std::string>{"Noodle Bars", "Tea Rooms"}));

    const auto reports = kestros::maps::usage::readReports();
    auto tapped = std::find_if(reports.begin(), reports.end(), [](const auto& r) { return r.action == 246; });
    // Must stop the test here when nothing matches, because the iterator is dereferenced next.
    ASSERT_NE(tapped, reports.end());
    // The report carries full names in row order, although the rows themselves show "Eat" and
    // "Travel" for the first and third.
    EXPECT_EQ(tapped->categoriesDisplayed, (std::vector<std::string>{"Eateries", "Places to Stay", "Getting About"}));
    EXPECT_EQ(tapped->categorySelected, "Eateries");
    EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](const auto& r) { return r.action == 250; }))
        << "the sub-category screen reports that it came on screen";
}

TEST_F(NearbyListTest, ASubcategorySearchGoesThroughTheLoadingScreenAndASecondTapUsesTheCache) {
    auto sub = shownSubList();
    // No settling, so that the loading screen is still on top when it is looked at.
    tap(sub, 0, false);
    auto loading = std::dynamic_pointer_cast<PeltoMapsLoadingModeController>(chrome->topMode());
    ASSERT_TRUE(loading);
    EXPECT_EQ(loading->loadingMessage(), "Noodle Bars");
    answer();
    advance(1s);
    auto results = std::dynamic_pointer_cast<PeltoSearchResultsViewController>(chrome->topMode());
    ASSERT_TRUE(results) << topClass();
    EXPECT_FALSE(chrome->containsMode(loading)) << "replaced, not stacked";
    ASSERT_EQ(results->mapItems().size(), 1u);
    EXPECT_EQ(results->title(), "Noodle Bars");
    const auto reports = kestros::maps::usage::readReports();
    EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](const auto& r) { return r.action == 253; }));

    // One pop is enough to get back to the sub-category screen, because the results took the
    // loading screen's place.
    chrome->popModeAnimated(false);
    drain();
    ASSERT_EQ(chrome->topMode(), sub);
    // The count is taken before the second tap. That tap is not followed by answer(), and the
    // results must still appear with the count unchanged, which means they came from the
    // remembered answer.
    const size_t tickets = service().submittedTicketCount();
    tap(sub, 0);
    EXPECT_TRUE(std::dynamic_pointer_cast<PeltoSearchResultsViewController>(chrome->topMode())) << topClass();
    EXPECT_EQ(service().submittedTicketCount(), tickets);
}

TEST_F(NearbyListTest, ACurrentLocationSearchWithoutAFixWaitsForOneThenSearches) {
    auto sub = shownSubList();
    // Both sources of a position are removed: the service's default and the traits held by the
    // list's manager. With either one left, the search could start at once.
    service().setDefaultDeviceLocation(std::nullopt);
    sub->browseManager()->setTraits(Traits{});
    tap(sub, 0, false);
    ASSERT_TRUE(std::dynamic_pointer_cast<PeltoMapsLoadingModeController>(chrome->topMode()));
    // The time in which a search would have been answered passes, and the loading screen must
    // still be there.
    answer();
    EXPECT_TRUE(std::dynamic_pointer_cast<PeltoMapsLoadingModeController>(chrome->topMode())) << "no search yet";
    service().setDefaultDeviceLocation(kestros::location::Location::make(61.5, 23.76, 50));
    // The delivered fix is what ends the wait. The service gets its default location back first,
    // so that the search that follows has a position.
    kestros::location::SimulatedLocation::shared().deliverLocation(61.5, 23.76, 50);
    drain();
    // The search goes out only after the fix, so its own delay has to pass now; the earlier
    // answer() does not count for it.
    answer();
    advance(1s);
    EXPECT_TRUE(std::dynamic_pointer_cast<PeltoSearchResultsViewController>(chrome->topMode())) << topClass();
}

// A current-location search that gets no fix ends its loading screen with an alert whose OK goes
// back: the time-out as a failed search does, a refusal through the location-access alert.
TEST_F(NearbyListTest, AFixThatNeverComesOrIsRefusedEndsTheLoadingScreenWithAnAlert) {
    struct Case {
        const char* name;
        bool refuse;  // location services go off; else the 30 s pass without a fix
        std::string message;
    };
    const Case cases[] = {
        {"time-out", false, "No location fix within the time-out"},
        {"refusal", true, kestros::location::kLocationDeniedRecoverySuggestion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from the root with a known location, because the previous one
        // left its screens on the chrome and the service without a position.
        chrome->popToRootModeAnimated(false);
        drain();
        service().setDefaultDeviceLocation(kestros::location::Location::make(61.5, 23.76, 50));
        auto sub = shownSubList();
        service().setDefaultDeviceLocation(std::nullopt);
        sub->browseManager()->setTraits(Traits{});
        tap(sub, 0, false);
        auto loading = std::dynamic_pointer_cast<PeltoMapsLoadingModeController>(chrome->topMode());
        ASSERT_TRUE(loading);
        if (c.refuse) {
            // Location services go off just long enough for the refusal to be delivered, then come
            // back on so that the next list or test is not affected.
            kestros::location::SimulatedLocation::shared().setEnabled(false);
            drain();
            kestros::location::SimulatedLocation::shared().setEnabled(true);
        } else {
            // Tests both sides of the limit: nothing may be presented after 29 s, and one more
            // second makes the full 30.
            advance(29s);
            EXPECT_FALSE(chrome->presentedViewController()) << "the wait ended early";
            advance(1s);
        }
        drain();
        auto sheet = std::dynamic_pointer_cast<PeltoAlertSheetController>(chrome->presentedViewController());
        ASSERT_TRUE(sheet) << "the loading screen stays up with nothing to dismiss";
        EXPECT_EQ(sheet->message(), c.message);
        ASSERT_EQ(sheet->actions().size(), 1u);
        EXPECT_EQ(sheet->actions()[0]->title(), "OK");
        // The alert lies over the loading screen, which stays on top of the chrome until OK is
        // chosen.
        EXPECT_EQ(chrome->topMode(), loading);
        sheet->chooseActionAtIndex(0);
        drain();
        advance(1s);
        EXPECT_EQ(chrome->topMode(), sub) << topClass();
        EXPECT_FALSE(chrome->presentedViewController());
    }
}

TEST_F(NearbyListTest, GoingBackFromTheLoadingScreenCancelsTheSearch) {
    auto sub = shownSubList();
    // Row 1 is "Tea Rooms", which has a place in the fixture, so an answer that did get through
    // would have something to show.
    tap(sub, 1, false);
    ASSERT_TRUE(std::dynamic_pointer_cast<PeltoMapsLoadingModeController>(chrome->topMode()));
    chrome->popModeAnimated(false);
    drain();
    // The clock still passes the moment at which the answer was due; without this the check below
    // would succeed merely because nothing had happened yet.
    answer();
    advance(1s);
    EXPECT_EQ(chrome->topMode(), sub) << "the late answer changes nothing";
    EXPECT_FALSE(sub->browseManager()->categoryResultsForCategory(sub->rows()[1]->category()))
        << "the cancelled ticket never answered";
}

TEST_F(NearbyListTest, GoingBackWhileWaitingForAFixSendsNoSearch) {
    auto sub = shownSubList();
    service().setDefaultDeviceLocation(std::nullopt);
    sub->browseManager()->setTraits(Traits{});
    tap(sub, 0, false);
    // Held on purpose: whoever still holds the left screen, the fix must not send its search.
    auto loading = std::dynamic_pointer_cast<PeltoMapsLoadingModeController>(chrome->topMode());
    ASSERT_TRUE(loading);
    chrome->popModeAnimated(false);
    drain();
    // Counted after leaving the screen and before the fix arrives, so any search sent by the
    // abandoned wait would raise the number.
    const size_t tickets = service().submittedTicketCount();
    service().setDefaultDeviceLocation(kestros::location::Location::make(61.5, 23.76, 50));
    // A usable fix is delivered on purpose: the wait must stay ended even when its condition is
    // met later.
    kestros::location::SimulatedLocation::shared().deliverLocation(61.5, 23.76, 50);
    drain();
    answer();
    advance(1s);
    EXPECT_EQ(chrome->topMode(), sub);
    EXPECT_EQ(service().submittedTicketCount(), tickets) << "the wait was given up with the screen";
}

TEST_F(NearbyListTest, AFailedSearchShowsItsMessageAndAnEmptyOneGoesBackSilently) {
    // "Getting About" > "Ferry Piers": the service knows no such search (-901).
    auto list = shownList();
    // Row 2 opens "Getting About", whose only sub-category has no entry among the fixture's
    // searches.
    tap(list, 2);
    auto sub = std::dynamic_pointer_cast<PeltoNearbyViewController>(chrome->topMode());
    ASSERT_TRUE(sub);
    tap(sub, 0, false);
    auto loading = chrome->topMode();
    // The alert is expected as soon as the service's delay has passed, without the extra second
    // for a transition.
    answer();
    auto sheet = std::dynamic_pointer_cast<PeltoAlertSheetController>(chrome->presentedViewController());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->message(), "No results found");
    ASSERT_EQ(sheet->actions().size(), 1u);
    EXPECT_EQ(sheet->actions()[0]->title(), "OK");
    EXPECT_EQ(chrome->topMode(), loading);
    sheet->chooseActionAtIndex(0);
    drain();
    advance(1s);
    EXPECT_EQ(chrome->topMode(), sub);

    // "Places to Stay" > "Inns": no places and no error.
    chrome->popToRootModeAnimated(false);
    drain();
    list = shownList();
    tap(list, 1);
    sub = std::dynamic_pointer_cast<PeltoNearbyViewController>(chrome->topMode());
    ASSERT_TRUE(sub);
    tap(sub, 0);
    answer();
    advance(1s);
    // An empty answer without an error is not treated as a failure: no alert appears and the
    // sub-category screen is back on top.
    EXPECT_FALSE(chrome->presentedViewController());
    EXPECT_EQ(chrome->topMode(), sub);

    // The empty answer is remembered; a second tap takes it the way of the first (no empty list
    // is shown) without asking the service again.
    ASSERT_TRUE(sub->browseManager()->categoryResultsForCategory(sub->rows()[0]->category()));
    const size_t tickets = service().submittedTicketCount();
    // No answer() follows this tap either, so the way back has to come from the remembered empty
    // result.
    tap(sub, 0);
    EXPECT_EQ(chrome->topMode(), sub) << topClass();
    EXPECT_FALSE(chrome->presentedViewController());
    EXPECT_EQ(service().submittedTicketCount(), tickets);
}

TEST_F(NearbyListTest, TheErrorMessagesByDomainAndCode) {
    struct Case {
        const char* name;
        std::optional<kestros::Error> error;
        std::optional<std::string> message;
    };
    // In the geo domain the code picks one of two fixed texts: "No results found" for the
    // no-results code and a general one for the other code tried. An error from another domain
    // keeps its own message, and no error gives no text at all, not an empty string.
    const Case cases[] = {
        {"nothing found", kestros::Error(kestros::maps::kGeoErrorDomain, kestros::maps::kGeoErrorNoResults), "No results found"},
        {"another geo error", kestros::Error(kestros::maps::kGeoErrorDomain, kestros::maps::kGeoErrorNetworkUnavailable),
         "An error occurred fetching results"},
        {"another domain", kestros::Error("SomeDomain", 4, "The disk is on fire"), "The disk is on fire"},
        {"no error", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PeltoNearbyViewController::_descriptionForError(c.error), c.message);
    }
}

TEST_F(NearbyListTest, TheMapRegionAndTheCurrentLocationListsKeepSeparateCachesAndFiles) {
    auto here = shownList(true);
    auto region = shownList(false);
    // Separate content caches keep the categories of a map region from replacing those of the
    // current location, and the files below are separate for the same reason.
    EXPECT_NE(here->browseManager()->contentCache(), region->browseManager()->contentCache());
    EXPECT_EQ(region->browseManager()->cacheKey(), std::optional<std::string>(kBrowseMapRegionCacheKey));
    drain();
    EXPECT_TRUE(std::filesystem::exists(defaultCategoriesFile()));
    EXPECT_TRUE(std::filesystem::exists(regionCategoriesFile()));

    auto before = region->browseManager();
    // Changing the setting gives the list a different manager instead of altering the one it had.
    // The new manager shares its content cache with the current-location list.
    region->setIgnoreMapRegion(true);
    EXPECT_NE(region->browseManager(), before);
    EXPECT_EQ(region->browseManager()->contentCache(), here->browseManager()->contentCache());
    // The traits are optional, so they are checked before being dereferenced.
    ASSERT_TRUE(region->browseManager()->traits());
    EXPECT_FALSE(region->browseManager()->traits()->mapRegion) << "a current-location list drops the region";
}

TEST_F(NearbyListTest, APillDetailCellHoldsItsTextsAndFollowsTheTextSize) {
    auto cell = PeltoPillTableViewDetailCell::create("PillCell");
    cell->setTitleText("Kallio Tea Room");
    cell->setDetailText("2 Rantakatu");
    EXPECT_EQ(cell->titleText(), "Kallio Tea Room");
    EXPECT_EQ(cell->detailText(), "2 Rantakatu");
    EXPECT_EQ(cell->titleLabel()->numberOfLines(), 1);
    EXPECT_EQ(cell->detailLabel()->numberOfLines(), 3);
    EXPECT_FALSE(cell->context());
    // The constraints are already installed after creation, before any frame or layout pass.
    EXPECT_FALSE(kestros::ui::installedConstraints(cell).empty());
    const double before = cell->titleFont().font.size;
    // Changing the scale is not enough by itself here: the test also posts the notification to
    // which the cell responds with a new font.
    setPreferredContentSizeScale(1.5);
    kestros::notify::NotificationCenter::defaultCenter().post(kPeltoContentSizeCategoryDidChangeNotification);
    EXPECT_GT(cell->titleFont().font.size, before);
    // Puts the scale back to normal. The checks above are EXPECTs, so a failing one does not skip
    // this.
    setPreferredContentSizeScale(1.0);
}

TEST_F(NearbyListTest, APillDetailCellPutsItsBaselinesWhereItsLayoutSays) {
    auto cell = PeltoPillTableViewDetailCell::create("PillCell");
    cell->setTitleText("Kallio Tea Room");
    cell->setDetailText("2 Rantakatu");
    // The same distances must hold at both text sizes: the spacing between baselines is fixed,
    // while the detail font's descent and leading change with the scale.
    for (double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        setPreferredContentSizeScale(scale);
        kestros::notify::NotificationCenter::defaultCenter().post(kPeltoContentSizeCategoryDidChangeNotification);
        const auto detail = kestros::ui::text::metrics(cell->detailFont().font);
        // Exactly the height the vertical chain asks for with a one-line detail.
        const double height = 16.5 + 16.5 + detail.descent + detail.leading + 2;
        cell->setFrame({0, 0, 180, height});
        cell->layoutIfNeeded();
        const auto title = cell->titleLabel()->frame();
        const auto below = cell->detailLabel()->frame();
        // firstBaseline() is measured from the label's own top, so the frame's origin is added to
        // get a position in the cell.
        const double titleBaseline = title.origin.y + cell->titleLabel()->firstBaseline();
        const double titleLastBaseline = title.origin.y + cell->titleLabel()->lastBaseline();
        const double detailBaseline = below.origin.y + cell->detailLabel()->firstBaseline();
        EXPECT_NEAR(titleBaseline, 16.5, 0.01);
        EXPECT_NEAR(detailBaseline - titleLastBaseline, 16.5, 0.01);
        EXPECT_NEAR(below.origin.y + below.size.height, height - 2, 0.01);
        EXPECT_EQ(title.origin.x, 8.0);
        // With 8 points on either side, 180 leaves 164 for both labels.
        EXPECT_EQ(title.size.width, 180.0 - 16);
        EXPECT_EQ(below.origin.x, 8.0);
        EXPECT_EQ(below.size.width, title.size.width);
    }
    setPreferredContentSizeScale(1.0);
}

}  // namespace
}  // namespace peltomaps::nearbytest
