// The search screen on the real root chrome: its recents from the app's defaults, reached from the
// home list's Search row, and where each row leads.

#include <gtest/gtest.h>

#include <chrono>

#include "PeltoMaps/Lists/PeltoBookmarksListViewController.h"
#include "PeltoMaps/Lists/PeltoHomeViewController.h"
#include "PeltoMaps/Lists/PeltoSearchResultsViewController.h"
#include "PeltoMaps/Lists/PeltoSearchViewController.h"
#include "PeltoMaps/Lists/PeltoTruncatingSearchCell.h"
#include "PeltoMaps/PlaceCard/PeltoDirectionsRecentTableViewCell.h"
#include "PeltoMaps/PlaceCard/PeltoPlaceCardViewController.h"
#include "PeltoMaps/Root/PeltoAlertSheetController.h"
#include "PeltoMaps/Root/tests/PeltoAppChromeTestSupport.h"
#include "kestros/maps/MapService.h"
#include "kestros/maps/ServiceFixture.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace peltomaps {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;
using kestros::plist::Value;
using kestros::prefs::UserDefaults;
using kestros::ui::IndexPath;
namespace km = kestros::maps;

// Fixture for the tests below. SetUp writes the map service's fixture file, openSearch() builds a
// fresh chrome and walks from the home list to the search screen, and select() taps a row and lets
// its consequences finish. Recents are stored in the standard defaults, so a test that needs some
// must set them before openSearch(). Results are then checked through the chrome's mode stack,
// where modes()[0] is the home list.
class SearchScreenTest : public ChromeTest {
protected:
    void SetUp() override {
        ChromeTest::SetUp();
        const auto path = kestros::root::path(km::kMapServiceFixturePath);
        ASSERT_TRUE(kestros::root::createDirectories(path.parent_path()));
        // The number of places per query is what the tests lean on: "tori" gives two places, which
        // come up as a result list, while "satama" gives one, which opens its place card directly.
        // A text that has no entry here, such as "ei mitään", finds nothing.
        ASSERT_TRUE(kestros::root::writeFileAtomically(path, R"({
            "places": [
                {"muid": 701, "name": "Kauppatori", "latitude": 61.49, "longitude": 23.76},
                {"muid": 702, "name": "Torikahvila", "latitude": 61.50, "longitude": 23.77},
                {"muid": 703, "name": "Vierasvenesatama", "latitude": 61.51, "longitude": 23.75}],
            "searches": [
                {"query": "tori", "places": [701, 702]},
                {"query": "satama", "places": [703]}]})"));
    }
    // The home list with the search screen pushed from its Search row.
    std::shared_ptr<PeltoSearchViewController> openSearch() {
        // Home list and chrome are made anew on each call, so a test that loops over cases starts
        // each round with a mode stack that holds the home list alone.
        home = PeltoHomeViewController::create();
        chrome = makeChrome({home});
        drain();
        home->didSelectRow(*home->tableView(), IndexPath{0, 0});
        drain();
        // Draining runs what is already queued; moving the clock on as well lets timed work such
        // as the push transition end before the mode stack is read.
        advance(1s);
        auto search = std::dynamic_pointer_cast<PeltoSearchViewController>(chrome->modes().back());
        // An EXPECT rather than an ASSERT, since gtest's ASSERT macros need a function that
        // returns void. A failed cast therefore returns nullptr, and callers assert on the result
        // before using it.
        EXPECT_TRUE(search);
        return search;
    }
    std::vector<std::string> storedSearches() {
        // Reads the raw stored list instead of going through recentSearches(), so the order and
        // content written to the defaults are checked without the filtering that reading applies.
        // A missing key gives an empty vector.
        std::vector<std::string> out;
        if (auto v = UserDefaults::standard().objectForKey(kPeltoRecentSearchesDefaultsKey))
            for (const auto& e : v->elements()) out.push_back(e.stringValue());
        return out;
    }
    void select(const std::shared_ptr<PeltoSearchViewController>& search, IndexPath p) {
        // Calls the row's delegate method directly, then drains and advances a second, so on
        // return the search or preview the row started has had time to answer and the mode stack
        // can be checked.
        search->didSelectRow(*search->tableView(), p);
        drain();
        advance(1s);
    }
    static km::StoredRouteRequest route(bool fromCurrentLocation, const char* from, const char* to, int32_t transport) {
        // Builds a route with exactly two waypoints. With fromCurrentLocation set, from is not
        // read and may be nullptr; with to as nullptr the last waypoint has no place, which is how
        // the tests make a route without a destination.
        km::StoredRouteRequest r;
        km::StoredRouteRequest::Waypoint start, end;
        start.isCurrentLocation = fromCurrentLocation;
        if (!fromCurrentLocation) start.place = km::MapItemStorage::mapItemStorageForPlace(place(801, from, 61.4, 23.7));
        if (to) end.place = km::MapItemStorage::mapItemStorageForPlace(place(802, to, 61.6, 23.8));
        r.waypoints = {start, end};
        r.transportType = transport;
        return r;
    }

