/*
 * Tests the search results list, its rows and star images, the truncating search cell, and what
 * the list controllers write into a hand-over activity. The fixture replaces the list's action
 * hooks, so choosing a row ends in the vectors cards and pushed instead of opening a real place
 * card. Most tests build places with one helper, create a list from them and read back titles,
 * labels, constraints or frames. The hooks, usage log, locale preference and text scale outlive a
 * single list, so they are cleared, saved or put back around the tests that touch them. Layout
 * checks run a layout pass before reading frames, and the navigation test drains pending work
 * before reading reports.
 */
#include "PeltoMaps/Lists/PeltoSearchResultsViewController.h"

#include <algorithm>

#include "PeltoMaps/Foundation/tests/MapsTestSupport.h"
#include "PeltoMaps/Lists/PeltoBookmarksListViewController.h"
#include "PeltoMaps/Lists/PeltoSearchViewController.h"
#include "PeltoMaps/Lists/PeltoTruncatingSearchCell.h"
#include "PeltoMaps/Root/PeltoStatusBarAnimationController.h"
#include "PeltoMaps/State/MapsActivity.h"
#include "kestros/maps/UsageLog.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/ui/NavigationController.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"

namespace peltomaps {
namespace {

using kestros::maps::GeoMapItem;
using kestros::maps::MapItem;
using kestros::maps::MapItemPtr;
using kestros::ui::IndexPath;

// Stands in for the place card mode. Its mode callbacks do nothing, so a test can hold it and
// inspect it without any views; all and chosen are filled in by the fixture's makePlaceCard hook.
class StubMode : public PeltoAppChromeModeController {
public:
    // The fixture creates it without a page, so viewController() returns null there. That works
    // because the pushMode hook records the mode and doesn't ask it for its view controller.
    explicit StubMode(kestros::ui::ViewControllerPtr page = nullptr) : page_(std::move(page)) {}
    void becomeCurrentModeWithViews(MapsChromeViews&, bool, const std::optional<kestros::plist::Value>&,
                                    const ChromeModePtr&) override {}
    void resignCurrentModeAnimated(bool, const ChromeModePtr&) override {}
    kestros::ui::ViewControllerPtr viewController() override { return page_; }
    bool showsMapView() const override { return false; }
    std::string className() const override { return "StubPlaceCard"; }
    std::vector<MapItemPtr> all;
    MapItemPtr chosen;
    kestros::ui::ViewControllerPtr page_;
};

// A place of the fixture: invented names and numbers.
MapItemPtr place(const std::string& name, std::optional<std::string> category = std::nullopt,
                 std::optional<float> rating = std::nullopt, uint32_t metres = 0) {
    GeoMapItem g;
    // The id is the low 24 bits of the name's hash: the same name gives the same id within a run,
    // but the value depends on the standard library, so don't compare it with a literal.
    g.muid = std::hash<std::string>{}(name) & 0xFFFFFF;
    g.name = name;
    g.center = kestros::maps::Coordinate{61.05, 24.43};
    kestros::maps::GeoAddress address;
    address.street = "Kuusikatu 4";
    address.locality = "Vaaralinna";
    g.address = address;
    if (category) g.categoryNames = {*category};
    // With no rating the field stays empty, which is different from a rating of zero: a cell then
    // shows its no-reviews label instead of stars.
    g.normalizedUserRatingScore = rating;
    g.recommendedTransportType = 2;
    // The distance is entered with the same 2 that is set as the recommended transport type, so
    // change both together. Zero metres adds no entry at all, and the cell's distance text is then
    // empty.
    if (metres) g.travelDistances = {kestros::maps::TravelDistance{2, metres}};
    g.attributionProvider = "Tähkä";
    return MapItem::create(g);
}

// Holds the hooks and the records they make. A test that chooses a row reads the card from cards
// and the push from pushed.
class SearchResultsTest : public mapstest::MapsTest {
protected:
    void SetUp() override {
        MapsTest::SetUp();
        kestros::prefs::setCurrentApplication("com.quillon.PeltoMaps");
        // Tests count reports exactly, expecting none or one, so entries left from an earlier test
        // must be gone before the body runs.
        kestros::maps::usage::clear();
        // actions() gives a reference to hooks shared by the lists, so the assignments below
        // change what lists do from here on. The copy has to be taken before the first assignment,
        // or TearDown would put the stubs back instead of the originals.
        auto& a = PeltoSearchResultsViewController::actions();
        saved_ = a;
        // Captures the fixture by pointer, so the hook must not outlive it; TearDown replaces it
        // while the fixture still exists.
        a.makePlaceCard = [this](const std::vector<MapItemPtr>& all, const MapItemPtr& chosen) {
            auto card = std::make_shared<StubMode>();
            card->all = all;
            card->chosen = chosen;
            cards.push_back(card);
            return card;
        };
        // Records the mode and the animated flag without showing anything, so tests can check both
        // the order and the manner of a push.
        a.pushMode = [this](PeltoSearchResultsViewController&, const ChromeModePtr& mode, bool animated) {
            pushed.push_back({mode, animated});
        };
    }
    void TearDown() override {
        PeltoSearchResultsViewController::actions() = saved_;
        MapsTest::TearDown();
    }
    // The cast is unchecked: it relies on the list answering with a PeltoSearchResultTableViewCell
    // for each row of section 0. The cell comes straight from the list's data source method, so
    // the table needs no layout first.
    std::shared_ptr<PeltoSearchResultTableViewCell> cellAt(PeltoSearchResultsViewController& list, int row) {
        return std::static_pointer_cast<PeltoSearchResultTableViewCell>(list.cellForRow(*list.tableView(), IndexPath{0, row}));
    }

