// The lists on the real root chrome, with the coordinator, the place card and the contacts store
// behind them.

#include <gtest/gtest.h>

#include <chrono>

#include "PeltoMaps/Contacts/AddressBookAddress.h"
#include "PeltoMaps/Lists/PeltoHomeViewController.h"
#include "PeltoMaps/Lists/PeltoSearchResultsViewController.h"
#include "PeltoMaps/Lists/PeltoSearchViewController.h"
#include "PeltoMaps/Navigation/CompanionNavigationManager.h"
#include "PeltoMaps/PlaceCard/PeltoPlaceCardViewController.h"
#include "PeltoMaps/Root/PeltoAlertSheetController.h"
#include "PeltoMaps/Root/tests/PeltoAppChromeTestSupport.h"
#include "PeltoMaps/Theme/PeltoTheme.h"
#include "PeltoMaps/UI/PeltoLoadingIndicatorController.h"
#include "kestros/contacts/ContactStore.h"
#include "kestros/maps/MapService.h"
#include "kestros/maps/ServiceFixture.h"
#include "kestros/maps/UsageLog.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace peltomaps {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;
using kestros::contacts::Contact;
using kestros::contacts::ContactStore;
using kestros::plist::Value;
using kestros::ui::IndexPath;

Value address(const char* street, const char* city) {
    return Value::dictionary({{"Street", Value(street)}, {"City", Value(city)}});
}

// Puts the lists on a real chrome, so a selection or a tap runs through the coordinator, and tests
// look at the resulting modes, presented sheets, usage reports and phone requests.
class ListsInChromeTest : public ChromeTest {
protected:
    void SetUp() override {
        ChromeTest::SetUp();
        PeltoLoadingIndicatorController::setBacklightHoldMakerForTests([] { return std::make_shared<int>(0); });
        kestros::maps::usage::clear();
    }
    void TearDown() override {
        // The map service is shared and one test gives it a location; clearing that here keeps it
        // out of the tests that follow.
        kestros::maps::MapService::sharedService().setDefaultDeviceLocation(std::nullopt);
        ChromeTest::TearDown();
    }
    // Class names from the root mode to the top one, so index 0 is the home list in these tests.
    std::vector<std::string> classes() const {
        std::vector<std::string> out;
        for (const auto& m : chrome->modes()) out.push_back(m->className());
        return out;
    }
    // The wearer's own card with the addresses of the given labels.
    void meCard(const std::vector<std::string>& labels) {
        auto store = ContactStore::open();
        Contact me{.identifier = "c-me", .fullName = "Saara Koivu"};
        // Counts up from 1 to give each address its own identifier. The street and city are the
        // same for all labels, so the label alone tells the addresses apart.
        int32_t id = 1;
        for (const auto& label : labels) me.postalAddresses.push_back({id++, label, address("Pajukuja 3", "Kallioranta")});
        store->addContact(me);
        store->setMeCardIdentifier(std::string("c-me"));
        drain();
    }
    // Taps one header button and returns the message of the sheet it led to, or an empty string
    // when no alert sheet is presented. The view has to be in a window by then, so the list must
    // already be on a chrome.
    std::string promptAfterTapping(const std::shared_ptr<PeltoHomeViewController>& home, bool work) {
        EXPECT_TRUE(home->viewController()->isViewLoaded());
        EXPECT_TRUE(home->viewController()->view()->window() != nullptr);
        if (!home->headerView()) {
            // ASSERT_TRUE returns without a value and cannot be used in a function that returns a
            // string, so the failure is added by hand before leaving.
            ADD_FAILURE() << "no header";
            return "";
        }
        auto& button = work ? home->headerView()->workButton() : home->headerView()->homeButton();
        EXPECT_TRUE(button->isEnabled());
        button->sendActions();
        drain();
        advance(1s);
        // The cast gives null both when nothing is presented and when it is something other than
        // an alert sheet.
        auto sheet = std::dynamic_pointer_cast<PeltoAlertSheetController>(home->viewController()->presentedViewController());
        return sheet ? sheet->message() : std::string();
    }
};

