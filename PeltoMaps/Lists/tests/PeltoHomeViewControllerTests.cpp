/*
 * Drives the home list and its header without a root chrome: the fixture swaps the list's shared
 * action table for lambdas that record what the list asks for. A test makes the list appear or
 * disappear, hands back the stored availability answers when it chooses, and then reads sections,
 * cells, usage reports and recorded requests. The action table, the screen variant and the
 * header's metrics are shared by the whole process. SetUp therefore puts known values in place
 * before the list is created, and TearDown restores the actions and the variant.
 */
#include "PeltoMaps/Lists/PeltoHomeViewController.h"

#include "PeltoMaps/Foundation/tests/MapsTestSupport.h"
#include "PeltoMaps/Lists/PeltoSearchViewController.h"
#include "PeltoMaps/Theme/PeltoTheme.h"
#include "kestros/maps/PlaceCard.h"
#include "kestros/maps/UsageLog.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/ui/Screen.h"

namespace peltomaps {
namespace {

using kestros::maps::Traits;
using kestros::ui::DeviceVariant;
using kestros::ui::IndexPath;
using kestros::ui::Screen;

// A mode that stands for whatever the list pushes.
class StubMode : public PeltoAppChromeModeController {
public:
    // Empty transitions and a null view controller are enough, because the fixture's pushMode
    // stores the mode without making it current.
    void becomeCurrentModeWithViews(MapsChromeViews&, bool, const std::optional<kestros::plist::Value>&,
                                    const ChromeModePtr&) override {}
    void resignCurrentModeAnimated(bool, const ChromeModePtr&) override {}
    kestros::ui::ViewControllerPtr viewController() override { return nullptr; }
    bool showsMapView() const override { return true; }
    // A name of its own, so that a test can recognise a mode that came from makeMapBrowsingMode.
    std::string className() const override { return "StubMapBrowsingMode"; }
};

class HomeListTest : public mapstest::MapsTest {
protected:
    void SetUp() override {
        MapsTest::SetUp();
        kestros::prefs::setCurrentApplication("com.quillon.PeltoMaps");
        kestros::maps::usage::clear();
        Screen::main().setVariant(DeviceVariant::Regular);
        // Headers share one set of metrics, so a set left over from another variant or text size
        // has to go after the variant is chosen and before the list makes its header.
        PeltoHomeWorkHeaderView::resetSharedMetricsForTesting();

        // actions() gives a reference to the shared table, so the assignments below change it for
        // the whole process; the copy in saved_ is what TearDown writes back.
        auto& a = PeltoHomeViewController::actions();
        saved_ = a;
        Traits traits;
        // The traits start out with a map region, which lets the first test see that the list
        // removes it before asking about categories.
        traits.mapRegion = kestros::maps::MapRegion{};
        a.newTraits = [traits](PeltoHomeViewController&) { return std::optional<Traits>(traits); };
        // Reads the flag at the time of the call, so a test can change it between two appearances.
        a.alreadyHasCategoriesForTraits = [this](const Traits& t) {
            traitsAsked.push_back(t);
            return cached;
        };
        // Keeps the completion instead of calling it: the test decides when the answer arrives and
        // can look at the list in between.
        a.checkIfNearbyIsAvailable = [this](const Traits& t, std::function<void(bool)> completion) {
            traitsAsked.push_back(t);
            pendingChecks.push_back(std::move(completion));
        };
        // Records the mode without showing it, so the list stays uncovered after a selection.
        a.pushMode = [this](PeltoHomeViewController&, const ChromeModePtr& mode, bool animated) {
            pushed.push_back(mode);
            pushedAnimated.push_back(animated);
        };
        a.makeMapBrowsingMode = [] { return std::make_shared<StubMode>(); };
        a.displayNearby = [this](PeltoHomeViewController&) { ++nearbyRequests; };
        a.navigateHome = [this](PeltoHomeViewController&, int32_t type) { navigations.push_back({"home", type}); };
        a.navigateToWork = [this](PeltoHomeViewController&, int32_t type) { navigations.push_back({"work", type}); };

        list = PeltoHomeViewController::create();
        // Asking for the view loads it but does not make the list appear; sections() has no value
        // until appear() runs.
        list->viewController()->view();
    }
    void TearDown() override {
        // The lambdas hold this fixture's address, so the shared table has to drop them before the
        // fixture is destroyed.
        PeltoHomeViewController::actions() = saved_;
        list.reset();
        Screen::main().setVariant(DeviceVariant::Regular);
        MapsTest::TearDown();
    }