    PeltoSearchResultsViewController::Actions saved_;
    std::vector<std::shared_ptr<StubMode>> cards;
    std::vector<std::pair<ChromeModePtr, bool>> pushed;
};

// A locale with digits of its own writes the count in them, in the table's place for the number.
TEST_F(SearchResultsTest, TheCountOfTheTitleIsWrittenInTheLocalesDigits) {
    // Set for any application, so it would reach later tests too; the last line of the test
    // removes it. The check between them is an EXPECT, which lets the removal run even when the
    // title is wrong.
    kestros::prefs::setAppValue("QuillonLocale", kestros::plist::Value("ar-EG"), kestros::prefs::kAnyApplication);
    std::vector<MapItemPtr> items;
    for (int i = 0; i < 12; ++i) items.push_back(place("Paikka " + std::to_string(i)));
    // Twelve places give the Arabic-Indic digits one and two, U+0661 and U+0662, while the word
    // after them stays English.
    EXPECT_EQ(PeltoSearchResultsViewController::create(items, " ")->title(), "\u0661\u0662 Results");
    kestros::prefs::setAppValue("QuillonLocale", std::nullopt, kestros::prefs::kAnyApplication);
}

// The cases cover zero, singular and plural. A nearby list with one place keeps the title it was
// given, "Kahvilat", and does not become "1 Result".
TEST_F(SearchResultsTest, TitlesCountThePlacesExceptForANearbyCategory) {
    struct Case {
        size_t count;
        bool nearby;
        const char* title;
    } cases[] = {
        {0, false, "0 Results"},
        {1, false, "1 Result"},
        {2, false, "2 Results"},
        {1, true, "Kahvilat"},
    };
    for (const auto& c : cases) {
        std::vector<MapItemPtr> items;
        for (size_t i = 0; i < c.count; ++i) items.push_back(place("Paikka " + std::to_string(i)));
        auto list = c.nearby ? PeltoSearchResultsViewController::createNearby(items, "Kahvilat")
                             : PeltoSearchResultsViewController::create(items, " ");
        EXPECT_EQ(list->title(), c.title);
        EXPECT_EQ(list->viewController()->title(), c.title);
        // The title colour is read from the status bar item kept for the list's view controller,
        // so the list must have set it by the time it is created.
        EXPECT_EQ(PeltoStatusBarItem::itemForViewController(*list->viewController())->titleColor(), PeltoTheme::peltoBlue());
        EXPECT_EQ(list->numberOfRows(*list->tableView(), 0), int(c.count));
    }
}

// A category replaces the address when the list is nearby and its places differ in kind. A missing
// category counts as a difference: with "Kahvila" and none, the first row shows "Kahvila" and the
// second falls back to its address. Two equal categories, or two missing ones, leave both
// addresses in place.
TEST_F(SearchResultsTest, RowsShowCategoriesOnlyInNearbyListsOfMixedKinds) {
    struct Case {
        const char* name;
        bool nearby;
        std::vector<std::optional<std::string>> categories;
        std::vector<std::string> secondLines;
    } cases[] = {
        {"search with categories", false, {"Kahvila", "Leipomo"}, {"Kuusikatu 4, Vaaralinna", "Kuusikatu 4, Vaaralinna"}},
        {"nearby, one category", true, {"Kahvila", "Kahvila"}, {"Kuusikatu 4, Vaaralinna", "Kuusikatu 4, Vaaralinna"}},
        {"nearby, none", true, {std::nullopt, std::nullopt}, {"Kuusikatu 4, Vaaralinna", "Kuusikatu 4, Vaaralinna"}},
        {"nearby, two", true, {"Kahvila", "Leipomo"}, {"Kahvila", "Leipomo"}},
        {"nearby, one and none", true, {"Kahvila", std::nullopt}, {"Kahvila", "Kuusikatu 4, Vaaralinna"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MapItemPtr> items;
        for (size_t i = 0; i < c.categories.size(); ++i) items.push_back(place("P" + std::to_string(i), c.categories[i]));
        auto list = c.nearby ? PeltoSearchResultsViewController::createNearby(items, "Lähellä")
                             : PeltoSearchResultsViewController::create(items, "kahvi");
        // Collected first and compared as a whole, so a failure prints the second line of every
        // row in the case.
        std::vector<std::string> lines;
        for (int r = 0; r < int(items.size()); ++r) lines.push_back(cellAt(*list, r)->addressLabel()->text());
        EXPECT_EQ(lines, c.secondLines);
    }
}

TEST_F(SearchResultsTest, ACellShowsDistanceAndStarsOrNoReviewsAndSwapsItsRatingRow) {
    auto unrated = place("Torikahvila", "Kahvila", std::nullopt, 0);
    auto rated = place("Ruukin leipä", "Leipomo", 3.5f, 1200);
    auto list = PeltoSearchResultsViewController::create({unrated, rated}, "leipä");
    auto cell = cellAt(*list, 0);
    EXPECT_EQ(cell->nameLabel()->text(), "Torikahvila");
    EXPECT_EQ(cell->distanceLabel()->text(), "");
    EXPECT_FALSE(cell->noReviewsLabel()->isHidden());
    EXPECT_TRUE(cell->ratingView()->isHidden());
    EXPECT_EQ(cell->noReviewsLabel()->text(), "No Reviews");
    // Kept before the cell gets its second item, because setItem replaces these constraint objects
    // and the cell's accessors then return the new ones.
    auto oldRating = cell->ratingConstraint();
    auto oldBottom = cell->bottomConstraint();
    auto installed = kestros::ui::installedConstraints(cell);
    EXPECT_NE(std::find(installed.begin(), installed.end(), oldRating), installed.end());

    // The same cell for the rated place: the old rating-row constraints are gone.
    cell->setItem(rated);
    EXPECT_TRUE(cell->noReviewsLabel()->isHidden());
    EXPECT_FALSE(cell->ratingView()->isHidden());
    EXPECT_FLOAT_EQ(cell->ratingView()->rating(), 3.5f);
    EXPECT_FALSE(cell->distanceLabel()->text().empty());
    // The earlier vector is a snapshot, so it must be read again to see what setItem installed and
    // removed.
    installed = kestros::ui::installedConstraints(cell);
    for (const auto& gone : {oldRating, oldBottom})
        EXPECT_EQ(std::find(installed.begin(), installed.end(), gone), installed.end());
    EXPECT_NE(std::find(installed.begin(), installed.end(), cell->ratingConstraint()), installed.end());
    EXPECT_NE(std::find(installed.begin(), installed.end(), cell->nameLabelConstraint()), installed.end());
    EXPECT_EQ(cell->ratingConstraint()->firstItem(), cell->ratingView());
    EXPECT_EQ(cell->ratingConstraint()->priority(), 999);
    // Larger case at the default text size: 37, 35, 35 and 17 pixels between the baselines.
    const auto& m = cell->verticalMetrics();
    EXPECT_DOUBLE_EQ(m.nameBaseline, 18.5);
    EXPECT_DOUBLE_EQ(m.addressBaseline, 17.5);
    EXPECT_DOUBLE_EQ(m.ratingRow, 17.5);
    EXPECT_DOUBLE_EQ(m.bottom, 8.5);
    // The row height is the sum of the four metrics, here 62 points, so a change to one spacing
    // must reach the height as well.
    EXPECT_DOUBLE_EQ(list->heightForRow(*list->tableView(), IndexPath{0, 1}), 18.5 + 17.5 + 17.5 + 8.5);
}

TEST_F(SearchResultsTest, AResultRowPutsItsLinesWhereItsLayoutSaysAndKeepsThemInside) {
    // Both places have a distance here, so the distance label has text in the unrated row as well
    // as in the rated one and its position can be checked in both.
    auto unrated = place("Torikahvila", "Kahvila", std::nullopt, 640);
    auto rated = place("Ruukin leipä", "Leipomo", 3.5f, 1200);
    auto list = PeltoSearchResultsViewController::create({unrated, rated}, "leipä");
    constexpr double kWidth = 156;
    for (double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        setPreferredContentSizeScale(scale);
        // The scale alone is just a setting; the notification announces it. It is posted before
        // the cells are fetched so that their metrics belong to the current scale.
        kestros::notify::NotificationCenter::defaultCenter().post(kPeltoContentSizeCategoryDidChangeNotification);
        for (int row : {0, 1}) {
            SCOPED_TRACE(row);
            auto cell = cellAt(*list, row);
            // A long localized no-reviews text must be cut short inside the row.
            if (row == 0) cell->noReviewsLabel()->setText("Ei vielä yhtään arvostelua tälle paikalle");
            // The cell is given exactly the height it asks for, so the distance from the last line
            // to the bottom edge can be compared with m.bottom. A taller frame would leave spare
            // room and make that check meaningless.
            cell->setFrame({0, 0, kWidth, cell->contentHeight()});
            cell->setNeedsLayout();
            cell->layoutIfNeeded();
            const auto& m = cell->verticalMetrics();
            // A label reports its baseline from its own top, so the frame's origin is added to get
            // a position in the cell. First and last baselines differ once a text wraps, which is
            // why the gap to the next line is measured from the last one.
            auto firstBaseline = [](const std::shared_ptr<kestros::ui::Label>& l) {
                return l->frame().origin.y + l->firstBaseline();
            };
            auto lastBaseline = [](const std::shared_ptr<kestros::ui::Label>& l) {
                return l->frame().origin.y + l->lastBaseline();
            };
            EXPECT_NEAR(firstBaseline(cell->nameLabel()), m.nameBaseline, 0.01);
            EXPECT_NEAR(firstBaseline(cell->addressLabel()) - lastBaseline(cell->nameLabel()), m.addressBaseline, 0.01);
            const double address = lastBaseline(cell->addressLabel());
            if (row == 0) {
                EXPECT_NEAR(firstBaseline(cell->noReviewsLabel()) - address, m.ratingRow, 0.01);
                EXPECT_NEAR(firstBaseline(cell->distanceLabel()), firstBaseline(cell->noReviewsLabel()), 0.01);
                EXPECT_NEAR(cell->contentHeight() - lastBaseline(cell->noReviewsLabel()), m.bottom, 0.01);
            } else {
                // Stars have no text baseline; their bottom edge takes its place, both for the
                // gaps above and below and for lining up the distance label.
                const auto stars = cell->ratingView()->frame();
                const double starsBottom = stars.origin.y + stars.size.height;
                EXPECT_NEAR(starsBottom - address, m.ratingRow, 0.01);
                EXPECT_NEAR(firstBaseline(cell->distanceLabel()), starsBottom, 0.01);
                EXPECT_NEAR(cell->contentHeight() - starsBottom, m.bottom, 0.01);
                EXPECT_NEAR(stars.origin.x, 5, 0.01);
            }
            // Every line within the 5-point margins; the distance whole (right-aligned), at the right margin.
            std::vector<kestros::ui::ViewPtr> lines{cell->nameLabel(), cell->addressLabel(), cell->distanceLabel(),
                                                    row == 0 ? kestros::ui::ViewPtr(cell->noReviewsLabel())
                                                             : kestros::ui::ViewPtr(cell->ratingView())};
            // With a width of 156 and margins of 5, each line must lie between x = 5 and x = 151.
            // The long no-reviews text in row 0 is what puts pressure on this limit.
            for (const auto& v : lines) {
                EXPECT_GE(v->frame().origin.x, 5 - 0.01);
                EXPECT_LE(v->frame().origin.x + v->frame().size.width, kWidth - 5 + 0.01);
            }
            // The width that fits the text without a limit is the least the label may have;
            // anything narrower would cut the distance short. The no-reviews text has to give way
            // instead.
            EXPECT_GE(cell->distanceLabel()->frame().size.width, cell->distanceLabel()->sizeThatFits({0, 0}).width - 0.01);
            EXPECT_NEAR(cell->distanceLabel()->frame().origin.x + cell->distanceLabel()->frame().size.width, kWidth - 5,
                        0.01);
        }
    }
    // The scale is shared with other tests, and some of them expect the metrics of the default
    // size. It is reset and announced in the same order as above.
    setPreferredContentSizeScale(1.0);
    kestros::notify::NotificationCenter::defaultCenter().post(kPeltoContentSizeCategoryDidChangeNotification);
}

// 0x1 asks for the places and 0x10 for their details. 0x10 alone yields nothing, not even the
// search string, while 0x11 yields both places with their ratings. The hand-over mask behaves like
// 0x1: places without ratings.
TEST_F(SearchResultsTest, TheHandOverRecordTakesPlacesAsTheMaskAsks) {
    auto a = place("Apteekki", std::nullopt, 4.0f, 300);
    auto b = place("Kirjasto", std::nullopt, 2.5f, 900);
    auto list = PeltoSearchResultsViewController::create({a, b}, "auki");
    struct Case {
        uint32_t mask;
        size_t places;
        bool full;
    } cases[] = {{0x0, 0, false}, {0x10, 0, false}, {0x1, 2, false}, {0x11, 2, true}, {MapsActivityFidelityAll, 2, true},
                 {MapsActivityFidelityHandover, 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        MapsActivity activity;
        list->populateMapsActivity(activity, c.mask);
        // Must be an ASSERT, since the checks below index into the vector.
        ASSERT_EQ(activity.searchPlaces().size(), c.places);
        EXPECT_EQ(activity.hasSearchString(), c.places > 0);
        if (!c.places) continue;
        EXPECT_EQ(activity.searchString(), "auki");
        EXPECT_EQ(activity.searchPlaces()[0].geoMapItem().name, "Apteekki");
        EXPECT_EQ(activity.searchPlaces()[1].geoMapItem().name, "Kirjasto");
        // Both places were created with a rating, so a missing score here means that it was left
        // out of the record, not that the place lacked one.
        EXPECT_EQ(activity.searchPlaces()[1].geoMapItem().normalizedUserRatingScore.has_value(), c.full);
    }
}

TEST_F(SearchResultsTest, ChoosingARowOpensTheCardWithTheWholeListAndReportsTheSelection) {
    auto a = place("Apteekki");
    auto b = place("Kirjasto");
    auto list = PeltoSearchResultsViewController::create({a, b}, " ");
    auto table = list->tableView();
    // Selects the row so that there is a selection for didSelectRow to clear. This call must not
    // open a card by itself: the counts below allow one card and one push, both from the explicit
    // didSelectRow call.
    table->selectRow(IndexPath{0, 1}, false);
    list->didSelectRow(*table, IndexPath{0, 1});
    EXPECT_FALSE(table->indexPathForSelectedRow().has_value());
    ASSERT_EQ(cards.size(), 1u);
    // The card gets the whole list in its order, not just the chosen place.
    EXPECT_EQ(cards[0]->all, (std::vector<MapItemPtr>{a, b}));
    EXPECT_EQ(cards[0]->chosen, b);
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0].first, cards[0]);
    EXPECT_TRUE(pushed[0].second);
    auto reports = kestros::maps::usage::readReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, "userAction");
    EXPECT_EQ(reports[0].eventKeyNumber, 46);
    // The report carries the list's title as its value, so a change to the title wording also
    // changes what is reported.
    EXPECT_EQ(reports[0].eventValue, "2 Results");
    EXPECT_EQ(reports[0].itemName, "Kirjasto");
}

TEST_F(SearchResultsTest, GoingBackReportsUsageButBeingCoveredDoesNot) {
    auto list = PeltoSearchResultsViewController::create({place("Apteekki"), place("Kirjasto")}, " ");
    // The list is pushed above a separate root, because a navigation controller doesn't pop its
    // root and the list has to be popped later.
    auto root = kestros::ui::ViewController::create();
    auto nav = kestros::ui::NavigationController::create(root);
    auto window = kestros::ui::Window::create(kestros::ui::Screen::main().bounds());
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    nav->pushViewController(list->viewController(), false);
    // Pending work is run after each step, so that a report caused by it would be in the log
    // before the log is read.
    drain();
    auto cover = kestros::ui::ViewController::create();
    nav->pushViewController(cover, false);
    drain();
    EXPECT_TRUE(kestros::maps::usage::readReports().empty());
    // The first pop removes the cover and shows the list again, the second removes the list
    // itself. Exactly one report is expected for the pair, so neither the covering nor the return
    // may add one.
    nav->popViewController(false);
    nav->popViewController(false);
    drain();
    auto reports = kestros::maps::usage::readReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].action, kPeltoSearchResultsUsageBack);
}

