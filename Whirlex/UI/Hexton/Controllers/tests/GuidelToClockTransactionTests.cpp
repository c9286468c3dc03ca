// The setup-to-clock transition on the manual clock: the views it stages (the setup screen's
// picture over everything, the field growing out of it under its blur), the zoom it runs into the
// clock, what is left when it ends, the one-shot blur slot and the screen going dark.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.h"
#include "Whirlex/UI/Hexton/Controllers/WLXGuidelToClockTransaction.h"
#include "Whirlex/UI/Hexton/Controllers/WLXLauncherViewController.h"
#include "Whirlex/UI/Hexton/Controllers/tests/LauncherTestSupport.h"
#include "Whirlex/UI/Hexton/Layout/WLXInterpolatedHexLayout.h"
#include "Whirlex/UI/Hexton/Layout/WLXWarpCacheWriter.h"
#include "Whirlex/UI/Hexton/Models/WLXShellResources.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {
namespace {

using namespace std::chrono_literals;
namespace ui = kestros::ui;

class ClockCoordinator : public WLXIconZoomCoordination {
public:
    std::string bundleIdentifierForIcon() override { return kWLXClockBundleIdentifier; }
    void prepareToZoomWithContext(const WLXIconZoomCoordinationContextPtr&, WLXLauncherZoomTransaction&) override {
        calls.push_back("prepare");
    }
    void zoomLevelDidChange(float z, WLXLauncherZoomTransaction&) override { levels.push_back(z); }
    void endZoomingAtZoomLevel(float z, WLXLauncherZoomTransaction&, bool) override {
        calls.push_back("end");
        final = z;
    }
    std::vector<std::string> calls;
    std::vector<float> levels;
    // Outside the zoom range of -1 to 1, so an end call that never came cannot pass for a real
    // final level.
    float final = -5;
};

// Hands out the same coordinator for both directions, so a test can read the recorded calls
// through clock->coordinator. A new Clock starts with an empty record.
class Clock : public ui::ViewController, public WLXIconZoomCoordinatorProvider {
public:
    std::shared_ptr<WLXIconZoomCoordination> zoomCoordinatorForZooming(bool) override { return coordinator; }
    std::shared_ptr<ClockCoordinator> coordinator = std::make_shared<ClockCoordinator>();
};

// Records the controller a transition ends on and does nothing with its view. The clock's view
// that a test later finds in the container was therefore not put there by this delegate.
class AnimatorDelegate : public WLXNavigationTransactionAnimatorDelegate {
public:
    void completeAnimationToViewController(const ui::ViewControllerPtr& vc) override { ended.push_back(vc); }
    ui::ViewPtr containerView() override { return container; }
    ui::ViewPtr container = ui::View::create(ui::Screen::main().bounds());
    std::vector<ui::ViewControllerPtr> ended;
};

// Reads the horizontal scale; this equals the view's scale as long as the transform is uniform and
// has no rotation.
double scaleOf(const ui::ViewPtr& v) { return v->transform().a; }

bool contains(const ui::ViewPtr& parent, const ui::ViewPtr& child) {
    const auto& s = parent->subviews();
    return std::find(s.begin(), s.end(), child) != s.end();
}

class GuidelToClockTransactionTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        ASSERT_TRUE(whirlex::testing::installLauncherResources());
        installApp("com.example.alder", true);
        startShell(true);
        // A zoom completes at once when the screen goes dark, so the screen is lit before a
        // transition can start.
        HDRSHLBacklight::sharedInstance()->onForReason(1);
        launcher = WLXLauncherViewController::create();
        (void)launcher->view();
        clock = std::make_shared<Clock>();
        setupApp = ui::ViewController::create();
        (void)setupApp->view();
        animator = std::make_shared<AnimatorDelegate>();
        window = ui::Window::create(ui::Screen::main().bounds());
        // The container has to be in a window, because the setup screen's picture is staged in the
        // window itself, above the container.
        window->addSubview(animator->container);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // The transaction goes first, while the window and the launcher whose views it has staged
        // are still held here.
        txn.reset();
        window->setHidden(true);
        window.reset();
        launcher.reset();
        WorkspaceTest::TearDown();
    }
    void run(kestros::time::Duration d) { kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, d); }
    // Begins a transition inside a navigation whose context may hold the setup screen's picture.
    void start(ui::ImagePtr inContext = nullptr, ui::ImagePtr given = nullptr) {
        navigation = std::make_shared<HDRSHLTransaction>();
        // std::any keeps the exact type it was given, so whoever reads this key has to ask for
        // ui::ImagePtr. The picture must be in the parent before begin, which stages it.
        if (inContext) navigation->setTransactionContextObject(std::any(inContext), "WLXTransactionGuidelContentImageKey");
        txn = std::make_shared<WLXGuidelToClockTransaction>(launcher, clock, setupApp);
        if (given) txn->setGuidelContentImage(given);
        txn->setNavigationTransactionAnimatorDelegate(animator);
        txn->setParent(navigation);
        // Delegate, parent and picture are in place by now because begin does its staging
        // synchronously: the tests check the views right after this call, without running the
        // loop.
        txn->begin();
    }
    static ui::ImagePtr picture(uint32_t colour) { return ui::Image::fromSurface(ui::Surface::make(8, 8, colour), 2); }

    std::shared_ptr<WLXLauncherViewController> launcher;
    std::shared_ptr<Clock> clock;
    ui::ViewControllerPtr setupApp;
    std::shared_ptr<AnimatorDelegate> animator;
    ui::WindowPtr window;
    std::shared_ptr<HDRSHLTransaction> navigation;
    std::shared_ptr<WLXGuidelToClockTransaction> txn;
};

