/*
 * Checks view controller life cycles, presentation and navigation by collecting callbacks as
 * strings and comparing their exact order. Controllers, delegates and the animator append to
 * vectors owned by the fixture, and takeLog() or takeEvents() returns and empties them, so a
 * comparison covers what happened since the last take. Animated changes update the controller
 * stack at once but end their appearance callbacks when advance() has moved the clock past their
 * duration. A back swipe is driven by beginInteractivePop(), then updates, then either finish or
 * cancel.
 */
#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/NavigationController.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {
namespace {

using namespace std::chrono_literals;

// Logs its life cycle as "<name>.<event>".
class LoggingController : public ViewController {
public:
    // The vector is borrowed and must outlive the controller. The fixture's log does: it belongs
    // to the base ControllerTest, whose members are destroyed after those of the derived fixtures.
    LoggingController(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
    void loadView() override {
        log("loadView");
        // The same size as the window, so slides can be checked as fractions of 156 across and 195
        // down.
        setView(View::create({0, 0, 156, 195}));
    }
    void viewDidLoad() override { log("viewDidLoad"); }
    // The suffix is added for animated changes alone, so a plain "willAppear" in an expected list
    // also asserts that the flag was false.
    void viewWillAppear(bool a) override { log(std::string("willAppear") + (a ? "(animated)" : "")); }
    void viewDidAppear(bool a) override { log(std::string("didAppear") + (a ? "(animated)" : "")); }
    void viewWillDisappear(bool a) override { log(std::string("willDisappear") + (a ? "(animated)" : "")); }
    void viewDidDisappear(bool a) override { log(std::string("didDisappear") + (a ? "(animated)" : "")); }
    // A null parent means removal and is logged as "(nil)", which keeps leaving a parent apart
    // from joining one.
    void willMoveToParentViewController(const ViewControllerPtr& p) override { log(p ? "willMove" : "willMove(nil)"); }
    void didMoveToParentViewController(const ViewControllerPtr& p) override { log(p ? "didMove" : "didMove(nil)"); }

private:
    void log(const std::string& e) { log_->push_back(name_ + "." + e); }
    std::string name_;
    std::vector<std::string>* log_;
};

class Delegate : public NavigationControllerDelegate {
public:
    explicit Delegate(std::vector<std::string>* log) : log_(log) {}
    void willShowViewController(NavigationController&, const ViewControllerPtr& vc, bool animated) override {
        log_->push_back("nav.willShow " + vc->title());
    }
    void didShowViewController(NavigationController&, const ViewControllerPtr& vc, bool animated) override {
        log_->push_back("nav.didShow " + vc->title());
    }

private:
    std::vector<std::string>* log_;
};

class ControllerTest : public testing::DeviceTest {
protected:
    // Uses one name as both log prefix and title, since the navigation delegates identify a page
    // by its title.
    std::shared_ptr<LoggingController> make(const std::string& name) {
        auto vc = makeViewController<LoggingController>(name, &log);
        vc->setTitle(name);
        return vc;
    }
    // std::exchange hands out the entries and leaves an empty log, so earlier events cannot
    // satisfy or spoil a later comparison.
    std::vector<std::string> takeLog() { return std::exchange(log, {}); }

    std::vector<std::string> log;
};

TEST_F(ControllerTest, ViewLoadsOnFirstUseAndAppearsWithItsWindow) {
    auto vc = make("a");
    EXPECT_FALSE(vc->isViewLoaded());
    auto w = Window::create();
    // Becoming the root loads the view, but the window is still hidden, so no appearance callback
    // follows until makeKeyAndVisible().
    w->setRootViewController(vc);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"a.loadView", "a.viewDidLoad"}));
    EXPECT_EQ(vc->view()->frame(), w->bounds());
    EXPECT_EQ(vc->appearanceState(), AppearanceState::Disappeared);
    w->makeKeyAndVisible();
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"a.willAppear", "a.didAppear"}));
    // Compared as int to pin the numbers as well as the names: 0 disappeared, 1 appearing, 2
    // appeared, 3 disappearing.
    EXPECT_EQ(int(vc->appearanceState()), 2);
    w->makeKeyAndVisible();  // already visible: nothing again
    EXPECT_TRUE(takeLog().empty());
}

