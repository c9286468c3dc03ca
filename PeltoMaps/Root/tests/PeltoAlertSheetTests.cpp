/*
 * Drives the alert sheet, the action menu, the status bar animation controller and the lockout
 * page directly, without building the app's root chrome. The handlers and completions given to
 * them write to locals of the test, so what ran, and how often, is read back from vectors and
 * counters. The status bar test walks one controller through prepare, run and complete in that
 * order, looking at its container view on the way.
 */
#include <gtest/gtest.h>

#include <vector>

#include "PeltoMaps/Root/PeltoActionController.h"
#include "PeltoMaps/Root/PeltoAlertSheetController.h"
#include "PeltoMaps/Root/PeltoLockoutViewController.h"
#include "PeltoMaps/Root/PeltoStatusBarAnimationController.h"
#include "kestros/testing/DeviceTest.h"

namespace peltomaps {
namespace {

using kestros::ui::VUKActionSheetItem;

class AlertSheetTest : public kestros::testing::DeviceTest {};

TEST_F(AlertSheetTest, ChoosingAnActionRunsItsHandlerOnceAndOffersNoMenu) {
    std::vector<std::string> chosen;
    auto sheet = PeltoAlertSheetController::alertSheetControllerWithActions(
        {VUKActionSheetItem::actionWithTitle("OK", 0, [&](VUKActionSheetItem& i) { chosen.push_back(i.title()); }),
         VUKActionSheetItem::actionWithTitle("No handler", 0, nullptr)},
        "Message", 0);
    EXPECT_FALSE(sheet->canProvideActionController());
    EXPECT_EQ(sheet->actionController(), nullptr);
    EXPECT_EQ(sheet->message(), "Message");
    // The result says whether the index names an action, not whether a handler ran: index 1 has a
    // null handler and still gives true, while 2 is one past the last item and gives false.
    EXPECT_TRUE(sheet->chooseActionAtIndex(0));
    EXPECT_TRUE(sheet->chooseActionAtIndex(1));
    EXPECT_FALSE(sheet->chooseActionAtIndex(2));
    EXPECT_EQ(chosen, std::vector<std::string>{"OK"});
}

TEST_F(AlertSheetTest, MenuTellsItsDelegateAndRunsTheChosenItem) {
    struct Delegate : ActionControllerDelegate {
        int appeared = 0;
        void actionControllerWillAppear(ActionController&) override { ++appeared; }
    };
    auto delegate = std::make_shared<Delegate>();
    int ran = 0;
    auto group = ActionGroup::actionGroupWithActions(
        {VUKActionSheetItem::actionWithTitle("Search", 0, [&](VUKActionSheetItem&) { ++ran; })});
    auto menu = ActionController::create(group, delegate);
    menu->willAppear();
    EXPECT_EQ(delegate->appeared, 1);
    EXPECT_TRUE(menu->chooseActionAtIndex(0));
    EXPECT_FALSE(menu->chooseActionAtIndex(1));
    EXPECT_EQ(ran, 1);
}

TEST_F(AlertSheetTest, StatusBarAnimationCompletesOnceAndRemovesItsContainer) {
    struct Transition : StatusBarTransition {
        std::shared_ptr<PeltoStatusBarAnimationController> animated;
        void animate(const std::shared_ptr<PeltoStatusBarAnimationController>& c) override { animated = c; }
        void startInteractiveTransition(const std::shared_ptr<PeltoStatusBarAnimationController>&, float,
                                        kestros::ui::ViewController&) override {}
    } transition;
    auto page = kestros::ui::ViewController::create();
    page->setView(kestros::ui::View::create({{0, 0}, {156, 195}}));
    auto controller = PeltoStatusBarAnimationController::initWithFromItem(PeltoStatusBarItem::create("Maps"),
                                                                           PeltoStatusBarItem::create("Nearby"));
    std::vector<bool> completions;
    controller->setCompletion([&](bool finished) { completions.push_back(finished); });
    controller->prepareForViewController(*page);
    ASSERT_NE(controller->containerView(), nullptr);
    EXPECT_EQ(controller->containerView()->bounds().size.height, PeltoStatusBarHeight());
    EXPECT_EQ(controller->containerView()->superview(), page->view());
    controller->runTransition(transition);
    EXPECT_EQ(transition.animated, controller);
    controller->completeTransition(true);
    // The second call must have no effect. If the completion ran again, the vector would hold two
    // entries and the comparison below would fail.
    controller->completeTransition(true);
    EXPECT_EQ(completions, std::vector<bool>{true});
    // The controller still hands out its container after completion; what has ended is the
    // container's place in the page's view.
    EXPECT_EQ(controller->containerView()->superview(), nullptr);
}

TEST_F(AlertSheetTest, LockoutShowsItsOneTextAndHidesTheStatusBar) {
    auto lockout = PeltoLockoutViewController::create();
    // Called for its effect, with the result dropped: the label is looked at after the view has
    // been asked for.
    lockout->view();
    ASSERT_NE(lockout->label(), nullptr);
    EXPECT_EQ(lockout->label()->superview(), lockout->view());
    EXPECT_EQ(lockout->label()->numberOfLines(), 0);
    EXPECT_TRUE(lockout->prefersStatusBarHidden());
    EXPECT_EQ(lockout->view()->backgroundColor(), kestros::ui::Color::black());
}

}  // namespace
}  // namespace peltomaps
