// The clock's assertion tree and what the clock is told; slow mode; the window nodes, and the
// clock view controller's own bookkeeping of pauses.

#include <gtest/gtest.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Alerts/WLXAlertNotifications.h"
#include "Whirlex/Alerts/tests/AlertTestSupport.h"
#include "Whirlex/Glances/PKCClockViewController.h"
#include "Whirlex/Glances/WLXClockManager.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {
namespace {

using namespace kestros;
using Reasons = std::set<std::string>;

// Checks how a tree of clock assertions becomes what a clock is told, with recording clocks
// standing in for the real face. A change to the tree makes the manager weigh its enabled part and
// take the highest type: Paused sends the pause reasons, Resume sends an empty set, and Prevent
// Resume leaves the clock as it is. The window tests use the shared manager and the shared face,
// where the view's window and the alert notices change the nodes. Nothing under a disabled root
// reaches the clock, so tests usually arrange the tree first and enable the root last.
struct RecordingClock : WLXClockUpdating {
    // An empty set tells the clock to run, and any other set says why it is paused. Keeping each
    // call lets a test check how often the clock was told as well as what it was told.
    void setPauseReasons(const Reasons& r) override { calls.push_back(r); }
    std::vector<Reasons> calls;
};

// Puts both kinds of call in one list, so their order is checked too.
struct RecordingSlowClock : WLXClockSlowModeClock {
    void enableSlowMode() override { calls.push_back("enable"); }
    void disableSlowMode() override { calls.push_back("disable"); }
    std::vector<std::string> calls;
};

class ClockManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        clock = std::make_shared<RecordingClock>();
        // Each test has its own manager on its own recording clock, so assertions on the shared
        // manager take no part.
        manager = WLXClockManager::createWithClock(clock);
        root = manager->screenAssertion();
    }
    void TearDown() override {
        wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }
    // Turns a null reason into an empty string, since a std::string cannot be made from a null
    // pointer. Creating a node also joins it to its parent and weighs the tree, so an enabled node
    // may reach the clock before this returns.
    std::shared_ptr<WLXClockAssertion> node(const char* name, uint32_t type, const char* reason,
                                            const std::shared_ptr<WLXClockAssertion>& parent, bool enabled = true) {
        return WLXClockAssertion::create(name, type, reason ? reason : "", parent, enabled);
    }
    std::shared_ptr<RecordingClock> clock;
    std::shared_ptr<WLXClockManager> manager;
    std::shared_ptr<WLXClockAssertion> root;
};

TEST_F(ClockManagerTest, AFreshTreeIsRootedAtTheScreenWithTheThreeWindowNodes) {
    EXPECT_EQ(root->name(), "Screen");
    EXPECT_FALSE(root->isEnabled());
    // The size is asserted first because the three lookups by index below would otherwise run past
    // the end.
    ASSERT_EQ(root->childAssertions().size(), 3u);
    auto& w = *manager->clockWindowManager();
    EXPECT_EQ(root->childAssertions()[0], w.mainWindowAssertion());
    EXPECT_EQ(root->childAssertions()[1], w.alertWindowAssertion());
    EXPECT_EQ(root->childAssertions()[2], w.nilWindowAssertion());
    struct Row {
        std::shared_ptr<WLXClockAssertion> a;
        const char* name;
        uint32_t type;
        bool enabled;
    } rows[] = {{w.mainWindowAssertion(), "Main Window", kWLXClockAssertionResume, false},
                {w.alertWindowAssertion(), "Alert Window", kWLXClockAssertionResume, false},
                {w.nilWindowAssertion(), "Nil Window", kWLXClockAssertionPaused, true}};
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.a->name(), r.name);
        EXPECT_EQ(r.a->assertionType(), r.type);
        EXPECT_EQ(r.a->isEnabled(), r.enabled);
        // The two Resume nodes carry a reason as well, because a later change of type can make
        // them pause, as the alert notices do.
        EXPECT_EQ(r.a->DLVPauseReason(), std::optional<std::string>("removed"));
        EXPECT_EQ(r.a->parentAssertion(), root);
    }
    EXPECT_FALSE(manager->isClockActive());
}

