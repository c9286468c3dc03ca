// Page changes the stack cannot name (a page that belongs to no mode) and the pass-through
// animator, which puts the incoming page in place without animating.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "PeltoMaps/App/MapsApp.h"
#include "PeltoMaps/Wrist/PeltoChromeViewController.h"
#include "kestros/maps/MapView.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Window.h"

namespace peltomaps {
namespace {

using namespace std::chrono_literals;
using kestros::ui::NavigationController;
using kestros::ui::Rect;
using kestros::ui::ViewControllerPtr;

class PlainMode : public PeltoChromeModeController {
public:
    PlainMode(std::string name, bool showsMap) : name(std::move(name)), showsMap(showsMap) {
        page = kestros::ui::ViewController::create();
        page->setTitle(this->name);
    }
    void becomeCurrentModeWithViews(MapsChromeViews&, bool, const std::optional<kestros::plist::Value>&,
                                    const ChromeModePtr&) override {}
    void resignCurrentModeAnimated(bool, const ChromeModePtr&) override {}
    ViewControllerPtr viewController() override { return page; }
    bool showsMapView() const override { return showsMap; }
    std::string className() const override { return "PlainMode"; }
    std::string name;
    bool showsMap;
    ViewControllerPtr page;
};

// A mode that answers a new page at every call: the page shown belongs to no item.
class FicklePageMode : public PlainMode {
public:
    using PlainMode::PlainMode;
    ViewControllerPtr viewController() override { return kestros::ui::ViewController::create(); }
};

class WristPageTransitionTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        app = std::make_shared<MapsApp>();
        kestros::scene::Application::setShared(app);
        app->setApplicationState(kestros::scene::ApplicationLifecycleState::Active);
        chrome = PeltoChromeViewController::create();
        window = kestros::ui::Window::create(Rect(0, 0, 156, 195));
        window->setRootViewController(chrome);
        window->makeKeyAndVisible();
        chrome->view()->setNeedsLayout();
        chrome->view()->layoutIfNeeded();
    }
    void TearDown() override {
        advance(2s);
        window->setHidden(true);
        window.reset();
        chrome.reset();
        kestros::scene::Application::setShared(nullptr);
        DeviceTest::TearDown();
    }
    bool logged(const std::string& prefix) {
        for (auto& m : logs().messages())
            if (m.rfind("PeltoChromeTransitions: " + prefix, 0) == 0) return true;
        return false;
    }
    std::shared_ptr<MapsApp> app;
    std::shared_ptr<PeltoChromeViewController> chrome;
    kestros::ui::WindowPtr window;
};

// A page of no mode is announced for the top mode: the map shows as the top mode wants, not as
// a missing mode would (hidden).
TEST_F(WristPageTransitionTest, APageOfNoModeTakesTheTopModesMap) {
    struct Case {
        const char* name;
        bool animated;
    } cases[] = {{"animated", true}, {"at once", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = std::make_shared<PlainMode>("list", false);
        auto fickle = std::make_shared<FicklePageMode>("fickle", true);
        chrome->setModes({list}, false);
        advance(1s);
        auto map = chrome->mapViewIfLoaded();
        ASSERT_NE(map, nullptr);
        ASSERT_TRUE(map->isHidden());
        logs().clear();
        chrome->setModes({list, fickle}, c.animated);
        advance(1s);
        EXPECT_TRUE(logged("Forcing to mode <PlainMode")) << "the announced page names no mode";
        EXPECT_FALSE(map->isHidden()) << "the top mode shows the map";
        EXPECT_FALSE(logged("Transition moving map"));
    }
}

// The pass-through animator lasts as long as the toolkit's bar change but does not wait for it:
// the page is in place, at its final frame, and the change over, before the clock moves.
TEST_F(WristPageTransitionTest, ThePassThroughAnimatorCompletesAtOnceAtTheFinalFrame) {
    kestros::ui::ContextTransitioning context;
    EXPECT_EQ(PeltoChromePassThroughAnimator().transitionDuration(context), NavigationController::kHideShowBarDuration);

    auto a = std::make_shared<PlainMode>("a", true);
    auto b = std::make_shared<PlainMode>("b", true);
    chrome->pushMode(a, false);
    advance(1s);
    // The incoming page starts where the outgoing one stands, which is not where it ends.
    a->page->view()->setFrame(Rect(3, 4, 150, 190));
    b->page->view()->setFrame(Rect(40, 50, 1, 1));
    logs().clear();
    chrome->pushMode(b, std::make_shared<PeltoChromePassThroughAnimator>());
    auto nav = chrome->navController();
    EXPECT_EQ(nav->transitionCoordinator(), nullptr) << "the push is still running";
    EXPECT_EQ(nav->topViewController(), b->page);
    EXPECT_EQ(b->page->view()->frame(), nav->view()->bounds());
    EXPECT_TRUE(logged("Completed animated transition to"));
    EXPECT_EQ(chrome->title(), "b");

    // A pop with it calls its completion before the clock moves, too.
    int completions = 0;
    chrome->popModeWithTransition(std::make_shared<PeltoChromePassThroughAnimator>(), [&] { ++completions; });
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(nav->transitionCoordinator(), nullptr);
    EXPECT_EQ(nav->topViewController(), a->page);
    EXPECT_EQ(chrome->topMode(), a);
}

}  // namespace
}  // namespace peltomaps
