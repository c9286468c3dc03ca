// Navigation of the shell on the manual clock: requests queued on the main workspace, the
// navigation-controller transactions, the root view controller moving
// between the clock face, the icon field, glances, the notification list and an application, and
// a picture of the screen in each state.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <filesystem>

#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceTransactions.h"
#include "HandrosSystemShell/Workspace/WLXUIWorkspaceHelper.h"
#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/Glances/WLXGlanceSwitcherViewController.h"
#include "Whirlex/Glances/WLXUIDismissGlanceTransaction.h"
#include "Whirlex/Glances/tests/GlanceTestSupport.h"
#include "Whirlex/UI/TileNavigation/WLXAppPresentationTransactions.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationLog.h"
#include "kestros/ui/SnapshotView.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/UI/Hexton/Controllers/WLXGuidelToClockTransaction.h"
#include "Whirlex/UI/Hexton/Controllers/WLXLauncherViewController.h"
#include "Whirlex/UI/Hexton/Layout/WLXInterpolatedHexLayout.h"
#include "Whirlex/UI/TileNavigation/WLXClockAssertions.h"
#include "HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.h"
#include "Whirlex/UI/TileNavigation/tests/DemoHostEvents.h"
#include "Whirlex/UI/TileNavigation/WLXActivationViews.h"
#include "Whirlex/UITriggers/WLXUIUITriggerController.h"
#include "Whirlex/UITriggers/WLXUIUsageMeteringManager.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/UI/TileNavigation/WLXContextSwitchTransaction.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Layer.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/wlx/RetailDemoSupport.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationStackController.h"
#include "Whirlex/UI/TileNavigation/WLXUIApplicationViewController.h"
#include "Whirlex/UI/TileNavigation/WLXUIMainViewController.h"
#include "Whirlex/UI/TileNavigation/WLXUITileNavigationController.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/scene/SystemService.h"
#include "kestros/device/PowerAssertion.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/scene/WorkspaceEventQueue.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Transaction.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/wlx/WLXPI.h"

using namespace whirlex;
using namespace kestros;
using namespace std::chrono_literals;

namespace {

// The application object as root: it answers as the shell's application object does.
class RootHandler : public WLXNavigationHandling {};

// Writes each metering call down as one line of text, so a test can compare what was recorded, and
// in which order, with a plain list of strings. SetUp installs it as the metering manager, and
// TheApplicationAWakeBringsBackIsTheUsageMetersStickyOne replaces it by asking for the shell's own
// manager.
class RecordingMeter : public wlx::WLXPIUsageMeteringManager {
public:
    // Lines are in call order and pile up from startUI() on, since the tile records its own
    // appearance. A test that cares about one step clears the vector just before that step.
    std::vector<std::string> records;
    void pushUILayer(const std::string& mode, const std::string& plugin, int level) override {
        // The parts are joined with single blanks even when one is empty, so mode "Launcher" with
        // an empty plugin gives "push Launcher  100", with two blanks. Expected lists have to keep
        // that double blank.
        records.push_back("push " + mode + " " + plugin + " " + std::to_string(level));
    }
    void popUILayer(int level) override { records.push_back("pop " + std::to_string(level)); }
    void logGlanceName(const std::string& name) override { records.push_back("glance " + name); }
    void logAppActivation(const std::string& id, const std::string& reason) override {
        // With an empty reason the line ends in a blank, as in "app com.example.weather "; a
        // launch with a reason reads "app com.example.timer sticky". An expected string that
        // leaves the last blank off does not match.
        records.push_back("app " + id + " " + reason);
    }
};

// Fixture for the tests below. SetUp starts the shell without its UI; a test then calls startUI(),
// or builds the controller and window itself when it has to look at the state before the first
// transaction has run. Requests mostly go through go(), which returns only after the queue, the
// zooms and the manual clock have moved on.
class NavigationTest : public WorkspaceTest {
protected:
    // Preferences and both applications are in place before the shell starts. The meter follows
    // the start but precedes any UI, so the records begin with what the UI causes when it appears.
    void SetUp() override {
        WorkspaceTest::SetUp();
        // The wearer keeps looking: the screen goes off only when a test turns it off.
        prefs::UserDefaults("com.quillon.system.prefs").setBool(true, "DisableAutoDim");
        // As the shell registers at start-up: idle sleep is allowed.
        prefs::UserDefaults("com.quillon.Whirlex").registerDefaults(
            plist::Value::dictionary({{"kAllowSleepSetting", plist::Value(true)}}));
        installApp("com.example.weather", false, "", "Weather");
        installApp("com.example.timer", false, "", "Timer");
        startShell(true);
        meter = std::make_shared<RecordingMeter>();
        wlx::WLXPIUsageMetering::setManager(meter);
        root = std::make_shared<RootHandler>();
        // The handler refers to its root weakly, so the fixture's member is what keeps the root
        // alive. Passing a temporary here would leave every later request without a taker, and
        // each would complete with false.
        WLXNavigationHandler::sharedInstance()->setRootHandler(root);
    }
    // Undoes the settings that outlive a single test because they are held statically. The hooks
    // come off before the window and the controller go: they can refer to locals of the test body,
    // which has returned by now.
    void TearDown() override {
        wlx::WLXPIUsageMetering::setManager({});
        WLXNavigationHandler::setSetupRunningQuery(nullptr);
        WLXContextSwitchTransaction::setHooks({});
        WLXUIMainViewController::setReduceMotionForTests(std::nullopt);
        // A test that never builds the UI, such as the one for the request's description, arrives
        // here with no window.
        if (window) window->setHidden(true);
        window.reset();
        main.reset();
        WorkspaceTest::TearDown();
    }
    // Lights the screen before the controller is made, because the controller's clock assertion
    // takes its first type from the backlight: run when the screen is on. It ends in settle(), so
    // on return the first transaction is over and the stack holds the launcher with the tile on
    // top.
    void startUI() {
        // The wearer is looking at the screen.
        HDRSHLBacklight::sharedInstance()->onForReason(29);
        main = WLXUIMainViewController::create();
        window = ui::Window::create(ui::Screen::main().bounds());
        window->setBackgroundColor(ui::Color::black());
        window->setRootViewController(main);
        window->makeKeyAndVisible();
        settle();
    }
    // Off, and past the fade: the did-turn-off notice has been told.
    void turnOff() {
        // The 200 ms belong to the helper because the did-turn-off post comes only after the fade.
        // Tests that call offForReason(0) directly go on without waiting for it.
        HDRSHLBacklight::sharedInstance()->offForReason(0);
        advance(200ms);
    }
    // Brings all three sources of progress forward: the workspace queue, the main run loop and the
    // manual clock. It also moves the manual clock by 15 s, which counts towards the on-wake
    // timer: two calls make 30 s and land inside its 26 to 34 s window. Tests about that timer
    // therefore step with advance() once the screen is off.
    void settle() {
        drain();
        // The icon field's zooms run on the main run loop's display link.
        for (int i = 0; i < 8; ++i) {
            // Eight passes of up to half a second give a zoom as much as four seconds of run loop.
            // The queue is drained after each pass, so work that a finished zoom leaves there can
            // run and start the next step within the same call.
            runloop::RunLoop::main()->runInMode(runloop::kDefaultMode, std::chrono::milliseconds(500));
            drain();
        }
        advance(15s);
    }
    // Sends a request and runs it to its end; answers its completion.
    std::optional<bool> go(const char* location, bool animated, std::optional<plist::Value> info = std::nullopt) {
        // Three outcomes are kept apart: true and false are the completion's answer, and an empty
        // optional means that no completion came before settle() returned. Comparing with true
        // therefore fails for a refused request as well as for one that is stuck.
        std::optional<bool> result;
        WLXNavigationHandler::sharedInstance()->handleNavigationRequest(
            WLXNavigationRequest::navigationRequest(location, animated, std::move(info)), [&](bool ok) { result = ok; });
        settle();
        // Prints the tree of the running transaction when a request was never answered and
        // WLX_NAV_DEBUG is set. A request that was refused has an answer, so it prints nothing.
        if (!result && std::getenv("WLX_NAV_DEBUG") && workspace->currentTransaction())
            dump(workspace->currentTransaction(), 0);
        return result;
    }
    // Walks the transaction tree depth first, with two blanks of indent for each level, so a
    // grandchild starts after four. The outstanding milestones are listed with a comma after each;
    // a line that says started=1, complete=0 and names a milestone shows what the request is
    // waiting for.
    static void dump(const scene::TransactionPtr& t, int depth) {
        std::string m;
        for (auto& x : t->outstandingMilestones()) m += x + ",";
        std::cerr << std::string(depth * 2, ' ') << t->className() << " started=" << t->hasStarted()
                  << " complete=" << t->isComplete() << " waiting=" << m << "\n";
        for (auto& c : t->childTransactions()) dump(c, depth + 1);
    }
    // The glance manager's glances (a calendar glance among them takes glance requests).
    void installGlances(const std::vector<std::string>& ids) {
        // An ASSERT inside a helper ends only the helper, not the test that called it. If the
        // settings cannot be written, the glances are not loaded and the test carries on with a
        // failure already noted.
        ASSERT_TRUE(whirlex::testing::writeGlanceSettings(ids, glanceFactory.get()));
        whirlex::testing::loadGlancesWith(glanceFactory);
        settle();
    }
    // Class names from the bottom of the navigation stack to its top, so stack().back() is the
    // controller on screen. It needs the controller that startUI() or the test itself has made.
    std::vector<std::string> stack() const {
        std::vector<std::string> names;
        for (auto& vc : main->navController()->viewControllers()) names.push_back(vc->className());
        return names;
    }
    // A picture of the screen; kept when WLX_NAVIGATION_PNG_DIR names a folder.
    ui::Surface shot(const std::string& name) {
        // Renders the window as it stands, without settling first, which is how a picture of a
        // zoom halfway through can be taken. A failed render is reported as a failure and an empty
        // surface is returned, so the test can go on.
        auto s = ui::renderView(*window);
        EXPECT_TRUE(s) << name;
        if (const char* dir = std::getenv("WLX_NAVIGATION_PNG_DIR")) {
            // The folder and its parents are made when they do not exist, and calling this again
            // for the next picture does no harm. The file is a second render of the same window,
            // named after the shot.
            std::filesystem::create_directories(dir);
            EXPECT_TRUE(ui::renderViewToPNG(*window, std::filesystem::path(dir) / (name + ".png")));
        }
        return s ? *s : ui::Surface();
    }

    std::shared_ptr<RecordingMeter> meter;
    // GoogleTest makes a new fixture object for each test, so the factory starts afresh each time.
    // installGlances() uses the same one for writing the settings and for loading, so both work
    // from one table.
    std::shared_ptr<whirlex::testing::TableGlanceFactory> glanceFactory = std::make_shared<whirlex::testing::TableGlanceFactory>();
    std::shared_ptr<RootHandler> root;
    std::shared_ptr<WLXUIMainViewController> main;
    ui::WindowPtr window;
};

// The user info that a request for an application needs at the least. Tests that also pass a
// reason, an exit or an interactive flag write out the whole dictionary instead.
plist::Value appInfo(const std::string& id) { return plist::Value::dictionary({{"bundleIdentifier", id}}); }

}  // namespace

