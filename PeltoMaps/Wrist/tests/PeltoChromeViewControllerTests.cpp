/*
 * Drives a PeltoChromeViewController in a small window and checks that its stack of modes and the
 * navigation controller's pages stay in step. The fixture sets up the app, the chrome and the
 * window; the modes and animators defined here write what happens to them into the fixture's
 * trace, so a test can compare both the calls and their order. A page transition runs on a clock
 * that advance() moves: right after a call it can be seen running, and after a long enough advance
 * its end result is checked. Steps that leave no other mark are read from the log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PeltoMaps/App/MapsApp.h"
#include "PeltoMaps/Wrist/ChromeTransitionsLog.h"
#include "PeltoMaps/Wrist/PeltoChromeViewController.h"
#include "kestros/log/Log.h"
#include "kestros/maps/MapView.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Window.h"

namespace peltomaps {
namespace {

using namespace std::chrono_literals;
using ApplicationState = kestros::scene::ApplicationLifecycleState;
using kestros::ui::NavigationController;
using kestros::ui::Rect;
using kestros::ui::ViewControllerPtr;
using Trace = std::vector<std::string>;

// A wrist mode with a page of its own; it notes becoming and resigning current.
class PageMode : public PeltoChromeModeController {
public:
    PageMode(std::string name, Trace& trace, bool showsMap) : name(std::move(name)), trace(trace), showsMap(showsMap) {
        page = kestros::ui::ViewController::create();
        // The parameter hides the member and has been moved from by now, so the title has to come
        // from this->name. Tests compare the chrome's title with it.
        page->setTitle(this->name);
    }
    void becomeCurrentModeWithViews(MapsChromeViews&, bool animated, const std::optional<kestros::plist::Value>&,
                                    const ChromeModePtr&) override {
        trace.push_back(name + " become animated=" + std::to_string(animated));
    }
    void resignCurrentModeAnimated(bool animated, const ChromeModePtr&) override {
        trace.push_back(name + " resign animated=" + std::to_string(animated));
    }
    ViewControllerPtr viewController() override { return page; }
    bool showsMapView() const override { return showsMap; }
    // While this is true the platform's page transitions are used and the two animators below do
    // not run, even when they are set.
    bool usesDefaultTransitions() const override { return defaults; }
    AnimatedTransitioningPtr pushTransitionController() override { return pushAnimator; }
    AnimatedTransitioningPtr popTransitionController() override { return popAnimator; }
    std::string className() const override { return "PageMode"; }

    std::string name;
    Trace& trace;
    bool showsMap;
    bool defaults = true;
    ViewControllerPtr page;
    AnimatedTransitioningPtr pushAnimator, popAnimator;
};

// A subclass that lets the class queries tell an exact match from a derived one. Its className()
// still answers "PageMode".
class OtherPageMode : public PageMode {
public:
    using PageMode::PageMode;
};
// No object of this type is made: it serves as the class a stack does not hold.
class UnusedMode : public PageMode {
public:
    using PageMode::PageMode;
};

// An animator that notes its use and puts the page in place over its duration.
class NotingAnimator : public AnimatedTransitioning {
public:
    NotingAnimator(std::string name, Trace& trace, double duration = 0.2) : name(std::move(name)), trace(trace), duration(duration) {}
    double transitionDuration(const kestros::ui::ContextTransitioning&) override { return duration; }
    void animateTransition(kestros::ui::ContextTransitioning& context) override {
        // The entry names the incoming page, so on a pop it is the page below: popping m off root
        // gives "to root".
        trace.push_back("animator " + name + " to " + context.toViewController()->title());
        // The pass-through animator puts the page in its final frame and completes the change;
        // duration is just the length this animator reports.
        PeltoChromePassThroughAnimator().animateTransition(context);
    }
    std::string description() const override { return "NotingAnimator " + name; }
    std::string name;
    Trace& trace;
    double duration;
};

// Gives a test an active app and a visible, laid-out chrome whose stack is empty. A test may
// replace the chrome with makeChrome() or drop it, so TearDown copes with a missing window.
class WristChromeTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        app = std::make_shared<MapsApp>();
        kestros::scene::Application::setShared(app);
        // Set before the chrome is made: with the app in the background nothing animates, and the
        // tests that look at a running transition would find none.
        app->setApplicationState(ApplicationState::Active);
        makeChrome();
    }
    void TearDown() override {
        if (window) window->setHidden(true);
        window.reset();
        chrome.reset();
        kestros::scene::Application::setShared(nullptr);
        DeviceTest::TearDown();
    }
    std::shared_ptr<PageMode> mode(const std::string& name, bool showsMap = true) {
        return std::make_shared<PageMode>(name, trace, showsMap);
    }
    // The invariant: the pages are the stack items' pages, bottom first.
    void expectMirrored(const std::string& step) {
        std::vector<ViewControllerPtr> items;
        for (auto& item : chrome->itemsStack())
            items.push_back(std::static_pointer_cast<PeltoChromeViewItem>(item)->viewController());
        EXPECT_EQ(chrome->navController()->viewControllers(), items) << step;
        // A running transition fails the check too, so after an animated change a test has to
        // advance the clock first.
        EXPECT_EQ(chrome->navController()->transitionCoordinator(), nullptr) << step;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& m : chrome->modes()) out.push_back(static_cast<PageMode&>(*m).name);
        return out;
    }
    std::vector<std::string> chromeLog() {
        std::vector<std::string> out;
        // rfind with position 0 is a starts-with test. The prefix is 24 characters long, 22 for
        // the word plus the colon and the space, which substr(24) cuts off.
        for (auto& m : logs().messages())
            if (m.rfind("PeltoChromeTransitions: ", 0) == 0) out.push_back(m.substr(24));
        return out;
    }
    bool logged(const std::string& prefix) {
        for (auto& l : chromeLog())
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    void makeChrome() {
        if (window) window->setHidden(true);
        chrome = PeltoChromeViewController::create();
        window = kestros::ui::Window::create(Rect(0, 0, 156, 195));
        window->setRootViewController(chrome);
        window->makeKeyAndVisible();
        chrome->view()->setNeedsLayout();
        chrome->view()->layoutIfNeeded();
    }

    // Declared before chrome and so destroyed after it: modes and animators keep a reference to
    // this vector.
    Trace trace;
    std::shared_ptr<MapsApp> app;
    std::shared_ptr<PeltoChromeViewController> chrome;
    kestros::ui::WindowPtr window;
};

TEST_F(WristChromeTest, EveryStackOperationKeepsThePagesInStepWithTheModes) {
    auto a = mode("a"), b = mode("b"), c = mode("c"), d = mode("d"), e = mode("e"), f = mode("f");
    auto x = mode("x"), y = mode("y");
    struct Step {
        std::string what;
        std::function<void()> run;
        std::vector<std::string> modes;
    };
    for (bool animated : {false, true}) {
        makeChrome();
        // The steps build on each other, so the order matters. Inserting f above e while d is on
        // top gives e, f, d: the page shown stays d's. The last step finds x, itself a PageMode,
        // as the first match, so nothing is popped and c goes on top of it.
        const std::vector<Step> steps = {
            {"push a", [&] { chrome->pushMode(a, animated); }, {"a"}},
            {"push b", [&] { chrome->pushMode(b, animated); }, {"a", "b"}},
            {"push c", [&] { chrome->pushMode(c, animated); }, {"a", "b", "c"}},
            {"pop", [&] { chrome->popModeAnimated(animated); }, {"a", "b"}},
            {"replace top", [&] { chrome->replaceTopModeWithMode(d, animated); }, {"a", "d"}},
            {"replace below", [&] { chrome->replaceMode(a, e, animated); }, {"e", "d"}},
            {"insert below the top", [&] { chrome->insertModeAboveMode(f, e, animated); }, {"e", "f", "d"}},
            {"remove below the top", [&] { chrome->removeMode(f, animated); }, {"e", "d"}},
            {"insert above the top", [&] { chrome->insertModeAboveMode(c, d, animated); }, {"e", "d", "c"}},
            {"remove the top", [&] { chrome->removeMode(c, animated); }, {"e", "d"}},
            {"pop to a mode", [&] { chrome->popToMode(e, animated); }, {"e"}},
            {"set modes", [&] { chrome->setModes({x, y, b}, animated); }, {"x", "y", "b"}},
            {"pop to root", [&] { chrome->popToRootModeAnimated(animated); }, {"x"}},
            {"pop to a class", [&] { chrome->popToFirstModeOfClass<PageMode>(c, animated); }, {"x", "c"}},
        };
        for (auto& s : steps) {
            s.run();
            // Long enough for a page transition to end, so that no step starts on top of the one
            // before.
            advance(1s);
            EXPECT_EQ(names(), s.modes) << s.what;
            expectMirrored(s.what + (animated ? " (animated)" : ""));
        }
    }
}

TEST_F(WristChromeTest, ModesPushedBeforeTheViewLoadsHaveTheirPages) {
    // This chrome is never put in a window and its view is not asked for, so the first push has to
    // build the navigation controller.
    auto early = PeltoChromeViewController::create();
    auto a = mode("a"), b = mode("b");
    early->pushMode(a, false);  // loads the view
    early->pushMode(b, false);
    ASSERT_NE(early->navController(), nullptr);
    EXPECT_EQ(early->navController()->viewControllers(), (std::vector<ViewControllerPtr>{a->page, b->page}));
    EXPECT_EQ(early->topViewController(), b->page);
    EXPECT_EQ(early->title(), "b");
}

// A chrome dropped in the middle of a page transition goes away with its modes.
TEST_F(WristChromeTest, AChromeDroppedDuringATransitionIsFreed) {
    std::weak_ptr<PeltoChromeViewController> weak;
    std::weak_ptr<PageMode> weakMode;
    {
        // The inner scope matters: list and browse are strong references, and browse would keep
        // weakMode alive past the checks below.
        auto list = mode("list", false), browse = mode("browse", true);
        chrome->pushMode(list, false);
        chrome->pushMode(browse, true);
        // Without a transition running at this point, the test would say nothing about one being
        // dropped.
        ASSERT_NE(chrome->navController()->transitionCoordinator(), nullptr);
        weak = chrome;
        weakMode = browse;
        window->setHidden(true);
        window.reset();
        chrome.reset();
    }
    // The test has given up its own references, so expired pointers show that the pending
    // transition keeps neither the chrome nor its mode alive.
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(weakMode.expired());
    advance(1s);  // the transition's end finds nothing left
}

TEST_F(WristChromeTest, InTheBackgroundNothingAnimatesAndNoContextIsKept) {
    auto a = mode("a"), b = mode("b");
    chrome->pushMode(a, false);
    app->setApplicationState(ApplicationState::Background);
    auto animator = std::make_shared<NotingAnimator>("given", trace);
    trace.clear();
    chrome->pushMode(b, animator);
    EXPECT_TRUE(chrome->transitionContexts().empty());
    EXPECT_EQ(chrome->navController()->transitionCoordinator(), nullptr);
    // Compared whole: an entry "animator given to b" would show up here if the handed-over
    // animator had run. The old mode resigns before the new one becomes current.
    EXPECT_EQ(trace, (Trace{"a resign animated=0", "b become animated=0"}));
    expectMirrored("background push");

    // A change asked for while an animated one runs takes effect at once in the background.
    app->setApplicationState(ApplicationState::Active);
    auto c = mode("c");
    chrome->pushMode(c, true);
    // c's push must still be running, so that the pop below meets an unfinished page change.
    ASSERT_NE(chrome->navController()->transitionCoordinator(), nullptr);
    app->setApplicationState(ApplicationState::Background);
    chrome->popModeAnimated(true);
    // Checked without advancing the clock: both the push and the pop must be over when the pop
    // call returns.
    expectMirrored("background pop during a transition");
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(WristChromeTest, APushOntoAnEmptiedStackUsesItsTransitionAndKeepsNoContext) {
    auto a = mode("a"), b = mode("b");
    chrome->pushMode(a, false);
    chrome->popModeAnimated(false);  // the navigation controller keeps a's page
    ASSERT_TRUE(chrome->modes().empty());
    auto given = std::make_shared<NotingAnimator>("given", trace);
    trace.clear();
    chrome->pushMode(b, given);
    advance(1s);
    EXPECT_NE(std::find(trace.begin(), trace.end(), "animator given to b"), trace.end());
    EXPECT_TRUE(chrome->transitionContexts().empty());
    expectMirrored("push onto an emptied stack");

    // Pages that are not on screen change without an animation: the change recorded for them
    // goes with the announcement instead of waiting for a later change between the same pages.
    auto offscreen = PeltoChromeViewController::create();
    // Loads the view without a window, which is what makes the pages count as off screen.
    offscreen->view();
    offscreen->pushMode(mode("c"), false);
    offscreen->pushMode(mode("d"), true);
    // The second push asks for animation, yet no coordinator appears and both pages are there at
    // once.
    EXPECT_EQ(offscreen->navController()->transitionCoordinator(), nullptr);
    EXPECT_EQ(offscreen->navController()->viewControllers().size(), 2u);
    EXPECT_TRUE(offscreen->transitionContexts().empty());
}

// Notes where the incoming page stands when the page animation starts.
class FrameNotingAnimator : public AnimatedTransitioning {
public:
    double transitionDuration(const kestros::ui::ContextTransitioning&) override { return 0.1; }
    void animateTransition(kestros::ui::ContextTransitioning& context) override {
        // Taken before the pass-through animator moves the page to its final frame.
        toFrameAtStart = context.toViewController()->view()->frame();
        PeltoChromePassThroughAnimator().animateTransition(context);
    }
    std::string description() const override { return "FrameNotingAnimator"; }
    std::optional<Rect> toFrameAtStart;
};

TEST_F(WristChromeTest, TheIncomingPageStartsWhereTheOutgoingOneStands) {
    auto a = mode("a"), b = mode("b");
    chrome->pushMode(a, false);
    // Three different frames tell the answers apart: the outgoing page at (3, 4) sized 150 by 190,
    // the incoming one sized 1 by 1, and the chrome's own 156 by 195. Just the first may be seen
    // when the animation starts.
    a->page->view()->setFrame(Rect(3, 4, 150, 190));
    b->page->view()->setFrame(Rect(0, 0, 1, 1));
    auto animator = std::make_shared<FrameNotingAnimator>();
    chrome->pushMode(b, animator);
    ASSERT_TRUE(animator->toFrameAtStart);
    EXPECT_EQ(*animator->toFrameAtStart, Rect(3, 4, 150, 190));
    advance(1s);
    expectMirrored("framed push");
}

// A mode that answers a new page at every call, so the page shown belongs to no item.
class FicklePageMode : public PageMode {
public:
    using PageMode::PageMode;
    ViewControllerPtr viewController() override { return kestros::ui::ViewController::create(); }
};

TEST_F(WristChromeTest, APageOfNoModeIsShownForTheTopMode) {
    auto a = mode("a", true);
    // Opposite wishes: a wants the map and fickle does not, so the final check shows whose wish
    // was followed.
    auto fickle = std::make_shared<FicklePageMode>("fickle", trace, false);
    chrome->pushMode(a, false);
    auto map = chrome->mapViewIfLoaded();
    ASSERT_FALSE(map->isHidden());
    logs().clear();
    chrome->setModes({a, fickle}, true);
    // FicklePageMode inherits className(), so the log names the top mode as a PageMode.
    EXPECT_TRUE(logged("Forcing to mode <PageMode"));
    advance(1s);
    // The map follows the top mode, which shows none.
    EXPECT_TRUE(map->isHidden());
}

TEST_F(WristChromeTest, InsertAboveTheTopAlwaysAsksForAnimation) {
    auto a = mode("a"), b = mode("b");
    chrome->pushMode(a, false);
    trace.clear();
    // The caller passes false, but the modes hear animated=1 and a transition runs.
    chrome->insertModeAboveMode(b, a, false);
    EXPECT_EQ(trace, (Trace{"a resign animated=1", "b become animated=1"}));
    ASSERT_NE(chrome->navController()->transitionCoordinator(), nullptr);
    EXPECT_EQ(chrome->navController()->transitionCoordinator()->context().duration, NavigationController::kTransitionDuration);
    advance(1s);
    expectMirrored("insert");
}

TEST_F(WristChromeTest, PageAnimationsComeFromTheContextTheModeOrThePlatform) {
    auto root = mode("root");
    chrome->pushMode(root, false);
    struct Case {
        std::string what;
        bool defaults;          // the pushed mode uses the platform's transitions
        bool modeAnimators;     // it answers push and pop animators
        bool given;             // the caller hands a transition object
        std::string pushTrace;  // the animator that ran for the push ("" for the platform's slide)
        std::string popTrace;
    };
    // The choice goes in this order: a transition handed over by the caller, then the mode's own
    // animator if it has opted out of the platform's transitions, and otherwise the platform's
    // slide. The first row gives the mode animators that must stay unused, since defaults is true.
    const std::vector<Case> cases = {
        {"platform", true, true, false, "", ""},
        {"given wins over the platform", true, false, true, "animator given to m", "animator given to root"},
        {"the mode's own", false, true, false, "animator push to m", "animator pop to root"},
        {"given wins over the mode's", false, true, true, "animator given to m", "animator given to root"},
        {"a mode without animators", false, false, false, "", ""},
    };
    for (auto& c : cases) {
        auto m = mode("m");
        m->defaults = c.defaults;
        if (c.modeAnimators) {
            m->pushAnimator = std::make_shared<NotingAnimator>("push", trace);
            m->popAnimator = std::make_shared<NotingAnimator>("pop", trace);
        }
        auto given = c.given ? std::make_shared<NotingAnimator>("given", trace) : nullptr;
        trace.clear();
        if (given) chrome->pushMode(m, given);
        else chrome->pushMode(m, true);
        // The context is used once: the page's announcement takes it out.
        EXPECT_TRUE(chrome->transitionContexts().empty()) << c.what;
        advance(1s);
        // Keeps the last trace entry that starts with "animator"; it stays empty when the
        // platform's slide ran, which writes none.
        std::string ran;
        for (auto& t : trace)
            if (t.rfind("animator", 0) == 0) ran = t;
        EXPECT_EQ(ran, c.pushTrace) << c.what;
        trace.clear();
        // The same object serves for the pop; the trace then names root, the page coming back.
        if (given) chrome->popModeWithTransition(given);
        else chrome->popModeAnimated(true);
        advance(1s);
        ran.clear();
        for (auto& t : trace)
            if (t.rfind("animator", 0) == 0) ran = t;
        EXPECT_EQ(ran, c.popTrace) << c.what;
        expectMirrored(c.what);
    }
    // The back swipe is offered only for modes on the platform's transitions.
    auto own = mode("own");
    own->defaults = false;
    chrome->pushMode(own, false);
    EXPECT_FALSE(chrome->shouldUseBuiltinInteractionController(*chrome->navController()));
    // Refused although root is below and could be swiped back to.
    EXPECT_FALSE(chrome->navController()->beginInteractivePop());
    chrome->popModeAnimated(false);
    chrome->pushMode(mode("plain"), false);
    EXPECT_TRUE(chrome->shouldUseBuiltinInteractionController(*chrome->navController()));
}

TEST_F(WristChromeTest, ALoadingScreenIsReplacedByItsResultWithTheLoadingTransition) {
    auto root = mode("root"), loading = mode("loading", false), result = mode("result");
    chrome->pushMode(root, false);
    chrome->pushMode(loading, false);
    // loading is the top mode, so this replacement is also a page transition from its page to
    // result's.
    chrome->replaceMode(loading, result, std::make_shared<PeltoLoadingCompleteTransition>());
    auto coordinator = chrome->navController()->transitionCoordinator();
    ASSERT_NE(coordinator, nullptr);
    EXPECT_DOUBLE_EQ(coordinator->context().duration, 0.29);
    // 300 ms is just past the 0.29 s of the transition, so it must be over.
    advance(300ms);
    EXPECT_EQ(chrome->navController()->transitionCoordinator(), nullptr);
    EXPECT_EQ(result->page->view()->alpha(), 1);
    expectMirrored("replaced");
    EXPECT_EQ(chrome->title(), "result");
}

TEST_F(WristChromeTest, AMapPageArrivingOverAListCarriesAPictureOfTheMap) {
    auto list = mode("list", false), browse = mode("browse", true), card = mode("card", true);
    chrome->pushMode(list, false);
    auto map = chrome->mapViewIfLoaded();
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->isHidden());

    chrome->pushMode(browse, true);
    auto snapshot = chrome->mapSnapshotView();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(browse->page->view()->subviews().front(), snapshot);  // behind the page's content
    // The real map stays hidden during the move; what the wearer sees is the picture inside the
    // incoming page.
    EXPECT_TRUE(map->isHidden());
    EXPECT_TRUE(logged("Transition moving map"));
    advance(1s);
    EXPECT_EQ(snapshot->superview(), nullptr);
    EXPECT_EQ(chrome->mapSnapshotView(), nullptr);
    EXPECT_FALSE(map->isHidden());
    EXPECT_TRUE(logged("Animation completed succesfully to <ViewController: "));

    // Between two map pages nothing is carried and the map stays.
    logs().clear();
    chrome->pushMode(card, true);
    EXPECT_EQ(chrome->mapSnapshotView(), nullptr);
    EXPECT_FALSE(map->isHidden());
    advance(1s);
    EXPECT_FALSE(map->isHidden());
    EXPECT_TRUE(logged("Transition not moving map"));
    EXPECT_FALSE(logged("Transition moving map"));

    // Back to the list: the map leaves with the outgoing page and is hidden afterwards.
    chrome->popToMode(list, true);
    // The pop skips browse, so card's page is the outgoing one and carries the picture.
    ASSERT_NE(chrome->mapSnapshotView(), nullptr);
    EXPECT_EQ(chrome->mapSnapshotView()->superview(), card->page->view());
    advance(1s);
    EXPECT_TRUE(map->isHidden());
}

TEST_F(WristChromeTest, TheBackSwipeMovesTheStackOnlyWhenItCompletes) {
    auto list = mode("list", false), browse = mode("browse", true);
    chrome->pushMode(list, false);
    chrome->pushMode(browse, false);
    auto nav = chrome->navController();
    auto map = chrome->mapViewIfLoaded();
    ASSERT_FALSE(map->isHidden());

    // Cancelled: both stacks as they were, the map as the top mode wants it.
    logs().clear();
    trace.clear();
    ASSERT_TRUE(nav->beginInteractivePop());
    EXPECT_TRUE(logged("Nav doing interactive pop"));
    nav->updateInteractivePop(0.4);
    // The swipe moves pages alone; the stack of modes waits for the outcome.
    EXPECT_EQ(chrome->currentMode(), browse);
    nav->cancelInteractivePop();
    advance(1s);
    EXPECT_EQ(chrome->title(), "browse");  // the title step is skipped for a cancelled change
    EXPECT_EQ(names(), (std::vector<std::string>{"list", "browse"}));
    expectMirrored("cancelled swipe");
    EXPECT_FALSE(map->isHidden());
    EXPECT_TRUE(trace.empty());
    EXPECT_TRUE(logged("Nav finished interactive pop"));
    EXPECT_TRUE(logged("Nav interactive pop canceled"));
    EXPECT_TRUE(logged("Animation was canceled"));

    // Completed: the chrome pops once, without animation, and the map goes with the map page.
    logs().clear();
    ASSERT_TRUE(nav->beginInteractivePop());
    nav->updateInteractivePop(0.7);
    nav->finishInteractivePop();
    // Both calls come as soon as the swipe is finished, before the clock moves. They say
    // animated=0, since the page movement belongs to the swipe and not to the chrome's pop.
    EXPECT_EQ(trace, (Trace{"browse resign animated=0", "list become animated=0"}));
    advance(1s);
    EXPECT_EQ(names(), (std::vector<std::string>{"list"}));
    expectMirrored("completed swipe");
    EXPECT_TRUE(map->isHidden());
    EXPECT_TRUE(logged("Nav interactive pop completed"));
    EXPECT_EQ(chrome->title(), "list");
}

TEST_F(WristChromeTest, APopCompletesWhenItsPageHasGone) {
    auto a = mode("a"), b = mode("b");
    chrome->pushMode(a, false);
    chrome->pushMode(b, false);
    // Not animated: before the chrome's stack pops.
    size_t modesWhenCalled = 0;
    // The stack still has 2 modes inside the completion and 1 after the call, so a completion must
    // not rely on the popped mode being gone.
    chrome->popModeAnimated(false, [&] { modesWhenCalled = chrome->modes().size(); });
    EXPECT_EQ(modesWhenCalled, 2u);
    EXPECT_EQ(chrome->modes().size(), 1u);

    // Animated: when the page transition ends.
    chrome->pushMode(b, false);
    bool called = false;
    chrome->popModeAnimated(true, [&] { called = true; });
    EXPECT_FALSE(called);
    advance(350ms);
    EXPECT_TRUE(called);

    // Asked while another page change runs: the pop waits for it, and so does its completion,
    // which follows the pop's own page change, not the running one.
    auto c = mode("c");
    // On the clock: the push starts at 0 ms, the pop is asked for at 100, at 400 the push is over
    // and the pop's own page change is running, and at 800 that has ended as well.
    chrome->pushMode(c, true);
    advance(100ms);
    called = false;
    chrome->popModeAnimated(true, [&] { called = true; });
    advance(300ms);  // the push has ended; the pop's page change has just begun
    EXPECT_FALSE(called);
    EXPECT_NE(chrome->navController()->transitionCoordinator(), nullptr);
    advance(400ms);
    EXPECT_TRUE(called);
    expectMirrored("deferred pop");

    // The last mode: no page transition starts, so the completion runs at once.
    called = false;
    chrome->popModeAnimated(true, [&] { called = true; });
    EXPECT_TRUE(called);
    EXPECT_TRUE(chrome->modes().empty());
}

TEST_F(WristChromeTest, ClassQueriesMatchExactlyWhilePoppingToAClassTakesSubclasses) {
    auto root = std::make_shared<OtherPageMode>("root", trace, true);
    auto b = mode("b"), c = mode("c"), added = mode("added");
    chrome->setModes({root, b, c}, false);
    EXPECT_TRUE(chrome->containsModeOfClass<OtherPageMode>());
    EXPECT_TRUE(chrome->containsModeOfClass<PageMode>());
    EXPECT_FALSE(chrome->containsModeOfClass<PeltoChromeModeController>());  // no subclasses
    EXPECT_TRUE(chrome->containsMode(b));
    EXPECT_FALSE(chrome->containsMode(added));
    EXPECT_FALSE(chrome->containsMode(nullptr));

    // All three modes derive from the base class, and the first counted from the bottom is root,
    // so b and c are popped and added goes on top.
    chrome->popToFirstModeOfClass<PeltoChromeModeController>(added, false);
    EXPECT_EQ(names(), (std::vector<std::string>{"root", "added"}));
    auto more = mode("more");
    // No mode matches, so nothing is popped and the new mode is pushed on the present stack.
    chrome->popToFirstModeOfClass<UnusedMode>(more, false);
    EXPECT_EQ(names(), (std::vector<std::string>{"root", "added", "more"}));
    expectMirrored("class pops");
}

TEST_F(WristChromeTest, EveryStepIsLoggedToTheTransitionsFacility) {
    auto a = mode("a"), b = mode("b");
    chrome->pushMode(a, false);
    chrome->pushMode(b, true);
    advance(1s);
    const auto lines = chromeLog();
    // Beginnings of lines, in the order they must appear. The first eight belong to the unanimated
    // push of a onto an empty stack, hence "(null)" and "no coordinator"; the last four belong to
    // the animated push of b.
    const std::vector<std::string> expected = {
        "Chrome stack will change from (null) to <PeltoChromeViewItem",
        "Mode will change from (null) to <PeltoChromeViewItem",
        "Mode did change from (null) to <PeltoChromeViewItem",
        "Chrome stack did change from (null) to <PeltoChromeViewItem",
        "Nav will show view controller <ViewController: ",
        "Nav VC transition <ViewController: ",
        "Transition not moving map",
        "Nav VC transition with no coordinator",
        "Chrome stack will change from <PeltoChromeViewItem",
        "Nav will show view controller <ViewController: ",
        "Animating transition to <ViewController: ",
        "Completed animated transition to <ViewController: ",
    };
    // The index just moves forward, so other lines in between are skipped and a line out of order
    // counts as missing. Once one is missing the index is at the end, and the later ones fail with
    // it.
    size_t at = 0;
    for (auto& want : expected) {
        while (at < lines.size() && lines[at].rfind(want, 0) != 0) ++at;
        EXPECT_LT(at, lines.size()) << "missing in order: " << want;
    }
    EXPECT_NE(lines.front().find("{ mode = <PageMode: "), std::string::npos);
    // A recorded change describes itself from, to and its transition.
    PeltoChromeTransitionContext context;
    context.fromItem = std::static_pointer_cast<PeltoChromeViewItem>(chrome->itemsStack().front());
    context.customTransition = std::make_shared<PeltoLoadingCompleteTransition>();
    EXPECT_EQ(context.description(),
              context.fromItem->description() + " <-> (null) (transition: PeltoLoadingCompleteTransition)");
    // Nothing is made while the level is off, for the process or for the facility alone.
    auto previous = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kNotice));
    logs().clear();
    chrome->popModeAnimated(false);
    kestros::log::setlogmask(previous);
    EXPECT_TRUE(chromeLog().empty());
    ASSERT_TRUE(isChromeTransitionsLogRegistered());
    auto& facility = kestros::maps::GeoLogFacility::registerFacility(kPeltoChromeTransitionsLogFacility);
    // Now the process mask is open again and just this facility is held at notice.
    facility.setLevel(kestros::log::kNotice);
    bool made = false;
    // The line is passed as a function, so its text need not be built when it is not logged; made
    // records whether it was called.
    chromeTransitionsLog([&] {
        made = true;
        return std::string("x");
    });
    chrome->pushMode(mode("c"), false);
    // Put back before the checks: the level belongs to the shared facility, not to this chrome.
    facility.setLevel(kestros::maps::GeoLogFacility::kFollowProcessLog);
    EXPECT_FALSE(made);
    EXPECT_TRUE(chromeLog().empty());
    KESTROS_LOG(kestros::log::kInfo, "other lines still go");
    EXPECT_FALSE(logs().messages().empty());
}

TEST_F(WristChromeTest, TheMapIsSetUpForTheWristAndHiddenForListModes) {
    chrome->pushMode(mode("list", false), false);
    auto map = chrome->mapViewIfLoaded();
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->showsUserLocation());
    EXPECT_FALSE(map->isPitchEnabled());
    EXPECT_FALSE(map->isRotateEnabled());
    EXPECT_FALSE(map->showsCompass());
    EXPECT_EQ(map->tintColor(), kestros::maps::MapColors::puckColor());
    // Without a map view both managers just store what they are given, so the chrome has to hand
    // its map to each of them.
    EXPECT_EQ(chrome->pinsManager()->mapView(), map);
    EXPECT_EQ(chrome->routeManager()->mapView(), map);
    EXPECT_EQ(chrome->passThroughView(), map);
    EXPECT_TRUE(chrome->enteredForegroundDate().has_value());
    // The map fills the chrome behind the pages.
    EXPECT_EQ(map->frame(), chrome->view()->bounds());
    EXPECT_EQ(chrome->navController()->view()->frame(), chrome->view()->bounds());
    EXPECT_TRUE(chrome->navController()->isNavigationBarHidden());
}

TEST_F(WristChromeTest, ThePagesAreDrawnAboveTheMap) {
    auto list = mode("list", false), browse = mode("browse", true);
    list->page->view()->setBackgroundColor(kestros::ui::Color{1, 0, 0, 1});
    chrome->pushMode(list, false);
    chrome->view()->layoutIfNeeded();
    kestros::ui::RenderOptions options;
    // At scale 1 a point is a pixel, so x = 78 is the middle of the 156 point wide window.
    options.scale = 1;
    auto shot = kestros::ui::renderView(*window, options);
    ASSERT_TRUE(shot);
    // Alpha, red, green and blue, two hex digits each: opaque red, so the page covers the map.
    EXPECT_EQ(shot->at(78, 100), 0xFFFF0000u);
    // A map page without a background shows the map through it.
    chrome->pushMode(browse, false);
    auto mapShot = kestros::ui::renderView(*window, options);
    ASSERT_TRUE(mapShot);
    EXPECT_NE(mapShot->at(78, 100), 0xFFFF0000u);
    EXPECT_NE(mapShot->at(78, 100), 0xFF000000u);
}

TEST_F(WristChromeTest, UnanimatedInsetsAreStoredAsGivenAndAppliedAtOnce) {
    auto a = mode("a"), b = mode("b");
    chrome->pushMode(a, false);
    chrome->pushMode(b, false);
    auto map = chrome->mapViewIfLoaded();
    // Larger than the map: kept as given (no size limit), in either argument order.
    const kestros::ui::EdgeInsets insets{120, 0, 130, 0};
    // 120 and 130 make 250 points, more than either side of the 156 by 195 chrome, yet the values
    // are stored and reach the map unchanged.
    chrome->setMapEdgeInsets(insets, b, false);
    EXPECT_EQ(storedMapInsetsForMode(*b), insets);
    EXPECT_EQ(map->edgeInsets(), insets);
    const kestros::ui::EdgeInsets other{10, 0, 10, 0};
    chrome->setMapEdgeInsets(other, false, b);
    EXPECT_EQ(storedMapInsetsForMode(*b), other);
    // A caller that holds the base chrome gets the same rule.
    static_cast<ChromeViewController&>(*chrome).setMapEdgeInsets(insets, false, b);
    EXPECT_EQ(storedMapInsetsForMode(*b), insets);
    // Gives b the smaller insets again, so that the next check can tell a's from b's on the map.
    chrome->setMapEdgeInsets(other, b, false);
    // A mode below the top: stored, the map keeps the top mode's.
    chrome->setMapEdgeInsets(insets, a, false);
    EXPECT_EQ(storedMapInsetsForMode(*a), insets);
    EXPECT_EQ(map->edgeInsets(), other);
    // Animated: the base's rule, limited to the map's size, over its animation.
    chrome->setMapEdgeInsets(insets, a, true);
    // The same 250 points would not fit the map, so the stored insets differ from those asked for.
    EXPECT_NE(storedMapInsetsForMode(*a), insets);
    chrome->setMapEdgeInsets(other, b, false);
    // The same value again changes nothing, even when the map's were changed meanwhile.
    map->setEdgeInsets({});
    // Compared with what is stored for b and not with the map's present insets, so the empty ones
    // set just above stay.
    chrome->setMapEdgeInsets(other, b, false);
    EXPECT_EQ(map->edgeInsets(), kestros::ui::EdgeInsets{});
}

// Notes what the navigation controller holds when a pop is announced to subclasses.
class NotingChrome : public PeltoChromeViewController {
public:
    // The page count is taken at the moment of the announcement: 2 means that the navigation
    // controller has not popped yet.
    void willPopMode(const ChromeModePtr& mode) override {
        heard.push_back(static_cast<PageMode&>(*mode).name + " with " + std::to_string(navController()->viewControllers().size()));
    }
    std::vector<std::string> heard;
};

TEST_F(WristChromeTest, SmallRulesOfTheStackAndTheLayout) {
    auto a = mode("a"), b = mode("b");
    chrome->pushMode(a, false);
    // Pop to root with the root on top, and a mode replaced by itself: nothing happens.
    trace.clear();
    chrome->popToRootModeAnimated(true);
    chrome->replaceMode(a, a, true);
    EXPECT_TRUE(trace.empty());
    EXPECT_TRUE(chrome->transitionContexts().empty());
    EXPECT_EQ(chrome->navController()->transitionCoordinator(), nullptr);
    chrome->pushMode(b, false);
    trace.clear();
    chrome->replaceMode(b, b, true);
    EXPECT_TRUE(trace.empty());
    expectMirrored("nothing replaced");

    // Subclasses hear of a pop before the navigation controller pops.
    auto noting = kestros::ui::makeViewController<NotingChrome>();
    // Loads the view first, so that navController() is there when willPopMode asks for its pages.
    noting->view();
    noting->pushMode(mode("x"), false);
    noting->pushMode(mode("y"), false);
    noting->popModeAnimated(false);
    EXPECT_EQ(noting->heard, (std::vector<std::string>{"y with 2"}));

    // The map is at least 10 points each way, centred on the chrome.
    chrome->view()->setFrame(Rect(0, 0, 6, 4));
    chrome->view()->layoutIfNeeded();
    auto map = chrome->mapViewIfLoaded();
    // The chrome's centre is (3, 2), so a map of 10 by 10 around it starts at 3 - 5 = -2 and 2 - 5
    // = -3.
    EXPECT_EQ(map->frame(), Rect(-2, -3, 10, 10));
    // The immediate animator lasts as long as the toolkit's bar change.
    kestros::ui::ContextTransitioning context;
    EXPECT_EQ(PeltoChromePassThroughAnimator().transitionDuration(context), 0.2);
}

}  // namespace
}  // namespace peltomaps
