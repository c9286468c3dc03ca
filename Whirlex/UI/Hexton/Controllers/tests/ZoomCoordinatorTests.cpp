// The icon zoom coordinators on the manual clock: when a zoom up launches the application and how
// a zoom back to the field undoes it, which transaction a zoom down ends with, and what the clock
// coordinator lends the clock icon and tells the face's zoom controller.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <optional>
#include <string>
#include <vector>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/UI/Hexton/Controllers/WLXIconZoomCoordinators.h"
#include "Whirlex/UI/Hexton/Views/PKCClockIconView.h"
#include "Whirlex/UI/Hexton/Views/WLXUIApplicationIconView.h"
#include "Whirlex/UI/Hexton/Views/WLXUIApplicationIconViewHostViewAnimator.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "Whirlex/UI/TileNavigation/WLXUIApplicationViewController.h"
#include "Whirlex/UI/TileNavigation/WLXUITileNavigationController.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/scene/EventFocus.h"
#include "kestros/wlx/RetailDemoSupport.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

namespace ui = kestros::ui;
namespace scene = kestros::scene;

// A host that does nothing, enough to build a zoom transaction around. It always reports zoom 0
// and has no icon views or clock applier to give, so the fixtures hand the coordinators their icon
// through the coordination context.
class FakeLauncher : public ui::ViewController, public WLXLauncherZoomHost {
public:
    ui::ViewPtr view() override { return ui::ViewController::view(); }
    float zoom() const override { return 0; }
    void setZoom(float, bool) override {}
    void setTargetHexForBundleIdentifier(const std::string&, bool, bool, bool) override {}
    void setUniverseLayoutOverride(std::shared_ptr<WLXHexLayout>) override {}
    std::function<void(float)> createApplierToCenterClockAnimated() override { return nullptr; }
    ui::ViewPtr iconViewForBundleIdentifier(const std::string&) override { return nullptr; }
    void lockTargetHex() override {}
    void unlockTargetHex() override {}
    void setCrownInputHandler(std::shared_ptr<WLXCrownInputEventHandler>) override {}
};

// A launch that runs until the test lets it finish.
class FakeLaunch : public scene::Transaction {
public:
    // Satisfies the milestone that _begin adds, so a test lets the launch begin, through the first
    // rise of the zoom, before it calls this.
    void finish() { satisfyMilestone("launched"); }

protected:
    // The open milestone is what keeps the transaction running after it begins. Without it there
    // would be nothing to wait for and no way to test a zoom that ends in mid-launch.
    void _begin() override { addMilestone("launched"); }
};

// A transaction with no work of its own. Tests find it among other children by its type and read
// the name to see which of several candidates was added.
class Marker : public HDRSHLTransaction {
public:
    explicit Marker(std::string n) : name(std::move(n)) {}
    std::string name;
};

// A display for which the manager has no answer counts as not focused.
bool focused() {
    return scene::EventFocusManager::sharedInstance().systemAppControlsFocusOnDisplay(scene::kMainDisplayID).value_or(false);
}

// What the retail-demo host hears, as "event" + "argument".
class DemoEvents {
public:
    // The observer captures this object, so the registration must end with it; the destructor
    // removes it by the token.
    DemoEvents() {
        auto token = kestros::notify::DistributedCenter::defaultCenter().addObserver(
            kestros::retaildemo::kRetailDemoShellEventNotification, std::nullopt, nullptr,
            [this](const kestros::notify::DistributedNotification& n) {
                // A missing event name shows as "?" and a missing argument as nothing. The two are
                // joined with no separator, and the expected strings in the tests are written that
                // way.
                events.push_back(n.userInfo.getString("event").value_or("?") + n.userInfo.getString("argument").value_or(""));
            });
        // A constructor cannot use the fatal ASSERT form, which returns from the function, so a
        // failed registration is recorded and the token stays empty.
        EXPECT_TRUE(token);
        if (token) token_ = *token;
    }
    ~DemoEvents() {
        if (token_) kestros::notify::DistributedCenter::defaultCenter().removeObserver(*token_);
    }
    // Notifications arrive through the main run loop, so it runs here for up to 50 milliseconds
    // before the list is read. Call it after the action under test; it returns everything heard
    // since construction.
    std::vector<std::string> received() {
        kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, std::chrono::milliseconds(50));
        return events;
    }
    std::vector<std::string> events;

private:
    std::optional<kestros::notify::ObserverToken> token_;
};