// One walk through the shell's screens, with the stack, the tile's visible page and the
// workspace's active application checked after each request. The steps depend on one another: each
// request starts from the screen the one before it left, and the list of records at the end covers
// the whole walk.
TEST_F(NavigationTest, ShellStartsOnTheClockFaceAndMovesBetweenItsScreensOnRequests) {
    // The glances the switcher shows, a calendar glance among them, from before the shell's UI.
    installGlances({"com.quillon.NowPlayingGlance", kWLXCalendarGlanceBundleIdentifier});
    startUI();
    // The launcher lies at the bottom and the tile covers it. Going to the launcher therefore
    // takes the tile off and leaves one entry, and going back to the clock face makes it two
    // again.
    ASSERT_EQ(stack(), (std::vector<std::string>{"WLXLauncherViewController", "WLXUITileNavigationController"}));
    auto tile = main->tileNavigationController();
    EXPECT_TRUE(tile->isClockVisible());
    auto clock = shot("1-clock-face");

    EXPECT_EQ(go(WLXNavigationLocationAppLauncher, true), true);
    EXPECT_EQ(stack(), (std::vector<std::string>{"WLXLauncherViewController"}));
    auto launcher = shot("2-icon-field");
    // Only a difference between the two pictures is asked for, not any particular pixels, so a
    // change in drawing does not break the check while a screen that stayed as it was does.
    EXPECT_NE(clock.pixels, launcher.pixels);

    EXPECT_EQ(go(WLXNavigationLocationClockFace, true), true);
    EXPECT_EQ(stack(), (std::vector<std::string>{"WLXLauncherViewController", "WLXUITileNavigationController"}));
    // The pointer was taken before the tile left the stack. Asking the same object again shows
    // that the clock request put this tile back.
    EXPECT_TRUE(tile->isClockVisible());

    // Sent without animation on purpose. The animated form of this request leaves the views as
    // they are, as ARequestTheViewsHaveNothingToChangeForStillCompletesThroughAContextSwitch
    // shows.
    EXPECT_EQ(go(WLXNavigationLocationNotificationCenter, false), true);
    EXPECT_TRUE(tile->isNotificationCenterVisible());
    EXPECT_EQ(tile->notificationsViewController()->appearanceState(), ui::AppearanceState::Appeared);
    shot("3-notification-list");

    EXPECT_EQ(go(WLXNavigationLocationGlance, false), true);
    EXPECT_TRUE(tile->isGlanceVisible());
    EXPECT_EQ(tile->glanceViewController()->appearanceState(), ui::AppearanceState::Appeared);
    // The page that was left has to hear of it too. Checking only the glance's state would miss a
    // tile that shows a new page without telling the old one that it has gone.
    EXPECT_EQ(tile->notificationsViewController()->appearanceState(), ui::AppearanceState::Disappeared);
    shot("4-glances");

    EXPECT_EQ(go(WLXNavigationLocationClockFace, false), true);
    EXPECT_TRUE(tile->isClockVisible());

    EXPECT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    EXPECT_EQ(stack().back(), "WLXUIApplicationViewController");
    EXPECT_EQ(main->topApplicationViewControllerIfExists()->bundleIdentifier(), "com.example.weather");
    EXPECT_EQ(workspace->topActiveApplication(), app("com.example.weather"));
    shot("5-application");

    EXPECT_EQ(go(WLXNavigationLocationWhirlex, true), true);
    EXPECT_EQ(stack().back(), "WLXUITileNavigationController");
    // Null stands for the shell itself being in front. The stack alone would not prove this, as
    // the views could change while the workspace still counted the application as active.
    EXPECT_EQ(workspace->topActiveApplication(), nullptr);
    shot("6-back-to-clock");

    // The whole vector is compared, so one record more, one fewer or two in another order fails
    // the test. When it does, follow the list beside the requests above: the launcher's pair, the
    // clock's, the list's three, the glance's two, the clock's again, the launch, and the way
    // back.
    EXPECT_EQ(meter->records,
              (std::vector<std::string>{// the tile appearing, and the switcher's first glance coming to its
                                        // front while the clock shows
                                        "push Clock Utility 100", "push Clock Utility 100",
                                        "push Launcher  100", "push Launcher  100",
                                        "push Clock Utility 100",
                                        "push Clock Utility 100", "push NotificationCenter  100",
                                        "push NotificationCenter  100",
                                        // the list itself, as it appears
                                        "push NotificationCenter  100", "glance com.quillon.NowPlayingGlance",
                                        "glance com.quillon.NowPlayingGlance", "push Clock Utility 100",
                                        "push Clock Utility 100", "app com.example.weather ", "push Clock Utility 100",
                                        "pop 300", "pop 200"}))
        << "one record per successful request, in order, beside the tile's and the launcher's own when they appear, and the tile's when its "
           "scrolling stops";
}

TEST_F(NavigationTest, AnotherApplicationReplacesTheTopOneAndTheSameOneChangesNothing) {
    startUI();
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    auto first = main->topApplicationViewControllerIfExists();
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    // Compares pointers, not identifiers: a second request for the application on top must keep
    // the controller that exists, since a new one with the same identifier would also pass a check
    // on the name.
    EXPECT_EQ(main->topApplicationViewControllerIfExists(), first);
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.timer")), true);
    // Three entries, not four: the timer takes the place of the weather application instead of
    // lying on top of it, so leaving the timer leads to the tile.
    EXPECT_EQ(stack(), (std::vector<std::string>{"WLXLauncherViewController", "WLXUITileNavigationController",
                                                 "WLXUIApplicationViewController"}));
    EXPECT_EQ(main->topApplicationViewControllerIfExists()->bundleIdentifier(), "com.example.timer");
    EXPECT_EQ(workspace->topActiveApplication(), app("com.example.timer"));
}

// Covers two ways for a request to find no taker: a root that does not know the location, and no
// root at all. In both the completion must still be called, with false, because a caller that
// waits for an answer would otherwise wait for ever.
TEST_F(NavigationTest, RequestsNobodyTakesCompleteWithFalseAndRecordNothing) {
    startUI();
    meter->records.clear();  // the tile's own record as it appeared
    EXPECT_EQ(go("nowhere", true), false);
    WLXNavigationHandler::sharedInstance()->setRootHandler({});
    EXPECT_EQ(go(WLXNavigationLocationClockFace, true), false);
    EXPECT_TRUE(meter->records.empty());

    WLXNavigationHandler::sharedInstance()->setRootHandler(root);
    // Both start at the opposite of what is expected, so neither check can pass unless the
    // completion has run.
    bool called = false, answer = true;
    auto t = WLXNavigationHandler::sharedInstance()->transactionForHandlingNavigationRequest(
        WLXNavigationRequest::navigationRequest("nowhere"), [&](bool ok) { called = true, answer = ok; }, false);
    // When nothing can be done, the call returns no transaction and has already answered by the
    // time it returns; nothing is drained in between. A caller must therefore handle null and must
    // not expect a later answer.
    EXPECT_EQ(t, nullptr);
    EXPECT_TRUE(called);
    EXPECT_FALSE(answer);
}

TEST_F(NavigationTest, ARequestTheViewsHaveNothingToChangeForStillCompletesThroughAContextSwitch) {
    startUI();
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    meter->records.clear();
    // Animated, the list is no change of the root's stack; the switch still runs and returns to the shell.
    auto t = root->transactionForHandlingNavigationRequest(
        WLXNavigationRequest::navigationRequest(WLXNavigationLocationNotificationCenter, true));
    auto cs = std::dynamic_pointer_cast<WLXContextSwitchTransaction>(t);
    ASSERT_TRUE(cs) << "the application object always answers a context switch";
    // No view transaction means that the root's stack stays as it is. The context switch around it
    // still has work to do, as the application is active and the shell has to come forward.
    EXPECT_EQ(cs->mainViewUpdateTransaction(), nullptr);
    EXPECT_EQ(go(WLXNavigationLocationNotificationCenter, true), true);
    EXPECT_EQ(workspace->topActiveApplication(), nullptr) << "the switch activated the shell";
    // One record, for the request itself. It is written although no view changed, because the
    // request succeeded.
    EXPECT_EQ(meter->records, (std::vector<std::string>{"push NotificationCenter  100"}));
}

TEST_F(NavigationTest, SetupRefusesRequestsThatMayNotRunDuringIt) {
    startUI();
    // The filter writes in the general category.
    const uint64_t mask = wlx::WLXLoggingMask();
    // Adds the category to the mask in force instead of replacing it, so whatever else was being
    // logged goes on being logged.
    wlx::WLXLoggingSetMaskForTests(mask | wlx::WLXLogCategory::kGeneral);
    // A destructor puts the mask back, so it is restored even if a failed assertion leaves the
    // test early.
    struct RestoreMask {
        uint64_t mask;
        ~RestoreMask() { wlx::WLXLoggingSetMaskForTests(mask); }
    } restore{mask};
    WLXNavigationHandler::setSetupRunningQuery([] { return true; });
    EXPECT_EQ(go(WLXNavigationLocationAppLauncher, true), false);
    EXPECT_TRUE(logs().contains("This request will be ignored"));
    // The same request as before with one more key: the refusal hangs on that key in the user
    // info, not on the location. The setup query still answers true while this one goes through.
    EXPECT_EQ(go(WLXNavigationLocationAppLauncher, true,
                 plist::Value::dictionary({{WLXNavigationRequestCanRunDuringGuidelKey, true}})),
              true);
}

TEST_F(NavigationTest, WorkIsQueuedUnderItsNamesTheRootIsHeldWeaklyAndTheLaunchReasonIsWritten) {
    startUI();
    // Queue entries are named with a prefix, "-0x" and a part that changes from run to run, so
    // they are counted by how they begin. The "-0x" belongs to the comparison: it keeps
    // "NavigationTransaction" from also counting a name that merely starts with that word and goes
    // on.
    auto named = [](const std::string& prefix) {
        auto names = scene::WorkspaceEventQueue::sharedInstance().executedEventNames();
        return std::count_if(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(prefix + "-0x", 0) == 0; });
    };
    EXPECT_EQ(named("WLXUIMainViewController loadView setup"), 1);
    // The count so far is kept and the check below asks for exactly one more, so it does not
    // matter whether building the UI has queued work under this name too.
    auto before = named("NavigationTransaction");
    std::optional<bool> launched;
    WLXNavigationHandler::sharedInstance()->handleNavigationRequest(
        WLXNavigationRequest::navigationRequest(
            WLXNavigationLocationApplication, true,
            plist::Value::dictionary({{"bundleIdentifier", "com.example.weather"}, {"launchAppReason", int64_t(2)}})),
        [&](bool ok) { launched = ok; });
    // Read before settle(), because the setting is there for the launch and settle() runs that
    // launch. It shows that the reason is written while the request is being handled, ahead of the
    // transaction's end.
    auto reason = app("com.example.weather")->objectForActivationSetting(WLXActivationSettingReason);
    ASSERT_TRUE(reason) << "the launch reason goes into the application's activation settings for its launch";
    EXPECT_EQ(reason->asInt64(), 2);
    settle();
    EXPECT_EQ(launched, true);
    EXPECT_EQ(named("NavigationTransaction"), before + 1);

    // The block does nothing, and yet the action is queued and run under its name. The count
    // proves the queueing, not any change of the views.
    main->performNavigationActionWithBlock([](WLXNavigationControllerInterface&) {});
    settle();
    EXPECT_EQ(named("MainVCPerformNavigationAction"), 1);
    HDRSHLBacklight::sharedInstance()->offForReason(0);
    WLXDeviceLockManager::sharedInstance()->setPasscodeLocked(true);
    settle();
    EXPECT_EQ(named("ShowClockFace"), 1) << "the clock without resume";
    // The lock manager is one shared instance, so the lock is taken off again before the next part
    // of the test sends a request.
    WLXDeviceLockManager::sharedInstance()->setPasscodeLocked(false);

    std::weak_ptr<RootHandler> weakRoot = root;
    // This was the only strong reference. Once it is gone the handler has no root, and the next
    // request ends as it does with no root set: it is answered with false.
    root.reset();
    EXPECT_TRUE(weakRoot.expired()) << "the handler does not keep its root alive";
    EXPECT_EQ(go(WLXNavigationLocationClockFace, true), false);
}

