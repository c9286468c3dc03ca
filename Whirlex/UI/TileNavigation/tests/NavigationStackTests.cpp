// The navigation stack controller and the navigation transactions on their own, on the manual
// clock: updates before and during transitions, pops, containers, tile pages, animations waiting
// for their dependencies and the after-commit transaction.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <filesystem>

#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceTransactions.h"
#include "HandrosSystemShell/Workspace/tests/WorkspaceTestSupport.h"
#include "Whirlex/UI/TileNavigation/WLXActivationViews.h"
#include "Whirlex/UITriggers/WLXUIUITriggerController.h"
#include "Whirlex/UI/TileNavigation/WLXContextSwitchTransaction.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationStackController.h"
#include "Whirlex/UI/TileNavigation/WLXUIApplicationViewController.h"
#include "Whirlex/UI/TileNavigation/WLXUIMainViewController.h"
#include "Whirlex/UI/TileNavigation/WLXUITileNavigationController.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Transaction.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXPI.h"

using namespace whirlex;
using namespace kestros;
using namespace std::chrono_literals;

// ---- stack controller and transactions alone ----

class StackTest : public kestros::testing::DeviceTest {};

// Turns each callback into a short string, so one comparison covers which callbacks came, for
// which controller and in what order.
class RecordingStackDelegate : public WLXNavigationStackControllerDelegate {
public:
    std::vector<std::string> events;
    // Kept apart from events: holds the operation code of each request for an animator, so its
    // size also counts those requests.
    std::vector<int> operations;
    void navigationControllerWillShowViewController(WLXNavigationStackController&, const ui::ViewControllerPtr& vc,
                                                    bool animated) override {
        events.push_back("will " + vc->title() + (animated ? " animated" : ""));
    }
    void navigationControllerDidShowViewController(WLXNavigationStackController&, const ui::ViewControllerPtr& vc,
                                                   bool) override {
        events.push_back("did " + vc->title());
    }
    WLXAnimatedTransitioningPtr navigationControllerAnimationControllerForOperation(WLXNavigationStackController&, int op,
                                                                                    const ui::ViewControllerPtr&,
                                                                                    const ui::ViewControllerPtr&) override {
        operations.push_back(op);
        // With no animator supplied, the controller finishes the transition by itself; the first
        // test sees "did B" without moving the clock.
        return nullptr;
    }
};

// The title is what the recorded events show, so it tells the controllers apart.
ui::ViewControllerPtr named(const std::string& t) {
    auto vc = ui::ViewController::create();
    vc->setTitle(t);
    return vc;
}

TEST_F(StackTest, UpdatesBeforeTheViewLoadsWaitAndTheFirstRunsWithoutAnimation) {
    auto s = WLXNavigationStackController::create();
    auto d = std::make_shared<RecordingStackDelegate>();
    s->setDelegate(d);
    auto a = named("A"), b = named("B");
    s->setViewControllers({a}, true);
    // Queued behind the first update, as the view has not loaded yet; it does not replace it.
    s->setViewControllers({a, b}, true);
    EXPECT_EQ(s->viewControllers().size(), 2u) << "readers see the new stack at once";
    EXPECT_TRUE(d->events.empty());
    (void)s->view();
    // Loading the view ran both updates in order. The first asked for animation too but got none,
    // as its "will A" shows.
    EXPECT_EQ(d->events, (std::vector<std::string>{"will A", "did A", "will B animated", "did B"}));
    EXPECT_EQ(d->operations, (std::vector<int>{1})) << "only the animated second update asks for an animator";
    // Just the top controller's view sits in the container; A's was taken out when B came up.
    EXPECT_EQ(b->view()->superview(), s->containerView());
    EXPECT_EQ(a->view()->superview(), nullptr);
}