TEST_F(ListsInChromeTest, WithoutTheWearersCardBothButtonsPromptForIt) {
    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    for (bool work : {false, true}) {
        SCOPED_TRACE(work);
        EXPECT_EQ(promptAfterTapping(home, work), "Choose your own card in Contacts on your phone first.");
        // The first sheet has to go before the second tap, or the second pass could read the
        // message of the first.
        home->viewController()->presentedViewController()->dismissViewController(false);
        drain();
    }
    // A prompt replaces the request: neither tap reached the phone.
    EXPECT_TRUE(listenerDelegate->service->previews.empty());
}

TEST_F(ListsInChromeTest, ACardWithOneAddressPromptsForTheOther) {
    struct Case {
        const char* label;
        bool work;  // the button tapped: the one without an address
        const char* prompt;
    } cases[] = {
        {kestros::contacts::kContactHomeLabel, true, "Add a work address to your card in Contacts on your phone."},
        {kestros::contacts::kContactWorkLabel, false, "Add a home address to your card in Contacts on your phone."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt);
        // The card is in place before the home list is made, with only this case's label on it.
        meCard({c.label});
        auto home = PeltoHomeViewController::create();
        chrome = makeChrome({home});
        EXPECT_EQ(promptAfterTapping(home, c.work), c.prompt);
        EXPECT_TRUE(listenerDelegate->service->previews.empty());
        home->viewController()->presentedViewController()->dismissViewController(false);
        drain();
        // The store outlives the pass, so the wearer's card is unset here and meCard() names it
        // again for the next label.
        ContactStore::open()->setMeCardIdentifier(std::nullopt);
        drain();
    }
}

TEST_F(ListsInChromeTest, ACardWithHomeAndWorkStartsGuidanceFromEitherButton) {
    meCard({kestros::contacts::kContactHomeLabel, kestros::contacts::kContactWorkLabel});
    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    // An empty string only says that no prompt came up, so the number of previews is checked as
    // well.
    EXPECT_EQ(promptAfterTapping(home, false), "");
    // Remembered because the log is not cleared: the second button has to bring the count above
    // this value.
    size_t afterHome = listenerDelegate->service->previews.size();
    EXPECT_GE(afterHome, 1u);
    // The preview from the first button would ask to end it before the second one's.
    peltomaps::CompanionNavigationManager::sharedInstance().stopDirections();
    drain();
    EXPECT_EQ(promptAfterTapping(home, true), "");
    EXPECT_GT(listenerDelegate->service->previews.size(), afterHome);
    EXPECT_TRUE(home->headerView()->homeButton()->isEnabled());
}

TEST_F(ListsInChromeTest, TheHomeListIsTheRootAndItsRowsPushOrAskTheCoordinator) {
    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    // The list gets its sections when it appears, so the chrome's queued work has to run before
    // they are read.
    drain();
    ASSERT_TRUE(home->sections().has_value());
    auto table = home->tableView();
    home->didSelectRow(*table, IndexPath{0, 0});
    drain();
    advance(1s);
    EXPECT_EQ(classes(), (std::vector<std::string>{"PeltoHomeViewController", "PeltoSearchViewController"}));
    // Takes the search off again, so that the map mode below is once more the second of two modes.
    chrome->popModeAnimated(false);
    drain();
    advance(1s);
    home->didSelectRow(*table, IndexPath{1, 0});
    drain();
    advance(1s);
    ASSERT_EQ(chrome->modes().size(), 2u);
    EXPECT_EQ(chrome->modes()[1]->className(), "PeltoMapBrowsingModeController");
}

