// The launcher view controller: the zoom level's view mode and layout, the graph as loaded and
// corrected against the application store, the target arrangement kept until a missing app
// returns, and which icons may be deleted.

#include <gtest/gtest.h>

#include <filesystem>

#include "HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.h"
#include "Whirlex/UI/Hexton/Controllers/WLXLauncherViewController.h"
#include "Whirlex/UI/Hexton/Controllers/tests/LauncherTestSupport.h"
#include "Whirlex/UI/Hexton/Layout/WLXInterpolatedHexLayout.h"
#include "Whirlex/UI/Hexton/Layout/WLXWarpCacheWriter.h"
#include "Whirlex/UI/Hexton/Models/WLXShellResources.h"
#include "Whirlex/UI/Hexton/Views/PKCClockIconView.h"
#include "Whirlex/UI/Hexton/Views/WLXUIApplicationIconView.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "Whirlex/UI/TileNavigation/tests/DemoHostEvents.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/ui/Settings.h"
#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {
namespace {

using kestros::wlx::WLXPIWeakNotificationCenter;
using kestros::wlx::WLXPIBacklightDidTurnOff;

// Alder and birch are the apps the tests install through start(). Cedar is never passed to
// start(), so a graph that names it names an app the application store lacks until a test installs
// it.
constexpr const char* kAlder = "com.example.alder";
constexpr const char* kBirch = "com.example.birch";
constexpr const char* kCedar = "com.example.cedar";

// Adds the nodes as given and asks no store, so a test can build an arrangement that names an
// absent app or has something other than the clock at the centre.
std::shared_ptr<WLXHexAppGraph> graphOf(const std::vector<std::pair<std::string, WLX::Hex>>& nodes) {
    auto g = std::make_shared<WLXHexAppGraph>();
    for (auto& [b, h] : nodes) g->addNode(std::make_shared<WLXHexAppNode>(b, h));
    return g;
}

// The order within a test matters: start() installs apps and brings the shell up, then make()
// creates the launcher. A test that needs saved or target positions writes them between the two,
// so that the launcher finds them when it loads its graph.
class LauncherViewControllerTest : public WorkspaceTest {
protected:
    // The log mask gets all 64 bits set because several tests look for a logged line as their
    // evidence. A failed resource installation is fatal here, so gtest skips the test body.
    void SetUp() override {
        WorkspaceTest::SetUp();
        kestros::wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        ASSERT_TRUE(whirlex::testing::installLauncherResources());
    }
    void TearDown() override {
        // The provider is set through a static function, so one left in place by a test would
        // outlive its fixture and restrict removal in the next.
        WLXAppRemovalRestriction::setValueProviderForTests(nullptr);
        // Lets the animations of leaving edit mode finish.
        advance(std::chrono::seconds(2));
        // The launcher is released while the shell of the base fixture still stands, and only then
        // is that taken down.
        launcher.reset();
        WorkspaceTest::TearDown();
    }
    // Apps go in before the shell starts, so the first graph already has them. The true flag marks
    // a user app; the registry test passes false to get a system app.
    void start(std::initializer_list<const char*> apps) {
        for (auto a : apps) installApp(a, true);
        startShell(true);
    }
    // Calling view() is what loads the view, so its result is dropped. Tests that pass false look
    // only at the graph, the stores or single answers and never ask for the field of icons.
    std::shared_ptr<WLXLauncherViewController> make(bool loadView = true) {
        launcher = WLXLauncherViewController::create();
        if (loadView) (void)launcher->view();
        return launcher;
    }
    // Gives an empty optional both for a null graph and for a graph without the app. A test that
    // must tell the two apart asserts the graph first, as the download test does with the saved
    // positions.
    std::optional<WLX::Hex> hexOf(const std::shared_ptr<WLXHexAppGraph>& g, const std::string& b) {
        auto n = g ? g->nodeWithBundleIdentifier(b) : nullptr;
        return n ? std::optional<WLX::Hex>(n->hex()) : std::nullopt;
    }
    std::shared_ptr<WLXLauncherViewController> launcher;
};

// The cases show how one zoom number is split into a mode and a percent. From 0 up the percent is
// the zoom itself. Below 0 down to -1 it is the distance from 0, so -0.5 gives 0.5 and -1 gives 1.
// Past -1 it starts again, so -1.5 gives 0.5 in mode 4. A value as tiny as -1e-8 still counts as 0
// and stays in mode 1.
TEST_F(LauncherViewControllerTest, ZoomLevelPicksViewModeLayoutAndPercent) {
    start({kAlder});
    make();
    struct Case {
        float zoom;
        int32_t mode;
        float percent;
        uint32_t options;
    } cases[] = {
        {0.3f, 1, 0.3f, 5}, {-1.0f, 3, 1.0f, 100}, {-1.5f, 4, 0.5f, 96}, {-0.5f, 3, 0.5f, 100},
        {0.0f, 1, 0.0f, 5}, {-1e-8f, 1, -1e-8f, 5},
    };
    // The cases run on one launcher, so they also cover the changes between modes in both
    // directions: 1, 3, 4, 3, 1 and 1 again.
    for (auto& c : cases) {
        SCOPED_TRACE(c.zoom);
        launcher->setZoom(c.zoom);
        EXPECT_EQ(launcher->viewMode(), c.mode);
        auto field = launcher->fieldOfIconsView();
        EXPECT_NEAR(field->layout()->percentComplete(), c.percent, 1e-6);
        // The mask keeps the low seven bits and leaves the higher ones free to differ. In those
        // bits 5 is 4 + 1, 100 is 64 + 32 + 4 and 96 is 64 + 32, so modes 3 and 4 differ only in
        // the bit worth 4.
        EXPECT_EQ(field->options() & 0x7f, c.options);
        // The casts bring the three branches to one pointer type, which the conditional operator
        // needs. The comparison is then of identity: the field must hold the launcher's own layout
        // object, not an equal one.
        WLXHexLayoutPtr expected = c.mode == 1 ? WLXHexLayoutPtr(launcher->launcherLayout())
                                 : c.mode == 3 ? WLXHexLayoutPtr(launcher->universeLayout())
                                               : WLXHexLayoutPtr(launcher->singularityZoomLayout());
        EXPECT_EQ(field->layout(), expected);
    }
    // An override stands in for the universe; edit mode takes the editing layout at percent 0.
    auto override = std::make_shared<WLXInterpolatedHexLayout>();
    launcher->setUniverseLayoutOverride(override);
    // -0.25 lies between 0 and -1, the range of mode 3, which is where the override applies.
    launcher->setZoom(-0.25f);
    EXPECT_EQ(launcher->fieldOfIconsView()->layout(), WLXHexLayoutPtr(override));
    launcher->setViewMode(2);
    EXPECT_EQ(launcher->fieldOfIconsView()->layout(), launcher->editingLayout());
    // Entering mode 2 directly also resets the zoom, which was -0.25 a moment ago.
    EXPECT_EQ(launcher->zoom(), 0.0f);
    EXPECT_EQ(launcher->fieldOfIconsView()->options(), 24u);
    // Leaves edit mode before the test ends, so that the time TearDown advances can finish its
    // animations.
    launcher->setViewMode(1);
}

TEST_F(LauncherViewControllerTest, FreshDeviceShowsStoreAppsAroundTheClockWithoutTarget) {
    start({kAlder, kBirch});
    make();
    auto g = launcher->iconGraph();
    EXPECT_EQ(g->nodeAtHex({0, 0})->bundleIdentifier(), kWLXClockBundleIdentifier);
    EXPECT_TRUE(hexOf(g, kAlder));
    EXPECT_TRUE(hexOf(g, kBirch));
    // The target is looked for in memory and in storage, here and in later tests, because the
    // launcher keeps it in both places and both must agree.
    EXPECT_FALSE(launcher->targetIconGraph());
    EXPECT_FALSE(launcher->iconPositionsStore()->loadTargetPositions());
    // Every node of the field has its icon view; the clock's is the clock icon controller's.
    EXPECT_TRUE(launcher->iconViewForBundleIdentifier(kAlder));
    EXPECT_EQ(launcher->iconViewForBundleIdentifier(kWLXClockBundleIdentifier),
              kestros::ui::ViewPtr(launcher->clockIconViewController()->clockIconView()));
}

// Follows one app through three states: saved at (1, 0), missing so that only the target remembers
// the hex, and back at (1, 0) with the target gone.
TEST_F(LauncherViewControllerTest, RemovedAppLeavesTargetUntilItReturnsToItsHex) {
    start({kAlder});
    // Saved while cedar was installed; it is gone now.
    WLXIconPositionsStore().savePositions(
        graphOf({{kWLXClockBundleIdentifier, {0, 0}}, {kCedar, {1, 0}}, {kAlder, {0, 1}}}));
    make();
    // The loaded graph leaves the missing app out, while the target keeps its place for later.
    EXPECT_FALSE(hexOf(launcher->iconGraph(), kCedar));
    EXPECT_TRUE(logs().contains("com.example.cedar had stored location"));
    ASSERT_TRUE(launcher->targetIconGraph());
    auto stored = launcher->iconPositionsStore()->loadTargetPositions();
    ASSERT_TRUE(stored);
    EXPECT_EQ(hexOf(stored, kCedar), WLX::Hex(1, 0));

    installApp(kCedar, true);
    auto store = WLXUIWhirlexApplicationStore::sharedInstance();
    // The new app arrives in steps: the rescan makes the library notice it, and drain() runs the
    // queued work that carries the news to the store and the launcher. Checked before drain(), the
    // graph could still lack cedar.
    kestros::scene::ApplicationLibrary::sharedInstance().rescan();
    drain();
    ASSERT_TRUE(store->applicationForBundleIdentifier(kCedar));
    // The app returns to its remembered hex. With no app missing any more, the target has done its
    // work, and the arrangement is saved as ordinary positions.
    EXPECT_EQ(hexOf(launcher->iconGraph(), kCedar), WLX::Hex(1, 0));
    EXPECT_FALSE(launcher->targetIconGraph());
    EXPECT_FALSE(launcher->iconPositionsStore()->loadTargetPositions());
    EXPECT_EQ(hexOf(launcher->iconPositionsStore()->loadPositions(), kCedar), WLX::Hex(1, 0));
}

TEST_F(LauncherViewControllerTest, StoredTargetThatMatchesTheStoreIsCleared) {
    start({kAlder});
    // Only a target is written, no ordinary positions. Every app it names is installed, so the
    // launcher can apply it whole while loading and has nothing left to wait for.
    WLXIconPositionsStore().saveTargetPositions(graphOf({{kWLXClockBundleIdentifier, {0, 0}}, {kAlder, {1, 0}}}));
    make(false);
    EXPECT_EQ(hexOf(launcher->iconGraph(), kAlder), WLX::Hex(1, 0));
    EXPECT_FALSE(launcher->targetIconGraph());
    EXPECT_FALSE(launcher->iconPositionsStore()->loadTargetPositions());
}

TEST_F(LauncherViewControllerTest, MissingAppAtTheCentreResetsToDefaults) {
    start({kAlder});
    // The store refuses a graph without the clock at the centre, so the graph is corrected live.
    make(false);
    auto g = graphOf({{kCedar, {0, 0}}, {kAlder, {1, 0}}});
    WLXIconPositionsStore store;
    // The graph is handed over as if a positions store had sent it. The local store only plays the
    // sender; the launcher saves through its own iconPositionsStore().
    launcher->storeUpdatedIconGraph(store, g);
    EXPECT_TRUE(logs().contains("ERROR: com.example.cedar now at position zero (not clock)"));
    // The defaults' shape with the graph's apps: the clock is back at the centre and the next
    // correction drops the missing app.
    EXPECT_EQ(launcher->iconGraph()->nodeAtHex({0, 0})->bundleIdentifier(), kWLXClockBundleIdentifier);
    // This holds whether cedar was moved to another hex or is already gone, since an empty
    // optional also differs from (0, 0).
    EXPECT_NE(hexOf(launcher->iconGraph(), kCedar), WLX::Hex(0, 0));
    // Accepting the arrangement as the user's own drops any pending target, so the correction
    // below works from the shown graph alone.
    launcher->iconsEdited();
    WLXBundleIDs none;
    // All three sets are empty, so the change names no app. Cedar must go because the launcher
    // compares its graph with the store, not because a list told it to.
    launcher->applicationStoreChanged(*WLXUIWhirlexApplicationStore::sharedInstance(), none, none, none);
    EXPECT_FALSE(hexOf(launcher->iconGraph(), kCedar));
}

TEST_F(LauncherViewControllerTest, ReceivedArrangements) {
    start({kAlder, kBirch});
    make(false);
    WLXIconPositionsStore other;
    // A null graph is logged and refused. The launcher stays usable, as the next arrangements go
    // to the same one.
    launcher->storeUpdatedIconGraph(other, nullptr);
    EXPECT_TRUE(logs().contains("ERROR: invalid icon graph recieved"));

    // One that lacks birch: birch is added, the positions are saved, and no target is kept.
    launcher->storeUpdatedIconGraph(other, graphOf({{kWLXClockBundleIdentifier, {0, 0}}, {kAlder, {0, 1}}}));
    EXPECT_EQ(hexOf(launcher->iconGraph(), kAlder), WLX::Hex(0, 1));
    EXPECT_TRUE(hexOf(launcher->iconGraph(), kBirch));
    // Read back through the launcher's own store, which shows that a received arrangement is saved
    // and not just displayed.
    EXPECT_EQ(hexOf(launcher->iconPositionsStore()->loadPositions(), kAlder), WLX::Hex(0, 1));
    EXPECT_FALSE(launcher->iconPositionsStore()->loadTargetPositions());

    // One that names a missing app: it becomes the stored target.
    launcher->storeUpdatedIconGraph(other, graphOf({{kWLXClockBundleIdentifier, {0, 0}}, {kCedar, {1, 0}},
                                                    {kAlder, {0, 1}}, {kBirch, {-1, 0}}}));
    EXPECT_FALSE(hexOf(launcher->iconGraph(), kCedar));
    EXPECT_EQ(hexOf(launcher->iconPositionsStore()->loadTargetPositions(), kCedar), WLX::Hex(1, 0));

    // The user's own arrangement replaces the pending target.
    launcher->iconsEdited();
    EXPECT_FALSE(launcher->targetIconGraph());
    EXPECT_FALSE(launcher->iconPositionsStore()->loadTargetPositions());
}

TEST_F(LauncherViewControllerTest, Deletability) {
    start({kAlder});
    make(false);
    auto g = launcher->iconGraph();
    // No node and the clock at the centre are both refused, with no restriction in force.
    EXPECT_FALSE(launcher->targetCanBeDeleted(nullptr));
    EXPECT_FALSE(launcher->targetCanBeDeleted(g->nodeAtHex({0, 0})));
    EXPECT_TRUE(launcher->targetCanBeDeleted(g->nodeWithBundleIdentifier(kAlder)));
    // An identifier the registry does not know counts as deletable; only an app known not to be a
    // user app is refused.
    EXPECT_TRUE(launcher->isApplicationDeletable("com.example.unknown"));
    WLXAppRemovalRestriction::setValueProviderForTests([] { return 2; });
    // targetCanBeDeleted sees the new provider value at once, before the launcher is told of a
    // change. deletionRestricted() is checked only after the settings notification below.
    EXPECT_FALSE(launcher->targetCanBeDeleted(g->nodeWithBundleIdentifier(kAlder)));
    launcher->profileConnectionEffectiveSettingsChanged();
    EXPECT_TRUE(launcher->deletionRestricted());
}

// An identifier such as com.example.alder.WLXFAKE.7 is cut back to com.example.alder only once
// fake apps are turned on. Until then it passes through unchanged, so an ordinary app with such a
// name keeps it.
TEST_F(LauncherViewControllerTest, TestIconsActAsTheirApp) {
    start({kAlder});
    make(false);
    std::string fake = std::string(kAlder) + ".WLXFAKE.7";
    EXPECT_EQ(launcher->sanitizeBundleIdentifier(fake), fake);
    launcher->setHasFakeApps(true);
    EXPECT_EQ(launcher->sanitizeBundleIdentifier(fake), kAlder);
    auto view = std::dynamic_pointer_cast<WLXUIApplicationIconView>(launcher->createIconViewWithBundleIdentifier(fake));
    ASSERT_TRUE(view);
    // The view made for the fake identifier shows the very icon the store holds for the real app.
    EXPECT_EQ(view->icon(), WLXUIWhirlexApplicationStore::sharedInstance()->applicationForBundleIdentifier(kAlder)->icon());
}

TEST_F(LauncherViewControllerTest, VisibleObserversRegisterOnce) {
    start({kAlder});
    make();
    // The second call is ignored and logged, not counted, so the single end call below is enough
    // to stop observing.
    launcher->beginObservingNotificationsWhileVisible();
    launcher->beginObservingNotificationsWhileVisible();
    EXPECT_TRUE(logs().contains(
        "beginObservingNotificationsWhileVisible called while already observing notifications.  Ignoring request."));
    // Edit mode comes first so that the return to mode 1 can only be the answer to the backlight
    // notification.
    launcher->setEditing(true, false);
    WLXPIWeakNotificationCenter::defaultCenter().post(WLXPIBacklightDidTurnOff);
    EXPECT_EQ(launcher->viewMode(), 1);
    launcher->endObservingNotificationsWhileVisible();
    EXPECT_FALSE(launcher->isObservingNotifications());
}

TEST_F(LauncherViewControllerTest, ApplierToCentreTheClockOnlyInFieldModes) {
    start({kAlder});
    make();
    EXPECT_TRUE(launcher->createApplierToCenterClockAnimated());
    launcher->setZoom(-1.0f);
    // At zoom -1 the launcher is in mode 3 and returns an empty function, which a caller must test
    // before use. The clock is the field's target all the same.
    EXPECT_FALSE(launcher->createApplierToCenterClockAnimated());
    EXPECT_TRUE(logs().contains("ERROR(createApplierToCenterClockAnimated): cannot create animation applier"));
    EXPECT_EQ(launcher->fieldOfIconsView()->targetBundleIdentifier(), kWLXClockBundleIdentifier);
}

TEST_F(LauncherViewControllerTest, TargetIconScrollsOnlyWhenCentredOrDistant) {
    start({kAlder});
    make();
    auto field = launcher->fieldOfIconsView();
    auto alder = launcher->iconGraph()->nodeWithBundleIdentifier(kAlder);
    ASSERT_TRUE(alder);
    // Starts the offset at a known zero, so that staying put and scrolling can be told apart
    // below.
    field->setContentOffset({0, 0});
    // Near the centre: it becomes the target where it stands.
    launcher->setTargetHexForBundleIdentifier(kAlder, false, true, false);
    EXPECT_EQ(field->targetBundleIdentifier(), kAlder);
    EXPECT_EQ(field->contentOffset().x, 0);
    EXPECT_EQ(field->contentOffset().y, 0);
    // Asked to centre: the field scrolls to it.
    launcher->setTargetHexForBundleIdentifier(kAlder, true, false, false);
    // The expected offset is computed from the node's hex by the field itself, so the check holds
    // wherever the launcher placed alder.
    auto centred = field->contentOffsetToCenterHex(alder->hex());
    EXPECT_EQ(field->contentOffset().x, centred.x);
    EXPECT_EQ(field->contentOffset().y, centred.y);
    // An identifier without a node changes nothing.
    launcher->setTargetHexForBundleIdentifier("com.example.none", true, true, false);
    EXPECT_EQ(field->targetBundleIdentifier(), kAlder);
}

TEST_F(LauncherViewControllerTest, FailedDownloadLeavesTheFieldAndTheSavedArrangement) {
    start({kAlder});
    make(false);
    // Puts a node in the graph for an app the store does not have, which is how a download in
    // progress looks to the field.
    ASSERT_TRUE(launcher->iconGraph()->addNodeWithBundleIdentifier(kCedar));
    launcher->applicationStorePlaceholderInstallFailed({kCedar});
    EXPECT_FALSE(hexOf(launcher->iconGraph(), kCedar));
    auto saved = launcher->iconPositionsStore()->loadPositions();
    // Needed before the next check, because hexOf on a null graph is empty too and would let it
    // pass.
    ASSERT_TRUE(saved);
    EXPECT_FALSE(hexOf(saved, kCedar));
    EXPECT_TRUE(hexOf(saved, kAlder));
}

// Takes the whole path from the written preference to the launcher, where the Deletability test
// replaces the value and calls the launcher itself. Each change needs the write, the synchronize
// and then drain() before the launcher knows of it.
TEST_F(LauncherViewControllerTest, DeviceManagementChangesReachTheDeletionBadges) {
    start({kAlder});
    make();
    ASSERT_FALSE(launcher->deletionRestricted());
    // Device management writes its domain; the launcher hears of the change.
    ASSERT_TRUE(kestros::prefs::setAppValue("allowAppRemoval", kestros::plist::Value(false), "com.quillon.managedconfiguration").ok());
    ASSERT_TRUE(kestros::prefs::appSynchronize("com.quillon.managedconfiguration"));
    drain();
    EXPECT_TRUE(launcher->deletionRestricted());
    EXPECT_FALSE(launcher->targetCanBeDeleted(launcher->iconGraph()->nodeWithBundleIdentifier(kAlder)));
    // Writing no value removes the key, and a missing key means removal is allowed.
    ASSERT_TRUE(kestros::prefs::setAppValue("allowAppRemoval", std::nullopt, "com.quillon.managedconfiguration").ok());
    ASSERT_TRUE(kestros::prefs::appSynchronize("com.quillon.managedconfiguration"));
    drain();
    EXPECT_FALSE(launcher->deletionRestricted());
}

TEST_F(LauncherViewControllerTest, TurningReduceMotionOnSwapsTheLayoutsTheFieldShows) {
    start({kAlder});
    make();
    // Guards the starting point: with motion not reduced, the launcher layout is the warped one.
    ASSERT_EQ(launcher->launcherLayout(), launcher->warpedLauncherLayout());
    kestros::ui::Settings::setReduceMotion(true);
    drain();
    EXPECT_EQ(launcher->launcherLayout(), launcher->reducedMotionLauncherLayout());
    // The launcher's choice and the layout on screen are checked apart, since the field must be
    // given the new layout without a change of zoom.
    EXPECT_EQ(launcher->fieldOfIconsView()->layout(), WLXHexLayoutPtr(launcher->reducedMotionLauncherLayout()));
    kestros::ui::Settings::setReduceMotion(false);
    drain();
    EXPECT_EQ(launcher->fieldOfIconsView()->layout(), WLXHexLayoutPtr(launcher->warpedLauncherLayout()));
}

TEST_F(LauncherViewControllerTest, TheDemoHostHearsThatTheLauncherShows) {
    std::vector<std::string> heard;
    // Listening starts before the shell does, so no event can be missed. Other events may be heard
    // as well, so the test searches the list and does not compare it whole.
    ASSERT_TRUE(whirlex::testing::listenAsDemoHost(heard));
    start({kAlder});
    make();
    launcher->viewWillAppear(false);
    drain();
    EXPECT_NE(std::find(heard.begin(), heard.end(), "whirlexShowingAppLauncher"), heard.end());
}

TEST_F(LauncherViewControllerTest, DeletabilityFollowsTheApplicationsRegistry) {
    start({kAlder});
    make(false);
    // A system app the registry has not taken in yet counts as unknown, so deletable.
    installApp(kCedar, false);
    // The rescan is left without drain() on purpose: the library knows the app while the registry
    // has yet to hear of it, and the test needs that gap.
    kestros::scene::ApplicationLibrary::sharedInstance().rescan();
    ASSERT_FALSE(HDRSHLApplicationsManager::sharedInstance().applicationInfoWithBundleIdentifier(kCedar))
        << "the registry takes the news in on the main queue";
    EXPECT_TRUE(launcher->isApplicationDeletable(kCedar));
    drain();
    ASSERT_TRUE(HDRSHLApplicationsManager::sharedInstance().applicationInfoWithBundleIdentifier(kCedar));
    EXPECT_FALSE(launcher->isApplicationDeletable(kCedar)) << "not a user app";
}

}  // namespace
}  // namespace whirlex
