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
#include "Whirlex/UI/Hexton/Controllers/WLXIconZoomCoordinators.h"
#include "Whirlex/UI/Hexton/Views/PKCClockIconView.h"
#include "Whirlex/UI/Hexton/Views/WLXVerticalScrollView.h"
#include "Whirlex/UI/TileNavigation/tests/DemoHostEvents.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/Glances/WLXGlanceSwitcherViewController.h"
#include "Whirlex/Glances/tests/GlanceTestSupport.h"
#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/Lock/WLXLockScreenViewController.h"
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
#include "kestros/wlx/WLXSConstants.h"

using namespace whirlex;
using namespace kestros;
using namespace std::chrono_literals;

// Every test here drives a whole shell through the clock's shared singletons, so state set by one
// step outlives the tile that caused it. SetUp starts the shell and the demo listener but builds
// no tile. A test calls show() when it wants one in the main window, which lets it lend the face,
// install glances or set the wall clock first. Time moves only through advance(), and work queued
// on the main queue is run by drain(), so an expectation about a queued effect needs one of them
// before it.
class TileTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        // The shell has to be up before the listener is attached. The assertion that follows is
        // fatal: when it fails, the test body is skipped but TearDown still runs, with the windows
        // and the tile still null.
        startShell(true);
        // The demo host hears the shell's events as another process would.
        ASSERT_TRUE(whirlex::testing::listenAsDemoHost(demo));
    }
    void TearDown() override {
        // The lock screen leaves its window while the tile is still alive. The null checks matter
        // because many tests never open an alert window, and a fatal assertion can end a test
        // before show().
        if (alertWindow) alertWindow->setRootViewController(nullptr);
        alertWindow.reset();
        // The window is hidden and dropped before the tile, because as its root controller the
        // tile is also held by the window. With the window's reference gone, tile.reset() can be
        // the one that ends it.
        if (window) window->setHidden(true);
        window.reset();
        tile.reset();
        WorkspaceTest::TearDown();
    }
    // The lock screen, shown in the clock's alert window: it borrows the face as it appears.
    std::shared_ptr<WLXLockScreenViewController> showLockScreen() {
        // The alert window is registered with the clock window manager before the lock screen
        // exists, so it is already known when the lock screen appears and takes the face.
        alertWindow = ui::Window::create(ui::Screen::main().bounds());
        WLXClockManager::sharedClockManager()->clockWindowManager()->setAlertWindow(alertWindow);
        auto lock = WLXLockScreenViewController::create();
        alertWindow->setRootViewController(lock);
        // The appearance is driven by hand as a begin and end pair without animation. The returned
        // controller is what the caller later sends through the opposite pair, (false, false), to
        // make it hand the face back.
        lock->beginAppearanceTransition(true, false);
        lock->endAppearanceTransition();
        return lock;
    }
    void show() {
        // Both members are replaced on every call, so a test that shows a tile twice hides or
        // releases the old window first. The tile's view loads no later than when it becomes the
        // window's root.
        tile = WLXUITileNavigationController::create();
        window = ui::Window::create(ui::Screen::main().bounds());
        // The shell's main window (the clock face counts only there), with the screen on.
        auto clockManager = WLXClockManager::sharedClockManager();
        clockManager->clockWindowManager()->setMainWindow(window);
        // The screen's node in the assertion tree has to vote for running and be enabled. The
        // tests that expect an unpaused clock start from this state.
        clockManager->screenAssertion()->setAssertionType(kWLXClockAssertionRun);
        clockManager->screenAssertion()->setEnabled(true);
        window->setBackgroundColor(ui::Color::black());
        window->setRootViewController(tile);
        window->makeKeyAndVisible();
        // The drain runs what the tile queued while appearing, so callers can check its state
        // straight after show().
        drain();
    }
    void picture(const std::string& name) {
        // Without the environment variable this does nothing, so an ordinary run writes no files.
        // With it, the directory is made when needed and a failed render fails the test without
        // stopping it.
        if (const char* dir = std::getenv("WLX_NAVIGATION_PNG_DIR")) {
            std::filesystem::create_directories(dir);
            EXPECT_TRUE(ui::renderViewToPNG(*window, std::filesystem::path(dir) / (name + ".png")));
        }
    }
    // The glance manager's glances, through the paired device's glance settings.
    void installGlances(const std::vector<std::string>& ids) {
        // The settings are written first and loaded second, so the load finds the new list. It can
        // be called before or after show(), and again to replace the list. A fatal failure here
        // returns from this helper only; the calling test goes on.
        ASSERT_TRUE(whirlex::testing::writeGlanceSettings(ids, glanceFactory.get()));
        whirlex::testing::loadGlancesWith(glanceFactory);
        drain();
    }
    std::vector<std::string> glanceBundleIdentifiers() const {
        std::vector<std::string> ids;
        // The identifiers come out in the switcher's own order, so a comparison with a vector
        // checks the order of the pages as well as their content.
        for (auto& g : tile->glanceViewController()->glances()) ids.push_back(g->bundleID());
        return ids;
    }
    // This and the two helpers below ask the shared clock objects and not the tile, so they still
    // answer after the tile has left its window.
    std::set<std::string> reasons() { return WLXClockManagerState::sharedInstance()->pauseReasons(); }
    bool paused() { return WLXClockManagerState::sharedInstance()->isPaused(); }
    bool slow() { return PKCClockViewController::sharedInstance()->runsAtReducedRate(); }

    std::shared_ptr<WLXUITileNavigationController> tile;
    ui::WindowPtr window;
    ui::WindowPtr alertWindow;  // the lock screen's, once shown
    // The listener attached in SetUp appends here in order of arrival and nothing empties it.
    // Tests clear it between steps so that a comparison covers one step only.
    std::vector<std::string> demo;
    // One factory serves every installGlances() call of a test, so a second list is built from the
    // same table as the first.
    std::shared_ptr<whirlex::testing::TableGlanceFactory> glanceFactory = std::make_shared<whirlex::testing::TableGlanceFactory>();
};