TEST_F(StackTest, OperationsFollowWhetherTheNewTopWasInTheOldList) {
    auto a = named("A"), b = named("B"), c = named("C");
    struct Case {
        std::vector<ui::ViewControllerPtr> from, to;
        // The new top decides: a was already in {a, b}, giving 2; b was not in {a}, giving 1; and
        // {a, b} to {c, b} keeps b on top, giving 0.
        int op;
    } cases[] = {{{a, b}, {a}, 2}, {{a}, {a, b}, 1}, {{a, b}, {c, b}, 0}};
    for (auto& k : cases) EXPECT_EQ((WLXNavigationStackUpdate{k.from, k.to, true}.operation()), k.op);

    auto s = WLXNavigationStackController::create();
    auto d = std::make_shared<RecordingStackDelegate>();
    s->setDelegate(d);
    (void)s->view();
    s->setViewControllers({a, b}, false);
    // Drops the events of the unanimated setup, so that the check below sees only the second
    // update.
    d->events.clear();
    s->setViewControllers({c, b}, true);
    EXPECT_TRUE(d->events.empty()) << "the same top runs no transition";
    // Parents follow the new list even when no transition runs: c is taken in and a is let go.
    EXPECT_EQ(c->parentViewController(), s);
    EXPECT_EQ(a->parentViewController(), nullptr);
}

// An animator that completes only when told.
class ManualAnimator : public WLXAnimatedTransitioning {
public:
    // The running transition's context, kept so that a test can complete it by hand. A later
    // transition overwrites it.
    WLXTransitionContextPtr context;
    // Nothing here waits for this time; the transition stays open until completeTransition is
    // called.
    double transitionDuration(const WLXTransitionContextPtr&) override { return 1; }
    void animateTransition(const WLXTransitionContextPtr& c) override { context = c; }
};

class ManualDelegate : public RecordingStackDelegate {
public:
    std::shared_ptr<ManualAnimator> animator = std::make_shared<ManualAnimator>();
    WLXAnimatedTransitioningPtr navigationControllerAnimationControllerForOperation(WLXNavigationStackController& s, int op,
                                                                                    const ui::ViewControllerPtr& f,
                                                                                    const ui::ViewControllerPtr& t) override {
        // Calls the base for its recording alone; its null result is replaced by the one animator
        // shared by all transitions.
        RecordingStackDelegate::navigationControllerAnimationControllerForOperation(s, op, f, t);
        return animator;
    }
};

TEST_F(StackTest, AnUpdateQueuedDuringATransitionStartsAfterItsFinalizeStep) {
    auto s = WLXNavigationStackController::create();
    auto d = std::make_shared<ManualDelegate>();
    s->setDelegate(d);
    (void)s->view();
    auto a = named("A"), b = named("B"), c = named("C");
    s->setViewControllers({a}, false);
    s->setViewControllers({a, b}, true);
    // Shows that the transition is really open; otherwise the next update would have nothing to
    // wait for.
    ASSERT_TRUE(d->animator->context);
    s->setViewControllers({a, b, c}, true);
    EXPECT_EQ(b->parentViewController(), s) << "prepared";
    EXPECT_EQ(d->operations.size(), 1u) << "the second waits for the running transition";
    // Saved now, because completing it starts the queued transition, which puts a new context into
    // the animator.
    auto first = d->animator->context;
    first->completeTransition(true);
    // By now the queued transition is running, so this repeated call must neither finish that one
    // nor report B again.
    first->completeTransition(true);
    EXPECT_EQ(d->operations.size(), 2u);
    EXPECT_EQ(std::count(d->events.begin(), d->events.end(), "did B"), 1) << "a context completed twice runs once";
    d->animator->context->completeTransition(false);
    EXPECT_TRUE(d->animator->context->transitionWasCancelled());
}

namespace {
// Collects the answers in a list rather than a flag, so that a second call to animationEnded would
// show as well.
class EndRecordingAnimator : public ManualAnimator {
public:
    std::vector<bool> ended;
    void animationEnded(bool completed) override { ended.push_back(completed); }
};
}  // namespace