// Both requests are handed over before anything is settled. If the clock request were resolved at
// once, it would find the clock already showing and change nothing, and the launcher request would
// then leave one controller. Resolved in turn, the stack goes from two to one and back to two.
TEST_F(NavigationTest, QueuedRequestsResolveInOrderAgainstTheViewsTheEarlierOneLeft) {
    startUI();
    std::vector<std::string> order;
    auto h = WLXNavigationHandler::sharedInstance();
    h->handleNavigationRequest(WLXNavigationRequest::navigationRequest(WLXNavigationLocationAppLauncher, true),
                               [&](bool ok) { order.push_back(std::string("launcher ") + (ok ? "ok" : "no")); });
    // Resolved only after the first has run: the tile is then off the stack, and the clock
    // request puts it back.
    h->handleNavigationRequest(WLXNavigationRequest::navigationRequest(WLXNavigationLocationClockFace, true),
                               [&](bool ok) {
                                   order.push_back(std::string("clock ") + (ok ? "ok" : "no"));
                                   // Taken inside the completion, so it is the size of the stack
                                   // at the moment the clock request is answered, not after
                                   // everything has settled.
                                   order.push_back(std::to_string(main->navController()->viewControllers().size()));
                               });
    settle();
    EXPECT_EQ(order, (std::vector<std::string>{"launcher ok", "clock ok", "2"}));
}

// Walks one first responder through its stages: refused outside a window, resigned by the tile,
// taken by the root, and taken back by the tile when it appears. The category is switched on first
// because the lines about the changes are part of what is tested.
TEST_F(NavigationTest, NavigableControllersLogTheirResponderChangesAndKeepAChildsFirstResponder) {
    wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kGeneral);
    auto loose = ui::makeViewController<WLXLauncherViewController>();
    EXPECT_FALSE(loose->becomeFirstResponder()) << "in no window";
    EXPECT_TRUE(logs().contains("WLXLauncherViewController becomeFirstResponder = FAILURE"));
    startUI();
    auto tile = main->tileNavigationController();
    EXPECT_TRUE(WLXIsInResponderChain(*tile));
    EXPECT_TRUE(tile->resignFirstResponder());
    EXPECT_TRUE(logs().contains("WLXUITileNavigationController resignFirstResponder = success"));
    EXPECT_TRUE(main->becomeFirstResponder()) << "the navigation controller refuses; the root takes it";
    EXPECT_TRUE(main->isFirstResponder());
    // Called by hand so that the tile appears at a moment when the root, which lies above it in
    // the chain, holds the first responder. That is the case in which the tile takes it.
    tile->viewDidAppear(false);
    EXPECT_TRUE(tile->isFirstResponder()) << "not in the chain below the first responder: it takes it";
    // Appearing again while it is already first responder must leave things as they are; the
    // second call covers the branch in which there is nothing to take.
    tile->viewDidAppear(false);
    EXPECT_TRUE(tile->isFirstResponder());
    wlx::WLXLoggingSetMaskForTests(0);
}

// Needs no UI, as a request is a plain value. The blank at the end is where the user info would
// follow, and it stays when there is none; code that compares descriptions has to expect it.
TEST_F(NavigationTest, RequestDescriptionEndsInASpaceWithoutUserInfo) {
    auto r = WLXNavigationRequest::navigationRequest(WLXNavigationLocationClockFace, true);
    auto d = r->description();
    EXPECT_NE(d.find(" location=clockFace animated=YES "), std::string::npos) << d;
    EXPECT_EQ(d.back(), ' ');
    EXPECT_FALSE(r->isActivationRequest());
    // An application location makes it an activation request, and the clock face above does not.
    // The identifier "x" belongs to no installed application, which makes no difference here.
    EXPECT_TRUE(WLXNavigationRequest::navigationRequest("application", false, appInfo("x"))->isActivationRequest());
}

// Three outcomes of a trigger asked of the root directly: done, refused with a reason, and not
// answered at all. The tile can show the list or the clock only while it is on top, so the
// application launched in between turns the same kind of request into a refusal.
TEST_F(NavigationTest, UITriggersNeedTheTileOnTop) {
    startUI();
    std::optional<std::pair<bool, std::string>> answer;
    main->requestUITrigger(kWLXTriggerNotificationCenter, [&](bool ok, const std::string& r) { answer = {ok, r}; });
    settle();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->first);
    EXPECT_TRUE(main->tileNavigationController()->isNotificationCenterVisible());
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    main->requestUITrigger(kWLXTriggerClock, [&](bool ok, const std::string& r) { answer = {ok, r}; });
    // No settle() comes before this line, so the refusal is given during the call. The variable
    // still held the success of the first trigger, and finding the reason in it shows that it was
    // written anew.
    EXPECT_EQ(*answer, std::make_pair(false, std::string("tileNavigationController not on top")));
    answer.reset();
    main->requestUITrigger("com.example.other", [&](bool ok, const std::string& r) { answer = {ok, r}; });
    // Looks at whether there is an answer, not at what it says. The reset above is needed for
    // that, as the refusal before it would still be there.
    EXPECT_FALSE(answer) << "an unknown trigger is not answered";
}

// The same triggers as in the test before, but by way of the shell's trigger controller. It checks
// that the root has registered its two triggers and that both success and the refusal's reason
// come back unchanged through the controller.
TEST_F(NavigationTest, TheTriggersAreRegisteredWithTheShellsTriggerController) {
    startUI();
    auto controller = WLXUIUITriggerController::sharedInstance();
    settle();
    auto providers = controller->UIProviders();
    EXPECT_TRUE(providers.count(kWLXTriggerNotificationCenter));
    EXPECT_TRUE(providers.count(kWLXTriggerClock));
    std::optional<WLXUITriggerResult> result;
    controller->requestUITrigger(kWLXTriggerNotificationCenter, std::nullopt, 0, [&](WLXUITriggerResult r) { result = r; });
    settle();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->success);
    EXPECT_TRUE(main->tileNavigationController()->isNotificationCenterVisible());
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    // Cleared so that the success of the first trigger cannot be mistaken for an answer to the
    // second. Unlike the direct call, this answer is awaited with settle().
    result.reset();
    controller->requestUITrigger(kWLXTriggerClock, std::nullopt, 0, [&](WLXUITriggerResult r) { result = r; });
    settle();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->error, "tileNavigationController not on top");
}

// An arrival is reported when the outermost navigation transaction ends, not once for each. With
// the inner one nested in the outer, two reports would mean that the nesting was not noticed.
TEST_F(NavigationTest, NestedNavigationTransactionsReportArrivalOnce) {
    startUI();
    std::vector<std::optional<std::string>> arrivals;
    WLXUIMainViewController::setArrivalObserver([&](const std::optional<std::string>& l) { arrivals.push_back(l); });
    auto outer = main->navigationControllerTransactionWithBlock([](WLXNavigationControllerInterface&) {});
    auto inner = main->navigationControllerTransactionWithBlock([](WLXNavigationControllerInterface&) {});
    // The milestone keeps the outer transaction open after it has started, which gives the test
    // time to add the inner one. Without it the outer would have nothing to wait for and could be
    // over before the child is added.
    outer->addMilestone("hold");
    WLXNavigationHandler::executeOrAppendTransaction(outer, "outer");
    drain();
    outer->addChildTransaction(inner);
    drain();
    // The inner transaction has been added and the queue drained, yet nothing is reported while
    // the outer one still waits for its milestone.
    EXPECT_TRUE(arrivals.empty());
    outer->satisfyMilestone("hold");
    settle();
    EXPECT_EQ(arrivals, (std::vector<std::optional<std::string>>{std::string("clockFace")}));
    // The observer is held statically and refers to a local vector, so it is taken off before the
    // test returns. The checks above are all EXPECTs, which lets a failing run get here as well.
    WLXUIMainViewController::setArrivalObserver(nullptr);
}

// The hooks take the place of the alert and screen calls, so the test sees each decision of the
// context switch as a number: the seconds asked for and the count of dismissals. Three requests
// then cover the choices: forbidden by the request, left to the switch, and an application that
// has exited.
TEST_F(NavigationTest, ContextSwitchKeepsTheScreenOnAndDismissesAlertsOnlyWhenAsked) {
    startUI();
    std::vector<double> screenOn;
    int dismissals = 0;
    WLXContextSwitchTransaction::Hooks hooks;
    hooks.takeScreenOnAssertion = [&](int reason, bool force, double seconds) {
        EXPECT_EQ(reason, 1);
        EXPECT_FALSE(force);
        screenOn.push_back(seconds);
    };
    hooks.dismissAllAlerts = [&](WLXContextSwitchTransaction&) { ++dismissals; };
    WLXContextSwitchTransaction::setHooks(hooks);

    EXPECT_EQ(go(WLXNavigationLocationApplication, true,
                 plist::Value::dictionary({{"bundleIdentifier", "com.example.weather"}, {"dismissAllAlerts", false}})),
              true);
    EXPECT_EQ(dismissals, 0) << "false never dismisses, even when the foreground application changes";
    // One switch asks twice, first for 30 s and then for 5 s, and the order is part of the check.
    // It is read before the next request, as later switches add to the same vector.
    EXPECT_EQ(screenOn, (std::vector<double>{30, 5}));
    // The user info says nothing about alerts here, so the change of the foreground application
    // from weather to timer decides, and the alerts go. The request before said false outright,
    // and that wins over the change.
    EXPECT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.timer")), true);
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(go(WLXNavigationLocationWhirlex, false, plist::Value::dictionary({{"appExited", true}})), true);
    // Still 1, the dismissal of the request before: the count runs on over the whole test and is
    // not reset between requests.
    EXPECT_EQ(dismissals, 1) << "an exit keeps the alerts";
}

// In a store demo, launches and screens are reported to the demo host, except those marked
// interactive. Each kind is sent both ways or beside its counterpart: weather without the mark and
// timer with it, the clock with it and the launcher without.
TEST_F(NavigationTest, InAStoreDemoLaunchesAreReportedUnlessTheWearerAskedAndTheirClockIsNot) {
    startUI();
    WLXStoreDemoSupport::sharedInstance()->setIsRunningInDemoMode(true);
    std::vector<std::string> events;
    ASSERT_TRUE(notify::DistributedCenter::defaultCenter().addObserver(
        retaildemo::kRetailDemoShellEventNotification, std::nullopt, nullptr,
        [&](const notify::DistributedNotification& n) {
            // Event and argument are joined into one string so that a single comparison covers
            // both. A notification without an event becomes "?", which matches none of the
            // expected strings and so stays visible as a stray.
            events.push_back(n.userInfo.getString("event").value_or("?") + n.userInfo.getString("argument").value_or(""));
        }));
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    ASSERT_EQ(go(WLXNavigationLocationApplication, true,
                 plist::Value::dictionary({{"bundleIdentifier", "com.example.timer"}, {"interactive", true}})),
              true);
    settle();
    EXPECT_EQ(std::count(events.begin(), events.end(), "whirlexLaunchingAppWithBundleID:com.example.weather"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "whirlexLaunchingAppWithBundleID:com.example.timer"), 0);
    ASSERT_EQ(go(WLXNavigationLocationClockFace, true, plist::Value::dictionary({{"interactive", true}})), true);
    settle();
    // The mark applies to one report only. It was set for the interactive clock request and used
    // up when that report was held back, so a later clock would be reported as usual.
    EXPECT_FALSE(WLXStoreDemoConnection::sharedConnection()->clockBeingShownInteractively())
        << "the clock's own report was the one held back";
    EXPECT_EQ(std::count(events.begin(), events.end(), "whirlexShowingClock"), 0);
    ASSERT_EQ(go(WLXNavigationLocationAppLauncher, true), true);
    settle();
    EXPECT_EQ(std::count(events.begin(), events.end(), "whirlexShowingAppLauncher"), 1);
}