TEST_F(ControllerTest, AppearanceStatesAndForwardingToChildren) {
    auto parent = make("p");
    auto child = make("c");
    // Called for its side effect: the view loads here, and those entries are dropped by takeLog()
    // below.
    parent->view();
    parent->addChildViewController(child);
    parent->view()->addSubview(child->view());
    // When adding, the caller reports didMove after the view is in place. On removal the roles
    // turn round: the caller sends willMove(nil), and removeFromParentViewController() sends
    // didMove(nil).
    child->didMoveToParentViewController(parent);
    auto hidden = make("h");  // a child whose view is not shown does not follow
    parent->addChildViewController(hidden);
    takeLog();

    // Begin moves the parent and its shown child into the in-between state, and end completes it.
    // At each step the parent's callback precedes the child's, and the end callbacks repeat the
    // animated flag given at the beginning.
    parent->beginAppearanceTransition(true, true);
    EXPECT_EQ(int(parent->appearanceState()), 1);
    EXPECT_EQ(int(child->appearanceState()), 1);
    parent->endAppearanceTransition();
    EXPECT_EQ(int(child->appearanceState()), 2);
    parent->beginAppearanceTransition(false, false);
    EXPECT_EQ(int(parent->appearanceState()), 3);
    parent->endAppearanceTransition();
    EXPECT_EQ(int(parent->appearanceState()), 0);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"p.willAppear(animated)", "c.willAppear(animated)",
                                                   "p.didAppear(animated)", "c.didAppear(animated)",
                                                   "p.willDisappear", "c.willDisappear", "p.didDisappear",
                                                   "c.didDisappear"}));
    EXPECT_EQ(hidden->appearanceState(), AppearanceState::Disappeared);
    EXPECT_EQ(child->parentViewController(), parent);
    child->willMoveToParentViewController(nullptr);
    child->removeFromParentViewController();
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"c.willMove(nil)", "c.didMove(nil)"}));
    // The child left is the hidden one, which was never taken out.
    EXPECT_EQ(parent->childViewControllers().size(), 1u);
}

TEST_F(ControllerTest, PresentAnimatedSlidesUpAndEndsAppearanceWithTheAnimation) {
    auto w = Window::create();
    auto root = make("root");
    w->setRootViewController(root);
    w->makeKeyAndVisible();
    auto modal = make("modal");
    // Comes after make("modal") without losing anything: the modal's view loads when it is
    // presented, so loadView still shows up in the next log.
    takeLog();
    bool presented = false;
    root->presentViewController(modal, true, [&] { presented = true; });
    EXPECT_EQ(root->presentedViewController(), modal);
    EXPECT_EQ(modal->presentingViewController(), root);
    EXPECT_EQ(modal->view()->frame(), w->bounds());  // model value at once
    // The slide starts one window height down, at 195, although the model frame already has its
    // final place.
    EXPECT_EQ(modal->view()->layer()->presentation().frame().origin.y, 195);
    EXPECT_EQ(int(modal->appearanceState()), 1);
    EXPECT_EQ(int(root->appearanceState()), 3);
    advance(150ms);
    // Half of the 300 ms slide: the curve is at its middle there, 195 / 2 = 97.5.
    EXPECT_NEAR(modal->view()->layer()->presentation().frame().origin.y, 97.5, 1e-9);
    advance(150ms);
    EXPECT_TRUE(presented);
    // The incoming page is told first at both ends of the change, and the two "did" callbacks wait
    // for the animation.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"modal.loadView", "modal.viewDidLoad", "modal.willAppear(animated)",
                                                   "root.willDisappear(animated)", "modal.didAppear(animated)",
                                                   "root.didDisappear(animated)"}));
    bool dismissed = false;
    // Without animation the completion runs before the call returns, so no advance() is needed. On
    // the way out the modal is told before the root.
    modal->dismissViewController(false, [&] { dismissed = true; });
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(modal->view()->superview(), nullptr);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"modal.willDisappear", "root.willAppear", "modal.didDisappear",
                                                   "root.didAppear"}));
}

