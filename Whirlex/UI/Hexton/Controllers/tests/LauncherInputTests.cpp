// The launcher's answers to the user: which navigation request a tap, the crown or its rotation
// makes in each view mode, what is dropped, edit mode and what ends it, and the delete
// confirmation with its uninstall.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.h"
#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "Whirlex/Launch/Whirlex.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationController.h"
#include "Whirlex/UI/TileNavigation/WLXUIMainViewController.h"
#include "Whirlex/UI/Hexton/Controllers/WLXAppDeleteConfirmationAlertItem.h"
#include "Whirlex/UI/Hexton/Controllers/WLXLauncherViewController.h"
#include "Whirlex/UI/Hexton/Controllers/tests/LauncherTestSupport.h"
#include "Whirlex/UI/Hexton/Layout/WLXInterpolatedHexLayout.h"
#include "Whirlex/UI/Hexton/Layout/WLXWarpCacheWriter.h"
#include "Whirlex/UI/Hexton/Models/WLXShellResources.h"
#include "Whirlex/UI/Hexton/Views/WLXUIApplicationIconView.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/scene/ApplicationLibrary.h"
#include "kestros/scene/WorkspaceEventQueue.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {
namespace {

using kestros::wlx::WLXPIBacklightDidTurnOff;
using kestros::wlx::WLXPIWeakNotificationCenter;
namespace plist = kestros::plist;

// Alder is the app the tests install first. Birch serves as a second app or a placeholder, and
// cedar as the hidden app, the system app or a second placeholder, depending on the test.
constexpr const char* kAlder = "com.example.alder";
constexpr const char* kBirch = "com.example.birch";
constexpr const char* kCedar = "com.example.cedar";

// The root of the navigation chain: records every request that reaches it and handles none.
class RecordingRoot : public WLXNavigationHandling {
public:
    // The request is recorded when the chain asks whether it can be handled, so a request put to
    // this object twice would be counted twice. The answer false means that no navigation follows,
    // and the launcher's zoom stays where the test set it.
    bool canHandleNavigationRequest(const WLXNavigationRequestPtr& r) override {
        requests.push_back(r);
        return false;
    }
    // Emptied by the fixture's requests(), which moves the list out.
    std::vector<WLXNavigationRequestPtr> requests;
};

// What usage metering was told of activations.
class RecordingMeter : public kestros::wlx::WLXPIUsageMeteringManager {
public:
    void pushUILayer(const std::string&, const std::string&, int) override {}
    void popUILayer(int) override {}
    void logGlanceName(const std::string&) override {}
    // Bundle and reason are joined with a slash, so a tap on alder is kept as
    // "com.example.alder/tapped" and one string comparison checks both.
    void logAppActivation(const std::string& b, const std::string& reason) override { activations.push_back(b + "/" + reason); }
    std::vector<std::string> activations;
};

// Stands in for a running zoom that holds the crown: it counts the events the launcher passes on
// to it.
class CrownHandler : public WLXCrownInputEventHandler {
public:
    void handleCrownInputEvent(const kestros::ui::CrownEvent&) override { ++events; }
    int events = 0;
};

// Runs the launcher in a plain window with a recording root handler. Requests are seen but not
// carried out, so a test that needs the overview, a mid zoom or a finished zoom sets it with
// setZoom itself.
class LauncherInputTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        // Turns on all 64 log categories, because many tests recognise the branch taken by its log
        // line.
        kestros::wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        ASSERT_TRUE(whirlex::testing::installLauncherResources());
        root = std::make_shared<RecordingRoot>();
        // The handler is a shared instance, so this puts the test's own recorder in place of the
        // one left by the test before.
        WLXNavigationHandler::sharedInstance()->setRootHandler(root);
        meter = std::make_shared<RecordingMeter>();
        kestros::wlx::WLXPIUsageMetering::setManager(meter);
    }
    void TearDown() override {
        // The provider is global and some tests replace it. Clearing it here also covers a test
        // that stopped early at a failed ASSERT.
        WLXAppRemovalRestriction::setValueProviderForTests(nullptr);
        // Time moves on while the window and launcher still exist, so that delayed work such as an
        // animation's end finds live objects.
        advance(std::chrono::seconds(2));
        window.reset();
        launcher.reset();
        WorkspaceTest::TearDown();
    }
    // The shell layer with the apps, and the launcher shown in a key window.
    void start(std::initializer_list<const char*> apps) {
        // The apps go in before the shell starts, so they are there when it first loads its
        // applications. A test that installs one later has to call rescan() and drain() itself.
        // The flag true marks an app the user may remove; false makes a system app.
        for (auto a : apps) installApp(a, true);
        startShell(true);
        launcher = WLXLauncherViewController::create();
        window = kestros::ui::Window::create();
        window->setRootViewController(launcher);
        window->makeKeyAndVisible();
        // Icon positions come from the layout, so it is brought up to date before a test asks for
        // them.
        launcher->fieldOfIconsView()->layoutIfNeeded();
        drain();
    }
    // A finger on the node's icon, as the field shows it now.
    void tap(const WLXHexAppNodePtr& n) {
        auto field = launcher->fieldOfIconsView();
        field->layoutIfNeeded();
        auto a = field->layout()->layoutAttributesForItemAtHex(n->hex());
        // Layout attributes give an icon's centre relative to the middle of the field, while the
        // window wants a point measured from its corner; adding half the bounds converts between
        // them. An icon at (0, 0) is thus tapped in the exact middle. This relies on the field
        // filling the window from its origin.
        window->tap({field->bounds().width() / 2 + a.centerX(), field->bounds().height() / 2 + a.centerY()});
    }
    // The requests made since the last call, once the workspace has reached them.
    std::vector<WLXNavigationRequestPtr> requests() {
        // Requests travel through the workspace queue, so without the drain the list could be read
        // before they arrive.
        drain();
        // The exchange leaves an empty list behind. A following call therefore reports just what
        // was requested since, and an empty result proves that the action in between asked for
        // nothing.
        return std::exchange(root->requests, {});
    }
    // Gives null for a bundle without an icon in the graph; the uninstall test relies on this to
    // see that the icon is gone.
    WLXHexAppNodePtr node(const std::string& b) { return launcher->iconGraph()->nodeWithBundleIdentifier(b); }
    // The clock is the node at the origin of the hex grid, so "centred on the clock" and "centred
    // on (0, 0)" mean the same in these tests.
    WLXHexAppNodePtr clock() { return launcher->iconGraph()->nodeAtHex({0, 0}); }
    // Scrolls at once, without animation, and lays out again so that the centred hex is current
    // when the next input arrives.
    void centre(const WLXHexAppNodePtr& n) {
        auto field = launcher->fieldOfIconsView();
        field->setContentOffset(field->contentOffsetToCenterHex(n->hex()));
        field->layoutIfNeeded();
    }
    // The hex of the graph nearest to the centre with no node.
    WLX::Hex emptyHexBeside(const WLXHexAppNodePtr& n) {
        // Tries the six neighbours of n in direction order 0 to 5 and takes the first without a
        // node.
        for (int d = 0; d < 6; ++d) {
            auto h = n->hex().neighbor(d);
            if (!launcher->iconGraph()->nodeAtHex(h)) return h;
        }
        // With all six neighbours taken the test is marked as failed but runs on, and n's own hex
        // is returned because the function has to answer something.
        ADD_FAILURE() << "no empty hex";
        return n->hex();
    }

    std::shared_ptr<RecordingRoot> root;
    std::shared_ptr<RecordingMeter> meter;
    std::shared_ptr<WLXLauncherViewController> launcher;
    kestros::ui::WindowPtr window;
};