// Walks from clock to list and back, then takes the tile out of its window. At each stop the pause
// state, the reduced rate and the blur have to agree, since all three depend on how much of the
// clock is covered.
TEST_F(TileTest, TheClockRunsOnlyWhileItShowsAndSlowsWhileCovered) {
    show();
    EXPECT_TRUE(tile->isClockVisible());
    // A failure prints the whole assertion tree, which shows the node that paused the clock.
    EXPECT_FALSE(paused()) << WLXClockManagerState::sharedInstance()->mainWindowAssertion()->treeDescription();
    EXPECT_FALSE(slow());
    // The first operand guards the second: a missing blur view fails the expectation and is not
    // dereferenced.
    EXPECT_TRUE(tile->blurView() && tile->blurView()->isHidden()) << "no blur over the clock itself";

    tile->scrollToNotificationCenterAnimated(false);
    EXPECT_TRUE(paused());
    // The whole set is compared, not just membership, so a second node that paused the clock for
    // its own reason would fail here.
    EXPECT_EQ(reasons(), std::set<std::string>{"obscured"});
    EXPECT_TRUE(slow());
    // Slow mode is held under a holder's name. This checks that the tile is the holder, where
    // slow() only shows the effect on the face.
    EXPECT_TRUE(WLXClockSlowModeManager::defaultSlowModeManager()->holds("TileNavigationController"));
    ASSERT_TRUE(tile->blurView());
    EXPECT_FALSE(tile->blurView()->isHidden());
    EXPECT_EQ(tile->blurView()->frame(), tile->notificationsViewController()->view()->frame()) << "behind the list";
    picture("tile-list-over-blur");

    // An animated scroll leaves an interval to look into: the assertion below is off at once and
    // comes back only after time has moved on. The unanimated scrolls in these tests settle within
    // the call.
    tile->scrollToClockAnimated(true);
    EXPECT_FALSE(tile->notAnimatingScrollViewAssertion()->isEnabled()) << "off while a programmatic scroll runs";
    // One second is enough for the scroll animation to run to its end, and the drain then runs
    // what its completion queued.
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
    // Membership is enough here, because other nodes may also have reasons to pause once the tile
    // has left the window.
    EXPECT_TRUE(reasons().count("removed"));
}

// The pages are stacked in one scroll view, each pageHeight() tall: the list at 0, the clock at H
// and the glances at 2 H. The offsets in these tests are multiples of H read against that stack.
TEST_F(TileTest, OverscrollAboveTheListMovesTheBlurDownAndTheScreenGoingOffSnapsToAPage) {
    show();
    double H = tile->pageHeight();
    // A negative offset pulls the list down past its top. The expected blur origin is the offset
    // plus half the chevron container: with a container of 17 that is -10 + 8.5 = -1.5, while the
    // height stays that of the list.
    tile->scrollToContentOffset({0, -10}, false);
    EXPECT_TRUE(tile->isNotificationCenterVisible());
    auto f = tile->notificationsViewController()->view()->frame();
    EXPECT_DOUBLE_EQ(tile->blurView()->frame().origin.y, -10 + WLXUITileNavigationController::chevronContainerHeight() / 2);
    EXPECT_DOUBLE_EQ(tile->blurView()->frame().size.height, f.size.height);

    // Half way from the clock towards the glances, the screen goes off.
    tile->scrollView()->setContentOffset({0, H * 1.4}, false);
    // At 1.4 H the visible stretch runs from 1.4 H to 2.4 H, so 60 percent of the clock page and
    // 40 percent of the glances show. That makes the clock partially visible but not visible.
    EXPECT_TRUE(tile->isClockPartiallyVisible());
    EXPECT_FALSE(tile->isClockVisible());
    EXPECT_FALSE(tile->blurView()->isHidden()) << "the blurred clock behind the glances as they come";
    picture("tile-between-clock-and-glances");
    // False means the screen has gone off, and the tile must not rest between two pages. It goes
    // to the page of its visible controller, here the glances, although the clock still covers the
    // larger share at 1.4 H.
    tile->handleBacklightStateDidChange(false);
    EXPECT_TRUE(tile->isGlanceVisible()) << "the glances' page, as the visible controller";
    EXPECT_TRUE(tile->glanceViewController()->view()->superview()) << "added once the glances show";
    // The switcher's view is in the hierarchy only while the glances show. Leaving them takes it
    // out again, so code that needs its superview has to check for null.
    tile->scrollToClockAnimated(false);
    EXPECT_FALSE(tile->glanceViewController()->view()->superview()) << "removed again when they are gone";

    // The children hear the scrolling and its end; moving down is direction 0, up direction 1
    // (the glance switcher hears the same and keeps its pages still).
    auto& list = *tile->notificationsViewController();
    // The counters already hold the scrolling above, so they are read first and compared with
    // "greater than" afterwards. The exact number of events per scroll is left open.
    int events = list.scrollEvents, stops = list.stops;
    tile->scrollView()->setContentOffset({0, H * 1.5}, false);
    EXPECT_GT(list.scrollEvents, events);
    EXPECT_EQ(list.lastDirection, 0);
    // Going from 1.5 H back to H lowers the offset, which the list hears as direction 1. Without
    // animation the end of the scroll is reported within the same call, so the stop count has
    // grown without a drain.
    tile->scrollToClockAnimated(false);
    EXPECT_EQ(list.lastDirection, 1);
    EXPECT_GT(list.stops, stops);
}

// The test reads and writes the settings through its own UserDefaults on the domain the tile uses,
// so it sees what the tile stored and can change it as an outside writer would.
TEST_F(TileTest, GlanceSettingsAbsentAreWrittenTrueAndChangesArriveByNotification) {
    show();
    installGlances({"com.example.lunch", "com.example.tides"});
    prefs::UserDefaults d(kWLXGlanceSettingsDomain);
    // Synchronizing before the read makes this object pick up values written through another one.
    d.synchronize();
    EXPECT_EQ(d.objectForKey("PageControlEnabled"), plist::Value(true));
    EXPECT_EQ(d.objectForKey("FlingEnabled"), plist::Value(true));
    EXPECT_FALSE(tile->glancePageIndicator()->isHidden());
    // Paging is the opposite of fling: with FlingEnabled true the switcher scrolls freely, and
    // with it false it stops at each glance.
    EXPECT_FALSE(tile->glanceViewController()->isPagingEnabled());

    // Placed at the bottom of the glances' page, centred.
    auto dots = tile->glancePageIndicator()->frame();
    double H = tile->pageHeight();
    EXPECT_EQ(tile->glancePageIndicator()->numberOfPages(), 2u) << "a dot for each of the switcher's glances";
    // With the glances in front the screen's bottom edge lies at 3 H less half the chevron
    // container, because the scroll view reaches that far below the screen. The dots sit above
    // this edge by their own size and 2 points more.
    EXPECT_DOUBLE_EQ(dots.origin.y, 3 * H - WLXPageIndicatorView::kDot - 2 - WLXUITileNavigationController::chevronContainerHeight() / 2);
    EXPECT_DOUBLE_EQ(dots.origin.x + dots.size.width / 2, tile->scrollView()->bounds().size.width / 2);

    d.setBool(false, "PageControlEnabled");
    d.setBool(false, "FlingEnabled");
    // The new values have to be stored before the notification goes out, because the tile reads
    // the settings again when it hears it. The drain after the post delivers it.
    d.synchronize();
    ASSERT_TRUE(notify::DistributedCenter::defaultCenter().post(kWLXGlanceSettingsChangedNotification));
    drain();
    EXPECT_TRUE(tile->glancePageIndicator()->isHidden());
    EXPECT_TRUE(tile->glanceViewController()->isPagingEnabled()) << "one glance at a time without fling";
    tile->scrollToGlancesAnimated(false);
    picture("tile-glances-no-dots");
}

