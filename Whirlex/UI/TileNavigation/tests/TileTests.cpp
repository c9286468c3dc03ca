// The home tile's clock assertions, slow mode, blur, chevron, glance settings and page dots, and
// what it tells the in-store demo host, as its pages scroll.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "kestros/notify/DistributedCenter.h"
#include "kestros/wlx/RetailDemoSupport.h"
#include "HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.h"
#include "Whirlex/UI/Hexton/Views/WLXVerticalScrollView.h"
#include "Whirlex/UI/TileNavigation/tests/DemoHostEvents.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/Glances/WLXGlanceSwitcherViewController.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/Notifications/WLXNotificationCenterViewController.h"
#include "Whirlex/UI/TileNavigation/WLXUITileNavigationController.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/ui/Gesture.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Settings.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXPI.h"

using namespace whirlex;
using namespace kestros;
using namespace std::chrono_literals;

class TileTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        startShell(true);
        // The demo host hears the shell's events as another process would.
        ASSERT_TRUE(whirlex::testing::listenAsDemoHost(demo));
    }
    void TearDown() override {
        if (window) window->setHidden(true);
        window.reset();
        tile.reset();
        WorkspaceTest::TearDown();
    }
    void show() {
        tile = WLXUITileNavigationController::create();
        window = ui::Window::create(ui::Screen::main().bounds());
        // The shell's main window (the clock face counts only there), with the screen on.
        auto clockManager = WLXClockManager::sharedClockManager();
        clockManager->clockWindowManager()->setMainWindow(window);
        clockManager->screenAssertion()->setAssertionType(kWLXClockAssertionRun);
        clockManager->screenAssertion()->setEnabled(true);
        window->setBackgroundColor(ui::Color::black());
        window->setRootViewController(tile);
        window->makeKeyAndVisible();
        drain();
    }
    void picture(const std::string& name) {
        if (const char* dir = std::getenv("WLX_NAVIGATION_PNG_DIR")) {
            std::filesystem::create_directories(dir);
            EXPECT_TRUE(ui::renderViewToPNG(*window, std::filesystem::path(dir) / (name + ".png")));
        }
    }
    std::set<std::string> reasons() { return WLXClockManagerState::sharedInstance()->pauseReasons(); }
    bool paused() { return WLXClockManagerState::sharedInstance()->isPaused(); }
    bool slow() { return PKCClockViewController::sharedInstance()->runsAtReducedRate(); }

    std::shared_ptr<WLXUITileNavigationController> tile;
    ui::WindowPtr window;
    std::vector<std::string> demo;
};

TEST_F(TileTest, TheClockRunsOnlyWhileItShowsAndSlowsWhileCovered) {
    show();
    EXPECT_TRUE(tile->isClockVisible());
    EXPECT_FALSE(paused()) << WLXClockManagerState::sharedInstance()->mainWindowAssertion()->treeDescription();
    EXPECT_FALSE(slow());
    EXPECT_TRUE(tile->blurView() && tile->blurView()->isHidden()) << "no blur over the clock itself";

    tile->scrollToNotificationCenterAnimated(false);
    EXPECT_TRUE(paused());
    EXPECT_EQ(reasons(), std::set<std::string>{"obscured"});
    EXPECT_TRUE(slow());
    EXPECT_TRUE(WLXClockSlowModeManager::defaultSlowModeManager()->holds("TileNavigationController"));
    ASSERT_TRUE(tile->blurView());
    EXPECT_FALSE(tile->blurView()->isHidden());
    EXPECT_EQ(tile->blurView()->frame(), tile->notificationsViewController()->view()->frame()) << "behind the list";
    picture("tile-list-over-blur");

    tile->scrollToClockAnimated(true);
    EXPECT_FALSE(tile->notAnimatingScrollViewAssertion()->isEnabled()) << "off while a programmatic scroll runs";
    advance(1s);
    drain();
    EXPECT_TRUE(tile->isClockVisible());
    EXPECT_TRUE(tile->notAnimatingScrollViewAssertion()->isEnabled());
    EXPECT_FALSE(tile->scrollPreventResumeAssertion()->isEnabled());
    EXPECT_FALSE(paused());
    EXPECT_FALSE(slow());
    EXPECT_EQ(tile->chevronView()->direction(), 0) << "flat once scrolling stopped";

    window->setRootViewController(nullptr);
    drain();
    EXPECT_TRUE(paused()) << "a tile that is gone pauses its clock";
    EXPECT_TRUE(reasons().count("removed"));
}

