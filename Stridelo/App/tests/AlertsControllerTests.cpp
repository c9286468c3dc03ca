// The in-app notices: their own window above the status bar, the fade-in, hold and fade-out, the
// protocol calls, touches going to the app below, and the standard notice's layout.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kestros/ui/BlurViewFactory.h"
#include "kestros/ui/Font.h"
#include "kestros/ui/Renderer.h"
#include "Stridelo/App/SRLAlertController.h"
#include "Stridelo/App/tests/AlertsTestSupport.h"

namespace stridelo {
namespace {

namespace ui = kestros::ui;
using alertstest::AlertsTest;

// A content view that records the protocol calls with the time they came.
class RecordingAlertView : public ui::View, public SRLAlertView {
public:
    // Goes through makeView because the constructor is protected; the friend declaration below
    // lets makeView reach it.
    static std::shared_ptr<RecordingAlertView> create() { return ui::makeView<RecordingAlertView>(ui::Rect{}); }
    void alertViewWillPresent() override { calls.push_back("present"); presentedAt = kestros::time::absoluteTime(); }
    void alertViewWillDismiss() override { calls.push_back("dismiss"); dismissedAt = kestros::time::absoluteTime(); }
    std::vector<std::string> calls;
    // -1 means the call has not come yet.
    double presentedAt = -1, dismissedAt = -1;

protected:
    explicit RecordingAlertView(const ui::Rect& frame) : View(frame) {}

private:
    template <class T, class... A>
    friend std::shared_ptr<T> ui::makeView(A&&...);
};

using AlertsControllerTest = AlertsTest;

// Follows one notice along its timeline: 0.3 s fade-in, the hold, 0.3 s fade-out. For a hold of 3
// the checks fall at 0.15 s (partly shown), 3.2 s (not yet dismissed), 3.4 s (dismissed, due at
// 3.3), 3.55 s (window still there) and 3.7 s (gone, due at 3.6).
TEST_F(AlertsControllerTest, ANoticeIsOnScreenForTheFadesAndTheHoldThenItsWindowGoes) {
    struct Case {
        double duration;
    };
    for (const Case c : {Case{3}, Case{1}}) {
        SCOPED_TRACE(c.duration);
        auto content = RecordingAlertView::create();
        const double start = kestros::time::absoluteTime();
        std::weak_ptr<SRLAlertController> weakController;
        {
            // Nobody holds the controller: the notice keeps it until it is over.
            auto controller = SRLAlertController::initWithAlertView(content);
            weakController = controller;
            controller->showForDuration(c.duration);
        }
        // The scope above has dropped the test's own reference, so a successful lock shows that
        // the running notice holds the controller. The reference taken here is given up again
        // below, or the expiry check at the end could not pass.
        auto controller = weakController.lock();
        ASSERT_TRUE(controller);
        auto window = controller->window();
        ASSERT_TRUE(window);
        controller.reset();

        EXPECT_EQ(window->level(), ui::WindowLevel::kStatusBar);
        EXPECT_FALSE(window->isUserInteractionEnabled());
        EXPECT_EQ(window->bounds(), ui::Screen::main().bounds());
        // The app keeps the key window (and with it its touches and crown).
        EXPECT_EQ(ui::Window::keyWindow(), appWindow);
        ASSERT_EQ(overlayWindows(), std::vector<ui::WindowPtr>{window});
        EXPECT_EQ(ui::Window::visibleWindows().back(), window);
        EXPECT_EQ(content->calls, std::vector<std::string>{"present"});
        EXPECT_DOUBLE_EQ(window->rootViewController()->view()->alpha(), 1);  // the model value; it fades in

        // Half-way through the fade-in the overlay shows partly.
        runFor(0.15);
        // The model alpha is already 1 at this point; only the presentation layer has the value
        // the animation has reached.
        const double shown = window->rootViewController()->view()->layer()->presentation().opacity;
        EXPECT_GT(shown, 0.05);
        EXPECT_LT(shown, 0.95);

        runFor(0.3 + c.duration - 0.15 - 0.1);
        EXPECT_EQ(content->calls, std::vector<std::string>{"present"});
        runFor(0.2);
        EXPECT_EQ(content->calls, (std::vector<std::string>{"present", "dismiss"}));
        EXPECT_NEAR(content->dismissedAt - start, 0.3 + c.duration, 0.06);

        // Gone 0.3 s later, not before.
        runFor(0.3 - 0.1 - 0.05);
        EXPECT_EQ(overlayWindows(), std::vector<ui::WindowPtr>{window});
        runFor(0.15);
        EXPECT_TRUE(overlayWindows().empty());
        EXPECT_TRUE(window->isHidden());
        // The test lets go of the window before checking the controller, so that nothing it holds
        // itself can keep the controller alive.
        window.reset();
        EXPECT_TRUE(weakController.expired());
    }
}

// Tells the two easing curves apart by sampling the opacity 0.1 s into each 0.3 s fade, where an
// eased fade and a linear one lie well apart.
TEST_F(AlertsControllerTest, TheNoticeFadesInEasingOutAndFadesOutEasingIn) {
    auto content = RecordingAlertView::create();
    auto controller = SRLAlertController::initWithAlertView(content);
    controller->showForDuration(1);
    auto window = controller->window();
    ASSERT_TRUE(window);
    auto opacity = [&] { return window->rootViewController()->view()->layer()->presentation().opacity; };
    // A third of the way in: ease-out shows about half (linear a third, ease-in far less).
    runFor(0.1);
    // The floor of 0.42 lies above the 0.33 a linear fade would have reached by now.
    EXPECT_GT(opacity(), 0.42);
    EXPECT_LT(opacity(), 0.6);
    while (content->calls.size() < 2 && kestros::time::absoluteTime() < content->presentedAt + 3) runFor(0.05);
    // The loop above gives up 3 s after the presentation, so a dismissal that never comes fails
    // here instead of hanging the test.
    ASSERT_EQ(content->calls, (std::vector<std::string>{"present", "dismiss"}));
    // A third of the way out: ease-in has taken little (linear would leave two thirds).
    runFor(0.1 - (kestros::time::absoluteTime() - content->dismissedAt));
    // The loop moves in steps of 0.05 s and can notice the dismissal late, so the run above covers
    // only what is left of 0.1 s: noticed 0.03 s late, it runs 0.07 s.
    ASSERT_NEAR(kestros::time::absoluteTime() - content->dismissedAt, 0.1, 0.005);
    // A linear fade would be down to 0.67 here, under the floor of 0.8. The ceiling of 0.95 shows
    // that the fade has begun.
    EXPECT_GT(opacity(), 0.8);
    EXPECT_LT(opacity(), 0.95);
    // The notice ends (and lets its controller and window go).
    window.reset();
    runFor(0.3);
    EXPECT_TRUE(overlayWindows().empty());
}

TEST_F(AlertsControllerTest, TouchesDuringANoticeReachTheAppBelow) {
    SRLAlertController::initWithAlertView(SRLSessionInteractionAlertView::initWithTitle("Locked", "Turn the crown"))
        ->showForDuration(3);
    runFor(0.5);
    ASSERT_EQ(overlayWindows().size(), 1u);
    const ui::Point centre{appWindow->bounds().size.width / 2, appWindow->bounds().size.height / 2};
    // The notice's window is on top but takes no interaction, so the hit test has to pass through
    // it to the app's view.
    EXPECT_EQ(ui::Window::hitTestScreen(centre), appView);
    ui::Window::keyWindow()->tap(centre);
    EXPECT_EQ(appView->ended, 1);
    runFor(3.2);
    EXPECT_TRUE(overlayWindows().empty());
}

TEST_F(AlertsControllerTest, AContentViewWithoutTheProtocolIsShownAndRemoved) {
    // A plain view does not implement SRLAlertView, so the controller has to show and remove it
    // without the present and dismiss calls.
    auto plain = ui::View::create();
    auto controller = SRLAlertController::initWithAlertView(plain);
    controller->showForDuration(1);
    runFor(0.5);
    ASSERT_EQ(overlayWindows().size(), 1u);
    EXPECT_EQ(plain->window(), overlayWindows().front());
    runFor(1.2);
    EXPECT_TRUE(overlayWindows().empty());
    // The test still holds the controller here, so the window is gone because the notice ended,
    // not because its owner was destroyed.
    EXPECT_FALSE(controller->window());
}

// The two notices overlap. The first runs from 0 to 1.6 s and the second from 0.5 to 2.1 s, so at
// 1.7 s only the second is left and at 2.3 s neither.
TEST_F(AlertsControllerTest, ShownTwiceMakesTwoWindows) {
    auto controller = SRLAlertController::initWithAlertView(RecordingAlertView::create());
    controller->showForDuration(1);
    auto first = controller->window();
    runFor(0.5);
    controller->showForDuration(1);
    auto second = controller->window();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(overlayWindows().size(), 2u);
    runFor(1.2);  // the first is over
    EXPECT_EQ(overlayWindows(), std::vector<ui::WindowPtr>{second});
    // The end of the first notice must not clear the controller's window, which by now belongs to
    // the second.
    EXPECT_EQ(controller->window(), second);
    runFor(0.6);
    EXPECT_TRUE(overlayWindows().empty());
    EXPECT_FALSE(controller->window());
}

TEST_F(AlertsControllerTest, TheOverlayLaysAFreshBlurOfTheAppUnderTheContent) {
    auto content = RecordingAlertView::create();
    auto& factory = ui::VUKBlurViewFactory::shared();
    // The factory is shared by the whole process, so stills are counted from this starting value
    // and not from zero.
    const int before = factory.stillsMade();
    auto overlay = SRLAlertViewController::initWithAlertView(content, appWindow);
    auto root = overlay->view();
    EXPECT_EQ(factory.stillsMade(), before + 1);
    ASSERT_TRUE(overlay->blurView());
    ASSERT_EQ(root->subviews().size(), 2u);
    // Order among the subviews is stacking order: the blur comes first and so lies beneath the
    // content.
    EXPECT_EQ(root->subviews()[0], overlay->blurView());
    EXPECT_EQ(root->subviews()[1], content);
    ASSERT_TRUE(root->backgroundColor());
    EXPECT_EQ(*root->backgroundColor(), ui::Color::clear());
    auto blur = std::dynamic_pointer_cast<ui::ImageView>(overlay->blurView());
    ASSERT_TRUE(blur);
    ASSERT_TRUE(blur->image());

    // A second overlay of the same source is made from a new still (the app may have changed).
    SRLAlertViewController::initWithAlertView(RecordingAlertView::create(), appWindow)->view();
    EXPECT_EQ(factory.stillsMade(), before + 2);

    // Both fill the view on every layout.
    root->setFrame({{0, 0}, {150, 170}});
    root->layoutIfNeeded();
    EXPECT_EQ(overlay->blurView()->frame(), (ui::Rect{{0, 0}, {150, 170}}));
    EXPECT_EQ(content->frame(), (ui::Rect{{0, 0}, {150, 170}}));
}

// The overlay is driven here without its controller. With a hold of 0.5 the completion is due at
// 0.3 + 0.5 + 0.3 = 1.1 s. It captures locals by reference, so the run of 1.3 s has to outlast it.
TEST_F(AlertsControllerTest, DisplayCallsTheCompletionAfterTheFadeOut) {
    auto content = RecordingAlertView::create();
    auto overlay = SRLAlertViewController::initWithAlertView(content, appWindow);
    int completions = 0;
    const double start = kestros::time::absoluteTime();
    double completedAt = -1;
    overlay->displayForDuration(0.5, [&] {
        ++completions;
        completedAt = kestros::time::absoluteTime();
    });
    EXPECT_EQ(overlay->view()->alpha(), 1);
    runFor(1.3);
    EXPECT_EQ(completions, 1);
    EXPECT_NEAR(completedAt - start, 1.1, 0.06);
    EXPECT_EQ(overlay->view()->alpha(), 0);
    EXPECT_EQ(content->calls, (std::vector<std::string>{"present", "dismiss"}));
}

// Both holds count as zero: the dismissal comes right after the fade-in at 0.3 s and the
// completion at 0.6 s. NaN needs a case of its own because it compares false with every number, so
// a test for "less than zero" does not catch it.
TEST_F(AlertsControllerTest, ANegativeOrUnreadableHoldHoldsNothing) {
    for (const double duration : {-2.0, std::nan("")}) {
        SCOPED_TRACE(duration);
        auto content = RecordingAlertView::create();
        auto overlay = SRLAlertViewController::initWithAlertView(content, appWindow);
        const double start = kestros::time::absoluteTime();
        double completedAt = -1;
        overlay->displayForDuration(duration, [&] { completedAt = kestros::time::absoluteTime(); });
        runFor(0.8);
        EXPECT_EQ(content->calls, (std::vector<std::string>{"present", "dismiss"}));
        EXPECT_NEAR(content->dismissedAt - start, 0.3, 0.06);
        EXPECT_NEAR(completedAt - start, 0.6, 0.06);
    }
}

// MARK: - The standard notice

TEST_F(AlertsControllerTest, TheNoticeLabelsHaveTheirFontsAndColours) {
    auto notice = SRLSessionInteractionAlertView::initWithTitle("Screen Locked", "Turn the crown to unlock");
    ASSERT_TRUE(notice->backgroundColor());
    EXPECT_EQ(*notice->backgroundColor(), ui::Color::clear());
    auto title = notice->titleLabel();
    auto message = notice->messageLabel();
    EXPECT_EQ(title->text(), "Screen Locked");
    EXPECT_EQ(title->font(), ui::Font::system(17));
    EXPECT_EQ(title->textColor(), ui::Color::whiteColor());
    EXPECT_EQ(title->textAlignment(), ui::TextAlignment::Center);
    // Zero sets no limit on the lines, which lets a long title wrap as the two-line case in the
    // next test needs.
    EXPECT_EQ(title->numberOfLines(), 0);
    EXPECT_EQ(message->text(), "Turn the crown to unlock");
    EXPECT_EQ(message->font(), ui::Font::system(11));
    EXPECT_EQ(message->textColor(), ui::Color::white(0.7, 1));
    EXPECT_EQ(message->textAlignment(), ui::TextAlignment::Center);
    EXPECT_EQ(message->numberOfLines(), 0);
    // Creating the notice places nothing; the labels get their frames only when it is laid out.
    EXPECT_EQ(title->frame(), ui::Rect{});
    EXPECT_EQ(message->frame(), ui::Rect{});
}

// Checks positions by text baseline rather than by frame edge, so they hold whatever the font's
// ascent. A one-line title has its baseline at 50 and the message at 75. When the title wraps, the
// message counts from the title's last line and moves down with it.
TEST_F(AlertsControllerTest, TheNoticeTitleSitsOnBaseline50AndTheMessage25Below) {
    struct Case {
        const char* name;
        std::string title, message;
        double width, height;
    };
    const Case cases[] = {
        {"one line each", "Screen Locked", "Turn the crown to unlock", 156, 195},
        {"two-line title", "Workout Paused While You Were Away", "Tap resume to go on", 136, 170},
        {"no message", "Unlocked", "", 156, 195},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto notice = SRLSessionInteractionAlertView::initWithTitle(c.title, c.message);
        notice->setFrame({{0, 0}, {c.width, c.height}});
        notice->layoutIfNeeded();
        auto title = notice->titleLabel();
        auto message = notice->messageLabel();
        EXPECT_DOUBLE_EQ(title->frame().origin.x, 2);
        // A margin of 2 points on each side: a notice 156 wide gives labels 152 wide.
        EXPECT_DOUBLE_EQ(title->frame().size.width, c.width - 4);
        EXPECT_DOUBLE_EQ(message->frame().origin.x, 2);
        EXPECT_DOUBLE_EQ(message->frame().size.width, c.width - 4);
        EXPECT_NEAR(title->frame().origin.y + title->firstBaseline(), 50, 1e-6);
        // Only the two-line case has this word in its title. The check makes sure the title really
        // wraps at that width; otherwise the case would prove no more than the first one.
        if (c.title.find("While") != std::string::npos) {
            EXPECT_GT(title->textLayout()->lines.size(), 1u);
        }
        if (!c.message.empty()) {
            const double titleLast = title->frame().origin.y + title->lastBaseline();
            EXPECT_NEAR(message->frame().origin.y + message->firstBaseline(), titleLast + 25, 1e-6);
            // The message also keeps 2 points clear of the bottom edge, so in a notice 195 high it
            // ends at 193 or above.
            EXPECT_LE(message->frame().origin.y + message->frame().size.height, c.height - 2 + 1e-6);
        } else {
            EXPECT_TRUE(message->text().empty());
        }
    }
}

}  // namespace
}  // namespace stridelo