// Follows the demo host's events page by page. Glances are installed before show() here, so the
// switcher already has a current glance when the tile first scrolls to it.
TEST_F(TileTest, TheStoreDemoHostHearsWhatTheTileShows) {
    installGlances({"com.example.lunch", "com.example.tides"});
    show();
    EXPECT_EQ(demo, std::vector<std::string>{"whirlexShowingClock"});
    demo.clear();
    tile->scrollToNotificationCenterAnimated(false);
    drain();  // the host hears it by way of a distributed notification
    EXPECT_EQ(demo, std::vector<std::string>{"whirlexShowingNotificationCenter"});
    demo.clear();
    tile->scrollToGlancesAnimated(false);
    drain();
    // Calling back() on an empty vector is undefined, so an empty one has to end the test here.
    // Only the last event is compared, which allows others before it.
    ASSERT_FALSE(demo.empty());
    EXPECT_EQ(demo.back(), "whirlexShowingGlanceWithID " + tile->getCurrentGlanceName());
    EXPECT_EQ(tile->getCurrentGlanceName(), "com.example.lunch") << "the current glance's bundle";
    // The name is looked up in two steps: the application context's name if the glance has one,
    // otherwise its bundle identifier. Setting the context turns the answer from
    // "com.example.lunch" into "Music" for the same glance.
    tile->glanceViewController()->currentGlance()->setContext(whirlex::testing::appContext("Music"));
    EXPECT_EQ(tile->getCurrentGlanceName(), "Music") << "the context's name comes first";
    // The event of the glances' page is dropped so that the empty list checked below proves the
    // scroll to the clock was silent.
    demo.clear();
    // An application coming to the front scrolls the tile to its clock without a report.
    notify::NotificationCenter::defaultCenter().post(kHDRSHLWorkspaceApplicationActivatedNotification);
    drain();
    EXPECT_TRUE(tile->isClockVisible());
    EXPECT_TRUE(demo.empty());
    // An emptied list gives way to the clock, animated.
    tile->scrollToNotificationCenterAnimated(false);
    // The scroll to the clock is animated, so straight after the call the tile is not there yet.
    // It arrives once the second has passed.
    tile->notificationCenterWasCleared();
    EXPECT_FALSE(tile->isClockVisible());
    advance(1s);
    drain();
    EXPECT_TRUE(tile->isClockVisible());
}

// The tile's clock face shows the device clock's local time and follows it, a change of the
// time included, at each turn of a minute.
TEST_F(TileTest, TheClockFaceShowsTheDeviceClocksTime) {
    // A zone without summer time keeps local time plain; the process's own zone comes back after.
    const char* zone = std::getenv("TZ");
    // The value is copied into a string because the pointer from getenv() may no longer be valid
    // after setenv(). The optional keeps an unset variable apart from one set to an empty value,
    // and the two are restored differently.
    const std::optional<std::string> savedZone = zone ? std::optional<std::string>(zone) : std::nullopt;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // Restoring in a destructor also covers the early return of a failed fatal assertion. The zone
    // belongs to the whole process, so otherwise later tests would run in UTC.
    struct RestoreZone {
        std::optional<std::string> zone;
        ~RestoreZone() {
            if (zone) ::setenv("TZ", zone->c_str(), 1);
            else ::unsetenv("TZ");
            ::tzset();
        }
    } restore{savedZone};

    // The wall clock is set before show() so that the first text already comes from it. The extra
    // half second puts the next turn of a minute 59.5 s away: after 59 s it is 21:59:59.5 and the
    // label still reads 21:59, and after 500 ms more it is exactly 22:00.
    clock().setWall(int64_t(1798581540) * 1000000000 + 500000000);  // 2026-12-29 21:59:00.5 UTC
    show();
    EXPECT_EQ(tile->clockViewController(), PKCClockViewController::sharedInstance()) << "the shared face itself";
    const auto& face = tile->clockViewController()->timeLabel();
    ASSERT_TRUE(face);
    EXPECT_EQ(face->text(), "21:59");
    advance(59s);
    EXPECT_EQ(face->text(), "21:59");
    advance(500ms);
    EXPECT_EQ(face->text(), "22:00");
    // Set back to 10:29:30: shown from the next turn of a minute on.
    clock().setWall(int64_t(1798540170) * 1000000000);
    // Setting the clock does not change the label by itself. From 10:29:30 the next minute turns
    // after 30 s, and at the end of this step it is 10:30:30, so the label reads 10:30.
    advance(60s);
    EXPECT_EQ(face->text(), "10:30");
    advance(60s);
    EXPECT_EQ(face->text(), "10:31");
}

// Lending is simulated with the flag alone, without a lock screen, so the tile's handling of a
// lent face is tested apart from the lock screen's own part in it.
TEST_F(TileTest, ClockLentToTheLockScreenStaysOutUntilRestored) {
    PKCClockViewController::sharedInstance()->setLockScreenBorrowed(true);
    show();
    // The flag was set before the tile loaded, so the tile did not add the face and left its clock
    // node off. A null superview is the valid state of a lent face here.
    EXPECT_FALSE(tile->clockViewController()->view()->superview());
    EXPECT_FALSE(tile->clockParentAssertion()->isEnabled());
    tile->scrollToNotificationCenterAnimated(false);
    EXPECT_FALSE(slow()) << "the clock's state is not the tile's to change while lent";
    // Restoring does more than put the view back: it enables the clock node and applies the rate
    // for the page now in front. The list is showing, so the face becomes slow, which the scroll
    // above had to leave undone.
    tile->restoreClock();
    EXPECT_TRUE(tile->clockParentAssertion()->isEnabled());
    // The first subview is the one drawn furthest back, so this means that the face lies behind
    // the pages.
    EXPECT_EQ(tile->view()->subviews().front(), tile->clockViewController()->view());
    EXPECT_TRUE(slow()) << "restored behind the list: slow";
    // The face is returned ready for another parent: out of the tile's view and with its origin at
    // zero, so the borrower does not inherit the tile's placement.
    auto clock = tile->detachClock();
    EXPECT_EQ(clock, tile->clockViewController());
    EXPECT_FALSE(clock->view()->superview());
    EXPECT_EQ(clock->view()->frame().origin, (ui::Point{0, 0}));
}