// An empty detail is hidden and has no constraint of its own, so the title is pinned to the
// bottom. Once the detail has text, the bottom pin moves to it and the title ends above it.
TEST_F(SearchResultsTest, ATruncatingCellPinsTheTitleAloneOrAboveItsDetail) {
    auto cell = PeltoTruncatingSearchCell::create("Cell");
    cell->titleLabel()->setText("Rautatieasema");
    cell->updateLayout();
    EXPECT_TRUE(cell->detailLabel()->isHidden());
    EXPECT_FALSE(cell->detailLabelConstraint());
    auto formats = kestros::ui::installedConstraints(cell);
    // Captures formats by reference, so after formats is assigned again below the same lambda
    // checks the new constraints. The view may be either item of the constraint, since the order
    // depends on how it was written.
    auto pinnedToBottom = [&](const kestros::ui::ViewPtr& v) {
        return std::any_of(formats.begin(), formats.end(), [&](const auto& c) {
            return c->firstAttribute() == LayoutAttribute::Bottom && c->constant() == 3 &&
                   (c->firstItem() == v || c->secondItem() == v);
        });
    };
    EXPECT_TRUE(pinnedToBottom(cell->titleLabel()));

    cell->detailLabel()->setText("Asemakatu 1");
    cell->updateLayout();
    formats = kestros::ui::installedConstraints(cell);
    EXPECT_FALSE(cell->detailLabel()->isHidden());
    // Checked with ASSERT because the next line dereferences it.
    ASSERT_TRUE(cell->detailLabelConstraint());
    EXPECT_DOUBLE_EQ(cell->detailLabelConstraint()->constant(), 16);
    EXPECT_FALSE(pinnedToBottom(cell->titleLabel()));
    EXPECT_TRUE(pinnedToBottom(cell->detailLabel()));
    // The cell answers with a width 8 points less than the 156 offered, and with a height kept
    // between 40 and 72.
    auto size = cell->systemLayoutSizeFittingSize(kestros::ui::Size{156, 0}, 1000, 50);
    EXPECT_EQ(size.width, 148);
    EXPECT_GE(size.height, 40);
    EXPECT_LE(size.height, 72);

    // Laid out at the height it asks for, with a short title and a long one: the detail's first
    // baseline lies the constant below the title's last one, the title 3 points below the top and
    // the detail 3 points above the bottom (inside the row).
    for (const char* title : {"Asema", "Asema ja kauppatori", "Rautatieaseman pohjoinen sisäänkäynti"}) {
        SCOPED_TRACE(title);
        // A row laid out at another width first (its lines broken differently), as a reused row is.
        cell = PeltoTruncatingSearchCell::create("Cell");
        cell->titleLabel()->setText(title);
        // The detail is set as attributed text here, unlike the plain text above; updateLayout
        // must treat it as present in the same way.
        cell->detailLabel()->setAttributedText(kestros::ui::AttributedString("Kirjasto"));
        cell->updateLayout();
        cell->setFrame(kestros::ui::Rect{0, 0, 90, 72});
        cell->layoutIfNeeded();
        // Asked after the cell was laid out 90 points wide. The answer must come from the line
        // breaks at the new width; a height kept from the narrow layout would leave the labels
        // stretched and fail the checks below.
        size = cell->systemLayoutSizeFittingSize(kestros::ui::Size{156, 0}, 1000, 50);
        cell->setFrame(kestros::ui::Rect{0, 0, size.width, size.height});
        cell->layoutIfNeeded();
        const auto t = cell->titleLabel()->frame(), d = cell->detailLabel()->frame();
        EXPECT_NEAR(d.origin.y + cell->detailLabel()->firstBaseline() - (t.origin.y + cell->titleLabel()->lastBaseline()),
                    cell->detailLabelConstraint()->constant(), 0.01);
        // At 40 or 72 the height may come from the limit and not from the text, so the exact
        // 3-point gaps and label heights are checked strictly between them. The checks after this
        // block hold at the limits too.
        if (size.height > 40 && size.height < 72) {
            // The height is the text's own: neither label is stretched to fill it.
            EXPECT_NEAR(t.minY(), 3, 0.01);
            EXPECT_NEAR(d.maxY(), size.height - 3, 0.01);
            EXPECT_NEAR(t.size.height, cell->titleLabel()->sizeThatFits({t.size.width, 0}).height, 0.5);
            EXPECT_NEAR(d.size.height, cell->detailLabel()->sizeThatFits({d.size.width, 0}).height, 0.5);
        }
        EXPECT_GE(t.minY(), -0.01);
        EXPECT_LE(d.maxY(), size.height + 0.01);
    }
}

