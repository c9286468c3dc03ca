// The small controls of the goal set-up: the adjustment button's grown touch area and the
// configuration scroll view, which always takes a drag back from a control (injected touches).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Stridelo/InSession/SRLSessionAdjustmentButton.h"
#include "Stridelo/InSession/tests/DisplayTestSupport.h"
#include "Stridelo/Setup/SRLSessionConfigurationScrollView.h"
#include "kestros/ui/Window.h"

namespace stridelo {
namespace {

using namespace std::chrono_literals;
using kestros::ui::Point;

class DisplayControlsTest : public testing::DisplayTest {};

TEST_F(DisplayControlsTest, AdjustmentButtonTakesTouchesUpToTenPointsOutside) {
    auto button = SRLSessionAdjustmentButton::create({50, 50, 30, 30});
    struct Case {
        Point p;
        bool inside;
    } cases[] = {
        {{-9, 15}, true},  {{-11, 15}, false}, {{39, 15}, true},  {{41, 15}, false},
        {{15, -9}, true},  {{15, -11}, false}, {{15, 39}, true},  {{15, 41}, false},
        {{-9, -9}, true},  {{15, 15}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(button->pointInside(c.p), c.inside) << toString(c.p);
    // Hit testing goes through it: a touch 9 points left of the button finds it.
    auto container = kestros::ui::View::create({0, 0, 200, 200});
    container->addSubview(button);
    EXPECT_EQ(container->hitTest({41, 65}), button);
    EXPECT_NE(container->hitTest({39, 65}), button);
}

// An adjustment button that records how its touches end and whether its action ran.
class RecordingAdjustmentButton : public SRLSessionAdjustmentButton {
public:
    static std::shared_ptr<RecordingAdjustmentButton> create(const kestros::ui::Rect& frame) {
        auto b = kestros::ui::makeView<RecordingAdjustmentButton>(frame);
        b->setUp();
        b->setTitle("+");
        b->addAction([b = b.get()](kestros::ui::ButtonView&) { b->events.push_back("action"); });
        return b;
    }
    void touchesEnded(const std::vector<kestros::ui::Touch>& t) override {
        events.push_back("ended");
        SRLSessionAdjustmentButton::touchesEnded(t);
    }
    void touchesCancelled(const std::vector<kestros::ui::Touch>& t) override {
        events.push_back("cancelled");
        SRLSessionAdjustmentButton::touchesCancelled(t);
    }
    std::vector<std::string> events;

protected:
    explicit RecordingAdjustmentButton(const kestros::ui::Rect& frame) : SRLSessionAdjustmentButton(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
};

// Records which content views the scroll view was asked about, answering as the app's does.
class AskedConfigurationScrollView : public SRLSessionConfigurationScrollView {
public:
    static std::shared_ptr<AskedConfigurationScrollView> create(const kestros::ui::Rect& frame) {
        auto s = kestros::ui::makeView<AskedConfigurationScrollView>(frame);
        s->setUp();
        return s;
    }
    bool touchesShouldCancelInContentView(const kestros::ui::View& v) const override {
        asked.push_back(&v);
        return SRLSessionConfigurationScrollView::touchesShouldCancelInContentView(v);
    }
    mutable std::vector<const kestros::ui::View*> asked;

    explicit AskedConfigurationScrollView(const kestros::ui::Rect& frame) : SRLSessionConfigurationScrollView(frame) {}
};

TEST_F(DisplayControlsTest, DragFromAnAdjustmentButtonScrollsAndCancelsTheButton) {
    auto window = kestros::ui::Window::create();
    window->makeKeyAndVisible();
    auto scroll = AskedConfigurationScrollView::create({0, 0, 156, 195});
    scroll->setContentSize({156, 600});
    window->addSubview(scroll);
    auto button = RecordingAdjustmentButton::create({20, 100, 40, 40});
    scroll->addSubview(button);

    // Down on the button, then 30 points up.
    const Point start{40, 120};
    window->sendTouch(1, kestros::ui::TouchPhase::Began, start);
    for (int i = 1; i <= 3; ++i) {
        advance(10ms);
        window->sendTouch(1, kestros::ui::TouchPhase::Moved, {start.x, start.y - 10.0 * i});
    }
    window->sendTouch(1, kestros::ui::TouchPhase::Ended, {start.x, start.y - 30});

    ASSERT_FALSE(scroll->asked.empty());
    EXPECT_EQ(scroll->asked.front(), button.get());
    EXPECT_GT(scroll->contentOffset().y, 0);
    EXPECT_EQ(button->events, (std::vector<std::string>{"cancelled"}));

    // A tap on the button without a drag still reaches it.
    button->events.clear();
    window->sendTouch(2, kestros::ui::TouchPhase::Began, {40, 120 - scroll->contentOffset().y});
    window->sendTouch(2, kestros::ui::TouchPhase::Ended, {40, 120 - scroll->contentOffset().y});
    EXPECT_EQ(button->events, (std::vector<std::string>{"ended", "action"}));
}

}  // namespace
}  // namespace stridelo