// The lock screen borrows the face out of the tile and gives it back: the tile's clock node is
// off during the loan; back home the face lies behind the pages again, its state is set afresh
// for the page in front, and it has appeared with the tile, so the assistant hears of it again.
TEST_F(TileTest, TheLockScreenBorrowsTheFaceFromTheTileAndGivesItBackAppeared) {
    HDRSHLBacklight::sharedInstance()->setWillBeOn(true);
    show();
    auto face = PKCClockViewController::sharedInstance();
    ASSERT_EQ(face->appearanceState(), ui::AppearanceState::Appeared);
    // The face must have a context before the loan. Otherwise the check for one after the return
    // could not show that it had come back.
    ASSERT_TRUE(face->createVeloraContext());
    auto lock = showLockScreen();
    EXPECT_EQ(face->parentViewController(), lock);
    EXPECT_EQ(face->view()->superview(), lock->view());
    EXPECT_FALSE(tile->clockParentAssertion()->isEnabled()) << "the tile's clock node is off during the loan";

    // Slow mode is switched on during the loan so that the state on return is wrong for the clock
    // page. The full rate checked below then proves that the tile set it afresh.
    face->enableSlowMode();
    // Disappearing is what makes the lock screen give the face back.
    lock->beginAppearanceTransition(false, false);
    lock->endAppearanceTransition();
    EXPECT_EQ(face->parentViewController(), tile);
    EXPECT_EQ(tile->view()->subviews().front(), face->view()) << "back behind the pages";
    EXPECT_TRUE(tile->clockParentAssertion()->isEnabled());
    EXPECT_FALSE(face->runsAtReducedRate()) << "the clock page is in front: full rate";
    EXPECT_EQ(face->appearanceState(), ui::AppearanceState::Appeared) << "appeared with the tile, not left disappearing";
    EXPECT_EQ(face->createVeloraContext(), std::optional<std::string>(kWLXVeloraClockFaceContext));
    EXPECT_FALSE(paused()) << WLXClockManagerState::sharedInstance()->mainWindowAssertion()->treeDescription();
    // The lock screen leaves the alert window while the tile is still shown, after the face has
    // gone home.
    alertWindow->setRootViewController(nullptr);
}

namespace {
// The icon field as a launcher zoom into or out of the clock sees it: it offers the clock icon.
class ClockIconField : public ui::ViewController, public WLXLauncherZoomHost {
public:
    // The members are initialized before this body runs, although they are declared further down,
    // so both the icon and the field exist here.
    ClockIconField() { field->addSubview(icon->clockIconView()); }
    // The qualified call is needed: a plain view() would call this override again without end.
    ui::ViewPtr view() override { return ui::ViewController::view(); }
    // The zoom stays 0 and setZoom() ignores its value. The tests read progress from the face's
    // zoom controller and not from this host.
    float zoom() const override { return 0; }
    void setZoom(float, bool) override {}
    void setTargetHexForBundleIdentifier(const std::string&, bool, bool, bool) override {}
    void setUniverseLayoutOverride(std::shared_ptr<WLXHexLayout>) override {}
    // An empty function is returned, so a caller has to test it before calling; calling it would
    // throw.
    std::function<void(float)> createApplierToCenterClockAnimated() override { return nullptr; }
    ui::ViewPtr iconViewForBundleIdentifier(const std::string& bundle) override {
        // Only the clock's bundle has an icon here. Any other identifier gets null.
        return bundle == kWLXClockBundleIdentifier ? ui::ViewPtr(icon->clockIconView()) : nullptr;
    }
    void lockTargetHex() override {}
    void unlockTargetHex() override {}
    void setCrownInputHandler(std::shared_ptr<WLXCrownInputEventHandler>) override {}
    std::shared_ptr<PKCClockIconViewController> icon = PKCClockIconViewController::create();
    ui::ViewPtr field = ui::View::create(ui::Screen::main().bounds());
};

// Gives the zoom a plain view to animate in. Completion is ignored, so nothing moves the tile back
// to its window afterwards and the test has to add it again itself.
class ZoomContainer : public WLXNavigationTransactionAnimatorDelegate {
public:
    void completeAnimationToViewController(const ui::ViewControllerPtr&) override {}
    ui::ViewPtr containerView() override { return view; }
    ui::ViewPtr view = ui::View::create(ui::Screen::main().bounds());
};
}  // namespace

// The lock screen holds the face while an icon zoom into or out of the clock runs to its end:
// the zoom lends only the face's zoom controller, so the face stays the lock screen's until the
// lock screen gives it back.
TEST_F(TileTest, AnIconZoomEndingWhileTheLockScreenHoldsTheFaceLeavesItLent) {
    HDRSHLBacklight::sharedInstance()->setWillBeOn(true);
    show();
    auto face = PKCClockViewController::sharedInstance();
    // The loan starts before either zoom, so both run with the face already in the lock screen.
    auto lock = showLockScreen();
    ASSERT_EQ(face->parentViewController(), lock);
    // The four conditions belong together: parent controller, superview, loan flag and clock node.
    // They are checked after each stage, and the trace names the stage that broke one.
    auto stillLent = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(face->parentViewController(), lock);
        EXPECT_EQ(face->view()->superview(), lock->view());
        EXPECT_TRUE(face->isLockScreenBorrowed());
        EXPECT_FALSE(tile->clockParentAssertion()->isEnabled()) << "the tile's clock node stays off during the loan";
    };

    // Operation 0 zooms from 0 to 1 and operation 1 from 1 to 0. Both run in one test under a
    // single loan, so the second pass also shows that the first left nothing behind.
    for (uint32_t operation : {0u, 1u}) {
        SCOPED_TRACE(operation == 0 ? "into the clock" : "out of the clock");
        auto field = std::make_shared<ClockIconField>();
        auto container = std::make_shared<ZoomContainer>();
        auto o = std::make_shared<WLXLauncherZoomOptions>();
        o->operation = operation;
        o->startZoom = operation == 0 ? 0.0f : 1.0f;
        o->endZoom = operation == 0 ? 1.0f : 0.0f;
        // The sequencer does not animate, so begin() and one drain bring the zoom to its end
        // without advancing time.
        o->zoomSequencer = std::make_shared<WLXNonAnimatedZoomSequencer>();
        auto zoom = std::make_shared<WLXLauncherZoomTransaction>(field, tile, o);
        zoom->setNavigationTransactionAnimatorDelegate(container);
        // Stops the test if another kind of coordinator was chosen, since the checks below would
        // then say nothing about the clock's zoom.
        ASSERT_TRUE(std::dynamic_pointer_cast<WLXClockIconZoomCoordinator>(zoom->iconZoomCoordinator()));
        zoom->begin();
        drain();
        EXPECT_TRUE(zoom->isComplete());
        EXPECT_FALSE(face->isIconZoomControllerBorrowed()) << "the zoom gave the face's zoom controller back";
        stillLent("the zoom ended");
        // The tile is shown again without animation once the zoom is over.
        window->addSubview(tile->view());
        // The tile has to disappear before it can appear again. An unanimated appearance is the
        // moment at which it takes back what a zoom left lent, so this is where it could wrongly
        // take the lock screen's face too.
        tile->beginAppearanceTransition(false, false);
        tile->endAppearanceTransition();
        tile->beginAppearanceTransition(true, false);
        tile->endAppearanceTransition();
        stillLent("the tile appeared again");
    }
    // Only now does the face go home. Everything the two zooms left in place is checked by this
    // return succeeding.
    lock->beginAppearanceTransition(false, false);
    lock->endAppearanceTransition();
    EXPECT_EQ(face->parentViewController(), tile) << "the lock screen gave it back";
    EXPECT_EQ(tile->view()->subviews().front(), face->view());
    EXPECT_TRUE(tile->clockParentAssertion()->isEnabled());
    alertWindow->setRootViewController(nullptr);
}