// The hook answers a context switch with a dismissal that cannot end by itself, because only the
// test satisfies its milestone. That makes the wait visible: the view change either stays behind
// it or does not.
TEST_F(NavigationTest, AlertDismissalThatMayNotRunAlongsideHoldsTheViewChangeBack) {
    startUI();
    std::shared_ptr<scene::Transaction> dismissal;
    WLXContextSwitchTransaction::Hooks hooks;
    hooks.dismissAllAlerts = [&](WLXContextSwitchTransaction& cs) {
        dismissal = std::make_shared<HDRSHLTransaction>();
        dismissal->addMilestone("fade");
        // The second argument says whether the dismissal may run alongside the view change. With
        // false the switch has to finish the dismissal first, and the checks below depend on it.
        cs.setAlertDismissalTransaction(dismissal, false);
    };
    WLXContextSwitchTransaction::setHooks(hooks);
    std::optional<bool> done;
    WLXNavigationHandler::sharedInstance()->handleNavigationRequest(
        WLXNavigationRequest::navigationRequest(WLXNavigationLocationApplication, true, appInfo("com.example.weather")),
        [&](bool ok) { done = ok; });
    settle();
    ASSERT_TRUE(dismissal);
    // Tests the optional itself: the request has not been answered yet. An answer of false would
    // count as present and fail here, so a refusal cannot pass for waiting.
    EXPECT_FALSE(done);
    EXPECT_EQ(stack().back(), "WLXUITileNavigationController") << "the view change waits for the alerts";
    // The one thing the request was waiting for. The same settle() that left it hanging before now
    // carries it to the application's view.
    dismissal->satisfyMilestone("fade");
    settle();
    EXPECT_EQ(done, true);
    EXPECT_EQ(stack().back(), "WLXUIApplicationViewController");
}

TEST_F(NavigationTest, CrossfadeFromAnAppWithoutAShellwardTransactionActivatesTheShell) {
    // Set before the UI exists, so it is in force for each move in the test; TearDown takes it
    // back. With reduced motion the way out of an application is a crossfade.
    WLXUIMainViewController::setReduceMotionForTests(true);
    startUI();
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    EXPECT_EQ(workspace->topActiveApplication(), app("com.example.weather"));
    // A request straight to the clock face, as if from inside the shell: no shell-ward workspace
    // transaction is in its context but the context switch makes an implicit one.
    ASSERT_EQ(go(WLXNavigationLocationClockFace, true), true);
    EXPECT_EQ(workspace->topActiveApplication(), nullptr);
    EXPECT_EQ(stack().back(), "WLXUITileNavigationController");
}

// ---- on wake ----

TEST_F(NavigationTest, ScreenOffInAnAppReturnsToTheClockWithinTheOnWakeWindow) {
    wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kGeneral | (uint64_t(1) << 22));
    startUI();
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    // turnOff() moves the clock by 0.2 s and the step below by 25 s, so at the first look about
    // 25.2 s have passed, short of the 26 s at which the return may begin. Ten more make 35.2 s,
    // beyond the 34 s by which it must have fired. Other steps would have to keep one look on each
    // side of the window.
    turnOff();
    EXPECT_TRUE(main->onWakeTimerScheduled()) << "the backlight tells the root view controller";
    EXPECT_TRUE(logs().contains("OnWake: Will wake to clock app after 26.00 - 34.00 seconds"));
    advance(25s);
    EXPECT_EQ(stack().back(), "WLXUIApplicationViewController");
    advance(10s);
    EXPECT_EQ(stack().back(), "WLXUITileNavigationController");
    EXPECT_TRUE(main->tileNavigationController()->isClockVisible());
    EXPECT_EQ(workspace->topActiveApplication(), nullptr);
    EXPECT_FALSE(main->onWakeTimerScheduled());
    EXPECT_TRUE(logs().contains("_onWakeTimerFired"));
    wlx::WLXLoggingSetMaskForTests(0);
}

// Follows the backlight through off, on by a raise of the wrist, off, and on by another reason,
// and checks what hangs on it: the posts in their order, the type of the clock assertion, the lock
// state of the workspace and the clock's count of wakes.
TEST_F(NavigationTest, TheBacklightDrivesTheScreensClockAssertionTheClockWakesAndThePosts) {
    startUI();
    std::vector<std::string> posts;
    std::vector<notify::ObserverToken> tokens;
    for (auto* name : {"WLXPIBacklightWillTurnOn", "WLXPIBacklightWillTurnOff", wlx::WLXPIBacklightDidTurnOn,
                       wlx::WLXPIBacklightDidTurnOff})
        tokens.push_back(notify::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [&posts](const notify::Notification& n) { posts.push_back(n.name); }));
    auto backlight = HDRSHLBacklight::sharedInstance();
    auto clock = PKCClockViewController::sharedInstance();
    auto assertion = main->backlightClockAssertion();
    ASSERT_TRUE(assertion);
    // startUI() lights the screen before it makes the controller. In the other order the assertion
    // would have begun from a dark screen.
    EXPECT_EQ(assertion->type(), kWLXClockAssertionRun) << "the screen was on when the controller was made";
    EXPECT_TRUE(assertion->isEnabled());

    turnOff();
    EXPECT_EQ(posts, (std::vector<std::string>{"WLXPIBacklightWillTurnOff", wlx::WLXPIBacklightDidTurnOff}));
    EXPECT_EQ(assertion->type(), kWLXClockAssertionPause);
    EXPECT_TRUE(WLXClockManagerState::sharedInstance()->isPaused());
    EXPECT_TRUE(workspace->isUnderLock());

    // The two counts are running totals, not counts for one case. Reason 6 makes them 1 and 0;
    // reason 29 then leaves the first at 1 and raises the second to 1. The switch-on in startUI()
    // is in neither, and a new case has to carry the earlier totals on.
    struct Case {
        int64_t reason;
        int wristRaises, ordinary;
        std::vector<uint32_t> tracePoints;
    } cases[] = {{6, 1, 0, {0x2BB80198u, 0x2BB8019Cu}}, {29, 1, 1, {}}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // The switch-off at the end of the previous round has added its own posts and metrics, so
        // both are emptied just before the screen comes on.
        posts.clear();
        metrics::recorder().clear();
        backlight->onForReason(c.reason);
        drain();
        std::vector<uint32_t> points;
        // The root view controller's own points (the backlight's are below 0x2BB80190).
        for (auto& r : metrics::recorder().ofKind(metrics::Kind::TracePoint))
            if (r.metricId >= 0x2BB80190u) points.push_back(r.metricId);
        EXPECT_EQ(points, c.tracePoints) << "the wrist-raise wake is bracketed by its trace points";
        EXPECT_EQ(posts, (std::vector<std::string>{"WLXPIBacklightWillTurnOn", wlx::WLXPIBacklightDidTurnOn}));
        EXPECT_EQ(assertion->type(), kWLXClockAssertionRun);
        EXPECT_FALSE(workspace->isUnderLock());
        EXPECT_EQ(clock->wristRaiseWakes(), c.wristRaises) << "a raise of the wrist is reason 6";
        EXPECT_EQ(clock->ordinaryWakes(), c.ordinary);
        // Leaves the screen dark for the next round, as each case is about the change from off to
        // on.
        turnOff();
    }
    // The observers refer to the local vector of posts, so they are removed before it goes.
    for (auto& t : tokens) notify::NotificationCenter::defaultCenter().removeObserver(t);
}

// Each case has the timer running, sets one obstacle, asks for a new evaluation and expects the
// timer gone and the matching line written. The obstacle is then lifted and the screen lit, so the
// next case begins from the same state.
TEST_F(NavigationTest, EachRefusalStopsTheOnWakeTimerWithItsLine) {
    wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kGeneral);
    startUI();
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    // The function both sets and lifts the obstacle, so a case carries its own clean-up. A new
    // refusal needs only a row here with its line and its switch.
    struct Case {
        const char* line;
        std::function<void(bool)> set;
    } cases[] = {
        {"OnWake: Setup should be running, will not wake to clock/sticky app after any delay",
         [](bool on) { WLXNavigationHandler::setSetupRunningQuery(on ? std::function<bool()>([] { return true; }) : nullptr); }},
        {"Passcode locked, will not wake to clock/sticky after any delay",
         [](bool on) { WLXDeviceLockManager::sharedInstance()->setPasscodeLocked(on); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.line);
        turnOff();
        ASSERT_TRUE(main->onWakeTimerScheduled());
        c.set(true);
        main->updateOnWakeTimer();
        EXPECT_FALSE(main->onWakeTimerScheduled());
        EXPECT_TRUE(logs().contains(c.line));
        c.set(false);
        HDRSHLBacklight::sharedInstance()->onForReason(29);
        // An obstacle can cost the application its place: becoming passcode locked leads to the
        // clock. The timer is scheduled only when there is something to return from, so the
        // application is brought back for the next round.
        if (!main->topApplicationViewControllerIfExists()) {
            ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
        }
    }
    wlx::WLXLoggingSetMaskForTests(0);
}

// The screen stays on here, so no on-wake timer is involved, and the 15 s of settle() are less
// than the shortest delay of that timer in any case. The clock can only have come from the lock
// itself.
TEST_F(NavigationTest, BecomingPasscodeLockedShowsTheClockAtOnceWithoutDismissingAlerts) {
    startUI();
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    WLXDeviceLockManager::sharedInstance()->setPasscodeLocked(true);
    settle();
    EXPECT_EQ(stack().back(), "WLXUITileNavigationController");
    EXPECT_TRUE(main->tileNavigationController()->isClockVisible());
    WLXDeviceLockManager::sharedInstance()->setPasscodeLocked(false);
}

// The notice that launches are no longer held back leads to a new evaluation, but only in the
// dark. The first post is sent with the screen on and must do nothing.
TEST_F(NavigationTest, LaunchSuppressionReleasedReevaluatesOnlyWhileTheScreenIsOff) {
    startUI();
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    notify::NotificationCenter::defaultCenter().post(kHDRSHLNotificationApplicationLaunchSuppressionReleased);
    EXPECT_FALSE(main->onWakeTimerScheduled()) << "the screen is on";
    HDRSHLBacklight::sharedInstance()->offForReason(0);
    // Setup is made to look as if it were running so that the evaluation drops the timer. With the
    // query removed again, the post is the only thing left that can bring the timer back, and the
    // last check shows that it did.
    WLXNavigationHandler::setSetupRunningQuery([] { return true; });
    main->updateOnWakeTimer();
    ASSERT_FALSE(main->onWakeTimerScheduled());
    WLXNavigationHandler::setSetupRunningQuery(nullptr);
    notify::NotificationCenter::defaultCenter().post(kHDRSHLNotificationApplicationLaunchSuppressionReleased);
    EXPECT_TRUE(main->onWakeTimerScheduled());
}

