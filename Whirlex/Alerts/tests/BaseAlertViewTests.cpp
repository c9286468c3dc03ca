/*
 * Drives the shared alert controller through a subclass that counts its hook calls and a content
 * controller that notes how it was asked to leave. SetUp builds both and joins them before the
 * view loads, so the loaded view already holds the content. Transitions travel in a context made
 * by the fixture, and a test reads from that context whether the controller has finished.
 * Animations move with the test clock, so end values are read after an advance, while checks made
 * before one show what happens synchronously.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Alerts/WLXBaseAlertViewController.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {
namespace {

using namespace kestros::ui;
using namespace std::chrono_literals;

// The answers are public fields, so a test can change the mode or the selection between two calls
// on the same alert. Both dismissal methods run their completion before they return, so the
// content adds no time of its own: a transition that is still open afterwards is waiting for the
// alert.
class FakeContent : public ViewController, public WUISBulletinQuickLongLookContent {
public:
    int presentationMode() const override { return mode; }
    void animateDismissLongLookWithCompletion(std::function<void()> completion) override {
        calls.push_back("dismissLongLook");
        if (completion) completion();
    }
    // Tells whether the content can answer at all, apart from what it would answer. With
    // answersSelected false and selected true the alert must behave as if nothing had been chosen.
    bool implementsHasSelectedAction() const override { return answersSelected; }
    bool hasSelectedAction() const override { return selected; }
    bool implementsAnimateSlideDownDismissLongLook() const override { return slides; }
    void animateSlideDownDismissLongLookWithCompletion(std::function<void()> completion) override {
        calls.push_back("slideDown");
        if (completion) completion();
    }
    int mode = WUISBulletinPresentationModeLongLook;
    bool answersSelected = false, selected = false, slides = false;
    std::vector<std::string> calls;
};

class RecordingBaseAlert : public WLXBaseAlertViewController {
public:
    RecordingBaseAlert() : WLXBaseAlertViewController("com.quillon.whirlex.test.base") {}
    void animateInForInitialTransition(const WUISAlertAnimatedTransitionContextPtr& c) override {
        ++initialTransitions;
        // Finishing here means a presentation is complete when animateAlertTransition returns, so
        // its test needs no advance of the clock.
        c->completeTransition(true);
    }
    // Counts the call without running the base class's work, so appearing starts no
    // post-transition animation in these tests.
    void animateInPostTransitionIfNeeded() override { ++postTransitions; }
    int initialTransitions = 0, postTransitions = 0;
};

class BaseAlertViewTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        content = makeViewController<FakeContent>();
        alert = makeViewController<RecordingBaseAlert>();
        alert->setContentController(content);
    }
    WUISAlertAnimatedTransitionContextPtr context(int action) {
        auto c = std::make_shared<WUISAlertAnimatedTransitionContext>();
        c->setAction(action);
        c->setContainerView(container);
        c->setFinalFrame(Screen::main().bounds());
        return c;
    }
    std::shared_ptr<FakeContent> content;
    std::shared_ptr<RecordingBaseAlert> alert;
    // Made while the fixture is constructed, so before SetUp runs; gtest builds a new fixture for
    // each test, and no test sees another's views.
    ViewPtr container = View::create(Screen::main().bounds());
};

TEST_F(BaseAlertViewTest, TheViewHoldsBackgroundTimeLabelAndContentInThatOrderAndLaysOutTheLabelTopRight) {
    auto v = alert->view();
    ASSERT_EQ(v->subviews().size(), 3u);
    EXPECT_EQ(v->subviews()[0], alert->backgroundView());
    EXPECT_EQ(v->subviews()[1], alert->timeLabel());
    EXPECT_EQ(v->subviews()[2], content->view());
    EXPECT_EQ(content->parentViewController(), alert);
    EXPECT_DOUBLE_EQ(alert->timeLabel()->alpha(), 0);
    v->setNeedsLayout();
    v->layoutIfNeeded();
    const auto& layout = WLXBaseAlertLayout::current();
    auto f = alert->timeLabel()->frame();
    EXPECT_GT(f.size.width, 0);
    // Tested as left edge plus width, so the check holds whatever the width of the time text: the
    // right edge stays 2.5 short of the view's.
    EXPECT_DOUBLE_EQ(f.origin.x + f.size.width, v->bounds().size.width - 2.5);
    EXPECT_DOUBLE_EQ(f.origin.y, layout.timeLabelTop);
    EXPECT_EQ(content->view()->frame(), v->bounds());
    EXPECT_EQ(alert->priority(), kWUISAlertDefaultPriority);
}

TEST_F(BaseAlertViewTest, LayoutValuesFollowTheDeviceVariant) {
    // Asks for both variants by number, so the values are checked on whichever device the test
    // runs; the layout and dismissal tests use current() instead.
    auto larger = WLXBaseAlertLayout::forVariant(1), compact = WLXBaseAlertLayout::forVariant(0);
    EXPECT_DOUBLE_EQ(larger.timeLabelFontSize, 16);
    EXPECT_DOUBLE_EQ(compact.timeLabelFontSize, 15);
    EXPECT_DOUBLE_EQ(larger.timeLabelTop, 0.5);
    EXPECT_DOUBLE_EQ(compact.timeLabelTop, -0.5);
    EXPECT_DOUBLE_EQ(larger.slideDownDistance, 32.5);
    EXPECT_DOUBLE_EQ(compact.slideDownDistance, 28);
}

TEST_F(BaseAlertViewTest, AppearingSetsTheIdleTimeAndAnimatesInOnlyWhileTheBacklightWillBeOn) {
    kestros::wlx::WLXLoggingSetMaskForTests(kestros::wlx::WLXLogCategory::kGeneral);
    (void)alert->view();
    alert->viewWillAppear(false);
    EXPECT_TRUE(logs().contains("Change idle timer with seconds: 15 because viewWillAppear for com.quillon.whirlex.test.base"));
    EXPECT_TRUE(logs().contains("off when idle for 15 s (WLXUIBacklightOffReason)"));
    alert->viewDidAppear(false);
    EXPECT_EQ(alert->postTransitions, 0) << "the backlight is off";
    HDRSHLBacklight::sharedInstance()->onForReason(1);
    alert->viewWillAppear(false);
    alert->viewDidAppear(false);
    // The counter is never reset: it was 0 after the dark appearance, so this one lit pass through
    // viewWillAppear and viewDidAppear accounts for both calls.
    EXPECT_EQ(alert->postTransitions, 2);
}

TEST_F(BaseAlertViewTest, TheDismissalStyleFollowsTheDragAndTheChosenAction) {
    // A pull downwards is a negative offset, and the threshold itself does not count as passed:
    // one point beyond it is a swipe, exactly on it is a slide down. The first row also has a
    // chosen action, which shows that the drag is weighed before the selection.
    struct Case {
        const char* name;
        double offsetY;
        bool answersSelected, selected;
        unsigned style;
    } cases[] = {
        {"pulled down past the threshold", -(WUISSwipeToDismissThreshold + 1), true, true, kWLXAlertAnimateOutSwipedAway},
        {"pulled exactly to the threshold", -WUISSwipeToDismissThreshold, false, false, kWLXAlertAnimateOutSlideDown},
        {"an action was chosen", 0, true, true, kWLXAlertAnimateOutAfterAction},
        {"no action was chosen", 0, true, false, kWLXAlertAnimateOutSlideDown},
        {"content that cannot tell", 0, false, true, kWLXAlertAnimateOutSlideDown},
    };
    // One alert serves all rows, so each turn sets the offset and both selection fields; a value
    // left from the row before would change the style.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        alert->setContentOffset({0, c.offsetY});
        content->answersSelected = c.answersSelected;
        content->selected = c.selected;
        EXPECT_EQ(alert->animateOutStyle(), c.style);
    }
}

TEST_F(BaseAlertViewTest, EachDismissalStyleEndsTheTransitionAfterItsAnimations) {
    // The calls field lists what the content was asked to do, and contentAlpha is its opacity at
    // the end. It reaches 0 where the alert itself fades the content, and stays 1 where the
    // content is left alone or takes care of its own leaving.
    struct Case {
        const char* name;
        unsigned style;
        bool slides;
        std::vector<std::string> calls;
        bool completeAtOnce;
        double contentAlpha;
    } cases[] = {
        {"fade the content", kWLXAlertAnimateOutFadeContent, false, {}, false, 0},
        {"swiped away", kWLXAlertAnimateOutSwipedAway, false, {}, false, 1},
        {"after an action", kWLXAlertAnimateOutAfterAction, false, {"dismissLongLook"}, false, 1},
        {"at once", kWLXAlertAnimateOutImmediately, false, {}, true, 1},
        {"slide down by the content", kWLXAlertAnimateOutSlideDown, true, {"slideDown"}, false, 1},
        {"slide down", kWLXAlertAnimateOutSlideDown, false, {}, false, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A dismissal leaves opacities, frames and recorded calls behind, so each row gets a new
        // pair instead of starting from the last row's end state.
        content = makeViewController<FakeContent>();
        content->slides = c.slides;
        alert = makeViewController<RecordingBaseAlert>();
        alert->setContentController(content);
        (void)alert->view();
        // Read before the animation moves the view. On the larger variant, for example, a page
        // that starts at 0 has to end at 32.5.
        const double y = content->view()->frame().origin.y;
        auto ctx = context(WUISAlertTransitionActionDismiss);
        alert->animateOutWithContext(ctx, c.style);
        // Looked at before the clock moves, which separates the immediate style from those that
        // wait for an animation.
        EXPECT_EQ(ctx->isComplete(), c.completeAtOnce);
        advance(2s);
        EXPECT_TRUE(ctx->isComplete());
        EXPECT_EQ(content->calls, c.calls);
        EXPECT_DOUBLE_EQ(content->view()->alpha(), c.contentAlpha);
        if (c.style == kWLXAlertAnimateOutSlideDown && !c.slides) {
            EXPECT_DOUBLE_EQ(content->view()->frame().origin.y, y + WLXBaseAlertLayout::current().slideDownDistance);
        }
        if (!c.completeAtOnce) {
            EXPECT_DOUBLE_EQ(alert->backgroundView()->alpha(), 0) << "the background fades out last";
            EXPECT_DOUBLE_EQ(alert->timeLabel()->alpha(), 0);
        }
    }
}

TEST_F(BaseAlertViewTest, ThePresentationPlacesTheViewAndHandsOverToTheSubclass) {
    auto present = context(WUISAlertTransitionActionPresent);
    alert->animateAlertTransition(present);
    EXPECT_EQ(alert->view()->superview(), container);
    EXPECT_EQ(alert->view()->frame(), Screen::main().bounds());
    EXPECT_EQ(alert->initialTransitions, 1);
    EXPECT_TRUE(present->isComplete());

    // The same context is asked again after a change of mode alone, so the duration has to come
    // from the content's mode at the time of the call. A quick look counts both of its stages, the
    // second being the change to the long look.
    content->mode = WUISBulletinPresentationModeQuickLook;
    EXPECT_DOUBLE_EQ(alert->alertTransitionDuration(present),
                     WUISQuickLookPresentAnimationDefaultDuration + WUISQuickLookToLongLoonAnimationDefaultDuration);
    content->mode = WUISBulletinPresentationModeLongLook;
    EXPECT_DOUBLE_EQ(alert->alertTransitionDuration(present), WUISLongLookPresentAnimationDefaultDuration);
    for (int action : {WUISAlertTransitionActionDismiss, WUISAlertTransitionActionStay})
        EXPECT_DOUBLE_EQ(alert->alertTransitionDuration(context(action)),
                         WUISBulletinDismissalAnimatorAnimationDuration + 0.5225);
}

TEST_F(BaseAlertViewTest, TheTimeLabelShowsOnlyAtTheTopOfALongLook) {
    (void)alert->view();
    auto label = alert->timeLabel();
    // The steps run in order on one label, and each starts from the opacity the last one left. The
    // final step is thus a real fade from 1 to 0 caused by the mode alone, since the offset is 0
    // before and after. An offset of 0.00000005 still counts as the top.
    struct Step {
        const char* name;
        int mode;
        double offsetY;
        double alphaAfter;
    } steps[] = {
        {"quick look at the top", WUISBulletinPresentationModeQuickLook, 0, 0},
        {"long look a hair from the top", WUISBulletinPresentationModeLongLook, 0.00000005, 1},
        {"long look scrolled", WUISBulletinPresentationModeLongLook, 30, 0},
        {"back at the top", WUISBulletinPresentationModeLongLook, 0, 1},
        {"quick look again", WUISBulletinPresentationModeQuickLook, 0, 0},
    };
    for (auto& s : steps) {
        SCOPED_TRACE(s.name);
        content->mode = s.mode;
        alert->quickLongLookDidScrollToContentOffset({0, s.offsetY});
        advance(300ms);
        EXPECT_DOUBLE_EQ(label->alpha(), s.alphaAfter);
        EXPECT_DOUBLE_EQ(alert->contentOffset().y, s.offsetY);
    }
    // Touching the page pauses the label's animation, and the end of scrolling has to release it
    // again as well as store the new offset.
    alert->willBeginDraggingInQuickLongLook();
    EXPECT_TRUE(label->isPaused());
    alert->quickLongLookDidEndScrollingAtContentOffset({0, 12});
    EXPECT_FALSE(label->isPaused());
    EXPECT_DOUBLE_EQ(alert->contentOffset().y, 12);
    EXPECT_EQ(alert->alertBackground(), alert->background());
}

// What lay behind the alert shows in its background view: the alert system sets the picture
// when the alert begins to show, before or after the view is loaded.
TEST_F(BaseAlertViewTest, TheBackgroundViewDrawsThePictureOfWhatLayBehindTheAlert) {
    // image() and view() share one picture, so comparing image pointers is enough to tell which
    // provider the background is showing.
    struct Still : WUISAlertBackgroundProvider {
        explicit Still(uint32_t argb) : picture(Image::fromSurface(Surface::make(4, 4, argb), 1)) {}
        ImagePtr picture;
        ImagePtr image() override { return picture; }
        ViewPtr view() override { return ImageView::create(picture); }
    };
    auto blue = std::make_shared<Still>(0xFF0000FFu), amber = std::make_shared<Still>(0xFFFFBF00u);
    // Blue is set before the view loads and amber after it, which covers both the first fill and
    // the later change.
    alert->background()->setBackgroundProvider(blue);
    (void)alert->view();
    EXPECT_EQ(alert->backgroundView()->alertBackground(), alert->background());
    EXPECT_EQ(alert->backgroundView()->image(), blue->picture);
    alert->background()->setBackgroundProvider(amber);
    EXPECT_EQ(alert->backgroundView()->image(), amber->picture);
    auto shot = renderView(*alert->backgroundView(), RenderOptions{.scale = 1});
    ASSERT_TRUE(shot);
    const uint32_t p = shot->at(shot->width / 2, shot->height / 2);
    // Amber is red 255, green 191 and blue 0, and the first two are scaled by the picture's
    // opacity with 2 levels allowed for rounding. Blue must be exactly 0, which also shows that
    // nothing of the blue picture is left.
    EXPECT_NEAR(double((p >> 16) & 0xFF), 255 * WUISAlertBackgroundView::kPictureAlpha, 2) << "amber, dimmed";
    EXPECT_NEAR(double((p >> 8) & 0xFF), 0xBF * WUISAlertBackgroundView::kPictureAlpha, 2);
    EXPECT_EQ(p & 0xFF, 0u);
}

}  // namespace
}  // namespace whirlex