// A face the lock screen holds while the tile loads is not added then; the lock screen gives it
// back into the tile, behind the pages, and the tile's clock node comes on with it.
TEST_F(TileTest, AFaceLentAsTheTileLoadsComesBackIntoTheTile) {
    HDRSHLBacklight::sharedInstance()->setWillBeOn(true);
    auto face = PKCClockViewController::sharedInstance();
    // The order is the reverse of the earlier loan: the lock screen has the face before any tile
    // exists, so the tile has never been its parent when show() runs.
    auto lock = showLockScreen();
    ASSERT_TRUE(face->isLockScreenBorrowed());

    show();
    EXPECT_EQ(face->view()->superview(), lock->view()) << "the tile leaves a lent face where it is";
    EXPECT_FALSE(tile->clockParentAssertion()->isEnabled());

    // The face goes to the tile that is there at the time of the return, even though it was not
    // borrowed from it.
    lock->beginAppearanceTransition(false, false);
    lock->endAppearanceTransition();
    EXPECT_EQ(face->parentViewController(), tile);
    EXPECT_EQ(tile->view()->subviews().front(), face->view()) << "the clock shows in the tile";
    EXPECT_TRUE(tile->clockParentAssertion()->isEnabled());
    EXPECT_EQ(face->appearanceState(), ui::AppearanceState::Appeared);
    alertWindow->setRootViewController(nullptr);
}

// Mostly shown, at its top and with more rows than fit, the list has fully appeared; otherwise
// it is still appearing at the same offset.
TEST_F(TileTest, AListMostlyShownAtItsTopWithMoreRowsThanFitHasAppeared) {
    show();
    auto list = std::dynamic_pointer_cast<WLXNotificationCenterViewController>(tile->notificationsViewController());
    ASSERT_TRUE(list && list->tableView());
    auto table = list->tableView();
    const double H = tile->pageHeight();
    // Each probe goes back to the clock first, so the list starts out disappeared and the state
    // returned depends only on the offset and the table. Without that, the result of one probe
    // could carry over into the next.
    auto at = [&](double y) {
        tile->scrollToClockAnimated(false);
        EXPECT_EQ(list->appearanceState(), ui::AppearanceState::Disappeared);
        tile->scrollView()->setContentOffset({0, y}, false);
        return list->appearanceState();
    };
    // Content exactly as tall as the table counts as rows that fit.
    table->setContentSize({table->bounds().size.width, table->bounds().size.height});
    EXPECT_EQ(at(0.4 * H), ui::AppearanceState::Appearing) << "its rows fit";
    table->setContentSize({table->bounds().size.width, table->bounds().size.height * 3});
    // At 0.4 H the list's page shows 60 percent, at 0.6 H only 40 percent. With the rows tripled,
    // the first is enough for a full appearance and the second is not.
    EXPECT_EQ(at(0.4 * H), ui::AppearanceState::Appeared) << "more rows than fit, at the top";
    EXPECT_EQ(at(0.6 * H), ui::AppearanceState::Appearing) << "less than half shown";
    // The rows and the page offset are those of the case that had fully appeared, so the 10 points
    // of table scrolling are the only difference.
    table->setContentOffset({0, 10}, false);
    EXPECT_EQ(at(0.4 * H), ui::AppearanceState::Appearing) << "scrolled away from its top";
}

// Making a page's controller the visible one goes to its page at once, unless it shows already;
// a controller that is not one of the pages is ignored.
TEST_F(TileTest, SettingTheVisibleControllerGoesToItsPageAtOnce) {
    show();
    const double H = tile->pageHeight();
    // No advance or drain comes before the checks, so the move has to be complete when the setter
    // returns.
    tile->setVisibleViewController(tile->glanceViewController());
    EXPECT_TRUE(tile->isGlanceVisible()) << "not animated";
    tile->setVisibleViewController(tile->notificationsViewController());
    EXPECT_TRUE(tile->isNotificationCenterVisible());
    tile->setVisibleViewController(tile->clockViewController());
    EXPECT_TRUE(tile->isClockVisible());
    tile->setVisibleViewController(ui::ViewController::create());
    EXPECT_TRUE(tile->isClockVisible()) << "not a page: ignored";
    // At 0.3 H the list's page is 70 percent visible and counts as showing. The setter then leaves
    // the offset alone and does not pull it to 0.
    tile->scrollView()->setContentOffset({0, 0.3 * H}, false);
    tile->setVisibleViewController(tile->notificationsViewController());
    EXPECT_DOUBLE_EQ(tile->scrollView()->contentOffset().y, 0.3 * H) << "the list shows already: it stays";
}

// Besides the name, this follows what the tile hands on to its pages: first responder status to
// the list, and the freeze during editing to the glances.
TEST_F(TileTest, TheClockFaceNameIsItsFirstWordUntilEditingEnds) {
    show();
    tile->scrollToNotificationCenterAnimated(false);
    EXPECT_TRUE(tile->becomeFirstResponder());
    EXPECT_TRUE(tile->notificationsViewController()->isFirstResponder()) << "the list takes it while it shows";
    // The counter is read before the list leaves the screen, because scrolling away is what resets
    // its position.
    int resets = tile->notificationsViewController()->scrollPositionResets;
    tile->scrollToClockAnimated(false);
    EXPECT_GT(tile->notificationsViewController()->scrollPositionResets, resets) << "gone: back to its top next time";
    EXPECT_TRUE(tile->notificationsViewController()->view()->isHidden());
    tile->scrollToClockAnimated(false);
    tile->setClockFaceDescription("Modular Face with complications");
    // A new description alone does not change the name. The cached one is kept until editing ends.
    EXPECT_EQ(tile->getClockFaceName(), "Utility") << "cached from the first ask";
    tile->handleClockBeginEditing();
    EXPECT_FALSE(tile->scrollView()->isScrollEnabled());
    EXPECT_FALSE(tile->glanceViewController()->scrollEnabled()) << "the glances are frozen too";
    // Ending the edit undoes both freezes and drops the cached name. The next ask takes the first
    // word of the description, so "Modular Face with complications" gives "Modular".
    tile->handleClockEndEditing();
    EXPECT_TRUE(tile->scrollView()->isScrollEnabled());
    EXPECT_TRUE(tile->glanceViewController()->scrollEnabled());
    EXPECT_EQ(tile->getClockFaceName(), "Modular");
}