    // Begin and end are sent as a pair; the first argument of begin is what separates this from
    // disappear().
    void appear() {
        list->viewController()->beginAppearanceTransition(true, false);
        list->viewController()->endAppearanceTransition();
    }
    void disappear() {
        list->viewController()->beginAppearanceTransition(false, false);
        list->viewController()->endAppearanceTransition();
    }
    void answerChecks(bool available) {
        // The completions are moved out before any of them runs, so one that starts another check
        // adds to an empty vector and not to the one being walked. With nothing pending this does
        // nothing.
        auto checks = std::move(pendingChecks);
        pendingChecks.clear();
        for (auto& c : checks) c(available);
    }
    // Reports without an action are skipped; the others keep the order of the log, which lets
    // tests compare whole sequences.
    std::vector<int32_t> usageActions() {
        std::vector<int32_t> out;
        for (const auto& r : kestros::maps::usage::readReports())
            if (r.action) out.push_back(*r.action);
        return out;
    }
    // Asks the list as data source, not the table for its cells, so a row the table has not laid
    // out is read too. The static cast relies on the list answering with a PillLabelCell for each
    // section.
    std::vector<std::string> visibleTitles() {
        auto table = list->tableView();
        std::vector<std::string> titles;
        for (int s = 0; s < list->numberOfSections(*table); ++s) {
            auto cell = std::static_pointer_cast<kestros::maps::PillLabelCell>(list->cellForRow(*table, IndexPath{s, 0}));
            titles.push_back(cell->titleLabel()->text());
        }
        return titles;
    }