TEST_F(ControllerTest, ACurrentContextPresentationCoversTheContextsViewAndIsMadeByIt) {
    // The cases vary the style and whether an ancestor defines a context; both must fit for the
    // presentation to stay inside that ancestor's view.
    struct Case {
        const char* name;
        int64_t style;
        bool contextDefined;
        bool inContext;  // shown in the context's view by it, else in the window by the child
    } cases[] = {
        {"current context", kModalPresentationCurrentContext, true, true},
        {"current context, no controller defines one", kModalPresentationCurrentContext, false, false},
        {"full screen, a context defined", kModalPresentationFullScreen, true, false},
        {"another style", kModalPresentationFormSheet, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = Window::create();
        auto root = make("root");
        w->setRootViewController(root);
        w->makeKeyAndVisible();
        auto context = make("context");
        root->addChildViewController(context);
        // Differs from the window's bounds in origin and size, so a modal fitted to the wrong view
        // cannot pass the frame check.
        context->view()->setFrame({10, 20, 100, 50});
        root->view()->addSubview(context->view());
        context->setDefinesPresentationContext(c.contextDefined);
        auto child = make("child");
        context->addChildViewController(child);
        context->view()->addSubview(child->view());
        auto modal = make("modal");
        modal->setModalPresentationStyle(c.style);
        // The child asks in each case, but when the context takes over, the links in both
        // directions name the context and not the child.
        child->presentViewController(modal, false);
        const auto presenter = c.inContext ? context : child;
        EXPECT_EQ(modal->presentingViewController(), presenter);
        EXPECT_EQ(presenter->presentedViewController(), modal);
        EXPECT_EQ(modal->view()->superview(), c.inContext ? context->view() : ViewPtr(w));
        EXPECT_EQ(modal->view()->frame(), c.inContext ? context->view()->bounds() : w->bounds());
        // Taken down from the page itself, whoever presented it.
        modal->dismissViewController(false);
        EXPECT_FALSE(presenter->presentedViewController());
        EXPECT_EQ(modal->view()->superview(), nullptr);
        // Takes this case's window off the screen before the next case shows its own.
        w->setHidden(true);
    }
}

// Starts each test with a visible navigation controller holding one page. SetUp ends with
// takeLog(), so the root's first loading and appearing do not show in the tests' expected lists.
class NavigationTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        window = Window::create();
        root = make("root");
        nav = NavigationController::create(root);
        delegate = std::make_shared<Delegate>(&log);
        nav->setDelegate(delegate);
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        takeLog();
    }
    WindowPtr window;
    std::shared_ptr<LoggingController> root;
    std::shared_ptr<NavigationController> nav;
    std::shared_ptr<Delegate> delegate;
};

TEST_F(NavigationTest, RootAppearsWithTheNavigationController) {
    EXPECT_EQ(root->appearanceState(), AppearanceState::Appeared);
    EXPECT_EQ(root->view()->superview(), nav->view());
    EXPECT_EQ(root->navigationController(), nav);
}

TEST_F(NavigationTest, AnimatedPushSlidesAndReportsInOrder) {
    auto second = make("second");
    nav->pushViewController(second, true);
    ASSERT_NE(nav->transitionCoordinator(), nullptr);
    EXPECT_EQ(nav->topViewController(), second);
    // The stack already counts the new page while its slide has yet to run.
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    // Starts one full width to the right. Both pages travel the same distance, so half way the
    // incoming one is at 78 and the outgoing one at -78.
    EXPECT_EQ(second->view()->layer()->presentation().frame().origin.x, 156);
    advance(175ms);  // half of the ease in-out slide
    EXPECT_NEAR(second->view()->layer()->presentation().frame().origin.x, 78, 1e-6);
    EXPECT_NEAR(root->view()->layer()->presentation().frame().origin.x, -78, 1e-6);
    EXPECT_EQ(int(second->appearanceState()), 1);
    EXPECT_EQ(int(root->appearanceState()), 3);
    advance(175ms);
    EXPECT_EQ(nav->transitionCoordinator(), nullptr);
    EXPECT_EQ(root->view()->superview(), nullptr);
    EXPECT_EQ(second->view()->frame(), nav->view()->bounds());
    // The delegate hears willShow before the new page's view is even loaded, so it must not expect
    // a loaded view there. didMove and didShow come last, after both pages have finished their
    // appearance change.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{
                             "second.willMove", "nav.willShow second", "root.willDisappear(animated)",
                             "second.loadView", "second.viewDidLoad", "second.willAppear(animated)",
                             "root.didDisappear(animated)", "second.didAppear(animated)", "second.didMove",
                             "nav.didShow second"}));

    // Returns the popped page at once, although it stays on the screen until the slide ends.
    auto popped = nav->popViewController(true);
    EXPECT_EQ(popped, second);
    advance(350ms);
    // In a pop, willMove(nil) waits until the slide is over, whereas a push sends willMove at the
    // start.
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"nav.willShow root", "second.willDisappear(animated)",
                                                   "root.willAppear(animated)", "second.didDisappear(animated)",
                                                   "root.didAppear(animated)", "second.willMove(nil)",
                                                   "second.didMove(nil)", "nav.didShow root"}));
    EXPECT_EQ(second->parentViewController(), nullptr);
    EXPECT_EQ(root->view()->frame(), nav->view()->bounds());
}

