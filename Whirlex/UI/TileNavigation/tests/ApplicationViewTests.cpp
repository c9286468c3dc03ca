// An application inside the shell: its live view comes with the scene the server holds for it,
// the frozen picture taken as it leaves becomes its suspend snapshot, and the crown goes first to
// the standard button handler, then to a tap assertion the application holds.

#include <gtest/gtest.h>

#include "HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/UI/Hexton/Controllers/WLXIconZoomCoordinators.h"
#include "Whirlex/UI/TileNavigation/WLXUIApplicationViewController.h"
#include "kestros/scene/SceneManager.h"
#include "kestros/ui/Label.h"

using namespace whirlex;
using namespace kestros;

class ApplicationViewTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        installApp("com.example.stopwatch", false, "", "Stopwatch");
        startShell(true);
        stopwatch = app("com.example.stopwatch");
        ASSERT_TRUE(stopwatch);
    }
    void TearDown() override {
        vc.reset();
        drain();
        WorkspaceTest::TearDown();
    }
    void makeController() {
        vc = WLXUIApplicationViewController::create(stopwatch);
        (void)vc->view();
    }
    HDRSHLApplicationPtr stopwatch;
    std::shared_ptr<WLXUIApplicationViewController> vc;
};

TEST_F(ApplicationViewTest, TheLiveViewComesWithTheApplicationsSceneAndItsPictureIsKeptOnLeaving) {
    makeController();
    EXPECT_FALSE(vc->scene());
    EXPECT_FALSE(vc->containerView()->contextHostView()) << "nothing to host before the scene exists";
    EXPECT_EQ(vc->activeViewDisplayMode(), WLXSceneDisplayModeActivation);

    ASSERT_EQ(activate(stopwatch), 0);
    drain();
    ASSERT_TRUE(scene::SceneManager::sharedInstance().sceneWithIdentifier(stopwatch->mainSceneID()));
    EXPECT_TRUE(vc->scene()) << "the scene monitor hands the new scene over";
    EXPECT_TRUE(vc->containerView()->contextHostView());
    EXPECT_EQ(vc->containerView()->displayMode(), WLXSceneDisplayModeLive);

    EXPECT_FALSE(stopwatch->cachedSnapshotSurface());
    vc->beginAppearanceTransition(true, false);
    vc->endAppearanceTransition();
    vc->beginAppearanceTransition(false, false);
    auto snap = std::dynamic_pointer_cast<ui::ImageView>(vc->containerView()->snapshotView());
    ASSERT_TRUE(snap) << "a picture of the live scene";
    EXPECT_EQ(vc->containerView()->displayMode(), WLXSceneDisplayModeSnapshot);
    EXPECT_TRUE(stopwatch->cachedSnapshotSurface()) << "saved as the application's suspend snapshot";
    vc->endAppearanceTransition();
}

namespace {
struct TapClient {
    std::vector<int64_t> reasons;
};
// The application's process as the shell launched it (a simulated one has no start time).
WLXButtonTapAssertionProcess processOf(const HDRSHLApplicationPtr& app) {
    auto& process = app->process();
    return {app->pid(), process && !process->isSimulated() ? process->startTime() : 0};
}
}  // namespace

TEST_F(ApplicationViewTest, TheCrownGoesToTheStandardHandlerThenToATapAssertionThenLeavesTheApplication) {
    ASSERT_EQ(activate(stopwatch), 0);
    makeController();
    auto service = WLXButtonTapAssertionService::sharedInstance();
    const WLXButtonTapAssertionProcess process = processOf(stopwatch);
    TapClient client;
    service->addConnection(process, {1, [&](int64_t r) { client.reasons.push_back(r); }});
    EXPECT_TRUE(vc->isButtonTapAssertionActive()) << "the activated application's controller is the handler";

    // A press the standard handler takes goes no further.
    bool taken = true;
    std::pair<uint64_t, uint64_t> times;
    WLXUIApplicationButtonHandler::sharedInstance()->setHandlerForButton(1, 2, [&](uint64_t down, uint64_t up) {
        times = {down, up};
        return taken;
    });
    EXPECT_TRUE(vc->handleButton(1, 2, 31, 42));
    EXPECT_EQ(times, (std::pair<uint64_t, uint64_t>{31, 42})) << "the press times reach the listening processes";
    EXPECT_TRUE(client.reasons.empty());
    taken = false;

    EXPECT_FALSE(vc->handleButton(1, 3)) << "a double press is not the controller's";
    EXPECT_TRUE(vc->handleButton(1, 2));
    EXPECT_EQ(client.reasons, std::vector<int64_t>{1}) << "the application's assertion is told to end";
    EXPECT_FALSE(vc->isButtonTapAssertionActive());
    EXPECT_FALSE(service->hasActiveConnection(process));

    // An assertion for another button does not swallow the crown.
    service->addConnection(process, {2, [&](int64_t r) { client.reasons.push_back(r); }});
    EXPECT_TRUE(vc->isButtonTapAssertionActive());
    EXPECT_TRUE(vc->handleButton(1, 2)) << "leaves the application for the shell";
    EXPECT_EQ(client.reasons.size(), 1u);
    EXPECT_TRUE(service->hasActiveConnection(process));

    // The controller that goes away is no handler any more.
    vc.reset();
    drain();
    service->deactivate(1, process);
    EXPECT_EQ(client.reasons.size(), 2u);
}