TEST_F(StackTest, TheAnimatorHearsWhetherItsTransitionCompletedOrWasCancelled) {
    for (bool completed : {true, false}) {
        SCOPED_TRACE(completed ? "completed" : "cancelled");
        auto animator = std::make_shared<EndRecordingAnimator>();
        auto c = std::make_shared<WLXViewControllerTransitionContext>();
        c->fromViewController = named("A");
        c->toViewController = named("B");
        auto t = std::make_shared<WLXNavigationStackTransaction>();
        // The transaction runs here without a stack controller, so the test supplies what it works
        // on, context and animator, before begin.
        t->setTransitionContext(c);
        t->setAnimator(animator);
        t->begin();
        ASSERT_EQ(animator->context, c);
        EXPECT_TRUE(animator->ended.empty());
        c->completeTransition(completed);
        // The animator is told within completeTransition itself, before anything is drained, and
        // with the same flag.
        EXPECT_EQ(animator->ended, std::vector<bool>{completed});
        EXPECT_EQ(c->transitionWasCancelled(), !completed);
        drain();
        EXPECT_TRUE(t->isComplete()) << "the transaction ends either way";
    }
}

TEST_F(StackTest, PopOfAOneElementStackCompletesAfterTheActionAlone) {
    auto nav = ui::NavigationController::create(named("root"));
    (void)nav->view();
    class Source : public WLXNavigationControllerDelegateForwarding {
    public:
        // Counts observer registrations. Zero at the end means the transaction never set itself up
        // to wait for a navigation event.
        int added = 0;
        bool addNavigationControllerObserver(const std::shared_ptr<WLXNavigationControllerEventDelegate>&) override {
            return ++added, true;
        }
        void removeNavigationControllerObserver(const std::shared_ptr<WLXNavigationControllerEventDelegate>&) override {}
    };
    auto source = std::make_shared<Source>();
    auto t = std::make_shared<WLXNavigationControllerTransaction>(nav, [](WLXNavigationControllerInterface& n) {
        // The root is the one controller on the stack, so there is nothing to pop and the top
        // stays the same.
        n.popViewController(false);
    });
    t->setNavigationEventSource(source);
    t->begin();
    drain();
    EXPECT_TRUE(t->isComplete());
    EXPECT_EQ(source->added, 0);

    auto same = std::make_shared<WLXNavigationControllerTransaction>(nav, [&](WLXNavigationControllerInterface& n) {
        // Asks for animation but sets the list it already has, so no transition will come whose
        // end could be awaited.
        n.setViewControllers(nav->viewControllers(), true);
    });
    same->setNavigationEventSource(source);
    same->begin();
    drain();
    EXPECT_TRUE(same->isComplete()) << "the same top waits for no toolkit callback";

    auto none = std::make_shared<WLXNavigationControllerTransaction>(nav, [](WLXNavigationControllerInterface&) {});
    // Has to be on before begin for the note searched for below to be kept.
    none->setBuildAuditHistory(true);
    none->begin();
    // An action that leaves the stack alone completes within begin, with no drain needed.
    EXPECT_TRUE(none->isComplete());
    bool noted = false;
    for (auto& e : none->auditHistory()) noted |= e.find("Somebody probably didn't change") != std::string::npos;
    EXPECT_TRUE(noted);
}