TEST_F(ListsInChromeTest, NearbyAppearsOnceTheServiceHasCategoriesForTheWearerAndLeadsToTheNearbyList) {
    // The service reads its categories from this file, so the file and the device location are
    // both in place before the home list appears and asks.
    const auto path = kestros::root::path(kestros::maps::kMapServiceFixturePath);
    ASSERT_TRUE(kestros::root::createDirectories(path.parent_path()));
    ASSERT_TRUE(kestros::root::writeFileAtomically(path, R"({"categories": [
        {"id": "food", "name": "Ruoka ja juoma", "shortName": "Ruoka"},
        {"id": "fuel", "name": "Polttoaine", "shortName": "Polttoaine"}]})"));
    kestros::maps::MapService::sharedService().setDefaultDeviceLocation(kestros::location::Location::make(61.5, 23.76, 50));

    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    // Two rows at first: the categories arrive with the answer to the check, and the third row
    // follows once time has advanced.
    EXPECT_EQ(home->sections()->size(), 2u);
    advance(1s);
    ASSERT_EQ(home->sections()->size(), 3u);
    EXPECT_EQ(home->tableView()->numberOfSections(), 3);

    // Section 2 is the Nearby row, which exists only after the answer above.
    home->didSelectRow(*home->tableView(), IndexPath{2, 0});
    drain();
    advance(1s);
    ASSERT_EQ(chrome->modes().size(), 2u);
    EXPECT_EQ(chrome->modes()[1]->className(), "PeltoNearbyViewController");
    int nearbyTaps = 0;
    // Each match adds 1. A report without an action compares unequal and adds nothing.
    for (const auto& r : kestros::maps::usage::readReports()) nearbyTaps += r.action == kPeltoHomeUsageNearbyTapped;
    EXPECT_EQ(nearbyTaps, 1);
}

TEST_F(ListsInChromeTest, AResultRowOpensTheRealPlaceCardAndGoingBackReportsUsage) {
    auto a = kestros::maps::MapItem::create(place(501, "Lahden tori", 60.98, 25.66));
    auto b = kestros::maps::MapItem::create(place(502, "Satama", 60.99, 25.64));
    auto home = PeltoHomeViewController::create();
    auto results = PeltoSearchResultsViewController::create({a, b}, "tori");
    chrome = makeChrome({home, results});
    drain();
    // Picks the second result, so the card has to take both the full list and the chosen place; a
    // card that opened on the first item would fail below.
    results->didSelectRow(*results->tableView(), IndexPath{0, 1});
    drain();
    advance(1s);
    ASSERT_EQ(chrome->modes().size(), 3u);
    auto card = std::dynamic_pointer_cast<PeltoPlaceCardViewController>(chrome->modes()[2]);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->allMapItems(), (std::vector<kestros::maps::MapItemPtr>{a, b}));
    EXPECT_EQ(card->mapItem(), b);

    // Reads the log anew at each call, which lets the test compare the count before and after each
    // pop.
    auto backs = [] {
        int n = 0;
        for (const auto& r : kestros::maps::usage::readReports()) n += r.action == kPeltoSearchResultsUsageBack;
        return n;
    };
    EXPECT_EQ(backs(), 0);
    chrome->popModeAnimated(false);
    drain();
    advance(1s);
    EXPECT_EQ(backs(), 0) << "uncovered by the card's pop, not left";
    // The result list is the top mode now, so this pop leaves it for good and the report is
    // written.
    chrome->popModeAnimated(false);
    drain();
    advance(1s);
    EXPECT_EQ(backs(), 1);
}

TEST_F(ListsInChromeTest, TheSavedStateBringsTheResultListBackWithItsPlacesAndSearch) {
    auto a = place(601, "Lahden tori", 60.98, 25.66);
    // A value beyond name and position, which shows after the restore whether the whole record was
    // saved.
    a.normalizedUserRatingScore = 4.5f;
    auto b = place(602, "Satama", 60.99, 25.64);
    auto results = PeltoSearchResultsViewController::create(
        {kestros::maps::MapItem::create(a), kestros::maps::MapItem::create(b)}, "tori");
    chrome = makeChrome({PeltoHomeViewController::create(), results});
    auto saved = chrome->mapsActivity();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->searchString(), "tori");
    ASSERT_EQ(saved->searchPlaces().size(), 2u);

    // The new chrome has only the home list, so a result list found on it can come only from the
    // saved activity.
    chrome = makeChrome({PeltoHomeViewController::create()});
    chrome->setMapsActivity(*saved);
    drain();
    auto restored = std::dynamic_pointer_cast<PeltoSearchResultsViewController>(chrome->modes().back());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->searchString(), "tori");
    ASSERT_EQ(restored->mapItems().size(), 2u);
    EXPECT_EQ(restored->mapItems()[0]->name(), "Lahden tori");
    // The saved state keeps the places' full data.
    EXPECT_EQ(restored->mapItems()[0]->normalizedUserRatingScore(), 4.5f);
    EXPECT_EQ(restored->title(), "2 Results");
}