TEST_F(NavigationTest, WakeAndSleepGesturesGoToTheUILock) {
    startUI();
    auto lock = WLXUILockManager::sharedInstance();
    auto gestures = WLXWakeGestureManager::sharedInstance();
    // Nobody has touched the device since it lit: the lowered wrist puts it to sleep.
    gestures->setUserIdle(true);
    gestures->sleepGestureDetected();
    drain();
    EXPECT_TRUE(lock->isUILocked());
    // Cleared after the sleep so that the points below come from the wake alone.
    metrics::recorder().clear();
    gestures->wakeGestureDetected();
    drain();
    std::vector<uint32_t> points;
    for (auto& r : metrics::recorder().ofKind(metrics::Kind::TracePoint)) points.push_back(r.metricId);
    // The wake's trace points bracket the UI unlock (which turns the screen on in between).
    auto at = [&](uint32_t code) { return std::find(points.begin(), points.end(), code) - points.begin(); };
    // Secures that the last of the three codes was recorded. The two comparisons below then prove
    // the others as well: a missing code gets the length as its position, which is not less than
    // that of any recorded one.
    ASSERT_LT(at(0x2BB801A4u), ptrdiff_t(points.size()));
    EXPECT_LT(at(0x2BB801B8u), at(0x2BB801A0u)) << "the manager's main-queue step comes first";
    EXPECT_LT(at(0x2BB801A0u), at(0x2BB801A4u));
    EXPECT_FALSE(lock->isUILocked());
    // A gesture unlocks with the same reason, 6, that a raise of the wrist gives the backlight in
    // the test of the clock's wakes.
    EXPECT_EQ(lock->lastUnlockReason(), 6);
}

// Calls the controller's backlight methods directly, so only its own reaction is tested. The timer
// starts with the screen off in an application, and the return is dropped as soon as the light is
// about to come on, before it is fully on.
TEST_F(NavigationTest, TheBacklightComingOnCancelsTheReturnAndTheClockNeedsNone) {
    startUI();
    main->backlightWillBeOn(false, 0);
    main->backlightDidTurnOn(false, 0);
    EXPECT_FALSE(main->onWakeTimerScheduled()) << "already on the clock";
    main->backlightWillBeOn(true, 6);
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    main->backlightWillBeOn(false, 0);
    main->backlightDidTurnOn(false, 0);
    ASSERT_TRUE(main->onWakeTimerScheduled());
    // Ten seconds are well inside the wait, so the timer is still pending when the light comes on.
    // The 40 s that follow bring the total to 50, past the 34 s limit, and a timer that had
    // survived would have led to the clock.
    advance(10s);
    main->backlightWillBeOn(true, 6);
    EXPECT_FALSE(main->onWakeTimerScheduled());
    advance(40s);
    EXPECT_EQ(stack().back(), "WLXUIApplicationViewController");
}

// With a sticky application the return leads to it and not to the clock. It is frontmost when the
// screen goes off, so there is nothing to schedule until another application takes its place in
// the dark.
TEST_F(NavigationTest, AStickyApplicationIsBroughtBackAndAFrontmostOneNeedsNoTimer) {
    startUI();
    WLXViewOnWakeManager::sharedInstance()->setStickyEntry("com.example.timer", "workout", 10);
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.timer")), true);
    HDRSHLBacklight::sharedInstance()->offForReason(0);
    EXPECT_FALSE(main->onWakeTimerScheduled());
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    EXPECT_TRUE(main->onWakeTimerScheduled()) << "leaving it while the screen is off schedules the return";
    // The power assertion lasts only while the return is under way and cannot be seen afterwards.
    // The observer therefore notes the assertions held at each change of activation, and the test
    // looks through them later.
    std::set<std::string> heldDuringReturn;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        "HDRSHLApplicationActivationStateDidChange", nullptr, [&](const notify::Notification&) {
            for (auto& a : device::powerAssertions()) heldDuringReturn.insert(a.type + " " + a.name);
        });
    // Longer than the 34 s the timer may take, so the return has both fired and had time to
    // finish.
    advance(40s);
    // The observer refers to the local set, and removing it here also keeps later changes out of
    // what was gathered.
    notify::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(main->topApplicationViewControllerIfExists()->bundleIdentifier(), "com.example.timer");
    EXPECT_EQ(app("com.example.timer")->activationState(), 3);
    EXPECT_TRUE(heldDuringReturn.count("NoIdleSleepAssertion com.quillon.Whirlex.OnWake.com.example.timer"))
        << "the device may not idle-sleep while the application comes back";
    EXPECT_TRUE(device::powerAssertions().empty()) << "released when the request completes";
    // Searched for among the records instead of compared as a whole list: what matters is that the
    // return is metered as a launch with its own reason, not what the tile recorded around it.
    EXPECT_NE(std::find(meter->records.begin(), meter->records.end(), "app com.example.timer sticky"), meter->records.end());
}

// The application a wake brings back is the shell usage meter's sticky one; a wake that returns
// to the clock has none.
TEST_F(NavigationTest, TheApplicationAWakeBringsBackIsTheUsageMetersStickyOne) {
    startUI();
    auto usage = WLXUIUsageMeteringManager::sharedInstance();  // the meter's manager from here on
    WLXViewOnWakeManager::sharedInstance()->setStickyEntry("com.example.timer", "workout", 10);
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.timer")), true);
    HDRSHLBacklight::sharedInstance()->offForReason(0);
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    ASSERT_TRUE(main->onWakeTimerScheduled());
    // Having an entry and a running timer is not enough; the meter learns of the application only
    // when the wake really brings it back.
    EXPECT_EQ(usage->stickyAppBundleID(), std::nullopt) << "set by the wake, not before";
    advance(40s);
    ASSERT_EQ(main->topApplicationViewControllerIfExists()->bundleIdentifier(), "com.example.timer");
    EXPECT_EQ(usage->stickyAppBundleID(), std::optional<std::string>("com.example.timer"));

    // A priority of 0 ends the entry, so the manager has no sticky application left and the next
    // return leads to the clock. The call below goes there directly, without the timer, which is
    // why one second is enough.
    WLXViewOnWakeManager::sharedInstance()->setStickyEntry("com.example.timer", "workout", 0);
    main->navigateToStickyAppOrClock();
    advance(1s);
    EXPECT_EQ(usage->stickyAppBundleID(), std::nullopt) << "this wake returned to the clock";
}

// Takes the choice of the wake target through its rules in one run with two applications: none
// sticky, one sticky and frontmost, a tie, a higher priority, and all applications sticky. Each
// step builds on the entries of the one before.
TEST_F(NavigationTest, TheWakeTargetFollowsTheStickyEntriesAndTheAllAppsPreference) {
    startUI();
    auto manager = WLXViewOnWakeManager::sharedInstance();
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.timer")), true);
    turnOff();
    ASSERT_TRUE(main->onWakeTimerScheduled()) << "no sticky application: back to the clock";
    manager->setStickyEntry("com.example.timer", "a", 5);
    drain();  // listeners hear the change on the main queue
    EXPECT_FALSE(main->onWakeTimerScheduled()) << "the change of sticky views re-evaluates: it is frontmost already";

    // Both entries get priority 5, so the time of the request is what separates them. On a manual
    // clock two calls in a row would carry the same time, and the step makes the weather entry the
    // later one.
    clock().advance(std::chrono::milliseconds(1));  // a later request
    manager->setStickyEntry("com.example.weather", "b", 5);
    drain();
    // The bias is the frontmost application: at 5 against 5 it stays, which spares the wearer a
    // change that no priority asks for. The same tie without a bias goes to weather, below.
    EXPECT_EQ(manager->highestPriorityStickyBundleIdentifierWithBiasedBundleIdentifier(std::string("com.example.timer")),
              "com.example.timer")
        << "the frontmost application wins a tie";
    EXPECT_EQ(manager->highestPriorityStickyBundleIdentifierWithBiasedBundleIdentifier(std::nullopt), "com.example.weather")
        << "without a bias the later request wins";
    // Now 9 against 5, and the bias helps only in a tie. Timer is still frontmost, so there is
    // something to return to and the timer is scheduled again.
    manager->setStickyEntry("com.example.weather", "b", 9);
    drain();
    EXPECT_TRUE(main->onWakeTimerScheduled()) << "a higher priority elsewhere schedules the return";
    // Both priorities go to 0, so in the next part only the preference can make an application
    // sticky.
    manager->setStickyEntry("com.example.weather", "b", 0);
    manager->setStickyEntry("com.example.timer", "a", 0);
    drain();

    manager->setAllAppsStickyPreference(true);
    // On and off again, so that going dark evaluates the target afresh under the new preference.
    HDRSHLBacklight::sharedInstance()->onForReason(29);
    HDRSHLBacklight::sharedInstance()->offForReason(0);
    EXPECT_FALSE(main->onWakeTimerScheduled()) << "all sticky: the last used one is frontmost";
    // With all applications sticky the last used location is the target, but not every location
    // qualifies. The clock face and the second identifier are turned down, while an ordinary
    // application is taken.
    struct Case {
        const char* location;
        bool permitted;
    } cases[] = {{"clockFace", false}, {"com.quillon.PeltoCamera", false}, {"com.example.timer", true}};
    for (auto& c : cases) EXPECT_EQ(WLXUIMainViewController::locationPermittedAsLastUsed(c.location), c.permitted) << c.location;
    manager->setAllAppsStickyPreference(false);
}

// Builds the controller and the window itself instead of calling startUI(), because the logo is
// held only between making the controller and the end of the first transaction, and startUI()
// settles past that point.
TEST_F(NavigationTest, TheRootControllerHoldsTheLogoUntilTheFirstStackAndTurnsWorkspaceActivationsIntoNavigation) {
    HDRSHLBacklight::sharedInstance()->onForReason(29);
    main = WLXUIMainViewController::create();
    EXPECT_TRUE(main->holdsStartupLogo());
    EXPECT_EQ(workspace->delegate(), std::static_pointer_cast<HDRSHLWorkspaceUIDelegate>(main->workspaceHelper()));
    window = ui::Window::create(ui::Screen::main().bounds());
    window->setRootViewController(main);
    window->makeKeyAndVisible();
    settle();
    EXPECT_FALSE(main->holdsStartupLogo()) << "released once the first stack is in place";
    EXPECT_TRUE(WLXChargingAlertProvider::sharedInstance()->isListeningForBatteryChanges()) << "started on appearing";
    EXPECT_FALSE(WLXVantleActivatedAlertProvider::sharedInstance()) << "only internal installs have the notice";
    EXPECT_EQ(stack(), (std::vector<std::string>{"WLXLauncherViewController", "WLXUITileNavigationController"}));
    // Activated on the workspace directly and not by a navigation request. The controller's
    // helper, as the workspace's delegate, has to turn it into a navigation, or the application
    // would be active without a view.
    ASSERT_TRUE(workspace->activateApplication(app("com.example.weather")));
    settle();
    ASSERT_TRUE(main->topApplicationViewControllerIfExists()) << "an activation from outside shows the application";
    EXPECT_EQ(main->topApplicationViewControllerIfExists()->bundleIdentifier(), "com.example.weather");
}