TEST_F(TileTest, OverscrollAboveTheListMovesTheBlurDownAndTheScreenGoingOffSnapsToAPage) {
    show();
    double H = tile->pageHeight();
    tile->scrollToContentOffset({0, -10}, false);
    EXPECT_TRUE(tile->isNotificationCenterVisible());
    auto f = tile->notificationsViewController()->view()->frame();
    EXPECT_DOUBLE_EQ(tile->blurView()->frame().origin.y, -10 + WLXUITileNavigationController::chevronContainerHeight() / 2);
    EXPECT_DOUBLE_EQ(tile->blurView()->frame().size.height, f.size.height);

    // Half way from the clock towards the glances, the screen goes off.
    tile->scrollView()->setContentOffset({0, H * 1.4}, false);
    EXPECT_TRUE(tile->isClockPartiallyVisible());
    EXPECT_FALSE(tile->isClockVisible());
    EXPECT_FALSE(tile->blurView()->isHidden()) << "the blurred clock behind the glances as they come";
    picture("tile-between-clock-and-glances");
    tile->handleBacklightStateDidChange(false);
    EXPECT_TRUE(tile->isGlanceVisible()) << "the glances' page, as the visible controller";
    EXPECT_TRUE(tile->glanceViewController()->view()->superview()) << "added once the glances show";
    tile->scrollToClockAnimated(false);
    EXPECT_FALSE(tile->glanceViewController()->view()->superview()) << "removed again when they are gone";

    // The children hear the scrolling and its end; moving down is direction 0, up direction 1.
    auto& glances = *tile->glanceViewController();
    int events = glances.scrollEvents, stops = glances.stops;
    tile->scrollView()->setContentOffset({0, H * 1.5}, false);
    EXPECT_GT(glances.scrollEvents, events);
    EXPECT_EQ(glances.lastDirection, 0);
    tile->scrollToClockAnimated(false);
    EXPECT_EQ(glances.lastDirection, 1);
    EXPECT_EQ(tile->notificationsViewController()->lastDirection, 1);
    EXPECT_GT(glances.stops, stops);
}

TEST_F(TileTest, GlanceSettingsAbsentAreWrittenTrueAndChangesArriveByNotification) {
    show();
    prefs::UserDefaults d(kWLXGlanceSettingsDomain);
    d.synchronize();
    EXPECT_EQ(d.objectForKey("PageControlEnabled"), plist::Value(true));
    EXPECT_EQ(d.objectForKey("FlingEnabled"), plist::Value(true));
    EXPECT_FALSE(tile->glancePageIndicator()->isHidden());
    EXPECT_FALSE(tile->glanceViewController()->pagingEnabled);

    // Placed at the bottom of the glances' page, centred.
    auto dots = tile->glancePageIndicator()->frame();
    double H = tile->pageHeight();
    EXPECT_EQ(tile->glancePageIndicator()->numberOfPages(), tile->glanceViewController()->glanceBundleIdentifiers.size());
    EXPECT_DOUBLE_EQ(dots.origin.y, 3 * H - WLXPageIndicatorView::kDot - 2 - WLXUITileNavigationController::chevronContainerHeight() / 2);
    EXPECT_DOUBLE_EQ(dots.origin.x + dots.size.width / 2, tile->scrollView()->bounds().size.width / 2);

    d.setBool(false, "PageControlEnabled");
    d.setBool(false, "FlingEnabled");
    d.synchronize();
    ASSERT_TRUE(notify::DistributedCenter::defaultCenter().post(kWLXGlanceSettingsChangedNotification));
    drain();
    EXPECT_TRUE(tile->glancePageIndicator()->isHidden());
    EXPECT_TRUE(tile->glanceViewController()->pagingEnabled) << "one glance at a time without fling";
    tile->scrollToGlancesAnimated(false);
    picture("tile-glances-no-dots");
}

