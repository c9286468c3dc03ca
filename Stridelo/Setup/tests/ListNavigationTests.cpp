// The configuration navigation: the list at the root in order of use, the goal page made at a
// pick and pushed once without animation, the voice request's goal used at most once, no swipe
// back, and the goal page's completions passed on.

#include <algorithm>
#include <memory>

#include "Stridelo/Session/SRLSessionActivityGoal.h"
#include "Stridelo/App/SRLSessionConfigurationNavigationController.h"
#include "Stridelo/Setup/tests/ListTestSupport.h"
#include "kestros/prefs/UserDefaults.h"

namespace stridelo::listtest {
namespace {

using kestros::ui::Rect;

// Both callbacks append to one list, so a test can check that "will" came before "did" as well as
// what each carried. Separate counters would lose that order.
struct RecordingConfigurationDelegate : SRLSessionConfigurationNavigationControllerDelegate {
    void configurationNavigationControllerWillCompleteWithActivityType(SRLSessionConfigurationNavigationController& nav,
                                                                       const SRLSessionActivityTypePtr& t,
                                                                       const SRLSessionActivityGoalPtr& g) override {
        calls.push_back({"will", &nav, t, g});
    }
    void configurationNavigationControllerDidCompleteWithActivityType(SRLSessionConfigurationNavigationController& nav,
                                                                      const SRLSessionActivityTypePtr& t,
                                                                      const SRLSessionActivityGoalPtr& g) override {
        calls.push_back({"did", &nav, t, g});
    }
    struct Call {
        std::string what;
        // An address kept just for comparison with nav.get(). It owns nothing and is not meant to
        // be dereferenced.
        const void* nav;
        SRLSessionActivityTypePtr type;
        SRLSessionActivityGoalPtr goal;
    };
    std::vector<Call> calls;
};

class ListNavigationTest : public ListTest {
protected:
    void TearDown() override {
        // The fixture's own reference goes first, so the base class, which clears the window's
        // root controller and drains, can let the navigation go while the test environment is
        // still set up.
        nav.reset();
        ListTest::TearDown();
    }
    // Call this after registering any workouts a test relies on: the navigation is created from
    // healthStore here, and the tests check the list without refreshing it.
    void show() {
        nav = SRLSessionConfigurationNavigationController::initWithHealthStore(healthStore);
        // The alert provider is emptied before the controller becomes the window's root, so it is
        // already in place when the list first comes on screen.
        nav->activityListViewController()->setAlertProvider({});
        window->setRootViewController(nav);
        drain();
    }
    // The goal type number 1 is the same one the test for a type without its page searches for in
    // goalTypes(). The two have to change together.
    static SRLSessionActivityGoalPtr distanceGoal(double meters) {
        return SRLSessionActivityGoal::goalWithGoalTypeIdentifier(
            1, kestros::health::Quantity::quantityWithUnit(kestros::health::kUnitMeter, meters));
    }
    // The list's pick as the list reports it, then its completion.
    void pick(const SRLSessionActivityTypePtr& t, bool fromReducedList) {
        // Selecting comes first because it decides the activity type and whether a preconfigured
        // goal applies; the completion then pushes the page. No snapshot and an empty frame are
        // passed, so tests about the entrance make these two calls themselves.
        auto& list = *nav->activityListViewController();
        nav->activityListViewControllerDidSelectActivityType(list, t, fromReducedList);
        nav->activityListViewControllerCompletedWithSnapshotView(list, nullptr, Rect{});
        drain();
    }