TEST_F(ClockManagerTest, ADisabledRootIsNoneAndTellsTheClockNothingUntilItTurnsOn) {
    // This pause sits under the main-window node, which is disabled. Its reason is therefore
    // missing from the set even after the root is enabled below.
    node("Tile", kWLXClockAssertionPaused, "obscured", manager->mainWindowAssertion());
    EXPECT_TRUE(clock->calls.empty()) << "None after None changes nothing";
    EXPECT_EQ(manager->activeAssertionType(), kWLXClockAssertionNone);

    // The screen on, with the clock view in no window yet: paused by the nil-window node alone.
    root->setAssertionType(kWLXClockAssertionResume);
    EXPECT_TRUE(clock->calls.empty()) << "a disabled root keeps its subtree out";
    // Now the nil-window node counts. Its Paused outranks the root's Resume, and it is the only
    // enabled pause, so the single call carries its reason alone.
    root->setEnabled(true);
    ASSERT_EQ(clock->calls.size(), 1u);
    EXPECT_EQ(clock->calls.back(), Reasons{"removed"});
    EXPECT_FALSE(manager->isClockActive());
    EXPECT_EQ(manager->activeAssertionType(), kWLXClockAssertionPaused);
}

// The types rank by their numbers: None 0, Resume 1, Prevent Resume 2, Paused 3. The highest among
// the nodes that count wins, and the test climbs from Resume to Paused and comes back down.
TEST_F(ClockManagerTest, TheHighestEnabledTypeDecidesWhatTheClockDoes) {
    root->setAssertionType(kWLXClockAssertionResume);
    // This node is enabled in a fresh tree and would pause the clock, so it is turned off before
    // the root is turned on.
    manager->clockWindowManager()->nilWindowAssertion()->setEnabled(false);
    root->setEnabled(true);
    ASSERT_EQ(clock->calls, std::vector<Reasons>{Reasons{}}) << "Resume resumes";
    EXPECT_TRUE(manager->isClockActive());

    auto hold = node("Tile Scrolling", kWLXClockAssertionPreventResume, nullptr, root);
    EXPECT_EQ(clock->calls.size(), 1u) << "Prevent Resume keeps a running clock running";
    EXPECT_TRUE(manager->isClockActive());

    auto pause = node("App Launch", kWLXClockAssertionPaused, "app launch", root);
    EXPECT_EQ(clock->calls.back(), Reasons{"app launch"});
    auto second = node("Clock Visibility", kWLXClockAssertionPaused, "obscured", root);
    EXPECT_EQ(clock->calls.back(), (Reasons{"app launch", "obscured"})) << "a second pause tells the clock again";
    // Taken with two pauses in place. Removing the first must add one call, and removing the
    // second must add none.
    const size_t before = clock->calls.size();
    second->removeFromParentAssertion();
    EXPECT_EQ(clock->calls.size(), before + 1) << "paused again, with the reasons recomputed";
    EXPECT_EQ(clock->calls.back(), Reasons{"app launch"});

    // The root's Resume and the hold are left, so 2 wins over 1. The clock gets no call and stays
    // paused with the last reasons it was given.
    pause->removeFromParentAssertion();
    EXPECT_EQ(manager->activeAssertionType(), kWLXClockAssertionPreventResume);
    EXPECT_EQ(clock->calls.size(), before + 1) << "Prevent Resume keeps a paused clock paused";
    EXPECT_FALSE(manager->isClockActive());

    // Resume is the highest type again, so the call held back when the last pause went away is
    // made now.
    hold->setEnabled(false);
    EXPECT_EQ(clock->calls.back(), Reasons{}) << "Resume once the hold is gone";
    EXPECT_TRUE(manager->isClockActive());
}