TEST_F(TileTest, TheStoreDemoHostHearsWhatTheTileShows) {
    show();
    EXPECT_EQ(demo, std::vector<std::string>{"whirlexShowingClock"});
    demo.clear();
    tile->scrollToNotificationCenterAnimated(false);
    drain();  // the host hears it by way of a distributed notification
    EXPECT_EQ(demo, std::vector<std::string>{"whirlexShowingNotificationCenter"});
    demo.clear();
    tile->scrollToGlancesAnimated(false);
    drain();
    ASSERT_FALSE(demo.empty());
    EXPECT_EQ(demo.back(), "whirlexShowingGlanceWithID " + tile->getCurrentGlanceName());
    EXPECT_EQ(tile->getCurrentGlanceName(), tile->glanceViewController()->glanceBundleIdentifiers.front());
    tile->glanceViewController()->glanceContextNames[0] = "Music";
    EXPECT_EQ(tile->getCurrentGlanceName(), "Music") << "the context's name comes first";
    demo.clear();
    // An application coming to the front scrolls the tile to its clock without a report.
    notify::NotificationCenter::defaultCenter().post(kHDRSHLWorkspaceApplicationActivatedNotification);
    drain();
    EXPECT_TRUE(tile->isClockVisible());
    EXPECT_TRUE(demo.empty());
    // An emptied list gives way to the clock, animated.
    tile->scrollToNotificationCenterAnimated(false);
    tile->notificationCenterWasCleared();
    EXPECT_FALSE(tile->isClockVisible());
    advance(1s);
    drain();
    EXPECT_TRUE(tile->isClockVisible());
}

// The stand-in clock face shows the device clock's local time and follows it, a change of the
// time included, at each turn of a minute.
TEST_F(TileTest, StandInClockFaceShowsTheDeviceClocksTime) {
    // A zone without summer time keeps local time plain; the process's own zone comes back after.
    const char* zone = std::getenv("TZ");
    const std::optional<std::string> savedZone = zone ? std::optional<std::string>(zone) : std::nullopt;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    struct RestoreZone {
        std::optional<std::string> zone;
        ~RestoreZone() {
            if (zone) ::setenv("TZ", zone->c_str(), 1);
            else ::unsetenv("TZ");
            ::tzset();
        }
    } restore{savedZone};

    clock().setWall(int64_t(1798581540) * 1000000000 + 500000000);  // 2026-12-29 21:59:00.5 UTC
    show();
    const auto& face = tile->clockViewController()->titleLabel();
    ASSERT_TRUE(face);
    EXPECT_EQ(face->text(), "21:59");
    advance(59s);
    EXPECT_EQ(face->text(), "21:59");
    advance(500ms);
    EXPECT_EQ(face->text(), "22:00");
    // Set back to 10:29:30: shown from the next turn of a minute on.
    clock().setWall(int64_t(1798540170) * 1000000000);
    advance(60s);
    EXPECT_EQ(face->text(), "10:30");
    advance(60s);
    EXPECT_EQ(face->text(), "10:31");
}

TEST_F(TileTest, ClockLentToTheLockScreenStaysOutUntilRestored) {
    PKCClockViewController::sharedInstance()->setLockScreenBorrowed(true);
    show();
    EXPECT_FALSE(tile->clockViewController()->view()->superview());
    EXPECT_FALSE(tile->clockParentAssertion()->isEnabled());
    tile->scrollToNotificationCenterAnimated(false);
    EXPECT_FALSE(slow()) << "the clock's state is not the tile's to change while lent";
    tile->restoreClock();
    EXPECT_TRUE(tile->clockParentAssertion()->isEnabled());
    EXPECT_EQ(tile->view()->subviews().front(), tile->clockViewController()->view());
    EXPECT_TRUE(slow()) << "restored behind the list: slow";
    auto clock = tile->detachClock();
    EXPECT_EQ(clock, tile->clockViewController());
    EXPECT_FALSE(clock->view()->superview());
    EXPECT_EQ(clock->view()->frame().origin, (ui::Point{0, 0}));
}