// Gives nullopt when the key is absent or holds something other than a number, so comparing the
// result with a plain double fails cleanly in both cases.
std::optional<double> number(const WLXNavigationRequestPtr& r, const char* key) {
    auto* v = r->userInfoValue(key);
    return v && v->isNumber() ? std::optional<double>(v->asDouble()) : std::nullopt;
}

TEST_F(LauncherInputTest, TapsOnTheFieldLaunchTheAppOrTheClock) {
    start({kAlder});
    tap(node(kAlder));
    auto r = requests();
    // ASSERT rather than EXPECT, because the lines after it index r[0] and would read past the end
    // of an empty list.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0]->isLocation("application"));
    EXPECT_TRUE(r[0]->animated());
    EXPECT_EQ(r[0]->bundleIdentifier(), kAlder);
    // A tap starts a zoom that runs by itself; turning the crown sends the same location with
    // interactive set to true.
    EXPECT_EQ(r[0]->userInfoBool("interactive"), false);
    EXPECT_EQ(number(r[0], "launchAppReason"), 1.0);
    // The number's kind is part of what is checked: the reason has to be stored as an unsigned
    // integer, which the comparison with 1.0 above cannot tell.
    EXPECT_TRUE(kestros::plist::isUnsignedKind(r[0]->userInfoValue("launchAppReason")->numberKind()));
    // Comparing the whole vector also proves that the launch was reported once and not twice.
    EXPECT_EQ(meter->activations, std::vector<std::string>{std::string(kAlder) + "/tapped"});

    tap(clock());
    r = requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0]->isLocation("clockFace"));
    EXPECT_EQ(r[0]->userInfoBool("interactive"), false);
    // From the field the clock request carries no bundle. In the overview the same tap does name
    // the clock's bundle, as the overview test checks.
    EXPECT_FALSE(r[0]->bundleIdentifier());

    // A test icon launches the app it was made from.
    launcher->setHasFakeApps(true);
    // The suffix is cut off before the launch: "com.example.alder.WLXFAKE.3" has to come out as
    // "com.example.alder".
    launcher->tappedIconWithBundleIdentifier(std::string(kAlder) + ".WLXFAKE.3");
    r = requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]->bundleIdentifier(), kAlder);

    // On the field an empty hex does nothing.
    launcher->tappedEmptyHex(emptyHexBeside(clock()));
    // In the overview the same call does make a request, for the closest icon.
    EXPECT_TRUE(requests().empty());
}

TEST_F(LauncherInputTest, LaunchesThatCannotHappenAreDropped) {
    start({kAlder});
    kestros::scene::ApplicationLibrary::sharedInstance().addPlaceholder({kBirch, "Birch", 0.4});
    drain();
    // Makes sure birch really is an installing placeholder; otherwise its launch would be dropped
    // merely for being unknown and the case would prove nothing.
    ASSERT_TRUE(WLXUIWhirlexApplicationStore::sharedInstance()->isInstallingPlaceholder(kBirch));
    // Installed but hidden from the field: the store does not have it.
    installApp(kCedar, true, "<key>tags</key><array><string>hidden</string></array>");
    kestros::scene::ApplicationLibrary::sharedInstance().rescan();
    drain();
    // The applications manager must know cedar although the icon store does not. That difference
    // is what sets this case apart from the unknown bundle.
    ASSERT_TRUE(HDRSHLApplicationsManager::sharedInstance().applicationInfoWithBundleIdentifier(kCedar));

    // The error line is expected just for cedar, which the manager knows but the store lacks. A
    // placeholder and a wholly unknown bundle are dropped without it.
    struct Case {
        const char* bundle;
        bool logged;
    } cases[] = {{kBirch, false}, {"com.example.unknown", false}, {kCedar, true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.bundle);
        logs().clear();
        // Calls the dispatch directly, since the hidden and the unknown bundle have no icon on the
        // field to tap.
        launcher->dispatchZoomNavigationRequest(c.bundle, false);
        EXPECT_TRUE(requests().empty());
        EXPECT_EQ(logs().contains(std::string("ERROR: could not find bundle: ") + c.bundle +
                                  " to launch from navigation request"),
                  c.logged);
    }
    // A dropped launch must not be reported to usage metering either; this one check covers the
    // three cases above.
    EXPECT_TRUE(meter->activations.empty());
}