    // Kept by the fixture because a test may come back to the same home list and select its Search
    // row a second time.
    std::shared_ptr<PeltoHomeViewController> home;
};

// Runs the two stored searches one after the other, since they end differently: two places give a
// list, one place gives a card. Both times row 1 is chosen, and the reordering after the first run
// is what makes it a different search the second time.
TEST_F(SearchScreenTest, ARecentSearchRunsAgainAndItsPlacesComeUpThroughTheCoordinator) {
    ASSERT_TRUE(UserDefaults::standard()
                    .setObject(Value::array({Value("satama"), Value("tori")}), kPeltoRecentSearchesDefaultsKey)
                    .ok());
    auto search = openSearch();
    ASSERT_TRUE(search);
    auto table = search->tableView();
    ASSERT_EQ(table->numberOfRows(PeltoSearchSectionRecentSearches), 2);
    auto cell = std::dynamic_pointer_cast<PeltoTruncatingSearchCell>(
        search->cellForRow(*table, IndexPath{PeltoSearchSectionRecentSearches, 1}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->titleLabel()->text(), "tori");
    EXPECT_TRUE(cell->imageView()->image());
    // The row's own height is used for the layout below, so the image and title are checked at the
    // size the table would give them, not at an arbitrary one.
    const double height = search->heightForRow(*table, IndexPath{PeltoSearchSectionRecentSearches, 1});
    EXPECT_GE(height, 40.0);
    EXPECT_LE(height, 72.0);
    // Laid out in its row, the image shows at its own height, centred beside the title.
    cell->setFrame(kestros::ui::Rect{0, 0, table->bounds().size.width, height});
    // Frames are computed in the layout pass, so without this call the checks below would read
    // whatever the frames were before the cell got its size.
    cell->layoutIfNeeded();
    const auto imageFrame = cell->imageView()->frame();
    EXPECT_DOUBLE_EQ(imageFrame.size.height, cell->imageView()->image()->size().height);
    EXPECT_NEAR(imageFrame.midY(), height / 2, 0.01);
    EXPECT_LE(imageFrame.maxX(), cell->titleLabel()->frame().minX());

    // Two places: the coordinator unrolls to the home list and shows a result list; the text
    // moves to the front.
    select(search, IndexPath{PeltoSearchSectionRecentSearches, 1});
    // Two modes, not three: the home list and the results. The search screen has been taken off
    // the stack, so going back from the results leads home.
    ASSERT_EQ(chrome->modes().size(), 2u);
    auto results = std::dynamic_pointer_cast<PeltoSearchResultsViewController>(chrome->modes()[1]);
    ASSERT_TRUE(results);
    ASSERT_EQ(results->mapItems().size(), 2u);
    EXPECT_EQ(results->mapItems()[0]->name(), "Kauppatori");
    // The stored order was "satama", "tori"; running row 1 moved "tori" to the front without
    // adding a second copy.
    EXPECT_EQ(storedSearches(), (std::vector<std::string>{"tori", "satama"}));

    // Back home and to the search screen again: the new order; one place opens its card.
    chrome->popModeAnimated(false);
    drain();
    advance(1s);
    home->didSelectRow(*home->tableView(), IndexPath{0, 0});
    drain();
    advance(1s);
    search = std::dynamic_pointer_cast<PeltoSearchViewController>(chrome->modes().back());
    ASSERT_TRUE(search);
    EXPECT_EQ(search->shownSearches(), (std::vector<std::string>{"tori", "satama"}));
    // Row 1 now holds "satama", whose single place 703 skips the result list and opens the card of
    // "Vierasvenesatama".
    select(search, IndexPath{PeltoSearchSectionRecentSearches, 1});
    auto card = std::dynamic_pointer_cast<PeltoPlaceCardViewController>(chrome->modes().back());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->mapItem()->name(), "Vierasvenesatama");
}