TEST_F(GuidelToClockTransactionTest, TheFieldGrowsOutOfTheSetupScreenThenZoomsIntoTheClock) {
    // A blur prepared earlier.
    WLXGuidelToClockTransaction::prewarmAnimationBlurWithView(launcher->view(), 0);
    // A delay of 0 still goes through the clock, so time has to move before the slot is read.
    advance(1ms);
    ASSERT_TRUE(WLXGuidelToClockTransaction::prewarmedBlur());
    auto shown = picture(0xFF336699u);
    start(shown);

    // Staged: the picture over everything in the window, the field from nothing under its blur.
    EXPECT_TRUE(setupApp->view()->isHidden());
    ASSERT_TRUE(txn->guidelContentView());
    EXPECT_EQ(txn->guidelContentView()->image(), shown);
    EXPECT_EQ(txn->guidelContentView()->superview(), window);
    EXPECT_EQ(window->subviews().back(), txn->guidelContentView());
    EXPECT_EQ(txn->launcherView(), launcher->view());
    EXPECT_EQ(launcher->view()->superview(), animator->container);
    // The field's scale curve starts at 0, so the launcher is in the container but has no size
    // yet.
    EXPECT_DOUBLE_EQ(scaleOf(launcher->view()), 0);
    ASSERT_TRUE(txn->blurView());
    EXPECT_EQ(txn->blurView()->superview(), launcher->view());
    EXPECT_EQ(txn->blurView()->frame(), launcher->view()->bounds());
    EXPECT_DOUBLE_EQ(txn->blurView()->alpha(), 1);
    EXPECT_EQ(WLXGuidelToClockTransaction::prewarmedBlur(), nullptr) << "taking the blur empties the slot";

    // The inner zoom: from -1 to 1 into the clock, timed by the setup sequencer, in the setup layout.
    auto inner = txn->launcherTransaction();
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->options()->startZoom, -1.0f);
    EXPECT_EQ(inner->options()->endZoom, 1.0f);
    EXPECT_EQ(inner->options()->operation, 0u);
    EXPECT_FALSE(inner->options()->shouldBeginAsInteractive);
    ASSERT_TRUE(txn->sequencer());
    EXPECT_EQ(inner->sequencer(), txn->sequencer());
    EXPECT_TRUE(std::dynamic_pointer_cast<WLXInterpolatedHexLayout>(inner->options()->universeLayoutOverride));
    EXPECT_EQ(launcher->universeLayoutOverride(), inner->options()->universeLayoutOverride);
    // The coordinator is prepared during begin, before the run loop has produced a frame.
    EXPECT_EQ(clock->coordinator->calls, std::vector<std::string>{"prepare"});
    EXPECT_TRUE(txn->isWaitingForMilestone("Complete Animation To View Controller"));

    // Halfway through the first 7/39 of 2.6 s: the picture half gone and ten times its size.
    run(233ms);
    // 233 ms is half of the first phase's 467 ms. The picture scales from 1 to 20, so 1 + 0.5 * 19
    // = 10.5, and the field is at sample 14 of 28, which is 14/36. The tolerances allow for the
    // last frame lying a little earlier: at 60 frames a second one frame moves the alpha by about
    // 0.036 and the picture's scale by about 0.68.
    EXPECT_NEAR(txn->guidelContentView()->alpha(), 0.5, 0.05);
    EXPECT_NEAR(scaleOf(txn->guidelContentView()), 10.5, 1.0);
    EXPECT_NEAR(txn->blurView()->alpha(), 0.5, 0.05);
    EXPECT_NEAR(scaleOf(launcher->view()), 14.0 / 36, 0.05);
    // The first phase over: the field at full size, the picture and the blur gone from sight.
    run(300ms);
    // 533 ms in, about 66 ms past the seam. The picture and the blur are merely transparent here;
    // they leave their superviews when the transition ends.
    EXPECT_DOUBLE_EQ(txn->guidelContentView()->alpha(), 0);
    EXPECT_DOUBLE_EQ(txn->blurView()->alpha(), 0);
    EXPECT_DOUBLE_EQ(scaleOf(launcher->view()), 1);
    EXPECT_FALSE(txn->isComplete());

    run(2200ms);
    ASSERT_TRUE(txn->isComplete());
    EXPECT_EQ(animator->ended, std::vector<ui::ViewControllerPtr>{clock});
    EXPECT_TRUE(contains(animator->container, clock->view()));
    EXPECT_EQ(launcher->view()->superview(), nullptr);
    EXPECT_EQ(txn->guidelContentView()->superview(), nullptr);
    EXPECT_EQ(txn->blurView()->superview(), nullptr);
    EXPECT_EQ(clock->coordinator->calls, (std::vector<std::string>{"prepare", "end"}));
    EXPECT_FLOAT_EQ(clock->coordinator->final, 1);
    // The levels the clock saw rise to 1; the first phase (-1 to 0) reaches it as 0.
    ASSERT_FALSE(clock->coordinator->levels.empty());
    EXPECT_FLOAT_EQ(clock->coordinator->levels.front(), 0);
    // is_sorted accepts equal neighbours, which the repeated zeros of the first phase need.
    EXPECT_TRUE(std::is_sorted(clock->coordinator->levels.begin(), clock->coordinator->levels.end()));
    // The setup layout was lent to the launcher for this zoom; left in place, it would still shape
    // the field afterwards.
    EXPECT_EQ(launcher->universeLayoutOverride(), nullptr);
}