TEST_F(TileTest, TheClockFaceNameIsItsFirstWordUntilEditingEnds) {
    show();
    tile->scrollToNotificationCenterAnimated(false);
    EXPECT_TRUE(tile->becomeFirstResponder());
    EXPECT_TRUE(tile->notificationsViewController()->isFirstResponder()) << "the list takes it while it shows";
    int resets = tile->notificationsViewController()->scrollPositionResets;
    tile->scrollToClockAnimated(false);
    EXPECT_GT(tile->notificationsViewController()->scrollPositionResets, resets) << "gone: back to its top next time";
    EXPECT_TRUE(tile->notificationsViewController()->view()->isHidden());
    tile->scrollToClockAnimated(false);
    tile->setClockFaceDescription("Modular Face with complications");
    EXPECT_EQ(tile->getClockFaceName(), "Utility") << "cached from the first ask";
    tile->handleClockBeginEditing();
    EXPECT_FALSE(tile->scrollView()->isScrollEnabled());
    EXPECT_FALSE(tile->glanceViewController()->switcher()->scrollEnabled()) << "the glances are frozen too";
    tile->handleClockEndEditing();
    EXPECT_TRUE(tile->scrollView()->isScrollEnabled());
    EXPECT_TRUE(tile->glanceViewController()->switcher()->scrollEnabled());
    EXPECT_EQ(tile->getClockFaceName(), "Modular");
}

TEST_F(TileTest, ShowNextEventShowsTheCalendarGlanceAndNeedsOne) {
    show();
    auto next = WLXNavigationRequest::navigationRequestWithVeloraTask(
        plist::Value::dictionary({{"class", plist::Value(kWLXShowNextEventRequestClass)}}));
    auto glance = WLXNavigationRequest::navigationRequest(WLXNavigationLocationGlance);
    auto other = WLXNavigationRequest::navigationRequestWithVeloraTask(plist::Value("AFOtherRequest"));
    EXPECT_TRUE(WLXUITileNavigationController::isRequestShowNextEvent(next));
    EXPECT_FALSE(WLXUITileNavigationController::isRequestShowNextEvent(other));
    EXPECT_TRUE(WLXUITileNavigationController::isRequestShowGlance(glance));
    EXPECT_FALSE(tile->canHandleNavigationRequest(other));
    ASSERT_TRUE(tile->canHandleNavigationRequest(next));
    tile->handleNavigationRequest(next);
    EXPECT_TRUE(tile->isGlanceVisible());
    EXPECT_EQ(tile->glanceViewController()->currentGlanceIndex, tile->indexOfCalendarGlance());
    EXPECT_EQ(tile->glancePageIndicator()->currentPage(), tile->indexOfCalendarGlance()) << "the dots follow the switcher";

    tile->glanceViewController()->setGlanceBundleIdentifiers({"com.quillon.NowPlayingGlance"});
    EXPECT_EQ(tile->glancePageIndicator()->numberOfPages(), 1u) << "the dots follow the switcher's count";
    EXPECT_FALSE(tile->canHandleNavigationRequest(next)) << "no calendar glance, nothing to show";
    EXPECT_FALSE(tile->canHandleNavigationRequest(glance));
    EXPECT_TRUE(tile->canHandleNavigationRequest(WLXNavigationRequest::navigationRequest(WLXNavigationLocationClockFace)));
}