// Opens the text picker twice on the same screen, first cancelling and then entering a text, so it
// also covers that a cancelled picker does not stand in the way of the next one.
TEST_F(SearchScreenTest, ATypedSearchComesFromTheTextPickerAndIsKept) {
    ASSERT_TRUE(UserDefaults::standard().setObject(Value::array({Value("satama")}), kPeltoRecentSearchesDefaultsKey).ok());
    auto search = openSearch();
    ASSERT_TRUE(search);
    auto table = search->tableView();
    ASSERT_EQ(table->numberOfRows(PeltoSearchSectionNewSearch), 1);
    auto row = std::dynamic_pointer_cast<km::PillLabelCell>(search->cellForRow(*table, IndexPath{PeltoSearchSectionNewSearch, 0}));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->titleLabel()->text(), "Search");

    // Cancelled: the picker goes and nothing is searched for.
    select(search, IndexPath{PeltoSearchSectionNewSearch, 0});
    auto picker = search->textPicker();
    ASSERT_TRUE(picker);
    EXPECT_EQ(search->viewController()->presentedViewController(), picker);
    // The stored recents are offered in the picker as ready-made texts, so "satama" from the
    // defaults is expected here.
    EXPECT_EQ(picker->messages(), (std::vector<std::string>{"satama"}));
    picker->cancel();
    drain();
    advance(1s);
    EXPECT_FALSE(search->viewController()->presentedViewController());
    // Cancelling leaves the wearer on the search screen: the mode on top is still the same object,
    // not a new one.
    EXPECT_EQ(chrome->modes().back(), search);

    // Entered: the places come up and the text is kept first.
    select(search, IndexPath{PeltoSearchSectionNewSearch, 0});
    ASSERT_TRUE(search->textPicker());
    search->textPicker()->enterText("tori");
    drain();
    advance(1s);
    EXPECT_TRUE(std::dynamic_pointer_cast<PeltoSearchResultsViewController>(chrome->modes().back()));
    // "tori" was not stored before, so it is added in front and "satama" moves to second place.
    EXPECT_EQ(storedSearches(), (std::vector<std::string>{"tori", "satama"}));
}

