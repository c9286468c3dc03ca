// The control page: End and Pause/Resume action codes, the paused look, the layout and the
// paging callbacks passed on to the animation proxy.

#include <gtest/gtest.h>

#include "PagesTestSupport.h"
#include "Stridelo/InSession/SRLSessionControlInfoView.h"

#include <unicode/uloc.h>

#include <cmath>

#include "kestros/fitness/Formatting.h"

namespace stridelo {
namespace {

using pagestest::PagesTest;
namespace ui = kestros::ui;

// Checks the control page by pressing its buttons in code and by calling its paging callbacks
// directly, with no gesture or session involved. A press reaches the handler as a number, which
// the fixture collects in order; the view itself does not change its paused state, so that has to
// be set from outside. Paging callbacks are handed on to a weakly held proxy, for which the
// recorder declared here stands in: it writes each call down as text, with the percentage cut to a
// whole number. The layout tests read button frames and centres after a forced layout pass.
struct Proxy : SRLPagingTransitionAnimationView {
    void pagingTransitionControllerDidUpdateTransitionAnimationPercentageComplete(SRLPagingTransitionController&,
                                                                                   float percent, bool out) override {
        calls.push_back("percent " + std::to_string(int(percent)) + (out ? " out" : " in"));
    }
    void pagingTransitionControllerDidFinishTransition(SRLPagingTransitionController&) override { calls.push_back("finish"); }
    std::vector<std::string> calls;
};

// Gives each test a running, not paused, view with an empty frame. The base set-up runs first, and
// the handler writes into the fixture's own list, so tests that need a size set a frame
// themselves.
class PagesControlViewTest : public PagesTest {
protected:
    void SetUp() override {
        PagesTest::SetUp();
        view = SRLSessionControlInfoView::initWithFrame({}, false);
        view->setUserActionHandler([this](int64_t code) { codes.push_back(code); });
    }
    std::shared_ptr<SRLSessionControlInfoView> view;
    std::vector<int64_t> codes;
};

TEST_F(PagesControlViewTest, ButtonsReportTheirCodesAndTheViewLeavesPausedToItsOwner) {
    EXPECT_EQ(view->endButton()->title(), "End");
    EXPECT_EQ(view->pauseButton()->title(), "Pause");
    EXPECT_EQ(view->pauseButtonImageName(), "pause");
    view->pauseButton()->sendActions();
    view->pauseButton()->sendActions();
    view->endButton()->sendActions();
    // Pause sends 2, End sends 1, and Resume sends 3 further down. The second 2 matters: had the
    // view switched itself to paused on the first press, the next would have sent 3.
    EXPECT_EQ(codes, (std::vector<int64_t>{2, 2, 1}));
    EXPECT_FALSE(view->paused());

    view->setPaused(true);
    EXPECT_EQ(view->pauseButton()->title(), "Resume");
    EXPECT_EQ(view->pauseButtonImageName(), "resume");
    // The title and the image have just changed, so the buttons need to be placed again.
    EXPECT_TRUE(view->needsLayout());
    view->pauseButton()->sendActions();
    EXPECT_EQ(codes.back(), 3);
}

TEST_F(PagesControlViewTest, CreatedPausedShowsResume) {
    auto paused = SRLSessionControlInfoView::initWithFrame({}, true);
    EXPECT_EQ(paused->pauseButton()->title(), "Resume");
    // Asserted first because the next line reads through the image pointer.
    ASSERT_TRUE(paused->pauseButton()->image());
    // A template image takes its colour from the button's tint and not from its own pixels.
    EXPECT_EQ(paused->pauseButton()->image()->renderingMode(), ui::ImageRenderingMode::AlwaysTemplate);
    // One platter image for both buttons.
    EXPECT_EQ(paused->pauseButton()->backgroundImage(), paused->endButton()->backgroundImage());
}

TEST_F(PagesControlViewTest, WithoutAHandlerPressesDoNothing) {
    // Replaces the recorder from the set-up with an empty handler, so a press has to cope with
    // having nothing to call.
    view->setUserActionHandler({});
    view->endButton()->sendActions();
    view->pauseButton()->sendActions();
    EXPECT_TRUE(codes.empty());
}

TEST_F(PagesControlViewTest, SizeThatFitsIsTheGivenWidthAndThePreferredHeight) {
    view->setPreferredHeight(180);
    // The width comes back unchanged, while the offered height has no effect, whether it is too
    // small (3) or too large (999).
    EXPECT_EQ(view->sizeThatFits({12, 3}), (ui::Size{12, 180}));
    EXPECT_EQ(view->sizeThatFits({156, 999}), (ui::Size{156, 180}));
}

TEST_F(PagesControlViewTest, ButtonsSitAtAQuarterAndThreeQuartersBelowTheTopOffset) {
    struct Case {
        ui::DeviceVariant variant;
        double top;
    } cases[] = {{ui::DeviceVariant::Regular, 83}, {ui::DeviceVariant::Compact, 72}};
    for (const auto& c : cases) {
        ui::Screen::main().setVariant(c.variant);
        view->setFrame({0, 0, 156, 180});
        // The second case sets the same frame as the first, and an equal frame need not cause a
        // layout. Asking for one makes sure the new device variant is taken into account.
        view->setNeedsLayout();
        view->layoutIfNeeded();
        const auto end = view->endButton()->frame(), pause = view->pauseButton()->frame();
        // A quarter of 156 is 39 and three quarters are 117. The tolerance leaves room for
        // rounding to the pixel grid.
        EXPECT_NEAR(end.midX(), 39, 0.5);
        EXPECT_NEAR(pause.midX(), 117, 0.5);
        EXPECT_NEAR(end.origin.y, c.top, 0.5);
        EXPECT_NEAR(pause.origin.y, c.top, 0.5);
    }
}

TEST_F(PagesControlViewTest, EndShowsTheStopImageAndBothSitOnAFaintWhitePlatter) {
    EXPECT_EQ(view->endButton()->image(), SRLSessionControlInfoView::_imageNamed("stop"));
    EXPECT_EQ(view->pauseButton()->image(), SRLSessionControlInfoView::_imageNamed("pause"));
    for (const auto& button : {view->endButton(), view->pauseButton()}) {
        EXPECT_EQ(button->tintColor(), ui::Color::whiteColor());
        EXPECT_EQ(button->image()->renderingMode(), ui::ImageRenderingMode::AlwaysTemplate);
    }
    // White at alpha 0.2 in the platter's middle (premultiplied 0xAARRGGBB).
    const auto& platter = view->endButton()->backgroundImage()->surface();
    const uint32_t middle = platter.at(platter.width / 2, platter.height / 2);
    const int alpha = int(middle >> 24);
    // 0.2 x 255 = 51. With premultiplied colour, white has its alpha value in each channel, so the
    // three checks below expect about 51 and not 255.
    EXPECT_NEAR(alpha, 51, 1);
    EXPECT_EQ(int((middle >> 16) & 0xff), alpha);
    EXPECT_EQ(int((middle >> 8) & 0xff), alpha);
    EXPECT_EQ(int(middle & 0xff), alpha);
}

TEST_F(PagesControlViewTest, CentresAreWholePointsAndEndStaysLeftInRightToLeftLanguages) {
    ASSERT_TRUE(kestros::prefs::setAppValue("QuillonLocale", kestros::plist::Value(std::string("ar_EG")),
                                            kestros::prefs::kAnyApplication));
    // Makes sure the preference really took effect. Under a left-to-right locale the positions
    // below would hold too and prove nothing about mirroring.
    ASSERT_TRUE(uloc_isRightToLeft(kestros::fitness::currentLocaleIdentifier().c_str()));
    // An odd width is used because its quarters are not whole points, so the rounding shows.
    // Mirrored buttons would put End at 118 and Pause at 39.
    view->setFrame({0, 0, 157, 180});
    view->setNeedsLayout();
    view->layoutIfNeeded();
    const auto end = view->endButton()->center(), pause = view->pauseButton()->center();
    EXPECT_EQ(end.x, 39) << "0.25 x 157 = 39.25";
    EXPECT_EQ(pause.x, 118) << "0.75 x 157 = 117.75";
    // The top offset of 83 is added to half the button's height before rounding, so it is the
    // centre that is whole; the top edge may lie on a half point.
    EXPECT_EQ(end.y, std::round(83 + 0.5 * view->endButton()->bounds().height()));
    EXPECT_EQ(pause.y, std::round(83 + 0.5 * view->pauseButton()->bounds().height()));
}

TEST_F(PagesControlViewTest, PagingCallbacksGoToTheProxyAndAreDroppedWhenItIsGone) {
    auto scroll = ui::ScrollView::create({0, 0, 100, 100});
    // Only needed as the argument of the callbacks, which the test calls itself; nothing is
    // scrolled.
    auto paging = SRLPagingTransitionController::initWithScrollView(scroll, {100, 100}, 1, 0, {});
    auto proxy = std::make_shared<Proxy>();
    view->setAnimationProxyDelegate(proxy);
    view->pagingTransitionControllerDidUpdateTransitionAnimationPercentageComplete(*paging, 42, true);
    view->pagingTransitionControllerDidFinishTransition(*paging);
    EXPECT_EQ(proxy->calls, (std::vector<std::string>{"percent 42 out", "finish"}));
    // This was the test's own reference to the proxy. Nothing is left to inspect afterwards, so
    // the two calls that follow only have to return normally.
    proxy.reset();
    view->pagingTransitionControllerDidUpdateTransitionAnimationPercentageComplete(*paging, 10, false);
    view->pagingTransitionControllerDidFinishTransition(*paging);
}

}  // namespace
}  // namespace stridelo
