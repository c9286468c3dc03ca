// What the wearer sees as the root's children change hands: the pages that come after a first-use
// sheet start their countdown and the workout, the list cascades in after a saved summary, and
// the list takes the crown once the discard sheet has gone.

#include "Stridelo/App/SRLAlertController.h"
#include "Stridelo/App/SRLFirstWorkoutAlerts.h"
#include "Stridelo/App/SRLSessionConfigurationNavigationController.h"
#include "Stridelo/App/tests/RootTestSupport.h"
#include "Stridelo/InSession/SRLSessionInfoViewController.h"
#include "Stridelo/Setup/SRLActivityListViewController.h"
#include "Stridelo/Summary/SRLSessionSummaryTableViewController.h"
#include "Stridelo/Summary/SRLSummarySaveConfirmationView.h"
#include "kestros/ui/AlertSheet.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/Window.h"

namespace stridelo::roottest {
namespace {

using RootScreensTest = RootTest;

// The voice start's first-use sheet: the wearer taps its okay button on the screen, the sheet
// slides away, and the pages that come in under it run their countdown and start the workout.
TEST_F(RootScreensTest, PagesShownAsTheFirstUseSheetLeavesStartTheWorkout) {
    auto platform = recordingPlatform();
    platform.alertForWorkoutOfType = nullptr;  // the real sheets
    controller = SRLStrideloViewController::create(platform);
    controller->setSessionDelegate(owner);
    showOnWindow();
    controller->presentActivityConfiguration();
    runFor(1s, 50ms);

    auto walk = SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(kSRLActivityTypeWalking, false);
    ASSERT_TRUE(SRLSessionSupport::srl_alertForWorkoutOfType(*walk, {}, {})) << "a first walk's sheet is due";
    controller->resetForVeloraStartWorkout();
    controller->startWorkoutFromVeloraWithActivityType(walk, openGoal());
    auto sheet = std::dynamic_pointer_cast<ui::VUKSideBySideButtonsAlertSheet>(controller->presentedViewController());
    ASSERT_TRUE(sheet);
    runFor(1s, 50ms);
    EXPECT_FALSE(controller->sessionActivity());

    auto okay = sheet->buttonsView()->primaryButton();
    const auto bounds = okay->bounds();
    window->tap(okay->convertPointTo({bounds.size.width / 2, bounds.size.height / 2}, nullptr));
    drain();
    auto session = controller->sessionActivity();
    ASSERT_TRUE(session);
    auto pages = controller->infoViewController();
    ASSERT_TRUE(pages);
    EXPECT_EQ(controller->presentedChildViewController(), std::static_pointer_cast<ui::ViewController>(pages));

    runFor(6s, 50ms);
    EXPECT_FALSE(controller->presentedViewController());
    EXPECT_EQ(controller->appearanceState(), ui::AppearanceState::Appeared);
    EXPECT_EQ(pages->appearanceState(), ui::AppearanceState::Appeared);
    EXPECT_EQ(session->state(), SRLSessionActivityStateRunning);
    EXPECT_TRUE(logs().contains("[WRKT] Changing activity state to 2"));
}

// The activity list of the root's configuration (loaded and laid out).
std::shared_ptr<SRLActivityListViewController> shownList(SRLStrideloViewController& c) {
    auto nav = c.configurationNavigationController();
    return nav ? nav->activityListViewController() : nullptr;
}

// After a saved summary the list comes in as a cascade: its rows start below the screen, the
// later rows further down, and travel to their places in half a second.
TEST_F(RootScreensTest, TheListCascadesInOnceTheSaveConfirmationGoes) {
    makeController();
    showOnWindow();
    runAndEndByUser(61s);
    auto summary = controller->summaryViewController();
    ASSERT_TRUE(summary);
    controller->summaryTableViewControllerSavePressed(*summary);
    drain();
    ASSERT_EQ(confirmations.size(), 1u);
    ASSERT_TRUE(confirmationDismissed);
    confirmationDismissed();
    auto list = shownList(*controller);
    ASSERT_TRUE(list);
    ASSERT_EQ(controller->presentedChildViewController(), controller->configurationNavigationController());
    auto cv = list->collectionView();
    ASSERT_GE(list->numberOfItems(*cv, 0), 3);
    auto row = [&](int r) { return cv->cellForItem({0, r}); };
    ASSERT_TRUE(row(0) && row(2));
    const auto shownY = [](const ui::CollectionViewCellPtr& c) { return c->layer()->presentation().frame().origin.y; };
    const double visibleHeight = static_cast<const ui::View&>(*cv).frame().size.height;
    // Rows still on their way, and every row where it belongs once none is.
    const auto travelling = [&] {
        int n = 0;
        for (const auto& c : cv->visibleCells())
            if (shownY(c) != c->frame().origin.y) ++n;
        return n;
    };

    // At once: every row below the visible area, the later rows further down (200 x row^2).
    for (const auto& c : cv->visibleCells()) EXPECT_GE(shownY(c), visibleHeight - 1);
    EXPECT_NEAR(shownY(row(2)) - shownY(row(0)), 800, 1);
    runFor(250ms, 50ms);
    EXPECT_GT(travelling(), 0);
    runFor(350ms, 50ms);
    EXPECT_EQ(travelling(), 0);
    EXPECT_EQ(cv->contentOffset(), (ui::Point{0, 0}));
}

// Discard with the sheet up: the sheet slides away over the summary, and the list that took the
// summary's place takes the crown.
TEST_F(RootScreensTest, AfterADiscardTheListTakesTheCrown) {
    makeController();
    showOnWindow();
    runAndEndByUser(61s);
    auto summary = controller->summaryViewController();
    ASSERT_TRUE(summary);
    auto sheet = ui::VUKSideBySideButtonsAlertSheet::create(std::nullopt, "discard?");
    controller->summaryTableViewControllerPresentAlertController(*summary, sheet);
    runFor(1s, 50ms);
    ASSERT_EQ(controller->presentedViewController(), std::static_pointer_cast<ui::ViewController>(sheet));
    controller->summaryTableViewControllerDiscardPressed(*summary);
    drain();
    runFor(1s, 50ms);
    EXPECT_FALSE(controller->presentedViewController());
    EXPECT_FALSE(controller->summaryAlertController());
    auto list = shownList(*controller);
    ASSERT_TRUE(list);
    auto cv = list->collectionView();
    EXPECT_TRUE(cv->isFirstResponder());
    EXPECT_EQ(window->firstResponder(), std::static_pointer_cast<ui::Responder>(cv));
    // The summary's view that the sheet slid over is gone too.
    EXPECT_FALSE(summary->view()->superview());
    // The wearer's crown scrolls the list.
    const double before = cv->contentOffset().y;
    for (int i = 0; i < 10; ++i) {
        window->sendCrownRotation(0.05);
        runFor(50ms, 50ms);
    }
    EXPECT_GT(cv->contentOffset().y, before);
}

// Each child the root shows fills the root's view, follows it when it changes size, and is the
// status bar's key controller, with the status bar asked to update its appearance.
TEST_F(RootScreensTest, EachChildFillsTheRootAndTakesTheStatusBar) {
    makeController();
    auto& bar = ui::VUKApplicationStatusBar::shared();
    const int updates = bar.appearanceUpdates();
    controller->presentActivityConfiguration();
    auto nav = controller->configurationNavigationController();
    EXPECT_EQ(bar.statusBarKeyController(), std::static_pointer_cast<ui::ViewController>(nav));
    EXPECT_GT(bar.appearanceUpdates(), updates);
    EXPECT_EQ(nav->view()->frame(), controller->view()->bounds());

    const int beforePages = bar.appearanceUpdates();
    startSessionFromConfiguration();
    auto pages = controller->infoViewController();
    EXPECT_EQ(bar.statusBarKeyController(), std::static_pointer_cast<ui::ViewController>(pages));
    EXPECT_GT(bar.appearanceUpdates(), beforePages);

    // The smaller display's size: the child follows at the next layout.
    controller->view()->setFrame({0, 0, 136, 170});
    controller->view()->layoutIfNeeded();
    EXPECT_EQ(pages->view()->frame(), (ui::Rect{0, 0, 136, 170}));
}

// The summary of a workout ended on the pages fades in over them in 0.15 s.
TEST_F(RootScreensTest, TheSummaryFadesInOverThePagesInAFractionOfASecond) {
    makeController();
    showOnWindow();
    auto session = startSessionFromConfiguration();
    runFor(6s, 50ms);  // the countdown
    ASSERT_EQ(session->state(), SRLSessionActivityStateRunning);
    runFor(61s, 1s);
    auto pages = controller->infoViewController();
    controller->userInitiatedSessionEndInInfoViewController(*pages);
    drain();
    auto summary = controller->summaryViewController();
    ASSERT_TRUE(summary);
    auto shown = [](const ui::ViewControllerPtr& c) { return c->view()->layer()->presentation().opacity; };
    EXPECT_NEAR(shown(summary), 0.0, 0.05);
    EXPECT_NEAR(shown(pages), 1.0, 0.05);
    runFor(75ms, 75ms);
    EXPECT_NEAR(shown(summary), 0.5, 0.15);
    EXPECT_NEAR(shown(pages), 0.5, 0.15);
    runFor(100ms, 25ms);
    EXPECT_NEAR(shown(summary), 1.0, 1e-6);
    EXPECT_EQ(controller->presentedChildViewController(), std::static_pointer_cast<ui::ViewController>(summary));
}

// Every view in the tree under a view.
template <class T>
std::shared_ptr<T> findView(const ui::ViewPtr& v) {
    if (!v) return nullptr;
    if (auto t = std::dynamic_pointer_cast<T>(v)) return t;
    for (const auto& sub : v->subviews())
        if (auto t = findView<T>(sub)) return t;
    return nullptr;
}
template <class T>
std::shared_ptr<T> onScreen() {
    for (const auto& w : ui::Window::visibleWindows())
        if (auto t = findView<T>(w)) return t;
    return nullptr;
}

// Without a test platform the notices and the save confirmation are the real ones: a window of
// their own over the screen for their time.
TEST_F(RootScreensTest, TheRealNoticeAndSaveConfirmationShowForTheirTime) {
    SRLStrideloViewControllerPlatform platform = recordingPlatform();
    platform.flashInteractionAlert = nullptr;
    platform.showSaveConfirmation = nullptr;
    controller = SRLStrideloViewController::create(platform);
    controller->setSessionDelegate(owner);
    showOnWindow();

    // The locked notice (3 s).
    auto session = startSessionFromConfiguration();
    runFor(6s, 50ms);
    ASSERT_EQ(session->state(), SRLSessionActivityStateRunning);
    controller->_setScreenLocked(true, true);
    runFor(500ms, 50ms);
    auto notice = onScreen<SRLSessionInteractionAlertView>();
    ASSERT_TRUE(notice);
    runFor(4s, 50ms);
    EXPECT_FALSE(onScreen<SRLSessionInteractionAlertView>());
    controller->_setScreenLocked(false, false);

    // Save: once stored, "saved" for 1 s, then the list.
    runFor(61s, 1s);
    session->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
    drain();
    auto summary = controller->summaryViewController();
    ASSERT_TRUE(summary);
    controller->summaryTableViewControllerSavePressed(*summary);
    drain();
    runFor(100ms, 50ms);
    EXPECT_TRUE(onScreen<SRLSummarySaveConfirmationView>());
    EXPECT_EQ(controller->presentedChildViewController(), std::static_pointer_cast<ui::ViewController>(summary));
    runFor(2s, 50ms);
    EXPECT_FALSE(onScreen<SRLSummarySaveConfirmationView>());
    EXPECT_EQ(controller->presentedChildViewController(), controller->configurationNavigationController());
}

// The preparations of the app's named tests, on the real root.
TEST_F(RootScreensTest, TheNamedTestsPreparations) {
    makeController();
    showOnWindow();
    controller->prepareGoalConfigScrollTest();
    EXPECT_EQ(controller->presentedChildViewController(), controller->configurationNavigationController());
    EXPECT_TRUE(controller->goalConfigurationViewController());

    controller->presentActivityConfiguration();
    EXPECT_TRUE(controller->activityListScrollView());

    controller->prepareInfoViewControllerTest();
    auto session = controller->sessionActivity();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->activityType()->identifier(), kSRLActivityTypeRunning);
    ASSERT_TRUE(session->goal());
    EXPECT_EQ(session->goal()->goalTypeIdentifier(), SRLSessionGoalTypeEnergy);
    EXPECT_EQ(controller->presentedChildViewController(), std::static_pointer_cast<ui::ViewController>(controller->infoViewController()));
    drain();
    EXPECT_EQ(session->state(), SRLSessionActivityStateRunning);

    runFor(61s, 1s);
    controller->endSessionForSummaryTest();
    drain();
    EXPECT_EQ(session->state(), SRLSessionActivityStateEnded);
    EXPECT_TRUE(controller->summaryViewController());
}

}  // namespace
}  // namespace stridelo::roottest