// The wearer always learns how a search ended: nothing found is an empty result list titled by
// its count, a failure an alert over the search screen.
TEST_F(SearchScreenTest, ASearchThatFindsNothingShowsAnEmptyListAndAFailedOneSaysSo) {
    struct Case {
        const char* name;
        bool offline;
        const char* alert;  // else an empty result list
    };
    const Case cases[] = {
        {"nothing found", false, nullptr},
        {"service unreachable", true, "An error occurred fetching results"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(
            UserDefaults::standard().setObject(Value::array({Value("ei mitään")}), kPeltoRecentSearchesDefaultsKey).ok());
        // Set before the row is chosen, so the request itself meets the unreachable service.
        km::MapService::sharedService().setOffline(c.offline);
        auto search = openSearch();
        ASSERT_TRUE(search);
        select(search, IndexPath{PeltoSearchSectionRecentSearches, 0});
        // Back online as soon as select() has let the request end, so the shared service does not
        // carry the outage into the checks below or the next case.
        km::MapService::sharedService().setOffline(false);
        if (!c.alert) {
            EXPECT_FALSE(chrome->presentedViewController());
            // An empty result is still a result: the search screen is replaced by the list just as
            // when places are found, leaving two modes.
            ASSERT_EQ(chrome->modes().size(), 2u);
            auto results = std::dynamic_pointer_cast<PeltoSearchResultsViewController>(chrome->modes().back());
            ASSERT_TRUE(results);
            EXPECT_TRUE(results->mapItems().empty());
            EXPECT_EQ(results->title(), "0 Results");
            EXPECT_EQ(results->tableView()->numberOfRows(0), 0);
            ASSERT_TRUE(results->emptyListLabel()) << "the empty list shows nothing";
            EXPECT_EQ(results->emptyListLabel()->text(), "0 Results");
            EXPECT_TRUE(results->emptyListLabel()->isDescendantOf(*results->tableView()));
            continue;
        }
        // On failure nothing is unrolled. The search screen stays on top of the stack, with the
        // alert presented over it by the chrome.
        EXPECT_EQ(chrome->modes().back(), search);
        auto sheet = std::dynamic_pointer_cast<PeltoAlertSheetController>(chrome->presentedViewController());
        ASSERT_TRUE(sheet) << "the failure tells the wearer nothing";
        EXPECT_EQ(sheet->message(), c.alert);
        ASSERT_EQ(sheet->actions().size(), 1u);
        EXPECT_EQ(sheet->actions()[0]->title(), "OK");
        // The single action has to dismiss the alert and do no more, so the wearer ends on the
        // search screen, ready to try again.
        sheet->chooseActionAtIndex(0);
        drain();
        advance(1s);
        EXPECT_FALSE(chrome->presentedViewController());
        EXPECT_EQ(chrome->modes().back(), search);
    }
}

// Calls the static store functions without opening a screen. The first part feeds damaged values
// to the readers, the rest checks what the noting functions keep.
TEST_F(SearchScreenTest, StoredRecentsAreReadDefensivelyAndKeptShort) {
    // In the second case the list has five elements: 3 is no string, the blank one is skipped and
    // the second "tori" is a repeat, which leaves "tori" and "satama" in their stored order. One
    // bad element must not cost the good ones.
    struct Case {
        const char* name;
        Value stored;
        std::vector<std::string> read;
    } cases[] = {
        {"not a list", Value("tori"), {}},
        {"wrong types, blanks and repeats skipped", Value::array({Value(int64_t(3)), Value("  "), Value("tori"), Value("tori"), Value("satama")}),
         {"tori", "satama"}},
        {"overlong text skipped", Value::array({Value(std::string(kPeltoMaxRecentSearchLength + 1, 'a')), Value("tori")}), {"tori"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(UserDefaults::standard().setObject(c.stored, kPeltoRecentSearchesDefaultsKey).ok());
        EXPECT_EQ(PeltoSearchViewController::recentSearches(), c.read);
    }

    // Noting: the newest first, once, at most the limit; blanks are not kept.
    ASSERT_TRUE(UserDefaults::standard().setObject(Value::array({}), kPeltoRecentSearchesDefaultsKey).ok());
    // Notes two more than the limit. With the limit of 10 that the checks below imply, "haku 0" to
    // "haku 11" are noted and the two oldest, "haku 0" and "haku 1", fall out.
    for (size_t i = 0; i < kPeltoMaxRecentSearches + 2; ++i) PeltoSearchViewController::noteRecentSearch("haku " + std::to_string(i));
    // "haku 5" is still in the list, so noting it again must move it instead of adding it: the
    // front becomes "haku 5" and "haku 11", the newest until then, comes second.
    PeltoSearchViewController::noteRecentSearch("haku 5");
    PeltoSearchViewController::noteRecentSearch(" ");
    auto kept = PeltoSearchViewController::recentSearches();
    ASSERT_EQ(kept.size(), kPeltoMaxRecentSearches);
    EXPECT_EQ(kept.front(), "haku 5");
    EXPECT_EQ(kept[1], "haku 11");
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "haku 5"), 1);

    // Routes: damaged data and routes without a destination are dropped.
    const auto good = route(false, "Asema", "Kirjasto", 2);
    const auto bytes = good.data();
    const auto noDestination = route(true, nullptr, nullptr, 0).data();
    // Four elements, one usable: bytes that do not decode, a string where data is expected, a
    // route whose end has no place, and the good route, which must come back equal to what was
    // encoded.
    ASSERT_TRUE(UserDefaults::standard()
                    .setObject(Value::array({Value::data(std::vector<uint8_t>{0xff, 0xff, 0xff}), Value("x"),
                                             Value::data(noDestination), Value::data(bytes)}),
                               kPeltoRecentDirectionsDefaultsKey)
                    .ok());
    auto routes = PeltoSearchViewController::recentDirections();
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0], good);

    // A guidance request is kept as a route from the wearer's location, newest first, at most
    // the limit.
    for (size_t i = 0; i < kPeltoMaxRecentDirections + 1; ++i)
        PeltoSearchViewController::noteRecentDirections(
            nullptr, km::MapItem::create(place(900 + i, "Kohde " + std::to_string(i), 61.0, 23.0)), 1);
    // With no destination there is nothing to keep, so this call must leave the list as it was;
    // the checks below still find the last "Kohde" in front.
    PeltoSearchViewController::noteRecentDirections(nullptr, nullptr, 0);
    routes = PeltoSearchViewController::recentDirections();
    ASSERT_EQ(routes.size(), kPeltoMaxRecentDirections);
    EXPECT_TRUE(routes[0].waypoints.front().isCurrentLocation);
    // The loop runs one past the limit, so the last index equals kPeltoMaxRecentDirections. That
    // route is in front, while the older ones, the good route included, have been pushed out.
    EXPECT_EQ(routes[0].waypoints.back().place->geoMapItem().name, "Kohde " + std::to_string(kPeltoMaxRecentDirections));
    EXPECT_EQ(routes[0].transportType, 1);
}