TEST_F(NavigationTest, PerformanceHooksZoomOutLaunchTheClockAndFocusAnApplication) {
    startUI();
    std::optional<bool> zoomed, clock;
    main->pptZoomOutWithCompletion([&](bool ok) { zoomed = ok; });
    settle();
    EXPECT_EQ(zoomed, true);
    EXPECT_EQ(stack(), std::vector<std::string>{"WLXLauncherViewController"});
    main->pptLaunchClockWithCompletion([&](bool ok) { clock = ok; });
    settle();
    EXPECT_EQ(clock, true);
    EXPECT_EQ(stack().back(), "WLXUITileNavigationController");
    // Emptied so that the first record afterwards belongs to the launch. Only that one is
    // compared, since other records may follow as the views change.
    meter->records.clear();
    main->PPTLaunchApplicationWithBundleIdentifier("com.example.weather");
    settle();
    ASSERT_FALSE(meter->records.empty());
    EXPECT_EQ(meter->records.front(), "app com.example.weather pptTest");
    ASSERT_TRUE(main->topApplicationViewControllerIfExists());
    EXPECT_EQ(main->topApplicationViewControllerIfExists()->bundleIdentifier(), "com.example.weather");
}

// Pressed from the clock face it goes to the application used before, and pressed from there it
// goes back. The weather application is launched and left first, so that there is a previous one
// to return to.
TEST_F(NavigationTest, CrownDoublePressReturnsToThePreviousApplication) {
    std::vector<std::string> demo;
    // The demo host hears the shell's events as another process would.
    ASSERT_TRUE(whirlex::testing::listenAsDemoHost(demo));
    startUI();
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    ASSERT_EQ(go(WLXNavigationLocationWhirlex, true), true);
    settle();
    // The launch by the request above was reported as well. Without clearing, the exact comparison
    // below would find that event too.
    demo.clear();
    EXPECT_TRUE(main->handleButton(1, 3));
    settle();
    ASSERT_TRUE(main->topApplicationViewControllerIfExists());
    EXPECT_EQ(main->topApplicationViewControllerIfExists()->bundleIdentifier(), "com.example.weather");
    EXPECT_EQ(demo, std::vector<std::string>{"whirlexLaunchingAppWithBundleID com.example.weather"})
        << "the store demo host hears of an application, not of the shell's own screens";
    EXPECT_TRUE(main->handleButton(1, 3));
    settle();
    EXPECT_EQ(stack().back(), "WLXUITileNavigationController") << "and back to the clock face from there";
    EXPECT_EQ(std::count(demo.begin(), demo.end(), "whirlexLaunchingAppWithBundleID com.example.weather"), 1)
        << "the way back launches no application";
}

// ---- the first transaction and the activation view ----

TEST_F(NavigationTest, TheFirstTransactionSetsUpTheStackAndDeclinesTheWatchdog) {
    main = WLXUIMainViewController::create();
    window = ui::Window::create(ui::Screen::main().bounds());
    window->setRootViewController(main);
    window->makeKeyAndVisible();
    auto first = std::dynamic_pointer_cast<WLXNavigationControllerTransaction>(workspace->currentTransaction());
    ASSERT_TRUE(first);
    std::string reason;
    EXPECT_FALSE(first->shouldWatchdog(&reason));
    EXPECT_EQ(reason, "Initial transaction to setup WLXUIMainViewController navigation hierarchy shouldn't watchdog.");
    settle();
    EXPECT_EQ(stack().size(), 2u);
}

// The activation view covers an application while somebody holds an assertion for it. Two are
// taken, A and B, and a second B is turned down and not counted. Releasing A leaves one, so the
// view stays; releasing B leaves none, and the live view takes over.
TEST_F(NavigationTest, ActivationViewStaysWhileAnyAssertionIsHeldThenTheLiveViewShows) {
    startUI();
    auto manager = WLXUIActivateApplicationViewManager::sharedInstance();
    ASSERT_TRUE(manager->takeActivatingUIAssertion("com.example.weather", "A"));
    ASSERT_TRUE(manager->takeActivatingUIAssertion("com.example.weather", "B"));
    EXPECT_FALSE(manager->takeActivatingUIAssertion("com.example.weather", "B")) << "one UUID counts once";
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    auto vc = main->topApplicationViewControllerIfExists();
    EXPECT_EQ(vc->containerView()->displayMode(), WLXSceneDisplayModeActivation);
    manager->releaseActivatingUIAssertionForUUID("A");
    settle();
    EXPECT_EQ(vc->containerView()->displayMode(), WLXSceneDisplayModeActivation) << "two takes and one release keep it";
    manager->releaseActivatingUIAssertionForUUID("B");
    settle();
    EXPECT_EQ(vc->containerView()->displayMode(), WLXSceneDisplayModeLive);
    EXPECT_EQ(vc->containerView()->activationView(), nullptr) << "dropped once the live view shows";
    vc->setDisplayMode(7);
    EXPECT_EQ(vc->activeViewDisplayMode(), WLXSceneDisplayModeNone) << "a forced mode above 3 shows nothing";
}

namespace {

// The root view controller makes the workspace's lifecycle visible: an application opened by
// another process comes to the screen, and the screen returns to the shell when it is suspended.
TEST_F(NavigationTest, AnApplicationOpenedByAnotherProcessIsShownAndItsSuspensionReturnsToTheShell) {
    startUI();
    ASSERT_TRUE(workspace->delegate()) << "the root view controller is the workspace's UI delegate";
    // Starts at a value the request is not expected to answer, so a 0 below can only have come
    // from the completion.
    int64_t code = -1;
    kestros::scene::RequestClient client;
    client.pid = 4242;
    kestros::scene::SystemService::sharedInstance().openApplication("com.example.weather", kestros::plist::Value::dictionary({}),
                                                                     client, [&](int64_t c) { code = c; });
    settle();
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(main->isAppShowing());
    EXPECT_EQ(main->topApplicationViewControllerIfExists()->bundleIdentifier(), "com.example.weather");
    ASSERT_TRUE(workspace->suspendApplication(app("com.example.weather")));
    settle();
    EXPECT_FALSE(main->isAppShowing());
    auto helper = workspace->delegate();
    // The controller is owned by the fixture and, as root, by the window, and the local copy of
    // the helper is a strong reference too. All three have to be let go before the workspace's
    // weak reference can show itself empty.
    main.reset();
    if (window) window->setRootViewController(nullptr);
    helper.reset();
    EXPECT_FALSE(workspace->delegate()) << "the workspace holds its delegate weakly";
}

}  // namespace

namespace {
// Plays the part of the navigation controller for an animator that is run by itself: it lends a
// container for the views and notes each controller the animator reports as its end.
class ContainerDelegate : public WLXNavigationTransactionAnimatorDelegate {
public:
    ui::ViewPtr container = ui::View::create(ui::Rect({0, 0}, {200, 200}));
    // A vector and not a single pointer, so that comparing it with a list of one proves that the
    // end was reported exactly once.
    std::vector<ui::ViewControllerPtr> ended;
    void completeAnimationToViewController(const ui::ViewControllerPtr& vc) override { ended.push_back(vc); }
    ui::ViewPtr containerView() override { return container; }
};
}  // namespace

// Leaving an application for a view of the shell, the crossfade takes the shell-ward transaction
// it was handed; without one it says so and activates the shell itself.
TEST_F(NavigationTest, ACrossfadeLeavingAnAppTakesTheShellwardTransactionItWasHanded) {
    startUI();
    struct Case {
        const char* key;  // nullptr: none handed over
    };
    // Three keys under which a transaction that leads to the shell can be handed over, and a last
    // round without any. Each key has to work by itself, as only one is set in a round.
    for (const Case& c : {Case{WLXTransactionAppExitedTransactionKey}, Case{WLXTransactionSuspendAppTransactionKey},
                          Case{WLXTransactionActivateShellTransactionKey}, Case{nullptr}}) {
        SCOPED_TRACE(c.key ? c.key : "none");
        // The line about the missing transaction is looked for in each round, so what an earlier
        // round wrote has to go first.
        logs().clear();
        auto from = WLXUIApplicationViewController::createWithBundleIdentifier("com.example.weather");
        auto to = ui::ViewController::create();
        auto fade = std::make_shared<WLXCrossfadeTransaction>(from, to);
        auto delegate = std::make_shared<ContainerDelegate>();
        fade->setNavigationTransactionAnimatorDelegate(delegate);
        auto handed = std::make_shared<HDRSHLTransaction>();
        // std::any gives a value back only under the exact type it was stored with. The pointer is
        // therefore turned into the general transaction pointer before it is stored; stored as a
        // pointer to the derived class, it would be held under another type.
        if (c.key) fade->setTransactionContextObject(std::any(scene::TransactionPtr(handed)), c.key);
        // Begun directly and not by way of the workspace queue, so the context holds only what
        // this test has put in it.
        fade->begin();
        advance(1s);
        drain();
        EXPECT_EQ(delegate->ended, std::vector<ui::ViewControllerPtr>{to});
        EXPECT_EQ(to->view()->superview(), delegate->container);
        EXPECT_EQ(delegate->container->subviews().size(), 1u) << "the wrappers are gone";
        const bool logged = logs().contains("Tried to dismiss an application view controller without a suspend transaction");
        auto children = fade->childTransactions();
        if (c.key) {
            EXPECT_FALSE(logged);
            EXPECT_NE(std::find(children.begin(), children.end(), handed), children.end());
        } else {
            EXPECT_TRUE(logged);
            // With nothing handed over the fade adds a transaction of its own that activates the
            // shell, so the application is left in both cases.
            EXPECT_TRUE(std::any_of(children.begin(), children.end(),
                                    [](auto& t) { return t->className() == "HDRSHLActivateShellTransaction"; }));
        }
    }
}