// Sets up the parts of an application zoom without a real launcher or launch. The table tests call
// SetUp and TearDown themselves around each case to get a new zoom, icon and context, while
// members with initialisers below, such as the field and the container, last for the whole test.
class ZoomCoordinatorTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        options = std::make_shared<WLXLauncherZoomOptions>();
        zoom = std::make_shared<WLXLauncherZoomTransaction>(std::make_shared<FakeLauncher>(),
                                                            std::make_shared<ui::ViewController>(), options);
        app = WLXUIApplicationViewController::createWithBundleIdentifier("com.example.maple");
        // A neighbour goes in before the icon, so the icon starts in front and a test can see it
        // being sent to the back.
        field->addSubview(ui::View::create());
        icon = WLXUIApplicationIconView::create(nullptr, false);
        field->addSubview(icon);
        context = std::make_shared<WLXIconZoomCoordinationContext>();
        context->launcherOptions = options;
        context->iconView = icon;
        context->animationContainerView = container;
        // Records which bundle was asked for and returns no transaction, so a coordinator that
        // falls back on the factory has no launch to wait for.
        factory.makeLaunch = [this](const std::string& bundle) -> scene::TransactionPtr {
            launchedBundles.push_back(bundle);
            return nullptr;
        };
        // The marker this returns is how a test sees that the coordinator asked for a new
        // activation of the shell and did not use a prepared one.
        factory.makeShellActivation = [this]() -> scene::TransactionPtr {
            auto t = std::make_shared<Marker>("new shell activation");
            shellActivations.push_back(t);
            return t;
        };
    }
    // Coordinators go before the zoom they joined, and the base fixture goes last. Table tests
    // reach this after each case and once more at the end; the resets do nothing to pointers that
    // are already empty.
    void TearDown() override {
        up.reset();
        down.reset();
        zoom.reset();
        app.reset();
        DeviceTest::TearDown();
    }
    // Keeps the order a zoom needs: the coordinator is prepared with the icon's context and joins
    // the zoom, and only then begins.
    void startUp() {
        up = std::make_shared<WLXAppIconZoomUpCoordinator>(app, factory);
        up->prepareToZoomWithContext(context, *zoom);
        up->begin();
    }
    // Call this before the zoom first rises, since that is when the coordinator looks for a
    // prepared launch.
    void offerLaunch() {
        launch = std::make_shared<FakeLaunch>();
        // The pointer is converted to TransactionPtr before it is wrapped, because std::any gives
        // a value back only under its exact type. A wrapped pointer to FakeLaunch would not be
        // found by a reader asking for a TransactionPtr.
        zoom->setTransactionContextObject(std::any(scene::TransactionPtr(launch)), WLXTransactionActivateAppTransactionKey);
    }
    // Counts only the direct children made by the factory's shell activation; the launch and other
    // children are passed over.
    size_t shellChildren(const scene::Transaction& t) const {
        size_t n = 0;
        for (auto& c : t.childTransactions())
            if (dynamic_cast<Marker*>(c.get())) ++n;
        return n;
    }

    WLXLauncherZoomOptionsPtr options;
    std::shared_ptr<WLXLauncherZoomTransaction> zoom;
    std::shared_ptr<WLXUIApplicationViewController> app;
    ui::ViewPtr field = ui::View::create(ui::Rect({0, 0}, {198, 242}));
    ui::ViewPtr container = ui::View::create(ui::Rect({0, 0}, {198, 242}));
    std::shared_ptr<WLXUIApplicationIconView> icon;
    WLXIconZoomCoordinationContextPtr context;
    WLXAppIconZoomTransactionFactory factory;
    std::vector<std::string> launchedBundles;
    std::vector<scene::TransactionPtr> shellActivations;
    std::shared_ptr<FakeLaunch> launch;
    std::shared_ptr<WLXAppIconZoomUpCoordinator> up;
    std::shared_ptr<WLXAppIconZoomDownCoordinator> down;
};

TEST_F(ZoomCoordinatorTest, TheUpCoordinatorJoinsTheZoomAndSendsTheIconBehindItsNeighbours) {
    startUp();
    EXPECT_EQ(up->bundleIdentifierForIcon(), "com.example.maple");
    ASSERT_FALSE(zoom->childTransactions().empty());
    // Preparation makes the coordinator a child of the zoom.
    EXPECT_EQ(zoom->childTransactions().front(), up);
    // The first subview is the one drawn furthest back, so the icon, added last, has moved behind
    // its neighbour.
    EXPECT_EQ(field->subviews().front(), icon);
    EXPECT_TRUE(up->isWaitingForMilestone(kWLXAppIconZoomCoordinatorAnimationMilestone));
}