TEST_F(LauncherInputTest, EachLogIsWrittenOnlyUnderItsCategory) {
    start({kAlder});
    installApp(kCedar, true, "<key>tags</key><array><string>hidden</string></array>");
    kestros::scene::ApplicationLibrary::sharedInstance().rescan();
    drain();
    auto& center = WLXPIWeakNotificationCenter::defaultCenter();
    // Pairs one category bit with a log text and the action that writes it. The editing cases
    // enter edit mode inside the action, because each action runs twice and ends editing both
    // times.
    struct Case {
        uint64_t category;
        const char* log;
        std::function<void()> act;
    } cases[] = {
        {uint64_t(1) << 1, "Crown tapped on app launcher, zooming up to clock",
         [&] { launcher->handleButton(1, 2, 0, 0); }},
        {uint64_t(1) << 1, "Crown tapped on app launcher, ending editing",
         [&] { launcher->handleLongPress(); launcher->handleButton(1, 2, 0, 0); }},
        {uint64_t(1) << 2, "backlight off, ending editing",
         [&] { launcher->handleLongPress(); center.post(WLXPIBacklightDidTurnOff); }},
        {uint64_t(1) << 2, "windowDidResignKeyNotification ending editing",
         [&] { launcher->handleLongPress(); center.post(kWLXWindowDidResignKeyNotification, window.get()); }},
        {uint64_t(1) << 25, "ERROR: could not find bundle: ",
         [&] { launcher->dispatchZoomNavigationRequest(kCedar, false); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.log);
        for (bool on : {true, false}) {
            // The first round turns on this category alone, the second everything but it. For bit
            // 1 the masks are 0x2 and 0xFFFFFFFFFFFFFFFD. A log tied to a different bit would fail
            // both rounds.
            kestros::wlx::WLXLoggingSetMaskForTests(on ? c.category : ~c.category);
            logs().clear();
            c.act();
            // The result is thrown away; the call drains the workspace so that one round's request
            // cannot run into the next.
            requests();
            EXPECT_EQ(logs().contains(c.log), on);
            // The behaviour must not hang on logging: edit mode has to end in the silent round as
            // well.
            EXPECT_FALSE(launcher->isEditing());
        }
    }
    // The mask is global, so the full one is put back after the loop narrowed it.
    kestros::wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
}

TEST_F(LauncherInputTest, TapsInTheOverviewReturnToTheFieldOnThatIcon) {
    start({kAlder, kBirch});
    auto alder = node(kAlder);
    // Negative zoom is the overview, 0 the field and 1 the opened app or clock face. Two values
    // are tried because the request must start from the current zoom and not from a fixed one.
    for (float zoom : {-1.0f, -1.5f}) {
        SCOPED_TRACE(zoom);
        launcher->setZoom(zoom);
        launcher->tappedIconWithBundleIdentifier(kAlder);
        auto r = requests();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_TRUE(r[0]->isLocation("application"));
        EXPECT_EQ(r[0]->bundleIdentifier(), kAlder);
        // A tolerance is used because the float zoom is read back as a double; the end is a plain
        // 0.0 and can be compared exactly.
        EXPECT_NEAR(*number(r[0], "start"), zoom, 1e-6);
        EXPECT_EQ(number(r[0], "end"), 0.0);
        EXPECT_EQ(r[0]->userInfoValue("start")->numberKind(), kestros::plist::NumberKind::Float)
            << "the zoom goes as a float number";
        EXPECT_EQ(r[0]->userInfoValue("end")->numberKind(), kestros::plist::NumberKind::Double);
        // The key is absent altogether here, whereas a tap on the field sends it as false.
        EXPECT_FALSE(r[0]->userInfoValue("interactive"));
        EXPECT_EQ(launcher->fieldOfIconsView()->targetBundleIdentifier(), kAlder);
        auto o = launcher->fieldOfIconsView()->contentOffsetToCenterHex(alder->hex());
        // The layout must already be aimed at alder when the request goes out, so that the zoom
        // back to the field ends on the tapped icon.
        EXPECT_EQ(launcher->launcherLayout()->contentOffset().x, o.x);
        EXPECT_EQ(launcher->launcherLayout()->contentOffset().y, o.y);
        EXPECT_TRUE(meter->activations.empty()) << "returning to the field is not an activation";
    }
    // The clock's node goes back to the clock face; an empty hex uses the closest icon.
    launcher->setZoom(-1.0f);
    launcher->tappedIconWithBundleIdentifier(kWLXClockBundleIdentifier);
    auto r = requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0]->isLocation("clockFace"));
    EXPECT_EQ(r[0]->bundleIdentifier(), kWLXClockBundleIdentifier);

    auto empty = emptyHexBeside(alder);
    // Worked out before the tap, so that the expected icon does not depend on anything the tap
    // changes.
    auto closest = launcher->fieldOfIconsView()->closestIconHexToHex(empty);
    launcher->tappedEmptyHex(empty);
    r = requests();
    ASSERT_EQ(r.size(), 1u);
    // The zoom is still -1 here, as the recording root carried out none of the requests. The empty
    // hex therefore takes the overview's path and borrows the bundle of the nearest icon.
    EXPECT_EQ(r[0]->bundleIdentifier(), launcher->iconGraph()->nodeAtHex(closest)->bundleIdentifier());
}

TEST_F(LauncherInputTest, CrownPressAtRestGoesToTheClockCentringItFirstWhenOffCentre) {
    start({kAlder});
    struct Case {
        bool alderCentred;
        bool centerClockThenZoom;
        const char* log;
    } cases[] = {
        {false, false, "Crown tapped on app launcher, zooming up to clock"},
        {true, true, "Crown tapped on app launcher, animating to center clock and then zooming up to clock"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.log);
        // Sets the centred hex afresh for each case, because that alone decides between the two
        // log lines and the two values of centerClockThenZoom.
        centre(c.alderCentred ? node(kAlder) : clock());
        logs().clear();
        // The first argument is the button, 1 being the crown. The second is the kind of event: 2
        // is a press and 3 a double press.
        EXPECT_TRUE(launcher->handleButton(1, 2, 10, 20));
        EXPECT_TRUE(logs().contains(c.log));
        auto r = requests();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_TRUE(r[0]->isLocation("clockFace"));
        EXPECT_EQ(r[0]->userInfoBool("centerClockThenZoom"), c.centerClockThenZoom);
    }
    // Other buttons and events are left to other handlers.
    EXPECT_FALSE(launcher->handleButton(2, 2, 0, 0));
    // Even for the crown, the event kinds 4 and 0 are declined, and the check below shows that
    // none of the three calls left a request behind.
    EXPECT_FALSE(launcher->handleButton(1, 4, 0, 0));
    EXPECT_FALSE(launcher->handleButton(1, 0, 0, 0));
    EXPECT_TRUE(requests().empty());
}