// The setup-to-clock move in the shell's own views: the field grows out of the picture of setup's
// last screen that the dismissal left in the navigation's context, shown over everything in the
// window, then zooms into the clock; the clock's tile is what stays, the picture goes.
TEST_F(NavigationTest, TheSetupToClockMoveGrowsTheFieldOutOfTheHandedPictureAndEndsOnTheClock) {
    // Runs the move twice, with a picture in the context and without. Both have to end in the same
    // place, with the tile's view in the container and the launcher's view out of it, so that a
    // missing picture costs only the opening effect.
    startUI();
    auto picture = ui::Image::fromSurface(ui::Surface::make(4, 4, 0xff336699u), 2);
    for (bool withPicture : {true, false}) {
        SCOPED_TRACE(withPicture ? "with a picture" : "without");
        auto from = WLXUIApplicationViewController::createWithBundleIdentifier("com.example.setup");
        // The picture is put into the parent's context, not the move's own. Setting the parent
        // before begin() is what lets the move find it, as a context is looked up through the
        // parent.
        auto navigation = std::make_shared<HDRSHLTransaction>();
        if (withPicture)
            navigation->setTransactionContextObject(std::any(picture), "WLXTransactionGuidelContentImageKey");
        auto move = std::make_shared<WLXGuidelToClockTransaction>(main->launcherViewController(),
                                                                  main->tileNavigationController(), from);
        auto delegate = std::make_shared<ContainerDelegate>();
        // The container has to be in the real window, because the picture is shown over everything
        // there and the check below asks for its window.
        window->addSubview(delegate->container);
        move->setNavigationTransactionAnimatorDelegate(delegate);
        move->setParent(navigation);
        move->begin();
        if (withPicture) {
            ASSERT_TRUE(move->guidelContentView());
            EXPECT_EQ(move->guidelContentView()->image(), picture);
            EXPECT_EQ(move->guidelContentView()->window(), window) << "over everything in the window";
        } else {
            EXPECT_FALSE(move->guidelContentView());
        }
        EXPECT_EQ(main->launcherViewController()->view()->superview(), delegate->container);
        ASSERT_TRUE(move->launcherTransaction());
        // The field takes the setup transition's layout while the zoom runs.
        ASSERT_TRUE(std::dynamic_pointer_cast<WLXInterpolatedHexLayout>(
            move->launcherTransaction()->options()->universeLayoutOverride));
        EXPECT_EQ(main->launcherViewController()->universeLayoutOverride(),
                  move->launcherTransaction()->options()->universeLayoutOverride);
        settle();
        EXPECT_TRUE(move->isComplete());
        EXPECT_EQ(delegate->ended, std::vector<ui::ViewControllerPtr>{main->tileNavigationController()});
        EXPECT_EQ(main->tileNavigationController()->view()->superview(), delegate->container);
        EXPECT_EQ(main->launcherViewController()->view()->superview(), nullptr);
        if (withPicture) {
            // The move still answers with its view after the end, so it is the missing superview
            // that tells that the picture has left the screen.
            EXPECT_EQ(move->guidelContentView()->superview(), nullptr);
        }
        // Leaves the window as it was, since the second round brings a container of its own.
        delegate->container->removeFromSuperview();
    }
}

// The road of the setup assistant's dismissal: the picture it leaves in the clock-face
// navigation's context reaches the setup-to-clock move.
TEST_F(NavigationTest, TheDismissalsPictureReachesTheSetupToClockMove) {
    startUI();
    // The identifier of the setup application is static and TearDown does not touch it. The
    // destructor puts it back on each way out, a failed assertion included.
    struct ResetSetup {
        ~ResetSetup() { WLXNavigationHandler::setSetupApplicationBundleIdentifier("com.quillon.PeltoGuidel"); }
    } reset;
    // Lets an installed application pass for the setup assistant, so that leaving it takes the
    // setup way to the clock.
    WLXNavigationHandler::setSetupApplicationBundleIdentifier("com.example.weather");
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    logs().clear();
    std::optional<bool> result;
    // Asks for the transaction without running it, because the picture has to be in its context
    // before it begins. go() would send the request and run it in one step, leaving no moment to
    // add anything.
    auto navigation = std::dynamic_pointer_cast<HDRSHLTransaction>(
        WLXNavigationHandler::sharedInstance()->transactionForHandlingNavigationRequest(
            WLXNavigationRequest::navigationRequest(
                WLXNavigationLocationClockFace, true,
                plist::Value::dictionary({{WLXNavigationRequestCanRunDuringGuidelKey, plist::Value(true)}})),
            [&](bool ok) { result = ok; }));
    ASSERT_TRUE(navigation);
    navigation->setTransactionContextObject(std::any(ui::Image::fromSurface(ui::Surface::make(4, 4, 0xff000000u), 2)),
                                            "WLXTransactionGuidelContentImageKey");
    WLXNavigationHandler::executeOrAppendTransaction(navigation, "guidelToWhirlex - dismissalWithImageData");
    settle();
    EXPECT_EQ(result, true);
    // The move is made inside the navigation and cannot be reached from here, so its log line is
    // the evidence that the picture arrived. The log was cleared after the launch, so the line
    // belongs to this move.
    EXPECT_TRUE(logs().contains("Setup to clock: the field grows out of the setup application's last screen"));
}

// Sees the dosido the switcher takes part in, and what the switcher put in it.
struct SwitcherPartSpy : WLXSupplementalAnimationProvider {
    // The real switcher. The spy passes the call on to it, so the animation runs as it would
    // without the spy in between.
    std::shared_ptr<WLXGlanceSwitcherViewController> switcher;
    std::shared_ptr<WLXUIDosidoAnimationTransaction> dosido;
    ui::ViewPtr source;
    // Copied while the dosido is being set up, so it holds what was there right after the
    // switcher's part and not what may be added later.
    std::vector<scene::TransactionPtr> children;
    void configureDosidoAnimation(WLXUIDosidoAnimationTransaction& t) override {
        dosido = std::static_pointer_cast<WLXUIDosidoAnimationTransaction>(t.shared_from_this());
        // The switcher goes first; the source view and the children are read only once it has put
        // its part in.
        switcher->configureDosidoAnimation(t);
        source = t.sourceView();
        children = t.childTransactions();
    }
    void configureAnimation(HDRSHLTransaction&) override {}
};

// An app opened from the glances: while the glances show, their log entry names the switcher,
// and the dosido into the app starts from a still of the clock behind them while a still of the
// glances slides off; the launch completes with both.
TEST_F(NavigationTest, AnAppOpenedFromTheGlancesLetsTheSwitcherJoinTheDosido) {
    startUI();
    WLXNavigationLogManager::sharedInstance()->addNavigationLog(WLXNavigationLog::navigationLogForWindow(window));
    auto tile = main->tileNavigationController();
    // Loaded with the UI already up, unlike in the first test. The helper settles, so the switcher
    // is ready when its background is asked for.
    installGlances({"com.example.weather", kWLXCalendarGlanceBundleIdentifier});
    auto switcher = tile->glanceViewController();
    auto background = switcher->backgroundAnimationProvider().lock();
    ASSERT_TRUE(background) << "the tile tells the switcher what lies behind the glances";
    EXPECT_EQ(background->backgroundViewForGlanceSwitcherDismissal(*switcher), tile->clockViewController()->view());
    ASSERT_EQ(go(WLXNavigationLocationGlance, false), true);
    auto spy = std::make_shared<SwitcherPartSpy>();
    spy->switcher = switcher;
    // As the switcher does when it appears with a glance in front.
    WLXNavigationLogManager::pushNavigationLogLocation(*switcher, WLXNavigationLocationGlance, std::string("com.example.weather"),
                                                       spy);
    EXPECT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    EXPECT_EQ(stack().back(), "WLXUIApplicationViewController");
    ASSERT_TRUE(spy->dosido) << "the dosido into the app asked the screen it leaves";
    EXPECT_EQ(spy->dosido->fromViewController(), tile);
    auto still = std::dynamic_pointer_cast<ui::SnapshotView>(spy->source);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->bounds().size, tile->clockViewController()->view()->bounds().size);
    // The view noted during set-up is compared with the one the dosido has at its end. Were it to
    // put another view in its place along the way, the two would differ.
    EXPECT_EQ(spy->dosido->sourceView(), spy->source) << "the dosido animated the still, not its own wrapper";
    ASSERT_EQ(spy->children.size(), 1u);
    auto dismissal = std::dynamic_pointer_cast<WLXUIDismissGlanceTransaction>(spy->children[0]);
    ASSERT_TRUE(dismissal);
    EXPECT_TRUE(std::dynamic_pointer_cast<ui::SnapshotView>(dismissal->glanceView()));
    EXPECT_TRUE(dismissal->isComplete());
    EXPECT_TRUE(spy->dosido->isComplete());

    // Without the glances' entry the dosido goes its own way.
    WLXNavigationLogManager::popNavigationLogLocation(*switcher, WLXNavigationLocationGlance);
    // Kept for comparison: the spy changes its pointer each time it is asked, so the same pointer
    // after another launch means that it was not asked again.
    auto previous = spy->dosido;
    ASSERT_EQ(go(WLXNavigationLocationClockFace, true), true);
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.timer")), true);
    EXPECT_EQ(spy->dosido, previous);
}

TEST_F(NavigationTest, LeavingTheSetupApplicationTakesTheSetupWayToTheClock) {
    startUI();
    struct ResetSetup {
        ~ResetSetup() { WLXNavigationHandler::setSetupApplicationBundleIdentifier("com.quillon.PeltoGuidel"); }
    } reset;
    // The application and the way to it are the same in both rounds; only the identifier that
    // counts as setup changes. The difference between the two animators can thus come from nothing
    // else.
    for (bool setup : {false, true}) {
        SCOPED_TRACE(setup ? "setup application" : "another application");
        WLXNavigationHandler::setSetupApplicationBundleIdentifier(setup ? "com.example.weather" : "com.quillon.PeltoGuidel");
        ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
        auto appVC = main->topApplicationViewControllerIfExists();
        ASSERT_TRUE(appVC);
        // Made only to see which class is chosen and never begun. The real move is the request at
        // the end of the round, which also puts the stack back for the next one.
        auto animator = main->transactionAnimatorFromViewController(appVC, main->tileNavigationController());
        ASSERT_TRUE(animator);
        EXPECT_EQ(animator->className(), setup ? "WLXGuidelToClockTransaction" : "WLXAppToWhirlexTransaction");
        // Reduced motion comes first: a crossfade, also on the way out of setup.
        WLXUIMainViewController::setReduceMotionForTests(true);
        auto reduced = main->transactionAnimatorFromViewController(appVC, main->tileNavigationController());
        WLXUIMainViewController::setReduceMotionForTests(std::nullopt);
        ASSERT_TRUE(reduced);
        EXPECT_EQ(reduced->className(), "WLXCrossfadeTransaction");
        ASSERT_EQ(go(WLXNavigationLocationWhirlex, true), true);
        EXPECT_EQ(stack().back(), "WLXUITileNavigationController");
        EXPECT_EQ(workspace->topActiveApplication(), nullptr) << "the application went to the background on the way";
    }
}