// Nothing may be started until the level really rises. Zero, a negative level and half of
// FLT_EPSILON, about 0.00000006, all count as still at the field, so there is no launch, no
// animator and no claim on the focus.
TEST_F(ZoomCoordinatorTest, AZoomUpThatNeverRisesStartsNoLaunch) {
    offerLaunch();
    startUp();
    for (float level : {0.0f, -0.2f, FLT_EPSILON / 2}) up->zoomLevelDidChange(level, *zoom);
    EXPECT_FALSE(up->launchTransaction());
    EXPECT_FALSE(up->iconAnimator());
    EXPECT_FALSE(focused());
    up->endZoomingAtZoomLevel(0, *zoom, true);
    EXPECT_TRUE(up->isComplete());
    // The prepared launch was never begun, so ending at the field has nothing to cancel and no
    // application to suspend.
    EXPECT_FALSE(launch->hasStarted());
    EXPECT_EQ(shellChildren(*up), 0u);
}

// The first level above the field begins the launch; the second, 0.4, must find it already running
// and start nothing more.
TEST_F(ZoomCoordinatorTest, TheFirstRiseLaunchesTheApplicationOnceWithThePreparedLaunch) {
    offerLaunch();
    startUp();
    up->zoomLevelDidChange(0.2f, *zoom);
    up->zoomLevelDidChange(0.4f, *zoom);
    EXPECT_EQ(up->launchTransaction(), launch);
    EXPECT_TRUE(launch->isRunning());
    EXPECT_FALSE(zoom->transactionContextObjectForKey(WLXTransactionActivateAppTransactionKey)) << "the key is used up";
    EXPECT_TRUE(launchedBundles.empty()) << "a prepared launch is not made again";
    EXPECT_TRUE(up->iconAnimator());
    // The coordinator now waits for the launch as well as for its animation, so the end of the
    // zoom alone will not complete it.
    EXPECT_TRUE(up->isWaitingForMilestone(kWLXAppIconZoomCoordinatorLaunchMilestone));
    EXPECT_TRUE(focused());
}

TEST_F(ZoomCoordinatorTest, WithoutAPreparedLaunchTheCoordinatorAsksForOneForItsBundle) {
    startUp();
    up->zoomLevelDidChange(0.5f, *zoom);
    // One entry shows that the factory was asked once, with the bundle of the application's view
    // controller.
    EXPECT_EQ(launchedBundles, std::vector<std::string>{"com.example.maple"});
    EXPECT_FALSE(up->isWaitingForMilestone(kWLXAppIconZoomCoordinatorLaunchMilestone)) << "no launch to wait for";
    up->endZoomingAtZoomLevel(1, *zoom, true);
    EXPECT_TRUE(up->isComplete());
    EXPECT_FALSE(focused())
        << "the focus claim goes with the zoom";
}