TEST_F(LauncherInputTest, CrownPressInTheOverviewCentresTheClock) {
    start({kAlder});
    // Starts away from the clock, so that the clock becoming the target is a real change and not
    // the state the test began with.
    centre(node(kAlder));
    launcher->setZoom(-1.0f);
    EXPECT_TRUE(launcher->handleButton(1, 2, 0, 0));
    EXPECT_TRUE(logs().contains("Crown tapped on app launcher, animating to center clock"));
    auto r = requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0]->isLocation("clockFace"));
    EXPECT_EQ(r[0]->bundleIdentifier(), kWLXClockBundleIdentifier);
    // The start value tells the zoom where it begins; here it is the overview's -1 and not the
    // field's 0.
    EXPECT_EQ(number(r[0], "start"), -1.0);
    EXPECT_EQ(launcher->fieldOfIconsView()->targetBundleIdentifier(), kWLXClockBundleIdentifier);
}

TEST_F(LauncherInputTest, CrownDuringAZoomIsReplayedAfterTheRunningTransaction) {
    start({kAlder});
    // 0.5 lies between the field at 0 and the opened app at 1, which is what the launcher takes
    // for the middle of a zoom.
    launcher->setZoom(0.5f);
    // A transaction holds the workspace, as the zoom does.
    auto hold = std::make_shared<HDRSHLTransaction>();
    // A transaction with an open milestone cannot finish, so the workspace stays busy until
    // satisfyMilestone is called further down.
    hold->addMilestone("zoom");
    workspace->executeOrAppendTransaction(hold, "zoom");
    drain();
    ASSERT_TRUE(workspace->isBusy());

    // True means the press is taken, although its effect is put off.
    EXPECT_TRUE(launcher->handleButton(1, 2, 7, 8));
    EXPECT_TRUE(logs().contains("Crown tapped on app launcher, while mid zoom, queueing to do later"));
    EXPECT_TRUE(launcher->handleButton(1, 3, 7, 9));
    EXPECT_TRUE(logs().contains("Crown double tapped on app launcher, while mid zoom, queueing to do later"));
    EXPECT_TRUE(requests().empty());
    // While the hold lasts there must be neither a request nor a replay; both presses are just
    // waiting.
    EXPECT_FALSE(logs().contains("Posting deferred crown tap"));

    // Completing the milestone ends the transaction and lets the drain run the two queued presses.
    hold->satisfyMilestone("zoom");
    drain();
    EXPECT_TRUE(logs().contains("Posting deferred crown tap"));
    EXPECT_TRUE(logs().contains("Posting deferred crown double tap"));
    // The log shows that the replays were posted; the executed event names show that they went
    // through the workspace queue, behind the transaction.
    auto names = kestros::scene::WorkspaceEventQueue::sharedInstance().executedEventNames();
    auto has = [&](const char* n) {
        return std::any_of(names.begin(), names.end(), [&](auto& e) { return e.find(n) != std::string::npos; });
    };
    EXPECT_TRUE(has("crown tapped while zooming"));
    EXPECT_TRUE(has("crown double tapped while zooming"));
}

TEST_F(LauncherInputTest, CrownPressWhileAnAppStillLaunchesCancelsTheLaunch) {
    start({kAlder});
    // The launch made alder the target and zoomed into it.
    launcher->setTargetHexForBundleIdentifier(kAlder, true, false, false);
    // At zoom 1 with a transaction still running, the launcher sees an app that is on its way to
    // the front, which is a different case from the mid zoom at 0.5.
    launcher->setZoom(1.0f);
    launcher->fieldOfIconsView()->layoutIfNeeded();
    auto launch = std::make_shared<HDRSHLTransaction>();
    launch->addMilestone("launched");
    workspace->executeOrAppendTransaction(launch, "launch");
    drain();
    ASSERT_TRUE(workspace->isBusy());
    // The press must find an app centred and not the clock, or another branch would answer it.
    ASSERT_NE(launcher->fieldOfIconsView()->centeredHex(), WLX::Hex(0, 0));
    EXPECT_FALSE(launcher->handleButton(1, 2, 0, 0)) << "the press goes on to other handlers";
    EXPECT_TRUE(logs().contains("Crown pressed mid launch"));
    // The press does not wait for the launch: it fails the running transaction and then asks for
    // the field again.
    EXPECT_TRUE(launch->isFailed());
    auto r = requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0]->isLocation("appLauncher"));
    // A plain request for the launcher, without start, end or interactive values.
    EXPECT_FALSE(r[0]->userInfo());
}

TEST_F(LauncherInputTest, CrownDoublePressOnlyEndsEditing) {
    start({kAlder});
    // Outside edit mode a double press at rest is declined, so that another handler can use it.
    EXPECT_FALSE(launcher->handleButton(1, 3, 0, 0));
    launcher->handleLongPress();
    ASSERT_TRUE(launcher->isEditing());
    // View mode 2 is editing and 1 is the field at rest, to which ending the edit must return.
    EXPECT_EQ(launcher->viewMode(), 2);
    EXPECT_TRUE(launcher->handleButton(1, 3, 0, 0));
    EXPECT_FALSE(launcher->isEditing());
    EXPECT_EQ(launcher->viewMode(), 1);
    // A press ends it too, and asks for nothing else.
    launcher->handleLongPress();
    EXPECT_TRUE(launcher->handleButton(1, 2, 0, 0));
    EXPECT_TRUE(logs().contains("Crown tapped on app launcher, ending editing"));
    EXPECT_FALSE(launcher->isEditing());
    // While editing, the same press that would otherwise go to the clock is used up by leaving
    // edit mode.
    EXPECT_TRUE(requests().empty());
}

