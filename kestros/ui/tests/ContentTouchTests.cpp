// Scroll views asking whether a drag may take the touch from the content view it started on.

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/ScrollView.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {
namespace {

using namespace std::chrono_literals;

// Keeps drags that start on buttons with the button.
class ButtonKeepingScrollView : public ScrollView {
public:
    // setUp() runs once makeView has returned, when the object is complete and held by a
    // shared_ptr; a constructor can offer neither.
    static std::shared_ptr<ButtonKeepingScrollView> create(const Rect& frame) {
        auto s = makeView<ButtonKeepingScrollView>(frame);
        s->setUp();
        return s;
    }
    // False leaves the touch with the content view, so the drag does not scroll. The dynamic_cast
    // also matches classes derived from ButtonView, such as RecordingButton, but looks at the
    // given view alone and not at its superviews.
    bool touchesShouldCancelInContentView(const View& v) const override {
        ++asked;
        return dynamic_cast<const ButtonView*>(&v) == nullptr;
    }
    // Mutable because the question is put through a const method.
    mutable int asked = 0;

protected:
    explicit ButtonKeepingScrollView(const Rect& frame) : ScrollView(frame) {}

private:
    // The constructor is protected, so makeView needs friendship to call it.
    template <class T, class... A>
    friend std::shared_ptr<T> ui::makeView(A&&...);
};

// A plain view that records how its touches end.
class TouchRecordingView : public View {
public:
    static std::shared_ptr<TouchRecordingView> create(const Rect& frame) { return makeView<TouchRecordingView>(frame); }
    void touchesEnded(const std::vector<Touch>&) override { events.push_back("ended"); }
    void touchesCancelled(const std::vector<Touch>&) override { events.push_back("cancelled"); }
    std::vector<std::string> events;

protected:
    explicit TouchRecordingView(const Rect& frame) : View(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> ui::makeView(A&&...);
};

// A button that records how its touches end.
class RecordingButton : public ButtonView {
public:
    static std::shared_ptr<RecordingButton> create(const Rect& frame) {
        auto b = makeView<RecordingButton>(frame);
        b->setUp();
        b->setTitle("GO");
        // Captures the raw pointer: the button stores this action, so a captured shared_ptr would
        // make it own itself and never be freed.
        b->addAction([b = b.get()](ButtonView&) { b->events.push_back("action"); });
        return b;
    }
    void touchesEnded(const std::vector<Touch>& t) override {
        // Logged before the base class handles the lift, so a tap inside would read "ended", then
        // "action".
        events.push_back("ended");
        ButtonView::touchesEnded(t);
    }
    void touchesCancelled(const std::vector<Touch>& t) override {
        events.push_back("cancelled");
        ButtonView::touchesCancelled(t);
    }
    std::vector<std::string> events;

protected:
    explicit RecordingButton(const Rect& frame) : ButtonView(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> ui::makeView(A&&...);
};

class ContentTouchTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        window = Window::create();
        window->makeKeyAndVisible();
    }
    void add(const std::shared_ptr<ScrollView>& scroll) {
        // Far higher than the 195 point frames used below, so there is room to scroll.
        scroll->setContentSize({156, 1000});
        window->addSubview(scroll);
    }
    // Moves up 60 points in six steps of 10 ms and lifts at the last position. From {60, 120} it
    // ends at y 60, which is 40 above a button whose top is at 100.
    void dragUpFrom(Point p) {
        window->sendTouch(1, TouchPhase::Began, p);
        for (int i = 1; i <= 6; ++i) {
            advance(10ms);
            window->sendTouch(1, TouchPhase::Moved, {p.x, p.y - 10.0 * i});
        }
        window->sendTouch(1, TouchPhase::Ended, {p.x, p.y - 60});
    }
    WindowPtr window;
};

TEST_F(ContentTouchTest, AScrollViewThatKeepsButtonTouchesDoesNotScrollFromAButton) {
    auto scroll = ButtonKeepingScrollView::create({0, 0, 156, 195});
    add(scroll);
    auto button = RecordingButton::create({20, 100, 100, 40});
    scroll->addSubview(button);

    dragUpFrom({60, 120});
    // Shows that the offset stayed at zero after the question was asked, and not because the drag
    // was never recognized.
    EXPECT_GT(scroll->asked, 0);
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
    // The button kept the touch: it ended outside (the finger moved off), so no action.
    EXPECT_EQ(button->events, (std::vector<std::string>{"ended"}));

    // From a view the scroll view lets go of, the same drag scrolls and cancels its touch.
    auto plain = TouchRecordingView::create({20, 300, 100, 40});
    scroll->addSubview(plain);
    // Brings the plain view, at 300 in the content, to 100 on the screen, so the same drag starts
    // on it; the button has moved up out of reach.
    scroll->setContentOffset({0, 200});
    dragUpFrom({60, 120});
    EXPECT_GT(scroll->contentOffset().y, 200);
    EXPECT_EQ(plain->events, (std::vector<std::string>{"cancelled"}));
}

TEST_F(ContentTouchTest, ByDefaultADragFromAButtonScrollsAndCancelsTheButtonsTouch) {
    auto scroll = ScrollView::create({0, 0, 156, 195});
    add(scroll);
    auto button = RecordingButton::create({20, 100, 100, 40});
    scroll->addSubview(button);
    dragUpFrom({60, 120});
    EXPECT_GT(scroll->contentOffset().y, 0);
    EXPECT_EQ(button->events, (std::vector<std::string>{"cancelled"}));
}

TEST_F(ContentTouchTest, AClientsShouldBeginFunctionDoesNotReplaceTheQuestion) {
    auto scroll = ButtonKeepingScrollView::create({0, 0, 156, 195});
    add(scroll);
    // A client's function that agrees to everything must not bypass
    // touchesShouldCancelInContentView: the drag from the button still leaves the offset at zero.
    scroll->panGestureRecognizer()->setShouldBegin([](GestureRecognizer&) { return true; });
    scroll->addSubview(ButtonView::create({20, 100, 100, 40}, "GO"));
    dragUpFrom({60, 120});
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
}

}  // namespace
}  // namespace kestros::ui