TEST_F(TileTest, TheHighestEnabledClockAssertionDecidesAndADisabledNodeHidesItsSubtree) {
    show();
    auto root = WLXClockManagerState::sharedInstance()->mainWindowAssertion();
    auto a = WLXClockAssertion::create("A", kWLXClockAssertionRun, "", root, true);
    auto b = WLXClockAssertion::create("B", kWLXClockAssertionPause, "first", a, true);
    EXPECT_TRUE(paused());
    EXPECT_EQ(reasons(), std::set<std::string>{"first"});
    auto c = WLXClockAssertion::create("C", kWLXClockAssertionPause, "second", root, true);
    EXPECT_EQ(reasons(), (std::set<std::string>{"first", "second"})) << "the reasons of every enabled pause";
    c->setEnabled(false);
    b->setType(kWLXClockAssertionHold);
    EXPECT_TRUE(paused()) << "a hold leaves the face as it was";
    b->setType(kWLXClockAssertionPause);
    a->setEnabled(false);
    EXPECT_FALSE(paused()) << "the pause under a disabled node does not count";
    a->setEnabled(true);
    EXPECT_TRUE(paused());
    b->removeFromParentAssertion();
    EXPECT_FALSE(paused()) << "a node that is gone counts no more";
}

namespace {
struct ClockWatcher : WLXUITileNavigationController::TestDelegate {
    int reached = 0;
    void tileNavigationControllerDidReachClock() override { ++reached; }
};
}  // namespace

TEST_F(TileTest, TestAutomationHearsTheClockAndRunsTheListsScrollTestWhileItShows) {
    show();
    auto watcher = std::make_shared<ClockWatcher>();
    tile->setTestDelegate(watcher);
    std::vector<std::string> ran, failed;
    auto run = [&](const std::string& n) { ran.push_back(n); };
    auto fail = [&](const std::string& n) { failed.push_back(n); };
    tile->runNotificationCenterScrollTest("ListScroll", run, fail);
    EXPECT_TRUE(tile->isNotificationCenterVisible());
    advance(9s);
    drain();
    EXPECT_TRUE(ran.empty()) << "not before 10 s";
    advance(1s);
    drain();
    EXPECT_EQ(ran, std::vector<std::string>{"ListScroll"});
    tile->runNotificationCenterScrollTest("ListGone", run, fail);
    tile->scrollToClockAnimated(false);
    EXPECT_GE(watcher->reached, 1);
    advance(10s);
    drain();
    EXPECT_EQ(failed, std::vector<std::string>{"ListGone"}) << "the list no longer shows";
}