// A node counts only when each node above it is enabled too, for the choice of type and for the
// set of reasons alike.
TEST_F(ClockManagerTest, APauseUnderADisabledNodeCountsNeitherForTypeNorReasons) {
    manager->clockWindowManager()->nilWindowAssertion()->setEnabled(false);
    root->setAssertionType(kWLXClockAssertionResume);
    root->setEnabled(true);
    auto container = node("Lockscreen Clock Container", kWLXClockAssertionResume, nullptr, root, false);
    // Enabled itself, but its container is off, so its reason appears only while the container is
    // on.
    auto active = node("Lockscreen Active", kWLXClockAssertionPaused, "lock screen", container);
    auto visible = node("Clock Visibility", kWLXClockAssertionPaused, "obscured", root);
    EXPECT_EQ(clock->calls.back(), Reasons{"obscured"});
    container->setEnabled(true);
    EXPECT_EQ(clock->calls.back(), (Reasons{"lock screen", "obscured"}));
    // The lock screen reason has to leave the set although its own node did not change. The clock
    // stays paused for the other reason.
    container->setEnabled(false);
    EXPECT_EQ(clock->calls.back(), Reasons{"obscured"});
}

// A pause without a reason must not lead to an empty set, because the clock takes an empty set as
// the order to run. The word unknown fills the gap.
TEST_F(ClockManagerTest, APausedNodeWithoutReasonPausesForAnUnknownReasonAndIsLogged) {
    root->setAssertionType(kWLXClockAssertionPaused);
    manager->clockWindowManager()->nilWindowAssertion()->setEnabled(false);
    root->setEnabled(true);
    EXPECT_EQ(clock->calls.back(), Reasons{"unknown"});
    EXPECT_TRUE(logs().contains("Clock assertion was paused but had unknown DLVPauseReason:"));
    // The log holds the description of the node, which is how the one without a reason can be
    // found; here it is the root.
    EXPECT_TRUE(logs().contains("name = Screen"));
}

TEST_F(ClockManagerTest, NoneResumesTheClockAndLogsTheTree) {
    root->setAssertionType(kWLXClockAssertionPaused);
    root->setDLVPauseReason(std::string("screen off"));
    manager->clockWindowManager()->nilWindowAssertion()->setEnabled(false);
    root->setEnabled(true);
    ASSERT_EQ(clock->calls.back(), Reasons{"screen off"});
    // The root is the only enabled node, so the highest type falls to None. Its reason is still
    // stored but no longer counts, because reasons are taken from Paused nodes.
    root->setAssertionType(kWLXClockAssertionNone);
    EXPECT_EQ(clock->calls.back(), Reasons{});
    EXPECT_TRUE(manager->isClockActive());
    EXPECT_TRUE(logs().contains("Active assertion type was None:"));
}

// Brackets nest by depth. Two begins are open, the first end leaves one, and the tree is weighed
// only when the second closes it.
TEST_F(ClockManagerTest, ChangesInsideNestedUpdatesAreWeighedOnceAtTheOutermostEnd) {
    manager->clockWindowManager()->nilWindowAssertion()->setEnabled(false);
    manager->beginUpdates();
    manager->beginUpdates();
    root->setAssertionType(kWLXClockAssertionResume);
    root->setEnabled(true);
    // Weighed step by step, this node would pause the clock and the next line would start it
    // again. Inside the bracket the clock hears of neither.
    auto pause = node("App Launch", kWLXClockAssertionPaused, "app launch", root);
    pause->setEnabled(false);
    manager->endUpdates();
    EXPECT_TRUE(clock->calls.empty()) << "still inside the outer bracket";
    manager->endUpdates();
    EXPECT_EQ(clock->calls, std::vector<Reasons>{Reasons{}}) << "one evaluation, of the final tree";
    manager->beginUpdates();
    manager->endUpdates();
    EXPECT_EQ(clock->calls.size(), 1u) << "an empty bracket weighs nothing";
}