TEST_F(NavigationTest, ChangesThatKeepTheTopReportNothing) {
    EXPECT_EQ(nav->popViewController(true), nullptr);  // one element
    EXPECT_TRUE(nav->popToRootViewController(false).empty());
    EXPECT_TRUE(nav->popToViewController(root, false).empty());
    auto hidden = make("hidden");
    // The page goes in underneath an unchanged top, so it gets its parent callbacks but no view is
    // loaded, no appearance changes and the delegate hears nothing.
    nav->setViewControllers({hidden, root}, false);  // same top
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    drain();
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"hidden.willMove", "hidden.didMove"}));
}

TEST_F(NavigationTest, UnanimatedPushAndPopToRootHappenAtOnce) {
    auto b = make("b"), c = make("c");
    nav->pushViewController(b, false);
    nav->pushViewController(c, false);
    EXPECT_EQ(nav->transitionCoordinator(), nullptr);
    EXPECT_EQ(c->appearanceState(), AppearanceState::Appeared);
    EXPECT_EQ(b->appearanceState(), AppearanceState::Disappeared);
    takeLog();
    auto popped = nav->popToRootViewController(false);
    // In stack order, lowest page first; the root is not among them.
    EXPECT_EQ(popped, (std::vector<ViewControllerPtr>{b, c}));
    EXPECT_EQ(root->appearanceState(), AppearanceState::Appeared);
    EXPECT_EQ(c->appearanceState(), AppearanceState::Disappeared);
    auto l = takeLog();
    // Pins just the two ends: the delegate's calls enclose the callbacks of the pages.
    EXPECT_EQ(l.front(), "nav.willShow root");
    EXPECT_EQ(l.back(), "nav.didShow root");
}

TEST_F(NavigationTest, CoordinatorRunsAlongsideAnimationsAndCompletions) {
    // Sits in the window and not in a page, so its fade can come from the coordinator's block and
    // not from the slide.
    auto overlay = View::create({0, 0, 10, 10});
    window->addSubview(overlay);
    auto second = make("second");
    nav->pushViewController(second, true);
    auto coordinator = nav->transitionCoordinator();
    ASSERT_NE(coordinator, nullptr);
    std::vector<std::string> seen;
    // The animation block runs at once, which is why alpha is 0 right afterwards; the second block
    // waits for the transition's end.
    EXPECT_TRUE(coordinator->animateAlongsideTransition(
        [&](const TransitionContext& ctx) {
            seen.push_back("along " + ctx.to->title());
            overlay->setAlpha(0);
        },
        [&](const TransitionContext& ctx) { seen.push_back("done " + ctx.from->title()); }));
    EXPECT_EQ(overlay->alpha(), 0);
    advance(175ms);
    // The block's changes take on the transition's timing: 175 of 350 ms gives an opacity of 0.5.
    EXPECT_NEAR(overlay->layer()->presentation().opacity, 0.5, 1e-6);
    advance(175ms);
    EXPECT_EQ(seen, (std::vector<std::string>{"along second", "done root"}));
    // Once the transition has ended, the coordinator accepts no more blocks and reports that with
    // false.
    EXPECT_FALSE(coordinator->animateAlongsideTransition({}, {}));
}

TEST_F(NavigationTest, ChangesDuringATransitionWaitForIt) {
    auto b = make("b"), c = make("c");
    nav->pushViewController(b, true);
    // Queued rather than merged or dropped: the top stays b until the first push has ended.
    nav->pushViewController(c, true);
    EXPECT_EQ(nav->topViewController(), b);
    // The end of the first push starts the queued one within the same advance(), so c is the top
    // and a new coordinator exists already.
    advance(350ms);
    EXPECT_EQ(nav->topViewController(), c);
    ASSERT_NE(nav->transitionCoordinator(), nullptr);
    advance(350ms);
    EXPECT_EQ(nav->transitionCoordinator(), nullptr);
    EXPECT_EQ(nav->viewControllers(), (std::vector<ViewControllerPtr>{root, b, c}));
    EXPECT_EQ(c->appearanceState(), AppearanceState::Appeared);
    EXPECT_EQ(b->appearanceState(), AppearanceState::Disappeared);
}