TEST_F(LauncherInputTest, TurningTheCrownZoomsIntoTheCentredIconOrFeedsTheRunningZoom) {
    start({kAlder});
    // The turn acts on whatever icon is centred, so alder is put there in place of the clock.
    centre(node(kAlder));
    kestros::ui::CrownEvent e{0.05, 0.5, 0};
    EXPECT_TRUE(launcher->wheelChangedWithEvent(e));
    auto r = requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0]->isLocation("application"));
    EXPECT_EQ(r[0]->bundleIdentifier(), kAlder);
    // Interactive tells the zoom to follow the crown, where a tap's zoom runs on its own.
    EXPECT_EQ(r[0]->userInfoBool("interactive"), true);
    EXPECT_EQ(launcher->fieldOfIconsView()->targetBundleIdentifier(), kAlder);

    // A zoom that holds the crown only hears it.
    auto handler = std::make_shared<CrownHandler>();
    launcher->setCrownInputHandler(handler);
    // With a handler set, the turn is passed to it and no second zoom is requested.
    EXPECT_TRUE(launcher->crownRotated(e));
    EXPECT_EQ(handler->events, 1);
    EXPECT_TRUE(requests().empty());
    // Removed again so that the busy check below tests the launcher's own refusal and not the
    // handler.
    launcher->setCrownInputHandler(nullptr);

    // A busy workspace or edit mode: nothing.
    auto hold = std::make_shared<HDRSHLTransaction>();
    hold->addMilestone("m");
    workspace->executeOrAppendTransaction(hold, "busy");
    drain();
    EXPECT_FALSE(launcher->wheelChangedWithEvent(e));
    EXPECT_TRUE(requests().empty());
    hold->satisfyMilestone("m");
    drain();
    launcher->handleLongPress();
    // The handler is back on purpose: the count staying at 1 shows that edit mode stops the crown
    // before it reaches a handler.
    launcher->setCrownInputHandler(handler);
    EXPECT_FALSE(launcher->wheelChangedWithEvent(e));
    EXPECT_EQ(handler->events, 1);
    EXPECT_TRUE(requests().empty());
}

TEST_F(LauncherInputTest, EditModeEndsOnTheEventsThatLeaveIt) {
    start({kAlder});
    // Three of the four events below arrive as notifications, so without the observers those cases
    // could not end editing.
    ASSERT_TRUE(launcher->isObservingNotifications()) << "the launcher appeared";
    auto& center = WLXPIWeakNotificationCenter::defaultCenter();
    // The alert case posts with the fixture as sender, so any sender will do there. The window
    // case has to name the launcher's own window, as the check after the loop shows.
    struct Case {
        const char* log;
        std::function<void()> event;
    } cases[] = {
        {"backlight off, ending editing", [&] { center.post(WLXPIBacklightDidTurnOff); }},
        {"alertPresentedNotification ending editing", [&] { center.post(kWLXAlertPresentedNotification, this); }},
        {"windowDidResignKeyNotification ending editing",
         [&] { center.post(kWLXWindowDidResignKeyNotification, window.get()); }},
        {"viewWillDisappear ending editing", [&] { launcher->viewWillDisappear(false); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.log);
        launcher->handleLongPress();
        ASSERT_TRUE(launcher->isEditing());
        // Cleared after edit mode has begun, so the line found below was written by the event
        // itself.
        logs().clear();
        c.event();
        EXPECT_TRUE(logs().contains(c.log));
        EXPECT_FALSE(launcher->isEditing());
        EXPECT_EQ(launcher->viewMode(), 1);
        // Leaving edit mode must also undo what it did to the view's transform, or the field would
        // stay changed on the screen.
        EXPECT_EQ(launcher->view()->layer()->transform(), kestros::ui::Transform3D::identity());
    }
    // Another window resigning key leaves edit mode on.
    launcher->handleLongPress();
    auto other = kestros::ui::Window::create();
    center.post(kWLXWindowDidResignKeyNotification, other.get());
    EXPECT_TRUE(launcher->isEditing());
    // Edit mode is still on after the refused notification and is ended by hand.
    launcher->setEditing(false, false);
}

TEST_F(LauncherInputTest, TapInEditModeOffersToDeleteAndTheConfirmationUninstalls) {
    start({kAlder});
    installApp(kBirch, true, "", "Birch Notes");
    kestros::scene::ApplicationLibrary::sharedInstance().rescan();
    drain();
    launcher->handleLongPress();
    auto manager = WLXAlertManager::sharedInstance();

    // The clock cannot be deleted: a tap on it offers nothing.
    tap(clock());
    // The tap and the alert it may raise both pass through queues, so an empty alert list means
    // something only after the drain.
    drain();
    EXPECT_TRUE(manager->activeAlerts().empty());
    EXPECT_TRUE(requests().empty());

    ASSERT_TRUE(node(kBirch));
    tap(node(kBirch));
    drain();
    auto alerts = manager->activeAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    auto item = std::dynamic_pointer_cast<WLXAppDeleteConfirmationAlertItem>(alerts[0].item);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->application()->bundleIdentifier(), kBirch);
    // The order is part of the contract: index 0 deletes and index 1 cancels, and the test runs
    // the handler at index 0 below.
    ASSERT_EQ(item->actions().size(), 2u);
    EXPECT_EQ(item->actions()[1].style, WLXAppDeleteConfirmationAlertItem::kActionStyleCancel);
    EXPECT_EQ(item->message(), "") << "without the shell's text table the warning is the empty default";
    // The confirmation on screen keeps edit mode.
    advance(std::chrono::seconds(1));
    // An alert from elsewhere ends editing, but the launcher's own confirmation must not, so that
    // the user can go on deleting after it closes.
    EXPECT_TRUE(launcher->isEditing());

    // Runs what the delete button would run, without finding the button on the screen.
    item->actions()[0].handler();
    drain();
    advance(std::chrono::seconds(1));
    // The uninstall finishes in its own time, so the test waits for it, up to five seconds, and
    // then drains so that the launcher hears of it before the graph is checked.
    EXPECT_TRUE(HDRSHLApplicationsManager::sharedInstance().waitForUninstallsToComplete(std::chrono::seconds(5)));
    drain();
    EXPECT_FALSE(HDRSHLApplicationsManager::sharedInstance().applicationInfoWithBundleIdentifier(kBirch));
    EXPECT_FALSE(node(kBirch)) << "the graph closes the gap";
    EXPECT_TRUE(manager->activeAlerts().empty());
    launcher->setEditing(false, false);
}