TEST_F(ClockManagerTest, AddingToTheSameParentDoesNothingAndAddingElsewhereMovesTheNode) {
    auto a = node("A", kWLXClockAssertionResume, nullptr, root);
    auto b = node("B", kWLXClockAssertionResume, nullptr, root);
    // The node is already under the root, so it must not be taken out and added at the end. Index
    // 3 is the first place after the three window nodes.
    root->addChildAssertion(a);
    ASSERT_EQ(root->childAssertions().size(), 5u);
    EXPECT_EQ(root->childAssertions()[3], a) << "not re-ordered";
    EXPECT_EQ(root->childAssertions()[4], b);
    // A node has one parent at a time, so adding it here takes it from the root, whose children go
    // from five to four.
    b->addChildAssertion(a);
    EXPECT_EQ(a->parentAssertion(), b);
    EXPECT_EQ(root->childAssertions().size(), 4u) << "taken from its old parent";
    a->removeFromParentAssertion();
    EXPECT_EQ(a->parentAssertion(), nullptr);
    EXPECT_TRUE(b->childAssertions().empty());
    a->removeFromParentAssertion();  // no parent: nothing
}

TEST_F(ClockManagerTest, TheWalkVisitsEnabledNodesInPreOrderAndStopsWhenAsked) {
    // Has no parent, so this tree stands apart from the manager's and the walk starts at this
    // node.
    auto a = node("A", kWLXClockAssertionResume, nullptr, nullptr);
    a->setEnabled(true);
    auto a1 = node("A1", kWLXClockAssertionResume, nullptr, a);
    // The returned pointer is dropped here, yet the walk below still finds the node, so the parent
    // must be what keeps its children alive.
    node("A1x", kWLXClockAssertionResume, nullptr, a1);
    // This node is disabled. The walk has to pass over it and still go on to its sibling A3.
    node("A2", kWLXClockAssertionResume, nullptr, a, false);
    node("A3", kWLXClockAssertionResume, nullptr, a);
    std::vector<std::string> seen;
    a->enumerateEnabledAssertionsWithBlock([&](WLXClockAssertion& n, bool&) { seen.push_back(*n.name()); });
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "A1", "A1x", "A3"}));
    seen.clear();
    a->enumerateEnabledAssertionsWithBlock([&](WLXClockAssertion& n, bool& stop) {
        seen.push_back(*n.name());
        // Setting the flag ends the whole walk, not just this branch: neither the child A1x nor
        // the sibling A3 is visited.
        stop = *n.name() == "A1";
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "A1"}));
}

TEST_F(ClockManagerTest, DescriptionsNameTheTypeAndLeaveOutWhatIsMissing) {
    struct Case {
        uint32_t type;
        // The last row, 7, lies outside the four known types and has to give a text without a type
        // name instead of failing.
        const char* text;
    } cases[] = {{0, "None"}, {1, "Resume"}, {2, "Prevent Resume"}, {3, "Paused"}, {7, ""}};
    for (auto& c : cases) EXPECT_STREQ(WLXClockAssertionTypeDescription(c.type), c.text);
    // Created without a name, a reason or children. A part that is missing has to be left out of
    // the text, not printed with no value.
    auto unnamed = WLXClockAssertion::create();
    EXPECT_EQ(unnamed->description().find("name"), std::string::npos);
    EXPECT_EQ(unnamed->description().find("DLVPauseReason"), std::string::npos);
    EXPECT_EQ(unnamed->description().find("childAssertionCount"), std::string::npos);
    const auto text = root->description();
    EXPECT_NE(text.find("childAssertionCount = 3"), std::string::npos) << text;
    const auto tree = manager->description();
    EXPECT_NE(tree.find("assertions"), std::string::npos);
    EXPECT_NE(tree.find("Nil Window"), std::string::npos) << tree;
    // The four spaces before the name are the extra indent of a child, which shows the nesting in
    // the debug text.
    EXPECT_NE(root->debugDescription().find("    name = Main Window"), std::string::npos) << "children indent further";
}