// Every move between the icon field and another controller is a zoom of the field, with the
// options the request left for it; with reduced motion a zoom that would not follow the crown
// crossfades instead.
TEST_F(NavigationTest, MovesBetweenTheIconFieldAndAnotherControllerAreLauncherZooms) {
    startUI();
    // Held as base pointers, so that the table can mix them in its from and to columns and the
    // results can be compared with them directly.
    ui::ViewControllerPtr launcher = main->launcherViewController(), tile = main->tileNavigationController();
    ui::ViewControllerPtr appVC = WLXUIApplicationViewController::createWithBundleIdentifier("com.example.weather");
    // Start is stored as a float and end as a double, and both have to come out as floats. 0.25
    // and 0.75 have exact binary forms, so comparing them with == is sound; a value such as 0.1
    // would change on its way from double to float.
    auto all = plist::Value::dictionary({{WLXNavigationRequestInteractiveKey, plist::Value(true)},
                                         {WLXNavigationRequestStartKey, plist::Value::real(0.25, plist::NumberKind::Float)},
                                         {WLXNavigationRequestEndKey, plist::Value(0.75)},
                                         {WLXNavigationRequestCenterClockThenZoomKey, plist::Value(true)}});
    auto plain = plist::Value::dictionary({{WLXNavigationRequestBundleIdentifierKey, plist::Value("com.example.weather")}});
    // In the table, operation is 0 in the rows that leave the launcher and 1 in the rows that lead
    // to it. Empty start and end mean that the request named none. The rows with reduced motion
    // differ in one point: with the interactive mark the zoom stays, without it a crossfade is
    // chosen.
    struct Case {
        const char* name;
        ui::ViewControllerPtr from, to;
        std::optional<plist::Value> info;
        bool reduceMotion;
        const char* animator;
        uint32_t operation;
        bool interactive, center;
        std::optional<float> start, end;
    } cases[] = {
        {"into an app", launcher, appVC, plain, false, "WLXLauncherZoomTransaction", 0, false, false, {}, {}},
        {"out of an app", appVC, launcher, std::nullopt, false, "WLXLauncherZoomTransaction", 1, false, false, {}, {}},
        {"into the clock", launcher, tile, std::nullopt, false, "WLXLauncherZoomTransaction", 0, false, false, {}, {}},
        {"out of the clock by the crown", tile, launcher, all, false, "WLXLauncherZoomTransaction", 1, true, true, 0.25f,
         0.75f},
        {"reduced motion into an app", launcher, appVC, plain, true, "WLXLauncherCrossfadeTransaction", 0, false, false,
         {}, {}},
        {"reduced motion out of the clock", tile, launcher, std::nullopt, true, "WLXLauncherCrossfadeTransaction", 1,
         false, false, {}, {}},
        {"reduced motion by the crown", tile, launcher, all, true, "WLXLauncherZoomTransaction", 1, true, true, 0.25f,
         0.75f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WLXUIMainViewController::setReduceMotionForTests(c.reduceMotion);
        // The options wait in the controller for the next animator it makes. They are set just
        // before the call and cleared right after it, so that a row without any does not take over
        // those of the row before.
        main->setLauncherTransactionUserOptions(c.info);
        auto animator = main->transactionAnimatorFromViewController(c.from, c.to);
        main->setLauncherTransactionUserOptions(std::nullopt);
        ASSERT_TRUE(animator);
        EXPECT_EQ(animator->className(), c.animator);
        auto other = c.from == launcher ? c.to : c.from;
        if (auto zoom = std::dynamic_pointer_cast<WLXLauncherZoomTransaction>(animator)) {
            EXPECT_EQ(zoom->zoomedViewController(), other);
            EXPECT_EQ(std::dynamic_pointer_cast<ui::ViewController>(zoom->launcherViewController()), launcher);
            const auto& o = *zoom->options();
            EXPECT_EQ(o.operation, c.operation);
            EXPECT_EQ(o.shouldBeginAsInteractive, c.interactive);
            EXPECT_EQ(o.shouldCenterClockThenZoom, c.center);
            EXPECT_EQ(o.startZoom, c.start);
            EXPECT_EQ(o.endZoom, c.end);
        } else if (auto fade = std::dynamic_pointer_cast<WLXLauncherCrossfadeTransaction>(animator)) {
            EXPECT_EQ(fade->fromViewController(), c.from);
            EXPECT_EQ(fade->toViewController(), c.to);
        } else {
            ADD_FAILURE() << animator->className();
        }
    }
}

// In the running shell an app launched from the icon field is zoomed into, leaving it zooms back
// out to the field, and the field zooms into its clock icon on the way back to the clock face.
TEST_F(NavigationTest, TheIconFieldZoomsIntoAnAppOutOfItAndIntoTheClock) {
    startUI();
    auto launcher = main->launcherViewController();
    auto tile = main->tileNavigationController();
    ASSERT_EQ(go(WLXNavigationLocationAppLauncher, true), true);
    ASSERT_EQ(stack(), std::vector<std::string>{"WLXLauncherViewController"});
    // Zoom runs from 0, the field at rest, to 1, all the way into an icon. The test reads it at
    // each stop to tell a finished zoom from one that was skipped.
    EXPECT_EQ(launcher->zoom(), 0.0f);

    std::optional<bool> launched;
    // Sent by hand because go() would settle, and the zoom would be over before it could be looked
    // at.
    WLXNavigationHandler::sharedInstance()->handleNavigationRequest(
        WLXNavigationRequest::navigationRequest(
            WLXNavigationLocationApplication, true,
            plist::Value::dictionary({{WLXNavigationRequestBundleIdentifierKey, plist::Value("com.example.weather")},
                                      {WLXNavigationRequestLaunchAppReasonKey, plist::Value(int64_t(1))}})),
        [&](bool ok) { launched = ok; });
    drain();
    // Part of the way in: the field is zooming into the icon, held on screen and untouchable.
    runloop::RunLoop::main()->runInMode(runloop::kDefaultMode, std::chrono::milliseconds(80));
    // Strictly between the two ends: 0 would mean that the zoom has not begun and 1 that it is
    // over after 80 ms, and in neither case would the checks that follow be about a zoom under
    // way.
    EXPECT_GT(launcher->zoom(), 0.0f);
    EXPECT_LT(launcher->zoom(), 1.0f);
    EXPECT_FALSE(launcher->view()->isUserInteractionEnabled());
    EXPECT_TRUE(HDRSHLBacklight::sharedInstance()->hasAssertionForReason(3));
    shot("zooming-into-application");
    settle();
    ASSERT_EQ(launched, true);
    EXPECT_EQ(stack(), (std::vector<std::string>{"WLXLauncherViewController", "WLXUIApplicationViewController"}));
    EXPECT_EQ(launcher->zoom(), 1.0f) << "the field zoomed all the way into the icon";
    EXPECT_EQ(workspace->topActiveApplication(), app("com.example.weather")) << "the zoom launched the app";
    auto appVC = main->topApplicationViewControllerIfExists();
    ASSERT_TRUE(appVC);
    EXPECT_EQ(appVC->view()->superview(), main->navController()->view());
    EXPECT_EQ(launcher->view()->superview(), nullptr);
    EXPECT_TRUE(launcher->view()->isUserInteractionEnabled());
    // Each hold seen halfway has to be undone at the end: the touches come back and the screen
    // assertion goes. One left behind would keep the screen lit or the field dead after the
    // launch.
    EXPECT_FALSE(HDRSHLBacklight::sharedInstance()->hasAssertionForReason(3)) << "the zoom's screen hold ended";
    shot("zoomed-into-application");

    ASSERT_EQ(go(WLXNavigationLocationWhirlex, true), true);
    // The same request led to the tile in the first test. Here the application was launched from
    // the launcher and the tile was not on the stack, so going back uncovers the launcher.
    EXPECT_EQ(stack(), std::vector<std::string>{"WLXLauncherViewController"});
    EXPECT_EQ(launcher->zoom(), 0.0f) << "back out to the field at rest";
    EXPECT_EQ(workspace->topActiveApplication(), nullptr);
    EXPECT_EQ(launcher->view()->superview(), main->navController()->view());
    EXPECT_EQ(appVC->view()->superview(), nullptr);
    shot("zoomed-out-to-icon-field");

    ASSERT_EQ(go(WLXNavigationLocationClockFace, true), true);
    EXPECT_EQ(stack(), (std::vector<std::string>{"WLXLauncherViewController", "WLXUITileNavigationController"}));
    EXPECT_EQ(launcher->zoom(), 1.0f) << "into the clock icon";
    EXPECT_EQ(tile->view()->superview(), main->navController()->view());
    EXPECT_EQ(launcher->view()->superview(), nullptr);
    EXPECT_EQ(PKCClockViewController::sharedInstance()->iconZoomViewControllerIfBorrowed(), nullptr)
        << "the clock face has its zoom controller back";
    EXPECT_TRUE(tile->isClockVisible());
}

// A crown-driven zoom into an app that the crown lets fall back to the field ends on the field:
// the app is not launched and the stack is as it was.
TEST_F(NavigationTest, AZoomThatFallsBackToTheFieldLeavesTheStackAsItWas) {
    startUI();
    auto launcher = main->launcherViewController();
    ASSERT_EQ(go(WLXNavigationLocationAppLauncher, true), true);
    ASSERT_EQ(stack(), std::vector<std::string>{"WLXLauncherViewController"});
    // The zoom starts at 0 and nothing turns the crown, so it falls back. The answer of go() is
    // not looked at; what counts is where the views, the stack and the workspace are afterwards.
    go(WLXNavigationLocationApplication, true,
       plist::Value::dictionary({{WLXNavigationRequestBundleIdentifierKey, plist::Value("com.example.weather")},
                                 {WLXNavigationRequestInteractiveKey, plist::Value(true)},
                                 {WLXNavigationRequestStartKey, plist::Value::real(0, plist::NumberKind::Float)}}));
    EXPECT_EQ(launcher->zoom(), 0.0f) << "the spring went back to the field";
    EXPECT_EQ(stack(), std::vector<std::string>{"WLXLauncherViewController"});
    // The application was on its way onto the stack, so both the stack and the view have to show
    // that it was taken back: the launcher is on top and its view is still in the navigation
    // controller's.
    EXPECT_EQ(main->navController()->topViewController(), launcher);
    EXPECT_EQ(launcher->view()->superview(), main->navController()->view());
    EXPECT_EQ(workspace->topActiveApplication(), nullptr) << "never launched";
    // The field still takes the next request.
    ASSERT_EQ(go(WLXNavigationLocationApplication, true, appInfo("com.example.weather")), true);
    // A zoom that was given up could leave the launcher waiting for an end that never comes. That
    // an ordinary launch goes through afterwards shows that nothing is held over.
    EXPECT_EQ(stack().back(), "WLXUIApplicationViewController");
    EXPECT_EQ(launcher->zoom(), 1.0f);
}

TEST_F(NavigationTest, TheAppLauncherShowsTheInstalledAppsAroundTheClock) {
    startUI();
    meter->records.clear();
    EXPECT_EQ(go(WLXNavigationLocationAppLauncher, false), true);
    ASSERT_EQ(stack(), std::vector<std::string>{"WLXLauncherViewController"});
    EXPECT_NE(std::find(meter->records.begin(), meter->records.end(), "push Launcher  100"), meter->records.end());
    auto launcher = main->launcherViewController();
    EXPECT_TRUE(launcher->isObservingNotifications());
    auto graph = launcher->iconGraph();
    // The clock sits at the origin of the hex grid, and the installed applications are placed
    // around it.
    EXPECT_EQ(graph->nodeAtHex({0, 0})->bundleIdentifier(), kWLXClockBundleIdentifier);
    auto s = shot("running-shell-icon-field");
    for (const char* id : {"com.example.weather", "com.example.timer"}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(graph->nodeWithBundleIdentifier(id));
        ASSERT_TRUE(launcher->iconViewForBundleIdentifier(id));
        // The icon is drawn where the launcher's layout puts its hex (the field's origin is its centre).
        auto a = launcher->launcherLayout()->layoutAttributesForItemAtHex(graph->nodeWithBundleIdentifier(id)->hex());
        auto f = launcher->fieldOfIconsView()->frame();
        // The picture is in pixels.
        double scale = double(s.width) / window->bounds().size.width;
        // An icon's position is counted from the middle of the field, so half the field's size is
        // added before scaling. With a field 200 points wide at 0, an icon centre at 30 and two
        // pixels to a point, x is (0 + 100 + 30) * 2 = 260.
        ui::Point c{(f.origin.x + f.size.width / 2 + a.centerX()) * scale,
                    (f.origin.y + f.size.height / 2 + a.centerY()) * scale};
        // Makes sure the point lies inside the picture before the pixel is read; an icon laid out
        // beyond the edge fails here, with its position in the message.
        ASSERT_TRUE(c.x >= 0 && c.y >= 0 && c.x < s.width && c.y < s.height) << c.x << "," << c.y;
        // The mask drops the top byte and keeps the colour. The window's background is black, so a
        // colour other than 0 at the icon's centre means that something was drawn there.
        EXPECT_NE(s.at(int(c.x), int(c.y)) & 0xFFFFFFu, 0u) << c.x << "," << c.y << " " << a.diameter();
    }
}