TEST_F(LauncherInputTest, TheConfirmationRefusesWhatMayNotBeRemoved) {
    start({kAlder});
    installApp(kCedar, false);  // a system app
    kestros::scene::ApplicationLibrary::sharedInstance().rescan();
    drain();
    struct Case {
        const char* bundle;
        int restriction;
    } cases[] = {{kCedar, 0}, {kAlder, 2}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.bundle);
        // The value is captured by copy, since the provider outlives this pass of the loop.
        WLXAppRemovalRestriction::setValueProviderForTests([r = c.restriction] { return r; });
        auto app = HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(c.bundle);
        ASSERT_TRUE(app);
        auto item = std::make_shared<WLXAppDeleteConfirmationAlertItem>(app, "gone?");
        item->configureAlert();
        EXPECT_EQ(item->message(), "gone?");
        // Called directly, past the launcher's own checks, to show that the confirmation item
        // refuses by itself as well.
        item->deleteApplication();
        drain();
        EXPECT_TRUE(HDRSHLApplicationsManager::sharedInstance().applicationInfoWithBundleIdentifier(c.bundle));
        EXPECT_FALSE(app->isUninstalled());
    }
    // No app at all: nothing to do.
    std::make_shared<WLXAppDeleteConfirmationAlertItem>(nullptr, "")->deleteApplication();
}

TEST_F(LauncherInputTest, DeletionIsOfferedOnlyInEditModeForDeletableNodes) {
    start({kAlder});
    auto manager = WLXAlertManager::sharedInstance();
    centre(clock());
    // The tap serves to make alder the last touched node, which is the one the confirmation would
    // be about; its launch request is dropped on the next line.
    tap(node(kAlder));  // a launch request, and the node is the last touched
    (void)requests();
    launcher->presentDeleteApplicationConfirmationController();  // not editing
    launcher->handleLongPress();
    WLXAppRemovalRestriction::setValueProviderForTests([] { return 2; });
    launcher->presentDeleteApplicationConfirmationController();  // removal forbidden
    drain();
    // One check covers both attempts, since nothing in between closes an alert: the first was made
    // outside edit mode, the second under a restriction.
    EXPECT_TRUE(manager->activeAlerts().empty());
    launcher->setEditing(false, false);
}

TEST_F(LauncherInputTest, WarningTextNamesTheAppOrTheDownload) {
    // Builds a small shell bundle with an English text table, so that the warning has a real
    // pattern to fill in.
    auto b = std::filesystem::path(kestros::root::path("/System/Library/CoreServices/Whirlex.app"));
    std::filesystem::create_directories(b / "en.lproj");
    std::ofstream(b / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                    << "<key>CFBundleIdentifier</key><string>com.quillon.whirlex</string></dict></plist>";
    std::ofstream(b / "en.lproj" / "General.strings") << "\"DELETE_WARNING_LABEL\" = \"Delete %@ and its data?\";\n";
    // Set before start(), so that the shell already finds this bundle when it looks up its texts.
    setenv("KESTROS_BUNDLE_PATH", b.c_str(), 1);
    start({kAlder});
    kestros::scene::ApplicationLibrary::sharedInstance().addPlaceholder({kCedar, "Cedar Maps", 0.2});
    drain();
    // Made by hand and not part of the graph; the warning needs only the node's bundle identifier
    // to find the name.
    auto cedar = std::make_shared<WLXHexAppNode>(kCedar, WLX::Hex(3, 0));
    // Alder was installed without a display name, so its identifier stands in for the name.
    EXPECT_EQ(launcher->deleteApplicationWarningStringForNode(node(kAlder)), "Delete com.example.alder and its data?");
    EXPECT_EQ(launcher->deleteApplicationWarningStringForNode(cedar), "Delete Cedar Maps and its data?");
    // No app or download has this identifier, so %@ becomes an empty string and "Delete %@ and its
    // data?" keeps both spaces around it.
    EXPECT_EQ(launcher->deleteApplicationWarningStringForNode(std::make_shared<WLXHexAppNode>("com.example.none", WLX::Hex(4, 0))),
              "Delete  and its data?");
    // The variable belongs to the whole process, and the delete test expects an empty warning
    // because no text table is found.
    unsetenv("KESTROS_BUNDLE_PATH");
}

// The application object's button dispatch and the root view controller, as the running shell
// has them: the crown reaches the icon field only while it is in front.
class ShellCrownTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        kestros::wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
        ASSERT_TRUE(whirlex::testing::installLauncherResources());
        installApp(kAlder, true);
        // The wearer keeps looking: the screen does not go off by itself while the field is used.
        kestros::prefs::UserDefaults("com.quillon.system.prefs").setBool(true, "DisableAutoDim");
        startShell(true);
        // The screen has to be on before the interface starts, as the crown is heard only while it
        // is lit.
        HDRSHLBacklight::sharedInstance()->onForReason(29);
        app = Whirlex::create();
        app->startUI();
        // Starting the interface queues work and animations; the tests expect to begin at rest on
        // the clock face.
        settle();
    }
    void TearDown() override {
        // Lets the animations of leaving edit mode finish.
        advance(std::chrono::seconds(2));
        // The app is null when SetUp stopped at a failed ASSERT. Otherwise the window is hidden
        // before the app that owns it goes.
        if (auto w = app ? app->mainWindow() : nullptr) w->setHidden(true);
        app.reset();
        WorkspaceTest::TearDown();
    }
    void settle() {
        drain();
        // The icon field's zooms run on the main run loop's display link.
        for (int i = 0; i < 8; ++i) {
            // Eight rounds of 500 milliseconds give the display link up to four seconds of real
            // frames, with a drain after each so that work queued by a frame is done before the
            // next round.
            kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, std::chrono::milliseconds(500));
            drain();
        }
        // Timers that follow the test's own clock are not moved by the run loop, so they are
        // carried forward separately.
        advance(std::chrono::seconds(15));
    }
    void go(const char* location) {
        // Goes through the shared handler with animation, as a user's action would, so the real
        // root controllers carry it out; settle() then waits for the end of the zoom.
        WLXNavigationHandler::sharedInstance()->handleNavigationRequest(WLXNavigationRequest::navigationRequest(location, true));
        settle();
    }
    std::shared_ptr<WLXLauncherViewController> launcher() { return app->mainController()->launcherViewController(); }
    // The class name of the front controller tells which screen is shown: the tile navigation for
    // the clock, the launcher for the field, or an application.
    std::string top() { return app->mainController()->navController()->topViewController()->className(); }
    std::shared_ptr<Whirlex> app;
};