TEST_F(ClockManagerTest, SlowModeHoldsWhileAnyAssertionIsHeldAndTellsTheClockEveryTime) {
    auto slow = std::make_shared<RecordingSlowClock>();
    auto m = WLXClockSlowModeManager::createWithClock(slow);
    auto zoom = WLXClockSlowModeAssertion::create("LauncherZoomTransaction");
    auto tile = WLXClockSlowModeAssertion::create("TileNavigationController");
    m->addSlowModeAssertion(zoom);
    // The same object is added again. It is still held only once, but the clock is told enable a
    // second time.
    m->addSlowModeAssertion(zoom);
    EXPECT_TRUE(m->isSlow());
    // This assertion was not added. The first one is still held, so the clock is told enable for
    // the third time, and only the last removal brings disable.
    m->removeSlowModeAssertion(tile);
    EXPECT_TRUE(m->isSlow()) << "removing one not held changes nothing";
    m->removeSlowModeAssertion(zoom);
    EXPECT_FALSE(m->isSlow()) << "held once although added twice";
    EXPECT_EQ(slow->calls, (std::vector<std::string>{"enable", "enable", "enable", "disable"}));
    EXPECT_TRUE(logs().contains("Enable clock slowmode"));
    EXPECT_TRUE(logs().contains("Disable clock slowmode"));
    // By name: two holders of one name are two assertions.
    m->addSlowModeAssertion("TileNavigationController");
    m->addSlowModeAssertion("TileNavigationController");
    // Takes away one of the two, so the name is still held and slow mode has to stay on.
    m->removeSlowModeAssertion("TileNavigationController");
    EXPECT_TRUE(m->holds("TileNavigationController"));
    EXPECT_NE(m->description().find("slowModeEnabled = YES"), std::string::npos);
}

// ---- the window nodes and the clock view controller ----

class ClockWindowTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        // Uses the shared manager because its clock is the shared face, whose view the window
        // nodes follow.
        manager = WLXClockManager::sharedClockManager();
        windows = manager->clockWindowManager();
    }
    void TearDown() override {
        // The windows are hidden before the list lets go of them, so that none is left on the
        // screen for the next test.
        for (auto& w : shown) w->setHidden(true);
        shown.clear();
        wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }
    // Puts the window in the list as well, so it lives until TearDown, which hides it.
    ui::WindowPtr window() {
        auto w = ui::Window::create(ui::Screen::main().bounds());
        shown.push_back(w);
        return w;
    }
    // Gives the main, alert and nil nodes in that order, to match the rows of expected values.
    std::vector<bool> enabled() {
        return {windows->mainWindowAssertion()->isEnabled(), windows->alertWindowAssertion()->isEnabled(),
                windows->nilWindowAssertion()->isEnabled()};
    }
    std::shared_ptr<WLXClockManager> manager;
    std::shared_ptr<WLXClockWindowManager> windows;
    std::vector<ui::WindowPtr> shown;
};

TEST_F(ClockWindowTest, TheWindowTheClockViewIsInEnablesItsNodeAlone) {
    auto main = window(), alert = window(), zoom = window(), stranger = window();
    windows->setMainWindow(main);
    // A second main window does not replace the first. The cases expect the main node to be
    // enabled for either of them.
    windows->setMainWindow(zoom);
    windows->setAlertWindow(alert);
    auto face = PKCClockViewController::sharedClockViewController();
    struct Case {
        ui::WindowPtr into;
        std::vector<bool> enabled;
    } cases[] = {{main, {true, false, false}},   {alert, {false, true, false}},    {nullptr, {false, false, true}},
                 {zoom, {true, false, false}},   {stranger, {false, false, false}}};
    // The cases share one view and each starts where the last one left it, so every step also has
    // to turn off the node enabled before it. The window that was not registered enables no node
    // at all, since the view is in a window but not a known one.
    for (auto& c : cases) {
        SCOPED_TRACE(c.into ? "a window" : "no window");
        if (c.into)
            c.into->addSubview(face->view());
        else
            face->view()->removeFromSuperview();
        EXPECT_EQ(enabled(), c.enabled);
    }
}

