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
    LoggingController(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
    void loadView() override {
        log("loadView");
        setView(View::create({0, 0, 156, 195}));
    }
    void viewDidLoad() override { log("viewDidLoad"); }
    void viewWillAppear(bool a) override { log(std::string("willAppear") + (a ? "(animated)" : "")); }
    void viewDidAppear(bool a) override { log(std::string("didAppear") + (a ? "(animated)" : "")); }
    void viewWillDisappear(bool a) override { log(std::string("willDisappear") + (a ? "(animated)" : "")); }
    void viewDidDisappear(bool a) override { log(std::string("didDisappear") + (a ? "(animated)" : "")); }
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
    std::shared_ptr<LoggingController> make(const std::string& name) {
        auto vc = makeViewController<LoggingController>(name, &log);
        vc->setTitle(name);
        return vc;
    }
    std::vector<std::string> takeLog() { return std::exchange(log, {}); }

    std::vector<std::string> log;
};

TEST_F(ControllerTest, ViewLoadsOnFirstUseAndAppearsWithItsWindow) {
    auto vc = make("a");
    EXPECT_FALSE(vc->isViewLoaded());
    auto w = Window::create();
    w->setRootViewController(vc);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"a.loadView", "a.viewDidLoad"}));
    EXPECT_EQ(vc->view()->frame(), w->bounds());
    EXPECT_EQ(vc->appearanceState(), AppearanceState::Disappeared);
    w->makeKeyAndVisible();
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"a.willAppear", "a.didAppear"}));
    EXPECT_EQ(int(vc->appearanceState()), 2);
    w->makeKeyAndVisible();  // already visible: nothing again
    EXPECT_TRUE(takeLog().empty());
}

TEST_F(ControllerTest, AppearanceStatesAndForwardingToChildren) {
    auto parent = make("p");
    auto child = make("c");
    parent->view();
    parent->addChildViewController(child);
    parent->view()->addSubview(child->view());
    child->didMoveToParentViewController(parent);
    auto hidden = make("h");  // a child whose view is not shown does not follow
    parent->addChildViewController(hidden);
    takeLog();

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
    EXPECT_EQ(parent->childViewControllers().size(), 1u);
}

TEST_F(ControllerTest, PresentAnimatedSlidesUpAndEndsAppearanceWithTheAnimation) {
    auto w = Window::create();
    auto root = make("root");
    w->setRootViewController(root);
    w->makeKeyAndVisible();
    auto modal = make("modal");
    takeLog();
    bool presented = false;
    root->presentViewController(modal, true, [&] { presented = true; });
    EXPECT_EQ(root->presentedViewController(), modal);
    EXPECT_EQ(modal->presentingViewController(), root);
    EXPECT_EQ(modal->view()->frame(), w->bounds());  // model value at once
    EXPECT_EQ(modal->view()->layer()->presentation().frame().origin.y, 195);
    EXPECT_EQ(int(modal->appearanceState()), 1);
    EXPECT_EQ(int(root->appearanceState()), 3);
    advance(150ms);
    EXPECT_NEAR(modal->view()->layer()->presentation().frame().origin.y, 97.5, 1e-9);
    advance(150ms);
    EXPECT_TRUE(presented);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"modal.loadView", "modal.viewDidLoad", "modal.willAppear(animated)",
                                                   "root.willDisappear(animated)", "modal.didAppear(animated)",
                                                   "root.didDisappear(animated)"}));
    bool dismissed = false;
    modal->dismissViewController(false, [&] { dismissed = true; });
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(modal->view()->superview(), nullptr);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"modal.willDisappear", "root.willAppear", "modal.didDisappear",
                                                   "root.didAppear"}));
}

TEST_F(ControllerTest, ACurrentContextPresentationCoversTheContextsViewAndIsMadeByIt) {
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
        context->view()->setFrame({10, 20, 100, 50});
        root->view()->addSubview(context->view());
        context->setDefinesPresentationContext(c.contextDefined);
        auto child = make("child");
        context->addChildViewController(child);
        context->view()->addSubview(child->view());
        auto modal = make("modal");
        modal->setModalPresentationStyle(c.style);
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
        w->setHidden(true);
    }
}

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
    EXPECT_EQ(nav->viewControllers().size(), 2u);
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
    EXPECT_EQ(takeLog(), (std::vector<std::string>{
                             "second.willMove", "nav.willShow second", "root.willDisappear(animated)",
                             "second.loadView", "second.viewDidLoad", "second.willAppear(animated)",
                             "root.didDisappear(animated)", "second.didAppear(animated)", "second.didMove",
                             "nav.didShow second"}));

    auto popped = nav->popViewController(true);
    EXPECT_EQ(popped, second);
    advance(350ms);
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
    EXPECT_EQ(popped, (std::vector<ViewControllerPtr>{b, c}));
    EXPECT_EQ(root->appearanceState(), AppearanceState::Appeared);
    EXPECT_EQ(c->appearanceState(), AppearanceState::Disappeared);
    auto l = takeLog();
    EXPECT_EQ(l.front(), "nav.willShow root");
    EXPECT_EQ(l.back(), "nav.didShow root");
}

TEST_F(NavigationTest, CoordinatorRunsAlongsideAnimationsAndCompletions) {
    auto overlay = View::create({0, 0, 10, 10});
    window->addSubview(overlay);
    auto second = make("second");
    nav->pushViewController(second, true);
    auto coordinator = nav->transitionCoordinator();
    ASSERT_NE(coordinator, nullptr);
    std::vector<std::string> seen;
    EXPECT_TRUE(coordinator->animateAlongsideTransition(
        [&](const TransitionContext& ctx) {
            seen.push_back("along " + ctx.to->title());
            overlay->setAlpha(0);
        },
        [&](const TransitionContext& ctx) { seen.push_back("done " + ctx.from->title()); }));
    EXPECT_EQ(overlay->alpha(), 0);
    advance(175ms);
    EXPECT_NEAR(overlay->layer()->presentation().opacity, 0.5, 1e-6);
    advance(175ms);
    EXPECT_EQ(seen, (std::vector<std::string>{"along second", "done root"}));
    EXPECT_FALSE(coordinator->animateAlongsideTransition({}, {}));
}

TEST_F(NavigationTest, ChangesDuringATransitionWaitForIt) {
    auto b = make("b"), c = make("c");
    nav->pushViewController(b, true);
    nav->pushViewController(c, true);
    EXPECT_EQ(nav->topViewController(), b);
    advance(350ms);
    EXPECT_EQ(nav->topViewController(), c);
    ASSERT_NE(nav->transitionCoordinator(), nullptr);
    advance(350ms);
    EXPECT_EQ(nav->transitionCoordinator(), nullptr);
    EXPECT_EQ(nav->viewControllers(), (std::vector<ViewControllerPtr>{root, b, c}));
    EXPECT_EQ(c->appearanceState(), AppearanceState::Appeared);
    EXPECT_EQ(b->appearanceState(), AppearanceState::Disappeared);
}

TEST_F(NavigationTest, VisibleControllerIsWhatTheTopPresents) {
    auto modal = make("modal");
    EXPECT_EQ(nav->visibleViewController(), root);
    root->presentViewController(modal, false);
    EXPECT_EQ(nav->visibleViewController(), modal);
}

}  // namespace
}  // namespace kestros::ui
