// Scroll views driven by the crown: the sequencer's scroll direction picks the axis (none: the
// crown passes on), the content stays within its resting offsets, and the indicator mode decides
// whether the crown's indicator shows while it turns.

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Animation.h"
#include "kestros/ui/ScrollView.h"
#include "kestros/ui/ViewController.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {
namespace {

using namespace std::chrono_literals;

// Sends crown turns through a window holding a scroll view inside a controller's view, and checks
// which of the two takes them. The controller counts and consumes each turn that reaches it, so
// its count shows when the scroll view passed one on. Before a turn can scroll, a test sets a
// scroll direction and then makes the scroll view first responder. A whole revolution moves the
// content 200 points, within offsets from zero to content size minus view size.
class CrownController : public ViewController {
public:
    bool crownRotated(const CrownEvent&) override {
        ++crowns;
        return true;
    }
    int crowns = 0;
};

class CrownScrollTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        window = Window::create(Rect{0, 0, 184, 224});
        controller = makeViewController<CrownController>();
        window->setRootViewController(controller);
        window->makeKeyAndVisible();
        scroll = ScrollView::create({0, 0, 184, 224});
        // Larger than the view both ways, so either axis has room to scroll: up to 216 across and
        // 776 down.
        scroll->setContentSize({400, 1000});
        controller->view()->addSubview(scroll);
    }
    void TearDown() override {
        // The fixture's own pointers live until the fixture is destroyed, after TearDown, so the
        // controller is detached from the window here, ahead of the base class's teardown.
        window->setRootViewController(nullptr);
        DeviceTest::TearDown();
    }
    WindowPtr window;
    std::shared_ptr<CrownController> controller;
    std::shared_ptr<ScrollView> scroll;
};

TEST_F(CrownScrollTest, TheDirectionPicksTheAxisAndNoneLetsTheCrownPass) {
    struct Case {
        const char* name;
        CrownScrollDirection direction;
        Point after;  // of a tenth of a revolution up
        int passedOn;
    } cases[] = {
        {"none", CrownScrollDirection::None, {0, 0}, 1},
        {"vertical", CrownScrollDirection::Vertical, {0, 20}, 0},
        {"horizontal", CrownScrollDirection::Horizontal, {20, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one scroll view and controller, so count and offset go back to zero for
        // each.
        controller->crowns = 0;
        scroll->setContentOffset({0, 0});
        scroll->crownInputSequencer().setScrollDirection(c.direction);
        // With no direction the scroll view declines first responder, which is how the crown gets
        // to the controller.
        EXPECT_EQ(scroll->becomeFirstResponder(), c.direction != CrownScrollDirection::None);
        // True in the None case too, because the controller's crownRotated consumes the turn.
        EXPECT_TRUE(window->sendCrownRotation(0.1));
        EXPECT_EQ(scroll->contentOffset(), c.after);
        EXPECT_EQ(controller->crowns, c.passedOn);
        advance(1s);
    }
}

TEST_F(CrownScrollTest, TheCrownKeepsTheContentWithinItsRestingOffsets) {
    scroll->crownInputSequencer().setScrollDirection(CrownScrollDirection::Vertical);
    ASSERT_TRUE(scroll->becomeFirstResponder());
    window->sendCrownRotation(-0.5);
    EXPECT_EQ(scroll->contentOffset().y, 0) << "turned down at the top";
    // Ten revolutions ask for 2000 points, far past the end, so the result shows the clamp.
    window->sendCrownRotation(10);
    EXPECT_EQ(scroll->contentOffset().y, 1000 - 224);
    // A finger moved the content meanwhile: the crown goes on from there.
    scroll->setContentOffset({0, 100});
    // Lets the crown come to rest after the offset was set directly; the next quarter turn adds 50
    // to the new 100, not to the 776 the crown had reached.
    advance(1s);
    window->sendCrownRotation(0.25);
    EXPECT_EQ(scroll->contentOffset().y, 150);
    // The content shrank: the range follows it.
    scroll->setContentSize({184, 300});
    // From 150 a full turn would give 350, but the 300-point content now ends at 76.
    window->sendCrownRotation(1);
    EXPECT_EQ(scroll->contentOffset().y, 300 - 224);
    scroll->setScrollEnabled(false);
    controller->crowns = 0;
    // Turned down from 76, where there is room to move, so an unchanged offset comes from the
    // disabled scrolling and not from a limit.
    window->sendCrownRotation(-1);
    EXPECT_EQ(scroll->contentOffset().y, 300 - 224) << "disabled: the crown passes on";
    EXPECT_EQ(controller->crowns, 1);
}

TEST_F(CrownScrollTest, TheIndicatorShowsOnlyWhileTheCrownTurnsAndOnlyWhenItsModeAllows) {
    auto& crown = scroll->crownInputSequencer();
    // The defaults are checked before any setter runs: the indicator is allowed, but no axis is
    // chosen.
    EXPECT_EQ(crown.indicatorMode(), CrownIndicatorMode::WhileTurning);
    EXPECT_EQ(crown.scrollDirection(), CrownScrollDirection::None);
    crown.setScrollDirection(CrownScrollDirection::Vertical);
    ASSERT_TRUE(scroll->becomeFirstResponder());
    EXPECT_FALSE(crown.isIndicatorVisible()) << "not turned yet";
    window->sendCrownRotation(0.1);
    EXPECT_TRUE(crown.isIndicatorVisible());
    // kIdleInterval is in seconds; the cast keeps whole milliseconds.
    advance(std::chrono::milliseconds(int(CrownInputSequencer::kIdleInterval * 1000)));
    EXPECT_FALSE(crown.isIndicatorVisible()) << "the crown came to rest";

    crown.setIndicatorMode(CrownIndicatorMode::Off);
    window->sendCrownRotation(0.1);
    EXPECT_FALSE(crown.isIndicatorVisible());
    // Two turns of 20 points each: Off hides the indicator and leaves the scrolling alone.
    EXPECT_EQ(scroll->contentOffset().y, 40) << "it still scrolls";
}

}  // namespace
}  // namespace kestros::ui