namespace stridelo {
namespace {

// The notice on the screen: white title text near baseline 50 over the blurred (here: plain blue)
// app, and the app alone again once the notice is over.
TEST_F(AlertsControllerTest, TheScreenShowsTheNoticeOverTheBlurredAppThenTheAppAlone) {
    namespace ui = kestros::ui;
    // Gives the largest sum of red, green and blue along one row, at most 765. White text comes
    // close to that, while pure blue stops at 255, so a limit of 600 tells the title from the app
    // behind it.
    auto brightest = [](const ui::Surface& s, double yPoints) {
        int best = 0;
        for (int x = 0; x < s.width; ++x) {
            // The screen is drawn at two pixels to the point, so 45 points is pixel row 90.
            const uint32_t p = s.at(x, int(yPoints * 2));
            best = std::max(best, int((p >> 16) & 0xff) + int((p >> 8) & 0xff) + int(p & 0xff));
        }
        return best;
    };
    auto blue = [](uint32_t p) { return int(p & 0xff); };
    auto red = [](uint32_t p) { return int((p >> 16) & 0xff); };

    SRLAlertController::initWithAlertView(SRLSessionInteractionAlertView::initWithTitle("LOCKED", "Turn the crown"))
        ->showForDuration(1);
    // At 0.8 s the fade-in has been over since 0.3 s and the dismissal is not due until 1.3 s, so
    // the notice is drawn at full opacity.
    runFor(0.8);
    auto shown = ui::renderScreen();
    ASSERT_TRUE(shown.ok());
    ASSERT_TRUE(ui::renderViewToPNG(*overlayWindows().front(), root() / "notice.png").ok());
    EXPECT_GT(brightest(*shown, 45), 600) << "white title text just above baseline 50";
    // The standard blur dims the app to half its brightness.
    const uint32_t under = shown->at(10, shown->height - 10);
    // The sample lies near the bottom left corner, away from the text. Half of a full blue of 255
    // is about 128, inside the limits of 80 and 160; an app without the dimming would be above
    // them.
    EXPECT_GT(blue(under), 80) << "the blurred app under the notice";
    EXPECT_LT(blue(under), 160);
    EXPECT_LT(red(under), blue(under) / 2);

    // This brings the time to 1.8 s, past the end of the notice at 1.6 s.
    runFor(1.0);
    ASSERT_TRUE(overlayWindows().empty());
    auto after = ui::renderScreen();
    ASSERT_TRUE(after.ok());
    EXPECT_LT(brightest(*after, 45), 600) << "no title once the notice is over";
    EXPECT_GT(blue(after->at(10, after->height - 10)), 200) << "the app at full brightness";
}

}  // namespace
}  // namespace stridelo