// Two things decide the outcome: where the zoom ends and whether the launch is done by then. Back
// at 0, a running launch is cancelled, while a finished one has to be undone by activating the
// shell, which adds one child. At 1 or at 0.3 the launch is left alone.
TEST_F(ZoomCoordinatorTest, AZoomUpEndsAsTheLaunchStateAtTheEndDecides) {
    enum class Launch { Running, Completed };
    struct Case {
        const char* name;
        float end;
        Launch atEnd;
        bool launchFailed;
        size_t suspends;
    } cases[] = {
        {"released at the field while launching", 0, Launch::Running, true, 0},
        {"released at the field after launching", 0, Launch::Completed, false, 1},
        {"finished in the application while launching", 1, Launch::Running, false, 0},
        {"finished in the application after launching", 1, Launch::Completed, false, 0},
        {"stopped short of the field", 0.3f, Launch::Running, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own coordinator and launch, since neither can be run twice.
        SetUp();
        offerLaunch();
        startUp();
        // This rise is what begins the launch, so it has to come before finish() and before the
        // end of the zoom.
        up->zoomLevelDidChange(0.6f, *zoom);
        if (c.atEnd == Launch::Completed) launch->finish();
        up->endZoomingAtZoomLevel(c.end, *zoom, true);
        EXPECT_EQ(launch->isFailed(), c.launchFailed);
        if (c.launchFailed) {
            EXPECT_EQ(launch->failureReason(), "zoomCanceled");
        }
        // A launch still running at the end holds the coordinator open, so it is finished here
        // before completion is checked.
        if (!launch->isComplete()) launch->finish();
        EXPECT_EQ(shellChildren(*up), c.suspends);
        EXPECT_TRUE(up->isComplete());
        EXPECT_FLOAT_EQ(up->finalZoomLevel(), c.end);
        EXPECT_FALSE(up->iconAnimator()) << "cleaned up at completion";
        TearDown();
    }
}

// Two conditions must both hold for a report: the zoom ends at 1, and the navigation request names
// a bundle. The application is com.example.maple in all four cases, so the two without a usable
// name show that the report is taken from the request and not from the view controller.
TEST_F(ZoomCoordinatorTest, OnlyAZoomThatReachesTheApplicationReportsTheLaunchToTheDemoHost) {
    struct Case {
        float end;
        const char* bundle;
        bool reported;
    } cases[] = {{1, "com.example.maple", true}, {0.5f, "com.example.maple", false}, {1, "", false}, {1, nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.end << " " << (c.bundle ? c.bundle : "no bundle"));
        SetUp();
        // A new listener for each case starts with an empty list and stops listening when the case
        // ends, so a report cannot be counted twice.
        DemoEvents demo;
        std::optional<kestros::plist::Value> info;
        // A null bundle gives a request with no information at all, while an empty string gives
        // one whose bundle identifier is empty. Neither is reported.
        if (c.bundle) info = kestros::plist::Value::dictionary({{"bundleIdentifier", c.bundle}});
        zoom->setTransactionContextObject(std::any(WLXNavigationRequest::navigationRequest("application", true, info)),
                                          WLXTransactionNavigationRequestKey);
        startUp();
        up->zoomLevelDidChange(0.5f, *zoom);
        up->endZoomingAtZoomLevel(c.end, *zoom, true);
        ASSERT_TRUE(up->isComplete());
        auto events = demo.received();
        // Counts the exact string, so a launch reported twice fails as surely as one not reported.
        EXPECT_EQ(std::count(events.begin(), events.end(), "whirlexLaunchingAppWithBundleID:com.example.maple"),
                  c.reported ? 1 : 0);
        TearDown();
    }
}

// At the field the choice follows an order: a prepared shell activation first, then a prepared
// suspend, then a new activation from the factory. The first case offers both keys to show which
// one wins. An end at 0.02 is not the field, so nothing is added even though both are prepared.
TEST_F(ZoomCoordinatorTest, TheDownCoordinatorShowsFramesAndEndsWithTheRightShellTransaction) {
    struct Case {
        const char* name;
        float end;
        bool activateShellKey, suspendKey;
        const char* expected;  // nullptr: nothing is added
    } cases[] = {
        {"at the field with a prepared activation", 0, true, true, "prepared activation"},
        {"at the field with a prepared suspend", 0, false, true, "prepared suspend"},
        {"at the field with nothing prepared", 0, false, false, "new shell activation"},
        {"short of the field", 0.02f, true, true, nullptr},
        {"back in the application", 1, false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.activateShellKey)
            zoom->setTransactionContextObject(std::any(scene::TransactionPtr(std::make_shared<Marker>("prepared activation"))),
                                              WLXTransactionActivateShellTransactionKey);
        if (c.suspendKey)
            zoom->setTransactionContextObject(std::any(scene::TransactionPtr(std::make_shared<Marker>("prepared suspend"))),
                                              WLXTransactionSuspendAppTransactionKey);
        // The prepared transactions are placed in the zoom above, before the coordinator exists,
        // so it can find them when the zoom ends.
        down = std::make_shared<WLXAppIconZoomDownCoordinator>(app, factory);
        down->prepareToZoomWithContext(context, *zoom);
        EXPECT_EQ(field->subviews().front(), icon);
        down->begin();
        ASSERT_TRUE(down->iconAnimator());
        EXPECT_FLOAT_EQ(down->iconAnimator()->snapShotContainer()->alpha(), 1) << "the first frame is full screen";
        // A level below 0 is treated as 0, so the snapshot that began at alpha 1 is fully faded
        // and not pushed past the end of its animation.
        down->zoomLevelDidChange(-0.5f, *zoom);
        EXPECT_FLOAT_EQ(down->iconAnimator()->snapShotContainer()->alpha(), 0) << "levels clamp to the field";
        EXPECT_TRUE(down->isWaitingForMilestone(kWLXAppIconZoomDownCoordinatorAnimationMilestone));
        down->endZoomingAtZoomLevel(c.end, *zoom, true);
        std::vector<std::string> added;
        // The closing transaction joins the zoom itself here, while the zoom up adds its shell
        // activation to its own children. That is why this test does not use shellChildren.
        for (auto& t : zoom->childTransactions())
            if (auto* m = dynamic_cast<Marker*>(t.get())) added.push_back(m->name);
        if (c.expected)
            EXPECT_EQ(added, std::vector<std::string>{c.expected});
        else
            EXPECT_TRUE(added.empty());
        EXPECT_TRUE(down->isComplete());
        TearDown();
    }
}

// The face is a shared instance that outlives each test, so whatever a zoom borrows from it must
// be given back before the next one starts. The launcher, the icon and the tile are made new each
// time.
class ClockZoomCoordinatorTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        face = PKCClockViewController::sharedInstance();
        options = std::make_shared<WLXLauncherZoomOptions>();
        zoom = std::make_shared<WLXLauncherZoomTransaction>(std::make_shared<FakeLauncher>(),
                                                            std::make_shared<ui::ViewController>(), options);
        iconController = PKCClockIconViewController::create();
        clockIcon = iconController->clockIconView();
        // Gives the icon a size of its own; the level test expects 60 wherever the centre icon's
        // diameter does not apply.
        clockIcon->setDiameter(60);
        field->addSubview(ui::View::create());
        field->addSubview(clockIcon);
        // Touches start switched off, so a coordinator that allows them early leaves a visible
        // change.
        container->setUserInteractionEnabled(false);
        context = std::make_shared<WLXIconZoomCoordinationContext>();
        context->launcherOptions = options;
        context->iconView = clockIcon;
        context->animationContainerView = container;
        tile = std::make_shared<ui::ViewController>();
    }
    void TearDown() override {
        // The coordinator goes first, while the face still has the controller it lent. Restoring
        // the face afterwards also covers a test that stops before it ends its zoom.
        coordinator.reset();
        face->restoreIconZoomController();
        DeviceTest::TearDown();
    }
    // The coordinator reads its first level from the context, so the level is set before it is
    // prepared. It is not begun: the tests send it levels directly.
    void prepare(float initial) {
        context->initialZoomLevel = initial;
        coordinator = std::make_shared<WLXClockIconZoomCoordinator>(face, tile);
        coordinator->prepareToZoomWithContext(context, *zoom);
    }
    // Null when nothing is borrowed, because the cast of a null pointer is null. The raw pointer
    // lasts only as long as the face keeps the controller, so fetch it anew after each step and do
    // not hold it across the end of a zoom.
    PKCClockIconZoomViewController* faceZoom() const {
        return dynamic_cast<PKCClockIconZoomViewController*>(face->iconZoomViewControllerIfBorrowed().get());
    }

    std::shared_ptr<PKCClockViewController> face;
    WLXLauncherZoomOptionsPtr options;
    std::shared_ptr<WLXLauncherZoomTransaction> zoom;
    std::shared_ptr<PKCClockIconViewController> iconController;
    std::shared_ptr<PKCClockIconView> clockIcon;
    ui::ViewPtr field = ui::View::create(ui::Rect({0, 0}, {198, 242}));
    ui::ViewPtr container = ui::View::create(ui::Rect({0, 0}, {198, 242}));
    WLXIconZoomCoordinationContextPtr context;
    ui::ViewControllerPtr tile;
    std::shared_ptr<WLXClockIconZoomCoordinator> coordinator;
};