// A place with a category, rating and travel distance as a nearby search answers it.
kestros::maps::MapItemPtr ratedPlace(uint64_t muid, const char* name, const char* category, std::optional<float> rating,
                                     uint32_t metres) {
    // The places share position and address, so the rows differ only in name, category, rating and
    // distance. An empty rating leads to the no-reviews label, and 0 metres leaves the travel
    // distance out.
    auto g = place(muid, name, 60.98, 25.66);
    g.categoryNames = {category};
    g.normalizedUserRatingScore = rating;
    g.recommendedTransportType = 2;
    // The first field repeats the recommended transport type, 2, so the distance belongs to the
    // way of travel that is recommended.
    if (metres) g.travelDistances = {kestros::maps::TravelDistance{2, metres}};
    kestros::maps::GeoAddress address;
    address.street = "Kuusikatu 4";
    address.locality = "Vaaralinna";
    g.address = address;
    g.attributionProvider = "Tähkä";
    return kestros::maps::MapItem::create(g);
}

TEST_F(ListsInChromeTest, ResultRowsOnScreenDrawTheirLinesInsideThemselvesOnTheirBaselines) {
    // The four places cover the combinations: rating and distance, distance only, rating only,
    // neither.
    auto results = PeltoSearchResultsViewController::createNearby(
        {ratedPlace(701, "Lintukoto Coffee Loft by the Old Harbour", "Kahvila", 4.5f, 600),
         ratedPlace(702, "Satamapapu", "Kahvila", std::nullopt, 1900), ratedPlace(703, "Ruislimppu", "Leipomo", 3.5f, 0),
         ratedPlace(704, "Ilta", "Leipomo", std::nullopt, 0)},
        "Kahvilat");
    chrome = makeChrome({PeltoHomeViewController::create(), results});
    auto table = results->tableView();
    table->setContentOffset({0, 0});
    // Rows and their subviews have frames to measure only after this layout pass.
    window->layoutIfNeeded();
    constexpr double kTolerance = 0.01;
    int rows = 0;
    for (int r = 0; r < table->numberOfRows(0); ++r) {
        auto cell = std::dynamic_pointer_cast<PeltoSearchResultTableViewCell>(table->cellForRow({0, r}));
        // A row without a cell on screen is passed over; the count after the loop makes sure that
        // enough rows were really measured.
        if (!cell) continue;
        ++rows;
        SCOPED_TRACE(cell->nameLabel()->text());
        const auto row = table->rectForRow({0, r});
        EXPECT_EQ(cell->frame(), row);
        EXPECT_DOUBLE_EQ(row.size.height, cell->contentHeight());
        // Everything the row shows lies inside it: nothing reaches into a neighbour.
        const bool rated = !cell->ratingView()->isHidden();
        // Either the rating view or the no-reviews label fills the third line, depending on which
        // one the cell shows.
        const kestros::ui::ViewPtr ratingRow = rated ? kestros::ui::ViewPtr(cell->ratingView()) : cell->noReviewsLabel();
        for (const kestros::ui::ViewPtr& v : {kestros::ui::ViewPtr(cell->nameLabel()), kestros::ui::ViewPtr(cell->addressLabel()),
                                              ratingRow, kestros::ui::ViewPtr(cell->distanceLabel())}) {
            // The frames are in the cell's coordinates, so the row's size, and not its position in
            // the table, is the limit.
            const auto f = v->frame();
            EXPECT_GE(f.minX(), -kTolerance) << v->className();
            EXPECT_GE(f.minY(), -kTolerance) << v->className();
            EXPECT_LE(f.maxX(), row.size.width + kTolerance) << v->className();
            EXPECT_LE(f.maxY(), row.size.height + kTolerance) << v->className();
        }
        EXPECT_GT(ratingRow->frame().size.height, 0);
        // The lines sit on the baselines the row's distances give, one below the other.
        const auto& m = cell->verticalMetrics();
        // A label's first baseline counts from its own top, so its frame's top is added to get a
        // position in the row.
        auto baseline = [](const std::shared_ptr<kestros::ui::Label>& l) { return l->frame().minY() + l->firstBaseline(); };
        const double name = baseline(cell->nameLabel());
        const double address = baseline(cell->addressLabel());
        // The rating view is no label, so its bottom edge takes the place of a baseline.
        const double rating = rated ? cell->ratingView()->frame().maxY() : baseline(cell->noReviewsLabel());
        // Each distance counts from the line above: the name from the row's top, the address from
        // the name, the rating from the address.
        EXPECT_NEAR(name, m.nameBaseline, kTolerance);
        EXPECT_NEAR(address - name, m.addressBaseline, kTolerance);
        EXPECT_NEAR(rating - address, m.ratingRow, kTolerance);
        // A place without a travel distance has an empty label and no line to compare.
        if (!cell->distanceLabel()->text().empty()) {
            EXPECT_NEAR(baseline(cell->distanceLabel()), rating, kTolerance);
        }
        EXPECT_GE(ratingRow->frame().minY() + kTolerance, address);
    }
    // Guards the loop above, which would pass without checking anything if no cell were on screen.
    EXPECT_GE(rows, 3);
}