TEST_F(NavigationTest, APopsCompletionFollowsItsOwnPageChange) {
    auto b = make("b");
    // Asked for while a push runs: the pop waits, and its completion waits for the pop's end.
    nav->pushViewController(b, true);
    int done = 0;
    // Null because nothing has been popped yet; the request waits behind the push. A caller cannot
    // tell this from a pop with nothing to do by the return value alone.
    EXPECT_EQ(nav->popViewController(true, [&] { ++done; }), nullptr);
    advance(350ms);
    // The push is over and the pop has begun, so the root is the top, but the completion belongs
    // to the pop's end, another 350 ms later.
    EXPECT_EQ(done, 0);
    EXPECT_EQ(nav->topViewController(), root);
    ASSERT_NE(nav->transitionCoordinator(), nullptr);
    advance(350ms);
    EXPECT_EQ(done, 1);
    // Nothing to pop, or not animated: at once.
    EXPECT_EQ(nav->popViewController(true, [&] { ++done; }), nullptr);
    // With one page left nothing changes, yet the completion still runs, so callers may rely on
    // it.
    EXPECT_EQ(done, 2);
    nav->pushViewController(b, false);
    EXPECT_EQ(nav->popViewController(false, [&] { ++done; }), b);
    EXPECT_EQ(done, 3);
}

TEST_F(NavigationTest, VisibleControllerIsWhatTheTopPresents) {
    auto modal = make("modal");
    EXPECT_EQ(nav->visibleViewController(), root);
    root->presentViewController(modal, false);
    // The top of the stack is still the root; what it presents counts as visible in its place.
    EXPECT_EQ(nav->visibleViewController(), modal);
}


// ---- page animations of the delegate's choice and the back swipe ----

// Fades the incoming page in over its duration, then completes.
class FadeAnimator : public AnimatedTransitioning {
public:
    explicit FadeAnimator(std::vector<std::string>* log) : log_(log) {}
    // Must equal the length of the animation below: it is the duration the coordinator reports to
    // others, while the real end comes from completeTransition().
    double transitionDuration(const ContextTransitioning&) override { return 0.5; }
    void animateTransition(ContextTransitioning& ctx) override {
        log_->push_back("animate " + ctx.toViewController()->title());
        auto v = ctx.toViewController()->view();
        // Sets the starting state without animating it, so the fade begins at 0 with the page
        // already in its final place.
        View::performWithoutAnimation([&] {
            v->setFrame(ctx.finalFrameForViewController(ctx.toViewController()));
            v->setAlpha(0);
        });
        // Placing the incoming view in the container is the animator's job.
        ctx.containerView()->addSubview(v);
        // The completion holds the context through shared_from_this(), since the ctx reference may
        // not outlast this call. completeTransition(true) ends the change; without it the
        // transition would stay open.
        View::animate(0.5, [v] { v->setAlpha(1); }, [c = ctx.shared_from_this()](bool) { c->completeTransition(true); });
    }

private:
    std::vector<std::string>* log_;
};

class ChoosingDelegate : public NavigationControllerDelegate {
public:
    explicit ChoosingDelegate(std::vector<std::string>* log) : log_(log) {}
    AnimatedTransitioningPtr animationControllerForOperation(NavigationController& nav, NavigationOperation op,
                                                             const ViewControllerPtr& from,
                                                             const ViewControllerPtr& to) override {
        log_->push_back("choose " + std::to_string(int(op)) + " " + from->title() + "->" + to->title());
        // Null by default, which leaves the built-in slide in use.
        return animator;
    }
    void willShowViewController(NavigationController& nav, const ViewControllerPtr& vc, bool) override {
        auto c = nav.transitionCoordinator();
        // Writes the state seen at this moment into the entry. An unanimated change has no
        // coordinator and logs the bare title.
        log_->push_back("willShow " + vc->title() + (c ? " coordinator" : "") + (nav.isInteractiveTransition() ? " interactive" : ""));
        if (c && nav.isInteractiveTransition()) {
            // The coordinator exists by the time willShow is called, so this is early enough to
            // register. The end of the interaction and the end of the transition are logged apart,
            // because the pages still settle after the finger has lifted.
            c->notifyWhenInteractionEnds([this](const TransitionContext& ctx) {
                log_->push_back(std::string("interaction ended") + (ctx.cancelled ? " cancelled" : ""));
            });
            // No animation block, just a completion, which also learns whether the transition was
            // cancelled.
            c->animateAlongsideTransition(nullptr, [this](const TransitionContext& ctx) {
                log_->push_back(std::string("done") + (ctx.cancelled ? " cancelled" : ""));
            });
        }
    }
    void didShowViewController(NavigationController&, const ViewControllerPtr& vc, bool) override {
        log_->push_back("didShow " + vc->title());
    }
    bool shouldUseBuiltinInteractionController(NavigationController&) override { return allowSwipe; }