TEST_F(ClockZoomCoordinatorTest, PreparingLendsTheFacesZoomControllerToTheIconAndHostsTheTile) {
    prepare(0);
    EXPECT_EQ(coordinator->bundleIdentifierForIcon(), "com.quillon.whirlex.clock");
    EXPECT_EQ(coordinator->iconView(), clockIcon);
    ASSERT_TRUE(faceZoom());
    // The face and the icon's controller must share one zoom controller; this is how a level given
    // to the coordinator moves both.
    EXPECT_EQ(iconController->zoomViewController(), face->iconZoomViewControllerIfBorrowed());
    EXPECT_TRUE(clockIcon->isZooming());
    EXPECT_EQ(field->subviews().front(), clockIcon);
    // The tile's view now sits in the container, ready to be shown as the zoom rises.
    EXPECT_EQ(tile->view()->superview(), container);
    EXPECT_FLOAT_EQ(faceZoom()->zoomFraction(), 0);
    EXPECT_FLOAT_EQ(faceZoom()->iconDiameter(), WLXUIIconView::centerIconDiameter())
        << "a first level of 0 uses the centre icon's diameter";
}

TEST_F(ClockZoomCoordinatorTest, AnAlreadyBorrowedControllerIsLentAsItIs) {
    // Borrowed before the zoom is prepared. The coordinator must use this controller and not
    // replace it, or whoever borrowed it would be left with one the face has dropped.
    auto earlier = face->borrowIconZoomViewController();
    prepare(0);
    EXPECT_EQ(face->iconZoomViewControllerIfBorrowed(), earlier);
    EXPECT_EQ(iconController->zoomViewController(), earlier);
}