// The main window pauses only once alerts are fully shown, and the alert window only once they are
// gone. During both transitions the two nodes are set to Resume, so a clock in either window can
// run.
TEST_F(ClockWindowTest, AlertPresentationNoticesSetTheWindowNodesTypes) {
    struct Case {
        const char* notice;
        uint32_t alertWindow, mainWindow;
    } cases[] = {{kWLXAlertManagerWillBeginPresentingAlertsNotification, kWLXClockAssertionResume, kWLXClockAssertionResume},
                 {kWLXAlertManagerDidBeginPresentingAlertsNotification, kWLXClockAssertionResume, kWLXClockAssertionPaused},
                 {kWLXAlertManagerWillEndPresentingAlertsNotification, kWLXClockAssertionResume, kWLXClockAssertionResume},
                 {kWLXAlertManagerDidEndPresentingAlertsNotification, kWLXClockAssertionPaused, kWLXClockAssertionResume}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.notice);
        // The alert manager posts through the weak centre.
        wlx::WLXPIWeakNotificationCenter::defaultCenter().post(c.notice);
        EXPECT_EQ(windows->alertWindowAssertion()->assertionType(), c.alertWindow);
        EXPECT_EQ(windows->mainWindowAssertion()->assertionType(), c.mainWindow);
    }
}

// Two pause facts are kept apart. isPaused follows the reasons alone, while isClockPaused also
// waits until the backlight will be on.
TEST_F(ClockWindowTest, TheFaceStaysMarkedPausedWhileTheScreenWillBeDark) {
    auto face = PKCClockViewController::sharedClockViewController();
    auto backlight = HDRSHLBacklight::sharedInstance();
    backlight->setWillBeOn(false);
    face->setPauseReasons({"screen off"});
    EXPECT_TRUE(face->isClockPaused());
    EXPECT_TRUE(logs().contains("paused clockface with reasons:"));
    EXPECT_EQ(face->motionEffectSuspensions().count(PKCClockViewController::kMotionEffectsSuspensionReason), 1u);
    // New reasons for a face that is already paused are only noted: the motion effects stay
    // suspended once, and the recentre count stays at 1.
    face->setPauseReasons({"screen off", "removed"});
    EXPECT_TRUE(logs().contains("clockface already paused; new pause reasons:"));
    EXPECT_EQ(face->motionEffectSuspensions().count(PKCClockViewController::kMotionEffectsSuspensionReason), 1u)
        << "suspended once";
    EXPECT_EQ(face->motionEffectRecentres(), 1);

    // An empty set would normally start the face. With the backlight due to be off it clears the
    // reasons but leaves the motion effects suspended.
    face->setPauseReasons({});
    EXPECT_FALSE(face->isPaused()) << "the kit itself resumed";
    EXPECT_TRUE(face->isClockPaused());
    EXPECT_TRUE(logs().contains("not resuming clockface, backlight off"));
    EXPECT_FALSE(face->motionEffectSuspensions().empty());

    backlight->setWillBeOn(true);
    // The same empty set now has its full effect, because the backlight was set to come on first.
    // A third one finds the face running and is only logged.
    face->setPauseReasons({});
    EXPECT_FALSE(face->isClockPaused());
    EXPECT_TRUE(face->motionEffectSuspensions().empty());
    EXPECT_TRUE(logs().contains("resuming clockface"));
    face->setPauseReasons({});
    EXPECT_TRUE(logs().contains("not resuming clockface, already resumed"));
}