// Columns 0 to 9 of the half star come from the full star and columns 10 to 18 from the empty one.
TEST_F(SearchResultsTest, AHalfStarOfOddPixelWidthRoundsItsFullPartUp) {
    auto on = PeltoStarOnImage(), off = PeltoStarOffImage(), half = PeltoStarHalfImage();
    ASSERT_TRUE(on && off && half);
    // The larger case's star is 19 pixels wide: 9.5 pixels round up to 10 full-star columns.
    ASSERT_EQ(on->surface().width, 19);
    EXPECT_EQ(half->size(), on->size());
    EXPECT_EQ(half->scale(), on->scale());
    // One row through the middle stands for the whole image; there the full and the empty star are
    // compared column by column.
    int y = on->surface().height / 2;
    for (int x = 0; x < 19; ++x) EXPECT_EQ(half->surface().at(x, y), (x < 10 ? on : off)->surface().at(x, y)) << x;
    // A second call returns the same image object. The comparison of star images below relies on
    // this, as it compares pointers and not pixels.
    EXPECT_EQ(PeltoStarHalfImage(), half);

    auto stars = PeltoStarRatingView::create();
    stars->setRating(3.5f);
    // 3.5 gives three full stars, a half one and an empty one, always five in this view's result
    // for the rating.
    EXPECT_EQ(stars->starImages(), (std::vector<kestros::ui::ImagePtr>{on, on, on, half, off}));
}

TEST_F(SearchResultsTest, SearchAndBookmarksMarkTheirCollection) {
    MapsActivity activity;
    // The mask is 0 here, yet the mode is still set: marking the bookmarks collection doesn't
    // depend on the detail asked for.
    PeltoBookmarksListViewController::create()->populateMapsActivity(activity, 0);
    EXPECT_EQ(activity.collectionsMode(), MapsActivityCollectionsModeBookmarks);
    // Writes into the same activity, so the search controller must replace the bookmarks mode left
    // by the call above.
    PeltoSearchViewController::createWithStyle(1)->populateMapsActivity(activity, MapsActivityFidelityAll);
    EXPECT_EQ(activity.collectionsMode(), MapsActivityCollectionsModeRecents);
    EXPECT_FALSE(PeltoSearchViewController::createWithStyle(1)->ignoresVisibleMapRegion());
    EXPECT_EQ(PeltoSearchViewController::createForCurrentLocation()->viewController()->title(), "Search");
}

}  // namespace
}  // namespace peltomaps