TEST_F(ListsInChromeTest, TheHomeHeaderOnScreenHangsTheButtonsFromTheHeadingsBaseline) {
    for (double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        setPreferredContentSizeScale(scale);
        // Comes after the new scale and before the new list, so the header works out its metrics
        // from the current heading font.
        PeltoHomeWorkHeaderView::resetSharedMetricsForTesting();
        auto home = PeltoHomeViewController::create();
        chrome = makeChrome({home});
        window->layoutIfNeeded();
        auto header = home->headerView();
        ASSERT_TRUE(header);
        ASSERT_TRUE(header->window() != nullptr);
        header->layoutIfNeeded();
        const auto& m = header->layoutMetrics();
        // Here the width comes from the screen's table and not from a fixed number, so the right
        // edges are checked against it.
        const double width = header->bounds().size.width;
        const auto heading = header->titleLabel()->frame();
        const auto homeFrame = header->homeButton()->frame();
        const auto workFrame = header->workButton()->frame();
        const double baseline = heading.minY() + header->titleLabel()->lastBaseline();
        // The heading's line ends 19 points down; the buttons start "gap" below its baseline.
        EXPECT_NEAR(heading.maxY(), 19, 0.01);
        // Measured from the baseline, not from the end of the line at 19, so the buttons start
        // less than "gap" below the line box.
        EXPECT_NEAR(homeFrame.minY() - baseline, m.gap, 0.01);
        EXPECT_NEAR(workFrame.minY(), homeFrame.minY(), 0.01);
        EXPECT_NEAR(homeFrame.minX(), m.buttonMargin, 0.01);
        EXPECT_NEAR(workFrame.maxX(), width - m.buttonMargin, 0.01);
        EXPECT_NEAR(homeFrame.size.height, homeFrame.size.width * m.buttonAspectRatio, 0.01);
        // Everything inside the header, the bottom margin kept below the buttons.
        EXPECT_GE(header->bounds().size.height - homeFrame.maxY(), m.bottom - 0.01);
        EXPECT_GE(heading.minX(), 0);
        EXPECT_LE(heading.maxX(), width + 0.01);
    }
    setPreferredContentSizeScale(1.0);
    PeltoHomeWorkHeaderView::resetSharedMetricsForTesting();
}