// The order of the steps matters, because the clamp is tested as a crossing: -0.3 follows 0.5 and
// stops at 0, and 1.4 follows 0.8 and stops at 1. The diameter changes with the level too: the
// centre icon's at the field, and the icon's own 60 above it.
TEST_F(ClockZoomCoordinatorTest, LevelsReachTheFacesControllerClampedAtTheEdges) {
    prepare(0);
    struct Step {
        float level;
        float fraction;
        float diameter;
    } steps[] = {
        {0.5f, 0.5f, 60},
        {-0.3f, 0, WLXUIIconView::centerIconDiameter()},  // crossing below the field stops at the field
        {0.8f, 0.8f, 60},
        {1.4f, 1, 60},  // crossing past the face stops at the face
    };
    for (const auto& s : steps) {
        coordinator->zoomLevelDidChange(s.level, *zoom);
        EXPECT_FLOAT_EQ(faceZoom()->zoomFraction(), s.fraction) << s.level;
        EXPECT_FLOAT_EQ(faceZoom()->iconDiameter(), s.diameter) << s.level;
    }
}

// Operation 0 is the zoom up and 1 the zoom down. Early touch needs both a zoom up and one that
// does not begin as interactive. The levels 0.92 and 0.93 lie on either side of the point where it
// starts.
TEST_F(ClockZoomCoordinatorTest, OnlyANonInteractiveZoomUpLetsTheUserTouchTheClockEarly) {
    struct Case {
        uint32_t operation;
        bool interactive;
        bool early;
    } cases[] = {{0, false, true}, {0, true, false}, {1, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.operation << " interactive " << c.interactive);
        // The cases share one fixture, so touches are switched off and the face restored by hand
        // before each. The options must also be set before prepare(), which settles whether early
        // touch is allowed.
        container->setUserInteractionEnabled(false);
        face->restoreIconZoomController();
        options->operation = c.operation;
        options->shouldBeginAsInteractive = c.interactive;
        prepare(0);
        EXPECT_EQ(coordinator->allowsEarlyTileInteraction(), c.early);
        coordinator->zoomLevelDidChange(0.92f, *zoom);
        EXPECT_FALSE(container->isUserInteractionEnabled());
        coordinator->zoomLevelDidChange(0.93f, *zoom);
        EXPECT_EQ(container->isUserInteractionEnabled(), c.early);
        // Ends the zoom so that the icon and its borrowed parts are free for the next case.
        coordinator->endZoomingAtZoomLevel(1, *zoom, true);
    }
}

TEST_F(ClockZoomCoordinatorTest, EndingGivesEverythingBack) {
    prepare(0);
    coordinator->zoomLevelDidChange(0.7f, *zoom);
    // A shared pointer is kept because the face lets go of the controller when the zoom ends, and
    // the test still has to ask it whether it is prepared.
    auto lent = std::dynamic_pointer_cast<PKCClockIconZoomViewController>(face->iconZoomViewControllerIfBorrowed());
    // Ending undoes each loan: the controller goes back from both the icon and the face, the icon
    // stops zooming, and its circle view is its own again.
    coordinator->endZoomingAtZoomLevel(1, *zoom, true);
    EXPECT_FALSE(lent->isPreparedToZoom());
    EXPECT_FALSE(face->iconZoomViewControllerIfBorrowed());
    EXPECT_FALSE(clockIcon->isZooming());
    EXPECT_FALSE(iconController->zoomViewController());
    EXPECT_FALSE(clockIcon->isCircleViewBorrowed());
}