TEST_F(ShellCrownTest, TheFieldInFrontTakesTheCrownAndReplaysAPressThatCameMidZoom) {
    ASSERT_EQ(top(), "WLXUITileNavigationController");
    EXPECT_FALSE(launcher()->isInFront());
    go(WLXNavigationLocationAppLauncher);
    ASSERT_EQ(top(), "WLXLauncherViewController");
    ASSERT_TRUE(launcher()->isInFront());

    // A touch on the field ends when the crown is pressed.
    auto window = app->mainWindow();
    // A double press at rest is not the field's, yet it ends the touch as well.
    window->sendTouch(8, kestros::ui::TouchPhase::Began, {window->bounds().width() / 2, window->bounds().height() / 2});
    ASSERT_TRUE(launcher()->fieldOfIconsView()->pressedIcon());
    // Sent straight to the launcher, because the answer false has to be seen from the launcher
    // itself; the single press below goes through the application's dispatch.
    EXPECT_FALSE(launcher()->handleButton(1, 3, 5, 6));
    EXPECT_FALSE(launcher()->fieldOfIconsView()->pressedIcon()) << "the double press cancelled the touch";
    // A new touch number, since the first touch was cancelled on the field but its finger was not
    // lifted.
    window->sendTouch(9, kestros::ui::TouchPhase::Began, {window->bounds().width() / 2, window->bounds().height() / 2});
    ASSERT_TRUE(launcher()->fieldOfIconsView()->pressedIcon()) << "the clock's icon is pressed";
    EXPECT_TRUE(app->handleButton(1, 2, 11, 12));
    EXPECT_TRUE(logs().contains("Crown tapped on app launcher, zooming up to clock"));
    EXPECT_FALSE(launcher()->fieldOfIconsView()->pressedIcon()) << "the press of the touch was cancelled";
    settle();
    EXPECT_EQ(top(), "WLXUITileNavigationController");

    // In the middle of a zoom the press waits for the running transaction, then comes again.
    go(WLXNavigationLocationAppLauncher);
    ASSERT_EQ(top(), "WLXLauncherViewController");
    launcher()->setZoom(0.5f);
    auto hold = std::make_shared<HDRSHLTransaction>();
    hold->addMilestone("zoom");
    workspace->executeOrAppendTransaction(hold, "zoom");
    drain();
    logs().clear();
    // The application reports the press as taken, although the launcher has merely queued it.
    EXPECT_TRUE(app->handleButton(1, 2, 21, 22));
    EXPECT_TRUE(logs().contains("while mid zoom, queueing to do later"));
    settle();
    // Even after settling, the field is still in front: the hold keeps the press waiting.
    EXPECT_EQ(top(), "WLXLauncherViewController");
    // Has to come before the milestone is satisfied. With the zoom still at 0.5 the replayed press
    // would find the middle of a zoom again instead of a field at rest.
    launcher()->setZoom(0.0f);  // the zoom ended
    hold->satisfyMilestone("zoom");
    settle();
    EXPECT_TRUE(logs().contains("Posting deferred crown tap"));
    EXPECT_EQ(top(), "WLXUITileNavigationController") << "the replayed press went to the clock face";
}

TEST_F(ShellCrownTest, EditModeOutlastsTheDeleteConfirmationButNotAnotherKeyWindow) {
    installApp(kBirch, true);
    kestros::scene::ApplicationLibrary::sharedInstance().rescan();
    go(WLXNavigationLocationAppLauncher);
    ASSERT_TRUE(launcher()->isInFront());
    auto field = launcher()->fieldOfIconsView();
    auto birch = launcher()->iconGraph()->nodeWithBundleIdentifier(kBirch);
    ASSERT_TRUE(birch);
    launcher()->handleLongPress();
    // Edit mode animates the field, so the icon's position is read after the animation has ended.
    settle();
    field->layoutIfNeeded();
    auto a = field->layout()->layoutAttributesForItemAtHex(birch->hex());
    // The same conversion as in LauncherInputTest::tap: half the field plus the icon's offset from
    // its middle.
    app->mainWindow()->tap({field->bounds().width() / 2 + a.centerX(), field->bounds().height() / 2 + a.centerY()});
    settle();
    auto alerts = WLXAlertManager::sharedInstance()->activeAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    ASSERT_TRUE(std::dynamic_pointer_cast<WLXAppDeleteConfirmationAlertItem>(alerts[0].item));
    EXPECT_TRUE(launcher()->isEditing());
    // Cancelled: still editing; then another window takes the key window and editing ends.
    std::dynamic_pointer_cast<WLXAppDeleteConfirmationAlertItem>(alerts[0].item)->cancel();
    settle();
    EXPECT_TRUE(WLXAlertManager::sharedInstance()->activeAlerts().empty());
    EXPECT_TRUE(launcher()->isEditing());
    // The main window must hold the key status before it can lose it, and the alert may have taken
    // it.
    app->mainWindow()->makeKeyWindow();
    auto other = kestros::ui::Window::create();
    logs().clear();
    other->makeKeyAndVisible();
    EXPECT_TRUE(logs().contains("windowDidResignKeyNotification ending editing"));
    EXPECT_FALSE(launcher()->isEditing());
    // Hidden so that the extra window does not stay on the screen during the teardown.
    other->setHidden(true);
}