TEST_F(TileTest, NeighbourEventsThatChangeTheClocksLookRedrawTheBlurOnce) {
    struct Case {
        const char* what;
        std::function<void()> event;
        bool redraws;
    };
    std::vector<Case> cases = {
        {"nothing", [] {}, false},
        {"lock state", [] { notify::NotificationCenter::defaultCenter().post("WLXDeviceLockStateDidChange"); }, true},
        {"new face", [] { PKCClockViewController::sharedInstance()->setCurrentFaceDescription("Astronomy Face"); }, true},
        {"reduce transparency", [] { ui::Settings::setReduceTransparency(true); }, true},
        {"screen off", [] { notify::NotificationCenter::defaultCenter().post(wlx::WLXPIBacklightDidTurnOff); }, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        show();
        tile->refreshBlur();
        auto before = tile->blurView();
        ASSERT_TRUE(before);
        c.event();
        drain();
        tile->refreshBlur();
        EXPECT_EQ(tile->blurView() != before, c.redraws);
        ui::Settings::setReduceTransparency(false);
        drain();
        window->setHidden(true);
        window.reset();
        tile.reset();
        drain();
    }
}

TEST_F(TileTest, TheClockFacePausesWithTheTreeAndEditingFreezesTheTileUntilTheCrownEndsIt) {
    show();
    auto face = PKCClockViewController::sharedInstance();
    EXPECT_FALSE(face->isPaused());
    tile->scrollToNotificationCenterAnimated(false);
    EXPECT_TRUE(face->isPaused());
    EXPECT_EQ(face->pauseReasons(), std::set<std::string>{"obscured"});
    EXPECT_TRUE(face->runsAtReducedRate());
    tile->scrollToClockAnimated(false);
    EXPECT_FALSE(face->isPaused());
    EXPECT_FALSE(face->runsAtReducedRate());

    EXPECT_EQ(tile->getClockFaceName(), "Utility");
    face->beginEditing();
    drain();
    EXPECT_FALSE(tile->scrollView()->isScrollEnabled()) << "the face's editing freezes the pages";
    face->setCurrentFaceDescription("Motion Face");
    EXPECT_EQ(tile->getClockFaceName(), "Utility") << "cached while editing";
    // A press on the face being edited ends the editing and is not passed on.
    EXPECT_TRUE(tile->handleButton(1, 3));
    drain();
    EXPECT_FALSE(face->isEditing());
    EXPECT_TRUE(tile->scrollView()->isScrollEnabled());
    EXPECT_EQ(tile->getClockFaceName(), "Motion");
    EXPECT_FALSE(tile->handleButton(1, 3)) << "a double press the face does not take is not handled";
    EXPECT_FALSE(tile->handleButton(2, 2)) << "not the crown";
}

TEST_F(TileTest, TheIconZoomBorrowsTheClockAndAnAppearanceWithoutAnimationTakesItBack) {
    auto face = PKCClockViewController::sharedInstance();
    tile = WLXUITileNavigationController::create();
    (void)tile->view();
    auto zoom = std::dynamic_pointer_cast<WLXClockTileZoomCoordinator>(tile->zoomCoordinatorForZooming(0u));
    ASSERT_TRUE(zoom);
    zoom->prepareForZoom();
    EXPECT_FALSE(tile->clockViewController()->view()->superview()) << "the zoom holds the clock's view";
    EXPECT_FALSE(tile->clockParentAssertion()->isEnabled());
    EXPECT_EQ(face->iconZoomControllerIfBorrowed(), zoom);
    zoom.reset();

    tile->beginAppearanceTransition(true, true);
    EXPECT_TRUE(face->isIconZoomControllerBorrowed()) << "an animated appearance leaves the zoom running";
    tile->endAppearanceTransition();
    tile->beginAppearanceTransition(false, false);
    tile->endAppearanceTransition();
    tile->beginAppearanceTransition(true, false);
    tile->endAppearanceTransition();
    EXPECT_FALSE(face->isIconZoomControllerBorrowed());
    EXPECT_EQ(tile->view()->subviews().front(), tile->clockViewController()->view()) << "the clock is back behind the pages";
    EXPECT_TRUE(tile->clockParentAssertion()->isEnabled());
}

TEST_F(TileTest, BelowTheClockTheBlurStartsAtTheChevronOrTheScreensTop) {
    show();
    double H = tile->pageHeight();
    auto screen = ui::Screen::main().bounds();
    tile->scrollView()->setContentOffset({0, H * 1.4}, false);
    // The blur follows where the chevron was at the previous scroll event.
    tile->scrollView()->setContentOffset({0, H * 1.45}, false);
    auto chevronTop = tile->chevronContainerView()->frame().origin.y;

    EXPECT_DOUBLE_EQ(tile->blurView()->frame().origin.y, chevronTop) << "the chevron is further down than the screen's top";
    EXPECT_EQ(tile->blurView()->frame().size, screen.size);
    tile->scrollToGlancesAnimated(false);
    // The scroll view sits half a chevron above the screen.
    double top = 2 * H + WLXUITileNavigationController::chevronContainerHeight() / 2;
    EXPECT_DOUBLE_EQ(tile->blurView()->frame().origin.y, top) << "the glances fill the screen: from its top";
}

// The pages and the chevron's container take the chevron's height for the device: 15 on the
// compact one, 17 on the regular one.
TEST_F(TileTest, ThePagesAndTheChevronContainerFollowTheDevicesChevronHeight) {
    const auto variant = ui::Screen::main().variant();
    struct Case {
        ui::DeviceVariant variant;
        double container;
        double chevronY;  // the container's height less the chevron's bottom margin and height
    } cases[] = {{ui::DeviceVariant::Compact, 15.0, 15.0 - (4.5 + 6.0)}, {ui::DeviceVariant::Regular, 17.0, 17.0 - (5.0 + 7.0)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.variant));
        ui::Screen::main().setVariant(c.variant);
        if (window) window->setHidden(true);
        show();
        const auto screen = ui::Screen::main().bounds();
        EXPECT_DOUBLE_EQ(tile->pageHeight(), screen.size.height + c.container);
        EXPECT_DOUBLE_EQ(tile->chevronContainerView()->frame().size.height, c.container);
        EXPECT_DOUBLE_EQ(tile->chevronView()->frame().origin.y, c.chevronY);
        EXPECT_DOUBLE_EQ(tile->scrollView()->View::frame().origin.y, -c.container / 2);
    }
    ui::Screen::main().setVariant(variant);
}