    AnimatedTransitioningPtr animator;
    bool allowSwipe = true;

private:
    std::vector<std::string>* log_;
};

// Keeps two records: the pages write their life cycle to log, while the delegate and the animator
// write to events, so delegate calls can be compared without the appearance callbacks in between.
class TransitionTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        window = Window::create();
        root = make("root");
        nav = NavigationController::create(root);
        delegate = std::make_shared<ChoosingDelegate>(&events);
        nav->setDelegate(delegate);
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        takeLog();
    }
    std::vector<std::string> takeEvents() { return std::exchange(events, {}); }
    WindowPtr window;
    std::shared_ptr<LoggingController> root;
    std::shared_ptr<NavigationController> nav;
    std::shared_ptr<ChoosingDelegate> delegate;
    std::vector<std::string> events;
};

TEST_F(TransitionTest, TheDelegatesAnimatorRunsInPlaceOfTheSlide) {
    delegate->animator = std::make_shared<FadeAnimator>(&events);
    auto second = make("second");
    nav->pushViewController(second, true);
    // The delegate is asked for an animator before willShow, and the animator starts after it. The
    // 1 is the push operation.
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"choose 1 root->second", "willShow second coordinator", "animate second"}));
    ASSERT_NE(nav->transitionCoordinator(), nullptr);
    EXPECT_EQ(nav->transitionCoordinator()->context().duration, 0.5);
    EXPECT_EQ(nav->lastOperation(), NavigationOperation::Push);
    // No slide: the page is in place and fades.
    EXPECT_EQ(second->view()->layer()->presentation().frame().origin.x, 0);
    advance(250ms);
    // The tolerance is wide, so the test does not depend on the exact shape of the fade's curve.
    EXPECT_NEAR(second->view()->layer()->presentation().opacity, 0.5, 0.05);
    advance(250ms);
    EXPECT_EQ(nav->transitionCoordinator(), nullptr);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"didShow second"}));
    EXPECT_EQ(root->view()->superview(), nullptr);
    EXPECT_EQ(second->appearanceState(), AppearanceState::Appeared);
    // Not animated: nobody is asked.
    nav->popViewController(false);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"willShow root", "didShow root"}));
}

TEST_F(TransitionTest, ABackSwipeThatIsCancelledPutsEverythingBack) {
    auto second = make("second");
    // Without animation, so no transition is running that would stand in the way of the swipe.
    nav->pushViewController(second, false);
    takeEvents();
    takeLog();
    ASSERT_TRUE(nav->beginInteractivePop());
    // No "choose" entry: a swipe does not ask for an animator.
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"willShow root coordinator interactive"}));
    EXPECT_EQ(nav->topViewController(), root);  // runs ahead of the finger
    EXPECT_EQ(nav->lastOperation(), NavigationOperation::Pop);
    nav->updateInteractivePop(0.5);
    // Reads the model frame and not the presented one, as the pages are placed directly for the
    // given progress: 0.5 x 156 = 78, and the root comes in from -156, so it is at -78.
    EXPECT_NEAR(second->view()->frame().origin.x, 78, 1e-9);
    EXPECT_NEAR(root->view()->frame().origin.x, -78, 1e-9);
    EXPECT_FALSE(nav->beginInteractivePop());  // one at a time
    nav->cancelInteractivePop();
    // Cancelling ends the interaction at once, but the pages still have to slide back, so "done
    // cancelled" appears after the clock has moved. There is no didShow, since the shown page did
    // not change.
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"interaction ended cancelled"}));
    EXPECT_FALSE(nav->isInteractiveTransition());
    advance(350ms);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"done cancelled"}));
    EXPECT_EQ(nav->transitionCoordinator(), nullptr);
    // The stack is whole again, although topViewController() named the root during the swipe.
    EXPECT_EQ(nav->viewControllers(), (std::vector<ViewControllerPtr>{root, second}));
    EXPECT_EQ(second->appearanceState(), AppearanceState::Appeared);
    EXPECT_EQ(root->appearanceState(), AppearanceState::Disappeared);
    EXPECT_EQ(root->view()->superview(), nullptr);
    EXPECT_EQ(second->view()->frame(), nav->view()->bounds());
    EXPECT_EQ(second->parentViewController(), nav);
}