// Routes are noted oldest first and shown newest first, so "Uimahalli" is row 0 and "Kirjasto" row
// 1. Choosing the older one shows both effects: guidance is asked for and the order changes.
TEST_F(SearchScreenTest, ARecentRouteShowsAsADirectionsRowAndAsksForGuidanceAgain) {
    PeltoSearchViewController::noteRecentDirections(route(false, "Asema", "Kirjasto", 1));
    PeltoSearchViewController::noteRecentDirections(route(true, nullptr, "Uimahalli", 0));
    auto search = openSearch();
    ASSERT_TRUE(search);
    auto table = search->tableView();
    ASSERT_EQ(table->numberOfRows(PeltoSearchSectionRecentDirections), 2);
    auto cell = std::dynamic_pointer_cast<PeltoDirectionsRecentTableViewCell>(
        search->cellForRow(*table, IndexPath{PeltoSearchSectionRecentDirections, 0}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->titleLabel()->text(), "Uimahalli");
    cell = std::dynamic_pointer_cast<PeltoDirectionsRecentTableViewCell>(
        search->cellForRow(*table, IndexPath{PeltoSearchSectionRecentDirections, 1}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->titleLabel()->text(), "Kirjasto");

    // Laid out at the height the row asks for, the title and the detail stay inside it, one
    // below the other.
    const double height = search->heightForRow(*table, IndexPath{PeltoSearchSectionRecentDirections, 1});
    // At this point cell is the "Kirjasto" row, the one with a named start. The hundredth of a
    // point allowed below absorbs rounding in the layout.
    cell->setFrame(kestros::ui::Rect{0, 0, table->bounds().size.width, height});
    cell->layoutIfNeeded();
    EXPECT_GE(cell->titleLabel()->frame().minY(), 0);
    EXPECT_LE(cell->titleLabel()->frame().maxY(), cell->detailLabel()->frame().minY() + 0.01);
    EXPECT_LE(cell->detailLabel()->frame().maxY(), height + 0.01);

    // Counted before the tap, because the check is that the tap adds a preview request, not how
    // many the service has had in all.
    const size_t before = listenerDelegate->service->previews.size();
    select(search, IndexPath{PeltoSearchSectionRecentDirections, 1});
    advance(1s);
    EXPECT_GT(listenerDelegate->service->previews.size(), before);
    // The route chosen moves to the front.
    EXPECT_EQ(search->recentDirections().front().waypoints.back().place->geoMapItem().name, "Kirjasto");
}

// Runs with no stored recents, so it also shows that the recent searches section is empty while
// the Bookmarks row is still there.
TEST_F(SearchScreenTest, TheBookmarksRowOpensTheBookmarksList) {
    auto search = openSearch();
    ASSERT_TRUE(search);
    auto table = search->tableView();
    EXPECT_EQ(table->numberOfRows(PeltoSearchSectionRecentSearches), 0);
    ASSERT_EQ(table->numberOfRows(PeltoSearchSectionBookmarks), 1);
    auto cell = std::dynamic_pointer_cast<km::PillLabelCell>(search->cellForRow(*table, IndexPath{PeltoSearchSectionBookmarks, 0}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->titleLabel()->text(), "Bookmarks");
    select(search, IndexPath{PeltoSearchSectionBookmarks, 0});
    // Three modes: home, search and bookmarks. Unlike a search result, the bookmarks list is
    // pushed on top of the search screen, so going back returns to it.
    ASSERT_EQ(chrome->modes().size(), 3u);
    EXPECT_TRUE(std::dynamic_pointer_cast<PeltoBookmarksListViewController>(chrome->modes()[2]));
}

}  // namespace
}  // namespace peltomaps