// Two questions are kept apart here: what kind of request it is, which static functions answer
// from the request alone, and whether the tile can serve it, which depends on the glances
// installed at the time.
TEST_F(TileTest, ShowNextEventShowsTheCalendarGlanceAndNeedsOne) {
    show();
    // The calendar glance comes second on purpose for the checks below: index 1 can only come from
    // a search, while 0 would also be the switcher's starting page.
    installGlances({"com.quillon.NowPlayingGlance", kWLXCalendarGlanceBundleIdentifier});
    auto next = WLXNavigationRequest::navigationRequestWithVeloraTask(
        plist::Value::dictionary({{"class", plist::Value(kWLXShowNextEventRequestClass)}}));
    auto glance = WLXNavigationRequest::navigationRequest(WLXNavigationLocationGlance);
    // This task is a plain string and not a dictionary with a class, so it must be turned down
    // without being read as one.
    auto other = WLXNavigationRequest::navigationRequestWithVeloraTask(plist::Value("AFOtherRequest"));
    EXPECT_TRUE(WLXUITileNavigationController::isRequestShowNextEvent(next));
    EXPECT_TRUE(WLXUITileNavigationController::isRequestShowNextEvent(WLXNavigationRequest::navigationRequestWithVeloraTask(
        plist::Value::dictionary({{wlx::kWLXSVeloraTaskRequestClassKey, plist::Value(kWLXShowNextEventRequestClass)}}))))
        << "as the assistant's task service hands it on";
    EXPECT_FALSE(WLXUITileNavigationController::isRequestShowNextEvent(other));
    EXPECT_TRUE(WLXUITileNavigationController::isRequestShowGlance(glance));
    EXPECT_FALSE(tile->canHandleNavigationRequest(other));
    ASSERT_TRUE(tile->canHandleNavigationRequest(next));
    tile->handleNavigationRequest(next);
    EXPECT_TRUE(tile->isGlanceVisible());
    ASSERT_EQ(tile->indexOfCalendarGlance(), 1u);
    EXPECT_EQ(tile->glanceViewController()->currentGlanceIndex(), 1u);
    EXPECT_EQ(tile->glanceViewController()->currentGlance()->bundleID(), kWLXCalendarGlanceBundleIdentifier);
    EXPECT_EQ(tile->glancePageIndicator()->currentPage(), 1u) << "the dots follow the switcher";

    // The same request object is asked about again after the calendar glance has gone, so the tile
    // has to look at the current list each time.
    installGlances({"com.quillon.NowPlayingGlance"});
    EXPECT_EQ(tile->glancePageIndicator()->numberOfPages(), 1u) << "the dots follow the switcher's count";
    EXPECT_FALSE(tile->canHandleNavigationRequest(next)) << "no calendar glance, nothing to show";
    EXPECT_FALSE(tile->canHandleNavigationRequest(glance));
    // A request for the clock face does not depend on the glances and is still accepted.
    EXPECT_TRUE(tile->canHandleNavigationRequest(WLXNavigationRequest::navigationRequest(WLXNavigationLocationClockFace)));
}

// The glance page is the switcher itself: before the glance manager has any glance there is no
// calendar glance, so show-glance requests are declined and no dots show; a calendar glance that
// arrives through the manager is what makes the tile take them.
TEST_F(TileTest, TheGlancePageIsTheSwitcherAndShowGlanceRequestsWaitForARealCalendarGlance) {
    show();
    auto next = WLXNavigationRequest::navigationRequestWithVeloraTask(
        plist::Value::dictionary({{"class", plist::Value(kWLXShowNextEventRequestClass)}}));
    auto glance = WLXNavigationRequest::navigationRequest(WLXNavigationLocationGlance);
    ASSERT_TRUE(tile->glanceViewController()->glances().empty());
    // The index is unsigned in the checks above, so a missing calendar glance is reported with a
    // sentinel. Compare with it before using the index.
    EXPECT_EQ(tile->indexOfCalendarGlance(), kWLXGlanceNotFound);
    EXPECT_FALSE(tile->canHandleShowNextEvent());
    EXPECT_FALSE(tile->canHandleNavigationRequest(glance));
    EXPECT_FALSE(tile->canHandleNavigationRequest(next));
    // The log line comes from the questions just asked, so this check has to follow them.
    EXPECT_TRUE(logs().contains("asked if we can handle a show calendar glance request"));
    EXPECT_TRUE(tile->canHandleNavigationRequest(WLXNavigationRequest::navigationRequest(WLXNavigationLocationClockFace)));
    EXPECT_EQ(tile->glancePageIndicator()->numberOfPages(), 0u) << "no glances, no dots";
    // Handling does not repeat the question whether it can be handled. Without a calendar glance
    // the page changes but no glance is selected.
    tile->handleNavigationRequest(next);
    EXPECT_TRUE(tile->isGlanceVisible()) << "handled anyway, it shows the glances and nothing more";
    EXPECT_EQ(std::dynamic_pointer_cast<WLXGlanceSwitcherViewController>(tile->visibleViewController()),
              tile->glanceViewController())
        << "the page in front is the switcher";
    EXPECT_EQ(tile->glanceViewController()->parentViewController(), tile);

    // The glances arrive after the tile is on screen, and nothing is called on the tile itself.
    // Its answers and its dots change through the manager alone.
    installGlances({"com.example.lunch", kWLXCalendarGlanceBundleIdentifier});
    EXPECT_EQ(glanceBundleIdentifiers(), (std::vector<std::string>{"com.example.lunch", kWLXCalendarGlanceBundleIdentifier}));
    EXPECT_EQ(tile->glancePageIndicator()->numberOfPages(), 2u);
    EXPECT_TRUE(tile->canHandleShowNextEvent());
    EXPECT_TRUE(tile->canHandleNavigationRequest(glance));
    tile->showNextEventGlance();
    EXPECT_EQ(tile->glanceViewController()->currentGlance()->bundleID(), kWLXCalendarGlanceBundleIdentifier);
    EXPECT_EQ(tile->glancePageIndicator()->currentPage(), 1u);
}

// Builds a small tree under the shared root: A (run) holds B (pause "first"), and C (pause
// "second") hangs beside A. An enabled pause wins over the runs around it, and a node counts only
// while it and its parents are enabled.
TEST_F(TileTest, TheHighestEnabledClockAssertionDecidesAndADisabledNodeHidesItsSubtree) {
    show();
    auto root = WLXClockManagerState::sharedInstance()->mainWindowAssertion();
    auto a = WLXClockAssertion::create("A", kWLXClockAssertionRun, "", root, true);
    auto b = WLXClockAssertion::create("B", kWLXClockAssertionPause, "first", a, true);
    EXPECT_TRUE(paused());
    EXPECT_EQ(reasons(), std::set<std::string>{"first"});
    auto c = WLXClockAssertion::create("C", kWLXClockAssertionPause, "second", root, true);
    // One pause would be enough to stop the clock, but the reasons of all enabled pauses are
    // collected, from both branches of the tree.
    EXPECT_EQ(reasons(), (std::set<std::string>{"first", "second"})) << "the reasons of every enabled pause";
    c->setEnabled(false);
    // With C off and B turned from pause to hold, no pause is left in the tree. The clock stays
    // paused only because a hold keeps the state it finds.
    b->setType(kWLXClockAssertionHold);
    EXPECT_TRUE(paused()) << "a hold leaves the face as it was";
    b->setType(kWLXClockAssertionPause);
    // B is still enabled and still a pause. Its parent being off is what takes it out of the
    // count, and enabling A brings it back without touching B.
    a->setEnabled(false);
    EXPECT_FALSE(paused()) << "the pause under a disabled node does not count";
    a->setEnabled(true);
    EXPECT_TRUE(paused());
    b->removeFromParentAssertion();
    EXPECT_FALSE(paused()) << "a node that is gone counts no more";
}