TEST_F(TransitionTest, ABackSwipeThatCompletesPopsThePage) {
    auto second = make("second");
    nav->pushViewController(second, false);
    takeEvents();
    ASSERT_TRUE(nav->beginInteractivePop());
    nav->updateInteractivePop(0.8);
    nav->finishInteractivePop();
    advance(350ms);
    // The delegate's didShow comes before the coordinator's completion.
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"willShow root coordinator interactive", "interaction ended",
                                                      "didShow root", "done"}));
    EXPECT_EQ(nav->viewControllers(), (std::vector<ViewControllerPtr>{root}));
    EXPECT_EQ(second->parentViewController(), nullptr);
    EXPECT_EQ(root->appearanceState(), AppearanceState::Appeared);
    // The delegate may refuse the swipe, and a single page has nothing to pop.
    EXPECT_FALSE(nav->beginInteractivePop());
    nav->pushViewController(second, false);
    // Now there is a page to pop, so the refusal alone explains the false below.
    delegate->allowSwipe = false;
    EXPECT_FALSE(nav->beginInteractivePop());
}

TEST_F(TransitionTest, TheSwipeFromTheLeftEdgeDrivesThePop) {
    auto second = make("second");
    nav->pushViewController(second, false);
    takeEvents();
    nav->setInteractivePopEnabled(true);
    struct Case {
        double startX, endX;
        bool pops;
    };
    // The first drag starts at the edge but covers 35 of 156 points, too little; the second is
    // long but starts away from the edge; the third covers 115 and pops. The popping case has to
    // be last, as it leaves a single page and nothing for a later swipe to pop.
    for (const auto& c : std::vector<Case>{{5, 40, false}, {60, 150, false}, {5, 120, true}}) {
        window->sendTouch(1, TouchPhase::Began, {c.startX, 100});
        for (int i = 1; i <= 10; ++i) {
            advance(100ms);  // slow: the release speed does not decide
            window->sendTouch(1, TouchPhase::Moved, {c.startX + (c.endX - c.startX) * i / 10, 100});
        }
        window->sendTouch(1, TouchPhase::Ended, {c.endX, 100});
        // Gives the pages time to settle, so the next swipe does not meet a running transition.
        advance(1s);
        EXPECT_EQ(nav->topViewController(), c.pops ? ViewControllerPtr(root) : ViewControllerPtr(second))
            << c.startX << " to " << c.endX;
    }
}

TEST_F(TransitionTest, ChangesWithoutDeferringEndTheRunningTransitionFirst) {
    auto second = make("second"), third = make("third");
    nav->pushViewController(second, true);
    ASSERT_NE(nav->transitionCoordinator(), nullptr);
    bool completed = false;
    nav->transitionCoordinator()->animateAlongsideTransition(nullptr, [&](const TransitionContext&) { completed = true; });
    // Outside this wrapper the push would wait for the running one. Inside it, the running slide
    // is brought to its end first, with its completion called before this line returns, and third
    // is then pushed on a settled stack.
    NavigationController::performWithoutDeferringTransitions([&] { nav->pushViewController(third, false); });
    EXPECT_TRUE(completed);
    EXPECT_EQ(nav->transitionCoordinator(), nullptr);
    EXPECT_EQ(nav->viewControllers(), (std::vector<ViewControllerPtr>{root, second, third}));
    EXPECT_EQ(third->appearanceState(), AppearanceState::Appeared);
    EXPECT_EQ(second->appearanceState(), AppearanceState::Disappeared);
    EXPECT_EQ(third->view()->frame(), nav->view()->bounds());
    advance(1s);  // the ended slide's own end finds nothing left to do
    EXPECT_EQ(nav->viewControllers(), (std::vector<ViewControllerPtr>{root, second, third}));
    EXPECT_EQ(third->view()->superview(), nav->view());
}

}  // namespace
}  // namespace kestros::ui