TEST_F(GuidelToClockTransactionTest, ThePictureComesFromTheTransitionOrItsContextAndTheBlurOnlyOnce) {
    auto inContext = picture(0xFF112233u), given = picture(0xFF445566u);
    // A picture set on the transaction wins over one in the parent's context. The last case
    // follows the one that prewarmed and expects no blur, which shows that the slot was emptied
    // and not just read.
    struct Case {
        const char* name;
        ui::ImagePtr context, given, expected;
        bool prewarm;
    } cases[] = {
        {"nothing", nullptr, nullptr, nullptr, false},
        {"context", inContext, nullptr, inContext, true},
        {"given wins", inContext, given, given, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The ended list grows with each transition, so a case needs its own delegate and, with
        // it, its own container in the window.
        animator = std::make_shared<AnimatorDelegate>();
        window->addSubview(animator->container);
        if (c.prewarm) {
            WLXGuidelToClockTransaction::prewarmAnimationBlurWithView(launcher->view(), 0);
            advance(1ms);
        }
        start(c.context, c.given);
        if (c.expected) {
            ASSERT_TRUE(txn->guidelContentView());
            EXPECT_EQ(txn->guidelContentView()->image(), c.expected);
        } else {
            EXPECT_FALSE(txn->guidelContentView());
        }
        // The blur was taken by the one transition that found it.
        EXPECT_EQ(bool(txn->blurView()), c.prewarm);
        run(3s);
        ASSERT_TRUE(txn->isComplete());
        EXPECT_EQ(animator->ended, std::vector<ui::ViewControllerPtr>{clock});
        EXPECT_DOUBLE_EQ(scaleOf(launcher->view()), 1) << "the field grew even out of nothing";
        // The coordinator's record and the clock's view belong to the finished case; the next one
        // starts with a clock that has been in no transition.
        clock = std::make_shared<Clock>();
        animator->container->removeFromSuperview();
    }
}

TEST_F(GuidelToClockTransactionTest, EachFrameOfTheFirstPhaseScalesAndFadesBySchedule) {
    WLXGuidelToClockTransaction::prewarmAnimationBlurWithView(launcher->view(), 0);
    advance(1ms);
    start(picture(0xFF336699u));
    ASSERT_TRUE(txn->guidelContentView());
    ASSERT_TRUE(txn->blurView());
    // Here p is the progress of the first phase alone, so 0.5 stands for 3.5/39 of the whole
    // timeline. The picture's scale is 1 + 19p and the alpha 1 - p. The field follows its sampled
    // curve: at p = 0.8 that is sample 22.4, and 23/36 + 0.4 * 3/36 = 24.2/36.
    struct Case {
        float p;
        double field, content, alpha;
    } cases[] = {
        {0, 0, 1, 1},
        {0.25f, 7.0 / 36, 5.75, 0.75},
        {0.5f, 14.0 / 36, 10.5, 0.5},
        {0.8f, 24.2 / 36, 16.2, 0.2},  // 22.4 samples in: between 23/36 and 26/36
        {1, 1, 20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p);
        // Called directly, with no run of the loop since start, so the values checked below come
        // from this p and not from a timed frame.
        txn->_performGuidelToLauncherAnimationWithProgress(c.p);
        EXPECT_NEAR(scaleOf(launcher->view()), c.field, 1e-4);
        EXPECT_NEAR(scaleOf(txn->guidelContentView()), c.content, 1e-4);
        EXPECT_NEAR(txn->guidelContentView()->alpha(), c.alpha, 1e-4);
        EXPECT_NEAR(txn->blurView()->alpha(), c.alpha, 1e-4);
    }
}

TEST_F(GuidelToClockTransactionTest, TheFirstHalfIsAuditedInTheZoomWhenTheHistoryIsOn) {
    kestros::prefs::UserDefaults("com.quillon.Whirlex").setBool(true, "WLXTransactionAuditHistoryEnabled");
    HDRSHLTransaction::reloadAuditHistoryFlag();
    start();
    run(3s);
    // Switched off again ahead of the assertions, because a failing ASSERT leaves the test at once
    // and would skip this.
    kestros::prefs::UserDefaults("com.quillon.Whirlex").removeObject("WLXTransactionAuditHistoryEnabled");
    HDRSHLTransaction::reloadAuditHistoryFlag();
    ASSERT_TRUE(txn->isComplete());
    // The shared flag is off by now, so this also shows that the transaction keeps the setting it
    // ran with.
    EXPECT_TRUE(txn->buildsAuditHistory());
    const auto& audit = txn->launcherTransaction()->auditHistory();
    EXPECT_NE(std::find(audit.begin(), audit.end(), "Completed first half of animation."), audit.end());
}

TEST_F(GuidelToClockTransactionTest, TheScreenGoingDarkPutsTheClockUpAtOnce) {
    start(picture(0xFF336699u));
    run(100ms);
    ASSERT_FALSE(txn->isComplete());
    kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kestros::wlx::WLXPIBacklightDidTurnOff);
    // The loop has not run since the post: the snap, the coordinator's end and the delegate's call
    // all happen inside the notification.
    ASSERT_TRUE(txn->isComplete());
    EXPECT_FLOAT_EQ(clock->coordinator->final, 1);
    EXPECT_EQ(animator->ended, std::vector<ui::ViewControllerPtr>{clock});
    EXPECT_EQ(txn->guidelContentView()->superview(), nullptr);
}