    std::shared_ptr<SRLSessionConfigurationNavigationController> nav;
};

TEST_F(ListNavigationTest, ListIsTheOnlyPageAndListsTheSupportedTypesByUse) {
    // Two saved cycling rides and one run before: cycling first, then running, the rest as given.
    SRLSmartGoalStore store(healthStore);
    // Two cycling entries against one running entry give cycling index 0 and running index 1. They
    // are registered before show(), through a store built on the same healthStore as the
    // navigation.
    store.registerWorkoutOccurence(makeWorkout(kSRLActivityTypeCycling, false, 20000));
    store.registerWorkoutOccurence(makeWorkout(kSRLActivityTypeCycling, false, 21000));
    store.registerWorkoutOccurence(makeWorkout(kSRLActivityTypeRunning, false, 5000));
    show();
    ASSERT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(nav->viewControllers()[0], nav->activityListViewController());
    // The list reports to the navigation controller itself, which is why pick() can call the
    // delegate methods on nav directly.
    EXPECT_EQ(nav->activityListViewController()->delegate().get(), nav.get());
    const auto& types = nav->activityListViewController()->defaultActivityTypes();
    const auto supported = SRLSessionActivityType::supportedActivityTypes();
    // Equal counts show that sorting by use neither drops nor adds a type. This is an assertion
    // that stops the test, because the lines below index into the list.
    ASSERT_EQ(types.size(), supported.size());
    EXPECT_TRUE(types[0]->isEqual(type(kSRLActivityTypeCycling)));
    EXPECT_TRUE(types[1]->isEqual(type(kSRLActivityTypeRunning)));
    EXPECT_EQ(nav->activityListScrollView(), nav->activityListViewController()->collectionView());
}

TEST_F(ListNavigationTest, GoalPageIsPushedOnceWithoutAnimationAndCannotBeSwipedBack) {
    show();
    pick(type(kSRLActivityTypeRunning), false);
    auto page = nav->goalConfigurationViewController();
    ASSERT_TRUE(page);
    EXPECT_EQ(nav->topViewController(), page);
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    // A transition coordinator is there while an animated push runs, as the scroll test at the end
    // of these tests shows, so its absence here means there was no animation.
    EXPECT_FALSE(nav->transitionCoordinator());  // pushed at once
    EXPECT_TRUE(page->isViewLoaded());
    EXPECT_EQ(page->delegate().lock().get(), nav.get());
    EXPECT_TRUE(page->activityType()->isEqual(type(kSRLActivityTypeRunning)));

    // The list completing again refuses a second push.
    nav->activityListViewControllerCompletedWithSnapshotView(*nav->activityListViewController(), nullptr, Rect{});
    // The refusal leaves a logged error and an unchanged stack. The text is matched exactly, so
    // rewording the message breaks this test.
    EXPECT_TRUE(logs().contains("[WRKT] Error: Trying to push configuration view controller twice."));
    EXPECT_EQ(nav->viewControllers().size(), 2u);

    // No back swipe.
    EXPECT_FALSE(nav->isInteractivePopEnabled());
    EXPECT_FALSE(nav->shouldUseBuiltinInteractionController(*nav));
    // The settings above are backed by a real gesture: a touch starting 2 points from the left
    // edge moves through x = 20, 46, 72, 98, 124 and 150, 10 ms apart. The second that follows
    // gives a pop time to finish if one had started.
    window->sendTouch(1, kestros::ui::TouchPhase::Began, {2, 100});
    for (double x = 20; x <= 150; x += 26) {
        advance(10ms);
        window->sendTouch(1, kestros::ui::TouchPhase::Moved, {x, 100});
    }
    window->sendTouch(1, kestros::ui::TouchPhase::Ended, {150, 100});
    advance(1s);
    EXPECT_EQ(nav->topViewController(), page);
    EXPECT_EQ(nav->viewControllers().size(), 2u);
}

TEST_F(ListNavigationTest, PreconfiguredGoalReachesOnlyAPickFromTheReducedListAndOnlyOnce) {
    show();
    // A pick from the full list: the goal is not used, and it is gone all the same.
    nav->setPreconfiguredGoal(distanceGoal(5000));
    // The false argument marks a pick from the full list. The navigation drops its goal even
    // though the page did not receive it, so a stale goal cannot surface at a later pick.
    pick(type(kSRLActivityTypeRunning), false);
    EXPECT_FALSE(nav->goalConfigurationViewController()->preconfiguredGoal());
    EXPECT_FALSE(nav->preconfiguredGoal());

    // The goal page has to leave the stack before the next pick, since a completion while it is
    // still there is refused as a second push.
    nav->popToRootViewController(false);
    drain();
    auto goal = distanceGoal(5000);
    nav->setPreconfiguredGoal(goal);
    pick(type(kSRLActivityTypeRunning), true);
    EXPECT_EQ(nav->goalConfigurationViewController()->preconfiguredGoal(), goal);
    EXPECT_FALSE(nav->preconfiguredGoal());

    // The next pick has no goal left to use.
    nav->popToRootViewController(false);
    drain();
    // This pick comes from the reduced list, where a goal would be used, so the missing goal can
    // only come from the previous pick having consumed it.
    pick(type(kSRLActivityTypeWalking), true);
    EXPECT_FALSE(nav->goalConfigurationViewController()->preconfiguredGoal());
}

TEST_F(ListNavigationTest, GoalOfATypeWithoutItsPageOpensTheOpenPageWithoutAValue) {
    show();
    // A type whose goal pages have no distance page.
    SRLSessionActivityTypePtr noDistance;
    // The type is found by building a goal page for each supported type and reading its
    // goalTypes(), so the test does not depend on which particular type lacks goal type 1.
    for (const auto& t : SRLSessionActivityType::supportedActivityTypes()) {
        auto probe = SRLSessionGoalConfigurationViewController::create(t, nullptr);
        const auto& goals = probe->goalTypes();
        if (std::find(goals.begin(), goals.end(), 1u) == goals.end()) {
            noDistance = t;
            break;
        }
    }
    drain();
    // Stops here if every supported type turned out to have a distance page, since the rest of the
    // test would then have nothing to show.
    ASSERT_TRUE(noDistance);
    nav->setPreconfiguredGoal(distanceGoal(5000));
    pick(noDistance, true);
    auto page = nav->goalConfigurationViewController();
    ASSERT_TRUE(page);
    // A goal with no matching page falls back to the last page, index numberOfPages() - 1, whose
    // goal type is 0.
    EXPECT_EQ(page->dominantPage(), page->numberOfPages() - 1);
    EXPECT_EQ(page->goalTypes().back(), 0u);
}

TEST_F(ListNavigationTest, CompletionsAreForwardedWithTheNavigationControllerFirst) {
    show();
    auto recorder = std::make_shared<RecordingConfigurationDelegate>();
    nav->setConfigurationDelegate(recorder);
    pick(type(kSRLActivityTypeRunning), false);
    auto page = nav->goalConfigurationViewController();
    auto goal = distanceGoal(5000);
    // The page's two completion callbacks are called by hand, so forwarding is tested without
    // touching the goal page's controls.
    nav->configurationViewControllerWillCompleteWithActivityType(*page, page->activityType(), goal);
    nav->configurationViewControllerDidCompleteWithActivityType(*page, page->activityType(), goal);
    ASSERT_EQ(recorder->calls.size(), 2u);
    EXPECT_EQ(recorder->calls[0].what, "will");
    EXPECT_EQ(recorder->calls[1].what, "did");
    // The page was the first argument going in, and the navigation controller must be the first
    // coming out. The type and goal pass through unchanged in both calls.
    for (const auto& c : recorder->calls) {
        EXPECT_EQ(c.nav, nav.get());
        EXPECT_EQ(c.goal, goal);
        EXPECT_TRUE(c.type->isEqual(type(kSRLActivityTypeRunning)));
    }
}

// The picked row's snapshot and frame reach the goal page, whose entrance starts from them.
TEST_F(ListNavigationTest, ThePickedRowsSnapshotAndFrameReachTheGoalPage) {
    show();
    auto& list = *nav->activityListViewController();
    // pick() is not used because it completes with no snapshot and an empty frame.
    nav->activityListViewControllerDidSelectActivityType(list, type(kSRLActivityTypeRunning), false);
    auto snapshot = kestros::ui::View::create({0, 0, 136, 44});
    // The origin 10, 40 differs from the snapshot's own 0, 0, so the check at the end can pass
    // only if this frame was applied.
    const Rect frame{10, 40, 136, 44};
    nav->activityListViewControllerCompletedWithSnapshotView(list, snapshot, frame);
    drain();
    auto page = nav->goalConfigurationViewController();
    ASSERT_TRUE(page);
    ASSERT_EQ(nav->topViewController(), page);
    ASSERT_TRUE(snapshot->superview());
    EXPECT_EQ(snapshot->superview().get(), page->view().get());
    // The presentation frame is where the snapshot is drawn at this moment. The clock is not
    // advanced after the completion, so this is the start of the entrance.
    EXPECT_EQ(snapshot->layer()->presentation().frame(), frame);
}

TEST_F(ListNavigationTest, StatusBarShowsTheTopPagesItem) {
    show();
    auto& bar = kestros::ui::VUKApplicationStatusBar::shared();
    bar.setStatusBarKeyController(nav);
    EXPECT_EQ(bar.currentItem(), nav->activityListViewController()->statusBarItem());
    // The list changes its item after the navigation became the key controller, and the bar is
    // expected to follow without being given the controller again.
    nav->activityListViewController()->setReducedActivityTypes(std::vector{type(kSRLActivityTypeWalking)});
    EXPECT_EQ(bar.currentItem()->committedState().title, "Cancel");
    // On the goal page its own item shows, made from the inherited one (no endless asking).
    pick(type(kSRLActivityTypeRunning), false);
    EXPECT_EQ(nav->topViewController(), nav->goalConfigurationViewController());
    EXPECT_TRUE(bar.currentItem());
    // The status bar is shared by the whole process, so the test takes its controller out again.
    bar.setStatusBarKeyController({});
}

TEST_F(ListNavigationTest, ScrollTestPushesAnOutdoorRunAnimated) {
    show();
    nav->prepareGoalConfigScrollTest();
    // In contrast to a pick, this push is animated: the coordinator exists now, and the page is
    // examined after a second has passed.
    EXPECT_TRUE(nav->transitionCoordinator());
    advance(1s);
    auto page = nav->goalConfigurationViewController();
    ASSERT_TRUE(page);
    EXPECT_EQ(nav->topViewController(), page);
    // The false argument asks for the outdoor form of running, so an indoor run would be a
    // different type here.
    EXPECT_TRUE(page->activityType()->isEqual(type(kSRLActivityTypeRunning, false)));
    EXPECT_FALSE(page->preconfiguredGoal());
}

}  // namespace
}  // namespace stridelo::listtest