namespace {
// Counts the arrivals at the clock, so a test can ask for at least one without fixing the exact
// number.
struct ClockWatcher : WLXUITileNavigationController::TestDelegate {
    int reached = 0;
    void tileNavigationControllerDidReachClock() override { ++reached; }
};
}  // namespace

// The scroll test goes to the list at once but calls back only after 10 s. It then looks whether
// the list still shows, and calls either the run or the fail function with the test's name.
TEST_F(TileTest, TestAutomationHearsTheClockAndRunsTheListsScrollTestWhileItShows) {
    show();
    auto watcher = std::make_shared<ClockWatcher>();
    tile->setTestDelegate(watcher);
    std::vector<std::string> ran, failed;
    auto run = [&](const std::string& n) { ran.push_back(n); };
    auto fail = [&](const std::string& n) { failed.push_back(n); };
    tile->runNotificationCenterScrollTest("ListScroll", run, fail);
    EXPECT_TRUE(tile->isNotificationCenterVisible());
    // Nine seconds and then one more place the call between 9 and 10 s. The callbacks refer to
    // local vectors, so the waiting calls have to run out before the test ends.
    advance(9s);
    drain();
    EXPECT_TRUE(ran.empty()) << "not before 10 s";
    advance(1s);
    drain();
    EXPECT_EQ(ran, std::vector<std::string>{"ListScroll"});
    // The list is showing when this one starts, and the tile leaves before the delay is over. The
    // check at the end of the delay therefore decides, not the one at the start.
    tile->runNotificationCenterScrollTest("ListGone", run, fail);
    tile->scrollToClockAnimated(false);
    EXPECT_GE(watcher->reached, 1);
    advance(10s);
    drain();
    EXPECT_EQ(failed, std::vector<std::string>{"ListGone"}) << "the list no longer shows";
}

// A redraw is recognised by identity: it puts a new view in place of the old one, so the pointer
// changes.
TEST_F(TileTest, NeighbourEventsThatChangeTheClocksLookRedrawTheBlurOnce) {
    struct Case {
        const char* what;
        std::function<void()> event;
        bool redraws;
    };
    // The first case is the control. It shows that calling refreshBlur() twice without an event
    // keeps the same view, so a change in the other cases comes from their event.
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
        // Settles any redraw still due from show(), so that the view remembered next is a stable
        // starting point.
        tile->refreshBlur();
        // Holding the old view keeps it alive, so a new one cannot be created at the same address
        // and be taken for it.
        auto before = tile->blurView();
        ASSERT_TRUE(before);
        c.event();
        drain();
        tile->refreshBlur();
        EXPECT_EQ(tile->blurView() != before, c.redraws);
        // The setting is global and would otherwise carry over into the next case. It is put back
        // after the comparison, since the change is itself an event that redraws.
        ui::Settings::setReduceTransparency(false);
        drain();
        // The old tile is gone before the next show(), so each case's event is heard by a fresh
        // tile only.
        window->setHidden(true);
        window.reset();
        tile.reset();
        drain();
    }
}

// Checks the face's own state, which follows the assertion tree, and the way editing on the face
// reaches the tile: the face begins editing by itself and the tile learns of it after a drain.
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
    // The description changes while the name is cached, so the old name is still given. The crown
    // press below ends the editing, and only then does the name become "Motion".
    face->setCurrentFaceDescription("Motion Face");
    EXPECT_EQ(tile->getClockFaceName(), "Utility") << "cached while editing";
    // A press on the face being edited ends the editing and is not passed on.
    EXPECT_TRUE(tile->handleButton(1, 3));
    drain();
    EXPECT_FALSE(face->isEditing());
    EXPECT_TRUE(tile->scrollView()->isScrollEnabled());
    EXPECT_EQ(tile->getClockFaceName(), "Motion");
    // The press is the same one that was taken a moment ago. The difference is that no editing is
    // left to end.
    EXPECT_FALSE(tile->handleButton(1, 3)) << "a double press the face does not take is not handled";
    EXPECT_FALSE(tile->handleButton(2, 2)) << "not the crown";
}

// The tile's coordinator lends the face's zoom controller to the clock icon and hosts the tile in
// the zoom's container; the face itself stays behind the tile's pages. A zoom cut short (no end)
// leaves the controller lent: an animated appearance keeps it so, one without animation takes it
// back.
TEST_F(TileTest, TheIconZoomBorrowsTheClockAndAnAppearanceWithoutAnimationTakesItBack) {
    auto face = PKCClockViewController::sharedInstance();
    tile = WLXUITileNavigationController::create();
    (void)tile->view();
    // The tile is asked through the provider interface, as the zoom transaction does with its
    // target.
    auto zoom = std::dynamic_pointer_cast<WLXClockIconZoomCoordinator>(
        std::static_pointer_cast<WLXIconZoomCoordinatorProvider>(tile)->zoomCoordinatorForZooming(true));
    ASSERT_TRUE(zoom);
    auto field = std::make_shared<ClockIconField>();
    auto container = ui::View::create(ui::Screen::main().bounds());
    auto options = std::make_shared<WLXLauncherZoomOptions>();
    auto context = std::make_shared<WLXIconZoomCoordinationContext>();
    context->launcherOptions = options;
    context->iconView = field->iconViewForBundleIdentifier(zoom->bundleIdentifierForIcon());
    context->animationContainerView = container;
    // The transaction is never begun here. It is only passed along, while the test calls the
    // coordinator's steps itself and so can stop after any of them.
    auto transaction = std::make_shared<WLXLauncherZoomTransaction>(field, tile, options);
    zoom->prepareToZoomWithContext(context, *transaction);
    // The zoom stops at 0.4, between its ends, and the step that would finish it is never called.
    zoom->zoomLevelDidChange(0.4f, *transaction);
    auto lent = std::dynamic_pointer_cast<PKCClockIconZoomViewController>(face->iconZoomViewControllerIfBorrowed());
    ASSERT_TRUE(lent);
    EXPECT_TRUE(face->isIconZoomControllerBorrowed());
    EXPECT_EQ(field->icon->zoomViewController(), lent) << "the clock icon holds the face's zoom controller";
    EXPECT_FLOAT_EQ(lent->zoomFraction(), 0.4f);
    EXPECT_EQ(tile->view()->superview(), container) << "the zoom hosts the tile";
    EXPECT_EQ(tile->view()->subviews().front(), tile->clockViewController()->view()) << "the face stays in the tile";
    EXPECT_TRUE(tile->clockParentAssertion()->isEnabled());
    // Dropping the coordinator and the transaction does not give the zoom controller back. The
    // face still counts it as borrowed, which is the state the appearances below have to deal
    // with.
    zoom.reset();
    transaction.reset();

    tile->beginAppearanceTransition(true, true);
    EXPECT_TRUE(face->isIconZoomControllerBorrowed()) << "an animated appearance leaves the zoom running";
    tile->endAppearanceTransition();
    // A full disappearance comes first so that the next appearance is a real change. That one is
    // not animated, so no zoom can be running and the tile may take the controller back.
    tile->beginAppearanceTransition(false, false);
    tile->endAppearanceTransition();
    tile->beginAppearanceTransition(true, false);
    tile->endAppearanceTransition();
    EXPECT_FALSE(face->isIconZoomControllerBorrowed());
    EXPECT_FALSE(lent->isPreparedToZoom()) << "the zoom controller was told the zoom is over";
    EXPECT_EQ(tile->view()->subviews().front(), tile->clockViewController()->view()) << "the clock is behind the pages";
    EXPECT_TRUE(tile->clockParentAssertion()->isEnabled());
}