TEST_F(StackTest, AViewPresentedOverAStackMemberStaysDirectlyAboveItHoweverTheMemberMoves) {
    auto s = WLXNavigationStackController::create();
    (void)s->view();
    auto a = named("A"), p = named("P");
    s->setViewControllers({a}, false);
    auto container = s->containerView();
    ASSERT_EQ(a->view()->superview(), container);
    a->presentViewController(p, false);
    // The presented view sits inside a wrapper, and it is the wrapper, as the container's direct
    // subview, that must follow the member.
    auto pairWrapper = ui::View::create(container->bounds());
    pairWrapper->addSubview(p->view());
    auto other = ui::View::create(container->bounds());
    container->addSubview(pairWrapper);
    container->addSubview(other);
    // Gives the position among the container's subviews, where a higher one is drawn further in
    // front; a view that is not there gives the subview count.
    auto index = [&](const ui::ViewPtr& v) {
        auto& subs = container->subviews();
        return std::find(subs.begin(), subs.end(), v) - subs.begin();
    };
    auto member = a->view();
    // The cases run one after another on the same container, so each starts from the order the
    // last one left.
    struct Case {
        const char* how;
        std::function<void()> move;
    } cases[] = {
        {"bring to front", [&] { container->bringSubviewToFront(member); }},
        {"send to back", [&] { container->sendSubviewToBack(member); }},
        {"add", [&] { container->addSubview(member); }},
        {"insert at 0", [&] { container->insertSubview(member, 0); }},
        {"insert above", [&] { container->insertSubviewAbove(member, other); }},
        {"insert below", [&] { container->insertSubviewBelow(member, other); }},
        {"exchange", [&] { container->exchangeSubview(size_t(index(member)), size_t(index(other))); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.how);
        c.move();
        // Taking just these three views, the exchange starts from member, wrapper, other. A bare
        // swap would give other, wrapper, member, with the wrapper beneath; it has to end as
        // other, member, wrapper.
        EXPECT_EQ(index(pairWrapper), index(member) + 1);
    }
    EXPECT_EQ(s->pairedViewForManagedView(member), pairWrapper);
    EXPECT_EQ(s->pairedViewForManagedView(other), nullptr) << "not a stack member's view";
}

TEST_F(StackTest, ANavigationTransactionDismissesWhatIsPresentedAndWaitsForARunningToolkitTransition) {
    auto window = ui::Window::create(ui::Screen::main().bounds());
    auto nav = ui::NavigationController::create(named("root"));
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    drain();
    auto cover = named("cover");
    nav->topViewController()->presentViewController(cover, false);
    // Confirms that the cover is up, so "cover gone" later means the transaction removed it.
    ASSERT_EQ(nav->visibleViewController(), cover);
    std::vector<std::string> seen;
    auto dismissing = std::make_shared<WLXNavigationControllerTransaction>(nav, [&](WLXNavigationControllerInterface&) {
        // Looks at the moment the action runs, which is what shows the order of dismissal and
        // action.
        seen.push_back(nav->visibleViewController() == cover ? "cover still up" : "cover gone");
    });
    dismissing->setShouldDismissPresentedController(true);
    dismissing->begin();
    // Moves the manual clock on so that the dismissal can finish; the action follows it.
    advance(1s);
    EXPECT_EQ(seen, std::vector<std::string>{"cover gone"}) << "dismissed before the action runs";

    nav->pushViewController(named("second"), true);
    // The animated push has started but the clock has not moved, so the transition is still open
    // when the next transaction begins.
    ASSERT_TRUE(nav->transitionCoordinator()) << "a toolkit transition is running";
    auto deferred = std::make_shared<WLXNavigationControllerTransaction>(nav, [&](WLXNavigationControllerInterface& n) {
        // The stack is root and second by then, so popping to the root returns one controller.
        seen.push_back("action with " + std::to_string(n.popToRootViewController(false).size()) + " popped");
    });
    deferred->setBuildAuditHistory(true);
    deferred->begin();
    EXPECT_EQ(seen.size(), 1u) << "deferred while the transition runs";
    // The milestone is looked up by its text, so this spelling has to match the one used by the
    // transaction.
    EXPECT_TRUE(deferred->isWaitingForMilestone("TransitionCoordinatorDidCmoplete"));
    advance(2s);
    EXPECT_EQ(seen.back(), "action with 1 popped");
    drain();
    EXPECT_TRUE(deferred->isComplete());
    bool noted = false;
    // Compares the whole entry, including the two spaces after the full stop.
    for (auto& e : deferred->auditHistory()) noted |= e == "Navigation controller has a transition coordinator.  Deferring action block";
    EXPECT_TRUE(noted);

    deferred->setDeclinesWatchdogWithReason("not this one");
    std::string reason;
    // False means the watchdog is declined; the reason is handed back through the pointer.
    EXPECT_FALSE(deferred->shouldWatchdog(&reason));
    EXPECT_EQ(reason, "not this one");
    window->setHidden(true);
}

TEST_F(StackTest, ContainerShowsOneViewAndTheSameModeStillCompletes) {
    auto c = WLXSceneContainerView::create(ui::Rect(0, 0, 100, 100));
    auto live = ui::View::create(), act = ui::View::create();
    c->setContextHostView(live);
    c->setActivationView(act);
    c->setDisplayMode(WLXSceneDisplayModeActivation);
    EXPECT_EQ(act->alpha(), 1);
    EXPECT_EQ(live->alpha(), 0);
    int calls = 0;
    // The mode is already set, so nothing is left to animate; the completion still runs, and at
    // once, since the clock does not move before the check.
    c->setDisplayMode(WLXSceneDisplayModeActivation, true, [&](bool) { ++calls; });
    EXPECT_EQ(calls, 1);
    c->setDisplayMode(WLXSceneDisplayModeLive, true, [&](bool) { ++calls; });
    // A real change of mode fades over time, so its completion and the final alphas are checked
    // after the clock has moved.
    advance(1s);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(live->alpha(), 1);
    EXPECT_EQ(act->alpha(), 0);
}

TEST_F(StackTest, TilePagesCountByEpsilonAndOverscrollShowsTheList) {
    auto tile = WLXUITileNavigationController::create();
    EXPECT_FALSE(tile->isClockVisible()) << "nothing is visible before the view loads";
    (void)tile->view();
    double H = tile->pageHeight();
    // Pages start at 0 for the list, H for the clock and 2 * H for the glances. An offset of H +
    // 0.01 is already too far off to count as the clock, which is then only partly visible; at 0
    // and 2 * H the clock is a full page away and not visible at all. The -10 is a pull past the
    // top and still counts as the list.
    struct Case {
        double y;
        bool list, clock, glances, partly;
    } cases[] = {{-10, true, false, false, false}, {0, true, false, false, false}, {H / 2, false, false, false, true},
                 {H, false, true, false, true},    {H + 0.01, false, false, false, true}, {2 * H, false, false, true, false}};
    for (auto& k : cases) {
        tile->scrollView()->setContentOffset({0, k.y});
        EXPECT_EQ(tile->isNotificationCenterVisible(), k.list) << k.y;
        EXPECT_EQ(tile->isClockVisible(), k.clock) << k.y;
        EXPECT_EQ(tile->isGlanceVisible(), k.glances) << k.y;
        EXPECT_EQ(tile->isClockPartiallyVisible(), k.partly) << k.y;
    }
}

// ---- animation and after-commit transactions ----

namespace {
// Only counts its starts and never ends on its own, so a test must call endAnimation before it can
// complete.
class CountingAnimation : public WLXUIAnimationTransaction {
public:
    int begun = 0;
    void beginAnimation() override { ++begun; }
    std::string className() const override { return "CountingAnimation"; }

protected:
    bool isBaseAnimationClass() const override { return false; }
};
}  // namespace

TEST_F(StackTest, AnimationBeginsOnceItsDependenciesHaveCompletedAndNotAgain) {
    auto dep = std::make_shared<HDRSHLTransaction>();
    // Holds dep open after its begin until the test satisfies the milestone.
    dep->addMilestone("wait");
    auto root = std::make_shared<CountingAnimation>();
    auto child = std::make_shared<CountingAnimation>();
    root->addDependency(dep);
    root->addChildTransaction(child);
    EXPECT_EQ(child->parentAnimation(), root);
    // A child draws in its parent's window instead of having one of its own.
    EXPECT_EQ(child->animationWindow(), root->animationWindow());
    EXPECT_EQ(root->animationWindow()->level(), ui::WindowLevel::kAlert + 999);
    root->begin();
    dep->begin();
    // Both have begun, yet dep still waits for its milestone, so root may not start animating.
    EXPECT_EQ(root->begun, 0);
    dep->satisfyMilestone("wait");
    EXPECT_EQ(root->begun, 1);
    // The child starts along with its parent; the test never calls begin on it.
    EXPECT_EQ(child->begun, 1);
    EXPECT_TRUE(root->isAnimating());
    auto late = std::make_shared<HDRSHLTransaction>();
    root->addDependency(late);
    late->begin();
    EXPECT_EQ(root->begun, 1) << "a dependency added after the start does not restart it";
    // Parent and child are ended separately; the end of one is not taken as the end of the other.
    child->endAnimation();
    root->endAnimation();
    drain();
    EXPECT_TRUE(root->isComplete());
}

TEST_F(StackTest, ARemovedChildAnimationIsARootOfItsOwnAgain) {
    auto root = std::make_shared<CountingAnimation>();
    auto child = std::make_shared<CountingAnimation>();
    root->addChildTransaction(child);
    ASSERT_EQ(child->parentAnimation(), root);
    // Removal has to undo both effects of adding: the parent link and the shared window.
    root->removeChildTransaction(child);
    EXPECT_EQ(child->parentAnimation(), nullptr);
    EXPECT_NE(child->animationWindow(), root->animationWindow()) << "it draws in a window of its own";
    child->begin();
    EXPECT_EQ(child->begun, 1) << "as a root it begins its own animation";
    root->begin();
    // Root's start would have raised this to 2 if it still reached the child.
    EXPECT_EQ(child->begun, 1) << "the former parent no longer begins it";
    child->endAnimation();
    root->endAnimation();
    drain();
    EXPECT_TRUE(child->isComplete());
    EXPECT_TRUE(root->isComplete());
}

TEST_F(StackTest, AfterCommitTransactionWaitsForTheRenderCommitAndDeclinesTheWatchdog) {
    auto t = std::make_shared<WLXAfterCATransactionCommitTransaction>();
    std::string reason;
    EXPECT_FALSE(t->shouldWatchdog(&reason));
    EXPECT_EQ(reason, "WLXAfterCATransactionCommitTransaction is still waiting on on CATransactionCommit");
    t->begin();
    // begin alone is not enough; the transaction completes after the flush below commits and the
    // queue is drained.
    EXPECT_FALSE(t->isComplete());
    ui::Transaction::flush();
    drain();
    EXPECT_TRUE(t->isComplete());
}

namespace {
// Adds nothing of its own and never reports an end, so the test decides which controller the
// animation ended on.
class PlainAnimator : public HDRSHLTransaction, public WLXNavigationTransactionAnimator {};
}  // namespace

// The adapter reads the animator's answer: the to controller ends on screen, anything else is a
// cancel that puts the from view back where it started.
TEST_F(StackTest, TheAdapterCompletesOrCancelsAfterTheControllerTheAnimatorEndedOn) {
    for (bool completed : {true, false}) {
        SCOPED_TRACE(completed ? "completed" : "cancelled");
        auto animator = std::make_shared<PlainAnimator>();
        auto adapter = WLXViewControllerTransitioningTransactionAdapter::create(animator);
        // create already makes the adapter the animator's delegate; no further call is needed.
        EXPECT_EQ(animator->navigationTransactionAnimatorDelegate(), adapter);
        auto container = ui::View::create(ui::Rect({0, 0}, {200, 200}));
        auto c = std::make_shared<WLXViewControllerTransitionContext>();
        c->fromViewController = named("A");
        c->toViewController = named("B");
        c->containerView = container;
        // Differs from the container's bounds on purpose, so the frame check below can tell the
        // two outcomes apart.
        c->initialFrameForFromViewController = ui::Rect({10, 20}, {100, 100});
        c->finalFrameForToViewController = container->bounds();
        // A list, so that a handler called twice would fail the comparison.
        std::vector<bool> handled;
        c->completeTransitionHandler = [&](bool ok) { handled.push_back(ok); };
        EXPECT_EQ(adapter->transitionDuration(c), 1.0);
        adapter->animateTransition(c);
        EXPECT_EQ(adapter->containerView(), container);
        ASSERT_EQ(adapter->childTransactions().size(), 1u) << "the animator runs as its child";
        // The controller passed here is the whole answer: B, the to controller, completes the
        // transition, and A, the from controller, cancels it.
        adapter->completeAnimationToViewController(completed ? c->toViewController : c->fromViewController);
        EXPECT_EQ(handled, std::vector<bool>{completed});
        EXPECT_EQ(c->transitionWasCancelled(), !completed);
        auto onScreen = completed ? c->toViewController : c->fromViewController;
        EXPECT_EQ(onScreen->view()->superview(), container);
        // Completed, B fills the container at (0, 0) with 200 by 200; cancelled, A is back at (10,
        // 20) with 100 by 100.
        EXPECT_EQ(onScreen->view()->frame(), completed ? container->bounds() : c->initialFrameForFromViewController);
        EXPECT_EQ(animator->navigationTransactionAnimatorDelegate(), nullptr) << "the animator is let go";
    }
}