TEST_F(ClockZoomCoordinatorTest, OnlyAZoomThatEndsInTheFaceReportsTheClockToTheDemoHost) {
    // Only the end level differs: 1 is the face and is reported once, while 0.6 and 0 are not.
    for (float end : {1.0f, 0.6f, 0.0f}) {
        SCOPED_TRACE(end);
        DemoEvents demo;
        face->restoreIconZoomController();
        prepare(0);
        coordinator->endZoomingAtZoomLevel(end, *zoom, true);
        auto events = demo.received();
        EXPECT_EQ(std::count(events.begin(), events.end(), "whirlexShowingClock"), end == 1 ? 1 : 0);
    }
}

TEST_F(ClockZoomCoordinatorTest, AStartAboveTheFaceAppliesTheFirstLevel) {
    // No level is sent after preparing. The first level, 1.5, is applied by the preparation itself
    // and limited to 1 on the way.
    prepare(1.5f);
    EXPECT_FLOAT_EQ(coordinator->previousZoomLevel(), 1) << "crossing from below the face stops at the face";
    EXPECT_FLOAT_EQ(faceZoom()->zoomFraction(), 1);
}

// Gives the zoom transaction a real view to animate in and ignores the news that the animation is
// done, which these tests read from the coordinator.
class Container : public WLXNavigationTransactionAnimatorDelegate {
public:
    void completeAnimationToViewController(const ui::ViewControllerPtr&) override {}
    ui::ViewPtr containerView() override { return view; }
    ui::ViewPtr view = ui::View::create(ui::Rect({0, 0}, {198, 242}));
};

// The controllers a launcher zoom reaches hand it the coordinator for its direction.
TEST_F(ZoomCoordinatorTest, TheApplicationAndTileControllersHandTheZoomTheirCoordinators) {
    HDRSHLBacklight::sharedInstance()->onForReason(1);
    struct Case {
        uint32_t operation;
        bool up;
    } cases[] = {{0, true}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        auto o = std::make_shared<WLXLauncherZoomOptions>();
        // Operation 0 runs from 0 to 1 and must yield the up coordinator; operation 1 runs from 1
        // to 0 and must yield the down one. Operation and levels are set together so that they
        // agree on the direction.
        o->operation = c.operation;
        o->startZoom = c.up ? 0.0f : 1.0f;
        o->endZoom = c.up ? 1.0f : 0.0f;
        // This sequencer takes the zoom to its end within begin(), so the checks can follow at
        // once without moving the clock.
        o->zoomSequencer = std::make_shared<WLXNonAnimatedZoomSequencer>();
        auto container = std::make_shared<Container>();
        auto t = std::make_shared<WLXLauncherZoomTransaction>(std::make_shared<FakeLauncher>(), app, o);
        t->setNavigationTransactionAnimatorDelegate(container);
        if (c.up) {
            // Fetched before the zoom begins and kept by the test, so that its completion and
            // final level can still be read when the zoom is over. The cast also proves which kind
            // was handed out.
            auto coordinator = std::dynamic_pointer_cast<WLXAppIconZoomUpCoordinator>(t->iconZoomCoordinator());
            ASSERT_TRUE(coordinator);
            t->begin();
            EXPECT_TRUE(coordinator->isComplete());
            EXPECT_FLOAT_EQ(coordinator->finalZoomLevel(), 1);
        } else {
            // The same steps in the other direction, with the final level at the field.
            auto coordinator = std::dynamic_pointer_cast<WLXAppIconZoomDownCoordinator>(t->iconZoomCoordinator());
            ASSERT_TRUE(coordinator);
            t->begin();
            EXPECT_TRUE(coordinator->isComplete());
            EXPECT_FLOAT_EQ(coordinator->finalZoomLevel(), 0);
        }
        t.reset();
    }
    auto tile = WLXUITileNavigationController::create();
    // The tile controller is asked directly through the provider interface, without a launcher
    // zoom around it, and answers with the clock's coordinator.
    auto clock = std::dynamic_pointer_cast<WLXClockIconZoomCoordinator>(
        std::static_pointer_cast<WLXIconZoomCoordinatorProvider>(tile)->zoomCoordinatorForZooming(true));
    ASSERT_TRUE(clock);
    EXPECT_EQ(clock->bundleIdentifierForIcon(), "com.quillon.whirlex.clock");
}

}  // namespace
}  // namespace whirlex
