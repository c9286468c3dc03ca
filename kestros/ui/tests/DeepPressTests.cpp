// The screen's deep press: a finger pressed hard into a window (as `kestrosctl ui forcepress`
// sends it) brings up the window's press-force menu once, and is then no tap.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/ActionController.h"
#include "kestros/ui/PressForce.h"
#include "kestros/ui/ViewController.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {
namespace {

// Presses a simulated finger into a window and checks whether the press becomes a menu or stays a
// tap. The controller acts as menu provider and counts how often it is asked, while a view filling
// the window counts ended and cancelled touches. A press that brings up the menu reaches that view
// as a cancel, any other as a normal end. Picking the menu's item writes to the controller's list,
// so a test can tell a pick from a mere close.
class PressMenuController : public ViewController, public VUKActionControllerProvider {
public:
    bool canProvideActionController() override { return can; }
    std::shared_ptr<VUKActionController> actionController() override {
        ++asked;
        // The item's handler holds a strong reference, so the controller stays alive as long as
        // the handler does, even if the menu outlasts other owners.
        auto self = std::static_pointer_cast<PressMenuController>(shared());
        return VUKActionController::create(
            VUKActionGroup::create({VUKActionItem{"Pause", "pause", nullptr, 1, [self] { self->picked.push_back("pause"); }}}));
    }
    bool can = true;
    // Counts menus built, not calls to canProvideActionController, which leave it untouched.
    int asked = 0;
    std::vector<std::string> picked;
};

// Counts calls, not touches: one call adds one however many touches it carries. An end and a
// cancel are kept apart because they tell a tap from a press taken over by the menu.
class TapCountingView : public View {
public:
    void touchesEnded(const std::vector<Touch>&) override { ++taps; }
    void touchesCancelled(const std::vector<Touch>&) override { ++cancelled; }
    int taps = 0, cancelled = 0;
    explicit TapCountingView(const Rect& frame) : View(frame) {}
};

class DeepPressTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        window = Window::create(Rect{0, 0, 156, 195});
        controller = makeViewController<PressMenuController>();
        window->setRootViewController(controller);
        view = makeView<TapCountingView>(Rect{0, 0, 156, 195});
        controller->view()->addSubview(view);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // Lets go of the window before the base class tears down; controller and view stay held by
        // the fixture until it is destroyed.
        window.reset();
        DeviceTest::TearDown();
    }
    // A finger pressing in to `peak` and lifting, as the event service hands it over.
    void press(double peak, uint64_t id = 1) {
        const Point p{78, 97};
        sendTouchWithForce(*window, id, TouchPhase::Began, p, 0.1);
        // Climbs in steps of 0.3, so a peak of 1.0 gives 0.3, 0.6, 0.9. The 1e-9 keeps a step that
        // rounding puts just above the peak, and min then cuts it back to the peak.
        for (double f = 0.3; f < peak + 1e-9; f += 0.3) sendTouchWithForce(*window, id, TouchPhase::Moved, p, std::min(f, peak));
        // Reaches the exact peak when the steps fall short of it, as with 0.95 or 1.0; for 0.6 it
        // repeats the last step, like a finger held still.
        sendTouchWithForce(*window, id, TouchPhase::Moved, p, peak);
        sendTouchWithForce(*window, id, TouchPhase::Ended, p, 0);
    }
    WindowPtr window;
    std::shared_ptr<PressMenuController> controller;
    std::shared_ptr<TapCountingView> view;
};