TEST_F(ListsInChromeTest, ALongNoReviewsTextOnScreenIsCutShortInsideItsRow) {
    auto results = PeltoSearchResultsViewController::createNearby(
        {ratedPlace(711, "Satamapapu", "Kahvila", std::nullopt, 1900), ratedPlace(712, "Ilta", "Leipomo", 4.0f, 2400)},
        "Kahvilat");
    chrome = makeChrome({PeltoHomeViewController::create(), results});
    auto table = results->tableView();
    for (double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        setPreferredContentSizeScale(scale);
        // Builds the rows again so that they take up the new text size before the cell is fetched.
        table->reloadData();
        window->layoutIfNeeded();
        auto cell = std::dynamic_pointer_cast<PeltoSearchResultTableViewCell>(table->cellForRow({0, 0}));
        ASSERT_TRUE(cell);
        // As a long translation of the no-reviews text would be.
        cell->noReviewsLabel()->setText("Tälle paikalle ei ole vielä kirjoitettu yhtään arvostelua");
        // The text changed after the last layout, so the cell is marked first; layoutIfNeeded
        // alone might find nothing to do.
        cell->setNeedsLayout();
        cell->layoutIfNeeded();
        const double width = cell->bounds().size.width;
        const auto reviews = cell->noReviewsLabel()->frame();
        const auto distance = cell->distanceLabel()->frame();
        EXPECT_NEAR(reviews.minX(), 5, 0.01);
        // The two texts share one line. The no-reviews text gives way and ends before the distance
        // starts, while the distance keeps its full width up to the margin of 5.
        EXPECT_LE(reviews.maxX(), distance.minX() + 0.01);
        EXPECT_NEAR(distance.maxX(), width - 5, 0.01);
        EXPECT_GE(distance.size.width, cell->distanceLabel()->sizeThatFits({0, 0}).width - 0.01);
        const auto& m = cell->verticalMetrics();
        // Counts from the last line of the address, so an address of more than one line pushes the
        // no-reviews text down with it.
        const double address = cell->addressLabel()->frame().minY() + cell->addressLabel()->lastBaseline();
        EXPECT_NEAR(reviews.minY() + cell->noReviewsLabel()->firstBaseline() - address, m.ratingRow, 0.01);
    }
    setPreferredContentSizeScale(1.0);
}

TEST_F(ListsInChromeTest, TheCardOfAChosenResultShowsItsRowsOnScreen) {
    auto results = PeltoSearchResultsViewController::createNearby(
        {ratedPlace(711, "Lintukoto Coffee Loft", "Kahvila", 4.5f, 600)}, "Kahvilat");
    chrome = makeChrome({PeltoHomeViewController::create(), results});
    // Choosing the row goes through the list's own selection, so the card opens with the data the
    // list hands over.
    results->didSelectRow(*results->tableView(), IndexPath{0, 0});
    drain();
    advance(1s);
    window->layoutIfNeeded();
    auto card = std::dynamic_pointer_cast<PeltoPlaceCardViewController>(chrome->modes().back());
    ASSERT_TRUE(card);
    auto page = card->pageViewController();
    auto table = page->tableView();
    ASSERT_TRUE(table->window());
    const auto screen = window->bounds();
    // Without sections the loop below would have nothing to check.
    ASSERT_FALSE(page->sections().empty());
    ASSERT_EQ(table->numberOfSections(), int(page->sections().size()));
    // Every row is measured at the width it is shown at, and the first ones are on screen.
    for (int s = 0; s < table->numberOfSections(); ++s) {
        const auto& section = page->sections()[size_t(s)];
        for (int r = 0; r < table->numberOfRows(s); ++r) {
            // The section is asked again with the table's present width: a row measured at another
            // width would have a different height. A negative answer means that the section sets
            // no height and the table's rowHeight counts.
            const double wanted = section->heightForRow(r, table->bounds().size.width);
            EXPECT_DOUBLE_EQ(table->rectForRow({s, r}).size.height, wanted >= 0 ? wanted : table->rowHeight())
                << section->className();
        }
    }
    EXPECT_GE(table->visibleCells().size(), 2u);
    // The header's name is on the screen, not in the middle of a row taller than it.
    auto header = std::dynamic_pointer_cast<kestros::maps::PillLabelCell>(table->cellForRow({0, 0}));
    ASSERT_TRUE(header);
    // Converted to window coordinates, because the label's own frame says nothing about where the
    // row sits on the screen.
    const auto title = header->titleLabel()->convertRectTo(header->titleLabel()->bounds(), window.get());
    EXPECT_LE(title.size.height, screen.size.height);
    EXPECT_TRUE(screen.intersects(title));
    // The middle of the title has to lie between the top and the bottom of the screen;
    // intersecting alone would also accept a title with just its edge in view.
    EXPECT_GT(title.minY() + title.size.height / 2, 0);
    EXPECT_LT(title.minY() + title.size.height / 2, screen.size.height);
}

}  // namespace
}  // namespace peltomaps