TEST_F(ClockWindowTest, TheSharedManagerDrivesTheSharedFace) {
    auto face = PKCClockViewController::sharedClockViewController();
    EXPECT_EQ(manager->clock(), std::static_pointer_cast<WLXClockUpdating>(face));
    // Needed for the last check: with the backlight due to be dark, the face would stay marked as
    // paused even with no reasons left.
    HDRSHLBacklight::sharedInstance()->setWillBeOn(true);
    manager->screenAssertion()->setAssertionType(kWLXClockAssertionResume);
    manager->screenAssertion()->setEnabled(true);
    EXPECT_EQ(face->pauseReasons(), Reasons{"removed"}) << "in no window yet";
    auto main = window();
    windows->setMainWindow(main);
    // Moves the view from no window into the main one. The nil-window node goes off and the main
    // node's Resume decides, so the reasons empty and the face runs.
    main->addSubview(face->view());
    EXPECT_FALSE(face->isPaused());
    EXPECT_FALSE(face->isClockPaused());
}

// The context needs three things at once: the face has appeared, its view is in a window, and
// fewer than two alerts are visible.
TEST_F(ClockWindowTest, TheFaceOffersTheAssistantAContextOnlyWhileItShowsInAWindow) {
    auto face = PKCClockViewController::sharedClockViewController();
    EXPECT_EQ(face->createVeloraContext(), std::nullopt) << "not appearing";
    auto host = ui::ViewController::create();
    host->addChildViewController(face);
    auto w = window();
    w->setRootViewController(host);
    w->makeKeyAndVisible();
    host->view()->addSubview(face->view());
    // The appearance is driven by hand, without animation. The begin and end calls belong
    // together, and the face counts as showing after the pair.
    face->beginAppearanceTransition(true, false);
    face->endAppearanceTransition();
    EXPECT_EQ(face->createVeloraContext(), std::optional<std::string>(kWLXVeloraClockFaceContext));

    // Alerts on screen: one still leaves the face the context, a second takes it away.
    auto alerts = WLXAlertManager::sharedInstance();
    // Held by the test because the requests below pass the provider as a plain pointer.
    auto provider = std::make_shared<whirlex::testing::TestProvider>();
    alerts->registerAlertProvider(provider);
    auto first = std::make_shared<whirlex::testing::RecordingAlert>("com.quillon.whirlex.bulletin.alert");
    alerts->alertProviderRequestActivate(provider.get(), first, true);
    drain();
    // Makes sure the alert is really on screen, so the context found next is known to have
    // outlasted one alert.
    ASSERT_EQ(alerts->visibleAlertStackCount(), 1u);
    EXPECT_EQ(face->createVeloraContext(), std::optional<std::string>(kWLXVeloraClockFaceContext));
    auto second = std::make_shared<whirlex::testing::RecordingAlert>("com.quillon.whirlex.battery.alert");
    alerts->alertProviderRequestActivate(provider.get(), second, true);
    drain();
    ASSERT_EQ(alerts->visibleAlertStackCount(), 2u);
    EXPECT_EQ(face->createVeloraContext(), std::nullopt) << "two alerts on screen";
    face->view()->removeFromSuperview();
    EXPECT_EQ(face->createVeloraContext(), std::nullopt) << "in no window";
}

// Needs no device fixture, since the function is static. The near misses show that the match is
// exact: a change of letter case or a trailing space is enough to be refused.
TEST(ClockDataProviderTest, ClockSectionsAreTheClockAppsThreeExactly) {
    struct Case {
        const char* section;
        bool clock;
    } cases[] = {{"com.quillon.private.PeltoTimer", true}, {"com.quillon.PeltoAlarm", true}, {"com.quillon.tickorel", true},
                 {"com.quillon.peltoalarm", false},        {"com.quillon.PeltoAlarm ", false}, {"", false},
                 {"com.example.Mail", false}};
    for (auto& c : cases) EXPECT_EQ(WLXClockDataProvider::isClockSection(c.section), c.clock) << c.section;
}

}  // namespace
}  // namespace whirlex