    PeltoHomeViewController::Actions saved_;
    std::shared_ptr<PeltoHomeViewController> list;
    bool cached = false;
    // Filled by both the cached lookup and the check, so an assertion over it covers both paths.
    std::vector<Traits> traitsAsked;
    std::vector<std::function<void(bool)>> pendingChecks;
    std::vector<ChromeModePtr> pushed;
    std::vector<bool> pushedAnimated;
    int nearbyRequests = 0;
    // The button action that ran, with the transport type it was given.
    std::vector<std::pair<std::string, int32_t>> navigations;
};

TEST_F(HomeListTest, TheNearbyRowFollowsTheAvailabilityOfCategoriesForTheWearersLocation) {
    EXPECT_FALSE(list->sections().has_value());
    EXPECT_EQ(list->viewController()->title(), "Maps");

    appear();
    EXPECT_EQ(list->sections(), (std::vector<int>{PeltoHomeRowSearch, PeltoHomeRowMyLocation}));
    EXPECT_EQ(visibleTitles(), (std::vector<std::string>{"Search", "My Location"}));
    // The check is for the wearer's location, not for the map on screen.
    ASSERT_FALSE(traitsAsked.empty());
    for (const auto& t : traitsAsked) EXPECT_FALSE(t.hasMapRegion());

    answerChecks(true);
    EXPECT_TRUE(list->showNearby());
    EXPECT_EQ(visibleTitles(), (std::vector<std::string>{"Search", "My Location", "Nearby"}));
    // The table's own count has to follow as well: visibleTitles() asks only the list and would
    // not notice a table that was not updated.
    EXPECT_EQ(list->tableView()->numberOfSections(), 3);

    // A return to the foreground while on screen asks again; a false answer takes the row away.
    kestros::notify::NotificationCenter::defaultCenter().post(kPeltoApplicationWillEnterForegroundNotification);
    // If the notification had started no check, there would be no completion to call here, the
    // Nearby row would stay and the next line would fail.
    answerChecks(false);
    EXPECT_EQ(list->sections(), (std::vector<int>{PeltoHomeRowSearch, PeltoHomeRowMyLocation}));

    // Off screen, the foreground no longer asks.
    disappear();
    kestros::notify::NotificationCenter::defaultCenter().post(kPeltoApplicationWillEnterForegroundNotification);
    EXPECT_TRUE(pendingChecks.empty());
}

TEST_F(HomeListTest, CachedCategoriesShowNearbyAtOnceAndEachAnswerComparesWithTheValueBeforeTheCheck) {
    // Has to be set before appear(), since the lookup runs as the list appears.
    cached = true;
    appear();
    EXPECT_EQ(list->sections()->size(), 3u);
    // The check then answers false: it compares with false (remembered before), so nothing changes
    // although the row is now shown.
    answerChecks(false);
    EXPECT_TRUE(list->showNearby());

    // Next time the remembered value is true: a false answer removes the row.
    cached = false;
    // The second appearance starts a new check. The lookup now finds nothing, and the false answer
    // differs from the remembered true, so the sections go from 3 to 2.
    disappear();
    appear();
    answerChecks(false);
    EXPECT_FALSE(list->showNearby());
    EXPECT_EQ(list->sections()->size(), 2u);
}

TEST_F(HomeListTest, RowsTakeTheImagesOfTheDeviceSize) {
    struct Case {
        DeviceVariant variant;
        std::vector<std::string> rows;
        std::string home, work;
    } cases[] = {
        {DeviceVariant::Compact, {"search-compact", "map-compact", "nearby-compact"}, "home-compact", "work-compact"},
        {DeviceVariant::Regular, {"search-regular", "map-regular", "nearby-regular"}, "home-regular", "work-regular"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.variant));
        Screen::main().setVariant(c.variant);
        // Dropped after the variant changes, so that the header made below works from this case's
        // variant.
        PeltoHomeWorkHeaderView::resetSharedMetricsForTesting();
        EXPECT_EQ((std::vector<std::string>{PeltoHomeRowImageName(1), PeltoHomeRowImageName(2), PeltoHomeRowImageName(3)}),
                  c.rows);
        EXPECT_EQ(PeltoHomeRowImageName(7), "");
        auto header = PeltoHomeWorkHeaderView::create(kestros::ui::Rect{0, 0, 156, 100});
        EXPECT_EQ(header->homeButton()->imageName(), c.home);
        EXPECT_EQ(header->workButton()->imageName(), c.work);
        EXPECT_EQ(header->homeButton()->title(), "Home");
        EXPECT_EQ(header->workButton()->title(), "Work");
    }
}

TEST_F(HomeListTest, SelectingARowActsByKindReportsItsUsageAndDeselects) {
    // With cached categories the three rows are there at once, without answering a check.
    cached = true;
    appear();
    auto table = list->tableView();
    // Appearing alone reports one action. The log is cleared after this, so the later comparison
    // holds only the taps.
    EXPECT_EQ(usageActions(), (std::vector<int32_t>{kPeltoHomeUsageDisplayed}));
    kestros::maps::usage::clear();

    for (int s = 0; s < 3; ++s) {
        // didSelectRow is called by hand, so the row is selected first; otherwise the table would
        // have no selection and the deselecting could not be seen.
        table->selectRow(IndexPath{s, 0}, false);
        list->didSelectRow(*table, IndexPath{s, 0});
        EXPECT_FALSE(table->indexPathForSelectedRow().has_value()) << s;
    }
    ASSERT_EQ(pushed.size(), 2u);
    // The pushes follow the order of the sections: row 0 gave the search, row 1 the map mode.
    auto search = std::dynamic_pointer_cast<PeltoSearchViewController>(pushed[0]);
    ASSERT_TRUE(search);
    EXPECT_TRUE(search->ignoresVisibleMapRegion());
    EXPECT_EQ(search->style(), 1);
    EXPECT_EQ(pushed[1]->className(), "StubMapBrowsingMode");
    EXPECT_EQ(pushedAnimated, (std::vector<bool>{true, true}));
    // Nearby pushes nothing itself: the coordinator decides.
    EXPECT_EQ(nearbyRequests, 1);
    EXPECT_EQ(usageActions(), (std::vector<int32_t>{kPeltoHomeUsageSearchTapped, kPeltoHomeUsageMapTapped,
                                                    kPeltoHomeUsageNearbyTapped}));
}

TEST_F(HomeListTest, HomeAndWorkButtonsAskTheCoordinatorForAnyTransportType) {
    appear();
    // The buttons' actions run without a touch, and each ends in the fixture's lambda that notes
    // its name and type.
    list->headerView()->homeButton()->sendActions();
    list->headerView()->workButton()->sendActions();
    EXPECT_EQ(navigations, (std::vector<std::pair<std::string, int32_t>>{{"home", 4}, {"work", 4}}));
}

TEST_F(HomeListTest, TheHeadingIsUpperCasedForTheCurrentLocale) {
    struct Case {
        const char* locale;
        const char* heading;
    } cases[] = {
        {"en_US", "DIRECTIONS TO"},
        // The dotted capital I of Turkish.
        {"tr_TR", "D\u0130RECT\u0130ONS TO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        setLocale(c.locale);
        // A new header for each locale, made after the locale is set, so that its heading is built
        // under it. Under tr_TR both letters i of the heading become U+0130.
        auto header = PeltoHomeWorkHeaderView::create(kestros::ui::Rect{0, 0, 156, 100});
        EXPECT_EQ(header->titleLabel()->text(), c.heading);
    }
}

// The expected heights agree with the metrics. Regular: the buttons are (156 - 2 - 6) / 2 = 74
// wide and 74 * 0.86 = 63.64 high, and 19 + 6 + 63.64 + 22 = 110.64, rounded up to 111. Compact:
// (136 - 2 - 4) / 2 = 65, 65 * 0.9 = 58.5, and 19 + 4 + 58.5 + 20 = 101.5, rounded up to 102.
TEST_F(HomeListTest, HeaderMetricsAndSizeFollowTheDeviceSize) {
    struct Case {
        DeviceVariant variant;
        double width, height, gap, bottom, ratio;
    } cases[] = {
        {DeviceVariant::Regular, 156, 111, 6, 22, 0.86},
        {DeviceVariant::Compact, 136, 102, 4, 20, 0.9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        Screen::main().setVariant(c.variant);
        PeltoHomeWorkHeaderView::resetSharedMetricsForTesting();
        auto header = PeltoHomeWorkHeaderView::create(kestros::ui::Rect{0, 0, c.width, 10});
        const auto& m = header->layoutMetrics();
        EXPECT_EQ(m.gap, c.gap);
        EXPECT_EQ(m.buttonGap, c.gap);
        EXPECT_EQ(m.bottom, c.bottom);
        EXPECT_EQ(m.buttonAspectRatio, c.ratio);
        EXPECT_EQ(m.titleLeft, 2);
        EXPECT_EQ(m.buttonMargin, 1);
        // The top margin depends on the font: a taller heading line gets a smaller top, and the
        // line still ends at 19.
        EXPECT_DOUBLE_EQ(m.top + kestros::ui::text::lineHeight(header->titleLabel()->font()), 19);
        EXPECT_EQ(header->sizeThatFits(kestros::ui::Size{c.width, 0}), (kestros::ui::Size{c.width, c.height}));
        // Later headers share the first one's metrics.
        EXPECT_EQ(&PeltoHomeWorkHeaderView::create(kestros::ui::Rect{})->layoutMetrics(), &m);
    }
}

TEST_F(HomeListTest, TheButtonCentresImageAndTitleAsOneBlock) {
    // Larger case: image side 20, title line height of the 13-point font.
    auto button = PeltoHomeWorkButton::create();
    double line = PeltoHomeWorkButton::titleLabelFontLineHeight();
    // Image, title line and the 2 points between them.
    double total = 20 + line + 2;
    EXPECT_DOUBLE_EQ(button->totalContentHeight(), total);
    kestros::ui::Rect content{0, 0, 74, 64};
    auto image = button->imageRectForContentRect(content);
    EXPECT_EQ(image.size, (kestros::ui::Size{20, 20}));
    // Centred across the content: (74 - 20) / 2 = 27.
    EXPECT_DOUBLE_EQ(image.origin.x, 27);
    // The block is centred on y = 32, half of 64, so it starts at 32 - total / 2. The half point
    // of tolerance leaves room for a rounded origin.
    EXPECT_NEAR(image.origin.y, (64 - total) / 2, 0.5);
    auto title = button->titleRectForContentRect(content);
    EXPECT_EQ(title.origin.x, 2);
    // An inset of 2 on either side: 74 - 4 = 70.
    EXPECT_EQ(title.size.width, 70);
    EXPECT_EQ(title.size.height, line);
    // The title's line box ends 2 points below the block.
    EXPECT_NEAR(title.origin.y + title.size.height, 32 + total / 2 + 2, 0.5);
}

}  // namespace
}  // namespace peltomaps

namespace peltomaps {
namespace {

TEST_F(HomeListTest, RowsShowTheirImageLeftOfTheTitleAndTightenALongTitleBeforeCuttingIt) {
    appear();
    auto table = list->tableView();
    auto cell = std::static_pointer_cast<kestros::maps::PillLabelCell>(list->cellForRow(*table, IndexPath{0, 0}));
    ASSERT_TRUE(cell->leftImageView()->image());
    // The image's name is readable as its accessibility label, which tells the test which image is
    // shown.
    EXPECT_EQ(cell->leftImageView()->accessibilityLabel(), PeltoHomeRowImageName(PeltoHomeRowSearch));
    EXPECT_FALSE(cell->rightImageView()->image());

    struct Case {
        double width;
        double spacing;
    } cases[] = {{300, 0}, {60, -0.5}, {300, 0}};
    // One cell goes through the three widths in turn. The return to 300 shows that the tightened
    // spacing of the narrow width is taken back and does not stick to a reused cell.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        cell->setFrame(kestros::ui::Rect{0, 0, c.width, 44});
        cell->layoutSubviews();
        EXPECT_FALSE(cell->leftImageView()->isHidden());
        EXPECT_LT(cell->leftImageView()->frame().maxX(), cell->titleLabel()->frame().minX() + 0.001);
        EXPECT_DOUBLE_EQ(cell->titleLabel()->letterSpacing(), c.spacing);
    }
}

TEST_F(HomeListTest, TheHeaderHangsTheButtonsFromTheHeadingsBaselineAtEveryTextSize) {
    for (double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        setPreferredContentSizeScale(scale);
        // The metrics depend on the heading's font, so they are dropped after the scale changes
        // and before the new list makes its header.
        PeltoHomeWorkHeaderView::resetSharedMetricsForTesting();
        // The header as the list shows it: the table's width, sized to fit.
        auto home = PeltoHomeViewController::create();
        auto table = home->tableView();
        // The table gets its width before view() loads the list's view.
        table->setFrame({0, 0, 156, 200});
        home->viewController()->view();
        auto header = home->headerView();
        ASSERT_TRUE(header);
        header->setFrame({0, 0, 156, header->sizeThatFits({156, 0}).height});
        header->layoutIfNeeded();
        const auto& m = header->layoutMetrics();
        const auto heading = header->titleLabel()->frame();
        const auto homeFrame = header->homeButton()->frame();
        const auto workFrame = header->workButton()->frame();
        const double baseline = heading.origin.y + header->titleLabel()->lastBaseline();
        EXPECT_NEAR(heading.origin.y, m.top, 0.01);
        EXPECT_NEAR(heading.size.height, kestros::ui::text::lineHeight(header->titleLabel()->font()), 0.01);
        EXPECT_NEAR(homeFrame.origin.y - baseline, m.gap, 0.01);
        EXPECT_NEAR(workFrame.origin.y, homeFrame.origin.y, 0.01);
        EXPECT_NEAR(heading.origin.x, 2, 0.01);
        // The heading keeps 2 points free on either side, hence 156 - 4.
        EXPECT_NEAR(heading.size.width, 156 - 4, 0.01);
        // Side by side, equal, at the aspect ratio, inside the header with the bottom margin left.
        EXPECT_NEAR(homeFrame.origin.x, 1, 0.01);
        EXPECT_NEAR(workFrame.origin.x, homeFrame.origin.x + homeFrame.size.width + m.buttonGap, 0.01);
        // The right edge is the width less the button margin: 156 - 1 = 155.
        EXPECT_NEAR(workFrame.origin.x + workFrame.size.width, 155, 0.01);
        EXPECT_NEAR(workFrame.size.width, homeFrame.size.width, 0.01);
        EXPECT_NEAR(homeFrame.size.height, homeFrame.size.width * m.buttonAspectRatio, 0.01);
        // At least the margin, not exactly: the gap counts from the baseline, which lies above the
        // end of the heading's line, and the fitted height may be rounded up.
        EXPECT_GE(header->frame().size.height - (homeFrame.origin.y + homeFrame.size.height), m.bottom - 0.01);
    }
    // Scale and metrics outlive this test, so both go back for the ones that follow.
    setPreferredContentSizeScale(1.0);
    PeltoHomeWorkHeaderView::resetSharedMetricsForTesting();
}

}  // namespace
}  // namespace peltomaps