TEST_F(GuidelToClockTransactionTest, ASnapBeforeTheAnimationStartsStillEndsOnTheClock) {
    start();
    // Dark before the run loop has started the sequencer's animation.
    kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kestros::wlx::WLXPIBacklightDidTurnOff);
    EXPECT_TRUE(txn->isComplete());
    EXPECT_FLOAT_EQ(clock->coordinator->final, 1);
    // Gives the pending start its chance to run. A second end would show up as another entry in
    // ended.
    run(3s);
    EXPECT_EQ(animator->ended, std::vector<ui::ViewControllerPtr>{clock});
}

TEST_F(GuidelToClockTransactionTest, ThePrewarmDrawsTheBlurredFieldAfterItsDelayAndReplacesTheLastOne) {
    auto field = ui::View::create(ui::Rect(0, 0, 40, 40));
    field->setBackgroundColor(ui::Color::whiteColor());
    auto left = ui::View::create(ui::Rect(0, 0, 20, 40));
    left->setBackgroundColor(ui::Color::black());
    field->addSubview(left);
    WLXGuidelToClockTransaction::prewarmAnimationBlurWithView(field, 5);
    // 4.9 s and then 0.1 s bring the clock exactly to the 5 s delay, so the drawing may come
    // neither early nor late.
    advance(4900ms);
    EXPECT_EQ(WLXGuidelToClockTransaction::prewarmedBlur(), nullptr) << "not before the delay";
    advance(100ms);
    auto image = WLXGuidelToClockTransaction::prewarmedBlur();
    ASSERT_TRUE(image);
    const double scale = ui::Screen::main().scale();
    EXPECT_EQ(image->scale(), scale);
    EXPECT_EQ(image->size(), field->bounds().size);
    const auto& s = image->surface();
    // The lowest byte is one colour channel, which is enough because the channels of a grey are
    // equal. Half-strength black over white gives 255 * 0.5, about 128; over black it stays 0.
    auto grey = [&](int x) { return int(s.at(x, s.height / 2) & 0xFF); };
    // Opaque, half-strength black over it: white far from the seam reads mid grey, black stays black,
    // and the seam is spread over the blur radius.
    EXPECT_EQ(s.at(s.width - 1, s.height / 2) >> 24, 0xFFu);
    EXPECT_NEAR(grey(s.width - 1), 128, 2);
    EXPECT_NEAR(grey(0), 0, 2);
    const int seam = s.width / 2;
    // Without a blur the two sides would read 0 and 128 right up to the seam. Two pixels away from
    // it, white has to have leaked into the black side and black into the white side.
    EXPECT_GT(grey(seam - 2), 8);
    EXPECT_LT(grey(seam + 2), 120);

    // A second prewarm replaces the first.
    WLXGuidelToClockTransaction::prewarmAnimationBlurWithView(left, 1);
    advance(1s);
    ASSERT_TRUE(WLXGuidelToClockTransaction::prewarmedBlur());
    // The local image still holds the first picture, so the second cannot turn up at the same
    // address and look equal.
    EXPECT_NE(WLXGuidelToClockTransaction::prewarmedBlur(), image);
    EXPECT_EQ(WLXGuidelToClockTransaction::prewarmedBlur()->size(), left->bounds().size);
    // Reading through prewarmedBlur leaves the slot filled, whereas takePrewarmedBlur hands the
    // picture over and clears it.
    EXPECT_EQ(WLXGuidelToClockTransaction::takePrewarmedBlur()->size(), left->bounds().size);
    EXPECT_EQ(WLXGuidelToClockTransaction::prewarmedBlur(), nullptr);
}

}  // namespace
}  // namespace whirlex
