// The goal ring and the pro-setting goal metric: creation, frames, completion drawing, alpha,
// switching the pro setting and following the control page's transition; pictures of the pages
// with the ring.

#include <gtest/gtest.h>

#include "PagesTestSupport.h"
#include "Stridelo/InSession/SRLSessionHeartRateInfoLabelView.h"
#include "kestros/fitness/MetricColors.h"
#include "kestros/fitness/RingsViewController.h"
#include "kestros/fitness/Settings.h"
#include "kestros/ui/Renderer.h"

#include <algorithm>

namespace stridelo {
namespace {

using pagestest::PagesTest;
namespace ui = kestros::ui;
namespace fitness = kestros::fitness;

// Tests what the session pages show in the corner next to the metrics: a goal ring, or a metric
// view in its place when the pro setting is on. A test builds a controller for a goal, shows it,
// and then changes completion, setting, session state or page, reading the resulting view, its
// alpha and its transform. Replacing one view by the other is animated, and the old one goes when
// the animation ends, so checks come both straight after a switch and after running the clock. The
// later tests render whole pages and look at single pixels.
class PagesGoalRingTest : public PagesTest {
protected:
    // Reaches through the rings controller without a check, so it may only be called while a ring
    // exists.
    std::shared_ptr<fitness::ArcView> ringArc() { return controller->ringsVC()->ringGroups().front()->arcView(0); }
};

TEST_F(PagesGoalRingTest, RingIsMadeOnlyForAGoalWithTheProSettingOff) {
    struct Case {
        uint32_t goalType;
        bool pro;
        bool ring;
        bool proView;
        uint32_t proMetric;
    } cases[] = {
        {SRLSessionGoalTypeOpen, false, false, false, 0},
        {SRLSessionGoalTypeDistance, false, true, false, 0},
        {SRLSessionGoalTypeOpen, true, false, true, 3},
        {SRLSessionGoalTypeEnergy, true, false, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.goalType) + (c.pro ? " pro" : ""));
        // The setting is stored outside the controller, so each case writes it before the
        // controller is made.
        fitness::setProSettingEnabled(c.pro);
        // Drops the session of the previous case, which was made for another goal.
        session.reset();
        makeController(type(), goal(c.goalType, 500));
        show();
        EXPECT_EQ(bool(controller->ringsVC()), c.ring);
        EXPECT_EQ(bool(controller->proSettingInfoOption()), c.proView);
        if (c.ring) {
            auto group = controller->ringsVC()->ringGroups().front();
            EXPECT_DOUBLE_EQ(group->ringDiameter(), 46.5);
            EXPECT_DOUBLE_EQ(group->ringThickness(), 6.0);
            EXPECT_EQ(controller->ringsVC()->preferredFramesPerSecond(), 15);
            EXPECT_FALSE(controller->ringsVC()->view()->isUserInteractionEnabled());
            // The square is one point larger than the ring's diameter of 46.5. Its middle, (27.75,
            // 88.25), is what the picture test further down builds on.
            EXPECT_EQ(controller->ringsVC()->view()->frame(), (ui::Rect{4.0, 64.5, 47.5, 47.5}));
            // The goal's colours, dark at the top; on black.
            const auto colors = fitness::MetricColors::colorsForGoalType(c.goalType);
            EXPECT_EQ(group->topColor(0), colors->gradientDarkColor);
            EXPECT_EQ(group->bottomColor(0), colors->gradientLightColor);
            EXPECT_EQ(controller->ringsVC()->view()->backgroundColor(), ui::Color::black());
        }
        if (c.proView) {
            auto pro = controller->proSettingInfoOption();
            EXPECT_EQ(pro->metricType(), c.proMetric);
            EXPECT_EQ(pro->infoOptionType(), uint32_t(SRLSessionInfoOptionTypeProSetting));
            EXPECT_FALSE(pro->longDescription()) << "a pro-setting option has only a short description";
            auto view = pro->primaryView();
            EXPECT_EQ(view->superview(), controller->infoViewContainer());
            // What is fixed is the baseline of the text, not the top of the view: the top is 108
            // less the label's own baseline offset, so it moves with the font.
            EXPECT_NEAR(view->frame().origin.y + view->primaryLabelBaselineOffsetFromTop(), 108.0, 1e-6);
            EXPECT_DOUBLE_EQ(view->frame().width(), controller->infoViewContainer()->bounds().width());
        }
        // Takes this case's controller off the window before the next case makes another one.
        window->setRootViewController(nullptr);
    }
}

TEST_F(PagesGoalRingTest, ProMetricTable) {
    // Indexed by the number of the goal type, so the order of the entries has to follow the enum's
    // values.
    const uint32_t expected[] = {3, 1, 3, 2, 0};
    for (uint32_t g = 0; g < 5; ++g) EXPECT_EQ(SRLSessionInfoViewController::_proMetricForGoalType(g), expected[g]);
}

TEST_F(PagesGoalRingTest, RingFrameOnTheSmallerDeviceAndInRightToLeft) {
    // The variant is set before the controller is made and the direction before it is shown, so
    // the first layout already uses both.
    ui::Screen::main().setVariant(ui::DeviceVariant::Compact);
    makeController(type(), goal(SRLSessionGoalTypeTime, 600));
    controller->setLayoutRightToLeft(true);
    show();
    const double W = controller->view()->bounds().width();
    // Right to left keeps the margin of 4 but measures it from the other edge: x is the width less
    // 4 less the ring's 41.5.
    EXPECT_EQ(controller->_ringFrame(), (ui::Rect{W - 4.0 - 41.5, 56.0, 41.5, 41.5}));
    EXPECT_EQ(controller->arcViewOffset(), (ui::Point{4.0, 56.0})) << "the arc offset is not mirrored";
    // The control page's percentages move the ring the other way.
    controller->pagingTransitionControllerDidUpdateTransitionAnimationPercentageComplete(*controller->transitionController(),
                                                                                        50, false);
    // Halfway through the transition the shift is half the page width, with a minus sign because
    // the direction is reversed.
    EXPECT_NEAR(controller->ringsVC()->view()->transform().tx, -W / 2, 1e-9);
}

TEST_F(PagesGoalRingTest, CompletionIsCappedAndSmallChangesAreNotAnimated) {
    makeController(type(), goal(SRLSessionGoalTypeDistance, 5000));
    show();
    controller->updateCompletion(7.0, false);
    // The drawn value stops at five full turns, while the received value is kept uncapped, as the
    // next line shows.
    EXPECT_DOUBLE_EQ(controller->ringsVC()->ringGroups().front()->percentage(0), 5.0);
    EXPECT_FLOAT_EQ(controller->lastCompletionFactorReceived(), 7.0f);

    controller->updateCompletion(0.5, false);
    // 1/180 is about 0.0056, or two degrees of the circle. The step of 0.004 is smaller, so it is
    // drawn at once even though animation is asked for.
    controller->updateCompletion(0.504, true);
    EXPECT_NEAR(ringArc()->percentageFull(), 0.504, 1e-9) << "a change of 1/180 or less is drawn at once";
    // A step of 0.096 is well above the limit, so the arc has not yet arrived when it is read
    // straight after the call.
    controller->updateCompletion(0.6, true);
    EXPECT_LT(ringArc()->percentageFull(), 0.6) << "a larger change animates";
    runFor(1);
    EXPECT_NEAR(ringArc()->percentageFull(), 0.6, 1e-9);
}

TEST_F(PagesGoalRingTest, CompletionWithoutARingIsStillRemembered) {
    makeController();
    show();
    controller->updateCompletion(0.3, true);
    EXPECT_FALSE(controller->ringsVC());
    // The value has to be kept even with nothing to draw it, because a ring made later starts from
    // it.
    EXPECT_FLOAT_EQ(controller->lastCompletionFactorReceived(), 0.3f);
}

TEST_F(PagesGoalRingTest, RingAlphaTable) {
    struct Case {
        uint32_t goalType;
        bool paused, noGps;
        double alpha;
    } cases[] = {
        {SRLSessionGoalTypeDistance, false, false, 1.0}, {SRLSessionGoalTypeDistance, true, false, 0.5},
        {SRLSessionGoalTypeDistance, false, true, 0.5},  {SRLSessionGoalTypeTime, false, true, 1.0},
        {SRLSessionGoalTypeTime, true, true, 0.5},
    };
    for (const auto& c : cases) {
        session.reset();
        makeController(type(), goal(c.goalType, 100));
        // A missing GPS signal dims the ring only for a distance goal. In the last case, a paused
        // time goal without GPS, the 0.5 comes from the pause alone.
        EXPECT_DOUBLE_EQ(controller->_ringAlphaForPaused(c.paused, c.noGps), c.alpha);
    }
}

TEST_F(PagesGoalRingTest, SwitchingTheProSettingReplacesTheRing) {
    makeController(type(), goal(SRLSessionGoalTypeDistance, 5000));
    show();
    runFor(6);
    controller->updateCompletion(0.4, false);
    // Holding the old ring lets the test look at its view after the controller has let go of it.
    auto ring = controller->ringsVC();
    ASSERT_TRUE(ring);

    controller->_setProSettingEnabled(true);
    auto pro = controller->proSettingInfoOption()->primaryView();
    // The new view is in place as soon as the setting changes, while the ring is checked only
    // after 0.3 s, when the animation is over.
    EXPECT_EQ(pro->superview(), controller->infoViewContainer());
    runFor(0.3);
    EXPECT_FALSE(controller->ringsVC());
    EXPECT_FALSE(ring->view()->superview());
    EXPECT_DOUBLE_EQ(pro->alpha(), 1.0);

    controller->_setProSettingEnabled(false);
    // Switching back makes a new ring at once, without waiting for the pro view to leave.
    ASSERT_TRUE(controller->ringsVC());
    runFor(0.3);
    EXPECT_FALSE(pro->superview());
    EXPECT_DOUBLE_EQ(controller->ringsVC()->view()->alpha(), 1.0);
    // The new ring was never given a value by the test; it takes the last completion the
    // controller received. The tolerance allows for that value being kept as a float.
    EXPECT_NEAR(controller->ringsVC()->ringGroups().front()->percentage(0), 0.4, 1e-6);
}

TEST_F(PagesGoalRingTest, SwitchingTheProSettingPresentsTheNewViewAtTheAlphaOfTheState) {
    struct Case {
        const char* name;
        // Lost GPS affects the two views differently: the ring of a distance goal goes to 0.5, and
        // the pro view stays at 1. A pause dims both.
        bool paused, gpsLost;
        double proAlpha, ringAlpha;
    } cases[] = {
        {"paused", true, false, 0.5, 0.5},
        {"running without GPS (distance goal)", false, true, 1.0, 0.5},
        {"running", false, false, 1.0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session.reset();
        makeController(type(), goal(SRLSessionGoalTypeDistance, 5000));
        show();
        runFor(6);
        if (c.paused) {
            session->pauseTracking();
            drain();
            // Without this check a pause that had not yet taken effect would make the case test
            // the running state.
            ASSERT_EQ(session->state(), SRLSessionActivityStatePaused);
        }
        // Reports the loss by calling the controller's session callback directly, so no location
        // source is needed.
        if (c.gpsLost) controller->activityDidUpdateIsGPSAvailable(*session, false);
        controller->_setProSettingEnabled(true);
        runFor(0.3);
        EXPECT_DOUBLE_EQ(controller->proSettingInfoOption()->primaryView()->alpha(), c.proAlpha);
        controller->_setProSettingEnabled(false);
        runFor(0.3);
        ASSERT_TRUE(controller->ringsVC());
        EXPECT_DOUBLE_EQ(controller->ringsVC()->view()->alpha(), c.ringAlpha);
        window->setRootViewController(nullptr);
    }
}

TEST_F(PagesGoalRingTest, TheWorkoutSettingsNotificationSwitchesTheProSetting) {
    makeController(type(), goal(SRLSessionGoalTypeDistance, 5000));
    show();
    runFor(6);
    ASSERT_TRUE(controller->ringsVC());
    fitness::setProSettingEnabled(true);
    // The controller is not called by the test here. It learns of the change from the
    // notification, which is delivered when the queue is drained.
    drain();
    EXPECT_TRUE(controller->proSettingEnabled());
    runFor(0.3);
    EXPECT_FALSE(controller->ringsVC());
    ASSERT_TRUE(controller->proSettingInfoOption());
    EXPECT_EQ(controller->proSettingInfoOption()->primaryView()->superview(), controller->infoViewContainer());
    fitness::setProSettingEnabled(false);
    drain();
    runFor(0.3);
    EXPECT_TRUE(controller->ringsVC());
    // The pro option outlives the switch; only its view is taken out of the page.
    EXPECT_FALSE(controller->proSettingInfoOption()->primaryView()->superview());
}

TEST_F(PagesGoalRingTest, ProViewOnTheSmallerDeviceAndFollowingTheControlPage) {
    ui::Screen::main().setVariant(ui::DeviceVariant::Compact);
    fitness::setProSettingEnabled(true);
    makeController(type(), goal(SRLSessionGoalTypeDistance, 5000));
    show();
    runFor(6);
    auto pro = controller->proSettingInfoOption()->primaryView();
    EXPECT_NEAR(pro->frame().origin.y + pro->primaryLabelBaselineOffsetFromTop(), 93.5, 1e-6);
    const double W = controller->view()->bounds().width();
    auto& paging = *controller->transitionController();
    auto control = controller->_sessionControlInfoView();
    control->pagingTransitionControllerDidUpdateTransitionAnimationPercentageComplete(paging, 40, false);
    // The call goes to the control view, which hands it on to the controller as its proxy. 40
    // percent moves the view by 0.4 of the page width.
    EXPECT_NEAR(pro->transform().tx, 0.4 * W, 1e-9);
    // Page 0 is the control page. The end of a transition resets the transform only when another
    // page is in front, so this has to hold for the next check to mean anything.
    ASSERT_NE(paging.dominantPage(), 0);
    control->pagingTransitionControllerDidFinishTransition(paging);
    EXPECT_EQ(pro->transform(), ui::AffineTransform::identity());
}

TEST_F(PagesGoalRingTest, SwitchingOnAndOffWithinTheAnimationKeepsTheRing) {
    makeController(type(), goal(SRLSessionGoalTypeDistance, 5000));
    show();
    runFor(6);
    auto ring = controller->ringsVC();
    controller->_setProSettingEnabled(true);
    // Stays well inside the animation, so the setting changes back before the first switch has
    // completed.
    runFor(0.05);
    controller->_setProSettingEnabled(false);
    auto pro = controller->proSettingInfoOption()->primaryView();
    // Right after switching back both views are still on the page; the pro view leaves only when
    // the second animation ends.
    EXPECT_EQ(pro->superview(), controller->infoViewContainer());
    runFor(0.5);
    // The switch-on's completion saw the setting changed and left the ring alone.
    EXPECT_EQ(controller->ringsVC(), ring);
    EXPECT_EQ(ring->view()->superview(), controller->infoViewContainer());
    EXPECT_DOUBLE_EQ(ring->view()->alpha(), 1.0);
    EXPECT_FALSE(pro->superview());

    // And the other way round: the switch-off's completion leaves the pro view.
    controller->_setProSettingEnabled(true);
    // Three switches overlap here and end with the setting on. The completion of the switch-off in
    // the middle must look at the present setting, or it would remove a pro view that is wanted
    // again.
    runFor(0.05);
    controller->_setProSettingEnabled(false);
    runFor(0.05);
    controller->_setProSettingEnabled(true);
    runFor(0.5);
    EXPECT_EQ(pro->superview(), controller->infoViewContainer());
    EXPECT_FALSE(controller->ringsVC());
}

TEST_F(PagesGoalRingTest, RingFollowsTheControlPageAndReturnsAfterLeavingIt) {
    makeController(type(), goal(SRLSessionGoalTypeDistance, 5000));
    show();
    const double W = controller->view()->bounds().width();
    auto& paging = *controller->transitionController();
    auto control = controller->_sessionControlInfoView();
    // Through the control view, as its animation proxy.
    control->pagingTransitionControllerDidUpdateTransitionAnimationPercentageComplete(paging, 40, true);
    // The direction flag does not change the shift: 40 percent gives the same positive 0.4 of the
    // width here with true as it does for the pro view with false.
    EXPECT_NEAR(controller->ringsVC()->view()->transform().tx, 0.4 * W, 1e-9);
    ASSERT_NE(paging.dominantPage(), 0);
    control->pagingTransitionControllerDidFinishTransition(paging);
    EXPECT_EQ(controller->ringsVC()->view()->transform(), ui::AffineTransform::identity());

    // On the control page they keep their translation.
    paging.setCurrentPage(0, false);
    control->pagingTransitionControllerDidUpdateTransitionAnimationPercentageComplete(paging, 100, false);
    control->pagingTransitionControllerDidFinishTransition(paging);
    EXPECT_EQ(controller->ringsVC()->view()->transform(), ui::AffineTransform::translation(W, 0));
}

TEST_F(PagesGoalRingTest, SwitchingTheProSettingOnTheControlPageKeepsTheNewViewAside) {
    makeController(type(), goal(SRLSessionGoalTypeDistance, 5000));
    show();
    runFor(6);
    const double W = controller->view()->bounds().width();
    controller->transitionController()->setCurrentPage(0, false);
    runFor(0.1);
    // The setting is to be changed while the control page is showing, which is the state the new
    // view has to respect from its first moment.
    ASSERT_TRUE(controller->sessionControlsVisible());
    auto oldRing = controller->ringsVC();

    controller->_setProSettingEnabled(true);
    auto pro = controller->proSettingInfoOption()->primaryView();
    // Checked before and after the animation: the new view must neither start in its normal place,
    // over the buttons, nor be moved back there when the fade completes.
    EXPECT_NEAR(pro->transform().tx, W, 1e-6);
    runFor(0.3);
    EXPECT_NEAR(pro->transform().tx, W, 1e-6);

    controller->_setProSettingEnabled(false);
    ASSERT_TRUE(controller->ringsVC());
    // The switch-on ran to its end, so the old ring was dropped and this one is new, unlike after
    // a quick switch back. The test still holds the old ring, so its address cannot have been used
    // again.
    EXPECT_NE(controller->ringsVC(), oldRing);
    EXPECT_NEAR(controller->ringsVC()->view()->transform().tx, W, 1e-6);
    runFor(0.3);
    EXPECT_NEAR(controller->ringsVC()->view()->transform().tx, W, 1e-6);
}

TEST_F(PagesGoalRingTest, BackgroundSessionGetsItsRingOnReturn) {
    makeController(type(), goal(SRLSessionGoalTypeEnergy, 200));
    controller->setRunningInBackground(true);
    show();
    // Showing the pages in the background makes no ring; the change to the foreground makes it
    // within the call, with no time run in between.
    EXPECT_FALSE(controller->ringsVC());
    controller->setRunningInBackground(false);
    EXPECT_TRUE(controller->ringsVC());
}

TEST_F(PagesGoalRingTest, RingMadeOnReturnFromTheBackgroundTakesTheAlphaOfTheSessionsState) {
    // A recovered workout relaunched in the background: its pages faded in without a ring; the
    // ring made on return must not show at full alpha for a paused session or a GPS-less
    // distance goal.
    struct Case {
        const char* name;
        uint32_t goalType;
        bool paused, gpsLost;
        double alpha;
    } cases[] = {
        {"paused time goal", SRLSessionGoalTypeTime, true, false, 0.5},
        {"running distance goal without GPS", SRLSessionGoalTypeDistance, false, true, 0.5},
        {"running time goal without GPS", SRLSessionGoalTypeTime, false, true, 1.0},
        {"running distance goal", SRLSessionGoalTypeDistance, false, false, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The session exists and has its state before the controller is made, so the controller
        // meets a workout already under way and sees no pause happen.
        session = SRLSessionActivity::create(type(), goal(c.goalType, 1000));
        session->resumeTracking();
        drain();
        if (c.paused) {
            session->pauseTracking();
            drain();
        }
        makeController(type(), goal(c.goalType, 1000), true);
        controller->setRunningInBackground(true);
        show();
        runFor(0.5);
        ASSERT_EQ(controller->infoViewContainer()->alpha(), 1) << "the fade-in is over";
        ASSERT_FALSE(controller->ringsVC());
        // GPS is reported lost while there is still no ring to dim, so the controller has to
        // remember it for the ring it makes on return.
        if (c.gpsLost) controller->activityDidUpdateIsGPSAvailable(*session, false);
        controller->setRunningInBackground(false);
        ASSERT_TRUE(controller->ringsVC());
        // Read with no time run since the return, so the ring must be made with the right alpha
        // and not reach it through a later update.
        EXPECT_DOUBLE_EQ(controller->ringsVC()->view()->alpha(), c.alpha);
        window->setRootViewController(nullptr);
    }
}

}  // namespace
}  // namespace stridelo

namespace stridelo {
namespace {

// The brightest colour channel of a pixel.
int brightness(uint32_t pixel) {
    // Takes the strongest of red, green and blue and leaves out alpha, so the ring counts as
    // bright whatever the colour of the goal.
    return std::max({int(pixel & 0xff), int((pixel >> 8) & 0xff), int((pixel >> 16) & 0xff)});
}

TEST_F(PagesGoalRingTest, PictureShowsTheHalfFilledRingAndTheControlPageButtons) {
    makeController(type(), goal(SRLSessionGoalTypeDistance, 5000));
    show();
    runFor(6);
    controller->updateCompletion(0.5, false);
    layout();
    auto page = kestros::ui::renderView(*controller->view());
    ASSERT_TRUE(page.ok());
    ASSERT_TRUE(kestros::ui::renderViewToPNG(*controller->view(), root() / "pages-distance.png").ok());
    // Ring frame (4, 64.5, 47.5): centre (27.75, 88.25), ring radius about 20. Filled clockwise
    // from the top: the right edge is coloured, the left edge is not.
    const double s = 2;  // pixels per point
    // (The unfilled part shows the ring's dim track.)
    const int filled = brightness(page.value().at(int(47.5 * s), int(88.25 * s)));
    const int unfilled = brightness(page.value().at(int(8 * s), int(88.25 * s)));
    EXPECT_GT(filled, 120);
    EXPECT_LT(unfilled, 60);

    // The control page: the round platters at a quarter and three quarters of the width.
    controller->transitionController()->setCurrentPage(0, false);
    layout();
    auto control = kestros::ui::renderView(*controller->view());
    ASSERT_TRUE(control.ok());
    ASSERT_TRUE(kestros::ui::renderViewToPNG(*controller->view(), root() / "pages-control.png").ok());
    const double W = controller->view()->bounds().width();
    const double platterY = 83 + 8;  // inside the platter, above its glyph
    // White at alpha 0.2 over black gives about 51, so 25 is a clear sign of a platter. The point
    // midway between the buttons has to stay almost black, which shows that they are two separate
    // shapes.
    EXPECT_GT(brightness(control.value().at(int(0.25 * W * s), int(platterY * s))), 25);
    EXPECT_GT(brightness(control.value().at(int(0.75 * W * s), int(platterY * s))), 25);
    EXPECT_LT(brightness(control.value().at(int(0.5 * W * s), int(platterY * s))), 10);
}


// Before its first reading the heart-rate page shows its measuring text whole: inside the page,
// just above the page's description line and clear of the goal ring in the top corner.
TEST_F(PagesGoalRingTest, PictureShowsTheWholeMeasuringTextOnTheHeartRatePage) {
    makeController(type(), goal(SRLSessionGoalTypeDistance, 5000));
    show();
    runFor(6);
    const auto& options = controller->infoOptions();
    const auto at = std::find(options.begin(), options.end(), controller->heartRateInfoOption());
    // The position is used in arithmetic on the next line, which needs a real match and not the
    // end of the list.
    ASSERT_NE(at, options.end());
    // Page 0 is the control page, so an option's page number is its index plus one.
    controller->transitionController()->setCurrentPage(int32_t(at - options.begin()) + 1, true);
    runFor(2);
    layout();
    auto hr = std::static_pointer_cast<SRLSessionHeartRateInfoLabelView>(controller->heartRateInfoOption()->primaryView());
    ASSERT_EQ(hr->state(), 1u);
    auto measuring = hr->measuringLabel();
    ASSERT_FALSE(measuring->isHidden());
    const ui::View* rootView = controller->view().get();
    // The label, the page and the description line are nested in different views. Their rectangles
    // can be compared only after conversion to the root view's coordinates.
    const ui::Rect text = measuring->convertRectTo(measuring->bounds(), rootView);
    const ui::Rect page = hr->convertRectTo(hr->bounds(), rootView);
    const ui::Rect ring = controller->ringsVC()->view()->frame();
    const ui::Rect line = hr->longDescriptionLabelView()->convertRectTo(hr->longDescriptionLabelView()->bounds(), rootView);
    EXPECT_GE(text.minX(), page.minX());
    EXPECT_LE(text.maxX(), page.maxX());
    EXPECT_GE(text.minY(), page.minY());
    EXPECT_LE(text.maxY(), line.minY() + 0.5) << "the text stands on the description line";
    // The ring's square ends at 64.5 + 47.5 = 112, so the text has to start at that height or
    // lower.
    EXPECT_GE(text.minY(), ring.maxY()) << "the goal ring covers the text";

    // Drawn at full strength: the pulse would make the threshold depend on the moment.
    measuring->layer()->removeAllAnimations();
    auto picture = kestros::ui::renderView(*controller->view());
    ASSERT_TRUE(picture.ok());
    ASSERT_TRUE(kestros::ui::renderViewToPNG(*controller->view(), root() / "pages-heart-rate-measuring.png").ok());
    // White pixels of the text's first letter and of its last dots, each within its own few points
    // (the ring's black square and dim track are never this bright).
    const double s = 2;  // pixels per point
    // Counts bright pixels in a strip between two x values over the full height of the text. The
    // bounds are in points and are doubled to get pixels.
    auto litIn = [&](double x0, double x1) {
        int lit = 0;
        for (int y = int(text.minY() * s); y < int(text.maxY() * s); ++y)
            for (int x = int(x0 * s); x < int(x1 * s); ++x) lit += brightness(picture.value().at(x, y)) > 150;
        return lit;
    };
    // The strip is ten points wide and starts two points in. A letter fills many pixels, while the
    // dots at the end are small, so the count asked for there is only above 3.
    EXPECT_GT(litIn(text.minX() + 2, text.minX() + 12), 10) << "the first letter is cut";
    EXPECT_GT(litIn(text.maxX() - 12, text.maxX()), 3) << "the last dots are cut";
}

}  // namespace
}  // namespace stridelo