// The application's process ends and its pid goes to another process: that one's claim on the
// crown is not the application's.
TEST_F(ApplicationViewTest, ATapAssertionOfAnotherProcessWithTheApplicationsPidReachesNoHandler) {
    ASSERT_EQ(activate(stopwatch), 0);
    makeController();
    auto service = WLXButtonTapAssertionService::sharedInstance();
    const WLXButtonTapAssertionProcess own = processOf(stopwatch), later{own.pid, own.startTime + 12345};
    TapClient intruder, client;
    service->addConnection(later, {1, [&](int64_t r) { intruder.reasons.push_back(r); }});
    EXPECT_FALSE(vc->isButtonTapAssertionActive()) << "the controller handles the application's own process only";
    EXPECT_TRUE(service->hasActiveConnection(later));

    // The application's own process still holds the crown.
    service->addConnection(own, {1, [&](int64_t r) { client.reasons.push_back(r); }});
    EXPECT_TRUE(vc->isButtonTapAssertionActive());
    EXPECT_TRUE(vc->handleButton(1, 2));
    EXPECT_EQ(client.reasons, std::vector<int64_t>{1});
    EXPECT_TRUE(intruder.reasons.empty()) << "the press ends the application's assertion only";
    EXPECT_FALSE(vc->isButtonTapAssertionActive()) << "nothing of the other process's comes back in its place";
}

// A zoom up (the launcher's operation 0) gets an up coordinator, any other operation a down one,
// each for this controller's application.
TEST_F(ApplicationViewTest, TheIconZoomGetsAnUpCoordinatorForAZoomUpAndADownOneOtherwise) {
    makeController();
    struct Case {
        uint32_t operation;
        bool up;
    } cases[] = {{0, true}, {1, false}, {2, false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.operation);
        auto options = std::make_shared<WLXLauncherZoomOptions>();
        options->operation = c.operation;
        auto zoom = std::make_shared<WLXLauncherZoomTransaction>(nullptr, vc, options);
        auto coordinator = zoom->iconZoomCoordinator();
        ASSERT_TRUE(coordinator);
        auto up = std::dynamic_pointer_cast<WLXAppIconZoomUpCoordinator>(coordinator);
        auto down = std::dynamic_pointer_cast<WLXAppIconZoomDownCoordinator>(coordinator);
        EXPECT_EQ(up != nullptr, c.up);
        EXPECT_EQ(down != nullptr, !c.up);
        EXPECT_EQ(coordinator->bundleIdentifierForIcon(), "com.example.stopwatch") << "for this controller's application";
    }
}

TEST_F(ApplicationViewTest, TheDeviceSetupApplicationComesLiveWithoutTheCrossDissolve) {
    struct Case {
        bool setup;
        bool activationViewLeftUntilTheDissolveEnds;
    } cases[] = {{false, true}, {true, false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.setup ? "setup application" : "ordinary application");
        WLXNavigationHandler::setSetupApplicationBundleIdentifier(c.setup ? "com.example.stopwatch" : "com.quillon.PeltoGuidel");
        makeController();
        ASSERT_TRUE(vc->containerView()->activationView());
        ASSERT_EQ(activate(stopwatch), 0);
        ASSERT_EQ(vc->containerView()->displayMode(), WLXSceneDisplayModeLive);
        EXPECT_EQ(vc->containerView()->activationView() != nullptr, c.activationViewLeftUntilTheDissolveEnds);
        advance(std::chrono::seconds(1));
        EXPECT_FALSE(vc->containerView()->activationView()) << "dropped once the live view shows";
        vc.reset();
        workspace->activateShellWithInterruptionResultBlock(false, nullptr);
        drain();
        advance(std::chrono::seconds(5));
    }
    WLXNavigationHandler::setSetupApplicationBundleIdentifier("com.quillon.PeltoGuidel");
}

TEST_F(ApplicationViewTest, TheActivationViewsIndicatorTurnsOnlyWhileItShows) {
    makeController();
    auto activation = std::dynamic_pointer_cast<WUISActivateUIApplicationView>(vc->containerView()->activationView());
    ASSERT_TRUE(activation);
    EXPECT_TRUE(activation->isAnimating());
    auto before = activation->indicatorStep();
    advance(std::chrono::milliseconds(250));
    EXPECT_NE(activation->indicatorStep(), before) << "the indicator turns";
    vc->containerView()->setDisplayMode(WLXSceneDisplayModeSnapshot);
    EXPECT_FALSE(activation->isAnimating());
    before = activation->indicatorStep();
    advance(std::chrono::seconds(1));
    EXPECT_EQ(activation->indicatorStep(), before) << "and stands still once hidden";
}