// Borrows the zoom controller straight from the face, without a coordinator, so the taking back is
// shown to rest on the face's loan alone.
TEST_F(TileTest, AnAppearanceWithoutAnimationTakesBackTheFaceZoomAnIconZoomCutShortLeftLent) {
    auto face = PKCClockViewController::sharedInstance();
    tile = WLXUITileNavigationController::create();
    (void)tile->view();
    // What the clock icon's zoom takes when it starts and gives back only at its end.
    auto lent = std::dynamic_pointer_cast<PKCClockIconZoomViewController>(face->borrowIconZoomViewController());
    ASSERT_TRUE(lent);
    lent->prepareToZoomWithIconView(PKCCircleClockIconView::create({0, 0, 40, 40}), 40, 312);
    lent->setZoomFraction(0.4f, 120);
    (void)lent->view();
    // The view is hidden as a running zoom may leave it, so that the last check shows it is made
    // visible again on return.
    lent->view()->setHidden(true);

    tile->beginAppearanceTransition(true, true);
    EXPECT_EQ(face->iconZoomViewControllerIfBorrowed(), lent) << "an animated appearance leaves the zoom running";
    tile->endAppearanceTransition();
    tile->beginAppearanceTransition(false, false);
    tile->endAppearanceTransition();
    tile->beginAppearanceTransition(true, false);
    tile->endAppearanceTransition();
    // A null result means that nothing is lent. The local pointer still keeps the controller alive
    // for the two checks that follow.
    EXPECT_FALSE(face->iconZoomViewControllerIfBorrowed());
    EXPECT_FALSE(lent->isPreparedToZoom()) << "the zoom controller was told the zoom is over";
    EXPECT_FALSE(lent->view()->isHidden());
}

// The blur starts at whichever is further down, the chevron container's top or the screen's top.
// The first half of the test has the chevron decide, the second half the screen.
TEST_F(TileTest, BelowTheClockTheBlurStartsAtTheChevronOrTheScreensTop) {
    show();
    double H = tile->pageHeight();
    auto screen = ui::Screen::main().bounds();
    tile->scrollView()->setContentOffset({0, H * 1.4}, false);
    // The blur follows where the chevron was at the previous scroll event.
    tile->scrollView()->setContentOffset({0, H * 1.45}, false);
    auto chevronTop = tile->chevronContainerView()->frame().origin.y;

    EXPECT_DOUBLE_EQ(tile->blurView()->frame().origin.y, chevronTop) << "the chevron is further down than the screen's top";
    // The size is that of the screen and does not shrink as the origin moves down.
    EXPECT_EQ(tile->blurView()->frame().size, screen.size);
    tile->scrollToGlancesAnimated(false);
    // The scroll view sits half a chevron above the screen.
    double top = 2 * H + WLXUITileNavigationController::chevronContainerHeight() / 2;
    // At the glances' page the content offset is 2 H, and the screen starts half a chevron
    // container below the scroll view's top. With a container of 17 this gives 2 H + 8.5.
    EXPECT_DOUBLE_EQ(tile->blurView()->frame().origin.y, top) << "the glances fill the screen: from its top";
}

// The pages and the chevron's container take the chevron's height for the device: 15 on the
// compact one, 17 on the regular one.
TEST_F(TileTest, ThePagesAndTheChevronContainerFollowTheDevicesChevronHeight) {
    // The variant belongs to the shared main screen, so it is remembered here and put back after
    // the loop.
    const auto variant = ui::Screen::main().variant();
    struct Case {
        ui::DeviceVariant variant;
        double container;
        double chevronY;  // the container's height less the chevron's bottom margin and height
    } cases[] = {{ui::DeviceVariant::Compact, 15.0, 15.0 - (4.5 + 6.0)}, {ui::DeviceVariant::Regular, 17.0, 17.0 - (5.0 + 7.0)}};
    // The last column works out as 15 - 10.5 = 4.5 for the compact device and 17 - 12 = 5 for the
    // regular one.
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.variant));
        // The variant has to change before show(), so that the new tile is laid out for it.
        ui::Screen::main().setVariant(c.variant);
        if (window) window->setHidden(true);
        show();
        const auto screen = ui::Screen::main().bounds();
        // A page is taller than the screen by the container's height. Half of the excess lies
        // above the screen, which is why the scroll view starts at -7.5 or -8.5.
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
    // Starting at 80 percent of the height leaves room for an upward drag of 120 points.
    ui::Point p{c.width / 2, c.height * 0.8};
    window->sendTouch(1, ui::TouchPhase::Began, p);
    const double start = tile->scrollView()->contentOffset().y;
    // The pan needs more than its hysteresis of 20 points before it moves the pages, so after 15
    // the offset must be exactly what it was.
    window->sendTouch(1, ui::TouchPhase::Moved, {p.x, p.y - 15});
    EXPECT_EQ(tile->scrollView()->contentOffset().y, start) << "15 points stay with the page's content";
    // The first step is 24 points from the start, already past the 20, and the last is 120. Time
    // advances between the moves so that the touches have a speed.
    for (int i = 2; i <= 10; ++i) {
        advance(16ms);
        window->sendTouch(1, ui::TouchPhase::Moved, {p.x, p.y - 12.0 * i});
    }
    EXPECT_GT(tile->scrollView()->contentOffset().y, start) << "the pan reached the scroll view";
    advance(16ms);
    window->sendTouch(1, ui::TouchPhase::Ended, {p.x, p.y - 120});
    drain();
    // Two seconds let the pages come to rest after the finger lifts. The hysteresis is read after
    // that, so it has to have its value of 20 once the drag is over.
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

// The decision is the scroll view's own: it asks a face control whether its touches may be
// cancelled, and cancels them for any plain view.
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
    // The clearing runs as a block on the main queue. The block holds its own reference to the
    // list, so the list is alive whenever it runs.
    dispatch::Queue::main()->async([list] { list->clearAllNotifications(); });
    drain();
    // The list tells its delegate, the tile, which scrolls to the clock with animation, so the
    // page is reached only after time has passed.
    advance(1s);
    EXPECT_TRUE(tile->isClockVisible());
}
