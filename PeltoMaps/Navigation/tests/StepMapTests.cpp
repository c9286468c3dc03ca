/*
 * Drives the step map page, its footer bar, its touch hole and the guidance modes that show it.
 * The StepMapTest fixture gives the shared coordinator a reader that returns its details and
 * routeStatus members, so a test changes those first and then calls a page handler or posts a
 * notification to have them read. Pages are either laid out alone over a map by pageOnScreen or
 * reached through the chrome, where the coordinator pushes and removes modes. Mode changes and
 * fades take time, which the tests let pass with advance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "PeltoMaps/Chrome/ChromeViewController.h"
#include "PeltoMaps/Coordinator/PeltoNavModeCoordinator.h"
#include "PeltoMaps/Lists/PeltoHomeViewController.h"
#include "PeltoMaps/Navigation/CompanionNavigationManager.h"
#include "PeltoMaps/Navigation/PeltoNavMapViewController.h"
#include "PeltoMaps/Root/PeltoStatusBarAnimationController.h"
#include "PeltoMaps/Root/tests/PeltoAppChromeTestSupport.h"
#include "PeltoMaps/Theme/PeltoTheme.h"
#include "kestros/maps/UsageLog.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/SnapshotView.h"

namespace peltomaps {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;
namespace km = kestros::maps;
namespace ui = kestros::ui;

// Stands for "no step" wherever an index is expected: a footer that shows nothing, a coordinator
// without a step on display, and an index that showStepInFooter must refuse.
constexpr uint32_t kNone = PeltoNavMapViewController::kNoStepIndex;

// A driving route whose step identifiers (10, 20, 30, ...) are not their positions.
std::shared_ptr<const km::GeoCompanionRouteDetails> drivingRoute(size_t steps = 3) {
    static const char* roads[] = {"Ratakatu", "Sillankorva", "Mäntytie", "Kivijärventie"};
    auto details = std::make_shared<km::GeoCompanionRouteDetails>();
    // The same route identifier is used by status below, so that a status and these details belong
    // together.
    details->setRouteID({1, 2, 3, 4});
    details->setCanNavigate(true);
    std::vector<km::GeoCompanionStepPtr> list;
    for (size_t i = 0; i < steps; ++i) {
        km::GeoCompanionStep::Fields f;
        // Index 1 gets identifier 20. As an index, 20 would be far past the end, so code that
        // confuses the two cannot pass by chance.
        f.stepID = uint32_t(10 * (i + 1));
        f.roadName = roads[i % 4];
        f.distance = 400;
        f.startCoordinateIndex = uint32_t(i);
        km::GeoCompanionManeuverStep m;
        m.kind = km::GeoCompanionManeuverKind::Drive;
        m.maneuverType = i == 0 ? 1 : 2;  // a left, then right turns
        m.junctionType = 1;
        m.junctionElements = {km::GeoJunctionElement::make(0, 1, 0), km::GeoJunctionElement::make(90, 2, 0)};
        f.maneuverStep = m;
        list.push_back(std::make_shared<km::GeoCompanionStep>(f));
    }
    details->setSteps(std::move(list));
    // A flat list of latitude and longitude in turn. A step's start index counts pairs, not
    // numbers: the step at index 1 begins at the second pair, 60.46, 22.27. The default three
    // steps have one pair each.
    details->setCoordinates({60.45, 22.26, 60.46, 22.27, 60.47, 22.29});
    return details;
}

// Without an identifier the status exists but names no current step, which is a different case
// from having no status at all. With feedback type 1 the tests get the guidance mode, with 8 the
// overview of a preview.
std::shared_ptr<const km::GeoCompanionRouteStatus> status(std::optional<uint32_t> effectiveStepID, int32_t feedback = 1) {
    auto s = std::make_shared<km::GeoCompanionRouteStatus>(km::GeoCompanionRouteStatus::initWithRouteID({1, 2, 3, 4}));
    s->setFeedbackType(feedback);
    if (effectiveStepID) s->setEffectiveStepID(*effectiveStepID);
    s->setDistanceToManeuver(250);
    return s;
}

// The owner of a page: the map it lets touches through to, and the steps it hears of.
struct Owner : PeltoNavMapViewControllerDelegate {
    ui::ViewPtr map;
    // Each entry holds the index and whether the change was animated, in the order of the calls,
    // so back() is the latest report.
    std::vector<std::pair<uint32_t, bool>> displayed;
    ui::ViewPtr passThroughView() override { return map; }
    void peltoNavMapViewControllerDisplayingStepIndex(PeltoNavMapViewController&, uint32_t index, bool animated) override {
        displayed.emplace_back(index, animated);
    }
};

class StepMapTest : public ChromeTest {
protected:
    void SetUp() override {
        ChromeTest::SetUp();
        // The members are read at each call, not when the reader is set, so a test can assign new
        // ones at any time. Assigning alone changes nothing on the page until something makes it
        // read again.
        coordinator().setRouteReaderForTests([this] { return PeltoNavModeCoordinator::Route{details, routeStatus}; });
    }
    // The coordinator is a singleton and outlives the fixture, while the reader holds a pointer to
    // the fixture. It must be taken out here, or a later test would read through a dangling
    // pointer. Observation stops first, so no notification reaches the coordinator while its
    // reader is being removed.
    void TearDown() override {
        coordinator().stopObservingNavigation();
        coordinator().setRouteReaderForTests(nullptr);
        ChromeTest::TearDown();
    }
    PeltoNavModeCoordinator& coordinator() { return PeltoNavModeCoordinator::sharedInstance(); }

    // A page on screen over a map view, both the screen's size, the page's view laid out.
    PeltoNavMapViewControllerPtr pageOnScreen() {
        auto page = PeltoNavMapViewController::init();
        owner->map = mapView;
        // The delegate is passed as a weak pointer, so the fixture's owner member is what keeps it
        // alive for the length of the test.
        page->setDelegate(std::weak_ptr<PassThroughViewControllerDelegate>(owner));
        page->setMapView(mapView);
        const ui::Rect screen = ui::Screen::main().bounds();
        host = ui::View::create(screen);
        mapView->setFrame(screen);
        host->addSubview(mapView);
        page->view()->setFrame(screen);
        // Added after the map, the page lies above it. A touch therefore meets the page first and
        // gets to the map just where the page lets it through.
        host->addSubview(page->view());
        host->layoutIfNeeded();
        return page;
    }
    // The point's hit in the host: the map, or a view of the page.
    ui::ViewPtr hitAt(ui::Point p) { return host->hitTest(p); }

    std::shared_ptr<const km::GeoCompanionRouteDetails> details = drivingRoute();
    // Identifier 20 is the second of the three steps, so a page that reads the defaults shows
    // index 1.
    std::shared_ptr<const km::GeoCompanionRouteStatus> routeStatus = status(20);
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    km::MapViewPtr mapView = km::MapView::create();
    ui::ViewPtr host;
};

// ---- the hole ----

TEST_F(StepMapTest, TouchesInsideTheHoleGoToTheMapExceptNearItsSidesAndOnTheTrackingButton) {
    auto page = pageOnScreen();
    auto hole = page->mapRepresentation();
    auto button = hole->navTrackingButton();
    const ui::Rect frame = hole->convertRectTo(hole->bounds(), host.get());
    // Converted to the host's coordinates because hits are asked for there. The width must leave
    // room for samples 15 points in from either side that do not meet.
    ASSERT_GT(frame.width(), 40);
    // This is a third of the way down the hole, not its middle. A case that shows the button and
    // still expects the map relies on this height being clear of it.
    const double midY = frame.origin.y + frame.height() / 3;
    const ui::Rect buttonFrame = button->convertRectTo(button->bounds(), host.get());
    const ui::Point onButton{buttonFrame.midX(), buttonFrame.midY()};
    // The button has to lie where touches would otherwise go to the map; only then does a hit on
    // it show that a visible button comes before the hole.
    ASSERT_TRUE(frame.insetBy(PeltoNavPassThroughScrollView::kHoleHorizontalInset, 0).contains(onButton))
        << "the button lies in the part of the hole that lets touches through";

    struct Case {
        const char* name;
        ui::Point point;
        bool buttonShown;
        const char* expected;  // "map", "page" or "button"
    } cases[] = {
        {"5 pt inside the left edge", {frame.origin.x + 5, midY}, true, "page"},
        {"15 pt inside the left edge", {frame.origin.x + 15, midY}, true, "map"},
        {"5 pt inside the right edge", {frame.maxX() - 5, midY}, true, "page"},
        {"15 pt inside the right edge", {frame.maxX() - 15, midY}, false, "map"},
        {"on the shown tracking button", onButton, true, "button"},
        {"where the hidden button would be", onButton, false, "map"},
        // The hole lets touches through up to its top and bottom edges.
        {"5 pt below the top edge", {frame.midX(), frame.minY() + 5}, false, "map"},
        {"5 pt above the bottom edge", {frame.midX(), frame.maxY() - 5}, false, "map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same point is tried with the button shown and hidden: a hidden button must not
        // swallow the touch, which then goes to the map.
        button->setHidden(!c.buttonShown);
        auto hit = hitAt(c.point);
        ASSERT_NE(hit, nullptr);
        if (std::string(c.expected) == "map") {
            // The hit may be a view inside the map view, so descendants count too.
            EXPECT_TRUE(hit == mapView || hit->isDescendantOf(*mapView)) << hit->className();
        } else if (std::string(c.expected) == "button") {
            EXPECT_TRUE(hit == button || hit->isDescendantOf(*button)) << hit->className();
        } else {
            EXPECT_TRUE(hit->isDescendantOf(*page->scrollView())) << hit->className();
            // The button is ruled out by itself, since being somewhere inside the scroll view does
            // not exclude it.
            EXPECT_FALSE(hit == button || hit->isDescendantOf(*button));
        }
    }
    // Without a hole the scroll view answers as any view does.
    auto plain = PeltoNavPassThroughScrollView::create({0, 0, 100, 100});
    EXPECT_TRUE(plain->pointInside({50, 50}));
    EXPECT_FALSE(plain->pointInside({150, 50}));
}

// ---- layout ----

TEST_F(StepMapTest, TheFooterBarTakesTheBottomAndTheHoleTheRestBelowTheStatusBar) {
    auto page = pageOnScreen();
    const ui::Rect screen = ui::Screen::main().bounds();
    const double footer = PeltoLayoutMetricFromPixels(92, 98);
    EXPECT_EQ(page->footerView()->frame(),
              (ui::Rect{0, screen.height() - footer, screen.width(), footer}));
    EXPECT_EQ(page->footerView()->position(), kPeltoNavBarPositionBottom);
    // The hole is nested deeper than the footer, so its bounds are converted to the host before
    // they are compared with screen positions.
    const ui::Rect hole = page->mapRepresentation()->convertRectTo(page->mapRepresentation()->bounds(), host.get());
    // Status bar, hole and footer must fill the height with no gap or overlap: the hole gets what
    // the other two leave.
    EXPECT_EQ(hole, (ui::Rect{0, PeltoStatusBarHeight(), screen.width(),
                              screen.height() - footer - PeltoStatusBarHeight()}));
}

TEST_F(StepMapTest, LayingOutWhilePausedLeavesEveryFrameAndResumingPutsTheLiveMapBack) {
    auto page = pageOnScreen();
    const auto footer = page->footerView()->frame();
    const auto hole = page->mapRepresentation()->frame();
    // The qualified call reads the frame as View defines it, whatever the scroll view's class
    // declares under the same name.
    const auto scroll = page->scrollView()->ui::View::frame();

    // Pausing puts a picture of the map into the hole, hides the live map and holds the layout as
    // it is until rendering resumes.
    page->_pauseMapRendering();
    EXPECT_TRUE(page->mapRenderingPaused());
    EXPECT_TRUE(mapView->isHidden()) << "the picture stands in for the live map";
    auto snapshot = page->mapRepresentation()->snapshotView();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(page->mapRepresentation()->convertRectTo(snapshot->frame(), host.get()), mapView->frame())
        << "the picture lines up with the map under the hole";

    // A much smaller size with a forced layout pass would move everything if the page followed it.
    // The picture was placed for the old frames and would no longer line up with them.
    page->view()->setFrame({0, 0, 100, 120});
    page->view()->setNeedsLayout();
    page->view()->layoutIfNeeded();
    EXPECT_EQ(page->footerView()->frame(), footer);
    EXPECT_EQ(page->mapRepresentation()->frame(), hole);
    EXPECT_EQ(page->scrollView()->ui::View::frame(), scroll);

    page->_pauseMapRendering();  // already paused: the same picture stays
    EXPECT_EQ(page->mapRepresentation()->snapshotView(), snapshot);

    page->_resumeMapRendering();
    EXPECT_FALSE(page->mapRenderingPaused());
    EXPECT_FALSE(mapView->isHidden());
    EXPECT_EQ(page->mapRepresentation()->snapshotView(), nullptr);
    // The size was changed during the pause, so a layout pass is asked for here to show that the
    // new bounds are taken up again.
    page->view()->setNeedsLayout();
    page->view()->layoutIfNeeded();
    EXPECT_NE(page->footerView()->frame(), footer) << "live again, the page follows its bounds";
}

TEST_F(StepMapTest, TheBarShowsOneContentViewAndCrossFadesToTheNextWhenAnimated) {
    auto bar = PeltoNavBarView::initWithPosition(kPeltoNavBarPositionBottom);
    bar->setFrame({0, 0, 156, 46});
    auto first = ui::View::create();
    auto second = ui::View::create();
    bar->setContentView(first, false);
    EXPECT_EQ(first->superview(), bar);
    // The content gives up one point at the top: y 1 and a height of 46 - 1 = 45.
    EXPECT_EQ(first->frame(), (ui::Rect{0, 1, 156, 45})) << "below the bar's top line";
    bar->setContentView(second, true);
    // The new view is already the bar's content while both are still in it. Code that asks for
    // contentView during the fade must not expect the old one.
    EXPECT_EQ(bar->contentView(), second);
    EXPECT_EQ(second->superview(), bar);
    EXPECT_EQ(first->superview(), bar) << "the old view fades out first";
    // Lets the fade run to its end, which is when the old view is removed.
    advance(1s);
    EXPECT_EQ(first->superview(), nullptr);
    // A null view empties the bar, and without animation the old content leaves at once, with no
    // time passing.
    bar->setContentView(nullptr, false);
    EXPECT_EQ(second->superview(), nullptr);
    EXPECT_EQ(bar->contentView(), nullptr);
}

// ---- the footer ----

TEST_F(StepMapTest, TheFooterShowsTheCurrentStepAndIsRebuiltOnlyForAnotherIndexOrNewDetails) {
    auto page = pageOnScreen();
    EXPECT_EQ(page->footerStepIndex(), kNone) << "nothing shows before the view appears";
    // Appearing makes the page read the route: the status names identifier 20, which is looked up
    // in the steps and gives index 1.
    page->viewWillAppear(false);
    ASSERT_EQ(page->footerStepIndex(), 1u) << "step id 20 is the second step";
    auto footer = page->footerInstruction();
    ASSERT_NE(footer, nullptr);
    EXPECT_EQ(page->footerView()->contentView(), footer);
    EXPECT_FALSE(footer->isUserInteractionEnabled());
    EXPECT_EQ(footer->instructionLabel()->text().empty(), false);
    ASSERT_FALSE(owner->displayed.empty());
    EXPECT_EQ(owner->displayed.back(), (std::pair<uint32_t, bool>{1, false}));
    EXPECT_TRUE(page->mapRepresentation()->navTrackingButton()->isHidden());

    // The same index: no new footer, neither when asked directly nor on a status refresh (which
    // fills the same footer again).
    const int fills = footer->configureCount();
    // Asking for the index already on show returns without filling the footer. The count taken
    // before this call goes up by one in all, and that one comes from the status refresh below.
    page->showStepInFooter(1, false);
    EXPECT_EQ(page->footerInstruction(), footer);
    routeStatus = status(20);
    // The status is a new object for the same step, so its figures may have changed: the footer is
    // filled again but not replaced.
    page->handleNavigationRouteStatusChanged();
    EXPECT_EQ(page->footerInstruction(), footer);
    EXPECT_EQ(footer->configureCount(), fills + 1);

    // A status on the next step: a new footer, in place at once (not animated).
    routeStatus = status(30);
    page->handleNavigationRouteStatusChanged();
    auto next = page->footerInstruction();
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, footer);
    EXPECT_EQ(page->footerStepIndex(), 2u);
    EXPECT_EQ(page->footerView()->contentView(), next);
    // With an animated change the old footer would still be in the bar at this point, as the bar's
    // own test shows.
    EXPECT_EQ(footer->superview(), nullptr) << "the old footer left at once";
    EXPECT_EQ(owner->displayed.back(), (std::pair<uint32_t, bool>{2, false}));

    // The same details object again: the footer stays.
    page->handleNavigationRouteDetailsAndStatusChanged();
    EXPECT_EQ(page->footerInstruction(), next);
    EXPECT_EQ(page->footerStepIndex(), 2u);

    // New details with the same step on display: the index resets and the refresh rebuilds.
    details = drivingRoute();
    // The new details have the same contents as the old ones. It is the different object that
    // counts, not a difference in the steps, so the footer is rebuilt for the same index.
    page->handleNavigationRouteDetailsAndStatusChanged();
    EXPECT_EQ(page->routeDetails(), details);
    EXPECT_EQ(page->footerStepIndex(), 2u);
    EXPECT_NE(page->footerInstruction(), next);
}

TEST_F(StepMapTest, NewDetailsBeforeTheViewLoadsResetTheIndexForTheNextRefresh) {
    auto page = PeltoNavMapViewController::init();
    EXPECT_EQ(page->footerStepIndex(), kNone);
    EXPECT_EQ(page->previousMapTransform(), ui::AffineTransform::identity());
    EXPECT_TRUE(page->appIsActive());
    details = drivingRoute();
    // Before the view exists the page just keeps the details and resets its index. There is no
    // footer to fill yet, and asking for the view here would load it.
    page->handleNavigationRouteDetailsAndStatusChanged();
    EXPECT_EQ(page->routeDetails(), details);
    EXPECT_EQ(page->footerStepIndex(), kNone);
    EXPECT_FALSE(page->isViewLoaded()) << "a route change does not load the view";
    // The first request for the view loads it, so this has to come after the check that it is not
    // loaded.
    page->view()->setFrame(ui::Screen::main().bounds());
    // The argument is null, yet the page finds its step: the status comes from the coordinator's
    // reader, where 20 leads to index 1.
    page->refreshRouteStatus(nullptr);
    EXPECT_EQ(page->footerStepIndex(), 1u);

    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    // Two notifications with different names switch the flag off and on again.
    center.post(kMapsApplicationWillResignActiveNotification);
    EXPECT_FALSE(page->appIsActive());
    center.post(kPeltoNavApplicationDidBecomeActiveNotification);
    EXPECT_TRUE(page->appIsActive());
}

TEST_F(StepMapTest, AStepThatCannotBeShownLeavesTheFooterAlone) {
    struct Case {
        const char* name;
        bool withDetails, withStatus;
        uint32_t index;
    } cases[] = {
        {"no details", false, true, 0},
        {"no status", true, false, 0},
        {"no step", true, true, kNone},
        {"past the last step", true, true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the page is made. Each case uses a fresh page, so an index or footer left by
        // the one before cannot hide a wrong result.
        details = c.withDetails ? drivingRoute() : nullptr;
        routeStatus = c.withStatus ? status(20) : nullptr;
        auto page = PeltoNavMapViewController::init();
        page->view()->setFrame(ui::Screen::main().bounds());
        // With three steps the valid indexes are 0 to 2, so 3 is the first one past the end. In
        // every case the index stays at kNone as well, so a later request for a proper step is not
        // mistaken for a repeat.
        page->showStepInFooter(c.index, false);
        EXPECT_EQ(page->footerStepIndex(), kNone);
        EXPECT_EQ(page->footerView()->contentView(), nullptr);
    }
    // A status without a current step shows nothing on a refresh either.
    details = drivingRoute();
    routeStatus = status(std::nullopt);
    auto page = PeltoNavMapViewController::init();
    page->view()->setFrame(ui::Screen::main().bounds());
    page->refreshRouteStatus(nullptr);
    EXPECT_EQ(page->footerStepIndex(), kNone);
}

TEST_F(StepMapTest, TheTrackingButtonReportsItsUsageAndShowsTheCurrentStepAnimated) {
    auto page = pageOnScreen();
    auto button = page->mapRepresentation()->navTrackingButton();
    EXPECT_FALSE(button->isHidden()) << "the page shows it when it loads";
    // The usage log is shared, so it is emptied first; the count of one below then belongs to this
    // press alone.
    km::usage::clear();
    // The page has not appeared yet and its footer is empty, so it is the press itself that finds
    // the current step, shows it and hides the button.
    button->sendActions();
    EXPECT_TRUE(button->isHidden());
    EXPECT_EQ(page->footerStepIndex(), 1u);
    ASSERT_FALSE(owner->displayed.empty());
    // The press reports an animated change, while appearing and status refreshes report the same
    // kind of change as not animated.
    EXPECT_EQ(owner->displayed.back(), (std::pair<uint32_t, bool>{1, true}));
    EXPECT_FALSE(page->stoppedLookingWhen().has_value());
    const auto reports = km::usage::readReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].eventKey, "NAV_RETURN_TO_CURRENT_STEP");
}

// ---- ephemeral data ----

TEST_F(StepMapTest, HidingEphemeralDataComparesTheFootersIndexWithTheStatusStepsIndex) {
    struct Case {
        const char* name;
        std::optional<uint32_t> effectiveStepIDWhenHiding;
        bool reachesFooter;
    } cases[] = {
        // Id 20 is at index 1, the index in the footer: the identifier itself (20) is no index.
        {"the footer's step", 20, true},
        {"a later step", 30, false},
        {"no current step", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        routeStatus = status(20);
        auto page = pageOnScreen();
        page->viewWillAppear(false);
        ASSERT_EQ(page->footerStepIndex(), 1u);
        auto footer = page->footerInstruction();
        // The footer was taken before this status, so the checks below are about the footer that
        // showed step 20, whatever the page does with it afterwards.
        routeStatus = status(c.effectiveStepIDWhenHiding);
        // The handler has to run before the hiding: the comparison uses the status the page holds,
        // and assigning the member alone does not hand it over.
        page->handleNavigationRouteStatusChanged();  // held, and no footer change: the refresh keeps it
        page->setEphemeralDataHidden(true, false);
        EXPECT_TRUE(page->ephemeralDataHidden());
        ASSERT_NE(footer, nullptr);
        EXPECT_EQ(footer->ephemeralDataHidden(), c.reachesFooter);
        EXPECT_EQ(footer->distanceLabel()->alpha(), c.reachesFooter ? 0 : 1);
    }
    // Showing again needs no match; the same value twice does nothing.
    routeStatus = status(20);
    auto page = pageOnScreen();
    page->viewWillAppear(false);
    page->setEphemeralDataHidden(true);
    auto footer = page->footerInstruction();
    ASSERT_TRUE(footer->ephemeralDataHidden());
    routeStatus = status(30);
    page->handleNavigationRouteStatusChanged();  // the footer of step 30 is a new one
    // The page already has this value and returns early, so the new footer is not touched and
    // still shows its distance.
    page->setEphemeralDataHidden(true);
    EXPECT_FALSE(page->footerInstruction()->ephemeralDataHidden()) << "the same value twice does nothing";
    page->setEphemeralDataHidden(false, true);
    EXPECT_FALSE(page->ephemeralDataHidden());
    EXPECT_TRUE(footer->ephemeralDataHidden()) << "the old footer is gone from the page";
}

TEST_F(StepMapTest, HidingEphemeralDataFadesOnlyWhenAnimated) {
    auto page = pageOnScreen();
    page->viewWillAppear(false);
    auto footer = page->footerInstruction();
    ASSERT_NE(footer, nullptr);
    const auto& label = footer->distanceLabel()->layer();
    // The layer's final value is set at once, and the fade shows just in its presentation values,
    // which is why those are read below.
    page->setEphemeralDataHidden(true, true);
    EXPECT_TRUE(label->hasAnimations()) << "the distance fades out";
    advance(std::chrono::milliseconds(100));
    // After 100 ms the fade must be under way but not done. The wide range keeps the check
    // independent of the exact curve.
    EXPECT_GT(label->presentation().opacity, 0.1);
    EXPECT_LT(label->presentation().opacity, 0.9);
    advance(1s);
    EXPECT_EQ(label->presentation().opacity, 0);
    page->setEphemeralDataHidden(false, false);
    // Showing without animation also has to clear any fade on the layer, or the old one could go
    // on covering the new value.
    EXPECT_FALSE(label->hasAnimations()) << "not animated: at once";
    EXPECT_EQ(label->presentation().opacity, 1);
}

// ---- the shared map view's transform ----

TEST_F(StepMapTest, TheMapsTransformIsKeptWhileOffScreenAndWithoutAMapTheIdentityIsKept) {
    auto page = pageOnScreen();
    const auto zoomed = ui::AffineTransform::scale(1.5, 1.5).translated(4, -2);
    mapView->setTransform(zoomed);
    // The map view is shared, so a page that leaves stores the transform for itself and hands the
    // map back untransformed.
    page->viewWillDisappear(false);
    EXPECT_EQ(page->previousMapTransform(), zoomed);
    EXPECT_EQ(mapView->transform(), ui::AffineTransform::identity());
    // A transform that arrives between the two calls is cleared by the second one as well. The
    // stored one is still what comes back when the page appears.
    mapView->setTransform(zoomed);
    page->viewDidDisappear(false);
    EXPECT_EQ(mapView->transform(), ui::AffineTransform::identity());
    page->viewWillAppear(false);
    EXPECT_EQ(mapView->transform(), zoomed);

    // No map view when the page goes: the identity, never an all-zero matrix, is put back later.
    auto lone = PeltoNavMapViewController::init();
    lone->view()->setFrame(ui::Screen::main().bounds());
    lone->viewWillDisappear(false);
    EXPECT_EQ(lone->previousMapTransform(), ui::AffineTransform::identity());
    auto later = km::MapView::create(ui::Screen::main().bounds());
    // The map arrives after the page has stored its transform. Appearing applies the stored value
    // to it, and an all-zero matrix would shrink the map to a single point.
    lone->setMapView(later);
    lone->viewWillAppear(false);
    EXPECT_EQ(later->transform(), ui::AffineTransform::identity());
}

TEST_F(StepMapTest, TheSnapshotIsTakenOfTheUntransformedMapAndTheTransformIsPutBack) {
    auto page = pageOnScreen();
    // Taken before the zoom, as this is the place where the picture has to lie.
    const ui::Rect untransformed = mapView->frame();
    const auto zoomed = ui::AffineTransform::scale(1.5, 1.5).translated(4, -2);
    mapView->setTransform(zoomed);
    // If the zoom left the frame unchanged, the comparison below could not tell a picture of the
    // zoomed map from one of the plain map.
    ASSERT_NE(mapView->frame(), untransformed) << "the transform moves the map's frame";
    page->_pauseMapRendering();
    auto snapshot = page->mapRepresentation()->snapshotView();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(page->mapRepresentation()->convertRectTo(snapshot->frame(), host.get()), untransformed);
    EXPECT_EQ(snapshot->bounds().size, untransformed.size);
    // The transform is back while rendering is still paused, not just after resuming, so a caller
    // that reads it during the pause gets the real one.
    EXPECT_EQ(mapView->transform(), zoomed);
    page->_resumeMapRendering();
    EXPECT_EQ(mapView->transform(), zoomed);
}

// ---- moving the map away from the step ----

TEST_F(StepMapTest, MovingTheMapAwayFromTheStepShowsTheTrackingButtonAgain) {
    auto page = pageOnScreen();
    auto button = page->mapRepresentation()->navTrackingButton();
    // Nothing in the footer yet: no step to go back to.
    button->setHidden(true);
    page->didStopRespondingToGesture(*mapView, 0, 0, false);
    EXPECT_TRUE(button->isHidden());

    // From here on the footer has a step. That is what gives the button something to return to, so
    // the gestures below bring it back.
    page->viewWillAppear(false);
    ASSERT_EQ(page->footerStepIndex(), 1u);
    ASSERT_TRUE(button->isHidden()) << "the page shows the current step";
    page->didStopRespondingToGesture(*mapView, 1, 1, false);  // a zoom
    EXPECT_FALSE(button->isHidden());
    button->sendActions();
    EXPECT_TRUE(button->isHidden());
    page->didStopRespondingToGesture(*mapView, 0, 0, true);  // a pan
    EXPECT_FALSE(button->isHidden());
    // A status refresh on the same step leaves the wearer's view alone; a new step shows it.
    routeStatus = status(20);
    page->handleNavigationRouteStatusChanged();
    EXPECT_FALSE(button->isHidden());
    routeStatus = status(30);
    page->handleNavigationRouteStatusChanged();
    EXPECT_TRUE(button->isHidden());
}

// The gesture is reported to the chrome and not to the page, so this covers the way from the
// chrome through its top mode to the step map.
TEST_F(StepMapTest, AWearersZoomThroughTheChromeShowsTheTrackingButtonAgain) {
    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    // Details and status are already set in the fixture, so starting to observe is enough to push
    // the guidance mode; no notification is posted.
    coordinator().startObservingNavigation(chrome);
    advance(2s);
    auto nav = std::dynamic_pointer_cast<PeltoNavModeController>(chrome->topMode());
    ASSERT_NE(nav, nullptr);
    ASSERT_NE(nav->stepMapPage(), nullptr);
    auto button = nav->stepMapPage()->mapRepresentation()->navTrackingButton();
    ASSERT_TRUE(button->isHidden()) << "the page shows the current step";
    // What the chrome reports when the crown's zoom of the map ends.
    chrome->didStopRespondingToGesture(*chrome->mapViewIfLoaded(), 1, 1, false);
    EXPECT_FALSE(button->isHidden());
}

// ---- the guidance modes ----

TEST_F(StepMapTest, MirroredGuidanceShowsTheStepMapPageAndAClearedRouteTakesItOff) {
    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    // Both are cleared before observing starts, so the mode is pushed by the notification below
    // and not by the first read.
    details = nullptr;
    routeStatus = nullptr;
    coordinator().startObservingNavigation(chrome);
    auto& center = kestros::notify::NotificationCenter::defaultCenter();

    details = drivingRoute();
    routeStatus = status(10);
    // The notification carries no route. It makes the coordinator ask its reader, so both members
    // must be in place before it is posted.
    center.post("PeltoNavigationRouteDetailsAndStatusChangedNotification");
    advance(2s);
    auto nav = std::dynamic_pointer_cast<PeltoNavModeController>(chrome->topMode());
    ASSERT_NE(nav, nullptr);
    EXPECT_EQ(nav->className(), "PeltoNavModeController");
    auto page = nav->stepMapPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->mapView(), chrome->mapViewIfLoaded());
    EXPECT_EQ(page->footerStepIndex(), 0u);
    // The map goes to where the step on display begins.
    EXPECT_NEAR(chrome->mapViewIfLoaded()->centerCoordinate().latitude, 60.45, 1e-9);
    EXPECT_NEAR(chrome->mapViewIfLoaded()->centerCoordinate().longitude, 22.26, 1e-9);
    EXPECT_GE(chrome->mapViewIfLoaded()->zoomLevel(), PeltoNavModeController::kStepZoomLevel);
    EXPECT_EQ(coordinator().currentNavigationMode(), nav);
    EXPECT_EQ(coordinator().displayStepIndex(), 0u);
    EXPECT_EQ(coordinator().displayStep(), details->steps()[0]);

    // A status on the next step reaches the page; a repeat does not push a second mode.
    routeStatus = status(20);
    center.post("PeltoNavigationRouteStatusChangedNotification");
    advance(1s);
    EXPECT_EQ(page->footerStepIndex(), 1u);
    // Index 1 starts at the second coordinate pair, so the map has moved on with the footer.
    EXPECT_NEAR(chrome->mapViewIfLoaded()->centerCoordinate().latitude, 60.46, 1e-9);
    // The home mode and one guidance mode. A second push for the same route would make it three.
    EXPECT_EQ(chrome->modes().size(), 2u);

    // The failed preview's error belongs to the overview only.
    coordinator().displayNavPreviewError(kestros::Error("Test", 1, "no route"));

    // Details and status go together, as they do when guidance ends. The mode is then taken off,
    // and the coordinator forgets its mode and step.
    details = nullptr;
    routeStatus = nullptr;
    center.post("PeltoNavigationRouteDetailsAndStatusChangedNotification");
    advance(2s);
    EXPECT_EQ(chrome->topMode(), home);
    EXPECT_EQ(coordinator().currentNavigationMode(), nullptr);
    EXPECT_EQ(coordinator().displayStepIndex(), kNone);
}

TEST_F(StepMapTest, APreviewShowsTheOverviewWhichTellsOfAFailedPreview) {
    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    details = drivingRoute();
    routeStatus = status(10, 8);
    coordinator().startObservingNavigation(chrome);
    advance(2s);
    auto overview = std::dynamic_pointer_cast<PeltoNavOverviewModeController>(chrome->topMode());
    ASSERT_NE(overview, nullptr);
    EXPECT_EQ(overview->errorText(), "");
    coordinator().displayNavPreviewError(kestros::Error("Test", 1, "no route"));
    // The overview shows a fixed text in place of the error's own "no route".
    EXPECT_EQ(overview->errorText(), "Directions Not Available");
    ASSERT_NE(overview->errorLabel(), nullptr);
    // The label fades in, so its full opacity is checked after the fade.
    advance(1s);
    EXPECT_EQ(overview->errorLabel()->alpha(), 1);

    // Guidance starts from the preview: the overview gives way to the guidance mode.
    routeStatus = status(10, 1);
    kestros::notify::NotificationCenter::defaultCenter().post("PeltoNavigationRouteStatusChangedNotification");
    advance(2s);
    auto nav = std::dynamic_pointer_cast<PeltoNavModeController>(chrome->topMode());
    ASSERT_NE(nav, nullptr);
    EXPECT_EQ(nav->className(), "PeltoNavModeController");
    // The overview is replaced, not covered: with it still below the guidance mode there would be
    // three.
    EXPECT_EQ(chrome->modes().size(), 2u);
}

TEST_F(StepMapTest, TheNavigationManagersMirrorReachesTheStepMapPage) {
    // Takes out the fixture's reader, so the coordinator reads what the navigation manager
    // mirrors. It has to happen before observing starts, or the fixture's route would put up a
    // mode by itself.
    coordinator().setRouteReaderForTests(nullptr);
    auto home = PeltoHomeViewController::create();
    chrome = makeChrome({home});
    coordinator().startObservingNavigation(chrome);
    auto& manager = CompanionNavigationManager::sharedInstance();

    const auto route = drivingRoute();
    // The status is made for the identifier of this very route, so that the two belong together
    // when they arrive.
    auto guidance = km::GeoCompanionRouteStatus::initWithRouteID(route->routeID());
    guidance.setFeedbackType(1);
    guidance.setEffectiveStepID(20);
    guidance.setDistanceToManeuver(120);
    // Details and status are handed over as data, so the manager has to build its own objects from
    // them. The step identifier and the road name checked below have made that trip.
    manager.updateNavigationRouteDetails(route->data(), guidance.data(), std::nullopt);
    // The manager works on a queue of its own. Waiting for it first makes sure the new route is
    // there before time is advanced for the mode change; the other way round the push could be
    // missed.
    manager.waitForRouteQueue();
    advance(2s);
    auto nav = std::dynamic_pointer_cast<PeltoNavModeController>(chrome->topMode());
    ASSERT_NE(nav, nullptr);
    ASSERT_NE(nav->stepMapPage(), nullptr);
    EXPECT_EQ(nav->stepMapPage()->footerStepIndex(), 1u);
    auto footer = nav->stepMapPage()->footerInstruction();
    ASSERT_NE(footer, nullptr);
    EXPECT_EQ(footer->instructionLabel()->text(), "Sillankorva");

    // Empty values clear the route and bring the home mode back. The manager is shared, so this
    // also leaves it without a route for the tests that follow.
    manager.updateNavigationRouteDetails(std::nullopt, std::nullopt, std::nullopt);
    manager.waitForRouteQueue();
    advance(2s);
    EXPECT_EQ(chrome->topMode(), home);
}

// ---- the picture ----

TEST_F(StepMapTest, TheRenderedPageShowsTheArrowAndTheInstructionInItsFooter) {
    auto page = pageOnScreen();
    page->viewWillAppear(false);
    auto footer = page->footerInstruction();
    ASSERT_NE(footer, nullptr);
    ASSERT_NE(footer->maneuverView()->image(), nullptr) << "a turn has an arrow";
    ASSERT_FALSE(footer->instructionLabel()->text().empty());
    // The footer was filled after the host's first layout, so its views need another pass to get
    // their frames before they are drawn and measured.
    host->layoutIfNeeded();
    // One file per process: the shuffled shards run this test at the same time.
    const auto path = std::filesystem::path(::testing::TempDir()) / ("stepmap-page-" + std::to_string(::getpid()) + ".png");
    ASSERT_TRUE(ui::renderViewToPNG(*host, path, {.background = ui::Color::black()}).ok());
    EXPECT_GT(std::filesystem::file_size(path), 0u);
    // Drawn a second time into memory, with the same background, so that pixels can be counted
    // without reading the file back.
    auto surface = ui::renderView(*host, {.background = ui::Color::black()});
    ASSERT_TRUE(surface.ok());
    // Turns points into pixels of the surface: a view that starts at x 10 is counted from column
    // 20.
    const double scale = 2;
    // Pixels that are not the bar's black inside a view's frame.
    auto litPixels = [&](const ui::View& v) {
        const ui::Rect r = v.convertRectTo(v.bounds(), host.get());
        int lit = 0;
        for (int y = int(r.minY() * scale); y < int(r.maxY() * scale) && y < surface->height; ++y)
            for (int x = int(r.minX() * scale); x < int(r.maxX() * scale) && x < surface->width; ++x) {
                const uint32_t p = surface->at(x, y);
                const int red = (p >> 16) & 0xFF, green = (p >> 8) & 0xFF, blue = p & 0xFF;
                // A pixel counts when its channels average more than 60. A grey of 70 adds up to
                // 210 and counts; a dark one of 50 gives 150 and does not, nor does the black
                // background.
                if (red + green + blue > 3 * 60) ++lit;
            }
        return lit;
    };
    // A low count is enough to show that something is drawn in the view's frame, without fixing
    // the shape or the font's exact pixels.
    EXPECT_GT(litPixels(*footer->maneuverView()), 30) << "the arrow's pixels";
    EXPECT_GT(litPixels(*footer->instructionLabel()), 30) << "the instruction's pixels";
}

}  // namespace
}  // namespace peltomaps