TEST_F(ShellCrownTest, TurningTheCrownOnTheFieldZoomsIntoTheCentredIcon) {
    go(WLXNavigationLocationAppLauncher);
    ASSERT_TRUE(launcher()->isInFront());
    // The clock has to be the centred icon, since it decides where the zoom leads.
    ASSERT_EQ(launcher()->fieldOfIconsView()->centeredHex(), WLX::Hex(0, 0));
    // Wheel events reach windows only while the screen is on.
    WLXShellBacklight::onForReason(29);
    ASSERT_TRUE(WLXShellBacklight::isOn());
    // A turn that takes the zoom past half way: let go, it springs on into the clock.
    EXPECT_TRUE(app->mainWindow()->sendCrownRotation(0.25)) << "the field in front hears the crown";
    // No further turn follows, so the zoom finishes by itself. In the step tests below a turn of
    // 0.05 gives a zoom of about 0.13; at that rate 0.25 gives about 0.65, past the half.
    settle();
    EXPECT_EQ(top(), "WLXUITileNavigationController") << "an interactive zoom into the clock";
}

// A crown held zoom: each step of the crown, with frames run between them, must reach the zoom that
// the first step started, although the navigation shows the other end as soon as the zoom begins.
class ShellCrownStepsTest : public ShellCrownTest {
protected:
    void frames() {
        // Twenty milliseconds let a frame or so run. Using settle() here would let the zoom spring
        // to one of its ends between two steps.
        kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, std::chrono::milliseconds(20));
        drain();
    }
    // Turns the crown by each step in turn; answers the zoom seen after each one.
    std::vector<float> turn(const std::vector<double>& steps) {
        std::vector<float> seen;
        for (double d : steps) {
            EXPECT_TRUE(app->mainWindow()->sendCrownRotation(d)) << "step " << d << " was heard";
            frames();
            // Read after the frames, since the zoom is moved by them and not by the call that
            // sends the turn.
            seen.push_back(launcher()->zoom());
        }
        return seen;
    }
    void SetUp() override {
        ShellCrownTest::SetUp();
        go(WLXNavigationLocationAppLauncher);
        ASSERT_TRUE(launcher()->isInFront());
        WLXShellBacklight::onForReason(29);
    }
};

TEST_F(ShellCrownStepsTest, TheZoomFollowsEveryStepIntoTheCentredIcon) {
    struct Case {
        const char* centred;  // nullptr: the clock stays centred
        std::vector<double> steps;
        const char* destination;
    };
    const Case cases[] = {
        {nullptr, {0.05, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, "WLXUITileNavigationController"},
        {kAlder, {0.05, 0.1, 0.1, 0.1}, "WLXUIApplicationViewController"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        // The first case ends on the clock face, so the second has to return to the field before
        // it can turn the crown.
        go(WLXNavigationLocationAppLauncher);
        ASSERT_TRUE(launcher()->isInFront());
        if (c.centred) {
            auto node = launcher()->iconGraph()->nodeWithBundleIdentifier(c.centred);
            ASSERT_TRUE(node);
            launcher()->scrollToNode(node, false);
            settle();
            ASSERT_EQ(launcher()->fieldOfIconsView()->centeredHex(), node->hex());
        }
        auto seen = turn(c.steps);
        // Accepts 0.10 to 0.16, as the exact value depends on how many frames ran within the step.
        EXPECT_NEAR(seen[0], 0.13f, 0.03f) << "the first step starts the zoom";
        // Growth is asked only of steps that began below 1; once the zoom is fully in there is
        // nowhere further to go.
        for (size_t i = 1; i < seen.size(); ++i)
            if (seen[i - 1] < 1.0f) {
                EXPECT_GT(seen[i], seen[i - 1]) << "step " << i << " moved the zoom on";
            }
        // Even at full zoom the crown stays with the zoom until it has settled, so a late step is
        // not taken as the start of a new one.
        EXPECT_TRUE(launcher()->crownInputHandler()) << "the zoom still holds the crown";
        EXPECT_EQ(app->mainWindow()->firstResponder(), launcher()) << "the crown goes to the field while it zooms";
        settle();
        EXPECT_EQ(top(), c.destination);
        EXPECT_FLOAT_EQ(launcher()->zoom(), 1.0f);
        // The handler must be released at the end, or the next turn on the field would go to a
        // zoom that is over.
        EXPECT_FALSE(launcher()->crownInputHandler());
        EXPECT_EQ(app->mainWindow()->firstResponder(), app->mainController()->navController()->topViewController())
            << "once the zoom is over the controller it reached has the crown";
    }
}

TEST_F(ShellCrownStepsTest, TurningBackLetsTheZoomFallBackToTheField) {
    // A turn of 0.15 in total gives a zoom of about 0.4 at the first step's rate, which is still
    // short of half way.
    auto up = turn({0.05, 0.1});
    EXPECT_GT(up[1], up[0]);
    // The same handler has to accept turns in both directions; the steps back outweigh those
    // forward, so the zoom is let go close to the field.
    auto back = turn({-0.1, -0.1});
    EXPECT_LT(back[0], up[1]) << "turning back takes the zoom back";
    EXPECT_LT(back[1], back[0]);
    settle();
    EXPECT_EQ(top(), "WLXLauncherViewController") << "let go below half way: the zoom ends on the field";
    // The zoom must come to rest at exactly the field's value, because anything between 0 and 1
    // would make the next crown press wait as if a zoom were running.
    EXPECT_FLOAT_EQ(launcher()->zoom(), 0.0f);
    EXPECT_FALSE(launcher()->crownInputHandler());
    EXPECT_EQ(app->mainWindow()->firstResponder(), launcher());
}

}  // namespace
}  // namespace whirlex