// On the clock the scroll view takes no touches; the pan still moves the pages because it sits on
// the tile's own view.
TEST_F(TileTest, APanOverTheClockMovesThePagesThoughTheScrollViewTakesNoTouches) {
    show();
    ASSERT_TRUE(tile->isClockVisible());
    ASSERT_FALSE(tile->scrollView()->isUserInteractionEnabled());
    auto c = ui::Screen::main().bounds().size;
    ui::Point p{c.width / 2, c.height * 0.8};
    window->sendTouch(1, ui::TouchPhase::Began, p);
    const double start = tile->scrollView()->contentOffset().y;
    window->sendTouch(1, ui::TouchPhase::Moved, {p.x, p.y - 15});
    EXPECT_EQ(tile->scrollView()->contentOffset().y, start) << "15 points stay with the page's content";
    for (int i = 2; i <= 10; ++i) {
        advance(16ms);
        window->sendTouch(1, ui::TouchPhase::Moved, {p.x, p.y - 12.0 * i});
    }
    EXPECT_GT(tile->scrollView()->contentOffset().y, start) << "the pan reached the scroll view";
    advance(16ms);
    window->sendTouch(1, ui::TouchPhase::Ended, {p.x, p.y - 120});
    drain();
    advance(2s);
    EXPECT_EQ(tile->scrollView()->panGestureRecognizer()->hysteresis, 20);
}

namespace {
// A control of a face that keeps its touches when a scroll starts over it.
class HoldingControl : public ui::View, public PKCControl {
public:
    HoldingControl() : View(ui::Rect(0, 0, 20, 20)) {}
    bool shouldCancelTouchesInScrollview() const override { return false; }
};
}  // namespace

TEST_F(TileTest, TheTilesScrollViewLetsFaceControlsKeepTheirTouches) {
    show();
    auto scroll = std::dynamic_pointer_cast<WLXVerticalScrollView>(tile->scrollView());
    ASSERT_TRUE(scroll);
    HoldingControl control;
    EXPECT_FALSE(scroll->touchesShouldCancelInContentView(control));
    EXPECT_TRUE(scroll->touchesShouldCancelInContentView(*ui::View::create()));
}

// The tile pages the real notification list and is its delegate: a cleared list gives way to the clock.
TEST_F(TileTest, TheNotificationListIsTheRealOneAndItsClearingShowsTheClock) {
    show();
    auto list = std::dynamic_pointer_cast<WLXNotificationCenterViewController>(tile->notificationsViewController());
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->updateManager()) << "its update manager follows the model";
    tile->scrollToNotificationCenterAnimated(false);
    drain();
    ASSERT_TRUE(tile->isNotificationCenterVisible());
    EXPECT_TRUE(list->isShowingContentUnavailableView());
    dispatch::Queue::main()->async([list] { list->clearAllNotifications(); });
    drain();
    advance(1s);
    EXPECT_TRUE(tile->isClockVisible());
}