TEST_F(DeepPressTest, AHardPressShowsTheMenuOnceAndIsNoTap) {
    // Several moves follow one another at high force here, so a provider asked on each of them
    // would show up in the count.
    press(1.0);
    EXPECT_EQ(controller->asked, 1) << "once per touch, however long it stays pressed";
    auto menu = VUKPressForce::shownActionController(*window);
    ASSERT_TRUE(menu);
    EXPECT_EQ(view->taps, 0);
    // The view sees the touch cancelled instead of ended, so the press cannot also act as a tap.
    EXPECT_EQ(view->cancelled, 1);
    // A second hard press while the menu is up asks nothing.
    press(1.0, 2);
    EXPECT_EQ(controller->asked, 1);
    // Runs the item's handler before returning, as the next check reads its result without moving
    // time, and closes the menu.
    EXPECT_TRUE(menu->selectItemAtIndex(0));
    EXPECT_EQ(controller->picked, std::vector<std::string>{"pause"});
    EXPECT_FALSE(VUKPressForce::shownActionController(*window));
    // Picked, the next hard press shows it again.
    press(0.95, 3);
    EXPECT_EQ(controller->asked, 2);
    // Closes the menu without running a handler, the other way out besides picking.
    VUKPressForce::shownActionController(*window)->cancel();
    EXPECT_FALSE(VUKPressForce::shownActionController(*window));
}

TEST_F(DeepPressTest, TheMenuIsShownAboveTheAppAndTheWearersTapPicksOrCloses) {
    struct Case {
        const char* name;
        bool onItem;
        std::vector<std::string> picked;
    };
    for (const Case& c : {Case{"tap on the item", true, {"pause"}}, Case{"tap beside it", false, {}}}) {
        SCOPED_TRACE(c.name);
        // Both cases run on one controller, so the pick from the first would otherwise still be
        // there in the second.
        controller->picked.clear();
        press(1.0);
        // Held in a variable because the window is asked again after the menu has closed, when it
        // is no longer the key window.
        auto menuWindow = Window::keyWindow();
        ASSERT_TRUE(menuWindow);
        ASSERT_NE(menuWindow, window) << "the menu takes the key window";
        EXPECT_EQ(menuWindow->level(), WindowLevel::kAlert);
        EXPECT_EQ(Window::visibleWindows().back(), menuWindow);
        // The one item, centred.
        const Rect b = menuWindow->bounds();
        const Point centre{b.size.width / 2, b.size.height / 2};
        // Stops the test if nothing is hit, since the next line dereferences the result.
        ASSERT_TRUE(Window::hitTestScreen(centre));
        EXPECT_EQ(Window::hitTestScreen(centre)->className(), "ButtonView");
        // The tap beside the item lands 8 points below the top edge, still inside the menu's
        // window, so that window gets the tap and closes without a pick.
        menuWindow->tap(c.onItem ? centre : Point{b.size.width / 2, 8});
        drain();
        EXPECT_EQ(controller->picked, c.picked);
        EXPECT_FALSE(VUKPressForce::shownActionController(*window));
        EXPECT_TRUE(menuWindow->isHidden());
        EXPECT_EQ(Window::keyWindow(), window) << "the app has the key window back";
    }
}

TEST_F(DeepPressTest, ALightPressOrNoMenuStaysATap) {
    struct Case {
        const char* name;
        double peak;
        bool canProvide;
        bool gestureEnabled;
    };
    // Each case takes away just one condition: force, a provider or the switch. A peak of 0.6 is
    // too light, while 0.95 in the first test is enough.
    for (const Case c : {Case{"light", 0.6, true, true}, Case{"nobody offers a menu", 1.0, false, true},
                         Case{"switched off", 1.0, true, false}}) {
        SCOPED_TRACE(c.name);
        view->taps = 0;
        controller->can = c.canProvide;
        VUKPressForce::setPressForceGestureEnabled(*window, c.gestureEnabled);
        press(c.peak);
        EXPECT_FALSE(VUKPressForce::shownActionController(*window));
        // The touch ended normally in the view, so a press that brings up no menu is not
        // swallowed.
        EXPECT_EQ(view->taps, 1);
        VUKPressForce::setPressForceGestureEnabled(*window, true);
    }
}

}  // namespace
}  // namespace kestros::ui
