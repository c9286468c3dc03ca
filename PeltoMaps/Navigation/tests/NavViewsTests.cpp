/*
 * Checks the navigation card, step list, footer, overview line, puck, transition and map overlays,
 * mostly against a four-turn drive built in memory. The view tests configure a view directly and
 * compare it with what PeltoNavExtras computes for the same step, font and width. The guidance
 * tests start the shared coordinator on a chrome, change the fixture's route fields, post a
 * notification and let time advance, so that the route reader hands out the new state. The
 * coordinator, the screen and the navigation manager are shared by the whole process, so a test
 * has to put back what it changes there.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "PeltoMaps/Browsing/UserLocationView.h"
#include "PeltoMaps/Coordinator/PeltoNavModeCoordinator.h"
#include "PeltoMaps/Lists/PeltoHomeViewController.h"
#include "PeltoMaps/Navigation/InstructionsDistanceText.h"
#include "PeltoMaps/Navigation/InstructionsRouteDetails.h"
#include "PeltoMaps/Navigation/PeltoNavCardView.h"
#include "PeltoMaps/Navigation/PeltoNavInstructionFooterView.h"
#include "PeltoMaps/Navigation/PeltoNavStepListView.h"
#include "PeltoMaps/Navigation/StepImages.h"
#include "PeltoMaps/Navigation/TransitCompanionStep.h"
#include "PeltoMaps/Navigation/tests/ManagerMirror.h"
#include "PeltoMaps/Root/tests/PeltoAppChromeTestSupport.h"
#include "PeltoMaps/Theme/PeltoTheme.h"
#include "kestros/maps/ComposedRoute.h"
#include "kestros/maps/GuidanceRouteFixture.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"

namespace peltomaps {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;
namespace km = kestros::maps;
namespace ui = kestros::ui;

// Posted after the details are replaced, and also after the route is cleared.
constexpr char kDetailsChanged[] = "PeltoNavigationRouteDetailsAndStatusChangedNotification";
// Posted when a test replaces the status and leaves the details alone.
constexpr char kStatusChanged[] = "PeltoNavigationRouteStatusChangedNotification";

// A drive of four turns (identifiers 10, 20, 30, 40), the last one an arrival.
std::shared_ptr<const km::GeoCompanionRouteDetails> drive() {
    // The loop below indexes both arrays up to 4, so a further step needs an entry in each of
    // them, a higher bound and another coordinate pair.
    static const char* roads[] = {"Ratakatu", "Sillankorvankatu", "Mäntytie", "Kivijärventie"};
    static const int32_t maneuvers[] = {1, 2, 1, 18};
    auto details = std::make_shared<km::GeoCompanionRouteDetails>();
    // The same ID that statusAt() uses, so the details and the status name one route.
    details->setRouteID({7, 7, 7});
    details->setCanNavigate(true);
    std::vector<km::GeoCompanionStepPtr> steps;
    for (size_t i = 0; i < 4; ++i) {
        km::GeoCompanionStep::Fields f;
        f.stepID = uint32_t(10 * (i + 1));
        f.roadName = roads[i];
        // The lengths come out as 400, 500, 600 and 700. No two are equal and none is 180, the
        // distance to the maneuver, so a wrong step or a wrong kind of distance shows up in a
        // comparison.
        f.distance = 400 + 100 * double(i);
        // Step i starts at point i, which works because there are as many coordinate pairs as
        // steps.
        f.startCoordinateIndex = uint32_t(i);
        km::GeoCompanionManeuverStep m;
        m.kind = km::GeoCompanionManeuverKind::Drive;
        m.maneuverType = maneuvers[i];
        f.maneuverStep = m;
        steps.push_back(std::make_shared<km::GeoCompanionStep>(f));
    }
    details->setSteps(std::move(steps));
    // A flat list of latitude and longitude in turn, four points in all. The first and last
    // latitudes, 60.45 and 60.48, are what the test of the end pins expects.
    details->setCoordinates({60.45, 22.26, 60.46, 22.27, 60.47, 22.29, 60.48, 22.30});
    return details;
}

// Builds a status for the route of drive(). The step ID picks the current step by identifier, not
// by index: 20 means steps()[1]. The remaining distance of 2350 is what the overview's summary
// line is checked against.
std::shared_ptr<const km::GeoCompanionRouteStatus> statusAt(uint32_t stepID, int32_t feedback = 1) {
    auto s = std::make_shared<km::GeoCompanionRouteStatus>(km::GeoCompanionRouteStatus::initWithRouteID({7, 7, 7}));
    s->setFeedbackType(feedback);
    s->setEffectiveStepID(stepID);
    s->setDistanceToManeuver(180);
    s->setRemainingDistance(2350);
    return s;
}

// The picture a step gets at a size, to compare with what a view shows.
ui::Size pictureSize(const km::GeoCompanionStep& step, int64_t size, bool current) {
    // A step without a picture gives an empty size here instead of a null dereference.
    auto image = PeltoNavExtras::imageOfSize(step, size, current);
    return image ? image->size() : ui::Size{};
}

// Holds the route under test in `details` and `status`. The reader builds a Route from these
// members at the moment it is called, so assigning to them changes nothing on screen until the
// coordinator reads again, which the tests bring about with a notification.
class NavViewsTest : public ChromeTest {
protected:
    void SetUp() override {
        ChromeTest::SetUp();
        // The lambda keeps `this`, so it must not outlive the fixture; TearDown takes it out
        // again.
        coordinator().setRouteReaderForTests([this] { return PeltoNavModeCoordinator::Route{details, status}; });
    }
    void TearDown() override {
        // Observation stops before the reader is removed, so the coordinator does not go on
        // following a route from another source while the test is being taken down. The base class
        // goes last, the reverse of SetUp.
        coordinator().stopObservingNavigation();
        coordinator().setRouteReaderForTests(nullptr);
        ChromeTest::TearDown();
    }
    PeltoNavModeCoordinator& coordinator() { return PeltoNavModeCoordinator::sharedInstance(); }
    std::shared_ptr<PeltoNavCardView> cardOnScreen() {
        // Laid out at once, so that the card has its geometry before a test configures it or asks
        // for instructionWidth().
        auto card = PeltoNavCardView::create(ui::Screen::main().bounds());
        card->layoutIfNeeded();
        return card;
    }
    // A horizontal swipe across the bottom of the window (the map page's footer: the map takes
    // the touches through its hole), from and to shares of the width.
    void swipe(double from, double to) {
        // A swipe from 0.85 to 0.15 runs leftwards and turns to the next page; the opposite one
        // goes back a page.
        const ui::Rect screen = ui::Screen::main().bounds();
        const double y = screen.maxY() - 20;
        const double fromX = screen.width() * from, toX = screen.width() * to;
        window->sendTouch(1, ui::TouchPhase::Began, {fromX, y});
        // Six even moves. From 0.85 to 0.15 each covers about 0.117 of the width, so the finger is
        // at about 0.733 after the first and exactly at toX after the sixth, where the touch then
        // ends.
        for (int i = 1; i <= 6; ++i) window->sendTouch(1, ui::TouchPhase::Moved, {fromX + (toX - fromX) * i / 6, y});
        window->sendTouch(1, ui::TouchPhase::Ended, {toX, y});
        // Gives the page change time to take effect before the caller checks it.
        advance(100ms);
    }

    std::shared_ptr<const km::GeoCompanionRouteDetails> details = drive();
    // ID 20 is the second step, so steps()[1] is the current one unless a test says otherwise.
    std::shared_ptr<const km::GeoCompanionRouteStatus> status = statusAt(20);
};

// ---- the card ----

TEST_F(NavViewsTest, TheCardShowsTheFittedInstructionTheLargePictureAndTheDistanceOfItsStep) {
    auto card = cardOnScreen();
    const auto& steps = details->steps();
    // With the status at ID 20, index 1 is current and shows the 180 metres left to its maneuver.
    // Index 2 is not current and shows its own length, 400 + 100 * 2 = 600.
    struct Case {
        size_t step;
        bool current;
        double metres;  // the card's distance: to the maneuver when current, else the step's length
    } cases[] = {{1, true, 180}, {2, false, 600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        card->configureForStep(steps[c.step], details, status);
        card->layoutIfNeeded();
        // The expected wording is fitted to the card's own width. Another width could choose a
        // different wording or wrap it elsewhere.
        const auto fitted = PeltoNavExtras::instructionsForStep(*details, *steps[c.step], PeltoNavCardView::instructionFont(),
                                                                card->instructionWidth());
        // Stops the test here when there is no wording, because the next line dereferences it.
        ASSERT_TRUE(fitted.primaryInstruction);
        EXPECT_EQ(card->instructionLabel()->text(), *fitted.primaryInstruction);
        EXPECT_EQ(card->showsCurrentStep(), c.current);
        ASSERT_NE(card->maneuverView()->image(), nullptr);
        EXPECT_EQ(card->maneuverView()->image()->size(), pictureSize(*steps[c.step], kStepImageSizeLarge, c.current));
        // The large and the list picture must differ in size, or the check above would also pass
        // for a card that drew the small one.
        EXPECT_NE(card->maneuverView()->image()->size(), pictureSize(*steps[c.step], kStepImageSizeList, c.current));
        ASSERT_TRUE(card->distanceLabel()->attributedText());
        EXPECT_EQ(*card->distanceLabel()->attributedText(),
                  PeltoNavExtras::attributedInstructionStringFromDistance(c.metres, 0, c.current));
    }
}

TEST_F(NavViewsTest, TheCardFitsAnInstructionTooLongForTwoLinesToAShorterWording) {
    // A road name alone has no shorter wording: it is shown as it is, wrapped.
    km::GeoCompanionStep::Fields f;
    // An ID that drive() does not use, so the status below points at this step alone.
    f.stepID = 5;
    f.roadName = "Pitkäkankaan teollisuusalueen pohjoinen huoltotie";
    // The fixture's details are const, so the test edits a copy.
    auto routeDetails = std::make_shared<km::GeoCompanionRouteDetails>(*details);
    auto steps = routeDetails->steps();
    // Inserting at the front moves the drive's steps up by one: index 0 is now the road name alone
    // and index 2 is the step with ID 20.
    steps.insert(steps.begin(), std::make_shared<km::GeoCompanionStep>(f));
    routeDetails->setSteps(steps);
    auto card = cardOnScreen();
    // The status names ID 5, which makes the inserted step the current one.
    card->configureForStep(routeDetails->steps()[0], routeDetails, statusAt(5));
    EXPECT_EQ(card->instructionLabel()->text(), *f.roadName);
    // A maneuver step's wording: the card's text is the fitted one, within two lines.
    card->configureForStep(routeDetails->steps()[2], routeDetails, statusAt(5));
    const std::string text = card->instructionLabel()->text();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text, PeltoNavExtras::instructionForStep(*routeDetails, *routeDetails->steps()[2],
                                                       PeltoNavCardView::instructionFont(), card->instructionWidth()));
    // Counted with the same font and width as the fitting; a different width would give a
    // different number of lines.
    EXPECT_LE(PeltoNavExtras::_linesForString(text, PeltoNavCardView::instructionFont(), card->instructionWidth()), 2);
}

TEST_F(NavViewsTest, ArrivalOnTheLastStepTakesTheDistanceOffTheCard) {
    auto card = cardOnScreen();
    const auto& steps = details->steps();
    // Arrival takes both conditions: the step shown is the last one and the feedback is 7. The
    // first case lacks the feedback, the third lacks the last step.
    struct Case {
        size_t step;
        uint32_t statusStep;
        int32_t feedback;
        bool last, arrived, distance;
    } cases[] = {
        {3, 40, 1, true, false, true},    // the last step on the way
        {3, 40, 7, true, true, false},    // arrived
        {1, 20, 7, false, false, true},   // an arrived status shown on an earlier step changes nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.step << "/" << c.feedback);
        // One card serves the three cases in turn, so the third also proves that a distance taken
        // off by the second comes back.
        card->configureForStep(steps[c.step], details, statusAt(c.statusStep, c.feedback));
        EXPECT_EQ(card->showsLastStep(), c.last);
        EXPECT_EQ(card->showsArrival(), c.arrived);
        EXPECT_EQ(card->distanceLabel()->text().empty(), !c.distance);
        EXPECT_NE(card->maneuverView()->image(), nullptr);
        EXPECT_FALSE(card->instructionLabel()->text().empty());
    }
    // No route: an empty card.
    card->configureForStep(nullptr, nullptr, nullptr);
    // The card still held the third case's picture and text, so this checks that they are removed
    // and not merely left unset.
    EXPECT_EQ(card->maneuverView()->image(), nullptr);
    EXPECT_TRUE(card->instructionLabel()->text().empty());
}

TEST_F(NavViewsTest, TheRenderedCardShowsThePictureAndTheText) {
    auto card = cardOnScreen();
    card->configureForStep(details->steps()[1], details, status);
    card->layoutIfNeeded();
    // One file per process: the shuffled shards run this test at the same time.
    const auto path = std::filesystem::path(::testing::TempDir()) / ("navviews-card-" + std::to_string(::getpid()) + ".png");
    // Checks the path through a PNG file; the pixels themselves are read from the second rendering
    // below.
    ASSERT_TRUE(ui::renderViewToPNG(*card, path, {.background = ui::Color::black()}).ok());
    EXPECT_GT(std::filesystem::file_size(path), 0u);
    auto surface = ui::renderView(*card, {.background = ui::Color::black()});
    ASSERT_TRUE(surface.ok());
    // Pixels per point of the rendering. A surface 640 pixels wide for a card of 320 points gives
    // 2, and a view from y 10 to y 30 then covers the rows 20 to 59.
    const double scale = double(surface->width) / card->bounds().width();
    // Counts the bright pixels inside a view's area of the rendered card. This relies on the black
    // background: where nothing is drawn nothing is counted.
    auto litPixels = [&](const ui::View& v) {
        // The view's bounds are in its own coordinates and have to be converted to the card's,
        // since the surface shows the whole card.
        const ui::Rect r = v.convertRectTo(v.bounds(), card.get());
        int lit = 0;
        // The loops also stop at the surface's edge, so a view that reaches past the card's bottom
        // or right side does not read outside the pixels.
        for (int y = int(r.minY() * scale); y < int(r.maxY() * scale) && y < surface->height; ++y)
            for (int x = int(r.minX() * scale); x < int(r.maxX() * scale) && x < surface->width; ++x) {
                const uint32_t p = surface->at(x, y);
                // Adds the three colour channels and leaves out the top byte. The sum must exceed
                // 180: a grey of 0x40 gives 192 and counts, a grey of 0x30 gives 144 and does not.
                if (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) > 3 * 60) ++lit;
            }
        return lit;
    };
    // The limits are low on purpose: they tell something drawn from nothing drawn and do not
    // depend on the exact shapes. The distance gets a lower one than the picture and the
    // instruction.
    EXPECT_GT(litPixels(*card->maneuverView()), 30) << "the step's picture";
    EXPECT_GT(litPixels(*card->instructionLabel()), 30) << "the instruction";
    EXPECT_GT(litPixels(*card->distanceLabel()), 10) << "the distance";
}

// ---- the step list ----

TEST_F(NavViewsTest, TheListHoldsEveryStepWithItsListPictureAndMarksTheCurrentOne) {
    auto list = PeltoNavStepListView::create(ui::Screen::main().bounds());
    // The step on display is passed beside the status; here both mean index 1.
    list->configureForRoute(details, status, details->steps()[1]);
    list->layoutIfNeeded();
    const auto& steps = details->steps();
    ASSERT_EQ(list->rows().size(), steps.size());
    EXPECT_EQ(list->currentRowIndex(), 1);
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& row = list->rows()[i];
        const bool current = i == 1;
        EXPECT_EQ(row->isCurrent(), current);
        ASSERT_NE(row->maneuverView()->image(), nullptr);
        EXPECT_EQ(row->maneuverView()->image()->size(), pictureSize(*steps[i], kStepImageSizeList, current));
        // The text's width is the list's width less three margins and the side of the picture. If
        // the row's layout changes, this sum has to change with it.
        EXPECT_EQ(row->instructionLabel()->text(),
                  PeltoNavExtras::instructionForStep(*details, *steps[i], PeltoNavStepListView::instructionFont(),
                                                     list->bounds().width() - 3 * PeltoNavStepListView::kMargin -
                                                         PeltoNavStepListView::kPictureSide));
        ASSERT_TRUE(row->distanceLabel()->attributedText());
        // Rows show the step's own length even when current: row 1 expects 500, not the 180 metres
        // to the maneuver that the card would show.
        EXPECT_EQ(*row->distanceLabel()->attributedText(),
                  PeltoNavExtras::attributedSteppingInstructionStringFromDistance(steps[i]->distance(), 0));
    }
    // The next status moves the mark; no status empties the list.
    list->configureForRoute(details, statusAt(40), details->steps()[3]);
    EXPECT_EQ(list->currentRowIndex(), 3);
    EXPECT_FALSE(list->rows()[1]->isCurrent());
    EXPECT_TRUE(list->rows()[3]->isCurrent());
    // No step has ID 99 and no displayed step is passed, so there is nothing to mark and the index
    // is -1.
    list->configureForRoute(details, statusAt(99), nullptr);
    EXPECT_EQ(list->currentRowIndex(), -1);
    list->configureForRoute(details, nullptr, nullptr);
    EXPECT_TRUE(list->rows().empty());
}

// ---- in the guidance modes ----

TEST_F(NavViewsTest, TheGuidanceModeSwipesToTheCardAndTheListWhichFollowTheMirroredRoute) {
    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    // Set before observation starts, because starting already reads the route and puts guidance on
    // the chrome.
    status = statusAt(10);
    coordinator().startObservingNavigation(chrome);
    // Long enough for the transition to finish, so that the swipes below meet a settled page.
    advance(2s);
    auto nav = std::dynamic_pointer_cast<PeltoNavModeController>(chrome->topMode());
    ASSERT_NE(nav, nullptr);
    ASSERT_NE(nav->card(), nullptr);
    EXPECT_EQ(nav->page(), PeltoNavModeController::kStepMapPage);
    EXPECT_TRUE(nav->card()->isHidden());

    // The pages lie in the order map, card, list, and each leftward swipe moves on by one.
    swipe(0.85, 0.15);
    EXPECT_EQ(nav->page(), PeltoNavModeController::kCardPage);
    EXPECT_FALSE(nav->card()->isHidden());
    EXPECT_EQ(nav->card()->instructionLabel()->text(),
              PeltoNavExtras::instructionForStep(*details, *details->steps()[0], PeltoNavCardView::instructionFont(),
                                                 nav->card()->instructionWidth()));
    // Kept to show that the next step brings another image. The first two steps differ in their
    // maneuver type.
    const auto firstPicture = nav->card()->maneuverView()->image();

    // A status update moves the card and the list's mark to the next step.
    status = statusAt(20);
    kestros::notify::NotificationCenter::defaultCenter().post(kStatusChanged);
    advance(1s);
    EXPECT_EQ(nav->card()->instructionLabel()->text(),
              PeltoNavExtras::instructionForStep(*details, *details->steps()[1], PeltoNavCardView::instructionFont(),
                                                 nav->card()->instructionWidth()));
    EXPECT_NE(nav->card()->maneuverView()->image(), firstPicture);
    // The list is updated although the card is the page on display, so it is already right when
    // the user swipes to it.
    EXPECT_EQ(nav->stepList()->currentRowIndex(), 1);

    swipe(0.85, 0.15);
    EXPECT_EQ(nav->page(), PeltoNavModeController::kStepListPage);
    EXPECT_TRUE(nav->card()->isHidden());
    EXPECT_FALSE(nav->stepList()->isHidden());
    swipe(0.85, 0.15);  // the list is the last page
    EXPECT_EQ(nav->page(), PeltoNavModeController::kStepListPage);
    // Two swipes back, since the card lies between the list and the map.
    swipe(0.15, 0.85);
    swipe(0.15, 0.85);
    EXPECT_EQ(nav->page(), PeltoNavModeController::kStepMapPage);
    EXPECT_TRUE(nav->stepList()->isHidden());

    // New details rebuild the list.
    auto longer = std::make_shared<km::GeoCompanionRouteDetails>(*details);
    auto steps = longer->steps();
    // Repeats the last step together with its ID 40. Five rows are expected below, so the list
    // gives a row to each entry and does not merge equal IDs.
    steps.push_back(steps.back());
    longer->setSteps(steps);
    details = longer;
    kestros::notify::NotificationCenter::defaultCenter().post(kDetailsChanged);
    advance(1s);
    EXPECT_EQ(nav->stepList()->rows().size(), 5u);
}

TEST_F(NavViewsTest, TheOverviewShowsTheRouteSummaryLineWithItsDigitsFontRule) {
    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    // With the preview feedback the coordinator puts the overview on top instead of the step
    // guidance.
    status = statusAt(10, km::kGeoFeedbackPreview);
    coordinator().startObservingNavigation(chrome);
    advance(2s);
    auto overview = std::dynamic_pointer_cast<PeltoNavOverviewModeController>(chrome->topMode());
    ASSERT_NE(overview, nullptr);
    ASSERT_NE(overview->summaryLabel(), nullptr);
    const auto& summary = overview->summaryLabel()->attributedText();
    ASSERT_TRUE(summary);
    // 2350 is the remaining distance that statusAt() sets.
    EXPECT_EQ(*summary, PeltoNavExtras::attributedRouteSummaryStringFromDistance(2350));
    // The digits font goes to what is not a digit or separator (the unit word), the other font
    // stays on the number.
    const auto digitsFont = PeltoTheme::peltoNavigationFontForRouteSummaryDigits().font;
    const auto nondigitsFont = PeltoTheme::peltoNavigationFontForRouteSummaryNondigits().font;
    bool sawNumber = false, sawWord = false;
    for (const auto& run : summary->runs()) {
        ASSERT_TRUE(run.attributes.font);
        // A run such as "2.4" holds a digit and counts as the number; a run such as "km" counts as
        // the word.
        const bool number = run.text.find_first_of("0123456789") != std::string::npos;
        EXPECT_EQ(*run.attributes.font, number ? nondigitsFont : digitsFont) << run.text;
        (number ? sawNumber : sawWord) = true;
    }
    // Without this the loop would also pass for a line of one single run, or of none.
    EXPECT_TRUE(sawNumber && sawWord) << summary->string();

    // No distance in the status: no line.
    auto bare = std::make_shared<km::GeoCompanionRouteStatus>(*status);
    bare->setRemainingDistance(std::nullopt);
    status = bare;
    kestros::notify::NotificationCenter::defaultCenter().post(kStatusChanged);
    advance(1s);
    EXPECT_TRUE(overview->summaryLabel()->text().empty());
    EXPECT_FALSE(overview->summaryLabel()->attributedText());
}

// ---- the puck and the title while guidance runs ----

TEST_F(NavViewsTest, TheGuidanceModeSetsThePuckForTheStepOnDisplayAndTheChromesTitle) {
    // The third step is a walk (the car is left at a car park).
    auto mixed = std::make_shared<km::GeoCompanionRouteDetails>(*details);
    auto steps = mixed->steps();
    auto walkFields = steps[2]->fields();
    // maneuverStep may be absent in general; the dereference holds because drive() sets it for
    // each of its steps.
    walkFields.maneuverStep->kind = km::GeoCompanionManeuverKind::Walk;
    steps[2] = std::make_shared<km::GeoCompanionStep>(walkFields);
    mixed->setSteps(steps);
    details = mixed;

    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    auto puck = std::dynamic_pointer_cast<UserLocationView>(chrome->userLocationView());
    ASSERT_NE(puck, nullptr);
    // The state before guidance, which the end of the test expects to find again.
    EXPECT_FALSE(puck->inNavMode());
    EXPECT_EQ(puck->mode(), PeltoNavModeController::kPuckBrowsingMode);

    status = statusAt(10);
    coordinator().startObservingNavigation(chrome);
    advance(2s);
    auto nav = std::dynamic_pointer_cast<PeltoNavModeController>(chrome->topMode());
    ASSERT_NE(nav, nullptr);
    EXPECT_TRUE(puck->inNavMode());
    EXPECT_EQ(puck->mode(), 1) << "a drive step shows the course arrow";

    // The title follows the guidance page as the step moves on.
    nav->stepMapPage()->setTitle("Mäntytie");
    // ID 30 is index 2, the step turned into a walk above.
    status = statusAt(30);
    kestros::notify::NotificationCenter::defaultCenter().post(kStatusChanged);
    advance(2s);
    EXPECT_EQ(puck->mode(), 2) << "a walk step shows the walking figure";
    EXPECT_EQ(chrome->title(), "Mäntytie");

    // The route is cleared: browsing gets the plain dot back.
    details = nullptr;
    status = nullptr;
    kestros::notify::NotificationCenter::defaultCenter().post(kDetailsChanged);
    advance(2s);
    EXPECT_EQ(std::dynamic_pointer_cast<PeltoNavModeController>(chrome->topMode()), nullptr);
    EXPECT_FALSE(puck->inNavMode());
    EXPECT_EQ(puck->mode(), PeltoNavModeController::kPuckBrowsingMode);
}

TEST_F(NavViewsTest, GuidanceComesAndGoesWithItsTransitionWhichHidesTheCornersWhileItRuns) {
    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    // Lets the chrome settle first, so that corners hidden later are the work of the guidance
    // transition.
    advance(1s);
    ASSERT_FALSE(chrome->cornersHidden());

    status = statusAt(10);
    coordinator().startObservingNavigation(chrome);
    // No time has passed since the start: the mode is already on top while its transition is still
    // running.
    ASSERT_NE(std::dynamic_pointer_cast<PeltoNavModeController>(chrome->topMode()), nullptr);
    EXPECT_TRUE(chrome->cornersHidden()) << "the corners hide while guidance fades in";
    // The duration is in seconds and is turned into milliseconds, with 200 added. A duration of
    // 0.3 would give 500. The margin also covers the fraction that the cast to int drops.
    advance(std::chrono::milliseconds(int(PeltoNavTransitionController::kDuration * 1000) + 200));
    EXPECT_FALSE(chrome->cornersHidden());
    EXPECT_EQ(chrome->topViewController(),
              std::dynamic_pointer_cast<PeltoNavModeController>(chrome->topMode())->stepMapPage());

    // The route is cleared: back to the home list the same way.
    details = nullptr;
    status = nullptr;
    kestros::notify::NotificationCenter::defaultCenter().post(kDetailsChanged);
    // Checked before time advances; after the transition the corners are back and the hiding could
    // no longer be seen.
    EXPECT_TRUE(chrome->cornersHidden());
    advance(1s);
    EXPECT_FALSE(chrome->cornersHidden());
    EXPECT_EQ(chrome->topMode(), ChromeModePtr(home));
    // Guidance has been removed from the stack of modes, not just covered by the home list.
    EXPECT_EQ(chrome->modes().size(), 1u);
    EXPECT_EQ(chrome->topViewController(), home->viewController());
}

TEST_F(NavViewsTest, WhileGuidanceIsCurrentTheMapShowsTheManagersRouteLineAndItsEndPins) {
    // Takes out the reader from SetUp, so the coordinator reads the shared manager that is filled
    // below.
    coordinator().setRouteReaderForTests(nullptr);
    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    coordinator().startObservingNavigation(chrome);
    auto& manager = CompanionNavigationManager::sharedInstance();
    // The test posts nothing itself: the manager's own update has to reach the coordinator, which
    // is already observing.
    navtest::mirror(manager, 1, *details);
    advance(2s);
    ASSERT_NE(std::dynamic_pointer_cast<PeltoNavModeController>(chrome->topMode()), nullptr);
    ASSERT_NE(chrome->pinsManager()->startPin(), nullptr);
    ASSERT_NE(chrome->pinsManager()->endPin(), nullptr);
    // The pins stand on the first and the last point of the route's coordinates.
    EXPECT_DOUBLE_EQ(chrome->pinsManager()->startPin()->coordinate().latitude, 60.45);
    EXPECT_DOUBLE_EQ(chrome->pinsManager()->endPin()->coordinate().latitude, 60.48);
    EXPECT_NE(chrome->routeManager()->routeLine(), nullptr);

    // The route is cleared: guidance goes and takes its line and pins along.
    navtest::mirror(manager, std::nullopt);
    advance(2s);
    EXPECT_EQ(std::dynamic_pointer_cast<PeltoNavModeController>(chrome->topMode()), nullptr);
    EXPECT_EQ(chrome->routeManager()->routeLine(), nullptr);
    EXPECT_EQ(chrome->pinsManager()->startPin(), nullptr);
}

// ---- one route per refresh, the transit list's mark, the pictures' own sizes ----

TEST_F(NavViewsTest, ARefreshPairsTheDisplayedStepWithTheDetailsOfTheSameRead) {
    // Every read hands out new details with new step objects, as each update of the manager does:
    // a step taken from one read is not a step of the next.
    coordinator().setRouteReaderForTests([this] {
        auto copy = std::make_shared<km::GeoCompanionRouteDetails>(*details);
        std::vector<km::GeoCompanionStepPtr> steps;
        // The copies have the same IDs but other addresses, so a step can be found again in a
        // later read by its ID and not by its pointer.
        for (const auto& step : details->steps()) steps.push_back(std::make_shared<km::GeoCompanionStep>(step->fields()));
        copy->setSteps(std::move(steps));
        return PeltoNavModeCoordinator::Route{copy, status};
    });
    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    // ID 40 is the last step, index 3, so the card should show the arrival.
    status = statusAt(40, km::kGeoFeedbackArrived);
    coordinator().startObservingNavigation(chrome);
    advance(2s);
    auto nav = std::dynamic_pointer_cast<PeltoNavModeController>(chrome->topMode());
    ASSERT_NE(nav, nullptr);
    swipe(0.85, 0.15);
    ASSERT_EQ(nav->page(), PeltoNavModeController::kCardPage);
    // If the step came from one read and the details from another, a search by pointer would miss
    // it, and the card might not know it for the last step.
    EXPECT_TRUE(nav->card()->showsLastStep());
    EXPECT_TRUE(nav->card()->showsArrival());
    EXPECT_TRUE(nav->card()->distanceLabel()->text().empty());
    EXPECT_EQ(nav->stepList()->currentRowIndex(), 3);
}

TEST_F(NavViewsTest, OnATransitRouteTheListMarksTheSignOfTheDisplayedStepAndScrollsToIt) {
    auto fixture = km::GuidanceRouteFixture::load(MAPS_GUIDANCE_FIXTURES_DIR "/transit-tammisto.json");
    ASSERT_TRUE(fixture) << fixture.error().description();
    // The signs are derived from the composed route, so that route has to be built before the
    // steps can be replaced.
    auto route = km::GeoComposedRoute::initWithCompanionRoute(fixture->details);
    ASSERT_TRUE(route);
    // The route as the manager mirrors a transit trip: its steps are the trip's signs.
    auto transit = std::make_shared<km::GeoCompanionRouteDetails>(fixture->details);
    transit->setSteps(PeltoTransitExtras::companionSteps(*route));
    ASSERT_GT(transit->steps().size(), 2u);
    auto at = std::make_shared<km::GeoCompanionRouteStatus>(fixture->status);
    at->setEffectiveStepID(3);
    // The coordinator chooses the step to display from the details and the status, so the list is
    // given what guidance would give it.
    const auto shown = PeltoNavModeCoordinator::displayStep({transit, at});
    ASSERT_NE(shown, nullptr);
    const int64_t expected = PeltoNavExtras::stepIndexWithID(transit.get(), 3);
    // An index of 0 would need no scrolling, and the offset checked at the end would also be right
    // for a list that never moved.
    ASSERT_GT(expected, 0) << "the fixture's step 3 lies past the first sign";

    const ui::Rect screen = ui::Screen::main().bounds();
    // Just one row high, so that any row can be scrolled to the top. A taller list would reach its
    // end earlier and the offset could fall short of the row's position.
    auto list = PeltoNavStepListView::create({0, 0, screen.width(), PeltoNavStepListView::kRowHeight});
    list->configureForRoute(transit, at, shown);
    list->layoutIfNeeded();
    EXPECT_EQ(list->currentRowIndex(), expected);
    for (size_t i = 0; i < list->rows().size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list->rows()[i]->isCurrent(), int64_t(i) == expected);
        // Every sign keeps the current look of its picture.
        EXPECT_TRUE(list->rows()[i]->showsCurrentPicture());
    }
    // The marked row lies at the top edge: index 2, for example, means an offset of two row
    // heights.
    EXPECT_DOUBLE_EQ(list->contentOffset().y, double(expected) * PeltoNavStepListView::kRowHeight);
}

TEST_F(NavViewsTest, TheCardFooterAndListDrawTheStepPicturesAtTheirOwnSize) {
    const auto& step = details->steps()[1];
    for (auto variant : {ui::DeviceVariant::Regular, ui::DeviceVariant::Compact}) {
        SCOPED_TRACE(int(variant));
        // Set before the views are made, since they take their size from the screen's bounds.
        ui::Screen::main().setVariant(variant);
        auto card = cardOnScreen();
        card->configureForStep(step, details, status);
        card->layoutIfNeeded();
        // The frame has the picture's own size, so the picture is neither stretched nor shrunk.
        EXPECT_EQ(card->maneuverView()->frame().size, pictureSize(*step, kStepImageSizeLarge, true));
        EXPECT_DOUBLE_EQ(card->maneuverView()->frame().midX(), card->bounds().midX());

        auto footer = PeltoNavInstructionFooterView::create({0, 0, ui::Screen::main().bounds().width(), 60});
        footer->configureForStep(step, details, status);
        footer->layoutIfNeeded();
        EXPECT_EQ(footer->maneuverView()->frame().size, pictureSize(*step, kStepImageSizeList, true));

        auto list = PeltoNavStepListView::create(ui::Screen::main().bounds());
        list->configureForRoute(details, status, step);
        list->layoutIfNeeded();
        // Index 2 is not the current step, so its picture is compared in the look for other steps.
        const auto& row = list->rows()[2];
        row->layoutIfNeeded();
        EXPECT_EQ(row->maneuverView()->frame().size, pictureSize(*details->steps()[2], kStepImageSizeList, false));
    }
    // The variant belongs to the shared screen and would otherwise stay Compact for later tests.
    ui::Screen::main().setVariant(ui::DeviceVariant::Regular);
}

}  // namespace
}  // namespace peltomaps
